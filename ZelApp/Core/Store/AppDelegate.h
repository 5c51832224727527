#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/SignalSource.h"
#include "Platform/Runtime/Task.h"
#include "ZelApp/Core/Store/Store.h"

namespace zel {

// The launch arguments the application acts on (exact match, anywhere).
struct LaunchArguments {
    bool uninstall = false;
    bool openDashboard = false;
    bool openMenu = false;
    bool openSettings = false;

    static LaunchArguments parse(const std::vector<std::string>& arguments);
};

// The window side of the application: what the lifecycle asks of the
// program's windows. The program implements it with Qt; tests script it.
class AppShell {
public:
    virtual ~AppShell() = default;
    // Brings the application to the front.
    virtual void activate() = 0;
    // Open the "dashboard" window and the settings window (nothing happens
    // while the windows cannot be opened yet).
    virtual void openDashboard() = 0;
    virtual void openSettings() = 0;
    // Opens the menu-bar panel when closed, closes it when open.
    virtual void toggleMenuBarPanel() = 0;
    // Ends every sheet and modal dialog that is showing.
    virtual void endSheets() = 0;
    // true: a regular application with windows in the task bar; false: the
    // menu-bar extra only.
    virtual void setRegularApplication(bool regular) = 0;
    // A modal question; the index of the button chosen (-1: closed).
    virtual int runAlert(const std::string& message, const std::string& informative,
                         const std::vector<std::string>& buttons) = 0;
    // The same for an action that cannot be undone: the focus and Return
    // on the button at `safeChoice`, so the action is only taken on purpose.
    virtual int runIrreversibleAlert(const std::string& message, const std::string& informative,
                                     const std::vector<std::string>& buttons, int /*safeChoice*/) {
        return runAlert(message, informative, buttons);
    }
    // Asks the application to end; its termination then runs
    // AppDelegate::applicationWillTerminate once.
    virtual void terminate() = 0;
};

// Where sleep and wake come from: logind in the program, a fake in tests.
// The source calls the handlers on the main loop. The machine does not sleep
// before willSleep has called the release it was handed; a release that
// comes after the wake does nothing.
class SleepWakeSource {
public:
    using Release = std::function<void()>;
    virtual ~SleepWakeSource() = default;
    virtual void start(std::function<void(Release)> willSleep, std::function<void()> didWake) = 0;
};

// The application's lifecycle: the launch sequence, SIGTERM, sleep and
// wake, termination and the reset of every setting. Main loop only.
class AppDelegate {
public:
    // Starts the program again once this process has exited; false when
    // it could not be started.
    using Relauncher = std::function<bool()>;

    AppDelegate(Store& store, AppShell& shell, std::unique_ptr<SleepWakeSource> sleepWake,
                Relauncher relaunch = relaunchAfterExit);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The running delegate, once launching has finished.
    static AppDelegate* shared();

    void applicationDidFinishLaunching(const LaunchArguments& arguments);
    // The application ends, once, by `deadline`, in this order: the remote
    // agent stops and its work ends (the main loop running through
    // `runUntil`, which by default runs nothing), the fans go back to the
    // system when the application drives them, the settings go after a
    // reset, and what the helper was sent and the journal's writes are done. Whatever a peer does, it returns by
    // the deadline.
    void applicationWillTerminate(const StoreRemote::RunUntil& runUntil = {},
                                  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                                                   std::chrono::seconds(2));
    // The application was opened again while running: brings the dashboard.
    bool applicationShouldHandleReopen();
    // Brings the application to the front with its "dashboard" window (the
    // show-window hot key and the delayed opening at launch).
    void showDashboard();
    // Opens or closes the menu-bar panel of the running application;
    // nothing before launch has finished.
    static void toggleMenuBarPanel();

    // Builds the CSV log from the logging settings (carrying over the notes
    // the previous one had not written).
    void setupLogging();
    // Asks, then returns the fans to the system and quits; the quit ends as
    // every quit does, then removes every setting and starts the
    // application again once it has exited.
    void resetToDefaults();

    // What SIGTERM does: ends the setup and the dialogs, then terminates.
    void handleTerminationSignal();
    // Hands the fans back and lets the machine sleep (`release`) once the
    // helper reads them back with the system, or after sleepHandBackLimit.
    void willSleep(SleepWakeSource::Release release);
    void didWake();

    // logind holds a sleep for a delay inhibitor 5 s at most by default; the
    // hand-back is given well under that, so the inhibitor is still ours
    // when it is let go.
    static constexpr double sleepHandBackLimit = 2;   // seconds
    static constexpr double sleepHandBackPoll = 0.05;  // seconds between read-backs

    // The settings import at start ("importSettingsFromPlist"); the number imported.
    static int64_t importSettingsAtStart(AppSettings& settings, DiagnosticLog& log = DiagnosticLog::shared());
    // The user's documents folder: $XDG_DOCUMENTS_DIR, else ~/Documents.
    static std::filesystem::path documentsFolder();
    // Runs "/bin/sh" with a fixed script that waits for `pid` to exit and
    // then starts `program`; both travel as arguments, never as script text.
    static bool spawnAfterExit(const std::string& program, pid_t pid);
    // This program, after this process.
    static bool relaunchAfterExit();

private:
    // The fans may be forced by this application now.
    bool drivesTheFans();
    // Reads the fans back until no fan is forced or the limit has passed,
    // then releases the sleep; gives up quietly when the machine woke first.
    rt::Task<void> confirmHandBack(std::weak_ptr<bool> alive, uint64_t sleep, SleepWakeSource::Release release);

    Store& store_;
    AppShell& shell_;
    std::unique_ptr<SleepWakeSource> sleepWake_;
    Relauncher relaunch_;
    std::unique_ptr<rt::SignalSource> termSource_;
    bool terminated_ = false;
    // "Reset All Settings…" was confirmed: the settings go at the end.
    bool resetAtEnd_ = false;
    void clearSettingsAndRelaunch();
    // Counts sleeps and wakes, so a read-back outlived by the wake stops.
    uint64_t sleepCycle_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zel
