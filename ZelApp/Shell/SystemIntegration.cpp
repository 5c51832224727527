#include "ZelApp/Shell/SystemIntegration.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleObject>
#include <QHash>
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
#include <QLibraryInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "FanUI/Views/Controls.h"
#include "FanUI/Views/CurveChart.h"
#include "FanUI/Views/Foundation.h"
#include "FanUI/Views/ViewHelpers.h"
#include "RemoteControl/AppBrand.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/Settings/MenuBarSettings.h"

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
// A portal that has not answered by then is read again when it appears on
// the bus, or answers again.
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
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { readPortal(); });
        // A portal silent at first is read once it answers again.
        whenDesktopServiceReturns(portalService.toStdString(), this, [this] { readPortal(); });
        readPortal();
    }
    qApp->installEventFilter(this);
    follow();
}

DesktopAppearanceFollower::~DesktopAppearanceFollower() {
    if (qApp) qApp->removeEventFilter(this);
}

void DesktopAppearanceFollower::readPortal() {
    // Asked without waiting: the look follows when the portal answers, and
    // until then (or without one) the palette decides.
    QDBusMessage readAll = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                          QStringLiteral("ReadAll"));
    readAll << QStringList{qs(DesktopSettings::appearanceNamespace), qs(DesktopSettings::gnomeInterfaceNamespace)};
    const int read = ++reads_;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(readAll, portalTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, read](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        if (read != reads_) return;
        const QDBusMessage reply = answer->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            DesktopSettings settings;
            QMap<QString, QVariantMap> spaces;
            reply.arguments().constFirst().value<QDBusArgument>() >> spaces;
            for (auto space = spaces.cbegin(); space != spaces.cend(); ++space)
                for (auto key = space->cbegin(); key != space->cend(); ++key)
                    settings.take(space.key().toStdString(), key.key().toStdString(), settingValue(key.value()));
            settings_ = settings;
            follow();
        } else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            readPortalKeyByKey(read);
        }
    });
}

void DesktopAppearanceFollower::readPortalKeyByKey(int read) {
    // A portal from before ReadAll answers one key at a time: all asked at
    // once, the look followed when the last has answered.
    auto settings = std::make_shared<DesktopSettings>();
    auto left = std::make_shared<size_t>(std::size(DesktopSettings::keys));
    for (const auto& [space, key] : DesktopSettings::keys) {
        QDBusMessage one = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                          QStringLiteral("Read"));
        one << qs(space) << qs(key);
        auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(one, portalTimeoutMs), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this,
                [this, read, settings, left, space = std::string(space), key = std::string(key)](
                    QDBusPendingCallWatcher* answer) {
                    answer->deleteLater();
                    const QDBusMessage reply = answer->reply();
                    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                        settings->take(space, key, settingValue(reply.arguments().constFirst()));
                    if (--*left > 0 || read != reads_) return;
                    settings_ = *settings;
                    follow();
                });
    }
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

// --- Trays ---

namespace zel {

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
// The watcher's answer as the icon is about to be made: a silent one is
// taken for no host after this long.
constexpr int watcherAnswerMs = 1000;

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}
}  // namespace

StatusNotifierHostWatch::StatusNotifierHostWatch(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    auto* names = new QDBusServiceWatcher(watcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                ++generation_;
                owner_ = owner;
                registered_ = false;
                announced_ = false;
                if (!owner.isEmpty()) askWatcher();
            });
    bus_.connect(watcherService, watcherPath, watcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(hostRegisteredSignal()));
    // A watcher that was silent is asked again once it answers.
    whenDesktopServiceReturns(watcherService.toStdString(), this, [this] {
        if (!owner_.isEmpty() && !registered_) askWatcher();
    });
    // The bus itself answers who owns the name.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << watcherService;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation = generation_](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        if (generation != generation_) return;
        const QDBusPendingReply<QString> reply = *answer;
        if (reply.isError()) {
            settle();
            return;
        }
        owner_ = reply.value();
        askWatcher();
    });
}

void StatusNotifierHostWatch::askWatcher() {
    QDBusMessage ask = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(ask, watcherAnswerMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation = generation_](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        if (generation != generation_) return;
        const QDBusPendingReply<QDBusVariant> reply = *answer;
        if (!reply.isError() && reply.value().variant().toBool()) {
            registered_ = true;
            announce();
        }
        settle();
    });
}

