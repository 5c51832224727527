#include "ZelApp/Shell/SystemIntegration.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include "FanUI/Views/Harness.h"
#include "FanUI/Views/ViewHelpers.h"
#include "RemoteControl/AppBrand.h"

namespace zel {

namespace {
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
        if (socket.waitForConnected(1000)) {
            socket.write("activate\n");
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
        }
        lock_.reset();
        return false;
    }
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
    // Asked of the bus, which always answers; the login manager itself is
    // only ever asked without waiting, so one that does not answer holds
    // nothing.
    QDBusConnectionInterface* names = bus.interface();
    if (!names->isServiceRegistered(login1Service) && !names->activatableServiceNames().value().contains(login1Service)) {
        log_.notice("app", "No login manager on the system bus: sleep and wake are not watched");
        return;
    }
    bus.connect(login1Service, login1Path, login1Manager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    takeInhibitor();
}

void LogindSleepWakeSource::takeInhibitor() {
    QDBusMessage inhibit = QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, "Inhibit");
    inhibit << QStringLiteral("sleep") << QString::fromUtf8(AppBrand::name.data(), AppBrand::name.size())
            << QStringLiteral("Hands the fans back to the system before sleep") << QStringLiteral("delay");
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(inhibit), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answer;
        if (reply.isError()) {
            log_.notice("app", "Sleep delay not granted: " + reply.error().message().toStdString());
            return;
        }
        // One granted after the sleep began would hold that sleep up: let
        // go, and taken again at the wake.
        if (!asleep_) inhibitor_ = reply.value();
    });
}

void LogindSleepWakeSource::prepareForSleep(bool sleeping) {
    const uint64_t announcement = ++announcement_;
    asleep_ = sleeping;
    if (sleeping) {
        QPointer<LogindSleepWakeSource> self(this);
        Release release = [self, announcement] {
            // Closing the descriptor lets the machine go to sleep.
            if (self && self->announcement_ == announcement) self->inhibitor_ = QDBusUnixFileDescriptor();
        };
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

// --- The desktop's look ---

namespace zel {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
// Read once at start, before any window shows; a portal that has not
// answered by then is read again when it appears on the bus.
constexpr int portalTimeoutMs = 1000;


DesktopSettings::Value settingValue(QVariant value) {
    // The older Read answers a variant inside the variant.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return static_cast<std::int64_t>(value.toLongLong());
    default:
        return std::monostate{};
    }
}

// The interface font in points at 96 dots per inch, the size the desktops'
// settings speak of.
double interfaceFontPoints() {
    const QFont font = QApplication::font();
    if (font.pointSizeF() > 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return font.pointSizeF() * (screen ? screen->logicalDotsPerInchY() / 96.0 : 1.0);
    }
    return font.pixelSize() * 72.0 / 96.0;
}

std::string describe(const ViewEnvironment& env) {
    std::string text = env.dark ? "dark" : "light";
    if (env.increasedContrast) text += ", increased contrast";
    if (env.reduceMotion) text += ", reduced motion";
    // The class's own name would call the default size "large".
    return text + ", text size " +
           (env.textSize == TextSize::large ? std::string("default") : std::string(name(env.textSize)));
}

}  // namespace

DesktopAppearanceFollower::DesktopAppearanceFollower(QDBusConnection bus, DiagnosticLog& log, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), log_(log) {
    if (bus_.isConnected()) {
        // The whole message: a typed slot is refused here for its variant argument.
        bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(settingChanged(QDBusMessage)));
        auto* watcher =
            new QDBusServiceWatcher(portalService, bus_, QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            readPortal();
            follow();
        });
        readPortal();
    }
    qApp->installEventFilter(this);
    follow();
}

DesktopAppearanceFollower::~DesktopAppearanceFollower() {
    if (qApp) qApp->removeEventFilter(this);
}

void DesktopAppearanceFollower::readPortal() {
    QDBusMessage readAll = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                          QStringLiteral("ReadAll"));
    readAll << QStringList{qs(DesktopSettings::appearanceNamespace), qs(DesktopSettings::gnomeInterfaceNamespace)};
    const QDBusMessage reply = bus_.call(readAll, QDBus::Block, portalTimeoutMs);
    DesktopSettings read;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        QMap<QString, QVariantMap> spaces;
        reply.arguments().constFirst().value<QDBusArgument>() >> spaces;
        for (auto space = spaces.cbegin(); space != spaces.cend(); ++space)
            for (auto key = space->cbegin(); key != space->cend(); ++key)
                read.take(space.key().toStdString(), key.key().toStdString(), settingValue(key.value()));
    } else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
        // A portal from before ReadAll answers one key at a time.
        for (const auto& [space, key] : DesktopSettings::keys) {
            QDBusMessage one = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                              QStringLiteral("Read"));
            one << qs(space) << qs(key);
            const QDBusMessage answer = bus_.call(one, QDBus::Block, portalTimeoutMs);
            if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
                read.take(space, key, settingValue(answer.arguments().constFirst()));
        }
    } else {
        // No portal (yet): the palette decides until one appears.
        return;
    }
    settings_ = read;
}

void DesktopAppearanceFollower::settingChanged(const QDBusMessage& change) {
    const QVariantList arguments = change.arguments();
    if (arguments.size() != 3) return;
    if (settings_.take(arguments[0].toString().toStdString(), arguments[1].toString().toStdString(),
                       settingValue(arguments[2])))
        follow();
}

void DesktopAppearanceFollower::follow() {
    const DesktopLook look = desktopLook(settings_, ViewEnvironment::fromPalette(QApplication::palette()).dark);
    ViewEnvironment env;
    env.dark = look.dark;
    env.increasedContrast = look.increasedContrast;
    env.reduceMotion = look.reduceMotion;
    env.reduceTransparency = look.reduceTransparency;
    env.textSize = textSizeForInterfaceFont(interfaceFontPoints());
    const std::string described = describe(env);
    if (described != described_) log_.notice("app", "Following the desktop's look: " + described);
    described_ = described;
    ViewEnvironment::setApplication(env);
}

bool DesktopAppearanceFollower::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::ApplicationFontChange:
        // Sent to the application, then to every widget: once is enough.
        if (watched == qApp) follow();
        break;
    case QEvent::Polish:
        // A dialog or popup Qt or a view makes on its own (a message box, a
        // menu, a combo box's list) takes its owner's environment before it
        // first lays out.
        if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow()) {
            const Qt::WindowType type = window->windowType();
            if ((type == Qt::Dialog || type == Qt::Sheet || type == Qt::Popup) && !ViewEnvironment::isRoot(window))
                ViewEnvironment::inherit(window, window->parentWidget());
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zel
