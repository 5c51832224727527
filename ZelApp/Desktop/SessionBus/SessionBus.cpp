#include "ZelApp/Desktop/SessionBus/SessionBus.h"

#include <dbus/dbus.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QStringList>
#include <string_view>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Foundation/SessionBus.h"
#include "ZelApp/Desktop/LibraryOverrides/LibraryOverrides.h"
#include "Platform/Runtime/SerialQueue.h"
#include "ZelApp/Desktop/SessionBus/DesktopServiceProbe.h"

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

// A call to a service remembered as silent fails at once, as it would
// after the wait it had once before; one the start asked and that has not
// answered yet waits no later than the start's one deadline.
int boundedWait(DBusMessage* message, int timeout) {
    if (!overrideStands(LibraryOverride::boundedReads)) return timeout;
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return timeout;
    const char* interface = dbus_message_get_interface(message);
    const char* member = dbus_message_get_member(message);
    if (timeout == DBUS_TIMEOUT_USE_DEFAULT && interface && member) {
        const std::string_view i(interface), m(member);
        const bool read = (i == "org.freedesktop.DBus.Introspectable" && m == "Introspect") ||
                          (i == "org.freedesktop.DBus.Properties" && (m == "Get" || m == "GetAll"));
        if (read) timeout = unnamedReadWaitMs;
    }
    const char* destination = dbus_message_get_destination(message);
    return destination ? platform::silentServices::waitMs(destination, timeout) : timeout;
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

namespace {

// What the program (or Qt for it) first asks each service: a service whose
// bus library answers for it while the service itself hangs is found out
// only by a question the service must answer itself.
struct FirstQuestion {
    const char* name;
    const char* path;
    const char* interface;
    const char* member;
    // Up to two strings.
    const char* first = nullptr;
    const char* second = nullptr;
};

const FirstQuestion* firstQuestion(std::string_view name) {
    static const FirstQuestion questions[] = {
        // Qt's check for a host as the tray icon is made.
        {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
         "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"},
        // How notification bodies are written.
        {"org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
         "GetCapabilities"},
        // The desktop's look (a portal without ReadAll answers with an error).
        {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
         "ReadAll"},
        // Qt's accessibility bridge, before it asks for the bus's address.
        {"org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get", "org.a11y.Status",
         "ScreenReaderEnabled"},
        // The secret store's quick check before each use: a method, which a
        // store waiting to be unlocked may leave unanswered while it answers
        // its properties.
        {"org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
         "default"},
    };
    for (const auto& q : questions)
        if (name == q.name) return &q;
    return nullptr;
}

DBusMessage* makeQuestion(const FirstQuestion& q) {
    DBusMessage* message = dbus_message_new_method_call(q.name, q.path, q.interface, q.member);
    if (!message) return nullptr;
    if (q.first && q.second) {
        dbus_message_append_args(message, DBUS_TYPE_STRING, &q.first, DBUS_TYPE_STRING, &q.second, DBUS_TYPE_INVALID);
    } else if (q.first) {
        dbus_message_append_args(message, DBUS_TYPE_STRING, &q.first, DBUS_TYPE_INVALID);
    } else if (std::string_view(q.member) == "ReadAll") {
        DBusMessageIter args, list;
        const char* space = "org.freedesktop.appearance";
        dbus_message_iter_init_append(message, &args);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &list);
        dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &space);
        dbus_message_iter_close_container(&args, &list);
    }
    return message;
}

// Asks on a connection of its own, on the follower's queue; libdbus's own
// sending, so that neither a silence already known nor the start's deadline
// shortens these questions, and a missed answer here marks nothing itself.
class BusAsker {
public:
    explicit BusAsker(const std::atomic<bool>& stopping) : stopping_(stopping) {}
    ~BusAsker() { drop(); }

