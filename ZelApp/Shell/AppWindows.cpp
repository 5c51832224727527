#include "ZelApp/Shell/AppWindows.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDBusConnection>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QShortcut>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "FanUI/Core/FanConfigurationPresentation.h"
#include "FanUI/Views/Alerts.h"
#include "Platform/Bundle/MainBundle.h"
#include "Platform/Defaults/UserDefaults.h"
#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelApp/Core/Store/AppModel.h"
#include "ZelApp/Core/Updates/AppUpdater.h"
#include "ZelApp/Core/Updates/UpdateViews.h"
#include "ZelApp/Desktop/Services/QtDesktopActions.h"
#include "ZelApp/Desktop/Services/SetupServices.h"
#include "ZelApp/Desktop/SessionBus/SessionBus.h"
#include "ZelApp/Shell/SystemIntegration.h"
#include "ZelApp/Views/Controls/AppSettingsStore.h"
#include "ZelApp/Views/Controls/ProfileMenu.h"
#include "ZelApp/Views/Dashboard/DashboardWindow.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/MenuBar/MenuBarStore.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"
#include "ZelApp/Views/Settings/SettingsTabs.h"
#include "ZelApp/Views/Settings/SettingsWindow.h"
#include "ZelApp/Views/Setup/FanAccessNoticeView.h"
#include "ZelApp/Views/Setup/SetupViews.h"
#include "ZelCore/Settings/TempUnit.h"

namespace zel {

namespace {


QWidget* placeholderWindow(const QString& title, const QString& text, Qt::WindowFlags flags = Qt::Window) {
    auto* window = new QWidget(nullptr, flags);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(text, window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return window;
}

// The tray does not tint its icons as a menu bar tints a template image:
// the readout takes the text colour of the desktop's light or dark look,
// which its panel most likely shares.
// Opaque, so the figures are solid black or white rather than soft grey;
// their rim keeps them legible on a tray of the other kind.
QColor readoutInk() {
    QColor ink = foreground(FanDesign::ForegroundLevel::primary, ViewEnvironment::application());
    ink.setAlpha(255);
    return ink;
}

}  // namespace

// --- Signals ---

StoreSignals::StoreSignals(Store& store, QObject* parent) : QObject(parent), store_(store) {
    subscription_ = store_.observe([this](Store::Property property) {
        Q_EMIT changed(static_cast<int>(property));
        if (refreshQueued_) return;
        refreshQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            refreshQueued_ = false;
            // Every view reads its settings anew: one look at the file for all.
            const UserDefaults::ReadBurst burst(*store_.model().settings().defaults());
            Q_EMIT refresh();
        });
    });
}

namespace {
// Runs `handle` after each event of `type` that reaches `window`.
class WindowWatcher : public QObject {
public:
    WindowWatcher(QWidget* window, QEvent::Type type, std::function<void()> handle)
        : QObject(window), window_(window), type_(type), handle_(std::move(handle)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == type_) handle_();
        return false;
    }

private:
    QWidget* window_;
    QEvent::Type type_;
    std::function<void()> handle_;
};

}  // namespace

std::string trayToolTip(const AppModel& model) {
    if (model.isLoading() || model.highestSensorName().empty()) return std::string(AppBrand::name);
    auto& settings = const_cast<AppModel&>(model).settings();
    const TempFormatter formatter(settings.tempUnit());
    return "Hottest: " + formatter.string(model.highestSensor()) + " (" + model.highestSensorName() + ")";
}

// --- Windows ---

