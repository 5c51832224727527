/*
 * Shows the application's notifications through the freedesktop notification service on the
 * session bus without blocking, and passes clicks and dismissals back to a response handler. The
 * public centre forwards every call to a Bridge QObject, which keeps one Entry per request
 * identifier: the number the service gave it, how many Notify calls are still unanswered, whether
 * it was withdrawn meanwhile, and the newest request queued behind an unnumbered one. Requests
 * wait in a list until GetCapabilities answers, because that answer decides whether bodies are
 * escaped. Notify replies number the entries, and the service's ActionInvoked and
 * NotificationClosed signals are matched to entries by that number.
 */
#include "ZelApp/Desktop/Notifications/FreedesktopNotificationCenter.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Desktop/SessionBus/SessionBus.h"

namespace zel {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// The reason code the service sends with NotificationClosed when the user dismissed the
// notification.
constexpr uint32_t closedByUser = 2;

}  // namespace

// Holds what the service told us about our notifications and receives its
// signals. Lives on the thread that created the centre.
class FreedesktopNotificationCenter::Bridge : public QObject {
    Q_OBJECT
public:
    // With no connected bus no signal is subscribed; add and checkService then stop at
    // available().
    Bridge(std::string applicationName, ResponseHandler onResponse, DiagnosticLog& log)
        : applicationName_(QString::fromStdString(applicationName)), onResponse_(std::move(onResponse)), log_(log),
          bus_(sessionBus()) {
        if (!bus_.isConnected()) return;
        bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                     SLOT(actionInvoked(uint, QString)));
        bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notificationClosed(uint, uint)));
    }

    void add(const NotificationRequest& request) {
        if (!available()) return;
        if (markup_) {
            send(request);
            return;
        }
        // How the body is written waits for the service's capabilities,
        // asked without holding the thread; a newer request for the same
        // notification replaces a waiting one.
        std::erase_if(waiting_, [&](const NotificationRequest& r) { return r.identifier == request.identifier; });
        // Reached only while markup_ is unset, so each request waits for the capabilities answer.
        waiting_.push_back(request);
        askCapabilities();
    }

    void send(const NotificationRequest& request) {
        // operator[] makes a fresh Entry for an identifier not seen yet.
        auto& entry = entries_[request.identifier];
        // A new send cancels an earlier withdrawal, so the coming reply is kept rather than
        // closed.
        entry.withdrawn = false;
        if (entry.inFlight > 0 && !entry.serverID) {
            // Replace it once the service has numbered the first.
            entry.queued = request;
            return;
        }
        entry.category = request.categoryIdentifier;
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
        // The second argument is the number to replace, so an entry the service has numbered is
        // updated in place; 0 asks for a new notification. The "default" action is what a click
        // invokes, and -1 leaves the expiry to the service.
        call << applicationName_ << static_cast<uint>(entry.serverID.value_or(0)) << QString()
             << QString::fromStdString(request.title) << QString::fromStdString(body(request.body))
             << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap() << -1;
        // Counts Notify calls without a reply; while it is above zero, forget() and remove() keep
        // the entry so the reply still finds it.
        ++entry.inFlight;
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, identifier = request.identifier](QDBusPendingCallWatcher* w) {
                    w->deleteLater();
                    QDBusPendingReply<uint> reply = *w;
                    // Stop if the entry is no longer there.
                    auto it = entries_.find(identifier);
                    if (it == entries_.end()) return;
                    --it->second.inFlight;
                    if (reply.isError()) {
                        // Logged once; the entry is dropped only when it has no number and no
                        // other call pending.
                        noService(reply.error().message().toStdString());
                        if (it->second.inFlight == 0 && !it->second.serverID) entries_.erase(it);
                        return;
                    }
                    // This number is what signals and later replacements are matched against.
                    it->second.serverID = reply.value();
                    if (it->second.withdrawn) {
                        // A request withdrawn while its Notify was pending is closed as soon as
                        // its number is known.
                        close(reply.value());
                        if (it->second.inFlight == 0) entries_.erase(it);
                    } else if (auto queued = std::exchange(it->second.queued, std::nullopt)) {
                        // For example, add(A1) then add(A2) before A1 is answered: A2 was queued,
                        // the reply numbers the entry 7, and A2 now goes out replacing 7.
                        send(*queued);
                    }
                });
    }

    void remove(const std::string& identifier) {
        // Requests still waiting for capabilities are dropped too, so they are never shown.
        std::erase_if(waiting_, [&](const NotificationRequest& r) { return r.identifier == identifier; });
        auto it = entries_.find(identifier);
        if (it == entries_.end()) return;
        if (it->second.serverID) close(*it->second.serverID);
        if (it->second.inFlight > 0) {
            // The service has not told us its number yet: close it when it does.
            it->second.withdrawn = true;
            it->second.queued.reset();
            // Clearing the number means a later signal for it no longer matches this entry, and a
            // queued newer request is dropped.
            it->second.serverID.reset();
        } else {
            entries_.erase(it);
        }
    }

    // Sends GetServerInformation only to learn whether a service answers; the reply's content is
    // ignored.
    void checkService() {
        if (!available()) return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetServerInformation"));
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            if (w->isError()) noService(w->error().message().toStdString());
        });
    }

