"""Types into an application's text field through the desktop's
accessibility registry, as an assistive tool would, on whatever session bus
DBUS_SESSION_BUS_ADDRESS names:

  type_into.py APP TAB FIELD TEXT

waits until the application named APP shows the page tab named TAB and
presses it, then sets the whole text of the editable field named FIELD to
TEXT, and prints "typed" once the field holds that many characters. Other
parts of the same names (a title beside the field, a switch) are passed
over by their kind.
"""

import os
import sys
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessible_tree import ACCESSIBLE, PROPERTIES, REGISTRY, ROOT, find, node  # noqa: E402

EDITABLE = "org.a11y.atspi.EditableText"


def is_tab(obj):
    return str(obj.GetRoleName(dbus_interface=ACCESSIBLE)) == "page tab"


def is_editable(obj):
    return EDITABLE in [str(i) for i in obj.GetInterfaces(dbus_interface=ACCESSIBLE)]


def main():
    app_name, tab, field, text = sys.argv[1:5]
    session = dbus.SessionBus()
    deadline = time.monotonic() + 60
    pressed = False
    while time.monotonic() < deadline:
        try:
            address = str(session.get_object("org.a11y.Bus", "/org/a11y/bus", introspect=False).GetAddress(
                dbus_interface="org.a11y.Bus"))
            bus = dbus.bus.BusConnection(address)
            for app in node(bus, REGISTRY, ROOT).GetChildren(dbus_interface=ACCESSIBLE):
                obj = node(bus, str(app[0]), str(app[1]))
                if str(obj.Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES)) != app_name:
                    continue
                if not pressed:
                    page = find(bus, app, tab, is_tab)
                    if page is not None:
                        page.DoAction(dbus.Int32(0), dbus_interface="org.a11y.atspi.Action")
                        pressed = True
                    continue
                target = find(bus, app, field, is_editable)
                if target is None:
                    continue
                target.SetTextContents(text, dbus_interface=EDITABLE)
                count = int(target.Get("org.a11y.atspi.Text", "CharacterCount", dbus_interface=PROPERTIES))
                if count == len(text):
                    print("typed", flush=True)
                    return 0
        except dbus.exceptions.DBusException as error:
            print("not yet: %s" % error, file=sys.stderr)
        time.sleep(0.3)
    print("nothing to type into", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