AppWindows::AppWindows(Store& store, LoginItemService* loginItem, std::function<void(bool)> setRegularApplication)
    : store_(store), signals_(store) {
    installApplicationAccessibility();
    dashboard_ = placeholderWindow(qs(AppBrand::name), QStringLiteral("Dashboard"));
    dashboard_->setObjectName(QStringLiteral("dashboard"));
    dashboard_->resize(980, 680);
    // Closed from the keyboard as windows of this desktop are; an open sheet
    // stays with the window and shows again when it reopens.
    auto* closeDashboard = new QShortcut(QKeySequence::Close, dashboard_);
    closeDashboard->setContext(Qt::WindowShortcut);
    QObject::connect(closeDashboard, &QShortcut::activated, dashboard_, [this] { dashboard_->close(); });
    ViewEnvironment::applyApplication(dashboard_);
    dashboardContent_ = makeDashboardContent(store_);
    setDashboardContent(dashboardContent_);
    // The first-run setup as a sheet of the dashboard, and the fan access
    // notice in every page's slot for it.
    new SetupSheetPresenter(store_, dashboard_, desktopSetupServices(), [this] { openDashboard(); });
    for (auto* slot : dashboardContent_->findChildren<QWidget*>(QStringLiteral("accessNoticeSlot")))
        installFanAccessNotice(slot, store_, {}, [this] { openDashboard(); });
    if (!loginItem) {
        autostart_ = std::make_unique<AutostartLoginItem>();
        loginItem = autostart_.get();
    }
    settingsWindow_ = new SettingsWindow;
    settings_ = settingsWindow_;
    ViewEnvironment::applyApplication(settingsWindow_);
    loginItem_ = loginItem;
    setRegularApplication_ = std::move(setRegularApplication);

    // The menu-bar panel: a popup under the tray icon. A click outside
    // closes it and goes no further, so a click on the icon while it is
    // open closes it rather than opening it again.
    controls_ = std::make_unique<StoreCoolingControls>(store_);
    settingsStore_ = std::make_unique<AppSettingsStore>(store_.model().settings());
    panel_ = new QWidget(nullptr, Qt::Popup);
    panel_->setObjectName(QStringLiteral("menuPanel"));
    panel_->setWindowTitle(qs(AppBrand::name));
    panel_->setAttribute(Qt::WA_NoMouseReplay);
    auto* panelLayout = new QVBoxLayout(panel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSizeConstraint(QLayout::SetFixedSize);
    MenuPanelActions actions;
    actions.activate = [this] { panel_->hide(); };
    actions.openDashboard = [this] { openDashboard(); };
    actions.openSettings = [this] { openSettings(); };
    actions.quit = [] { QCoreApplication::quit(); };
    actions.checkForUpdates = [this] {
        panel_->hide();
        // After the panel has gone: the updater's window takes the focus.
        QTimer::singleShot(0, panel_, [this] {
            if (updater_) updater_->checkForUpdates();
        });
    };
    menuPanel_ = new MenuPanel(*controls_, *settingsStore_, std::move(actions));
    panelLayout->addWidget(menuPanel_);
    menuPanel_->setProfileMenu(makeProfileMenu(store_));
    auto* notice = new QWidget;
    panelNotice_ = installFanAccessNotice(notice, store_, {}, [this] { openDashboard(); });
    menuPanel_->setAccessNotice(notice);
    ViewEnvironment::applyApplication(panel_);
    // A panel that grows or shrinks while open keeps its place by the icon:
    // above a bottom tray it grows upwards, never off the screen.
    new WindowWatcher(panel_, QEvent::Resize, [this] {
        if (!panel_->isVisible() || !panelTray_) return;
        const auto origin = menuPanelOrigin(*panelTray_, panel_->width(), panel_->height());
        if (panel_->pos() != QPoint(origin.x, origin.y)) panel_->move(origin.x, origin.y);
    });

    // The tray icon is made once there is a tray to show it in (see
    // considerTray); the readout is kept up to date meanwhile.
    trayContext_ = new QObject;
    showMenuBarReadout();
    QObject::connect(&signals_, &StoreSignals::refresh, trayContext_, [this] { refresh(); });
    // The windows follow the desktop's look by themselves; the tray icon is
    // an image, drawn again in the new ink.
    ViewEnvironment::onApplicationChanged(trayContext_, [this] { showMenuBarReadout(); });
    watchForTrays();

    // A closed or minimized dashboard costs nothing per sample; it catches
    // up as it opens or comes back.
    QObject::connect(&signals_, &StoreSignals::refresh, dashboard_, [this] {
        if (dashboard_->isVisible() && !dashboard_->isMinimized() && dashboardContent_)
            refreshDashboardContent(dashboardContent_, store_);
    });
    // A minimized dashboard catches up as it comes back.
    new WindowWatcher(dashboard_, QEvent::WindowStateChange, [this] {
        if (!dashboard_->isMinimized() && dashboard_->isVisible() && dashboardContent_)
            refreshDashboardContent(dashboardContent_, store_);
    });
}

AppWindows::~AppWindows() {
    delete tray_;
    delete trayContext_;
    delete panel_;
    delete settings_;
    delete dashboard_;
}

std::future<bool> AppWindows::savePasswordAtQuit() {
    return alertsTab_ ? alertsTab_->savePasswordAtQuit() : std::future<bool>();
}

void AppWindows::refresh() {
    const auto& model = store_.model();
    if (model.sampleNumber() != loggedSample_) {
        loggedSample_ = model.sampleNumber();
        if (loggedSample_ == 1) {
            namespace P = FanConfigurationPresentation;
            const auto sensors = static_cast<int64_t>(model.catalog().sensors.size());
            const auto fans = static_cast<int64_t>(store_.model().controller().fans().size());
            DiagnosticLog::shared().notice("app", "Sampling " + P::count(sensors, "sensor") + " and " +
                                                      P::count(fans, "fan") + "; " + trayToolTip(model));
        } else {
            DiagnosticLog::shared().debug("app", [&] { return "Sample " + std::to_string(loggedSample_) + ": " + trayToolTip(model); });
        }
    }
    showMenuBarReadout();
    // A closed panel costs nothing per sample; it catches up as it opens.
    if (panel_->isVisible()) refreshPanel();
}

void AppWindows::followUpdates(AppUpdater& updater) {
    updater_ = &updater;
    // The updater outlives the windows: a change published after they have
    // gone finds the tray icon gone and does nothing.
    updater.observe([this, guard = QPointer<QObject>(trayContext_)] {
        if (!guard) return;
        showMenuBarReadout();
        if (panel_->isVisible()) refreshPanel();
    });
    showMenuBarReadout();
}

void AppWindows::refreshPanel() {
    menuPanel_->setState(menuPanelState(store_, updater_));
    menuPanel_->setShowSetup(store_.showSetup());
    refreshProfileMenu(menuPanel_->profileMenu());
}

void AppWindows::showMenuBarReadout() {
    // Built afresh at every refresh; a new icon only when what it shows
    // changed, so an unchanged sample costs nothing. The icon draws itself
    // for whatever the tray asks: a square slot or picture gets the first
    // reading, a wide one the whole readout.
    auto content = menuBarReadoutContent(store_.model(), updater_ && updater_->pendingUpdateVersion.has_value());
    const QColor ink = readoutInk();
    if (!readout_ || *readout_ != content || ink != readoutInk_) {
        readoutIcon_ = zel::readoutIcon(content, ink);
        readout_ = std::move(content);
        readoutInk_ = ink;
        if (tray_) tray_->setIcon(readoutIcon_);
    }
    const QString toolTip = QString::fromStdString(readout_->toolTip());
    if (tray_ && tray_->toolTip() != toolTip) tray_->setToolTip(toolTip);
}

void AppWindows::watchForTrays() {
    // Without a session bus, or off X11, Qt's own choice is all there is.
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected() || QGuiApplication::platformName() != QLatin1String("xcb")) {
        makeTray(bus.isConnected() ? TrayKind::unknown : TrayKind::xembed);
        return;
    }
    // Qt decides once per process, as the first tray icon is made, whether
    // its icons are status-notifier items (a watcher with a host answers)
    // or XEmbed ones: so the first is made only once one of the two is
    // there, and a status-notifier item is made again whenever a watcher
    // with a host comes back (Qt's own item does not register again). This
    // model of Qt's choice is listed, with the Qt release it was verified
    // with, in ZelApp/Desktop/LibraryOverrides/LibraryOverrides.h.
    hostWatch_ = new StatusNotifierHostWatch(bus, trayContext_);
    QObject::connect(hostWatch_, &StatusNotifierHostWatch::hostAppeared, trayContext_, [this] {
        if (!tray_) {
            considerTray();
        } else if (trayKind_ == TrayKind::statusNotifier) {
            DiagnosticLog::shared().notice("app", "A status-notifier host came back: the tray icon is registered again");
            makeTray(TrayKind::statusNotifier);
        }
    });
    QObject::connect(hostWatch_, &StatusNotifierHostWatch::settled, trayContext_, [this] { considerTray(); });
    // An XEmbed tray says so by a selection on the X server, looked at
    // while there is no icon yet.
    trayPoll_ = new QTimer(trayContext_);
    trayPoll_->setInterval(1000);
    QObject::connect(trayPoll_, &QTimer::timeout, trayContext_, [this] { considerTray(); });
}

