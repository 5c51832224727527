#include "ZelApp/Core/Store/AppDelegate.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelApp/Core/Updates/AppUpdater.h"
#include "ZelCore/Helper/HelperHandover.h"

extern char** environ;

namespace zel {

namespace {
AppDelegate* sharedDelegate = nullptr;
}

LaunchArguments LaunchArguments::parse(const std::vector<std::string>& arguments) {
    const auto has = [&](std::string_view a) { return std::find(arguments.begin(), arguments.end(), a) != arguments.end(); };
    return {has("-uninstall"), has("-openDashboard"), has("-openMenu"), has("-openSettings")};
}

AppDelegate::AppDelegate(Store& store, AppShell& shell, std::unique_ptr<SleepWakeSource> sleepWake,
                         Relauncher relaunch)
    : store_(store), shell_(shell), sleepWake_(std::move(sleepWake)), relaunch_(std::move(relaunch)) {}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    termSource_.reset();
    if (sharedDelegate == this) sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }

void AppDelegate::applicationDidFinishLaunching(const LaunchArguments& arguments) {
    auto& model = store_.model();
    auto& loop = model.mainLoop();
    sharedDelegate = this;

    std::weak_ptr<bool> weak = alive_;
    termSource_ = std::make_unique<rt::SignalSource>(loop, std::vector<int>{SIGTERM}, [weak, this](int) {
        if (weak.lock()) handleTerminationSignal();
    });

    const bool regular = model.settings().intValue(settingsKey::appMode) == 0;
    shell_.setRegularApplication(regular);
    setupLogging();
    // The program has made the notification centre (and its presenter)
    // before launch; alerts also go to the CSV log when asked to.
    if (NotificationManager::hasShared()) {
        NotificationManager::shared().logHandler = [weak, this](const std::string& text) {
            if (!weak.lock()) return;
            auto& m = store_.model();
            if (m.settings().boolValue(settingsKey::logAlerts) && m.csvLogger) m.csvLogger->logNote(text);
        };
    }
    if (HotKeyCenter::hasShared()) {
        auto& hotKeys = HotKeyCenter::shared();
        hotKeys.handlers[HotKeyID::showMainWindow] = [weak, this] {
            if (weak.lock()) showDashboard();
        };
        hotKeys.handlers[HotKeyID::toggleDropDownMenu] = [] { AppDelegate::toggleMenuBarPanel(); };
        // Without a display that can grab keys this says so in the log once.
        hotKeys.reload();
    }

    model.start();
    if (auto* remote = store_.remote()) remote->start();
    store_.refreshHelper(false);

    if (sleepWake_) {
        sleepWake_->start(
            [weak, this](SleepWakeSource::Release release) {
                if (weak.lock()) willSleep(std::move(release));
                else if (release) release();
            },
            [weak, this] {
                if (weak.lock()) didWake();
            });
    }
    if (AppUpdater::hasShared()) AppUpdater::shared().start();

    if (store_.showSetup() || regular || arguments.openDashboard) {
        loop.postAfter(rt::fromSeconds(0.5), [weak, this] {
            if (weak.lock()) showDashboard();
        });
    }
    if (arguments.openMenu) {
        loop.postAfter(rt::fromSeconds(1.5), [weak] {
            if (weak.lock()) toggleMenuBarPanel();
        });
    }
    if (arguments.openSettings) {
        loop.postAfter(rt::fromSeconds(0.5), [weak, this] {
            if (!weak.lock()) return;
            shell_.activate();
            shell_.openSettings();
        });
    }
}

void AppDelegate::handleTerminationSignal() {
    store_.setShowSetup(false);
    shell_.endSheets();
    // The request runs after this handler has returned.
    std::weak_ptr<bool> weak = alive_;
    store_.model().mainLoop().post([weak, this] {
        if (weak.lock()) shell_.terminate();
    });
}

