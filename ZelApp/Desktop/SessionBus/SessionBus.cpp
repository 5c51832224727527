#include "ZelApp/Desktop/SessionBus/SessionBus.h"

#include <dbus/dbus.h>
#include <dlfcn.h>

#include <mutex>
#include <string_view>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Foundation/SessionBus.h"

namespace zel {

namespace {

// The choice for this process, a refused address said once.
platform::SessionBusChoice choice() {
    auto chosen = platform::sessionBusChoice();
    if (chosen.source == platform::SessionBusChoice::Source::refused) {
        static std::once_flag said;
        std::call_once(said, [] {
            DiagnosticLog::shared().notice(
                "app", "The session bus address in the environment is not a local socket; "
                       "the installed program does not use it");
        });
    }
    return chosen;
}

template <class Function>
Function libdbus(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// QtDBus reads an object's description (QDBusInterface) and its properties
// only synchronously, with libdbus's default wait of 25 s and no way to ask
// for another. Qt does both on the main thread as the program starts: its
// check for a status-notifier host as the tray icon is made, and its
// accessibility bridge's reads of the accessibility bus's status. A desktop
// service that owns its name and never answers would hold the start that
// long; such reads, made without a wait of their own, wait one second. The
// program's own calls name their waits and are left as they are.
constexpr int unnamedReadWaitMs = 1000;

int boundedWait(DBusMessage* message, int timeout) {
    if (timeout != DBUS_TIMEOUT_USE_DEFAULT || dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return timeout;
    const char* interface = dbus_message_get_interface(message);
    const char* member = dbus_message_get_member(message);
    if (!interface || !member) return timeout;
    const std::string_view i(interface), m(member);
    const bool read = (i == "org.freedesktop.DBus.Introspectable" && m == "Introspect") ||
                      (i == "org.freedesktop.DBus.Properties" && (m == "Get" || m == "GetAll"));
    return read ? unnamedReadWaitMs : timeout;
}

}  // namespace

QDBusConnection sessionBus() {
    const QString name = QStringLiteral("zel-session-bus");
    const auto chosen = choice();
    switch (chosen.source) {
    case platform::SessionBusChoice::Source::libraryDefault:
        return QDBusConnection::sessionBus();
    case platform::SessionBusChoice::Source::refused:
        return QDBusConnection(name);  // never connected under this name
    case platform::SessionBusChoice::Source::address:
        break;
    }
    QDBusConnection existing(name);
    if (existing.isConnected()) return existing;
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(QString::fromStdString(chosen.address), name);
}

}  // namespace zel

// libdbus's entry points, defined in the executable (see SessionBus.h).
extern "C" {

DBusConnection* dbus_connection_open_private(const char* address, DBusError* error) {
    using Open = DBusConnection* (*)(const char*, DBusError*);
    static const auto open = zel::libdbus<Open>("dbus_connection_open_private");
    if (zel::platform::secureExecution() && !zel::platform::namesOnlyLocalSockets(address ? address : "")) {
        dbus_set_error_const(error, DBUS_ERROR_BAD_ADDRESS,
                             "the installed program connects only to a local socket");
        return nullptr;
    }
    return open(address, error);
}

DBusConnection* dbus_bus_get_private(DBusBusType type, DBusError* error) {
    using Get = DBusConnection* (*)(DBusBusType, DBusError*);
    static const auto get = zel::libdbus<Get>("dbus_bus_get_private");
    if (type != DBUS_BUS_SESSION || !zel::platform::secureExecution()) return get(type, error);
    const auto chosen = zel::choice();
    switch (chosen.source) {
    case zel::platform::SessionBusChoice::Source::libraryDefault:
        return get(type, error);
    case zel::platform::SessionBusChoice::Source::refused:
        dbus_set_error_const(error, DBUS_ERROR_BAD_ADDRESS, "the session bus address is not a local socket");
        return nullptr;
    case zel::platform::SessionBusChoice::Source::address:
        break;
    }
    DBusConnection* connection = dbus_connection_open_private(chosen.address.c_str(), error);
    if (!connection) return nullptr;
    if (!dbus_bus_register(connection, error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return nullptr;
    }
    return connection;
}

dbus_bool_t dbus_connection_send_with_reply(DBusConnection* connection, DBusMessage* message,
                                            DBusPendingCall** pending, int timeout) {
    using Send = dbus_bool_t (*)(DBusConnection*, DBusMessage*, DBusPendingCall**, int);
    static const auto send = zel::libdbus<Send>("dbus_connection_send_with_reply");
    return send(connection, message, pending, message ? zel::boundedWait(message, timeout) : timeout);
}

}  // extern "C"
