#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QRect>
#include <QPoint>
#include <QSize>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarReadout.h"
#include "ZelApp/Views/MenuBar/Model/MenuPanelModel.h"
#include "ZelApp/Views/Settings/Model/SettingsWindowModel.h"

class QMenu;
class QTimer;
class QSystemTrayIcon;
class QWidget;

namespace zel {

class AppSettingsStore;

class AlertSettings;
class FanAccessNoticeView;
class AppUpdater;
class FanControlSettings;
class GeneralSettingsView;
class LoggingSettings;
class MenuBarSettings;
class MenuPanel;
class QtDesktopActions;
class StoreAlertsHost;
class StoreFanControlHost;
class StoreLoggingHost;
class SettingsWindow;
class StatusNotifierHostWatch;
class StoreCoolingControls;

// The store's notifications as Qt signals, for views. Refreshes are
// coalesced: however many changes one event-loop turn brings, `refresh`
// comes once after it.
class StoreSignals : public QObject {
    Q_OBJECT
public:
    explicit StoreSignals(Store& store, QObject* parent = nullptr);
    Store& store() { return store_; }

Q_SIGNALS:
    void changed(int property);
    void refresh();

private:
    Store& store_;
    Store::Subscription subscription_;
    bool refreshQueued_ = false;
};

// The hottest reading and where it is, or the product name before the
// first sample: what the program's log says of a sample.
std::string trayToolTip(const AppModel& model);

// The program's scenes: the menu-bar extra (a tray icon and its panel), the
// "dashboard" window and the settings window.
class AppWindows {
public:
    // `loginItem` is the system's login-item service (the XDG autostart
    // entry when none is given); `setRegularApplication` the dock switch.
    explicit AppWindows(Store& store, LoginItemService* loginItem = nullptr,
                        std::function<void(bool regular)> setRegularApplication = {});
    ~AppWindows();

    QWidget* dashboard() const { return dashboard_; }
    QWidget* settings() const { return settings_; }
    QWidget* panel() const { return panel_; }
    // Null until there is a tray to show the icon in.
    QSystemTrayIcon* tray() const { return tray_; }
    // The readout as the tray icon shows it (drawn for the size asked).
    QIcon readoutIcon() const { return readoutIcon_; }
    MenuPanel* menuPanel() const { return menuPanel_; }
    SettingsWindow* settingsWindow() const { return settingsWindow_; }
    GeneralSettingsView* generalSettings() const { return general_; }

    void openDashboard();
    void openSettings();
    void toggleMenuBarPanel();
    // Opens the panel under the tray icon unless it is open.
    void showMenuBarPanel();
    // The tray's menu, with the ways to the dashboard and the settings first
    // and the program's Quit last: a StatusNotifierItem host draws it from
    // what Qt exports over D-Bus; an XEmbed icon opens it by a context
    // click, under the icon. Kept for every tray icon made later.
    void setTrayMenu(QMenu* menu);

    // The software updater the windows show, made after them: its waiting
    // update puts the dot into the tray's readout, and every change it
    // publishes redraws the readout and an open panel.
    void followUpdates(AppUpdater& updater);

    // The views that fill the scenes replace the placeholders; each window
    // takes ownership of its content.
    void setDashboardContent(QWidget* content);
    void setSettingsTabContent(SettingsTab tab, QWidget* content);

    // The program ends: the mail password typed in the settings and not yet
    // in the secret store goes there off the main thread (see
    // AlertSettings::savePasswordAtQuit); not valid when there is none.
    std::future<bool> savePasswordAtQuit();

private:
    void refresh();
    void refreshPanel();
    void ensureGeneralSettings();
    // The other tabs, made with the General tab at the first opening.
    void ensureSettingsTabs();
    void refreshSettingsTabs();
    // The tray icon is the menu-bar readout: its image and, as the
    // tooltip, its spoken text.
    void showMenuBarReadout();
    // Which tray the icon is in, by what was there as it was made.
    enum class TrayKind { unknown, xembed, statusNotifier };
    void watchForTrays();
    // Makes the tray icon once a tray is there to show it.
    void considerTray();
    void makeTray(TrayKind kind);
    void attachTrayMenu();

    Store& store_;
    StoreSignals signals_;
    QWidget* dashboard_;
    QPointer<QWidget> dashboardContent_;
    std::unique_ptr<AutostartLoginItem> autostart_;
    std::unique_ptr<StoreCoolingControls> controls_;
    std::unique_ptr<AppSettingsStore> settingsStore_;
    SettingsWindow* settingsWindow_;
    QWidget* settings_;
    GeneralSettingsView* general_ = nullptr;
    std::unique_ptr<QtDesktopActions> desktop_;
    std::unique_ptr<StoreFanControlHost> fanControlHost_;
    std::shared_ptr<StoreAlertsHost> alertsHost_;
    std::unique_ptr<StoreLoggingHost> loggingHost_;
    FanControlSettings* fanControlTab_ = nullptr;
    MenuBarSettings* menuBarTab_ = nullptr;
    AlertSettings* alertsTab_ = nullptr;
    LoggingSettings* loggingTab_ = nullptr;
    LoginItemService* loginItem_ = nullptr;
    AppUpdater* updater_ = nullptr;
    std::function<void(bool)> setRegularApplication_;
    QWidget* panel_;
    MenuPanel* menuPanel_;
    FanAccessNoticeView* panelNotice_ = nullptr;

    QSystemTrayIcon* tray_ = nullptr;
    TrayKind trayKind_ = TrayKind::unknown;
    // Outlives each tray icon: what follows the samples and the look.
    QObject* trayContext_ = nullptr;
    StatusNotifierHostWatch* hostWatch_ = nullptr;
    QTimer* trayPoll_ = nullptr;
    QPointer<QMenu> trayMenu_;
    QIcon readoutIcon_;
    std::optional<MenuBarReadoutContent> readout_;
    TrayLocation trayLocation() const;
    // Where a popup of `size` opens by the tray icon.
    QPoint byTrayIcon(QSize size) const;
    // The panel no taller than the screen leaves it by the tray icon, and
    // at its place there for the size it has; again whenever that size
    // changes while it is open (a size settles as it shows, a list opens),
    // by where the icon was when it opened.
    void placeMenuBarPanel();
    std::optional<TrayLocation> panelTray_;
    QColor readoutInk_;
    int64_t loggedSample_ = 0;
};

// The lifecycle's window side, over AppWindows.
class QtAppShell final : public AppShell {
public:
    explicit QtAppShell(AppWindows& windows) : windows_(windows) {}

    void activate() override;
    void openDashboard() override { windows_.openDashboard(); }
    void openSettings() override { windows_.openSettings(); }
    void toggleMenuBarPanel() override { windows_.toggleMenuBarPanel(); }
    void endSheets() override;
    void setRegularApplication(bool regular) override;
    int runAlert(const std::string& message, const std::string& informative,
                 const std::vector<std::string>& buttons) override;
    int runIrreversibleAlert(const std::string& message, const std::string& informative,
                             const std::vector<std::string>& buttons, int safeChoice) override;
    void terminate() override;

private:
    AppWindows& windows_;
};

}  // namespace zel