void StatusNotifierHostWatch::hostRegisteredSignal() {
    registered_ = true;
    announce();
}

void StatusNotifierHostWatch::announce() {
    if (announced_) return;
    announced_ = true;
    Q_EMIT hostAppeared();
}

void StatusNotifierHostWatch::settle() {
    if (settled_) return;
    settled_ = true;
    Q_EMIT settled();
}

bool xembedTrayPresent() {
    xcb_connection_t* c = x11Connection();
    if (!c) return false;
    // The tray of the default screen, which is where Qt puts its icon; the
    // name asked for once (this is looked at every second while no tray is).
    static const xcb_atom_t selection = internAtom(c, "_NET_SYSTEM_TRAY_S0");
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool present = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return present;
}

QRect areaLessReservedStrips(const QScreen& screen) {
    const QRect whole = screen.geometry();
    xcb_connection_t* c = x11Connection();
    if (!c) return whole;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!root) return whole;
    const xcb_atom_t partial = internAtom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t plain = internAtom(c, "_NET_WM_STRUT");
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root->root), nullptr);
    if (!tree) return whole;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    // Every question sent before any answer is read: one round trip.
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t partial, plain;
    };
    std::vector<Asked> asked;
    asked.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        asked.push_back({xcb_get_window_attributes(c, children[i]),
                         xcb_get_property(c, 0, children[i], partial, XCB_ATOM_CARDINAL, 0, 12),
                         xcb_get_property(c, 0, children[i], plain, XCB_ATOM_CARDINAL, 0, 4)});
    // The screen in the X server's pixels.
    const double ratio = screen.devicePixelRatio();
    const QRect native(QPoint(static_cast<int>(whole.x() * ratio), static_cast<int>(whole.y() * ratio)),
                       QSize(static_cast<int>(whole.width() * ratio), static_cast<int>(whole.height() * ratio)));
    int left = native.left(), top = native.top(), right = native.right() + 1, bottom = native.bottom() + 1;
    const int rootWidth = root->width_in_pixels, rootHeight = root->height_in_pixels;
    for (const Asked& a : asked) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(c, a.attributes, nullptr);
        xcb_get_property_reply_t* strut = xcb_get_property_reply(c, a.partial, nullptr);
        xcb_get_property_reply_t* old = xcb_get_property_reply(c, a.plain, nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        uint32_t v[12] = {};
        bool found = false;
        if (strut && strut->format == 32 && xcb_get_property_value_length(strut) >= 48) {
            std::memcpy(v, xcb_get_property_value(strut), sizeof v);
            found = true;
        } else if (old && old->format == 32 && xcb_get_property_value_length(old) >= 16) {
            std::memcpy(v, xcb_get_property_value(old), 4 * sizeof(uint32_t));
            // The old form reserves each strip along the whole edge.
            v[4] = 0, v[5] = static_cast<uint32_t>(rootHeight - 1), v[6] = 0, v[7] = static_cast<uint32_t>(rootHeight - 1);
            v[8] = 0, v[9] = static_cast<uint32_t>(rootWidth - 1), v[10] = 0, v[11] = static_cast<uint32_t>(rootWidth - 1);
            found = true;
        }
        std::free(attributes);
        std::free(strut);
        std::free(old);
        if (!viewable || !found) continue;
        const auto spans = [](int start, int end, int from, int to) { return start <= to && end >= from; };
        // left, right, top, bottom; then each strip's start and end along its edge.
        if (v[0] && spans(int(v[4]), int(v[5]), native.top(), native.bottom()) && int(v[0]) > native.left())
            left = std::max(left, int(v[0]));
        if (v[1] && spans(int(v[6]), int(v[7]), native.top(), native.bottom()) && rootWidth - int(v[1]) <= native.right())
            right = std::min(right, rootWidth - int(v[1]));
        if (v[2] && spans(int(v[8]), int(v[9]), native.left(), native.right()) && int(v[2]) > native.top())
            top = std::max(top, int(v[2]));
        if (v[3] && spans(int(v[10]), int(v[11]), native.left(), native.right()) && rootHeight - int(v[3]) <= native.bottom())
            bottom = std::min(bottom, rootHeight - int(v[3]));
    }
    std::free(tree);
    if (right <= left || bottom <= top) return whole;
    return QRect(QPoint(static_cast<int>(std::lround(left / ratio)), static_cast<int>(std::lround(top / ratio))),
                 QPoint(static_cast<int>(std::lround(right / ratio)) - 1, static_cast<int>(std::lround(bottom / ratio)) - 1));
}