void AppWindows::considerTray() {
    if (tray_ || !hostWatch_) return;
    if (hostWatch_->hostRegistered()) {
        makeTray(TrayKind::statusNotifier);
        return;
    }
    if (!hostWatch_->isSettled()) return;
    if (xembedTrayPresent()) {
        makeTray(TrayKind::xembed);
        return;
    }
    if (!trayPoll_->isActive()) {
        DiagnosticLog::shared().notice("app", "No tray yet: the tray icon shows when an XEmbed tray or a "
                                              "status-notifier host starts");
        trayPoll_->start();
    }
}

void AppWindows::makeTray(TrayKind kind) {
    if (trayPoll_) trayPoll_->stop();
    delete tray_;
    tray_ = new QSystemTrayIcon;
    trayKind_ = kind;
    tray_->setIcon(readoutIcon_);
    if (readout_) tray_->setToolTip(QString::fromStdString(readout_->toolTip()));
    QObject::connect(tray_, &QSystemTrayIcon::activated, tray_, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) toggleMenuBarPanel();
    });
    if (trayMenu_) attachTrayMenu();
    tray_->show();
    if (kind == TrayKind::statusNotifier)
        DiagnosticLog::shared().notice("app", "The tray icon is registered with the status-notifier host");
    else if (kind == TrayKind::xembed && hostWatch_)
        DiagnosticLog::shared().notice("app", "The tray icon shows in the XEmbed tray");
}

