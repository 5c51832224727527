#include "ZelApp/Desktop/SessionBus/SessionBus.h"

#include <dbus/dbus.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <QDBusServiceWatcher>
#include <QStringList>
#include <string_view>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Foundation/SessionBus.h"
#include "ZelApp/Desktop/LibraryOverrides/LibraryOverrides.h"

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

// A call to a service remembered as silent waits no more than this: it
// fails at once, as it would after the wait it had once before.
constexpr int silentServiceWaitMs = 1;

int boundedWait(DBusMessage* message, int timeout) {
    if (!overrideStands(LibraryOverride::boundedReads)) return timeout;
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return timeout;
    const char* destination = dbus_message_get_destination(message);
    if (destination && platform::silentServices::isSilent(destination)) return silentServiceWaitMs;
    if (timeout != DBUS_TIMEOUT_USE_DEFAULT) return timeout;
    const char* interface = dbus_message_get_interface(message);
    const char* member = dbus_message_get_member(message);
    if (!interface || !member) return timeout;
    const std::string_view i(interface), m(member);
    const bool read = (i == "org.freedesktop.DBus.Introspectable" && m == "Introspect") ||
                      (i == "org.freedesktop.DBus.Properties" && (m == "Get" || m == "GetAll"));
    return read ? unnamedReadWaitMs : timeout;
}

// Where each pending call went, for the answer that says it did not come.
dbus_int32_t destinationSlot = -1;

bool isServiceName(const char* name) {
    return name && *name && *name != ':' && std::string_view(name) != "org.freedesktop.DBus";
}

}  // namespace

const std::vector<std::string>& desktopServiceNames() {
    static const std::vector<std::string> names{"org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications",
                                                "org.freedesktop.portal.Desktop", "org.a11y.Bus",
                                                "org.freedesktop.secrets"};
    return names;
}

void askDesktopServicesTogether(int waitMs) {
    if (platform::sessionBusChoice().source == platform::SessionBusChoice::Source::refused) return;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!connection) {
        dbus_error_free(&error);
        return;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // Each asked with the bus's own "are you there", which a service's bus
    // library answers by itself, all at once; a name nobody owns is started
    // where it can be, and its start is bounded by the same wait.
    struct Asked {
        std::string name;
        DBusPendingCall* pending = nullptr;
    };
    std::vector<Asked> asked;
    for (const auto& name : desktopServiceNames()) {
        DBusMessage* ping = dbus_message_new_method_call(name.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping");
        DBusPendingCall* pending = nullptr;
        if (ping && dbus_connection_send_with_reply(connection, ping, &pending, waitMs) && pending)
            asked.push_back({name, pending});
        if (ping) dbus_message_unref(ping);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs + 200);
    const auto allAnswered = [&] {
        for (const auto& a : asked)
            if (!dbus_pending_call_get_completed(a.pending)) return false;
        return true;
    };
    while (!allAnswered() && std::chrono::steady_clock::now() < deadline &&
           dbus_connection_read_write_dispatch(connection, 20)) {
    }
    for (auto& a : asked) {
        bool silent = true;
        if (dbus_pending_call_get_completed(a.pending)) {
            DBusMessage* reply = dbus_pending_call_steal_reply(a.pending);
            silent = !reply || (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR &&
                                std::string_view(dbus_message_get_error_name(reply) ? dbus_message_get_error_name(reply) : "") ==
                                    DBUS_ERROR_NO_REPLY);
            if (reply) dbus_message_unref(reply);
        } else {
            dbus_pending_call_cancel(a.pending);
        }
        dbus_pending_call_unref(a.pending);
        if (!silent) continue;
        // Remembered with the owner it has now; none for a start that did
        // not complete.
        std::string owner;
        if (DBusMessage* ask = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "GetNameOwner")) {
            const char* name = a.name.c_str();
            dbus_message_append_args(ask, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
            DBusError askError;
            dbus_error_init(&askError);
            if (DBusMessage* answer = dbus_connection_send_with_reply_and_block(connection, ask, 1000, &askError)) {
                const char* text = nullptr;
                if (dbus_message_get_args(answer, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text)
                    owner = text;
                dbus_message_unref(answer);
            }
            dbus_error_free(&askError);
            dbus_message_unref(ask);
        }
        platform::silentServices::mark(a.name, owner);
        DiagnosticLog::shared().notice("app", "The desktop service " + a.name +
                                                  " does not answer: it is not asked again until it is replaced");
    }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

void forgetSilenceWhenReplaced(QObject* parent) {
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) return;
    QStringList names;
    for (const auto& name : desktopServiceNames()) names << QString::fromStdString(name);
    auto* watcher = new QDBusServiceWatcher(names.value(0), bus, QDBusServiceWatcher::WatchForOwnerChange, parent);
    watcher->setWatchedServices(names);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, parent,
                     [](const QString& name, const QString&, const QString&) {
                         platform::silentServices::forget(name.toStdString());
                     });
}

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

// libdbus's entry points, defined in the executable (see SessionBus.h);
// listed, with the release they were verified with, among the overrides of a
// library's inside (ZelApp/Desktop/LibraryOverrides/LibraryOverrides.h).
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
    if (type != DBUS_BUS_SESSION || !zel::platform::secureExecution() ||
        !zel::overrideStands(zel::LibraryOverride::sessionBusForQt))
        return get(type, error);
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
    const dbus_bool_t sent = send(connection, message, pending, message ? zel::boundedWait(message, timeout) : timeout);
    // The pending call keeps where it went, for the answer that says none came.
    if (sent && pending && *pending && message && dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
        zel::isServiceName(dbus_message_get_destination(message)) &&
        (zel::destinationSlot >= 0 || dbus_pending_call_allocate_data_slot(&zel::destinationSlot)))
        dbus_pending_call_set_data(*pending, zel::destinationSlot, ::strdup(dbus_message_get_destination(message)),
                                   ::free);
    return sent;
}

// A call that timed out marks its service silent (see
// platform::silentServices), for every D-Bus user in the process.
DBusMessage* dbus_pending_call_steal_reply(DBusPendingCall* pending) {
    using Steal = DBusMessage* (*)(DBusPendingCall*);
    static const auto steal = zel::libdbus<Steal>("dbus_pending_call_steal_reply");
    DBusMessage* reply = steal(pending);
    if (reply && zel::destinationSlot >= 0 && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR &&
        zel::overrideStands(zel::LibraryOverride::boundedReads)) {
        const char* error = dbus_message_get_error_name(reply);
        const auto* destination = static_cast<const char*>(dbus_pending_call_get_data(pending, zel::destinationSlot));
        if (destination && error && std::string_view(error) == DBUS_ERROR_NO_REPLY)
            zel::platform::silentServices::mark(destination);
    }
    return reply;
}

}  // extern "C"
