"""Reads an application's windows from the desktop's accessibility registry
as a screen reader does, on whatever session bus DBUS_SESSION_BUS_ADDRESS
names (the registry's own bus found through org.a11y.Bus).

  accessible_tree.py APP [activate [PRESS]]
      with "activate", first clicks the first item registered with the
      status-notifier watcher (its Activate, a host's left click). Then
      waits until the application named APP lists a window whose subtree
      holds more than a few named parts, and prints one JSON line: for
      every child of the application, its role, name and screen extents,
      and the names of its descendants (with their extents and whether
      the registry has them showing); and under "screen", where the X
      server (DISPLAY) has every viewable top-level window, [x, y, width,
      height] in its pixels. With PRESS, the part of
      that name is pressed through its first action (as a screen reader's
      user would) and the tree is read again once it has settled.
"""

import json
import re
import subprocess
import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
COMPONENT = "org.a11y.atspi.Component"
PROPERTIES = "org.freedesktop.DBus.Properties"
REGISTRY = "org.a11y.atspi.Registry"
ROOT = "/org/a11y/atspi/accessible/root"
STATE_SHOWING = 25


def activate(session):
    watcher = session.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", introspect=False)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            items = list(watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                     dbus_interface=PROPERTIES))
            if items:
                entry = str(items[0])
                slash = entry.find("/")
                name, path = (entry[:slash], entry[slash:]) if slash > 0 else (entry, "/StatusNotifierItem")
                session.get_object(name, path, introspect=False).Activate(
                    dbus.Int32(0), dbus.Int32(0), dbus_interface="org.kde.StatusNotifierItem")
                return True
        except dbus.exceptions.DBusException:
            pass
        time.sleep(0.2)
    return False


def node(bus, name, path):
    obj = bus.get_object(name, path, introspect=False)
    return obj


def describe(bus, ref, depth):
    name, path = str(ref[0]), str(ref[1])
    obj = node(bus, name, path)
    title = str(obj.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES))
    role = str(obj.GetRoleName(dbus_interface=ACCESSIBLE))
    try:
        extents = [int(v) for v in obj.GetExtents(dbus.UInt32(0), dbus_interface=COMPONENT)]
    except dbus.exceptions.DBusException:
        extents = None
    states = obj.GetState(dbus_interface=ACCESSIBLE)
    showing = bool(int(states[0]) & (1 << STATE_SHOWING))
    entry = {"name": title, "role": role, "extents": extents, "showing": showing}
    if depth > 0:
        parts = []
        for described in children(bus, obj, depth - 1):
            parts.append({key: described[key] for key in ("name", "role", "extents", "showing")})
            parts.extend(described.get("parts", []))
        entry["parts"] = parts
    return entry


def children(bus, obj, depth):
    found = []
    for child in obj.GetChildren(dbus_interface=ACCESSIBLE):
        try:
            found.append(describe(bus, child, depth))
        except dbus.exceptions.DBusException as error:
            # A part replaced while it was read (the readings are rebuilt
            # as they come): left out.
            if "UnknownObject" not in str(error):
                raise
    return found


def screen_windows():
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "Map State: IsViewable" not in info:
            continue
        value = {key: int(number) for key, number in re.findall(
            r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", info)}
        found.append([value["Absolute upper-left X"], value["Absolute upper-left Y"], value["Width"],
                      value["Height"]])
    return found


def find(bus, ref, name, fits=lambda obj: True):
    """The first part under `ref` (itself included) named `name` for which
    fits(part) holds, or None."""
    obj = node(bus, str(ref[0]), str(ref[1]))
    try:
        if str(obj.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES)) == name and fits(obj):
            return obj
        found = obj.GetChildren(dbus_interface=ACCESSIBLE)
    except dbus.exceptions.DBusException as error:
        if "UnknownObject" not in str(error):
            raise
        return None  # replaced while it was read
    for child in found:
        hit = find(bus, child, name, fits)
        if hit is not None:
            return hit
    return None


def press(bus, ref, name):
    part = find(bus, ref, name)
    if part is None:
        return False
    # Not waited for: a press that asks a question is answered only once
    # the question is.
    part.DoAction(dbus.Int32(0), dbus_interface="org.a11y.atspi.Action", ignore_reply=True)
    return True


def main():
    app_name = sys.argv[1]
    session = dbus.SessionBus()
    if len(sys.argv) > 2 and sys.argv[2] == "activate" and not activate(session):
        print("no item to activate", file=sys.stderr)
        return 1
    address = str(session.get_object("org.a11y.Bus", "/org/a11y/bus", introspect=False).GetAddress(
        dbus_interface="org.a11y.Bus"))
    bus = dbus.bus.BusConnection(address)
    deadline = time.monotonic() + 30
    last = None
    while time.monotonic() < deadline:
        try:
            for app in node(bus, REGISTRY, ROOT).GetChildren(dbus_interface=ACCESSIBLE):
                obj = node(bus, str(app[0]), str(app[1]))
                if str(obj.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES)) != app_name:
                    continue
                windows = children(bus, obj, 12)
                last = windows
                if any(len([p for p in w.get("parts", []) if p["name"]]) > 5 for w in windows):
                    if len(sys.argv) > 3:
                        if not press(bus, app, sys.argv[3]):
                            print("nothing named %s" % sys.argv[3], file=sys.stderr)
                            return 1
                        windows = None
                        settle = time.monotonic() + 20
                        while windows is None and time.monotonic() < settle:
                            time.sleep(1)
                            try:
                                windows = children(bus, obj, 12)
                            except dbus.exceptions.DBusException:
                                pass  # read while it changed: again
                        if windows is None:
                            print("the tree never settled", file=sys.stderr)
                            return 1
                    print(json.dumps({"windows": windows, "screen": screen_windows()}), flush=True)
                    return 0
        except dbus.exceptions.DBusException as error:
            last = str(error)
        time.sleep(0.3)
    print("no window with its parts: %s" % json.dumps(last), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