namespace {
void replaceContent(QWidget* window, QWidget* content) {
    auto* layout = window->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}
}  // namespace

void AppWindows::setDashboardContent(QWidget* content) { replaceContent(dashboard_, content); }
void AppWindows::setSettingsTabContent(SettingsTab tab, QWidget* content) {
    settingsWindow_->setTabContent(tab, content);
}

void AppWindows::openDashboard() {
    panel_->hide();
    if (dashboardContent_) refreshDashboardContent(dashboardContent_, store_);
    dashboard_->show();
    dashboard_->raise();
    dashboard_->activateWindow();
}

void AppWindows::ensureGeneralSettings() {
    if (general_) return;
    // Made at the first opening: the hot keys and the updater it shows are
    // configured after the windows.
    GeneralSettingsView::Services services;
    services.model = GeneralSettingsModel::standardEnvironment(store_, *loginItem_, setRegularApplication_);
    services.model.openDashboard = [this] { openDashboard(); };
    services.updater = updater_;
    services.hotKeys = HotKeyCenter::hasShared() ? &HotKeyCenter::shared() : nullptr;
    services.notices = GeneralSettingsRules::noticesFile(MainBundle::main().path);
    general_ = new GeneralSettingsView(std::move(services));
    settingsWindow_->setTabContent(SettingsTab::general, general_);
    ViewEnvironment::applyApplication(general_);
}

