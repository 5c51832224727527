#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "ZelApp/Core/AppDelegate.h"
#include "ZelApp/Core/Store.h"
#include "ZelApp/MenuBarModel/MenuBarReadout.h"

class QSystemTrayIcon;
class QWidget;

namespace zel {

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
// "dashboard" window and the settings window. Later views fill them.
class AppWindows {
public:
    explicit AppWindows(Store& store);
    ~AppWindows();

    QWidget* dashboard() const { return dashboard_; }
    QWidget* settings() const { return settings_; }
    QWidget* panel() const { return panel_; }
    QSystemTrayIcon* tray() const { return tray_; }

    void openDashboard();
    void openSettings();
    void toggleMenuBarPanel();

    // The views that fill the scenes replace the placeholders; each window
    // takes ownership of its content.
    void setDashboardContent(QWidget* content);
    void setSettingsContent(QWidget* content);
    void setPanelContent(QWidget* content);

private:
    void refresh();
    // The tray icon is the menu-bar readout: its image and, as the
    // tooltip, its spoken text.
    void showMenuBarReadout();

    Store& store_;
    StoreSignals signals_;
    QWidget* dashboard_;
    QPointer<QWidget> dashboardContent_;
    QWidget* settings_;
    QWidget* panel_;
    QSystemTrayIcon* tray_;
    std::optional<MenuBarReadoutContent> readout_;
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
    void terminate() override;

private:
    AppWindows& windows_;
};

}  // namespace zel