public slots:
    void actionInvoked(uint id, const QString& action) {
        auto category = categoryOf(id);
        // Numbers of notifications this centre does not track are ignored.
        if (!category) return;
        // One response per notification: the close that follows a click is not a second one.
        forget(id);
        // Only the "default" action counts as a click; any other action is reported as false.
        onResponse_(*category, action == QStringLiteral("default"));
    }
    void notificationClosed(uint id, uint reason) {
        auto category = categoryOf(id);
        if (!category) return;
        forget(id);
        // Closes for other reasons, such as our own CloseNotification, give no response.
        if (reason == closedByUser) onResponse_(*category, false);
    }

private:
    struct Entry {
        std::string category;
        std::optional<uint32_t> serverID;
        int inFlight = 0;
        bool withdrawn = false;
        std::optional<NotificationRequest> queued;
    };

    bool available() {
        if (bus_.isConnected()) return true;
        noService("no session bus");
        return false;
    }

    void noService(const std::string& why) {
        // The log gets at most one line per Bridge, however many calls fail.
        if (toldNoService_) return;
        toldNoService_ = true;
        log_.notice("alerts", "Desktop notifications are unavailable (" + why + "); alerts are not shown");
    }

    void close(uint32_t id) {
        // Asynchronous and unwatched: its reply or error is ignored.
        bus_.asyncCall(QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"))
                       << static_cast<uint>(id));
    }

    void forget(uint id) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.serverID == id && it->second.inFlight == 0) {
                entries_.erase(it);
                return;
            }
        }
    }

    // A linear scan by service number; withdrawn entries have no number, so their closing matches
    // nothing.
    std::optional<std::string> categoryOf(uint id) const {
        for (const auto& [identifier, entry] : entries_)
            if (entry.serverID == id) return entry.category;
        return std::nullopt;
    }

    // Services that read markup in the body would otherwise act on names and
    // causes that come from outside; asked once it has answered. Until then
    // (no answer, or none in time) bodies are escaped, and the next
    // notification asks again.
    void askCapabilities() {
        // One request at a time: adds made while it is pending only join waiting_.
        if (askingCapabilities_) return;
        askingCapabilities_ = true;
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
        // Waits at most 2000 ms for the answer.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            askingCapabilities_ = false;
            QDBusPendingReply<QStringList> reply = *w;
            // On error markup_ stays unset, so the next add asks again.
            if (!reply.isError()) markup_ = reply.value().contains(QStringLiteral("body-markup"));
            // std::exchange empties waiting_ before the sends, and the requests go out in the
            // order they were added.
            for (const auto& request : std::exchange(waiting_, {})) send(request);
        });
    }

    // Escapes when markup support is unknown or confirmed; text is passed raw only to a service
    // that said it reads no markup.
    std::string body(const std::string& text) const { return !markup_ || *markup_ ? htmlEscaped(text) : text; }

    QString applicationName_;
    ResponseHandler onResponse_;
    DiagnosticLog& log_;
    QDBusConnection bus_;
    // Keyed by request identifier, so one identifier maps to at most one shown notification.
    std::map<std::string, Entry> entries_;
    std::optional<bool> markup_;
    bool askingCapabilities_ = false;
    std::vector<NotificationRequest> waiting_;
    bool toldNoService_ = false;
};

FreedesktopNotificationCenter::FreedesktopNotificationCenter(std::string applicationName, ResponseHandler onResponse,
                                                             DiagnosticLog& log)
    : bridge_(std::make_unique<Bridge>(std::move(applicationName), std::move(onResponse), log)) {}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() = default;

void FreedesktopNotificationCenter::add(const NotificationRequest& request) { bridge_->add(request); }
// The service keeps no pending notifications, so both removals do the same thing.
void FreedesktopNotificationCenter::removeDelivered(const std::string& identifier) { bridge_->remove(identifier); }
void FreedesktopNotificationCenter::removePending(const std::string& identifier) { bridge_->remove(identifier); }
void FreedesktopNotificationCenter::requestAuthorization() { bridge_->checkService(); }

}  // namespace zel

#include "FreedesktopNotificationCenter.moc"
