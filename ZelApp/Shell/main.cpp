// The menu-bar application. Launch arguments: "-uninstall" (hand the fans
// back, remove the helper, print the outcome and exit), "-openDashboard",
// "-openMenu", "-openSettings". A second start brings the first to the
// front and exits with status 0.
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QSystemTrayIcon>

#include "Platform/Foundation/LeakChecked.h"
#include "Platform/IPC/ClientConnection.h"
#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Runtime/AsioLoop.h"
#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/RemoteLink/StoreRemoteLink.h"
#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelApp/Core/Store/HelperInstaller.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Core/Updates/AppUpdater.h"
#include "ZelApp/Desktop/LibraryOverrides/LibraryOverrides.h"
#include "ZelApp/Desktop/PlatformTheme/PlatformTheme.h"
#include "ZelApp/Desktop/SessionBus/SessionBus.h"
#include "ZelApp/Shell/AppControl.h"
#include "ZelApp/Shell/AppWindows.h"
#include "ZelApp/Shell/DesktopServices.h"
#include "ZelApp/Shell/QtMainLoop.h"
#include "ZelApp/Shell/SystemIntegration.h"

#ifdef ZEL_LEAK_CHECKED
// Qt's tray made again once a StatusNotifier watcher comes back asks the
// watcher through an interface of its own, and QtDBus can lose the
// description it builds for it (QDBusMetaObject::createMetaObject: a one-off
// allocation inside Qt, never reachable from our objects); the sanitized
// test builds would report it at exit as ours. Qt is built without frame
// pointers, so the sanitizer's quick stacks end in the library itself: only
// what QtDBus allocates on its own is left out, never an object we make.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libQt6DBus.so\n";
}
#endif