// --- The accessible tree ---

namespace {

// Qt's widget interfaces place a widget in device-independent pixels, and
// the accessibility bridge hands that on as it is, where a screen reader
// expects the screen's own pixels (the X server's, say). Qt keeps a screen's
// top-left corner the same in both, so a point scales about it.
struct ScreenPixels {
    QPointF origin;
    qreal ratio = 1;

    explicit ScreenPixels(const QWidget* widget) {
        const QWindow* handle = widget->window()->windowHandle();
        const QScreen* screen = handle ? handle->screen() : widget->screen();
        if (screen) origin = screen->geometry().topLeft();
        ratio = handle ? handle->devicePixelRatio() : screen ? screen->devicePixelRatio() : 1;
    }
    QRect fromLogical(const QRect& logical) const {
        if (ratio == 1 || !logical.isValid()) return logical;
        const QPointF topLeft = origin + (QPointF(logical.topLeft()) - origin) * ratio;
        return {topLeft.toPoint(), (QSizeF(logical.size()) * ratio).toSize()};
    }
    QPoint toLogical(const QPoint& native) const {
        if (ratio == 1) return native;
        return (origin + (QPointF(native) - origin) / ratio).toPoint();
    }
};

// The part of `widget` its ancestors leave on the screen (a scroll area's
// viewport, the window), in global logical pixels; empty when none is.
QRect shownPart(const QWidget* widget) {
    QRect part = widget->rect();
    QPoint offset;
    for (const QWidget* w = widget; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        offset += w->pos();
        part &= w->parentWidget()->rect().translated(-offset);
    }
    return part.isEmpty() ? QRect() : part.translated(widget->mapToGlobal(QPoint(0, 0)));
}

// Whether `iface` is still the interface registered under `id`: Qt drops
// the interfaces of a widget's parts (tabs, cells) as they change.
bool stillRegistered(QAccessible::Id id, const QAccessibleInterface* iface) {
    return id && QAccessible::accessibleInterface(id) == iface;
}

class ScreenPlaced;

// Qt's own interface for a part of a widget that is no widget itself (a tab
// of a tab bar, a cell or an item of a list, an item of a menu), placed as
// its widget is: in the screen's pixels, cut to what the widget shows, and
// offscreen where it shows none of it; its own parts likewise. All else is
// Qt's. Registered under an id of its own; the widget's interface hands it
// out for the part and drops it with itself.
class PlacedPart final : public QAccessibleInterface {
public:
    PlacedPart(QAccessibleInterface* inner, QWidget* widget)
        : inner_(inner), innerId_(QAccessible::uniqueId(inner)), widget_(widget) {}

    QAccessibleInterface* inner() const { return inner_; }
    QAccessible::Id innerId() const { return innerId_; }
    bool isValid() const override { return widget_ && stillRegistered(innerId_, inner_) && inner_->isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return live() ? inner_->window() : nullptr; }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        return live() ? inner_->relations(match) : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>{};
    }
    QAccessibleInterface* focusChild() const override { return live() ? onScreen(inner_->focusChild()) : nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override { return live() ? onScreen(inner_->child(index)) : nullptr; }
    int childCount() const override { return live() ? inner_->childCount() : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const auto* part = dynamic_cast<const PlacedPart*>(child)) child = part->inner();
        return live() ? inner_->indexOfChild(child) : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override { return live() ? inner_->text(t) : QString(); }
    void setText(QAccessible::Text t, const QString& text) override {
        if (live()) inner_->setText(t, text);
    }
    QAccessible::Role role() const override { return live() ? inner_->role() : QAccessible::NoRole; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!live()) {
            s.invalid = true;
            return s;
        }
        s = inner_->state();
        if (!s.invisible && (!widget_->isVisible() || (inner_->rect() & shownPart(widget_)).isEmpty()))
            s.offscreen = true;
        return s;
    }
    QRect rect() const override {
        if (!live()) return {};
        const QRect logical = inner_->rect();
        const QRect shown = logical & shownPart(widget_);
        return ScreenPixels(widget_).fromLogical(shown.isEmpty() ? logical : shown);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // Interfaces that speak in points stay Qt's only where no point is in them.
        if (!live() || type == QAccessible::TextInterface || type == QAccessible::EditableTextInterface) return nullptr;
        return inner_->interface_cast(type);
    }

private:
    bool live() const { return widget_ && stillRegistered(innerId_, inner_); }
    // A part of this part as its widget's interface places it.
    QAccessibleInterface* onScreen(QAccessibleInterface* part) const;