void AppWindows::ensureSettingsTabs() {
    if (fanControlTab_) return;
    auto& settings = *settingsStore_;
    desktop_ = std::make_unique<QtDesktopActions>();
    fanControlHost_ = std::make_unique<StoreFanControlHost>(
        store_, [this] { openDashboard(); },
        [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); });
    fanControlTab_ = new FanControlSettings(settings, *fanControlHost_);
    menuBarTab_ = new MenuBarSettings(
        settings, [this] { return menuBarSnapshot(store_.model()); },
        [this] { return updater_ && UpdateAvailableNotice::of(*updater_).has_value(); });
    if (NotificationManager::hasShared()) {
        alertsHost_ = std::make_shared<StoreAlertsHost>(store_, NotificationManager::shared(), *desktop_,
                                                        freedesktopNotificationPermission);
        alertsTab_ = new AlertSettings(settings, alertsHost_);
        settingsWindow_->setTabContent(SettingsTab::alerts, alertsTab_);
    }
    loggingHost_ = std::make_unique<StoreLoggingHost>(store_, *desktop_);
    loggingTab_ = new LoggingSettings(settings, *loggingHost_);
    settingsWindow_->setTabContent(SettingsTab::fanControl, fanControlTab_);
    settingsWindow_->setTabContent(SettingsTab::menuBar, menuBarTab_);
    settingsWindow_->setTabContent(SettingsTab::logging, loggingTab_);
    for (QWidget* tab : std::initializer_list<QWidget*>{fanControlTab_, menuBarTab_, alertsTab_, loggingTab_})
        if (tab) ViewEnvironment::applyApplication(tab);
    // Changes made elsewhere (the mode switcher, the panel) reach the open
    // tabs; a closed window catches up as it opens.
    QObject::connect(&signals_, &StoreSignals::refresh, settingsWindow_, [this] {
        if (settingsWindow_->isVisible()) refreshSettingsTabs();
    });
}

void AppWindows::refreshSettingsTabs() {
    if (general_) general_->refresh();
    fanControlTab_->refresh();
    menuBarTab_->refresh();
    if (alertsTab_) alertsTab_->refresh();
    loggingTab_->refresh();
}