namespace {

std::string executablePath() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

// Without windows: the fans back to the system, the helper unregistered,
// the login item off, the outcome printed; the helper stays (status 1) when
// it is enabled and did not confirm the fans back. Nothing registered is no
// failure: there is nothing to remove (status 0).
int uninstall() {
    using namespace zel;
    rt::AsioLoop loop;  // the client's callbacks have nowhere to go here, and need none
    HelperClientLink client(std::make_unique<HelperClient>(loop));
    auto service = platform::DaemonService::daemon(HelperInstaller::plistName());
    const auto removal = HelperInstaller::uninstall(client, *service, 3);
    // A helper kept for its hand-back is no removal: nothing else goes either.
    const bool loginItemOff = !removal.kept() && LoginItem::set(false);
    const HostAppName names(executablePath(), AppBrand::name, AppBrand::formerName);
    const auto message = HelperRemoval::message({removal.handBack, removal.error, loginItemOff}, names);
    std::cout << message.title << "\n" << message.detail << "\n" << std::flush;
    return removal.error || removal.kept() ? 1 : 0;
}

// How long the end may take after the event loop, whatever a peer does (a
// helper, broker, service or keyring that is stopped or silent): the rest
// of the way out (the windows, the store, the application object) frees
// what is left, so the process is gone well within two seconds of a quit.
constexpr auto quitBudget = std::chrono::milliseconds(1200);

// The program's end, in one step and in this order: the typed mail password
// on its way to the keyring (it may wait there all the while), the remote
// agent stopped with its work ended, the fans handed back, what the helper
// was sent written, the journal's writes done; then whatever the keyring
// did not take by the deadline is said, and the main loop closes, so late
// answers from other threads have nowhere to go. Destructors only free.
void shutDown(zel::QtMainLoop& loop, zel::AppWindows& windows, zel::AppDelegate& delegate) {
    using namespace zel;
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + quitBudget;
    auto password = windows.savePasswordAtQuit();
    const auto runUntil = [&loop](const std::function<bool()>& done, std::chrono::steady_clock::time_point until) {
        return loop.runUntil(done, until);
    };
    delegate.applicationWillTerminate(runUntil, deadline);
    // What the end itself cut short (the helper's requests still out, the
    // renewal of a lease) has its answer posted by now: it ends here, so
    // nothing is left waiting when the loop closes.
    runUntil([] { return true; }, deadline);
    if (password.valid() && !(password.wait_until(deadline) == std::future_status::ready && password.get()))
        DiagnosticLog::shared().error("app", "The mail password typed in Settings was not saved: the keyring did not "
                                             "take it before the quit. Type it again after the next start.");
    loop.close();
    // The quit's own time, apart from the process's exit that follows (a
    // sanitized build's leak check alone can take most of a second).
    DiagnosticLog::shared().notice(
        "app", "Quit took " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - began)
                                      .count()) +
                   " ms");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zel;
    // Installed set-group-ID to the helper's client group: keep the group for
    // the helper connection alone, before any thread starts, so that no
    // program started from here holds it.
    if (!ipc::confineInstalledGroup()) {
        std::cerr << "ZelApp: cannot set the fan control group aside; not starting\n";
        return 1;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto launch = LaunchArguments::parse(arguments);
    // Before the other-instance test: removal works while the app runs.
    if (launch.uninstall) return uninstall();

    // Before Qt or libdbus is asked for anything: a library of another
    // release than its overrides were verified with is said once.
    logLibraryOverrides();
    // Installed set-group-ID, Qt's start is offered no GTK theme and no
    // plugin folder of its user's.
    PlatformThemeGuard theme(argc, argv);
    // Before anything asks them one by one (Qt's accessibility bridge as it
    // comes up, its tray, the portal, the secret store): asked together,
    // with one deadline that bounds every later question until they answer;
    // nothing here waits for it.
    DesktopServiceFollower desktopServices;
    QApplication app(argc, argv);
    theme.restore();
    QApplication::setApplicationName(QString::fromUtf8(AppBrand::name.data(), AppBrand::name.size()));
    QApplication::setQuitOnLastWindowClosed(false);
    installApplicationAccessibility();

    SingleInstance instance(SingleInstance::defaultFolder());
    if (!instance.claim()) return 0;
    // Everything the desktop offers over the session bus goes with it: said
    // once, here, rather than by each part that finds it missing.
    if (!sessionBus().isConnected()) {
        DiagnosticLog::shared().notice("app", "No session bus: the tray icon shows only in an X11 (XEmbed) tray, "
                                              "and there are no desktop notifications and no screen reader access");
    } else {
        desktopServices.followOwners(&app);
    }

    QtMainLoop& loop = QtMainLoop::shared();
    Store& store = Store::makeShared(loop, MacControlAdapter::factory(), StoreRemoteLink::factory());
    // After the model has loaded its settings into the fan controller.
    AppDelegate::importSettingsAtStart(store.model().settings());

    int status = 0;
    {
        // Before the windows: they follow the desktop's look once the
        // portal answers (the palette's until then).
        DesktopAppearanceFollower appearance;
        AppWindows windows(store);
        QtAppShell shell(windows);
        AppDelegate delegate(store, shell, std::make_unique<LogindSleepWakeSource>());
        ShellAlertPresenter alerts(shell);
        store.setAlertPresenter(&alerts);
        configureDesktopServices(loop, shell);
        windows.followUpdates(AppUpdater::shared());
        ModeMenu modes(store);
        addCheckForUpdatesItem(*modes.menu(), AppUpdater::shared());
        modes.beforeManual = [&windows] { windows.showMenuBarPanel(); };
        windows.setTrayMenu(modes.menu());
        // A second start is the platform's "opened again while running".
        instance.setOnActivate([&delegate] { delegate.applicationShouldHandleReopen(); });
        loop.post([&delegate, &launch] { delegate.applicationDidFinishLaunching(launch); });
        loop.run();
        shutDown(loop, windows, delegate);
        store.setAlertPresenter(nullptr);
    }
    Store::destroyShared();
    return status;
}