    QAccessibleInterface* inner_;
    QAccessible::Id innerId_;
    QPointer<QWidget> widget_;
};

// Qt's own interface for a widget, placed where the screen has the widget:
// its rectangle and its text's characters in the screen's pixels, cut to
// the part its ancestors show, and a widget scrolled out of sight (which
// Qt still calls showing) offscreen. All else is Qt's. Qt's interface stays
// registered under its own id; this one releases it, as the cache drops
// this one with its widget or at exit. Why two interfaces for one widget
// are sound with Qt's cache: the wrapper's entry in LibraryOverrides.h.
class ScreenPlaced final : public QAccessibleInterface, public QAccessibleTextInterface {
public:
    ScreenPlaced(QAccessibleInterface* inner, QWidget* widget)
        : inner_(inner), innerId_(QAccessible::uniqueId(inner)), widget_(widget) {}
    ~ScreenPlaced() override {
        // Only while an id still names it: the cache may have dropped it
        // first (all go as the widget does, in any order).
        for (const QAccessible::Id part : std::as_const(parts_))
            if (QAccessible::accessibleInterface(part)) QAccessible::deleteAccessibleInterface(part);
        if (stillRegistered(innerId_, inner_)) QAccessible::deleteAccessibleInterface(innerId_);
    }

    bool isValid() const override { return widget_ && inner_->isValid(); }
    // Its own record of the widget: the cache asks for it while it drops
    // this interface at exit, when Qt's may be gone already.
    QObject* object() const override { return widget_.data(); }
    QWindow* window() const override { return inner_->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        return inner_->relations(match);
    }
    QAccessibleInterface* focusChild() const override {
        // Qt's answer asks the focus widget for its own focus child; a widget
        // that is the focus widget of a window not active would be asked
        // again and again, without end. It is its own.
        if (widget_ && !widget_->hasFocus() && widget_->focusWidget() == widget_)
            return const_cast<ScreenPlaced*>(this);
        return placed(inner_->focusChild());
    }
    QAccessibleInterface* parent() const override { return inner_->parent(); }
    QAccessibleInterface* child(int index) const override { return placed(inner_->child(index)); }
    int childCount() const override { return inner_->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const auto* part = dynamic_cast<const PlacedPart*>(child)) child = part->inner();
        return inner_->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override { return inner_->text(t); }
    void setText(QAccessible::Text t, const QString& text) override { inner_->setText(t, text); }
    QAccessible::Role role() const override {
        const QAccessible::Role qt = inner_->role();
        if (qt != QAccessible::Client || !widget_) return qt;
        // Qt hears every plain widget as a client area ("filler", which a
        // screen reader passes over), its windows and scrolled pages too: a
        // window is one, and a page that takes the keyboard to scroll is a pane.
        if (widget_->isWindow()) return QAccessible::Window;
        if (qobject_cast<QAbstractScrollArea*>(widget_.data())) return QAccessible::Pane;
        return qt;
    }
    QColor foregroundColor() const override { return inner_->foregroundColor(); }
    QColor backgroundColor() const override { return inner_->backgroundColor(); }
    void virtual_hook(int id, void* data) override { inner_->virtual_hook(id, data); }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return inner_->textInterface() ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
        return inner_->interface_cast(type);
    }

    QRect rect() const override {
        const QRect logical = inner_->rect();
        if (!widget_) return logical;
        const QRect shown = widget_->isWindow() ? logical : logical & shownPart(widget_);
        return ScreenPixels(widget_).fromLogical(shown.isEmpty() ? logical : shown);
    }
    QAccessible::State state() const override {
        QAccessible::State s = inner_->state();
        if (widget_ && !s.invisible && widget_->isVisible() && !widget_->isWindow() && shownPart(widget_).isEmpty())
            s.offscreen = true;
        return s;
    }
    // Qt compares the point with its children's rectangles in logical
    // pixels; here the point and every child are in the screen's.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (!c || !c->isValid()) continue;
            if (c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }

    void selection(int index, int* start, int* end) const override { text_()->selection(index, start, end); }
    int selectionCount() const override { return text_()->selectionCount(); }
    void addSelection(int start, int end) override { text_()->addSelection(start, end); }
    void removeSelection(int index) override { text_()->removeSelection(index); }
    void setSelection(int index, int start, int end) override { text_()->setSelection(index, start, end); }
    int cursorPosition() const override { return text_()->cursorPosition(); }
    void setCursorPosition(int position) override { text_()->setCursorPosition(position); }
    QString text(int start, int end) const override { return text_()->text(start, end); }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        return text_()->textBeforeOffset(offset, boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        return text_()->textAfterOffset(offset, boundary, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override {
        return text_()->textAtOffset(offset, boundary, start, end);
    }
    int characterCount() const override { return text_()->characterCount(); }
    QRect characterRect(int offset) const override {
        const QRect logical = text_()->characterRect(offset);
        return widget_ ? ScreenPixels(widget_).fromLogical(logical) : logical;
    }
    int offsetAtPoint(const QPoint& point) const override {
        return text_()->offsetAtPoint(widget_ ? ScreenPixels(widget_).toLogical(point) : point);
    }
    void scrollToSubstring(int start, int end) override { text_()->scrollToSubstring(start, end); }
    QString attributes(int offset, int* start, int* end) const override {
        return text_()->attributes(offset, start, end);
    }

private:
    // Asked for only once interface_cast has found it.
    QAccessibleTextInterface* text_() const { return inner_->textInterface(); }

public:
    // A child as the screen has it: a widget's interface is placed already
    // (the cache hands out this kind for every widget); a part of this
    // widget (whether Qt gives it an object, as a menu's item its action,
    // or none) gets its placed twin, the same one each time while Qt keeps
    // the part's own interface.
    QAccessibleInterface* placed(QAccessibleInterface* child) const {
        if (!child || !widget_ || (child->object() && child->object()->isWidgetType())) return child;
        const QAccessible::Id childId = QAccessible::uniqueId(child);
        if (const QAccessible::Id known = parts_.value(childId)) {
            auto* part = static_cast<PlacedPart*>(QAccessible::accessibleInterface(known));
            if (part && part->inner() == child) return part;
            if (part) QAccessible::deleteAccessibleInterface(known);
        }
        // Twins of parts Qt has dropped go before a new one is made.
        for (auto it = parts_.begin(); it != parts_.end();) {
            auto* part = static_cast<PlacedPart*>(QAccessible::accessibleInterface(it.value()));
            if (part && stillRegistered(part->innerId(), part->inner())) {
                ++it;
                continue;
            }
            if (part) QAccessible::deleteAccessibleInterface(it.value());
            it = parts_.erase(it);
        }
        auto* part = new PlacedPart(child, widget_);
        parts_.insert(childId, QAccessible::registerAccessibleInterface(part));
        return part;
    }

private:
    QAccessibleInterface* inner_;
    QAccessible::Id innerId_;
    QPointer<QWidget> widget_;
    mutable QHash<QAccessible::Id, QAccessible::Id> parts_;
};

QAccessibleInterface* PlacedPart::onScreen(QAccessibleInterface* part) const {
    // A widget is reached by the one interface the cache has for it.
    if (part && part->object() && part->object()->isWidgetType()) return QAccessible::queryAccessibleInterface(part->object());
    auto* owner = widget_ ? dynamic_cast<ScreenPlaced*>(QAccessible::queryAccessibleInterface(widget_.data())) : nullptr;
    return owner ? owner->placed(part) : part;
}

QAccessibleInterface* PlacedPart::parent() const {
    if (!widget_) return nullptr;
    QAccessibleInterface* up = live() ? onScreen(inner_->parent()) : nullptr;
    return up ? up : QAccessible::queryAccessibleInterface(widget_.data());
}

// Qt's application lists its windows but no popup among them. Open popups
// (the panel, a question over it) are listed after them.
class ApplicationWithPopups final : public QAccessibleApplication {
public:
    int childCount() const override { return static_cast<int>(windows().size()); }
    QAccessibleInterface* child(int index) const override {
        const QObjectList list = windows();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(windows().indexOf(child->object())) : -1;
    }

private:
    static QObjectList windows() {
        QObjectList list;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            const Qt::WindowType type = window->type();
            if (type == Qt::Desktop || type == Qt::ToolTip) continue;
            if (type == Qt::Popup && !window->isVisible()) continue;
            if (QAccessibleInterface* root = window->accessibleRoot(); root && root->object())
                list.append(root->object());
        }
        return list;
    }
};

