"""A desktop settings portal for tests, on whatever session bus
DBUS_SESSION_BUS_ADDRESS names. It answers ReadAll and Read for the settings
given as arguments (namespace:key=u:NUMBER or namespace:key=b:true|false);
with --no-read-all it is a portal from before ReadAll. The test changes a
setting through org.zel.TestPortal.Set, which announces it with
SettingChanged as a desktop does. Prints "ready" once it owns its name.
"""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.portal.Settings"
TEST_IFACE = "org.zel.TestPortal"


def typed(text):
    kind, _, value = text.partition(":")
    if kind == "u":
        return dbus.UInt32(int(value))
    if kind == "b":
        return dbus.Boolean(value == "true")
    raise ValueError(text)


class Portal(dbus.service.Object):
    def __init__(self, bus, settings, read_all):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.settings = settings
        self.read_all = read_all

    @dbus.service.method(IFACE, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        if not self.read_all:
            raise dbus.exceptions.DBusException("no ReadAll here", name="org.freedesktop.DBus.Error.UnknownMethod")
        return dbus.Dictionary(
            {ns: dbus.Dictionary(keys, signature="sv") for ns, keys in self.settings.items() if ns in namespaces},
            signature="sa{sv}")

    @dbus.service.method(IFACE, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if key not in self.settings.get(namespace, {}):
            raise dbus.exceptions.DBusException("no such key", name="org.freedesktop.portal.Error.NotFound")
        # The older portals answer a variant inside the variant.
        value = self.settings[namespace][key]
        return type(value)(value, variant_level=2)

    @dbus.service.signal(IFACE, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method(TEST_IFACE, in_signature="sss", out_signature="")
    def Set(self, namespace, key, value):
        self.settings.setdefault(str(namespace), {})[str(key)] = typed(str(value))
        self.SettingChanged(namespace, key, self.settings[str(namespace)][str(key)])


def main():
    settings = {}
    read_all = True
    for arg in sys.argv[1:]:
        if arg == "--no-read-all":
            read_all = False
            continue
        name, _, value = arg.partition("=")
        namespace, _, key = name.rpartition(":")
        settings.setdefault(namespace, {})[key] = typed(value)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, settings, read_all)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
