"""A desktop notification service for tests, on whatever session bus
DBUS_SESSION_BUS_ADDRESS names. It keeps the notifications it shows and
offers a second interface, org.zel.TestNotifications, through which the test
reads them (Shown, as JSON) and plays the user (Click, Dismiss). Prints
"ready" once it owns its name, and "GetServerInformation" to standard error
whenever a client asks who it is (as a check for a notification service does).
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"
TEST_IFACE = "org.zel.TestNotifications"


class Server(dbus.service.Object):
    def __init__(self, bus, markup):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.markup = markup
        self.shown = {}
        self.closed = []
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        caps = ["body", "actions"]
        if self.markup:
            caps.append("body-markup")
        return caps

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        print("GetServerInformation", file=sys.stderr, flush=True)
        return ("fake", "zel", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) if int(replaces) in self.shown else self.next_id
        if nid == self.next_id:
            self.next_id += 1
        self.shown[nid] = {"id": nid, "app": str(app), "summary": str(summary), "body": str(body),
                           "actions": [str(a) for a in actions]}
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        if int(nid) in self.shown:
            self.closed.append(self.shown.pop(int(nid))["summary"])
            self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.method(TEST_IFACE, in_signature="", out_signature="s")
    def Shown(self):
        return json.dumps([self.shown[k] for k in sorted(self.shown)])

    @dbus.service.method(TEST_IFACE, in_signature="", out_signature="s")
    def Closed(self):
        return json.dumps(self.closed)

    @dbus.service.method(TEST_IFACE, in_signature="u", out_signature="")
    def Click(self, nid):
        self.ActionInvoked(dbus.UInt32(nid), "default")
        self.shown.pop(int(nid), None)
        self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(2))

    @dbus.service.method(TEST_IFACE, in_signature="u", out_signature="")
    def Dismiss(self, nid):
        self.shown.pop(int(nid), None)
        self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(2))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, markup="--no-markup" not in sys.argv)
    name = dbus.service.BusName("org.freedesktop.Notifications", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    sys.exit(main())