// The widget whose own interface Qt is being asked for (by the factories
// installed before this one).
const QObject* askingQtFor = nullptr;

// A Qt built with its own checks on asserts that each object has one
// interface in its cache, which the wrapper breaks (see the wrapper's entry
// in LibraryOverrides.h): there Qt's own interfaces stand alone.
bool qtChecksOneInterfacePerObject() {
    static const bool checks = QLibraryInfo::isDebugBuild();
    return checks;
}

QAccessibleInterface* applicationAccessibleFactory(const QString&, QObject* object) {
    if (!object || object == askingQtFor) return nullptr;
    if (object == qApp) return new ApplicationWithPopups;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || qtChecksOneInterfacePerObject()) return nullptr;
    const QObject* outer = std::exchange(askingQtFor, object);
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
    askingQtFor = outer;
    return inner ? new ScreenPlaced(inner, widget) : nullptr;
}

// Qt tells a name or a description set again unchanged as a change, and
// views set theirs at every refresh: a screen reader would be told of
// hundreds of changes a minute that change nothing. One is told only when
// the text differs from the one told last for its object.
struct ToldTexts {
    std::optional<QString> name, description;
};
QHash<const QObject*, ToldTexts>& toldTexts() {
    static QHash<const QObject*, ToldTexts> told;
    return told;
}