bool AppDelegate::drivesTheFans() {
    auto& controller = store_.model().controller();
    const bool forced = std::any_of(controller.fans().begin(), controller.fans().end(),
                                    [](const auto& fan) { return fan->enableT2Mode; });
    return controller.fanControlType() != FanControlType::system || forced;
}

void AppDelegate::applicationWillTerminate(const StoreRemote::RunUntil& runUntil,
                                           std::chrono::steady_clock::time_point deadline) {
    if (terminated_) return;
    terminated_ = true;
    using namespace std::chrono;
    const auto secondsLeft = [&](steady_clock::duration kept) {
        return std::max(duration<double>(deadline - kept - steady_clock::now()).count(), 0.05);
    };
    // The remote side first, while the loop still turns for it: it gives
    // the fans back if it held them, and nothing of it starts again.
    store_.shutDownRemote(runUntil ? runUntil : [](const std::function<bool()>& done, steady_clock::time_point) {
        return done();
    }, deadline - milliseconds(250));
    auto& model = store_.model();
    if (drivesTheFans()) {
        store_.handFansBackForQuit();
        // The hand-back messages are one-way: a ping behind them returns
        // once the helper has read them, before this process goes.
        model.helper().ping(secondsLeft(milliseconds(150)));
    }
    if (resetAtEnd_) clearSettingsAndRelaunch();
    store_.finishWrites(deadline);
}

bool AppDelegate::applicationShouldHandleReopen() {
    showDashboard();
    return false;
}

void AppDelegate::showDashboard() {
    shell_.activate();
    shell_.openDashboard();
}

void AppDelegate::toggleMenuBarPanel() {
    if (sharedDelegate) sharedDelegate->shell_.toggleMenuBarPanel();
}

void AppDelegate::willSleep(SleepWakeSource::Release release) {
    auto& model = store_.model();
    auto& controller = model.controller();
    const bool remoteOwned = store_.remoteOwnsControl();
    const bool driven = remoteOwned || drivesTheFans();
    store_.prepareForSleep();
    const uint64_t sleep = ++sleepCycle_;
    // Nothing was forced, or the fans stay as they are through the sleep
    // ("turnOffFanControlForSleep" off): no hand-back to wait for.
    if (!driven || !(remoteOwned || controller.preferences().turnOffFanControlForSleep)) {
        if (release) release();
        return;
    }
    rt::spawn(model.mainLoop(), confirmHandBack(alive_, sleep, std::move(release)));
}

rt::Task<void> AppDelegate::confirmHandBack(std::weak_ptr<bool> alive, uint64_t sleep,
                                            SleepWakeSource::Release release) {
    // The hand-back went out as one-way requests; a status asked for behind
    // them on the same connection is answered after the helper has acted on
    // them, and tells what the fans' mode keys now hold. A helper that is
    // frozen or gone never answers: the limit lets the machine sleep anyway.
    if (!alive.lock()) co_return;  // started a turn later, by then without its delegate
    auto& model = store_.model();
    rt::Executor& loop = model.mainLoop();
    const rt::Duration deadline = loop.clocks().uptime() + rt::fromSeconds(sleepHandBackLimit);
    const auto current = [&] { return alive.lock() && sleepCycle_ == sleep; };
    for (;;) {
        const double left = rt::toSeconds(deadline - loop.clocks().uptime());
        if (left <= 0) break;
        const auto status = co_await model.helper().controlStatus(std::nullopt, left);
        if (!current()) co_return;
        if (status && HelperHandover::noFanForced(*status)) {
            if (release) release();
            co_return;
        }
        const double rest = rt::toSeconds(deadline - loop.clocks().uptime());
        if (rest <= 0) break;
        co_await rt::pause(loop, rt::fromSeconds(std::min(sleepHandBackPoll, rest)));
        if (!current()) co_return;
    }
    model.log().error("app", "The helper did not confirm the fans back with the system within " +
                                 HelperHandover::secondsText(sleepHandBackLimit) + " s; the machine sleeps anyway");
    if (release) release();
}

