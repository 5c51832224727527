/*
 * Keeps one running copy of the application per user and reports sleep and wake from logind.
 * SingleInstance::claim either takes the lock file and serves a user-only local socket, whose
 * "activate" messages run the activate handler, or, when the lock is held, sends "activate" to
 * that socket and returns false. LogindSleepWakeSource::start subscribes to PrepareForSleep and
 * holds a delay inhibitor. Each sleep hands that inhibitor to willSleep as a release, and each
 * wake renews it before calling didWake.
 */
#include "ZelApp/App/SystemIntegration.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include "RemoteControl/AppBrand.h"

namespace zel {

namespace {
// The logind manager's bus name, object path and interface, used both for the signal subscription
// and for the Inhibit call.
constexpr auto login1Service = "org.freedesktop.login1";
constexpr auto login1Path = "/org/freedesktop/login1";
constexpr auto login1Manager = "org.freedesktop.login1.Manager";
}  // namespace

// --- Single instance ---

SingleInstance::SingleInstance(QString folder)
    : lockPath_(folder + "/com.brennick.Zel.lock"), socketPath_(folder + "/com.brennick.Zel.instance") {
    QDir().mkpath(folder);
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

QString SingleInstance::defaultFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

bool SingleInstance::claim() {
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // A lock left by a process that no longer runs is taken over.
    if (!lock_->tryLock(0)) {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        // Waits at most a second to connect and a second to write; if the running instance never
        // answers, this process still returns false.
        if (socket.waitForConnected(1000)) {
            socket.write("activate\n");
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
        }
        lock_.reset();
        return false;
    }
    // Removes a socket file that an earlier instance may have left behind, which would otherwise
    // make listen fail.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(socketPath_);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().startsWith("activate") && onActivate_) onActivate_();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}

// --- Sleep and wake ---

LogindSleepWakeSource::LogindSleepWakeSource(DiagnosticLog& log) : log_(log) {}

void LogindSleepWakeSource::start(std::function<void(Release)> willSleep, std::function<void()> didWake) {
    willSleep_ = std::move(willSleep);
    didWake_ = std::move(didWake);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        log_.notice("app", "No system bus: sleep and wake are not watched");
        return;
    }
    QDBusInterface manager(login1Service, login1Path, login1Manager, bus);
    if (!manager.isValid()) {
        log_.notice("app", "No login manager on the system bus: sleep and wake are not watched");
        return;
    }
    // SLOT finds prepareForSleep by its name and its bool signature at run time, so the slot's
    // declaration must keep that exact signature.
    bus.connect(login1Service, login1Path, login1Manager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    takeInhibitor();
}

void LogindSleepWakeSource::takeInhibitor() {
    QDBusInterface manager(login1Service, login1Path, login1Manager, QDBusConnection::systemBus());
    QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call("Inhibit", "sleep", QString::fromUtf8(AppBrand::name.data(), AppBrand::name.size()),
                     "Hands the fans back to the system before sleep", "delay");
    // Holding the descriptor is what delays sleep. If Inhibit is refused, sleep and wake are still
    // reported, only without the delay.
    if (reply.isValid()) inhibitor_ = reply.value();
    else log_.notice("app", "Sleep delay not granted: " + reply.error().message().toStdString());
}

void LogindSleepWakeSource::prepareForSleep(bool sleeping) {
    // For example, a sleep makes the counter 1 and its release captures 1; the wake makes it 2, so
    // a release that runs after the wake no longer matches.
    const uint64_t announcement = ++announcement_;
    if (sleeping) {
        QPointer<LogindSleepWakeSource> self(this);
        Release release = [self, announcement] {
            // Closing the descriptor lets the machine go to sleep.
            if (self && self->announcement_ == announcement) self->inhibitor_ = QDBusUnixFileDescriptor();
        };
        // Without a sleep handler the inhibitor is let go at once, so sleep is not held up.
        if (willSleep_) willSleep_(std::move(release));
        else release();
    } else {
        // A descriptor never released (the sleep came before the hand-back
        // was confirmed) still inhibits the next one.
        if (!inhibitor_.isValid()) takeInhibitor();
        if (didWake_) didWake_();
    }
}

}  // namespace zel