void AppWindows::openSettings() {
    panel_->hide();
    ensureGeneralSettings();
    ensureSettingsTabs();
    refreshSettingsTabs();
    // Opening with the dashboard (and maybe its setup sheet) on screen: next
    // to it, not piled on it.
    if (!settings_->isVisible()) settingsWindow_->placeBeside(dashboard_);
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void AppWindows::toggleMenuBarPanel() {
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    // Opened afresh: a setup already due is no change that opens the dashboard.
    menuPanel_->restartSetupWatch(store_.showSetup());
    refreshPanel();
    // Kept from the samples while closed: current before the panel is measured.
    panelNotice_->refresh();
    // Every opening starts at the top, where the fans and the switcher are.
    menuPanel_->scrollToTop();
    placeMenuBarPanel();
    panel_->show();
}

void AppWindows::placeMenuBarPanel() {
    panelTray_ = trayLocation();
    menuPanel_->setHeightLimit(menuPanelHeightLimit(*panelTray_));
    panel_->adjustSize();
    const auto origin = menuPanelOrigin(*panelTray_, panel_->width(), panel_->height());
    panel_->move(origin.x, origin.y);
}

TrayLocation AppWindows::trayLocation() const {
    // The tray icon when the tray tells where it is, else the pointer, on
    // the screen the icon or the pointer is on.
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(icon.isValid() ? icon.center() : pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect whole = screen ? screen->geometry() : QRect(0, 0, 1280, 800);
    QRect area = screen ? screen->availableGeometry() : whole;
    // Where no window manager publishes a work area, the bars' own
    // reservations say what is left (a status-notifier bar tells no icon
    // place, and the panel would cover the bar above the pointer).
    if (screen && area == whole) area = areaLessReservedStrips(*screen);
    auto rect = [](const QRect& r) { return ScreenRect{r.x(), r.y(), r.width(), r.height()}; };
    return {rect(icon), ScreenPoint{pointer.x(), pointer.y()}, rect(whole), rect(area)};
}

void AppWindows::showMenuBarPanel() {
    if (!panel_->isVisible()) toggleMenuBarPanel();
}

QPoint AppWindows::byTrayIcon(QSize size) const {
    const auto origin = menuPanelOrigin(trayLocation(), size.width(), size.height());
    return {origin.x, origin.y};
}

void AppWindows::setTrayMenu(QMenu* menu) {
    // The windows first: some status-notifier hosts open the menu at a left
    // click and never activate the item, so the panel's ways to them are not
    // reachable there. The program's Quit last, after a separator.
    QAction* first = menu->actions().value(0);
    auto* dashboard = new QAction(qs(MenuPanelRules::trayOpenDashboardTitle), menu);
    QObject::connect(dashboard, &QAction::triggered, menu, [this] { openDashboard(); }, Qt::QueuedConnection);
    auto* settings = new QAction(qs(MenuPanelRules::traySettingsTitle), menu);
    QObject::connect(settings, &QAction::triggered, menu, [this] { openSettings(); }, Qt::QueuedConnection);
    menu->insertActions(first, {dashboard, settings});
    if (first) menu->insertSeparator(first);
    menu->addSeparator();
    QAction* quit = menu->addAction(qs(MenuPanelRules::quitTitle));
    quit->setMenuRole(QAction::QuitRole);
    // Queued: the program ends after the menu has closed.
    QObject::connect(quit, &QAction::triggered, menu, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    trayMenu_ = menu;
    if (tray_) attachTrayMenu();
}

void AppWindows::attachTrayMenu() {
    QMenu* menu = trayMenu_;
    // A status-notifier host draws the menu itself from what Qt exports
    // over D-Bus (and asks for it to be opened only without one).
    if (trayKind_ != TrayKind::xembed) {
        tray_->setContextMenu(menu);
        return;
    }
    // Opened by the window system's context click, placed as the panel is:
    // under the icon rather than over it at the pointer.
    QObject::connect(tray_, &QSystemTrayIcon::activated, menu, [this, menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Context) return;
        panel_->hide();
        menu->popup(byTrayIcon(menu->sizeHint()));
    });
}

// --- Shell ---

void QtAppShell::activate() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !(window->windowFlags() & Qt::Popup)) {
            window->raise();
            window->activateWindow();
        }
    }
}

void QtAppShell::endSheets() {
    if (FanAlert* alert = FanAlert::current()) alert->finish(-1);
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == FanAlert::current()) break;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) box->done(-1);
        else modal->close();
        if (QApplication::activeModalWidget() == modal) break;
    }
}

void QtAppShell::setRegularApplication(bool) {
    // Linux desktops show every window in the task bar and the tray icon
    // either way; there is no separate accessory mode to switch.
}

int QtAppShell::runAlert(const std::string& message, const std::string& informative,
                         const std::vector<std::string>& buttons) {
    // Drawn by the kit over the panel or window the user is working in; an
    // open panel first, so a question asked from it stands over it.
    return runIrreversibleAlert(message, informative, buttons, 0);
}

int QtAppShell::runIrreversibleAlert(const std::string& message, const std::string& informative,
                                     const std::vector<std::string>& buttons, int safeChoice) {
    QWidget* panel = windows_.panel();
    return runFanAlert(message, informative, buttons, panel && panel->isVisible() ? panel : nullptr, safeChoice);
}

void QtAppShell::terminate() { QCoreApplication::quit(); }

}  // namespace zel