    std::vector<bool> ask(const std::vector<std::string>& names, rt::Duration wait) {
        // Without a bus every call fails at once: nothing to wait for.
        if (!connect()) return std::vector<bool>(names.size(), true);
        std::vector<bool> answered(names.size(), false);
        using Send = dbus_bool_t (*)(DBusConnection*, DBusMessage*, DBusPendingCall**, int);
        using Steal = DBusMessage* (*)(DBusPendingCall*);
        static const auto send = libdbus<Send>("dbus_connection_send_with_reply");
        static const auto steal = libdbus<Steal>("dbus_pending_call_steal_reply");
        const auto waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
        std::vector<DBusPendingCall*> pending(names.size(), nullptr);
        for (size_t i = 0; i < names.size(); ++i) {
            const FirstQuestion* q = firstQuestion(names[i]);
            DBusMessage* message = q ? makeQuestion(*q) : nullptr;
            if (!message) continue;
            // libdbus's own limit a little later than ours, so ours decides.
            if (!send(connection_, message, &pending[i], waitMs + 100)) pending[i] = nullptr;
            dbus_message_unref(message);
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        const auto allDone = [&] {
            for (DBusPendingCall* p : pending)
                if (p && !dbus_pending_call_get_completed(p)) return false;
            return true;
        };
        while (!allDone() && !stopping_ && std::chrono::steady_clock::now() < deadline &&
               dbus_connection_read_write_dispatch(connection_, 20)) {
        }
        for (size_t i = 0; i < names.size(); ++i) {
            DBusPendingCall* p = pending[i];
            if (!p) continue;
            if (dbus_pending_call_get_completed(p)) {
                DBusMessage* reply = steal(p);
                const char* error = reply ? dbus_message_get_error_name(reply) : nullptr;
                // An error is an answer too, but for the one that says none came.
                answered[i] = reply && !(error && std::string_view(error) == DBUS_ERROR_NO_REPLY);
                if (reply) dbus_message_unref(reply);
            } else {
                dbus_pending_call_cancel(p);
            }
            dbus_pending_call_unref(p);
        }
        if (!dbus_connection_get_is_connected(connection_)) drop();
        return answered;
    }

private:
    bool connect() {
        if (connection_) return true;
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        dbus_error_free(&error);
        if (connection_) dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        return connection_ != nullptr;
    }
    void drop() {
        if (!connection_) return;
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        connection_ = nullptr;
    }

    const std::atomic<bool>& stopping_;
    DBusConnection* connection_ = nullptr;
};

}  // namespace

struct DesktopServiceFollower::State {
    std::atomic<bool> stopping{false};
    BusAsker asker{stopping};
    std::unique_ptr<rt::SerialQueue> queue = std::make_unique<rt::SerialQueue>("desktop-services");
    std::unique_ptr<DesktopServiceProbe> probe;
    QPointer<QDBusServiceWatcher> owners;
};

DesktopServiceFollower::DesktopServiceFollower(int waitMs) : state_(std::make_unique<State>()) {
    if (platform::sessionBusChoice().source == platform::SessionBusChoice::Source::refused) return;
    DesktopServiceProbe::Waits waits;
    waits.together = std::chrono::milliseconds(waitMs);
    State* state = state_.get();
    state->probe = std::make_unique<DesktopServiceProbe>(
        *state->queue, [state](const std::vector<std::string>& names, rt::Duration wait) {
            return state->asker.ask(names, wait);
        },
        waits);
    state->probe->askTogether(desktopServiceNames());
}

void DesktopServiceFollower::followOwners(QObject* parent) {
    QDBusConnection bus = sessionBus();
    if (!state_->probe || !bus.isConnected() || state_->owners) return;
    QStringList names;
    for (const auto& name : desktopServiceNames()) names << QString::fromStdString(name);
    state_->owners = new QDBusServiceWatcher(names.value(0), bus, QDBusServiceWatcher::WatchForOwnerChange, parent);
    state_->owners->setWatchedServices(names);
    QObject::connect(state_->owners, &QDBusServiceWatcher::serviceOwnerChanged, state_->owners,
                     [state = state_.get()](const QString& name, const QString&, const QString& owner) {
                         state->probe->ownerChanged(name.toStdString(), !owner.isEmpty());
                     });
}

DesktopServiceFollower::~DesktopServiceFollower() {
    delete state_->owners.data();
    state_->stopping = true;
    // The queue ends first: what it runs still finds the probe.
    state_->queue.reset();
    state_->probe.reset();
}

void whenDesktopServiceReturns(const std::string& name, QObject* context, std::function<void()> handler) {
    QPointer<QObject> alive(context);
    const int id = platform::silentServices::observeReturns([name, alive, handler](const std::string& returned) {
        if (returned != name) return;
        // Looked at on the main thread, where the context lives and goes.
        QMetaObject::invokeMethod(
            qApp, [alive, handler] {
                if (alive) handler();
            },
            Qt::QueuedConnection);
    });
    QObject::connect(context, &QObject::destroyed, [id] { platform::silentServices::stopObserving(id); });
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
