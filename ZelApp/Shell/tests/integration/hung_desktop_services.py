"""Desktop services whose main thread hangs, for tests: owns every name
given on the command line on the session bus DBUS_SESSION_BUS_ADDRESS
names, with each service's object and interface as the program asks them.
GLib's bus library answers the bus's own Ping from its worker thread, so
the services look alive; every other call waits for the main thread,
which sleeps until SIGUSR1 (never, unless the test sends it) and then
answers what is waiting and everything after. Prints "ready" once every
name is owned and "answering" once it has woken; each call that reaches
the bus library is written to standard error as "call NAME MEMBER".

    hung_desktop_services.py [--dark] NAME...

--dark: the settings portal, once answering, says the desktop is dark.
"""

import signal
import sys

from gi.repository import Gio, GLib

SERVICES = {
    "org.kde.StatusNotifierWatcher": ("/StatusNotifierWatcher", """
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface>"""),
    "org.freedesktop.Notifications": ("/org/freedesktop/Notifications", """
      <interface name="org.freedesktop.Notifications">
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="GetServerInformation">
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
        </method>
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
        </method>
      </interface>"""),
    "org.freedesktop.portal.Desktop": ("/org/freedesktop/portal/desktop", """
      <interface name="org.freedesktop.portal.Settings">
        <method name="ReadAll">
          <arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/>
        </method>
        <method name="Read">
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
        </method>
        <signal name="SettingChanged">
          <arg type="s"/><arg type="s"/><arg type="v"/>
        </signal>
      </interface>"""),
    "org.a11y.Bus": ("/org/a11y/bus", """
      <interface name="org.a11y.Bus">
        <method name="GetAddress"><arg type="s" direction="out"/></method>
      </interface>
      <interface name="org.a11y.Status">
        <property name="IsEnabled" type="b" access="readwrite"/>
        <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
      </interface>"""),
    "org.freedesktop.secrets": ("/org/freedesktop/secrets", """
      <interface name="org.freedesktop.Secret.Service">
        <method name="OpenSession">
          <arg type="s" direction="in"/><arg type="v" direction="in"/>
          <arg type="v" direction="out"/><arg type="o" direction="out"/>
        </method>
        <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
        <property name="Collections" type="ao" access="read"/>
      </interface>"""),
}

DARK = "--dark" in sys.argv


def answer(connection, sender, path, interface, member, parameters, invocation):
    if member == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif member == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("hung", "test", "1", "1.2")))
    elif member == "ReadAll":
        scheme = {"color-scheme": GLib.Variant("u", 1 if DARK else 0)}
        invocation.return_value(GLib.Variant("(a{sa{sv}})", ({"org.freedesktop.appearance": scheme},)))
    elif member == "GetAddress":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "no accessibility bus here")
    elif member == "Notify":
        invocation.return_value(GLib.Variant("(u)", (1,)))
    elif member == "ReadAlias":
        invocation.return_value(GLib.Variant("(o)", ("/",)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", member)


def read_property(connection, sender, path, interface, name):
    if name == "Collections":
        return GLib.Variant("ao", [])
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [])
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    # No host, no screen reader.
    return GLib.Variant("b", False)


def log_calls(connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        print("call %s %s" % (message.get_destination(), message.get_member()), file=sys.stderr, flush=True)
    return message


def main():
    names = [n for n in sys.argv[1:] if not n.startswith("--")]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.add_filter(log_calls)
    for name in names:
        path, xml = SERVICES[name]
        node = Gio.DBusNodeInfo.new_for_xml("<node>%s</node>" % xml)
        for interface in node.interfaces:
            bus.register_object(path, interface, answer, read_property, None)
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            print("cannot own " + name, flush=True)
            return 1
    print("ready", flush=True)
    # The main thread hangs: calls queue up for a main loop nobody runs.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    signal.sigwait({signal.SIGUSR1})
    print("answering", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
