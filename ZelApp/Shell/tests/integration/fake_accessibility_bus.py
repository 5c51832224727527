"""The desktop's accessibility bus for tests: `org.a11y.Bus` on whatever
session bus DBUS_SESSION_BUS_ADDRESS names, whose GetAddress hands out the
bus given as the only argument, and on that bus a registry that accepts
applications embedding themselves. Screen readers are off, as on a desktop
where none runs. Prints "ready" once both names are owned, "address asked"
when an application asks where the bus is, and "embedded NAME PATH" for each
application that embeds itself with the registry; every call the registry
receives is written to standard error.
"""

import sys

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ROOT = "/org/a11y/atspi/accessible/root"
REGISTRY = "org.a11y.atspi.Registry"


class Launcher(dbus.service.Object):
    def __init__(self, bus, address):
        super().__init__(bus, "/org/a11y/bus")
        self.address = address

    @dbus.service.method("org.a11y.Bus", out_signature="s")
    def GetAddress(self):
        print("address asked", flush=True)
        return self.address

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.Boolean(False)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"IsEnabled": dbus.Boolean(False), "ScreenReaderEnabled": dbus.Boolean(False)}


class Root(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, ROOT)
        self.bus = bus

    @dbus.service.method("org.a11y.atspi.Socket", in_signature="(so)", out_signature="(so)",
                         sender_keyword="sender")
    def Embed(self, plug, sender=None):
        print("embedded %s %s" % (plug[0], plug[1]), flush=True)
        return (self.bus.get_unique_name(), dbus.ObjectPath(ROOT))


class Registry(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/a11y/atspi/registry")

    @dbus.service.method(REGISTRY, out_signature="a(ss)")
    def GetRegisteredEvents(self):
        return dbus.Array([], signature="(ss)")


def log_calls(connection, message):
    if message.get_type() == 1:  # a method call
        print("call %s.%s %s" % (message.get_interface(), message.get_member(), message.get_path()),
              file=sys.stderr, flush=True)
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


def main():
    address = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    session = dbus.SessionBus()
    launcher = Launcher(session, address)
    a11y = dbus.bus.BusConnection(address)
    a11y.add_message_filter(log_calls)
    root, registry = Root(a11y), Registry(a11y)
    names = [dbus.service.BusName(REGISTRY, a11y, do_not_queue=True),
             dbus.service.BusName("org.a11y.Bus", session, do_not_queue=True)]
    print("ready", flush=True)
    GLib.MainLoop().run()
    del names, launcher, root, registry


if __name__ == "__main__":
    sys.exit(main())
