"""Prints what a screen reader reads of an application's nodes from the
desktop's accessibility registry (the registry's bus found through
org.a11y.Bus on DBUS_SESSION_BUS_ADDRESS).

  accessible_nodes.py APP

Waits until the application named APP is registered with at least one
window, then prints one line per node, depth first from each window:
depth, role (its number), role name, name and description, separated by tabs (tabs and line
ends inside a text as spaces), and a last line "END".
"""

import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
PROPERTIES = "org.freedesktop.DBus.Properties"
REGISTRY = "org.a11y.atspi.Registry"
ROOT = "/org/a11y/atspi/accessible/root"


def flat(text):
    return " ".join(str(text).split())


def visit(bus, ref, depth, lines):
    obj = bus.get_object(str(ref[0]), str(ref[1]), introspect=False)
    name = obj.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES)
    description = obj.Get(ACCESSIBLE, "Description", dbus_interface=PROPERTIES)
    role = obj.GetRoleName(dbus_interface=ACCESSIBLE)
    number = int(obj.GetRole(dbus_interface=ACCESSIBLE))
    lines.append("%d\t%d\t%s\t%s\t%s" % (depth, number, flat(role), flat(name), flat(description)))
    if depth < 30:
        for child in obj.GetChildren(dbus_interface=ACCESSIBLE):
            visit(bus, child, depth + 1, lines)


def main():
    app_name = sys.argv[1]
    session = dbus.SessionBus()
    address = str(session.get_object("org.a11y.Bus", "/org/a11y/bus", introspect=False).GetAddress(
        dbus_interface="org.a11y.Bus"))
    bus = dbus.bus.BusConnection(address)
    deadline = time.monotonic() + 30
    last = "no application named %s" % app_name
    while time.monotonic() < deadline:
        try:
            for app in bus.get_object(REGISTRY, ROOT, introspect=False).GetChildren(dbus_interface=ACCESSIBLE):
                obj = bus.get_object(str(app[0]), str(app[1]), introspect=False)
                if str(obj.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES)) != app_name:
                    continue
                windows = obj.GetChildren(dbus_interface=ACCESSIBLE)
                if not windows:
                    last = "no window yet"
                    continue
                lines = []
                for window in windows:
                    visit(bus, window, 0, lines)
                print("\n".join(lines + ["END"]), flush=True)
                return 0
        except dbus.exceptions.DBusException as error:
            last = str(error)
        time.sleep(0.3)
    print(last, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