void AppDelegate::didWake() {
    // A read-back still waiting has nothing left to release.
    ++sleepCycle_;
    store_.resumeAfterSleep();
}

std::filesystem::path AppDelegate::documentsFolder() {
    if (const char* docs = std::getenv("XDG_DOCUMENTS_DIR"); docs && *docs == '/') return docs;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / "Documents";
}

void AppDelegate::setupLogging() {
    auto& model = store_.model();
    auto& settings = model.settings();
    const auto stored = settings.string(settingsKey::logFileFolderPath);
    const std::filesystem::path folder = stored ? std::filesystem::path(*stored) : documentsFolder();
    CSVLogger::Options options;
    options.logTemperatures = settings.boolValue(settingsKey::logTemperatures);
    options.logFanSpeeds = settings.boolValue(settingsKey::logFanSpeeds);
    options.logDiagnostics = settings.boolValue(settingsKey::logDiagnostics);
    options.useISO8601Dates = settings.boolValue(settingsKey::useISO8601DatesForLogs);
    options.newLogMode = settings.intValue(settingsKey::startNewLogFileMode);
    options.unitSuffix = settings.tempUnit() == TempUnit::fahrenheit ? "F" : "C";
    // Notes the old logger has not written yet go to the new one.
    std::string carried = model.csvLogger ? model.csvLogger->takePendingNotes() : std::string();
    const rt::Clocks& clocks = model.mainLoop().clocks();
    model.csvLogger = std::make_shared<CSVLogger>(folder, options, [&clocks] { return clocks.wall(); },
                                                  DiagnosticLog::shared(), std::move(carried));
}

void AppDelegate::resetToDefaults() {
    const int answer = shell_.runIrreversibleAlert("Reset all settings?",
                                                   "All settings and rules return to their defaults and " +
                                                       std::string(AppBrand::name) + " relaunches.",
                                                   {"Reset", "Cancel"}, 1);
    if (answer != 0) return;
    // The fans go back to the system at once, as a pick of System gives
    // them back (a remote hold ended first, a command under way cut).
    store_.returnFansToSystem(true);
    // The rest ends as the quit does: the settings go once the remote side
    // has ended and uploaded what it owes, which it cannot do with remote
    // access cleared under it (see applicationWillTerminate).
    resetAtEnd_ = true;
    if (auto* remote = store_.remote()) remote->uploadOwedAtEnd();
    shell_.terminate();
}

void AppDelegate::clearSettingsAndRelaunch() {
    const auto& defaults = store_.model().settings().defaults();
    for (const auto& [key, value] : defaults->persistentDomain()) defaults->remove(key);
    defaults->synchronize();
    if (relaunch_) relaunch_();
}

int64_t AppDelegate::importSettingsAtStart(AppSettings& settings, DiagnosticLog& log) {
    const auto path = settings.string(settingsKey::importSettingsFromPlist);
    if (!path) return 0;
    int64_t count = 0;
    const std::string name = std::filesystem::path(*path).filename().string();
    try {
        count = settings.importSettings(*path);
    } catch (const std::exception& e) {
        // The start goes on with the settings already held; why the file
        // brought none is for the log.
        log.error("app", "Settings from " + name + " were not imported: " + e.what());
        count = 0;
    }
    log.notice("app", "Imported " + std::to_string(count) + " settings from " + name);
    return count;
}

bool AppDelegate::spawnAfterExit(const std::string& program, pid_t pid) {
    // The script is fixed text; the program and the process id arrive as
    // $0 and $1, so no path is ever read as shell syntax.
    static const char script[] = "while /bin/kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$0\"";
    const std::string pidText = std::to_string(pid);
    std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                            const_cast<char*>(program.c_str()), const_cast<char*>(pidText.c_str()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: the shell outlives a terminal's or a test's
    // signal to this one.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    const int rc = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return rc == 0;
}

bool AppDelegate::relaunchAfterExit() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    return spawnAfterExit(std::string(exe, static_cast<size_t>(n)), ::getpid());
}

}  // namespace zel