bool changesWhatWasTold(QAccessibleEvent* event) {
    const QAccessible::Event type = event->type();
    QObject* object = event->object();
    if ((type != QAccessible::NameChanged && type != QAccessible::DescriptionChanged) || !object || event->child() >= 0)
        return true;
    QAccessibleInterface* node = event->accessibleInterface();
    if (!node) return true;
    const bool name = type == QAccessible::NameChanged;
    const QString now = node->text(name ? QAccessible::Name : QAccessible::Description);
    auto found = toldTexts().find(object);
    if (found == toldTexts().end()) {
        found = toldTexts().insert(object, {});
        QObject::connect(object, &QObject::destroyed, qApp, [object] { toldTexts().remove(object); });
    }
    ToldTexts& told = *found;
    std::optional<QString>& last = name ? told.name : told.description;
    if (last == now) return false;
    last = now;
    return true;
}

// The handler installed before this one (none: Qt's bridge).
QAccessible::UpdateHandler toldBeforeUs = nullptr;

void tellOnlyChanges(QAccessibleEvent* event) {
    // As Qt does with no handler: nothing at all while no reader listens
    // (not even an interface made to compare).
    if (!QAccessible::isActive() || !changesWhatWasTold(event)) return;
    if (toldBeforeUs) return toldBeforeUs(event);
    // Qt's own way to the bridge is the one it takes with no handler.
    const QAccessible::UpdateHandler installed = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(installed);
}

}  // namespace

void installApplicationAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    toldBeforeUs = QAccessible::installUpdateHandler(tellOnlyChanges);
    // The last factory installed is asked first: the views' own, all asked
    // from the kit's one (however late a view adds its own), go before.
    installKitAccessibility();
    QAccessible::installFactory(applicationAccessibleFactory);
}

}  // namespace zel
