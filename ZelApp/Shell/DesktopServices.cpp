/*
 * Builds the program's shared desktop services: notifications, global hot keys and the software
 * updater, configured in that order through their shared instances. Notifications use the
 * desktop's notification service only when the bundle runs from an installed layout. The updater
 * gets a factory that builds its controller, joining the update windows, the updater itself and
 * the shell's relaunch and activate hooks. Notifications come first because the updater's
 * callbacks reach NotificationManager::shared().
 */
#include "ZelApp/Shell/DesktopServices.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>

#include "Platform/Bundle/MainBundle.h"
#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelApp/Core/Updates/AppUpdater.h"
#include "ZelApp/Core/Updates/UpdateViews.h"
#include "ZelApp/Desktop/KeyGrabs/XcbHotKeyRegistrar.h"
#include "ZelApp/Desktop/Notifications/FreedesktopNotificationCenter.h"
#include "ZelApp/Desktop/Services/QtDesktopActions.h"
#include "ZelApp/Views/Updates/UpdateWindows.h"

namespace zel {

namespace {

void configureNotifications(rt::Executor& mainLoop) {
    const bool installed = MainBundle::main().isInstalledLayout();
    auto& presenter = NotificationPresenter::shared();
    // The loop is captured by reference, so it must outlive the presenter that keeps this
    // callback.
    presenter.postToMain = [&mainLoop](std::function<void()> work) { mainLoop.post(std::move(work)); };
    presenter.checkForUpdates = [] {
        // Guarded because the shared updater is configured last and may not exist yet when a
        // notification asks for a check.
        if (AppUpdater::hasShared()) AppUpdater::shared().checkForUpdates();
    };
    // Outside an installed layout the desktop's notification service is
    // never touched.
    std::shared_ptr<NotificationCenter> center;
    if (installed) {
        center = std::make_shared<FreedesktopNotificationCenter>(
            std::string(AppBrand::name), [](const std::string& category, bool defaultAction) {
                NotificationPresenter::shared().didReceive(category, defaultAction, [] {});
            });
    }
    // center stays null when not installed and is passed along with that flag.
    auto environment = NotificationManager::standardEnvironment(mainLoop, installed, center);
    environment.playSound = [](const std::string& name) { QtDesktopActions().playSound(name); };
    NotificationManager::configureShared(std::move(environment));
}

void configureUpdates(rt::Executor& mainLoop, AppShell& shell) {
    AppUpdater::Environment e;
    e.mainLoop = &mainLoop;
    e.bundle = MainBundle::main();
    e.makeController = [&mainLoop, &shell](update::UserDriverDelegate* delegate) -> std::unique_ptr<UpdaterController> {
        const MainBundle& bundle = MainBundle::main();
        auto config = update::Updater::fromBundle(bundle);
        auto windows = std::make_unique<UpdateWindows>(config.currentDisplayVersion);
        // The updater holds the windows by reference; moving the unique_ptr into the controller
        // below leaves that reference valid, and the controller then owns both.
        auto updater = std::make_unique<update::Updater>(mainLoop, std::move(config), AppSettings::shared().defaults(),
                                                         *windows, delegate);
        // The updater treats focus as immediate only while the application is the active one.
        updater->immediateFocus = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
        // The bundle path is copied into the closure, but the shell is held by reference and must
        // still exist when an update relaunches.
        updater->relaunch = [layout = bundle.path, &shell] {
            // The new copy starts once this process has gone; the fans are
            // handed back on the way out as at any other quit.
            update::relaunchWhenGone(layout / "bin" / "ZelApp");
            shell.terminate();
        };
        return std::make_unique<StandardUpdaterController>(std::move(windows), std::move(updater));
    };
    e.activate = [&shell] { shell.activate(); };
    e.notifyUpdateAvailable = [](const std::string& version) { NotificationManager::shared().updateAvailable(version); };
    e.withdrawUpdateNotification = [] { NotificationManager::shared().withdrawUpdateAvailable(); };
    AppUpdater::configureShared(std::move(e));
}

}  // namespace

void configureDesktopServices(rt::Executor& mainLoop, AppShell& shell) {
    configureNotifications(mainLoop);
    // Where keys cannot be grabbed (Wayland, no X11 display) the centre
    // says so in the log when the launch sequence loads the keys.
    HotKeyCenter::configureShared(mainLoop, AppSettings::shared(), std::make_shared<XcbHotKeyRegistrar>());
    configureUpdates(mainLoop, shell);
}

void addCheckForUpdatesItem(QMenu& menu, AppUpdater& updater) {
    menu.addSeparator();
    QAction* check = menu.addAction(QString::fromUtf8(CheckForUpdatesButton::label.data(),
                                                      static_cast<qsizetype>(CheckForUpdatesButton::label.size())));
    // The enabled state is read from the updater each time, now and again whenever the menu is
    // about to show, so the item matches the updater's state when the menu opens.
    const auto refresh = [check, &updater] { check->setEnabled(CheckForUpdatesButton::of(updater).enabled); };
    refresh();
    QObject::connect(&menu, &QMenu::aboutToShow, check, refresh);
    // Queued: the updater's window opens after the menu has closed.
    QObject::connect(check, &QAction::triggered, check, [&updater] { updater.checkForUpdates(); },
                     Qt::QueuedConnection);
}

}  // namespace zel
