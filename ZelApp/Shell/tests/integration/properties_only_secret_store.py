"""A secret store that answers its properties and never a method, as a
store waiting to be unlocked may: owns org.freedesktop.secrets on the
session bus DBUS_SESSION_BUS_ADDRESS names, answers every property read of
the service, holds every method call unanswered (its caller waits until it
gives up), prints "ready" once the name is owned, and writes each call to
standard error as "call MEMBER". Runs until it is killed.
"""

import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="CreateCollection">
      <arg type="a{sv}" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
</node>"""

held = []


def call(connection, sender, path, interface, member, parameters, invocation):
    print("call %s" % member, file=sys.stderr, flush=True)
    held.append(invocation)  # never answered


def read_property(connection, sender, path, interface, name):
    return GLib.Variant("ao", ["/org/freedesktop/secrets/collection/login"])


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/org/freedesktop/secrets", node.interfaces[0], call, read_property, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("org.freedesktop.secrets", 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        print("cannot own org.freedesktop.secrets", flush=True)
        return 1
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
