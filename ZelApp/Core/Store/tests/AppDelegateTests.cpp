// The lifecycle on the virtual-time loop with a scripted window side and a
// fake sleep source: the delayed windows, SIGTERM, termination, sleep and
// wake, the settings import, the reset and the relaunch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Platform/Testing/Files.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Store/tests/support/NoTickInsideChange.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

// Each call the delegate makes to the window side is recorded as a word in `calls`, so a test can
// compare the order. Every alert returns `answer`, the index of the button the test chooses.
struct ScriptedShell final : AppShell {
    std::vector<std::string> calls;
    int answer = 0;
    void activate() override { calls.push_back("activate"); }
    void openDashboard() override { calls.push_back("dashboard"); }
    void openSettings() override { calls.push_back("settings"); }
    void toggleMenuBarPanel() override { calls.push_back("panel"); }
    void endSheets() override { calls.push_back("end sheets"); }
    void setRegularApplication(bool regular) override { calls.push_back(regular ? "regular" : "accessory"); }
    int runAlert(const std::string& message, const std::string&, const std::vector<std::string>&) override {
        calls.push_back("alert " + message);
        return answer;
    }
    int runIrreversibleAlert(const std::string& message, const std::string& informative,
                             const std::vector<std::string>& buttons, int safeChoice) override {
        // Records "safe " and the label of the button the alert opens on, then records the alert
        // itself, so "safe Cancel" sits just before the alert line; `at` throws when `safeChoice`
        // is outside `buttons`.
        calls.push_back("safe " + buttons.at(static_cast<std::size_t>(safeChoice)));
        return runAlert(message, informative, buttons);
    }
    void terminate() override { calls.push_back("terminate"); }
};

// Keeps the two callbacks the delegate passes to `start`, so the test fires sleep and wake itself;
// `releases` counts how often the sleep handler let the machine go.
struct FakeSleepWake final : SleepWakeSource {
    std::function<void(Release)> willSleep;
    std::function<void()> didWake;
    int releases = 0;
    void start(std::function<void(Release)> s, std::function<void()> w) override {
        willSleep = std::move(s);
        didWake = std::move(w);
    }
    void announceSleep() {
        // The release given to the delegate only counts, so a release that never comes or comes
        // twice shows in `releases`. `start` must have run first, or `willSleep` is empty and the
        // call throws std::bad_function_call.
        willSleep([this] { ++releases; });
    }
};

// `loop`, `sensors`, `helper`, `defaults`, `folder` and `log` come from the bases, not from this
// struct.
struct AppDelegateTest : ::testing::Test, NoTickInsideChange, CoreTestEnvironment {
    std::unique_ptr<Store> store;
    ScriptedShell shell;
    FakeSleepWake* sleepWake = nullptr;
    int relaunches = 0;
    std::unique_ptr<AppDelegate> delegate;
    CapturingLogSink logged;
    // Fed to `log` in the constructor, so tests can ask `logged` for the lines the delegate and
    // store wrote.
    DiagnosticLog appLog{logged.sink()};

    // One CPU sensor at 50 degrees and a completed setup, so no setup sheet shows unless a test
    // clears the flag; log files go under the temporary folder.
    AppDelegateTest() {
        log = &appLog;
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu)};
        sensors.temps = {{"Tp01", 50}};
        appSettings().set(PlistValue(true), settingsKey::setupCompleted);
        appSettings().set(PlistValue((folder.path() / "logs").string()), settingsKey::logFileFolderPath);
    }
    ~AppDelegateTest() override {
        // Reset by hand, delegate first: the delegate holds a reference to `*store`, and left to
        // member order `appLog` and `logged` would be destroyed before both of them.
        delegate.reset();
        store.reset();
    }
    AppDelegate& make() {
        StoreSeams seams;
        // The service factory yields an empty pointer, so a helper removal through this store ends
        // with "The service manager is not available." and never reaches a service.
        seams.daemonService = [] { return std::unique_ptr<platform::DaemonService>(); };
        store = std::make_unique<Store>(makeModel(), seams);
        auto source = std::make_unique<FakeSleepWake>();
        // Only a view: the delegate owns the source, so the pointer is good until `delegate` is
        // reset.
        sleepWake = source.get();
        // The relaunch callback counts its calls and reports success.
        delegate = std::make_unique<AppDelegate>(*store, shell, std::move(source), [this] {
            ++relaunches;
            return true;
        });
        return *delegate;
    }
    void launch(std::vector<std::string> arguments = {}) {
        make().applicationDidFinishLaunching(LaunchArguments::parse(arguments));
        // Launch ends once the first sample is taken on the virtual loop; later tests compare
        // sample numbers against this.
        ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == 1; }));
    }
    // The model in Max with the helper running, the fans forced.
    void driveTheFans() {
        // Running with 4 and the manual type is the state in which the store forces the fans; the
        // helper calls recorded up to here are cleared so checks see only what follows.
        store->model().helperState = HelperInstaller::State::running(4);
        store->model().setFanControlType(FanControlType::manual);
        clearHelperCalls();
    }
    // The helper answers its status with each fan's mode as the last mode
    // request left it; `stuck` fans stay forced whatever it was asked.
    void answerFromRequests(std::set<int64_t> stuck = {}) {
        // Not the shared pointer: the state would own itself.
        helper->status = [shared = helper.get(), stuck](std::optional<int64_t>) {
            std::lock_guard lock(shared->mutex);
            // Both fans start at the mode a stuck fan keeps (1) or at 0, then every recorded
            // request is replayed in order, so the last one wins. Example: "mode 0 on" then "mode
            // 0 off" leaves fan 0 at 0, or at 1 when 0 is in `stuck`.
            HelperControlStatus status{4, {}, false, std::nullopt};
            for (int64_t fan : {0, 1}) {
                double mode = stuck.count(fan) ? 1 : 0;
                for (const auto& call : shared->calls) {
                    if (call == "mode " + std::to_string(fan) + " on") mode = 1;
                    if (call == "mode " + std::to_string(fan) + " off" && !stuck.count(fan)) mode = 0;
                }
                status.fans.push_back({fan, mode, {}, {}});
            }
            return std::optional(status);
        };
    }
    // Each "status" call is one read-back of the fans, so this counts the read-backs.
    size_t statusRequests() {
        const auto calls = helperCalls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), "status"));
    }
};

// The error line written when the fans are not confirmed back in time; the cases below expect it
// exactly at the 2000 ms limit.
constexpr auto notConfirmed =
    "The helper did not confirm the fans back with the system within 2.0 s; the machine sleeps anyway";

TEST_F(AppDelegateTest, DelayedWindowsFollowTheArgumentsAndTheMode) {
    // App mode 1 launches as an accessory: nothing else reaches the shell until the 500 ms delay,
    // and the panel opens a second later.
    appSettings().set(PlistValue(int64_t{1}), settingsKey::appMode);
    launch({"-openMenu", "-openSettings"});
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"accessory"}));
    loop.advance(500ms);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"accessory", "activate", "settings"}));
    loop.advance(1s);
    EXPECT_EQ(shell.calls.back(), "panel");
    EXPECT_EQ(AppDelegate::shared(), delegate.get());
    EXPECT_NE(store->model().csvLogger, nullptr);
}

TEST_F(AppDelegateTest, TheDashboardOpensForTheSetupTheRegularModeOrTheArgument) {
    struct Case {
        bool setupDue;
        int64_t appMode;
        std::vector<std::string> arguments;
        bool opens;
    };
    // Only the accessory mode with no argument keeps the dashboard closed; the argument, the
    // regular mode 0 or a due setup open it. Each case checks none at 499 ms and exactly one at
    // 500 ms.
    for (const auto& c : std::vector<Case>{{false, 1, {}, false},
                                           {false, 1, {"-openDashboard"}, true},
                                           {false, 0, {}, true},
                                           {true, 1, {}, true}}) {
        shell.calls.clear();
        appSettings().set(PlistValue(!c.setupDue), settingsKey::setupCompleted);
        appSettings().set(PlistValue(c.appMode), settingsKey::appMode);
        // Delegate before store, as in the destructor, so every case launches a new pair.
        delegate.reset();
        store.reset();
        launch(c.arguments);
        loop.advance(499ms);
        EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "dashboard"), 0);
        loop.advance(1ms);
        EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "dashboard"), c.opens ? 1 : 0);
    }
}

TEST_F(AppDelegateTest, SigtermEndsTheSetupAndTheSheetsThenTerminates) {
    store.reset();
    appSettings().set(PlistValue(false), settingsKey::setupCompleted);
    launch();
    ASSERT_TRUE(store->showSetup());
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(loop.runUntil([&] { return !shell.calls.empty() && shell.calls.back() == "terminate"; }));
    EXPECT_FALSE(store->showSetup());
    EXPECT_EQ(shell.calls[shell.calls.size() - 2], "end sheets");
}

TEST_F(AppDelegateTest, TerminationHandsTheFansBackOnlyWhenTheAppDrivesThem) {
    launch();
    delegate->applicationWillTerminate();
    // The second launch below starts from fresh objects, so the first run's state cannot hide a
    // missing hand-back.
    EXPECT_TRUE(helperCalls().empty());  // System, nothing forced: not a word to the helper

    delegate.reset();
    store.reset();
    launch();
    driveTheFans();
    delegate->applicationWillTerminate();
    const auto calls = helperCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "mode 0 off"), calls.end());
    EXPECT_EQ(calls.back(), "ping");  // after the hand-back
    // A second termination adds no helper call, which shows the hand-back runs once.
    delegate->applicationWillTerminate();
    EXPECT_EQ(helperCalls().size(), calls.size());  // once
}

TEST_F(AppDelegateTest, SleepHandsTheFansBackBeforeReturningAndWakeReappliesTheMode) {
    launch();
    driveTheFans();
    answerFromRequests();
    ASSERT_TRUE(sleepWake->willSleep);
    // The fans are checked straight after `announceSleep`, without running the loop: the hand-back
    // happens before the sleep handler returns.
    sleepWake->announceSleep();
    auto calls = helperCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "mode 0 off"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "mode 1 off"), calls.end());
    EXPECT_TRUE(store->model().controller().isSleeping());
    // The release comes only once the loop has run the read-back, whose answer shows both fans
    // off.
    loop.runUntilIdle();
    EXPECT_EQ(sleepWake->releases, 1);

    clearHelperCalls();
    const auto sampled = store->model().sampleNumber();
    sleepWake->didWake();
    EXPECT_FALSE(store->model().controller().isSleeping());
    calls = helperCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "mode 0 on"), calls.end());
    EXPECT_EQ(store->model().controller().fanControlType(), FanControlType::manual);
    // After the wake the mode is asked for again and sampling goes on, which the rising sample
    // number proves.
    ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() > sampled; }));
}

TEST_F(AppDelegateTest, SleepWithTheFansLeftToTheSystemOnSleepOff) {
    // With the setting off the fans stay forced through sleep, so the release is immediate and no
    // read-back is made.
    appSettings().set(PlistValue(false), settingsKey::turnOffFanControlForSleep);
    launch();
    driveTheFans();
    sleepWake->announceSleep();
    const auto calls = helperCalls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "mode 0 off"), calls.end());
    // Nothing handed back, nothing to wait for.
    EXPECT_EQ(sleepWake->releases, 1);
    EXPECT_EQ(statusRequests(), 0u);
}

TEST_F(AppDelegateTest, SleepWithNothingForcedIsReleasedAtOnce) {
    launch();
    // The helper runs but the type was never set to manual, so nothing is forced and nothing is
    // read back.
    store->model().helperState = HelperInstaller::State::running(4);
    sleepWake->announceSleep();
    EXPECT_EQ(sleepWake->releases, 1);
    EXPECT_EQ(statusRequests(), 0u);
}

// The sleep waits for the helper's read-back of the fans: released at the
// first answer that shows no fan forced, or at the limit (with a log line)
// when the fans stay forced or the helper is frozen and never answers.
TEST_F(AppDelegateTest, SleepIsHeldUntilTheFansReadBackWithTheSystemOrTheLimit) {
    struct Case {
        const char* name;
        double answerDelay;
        std::set<int64_t> stuck;
        int64_t releasedAfterMs;
        bool logged;
    };
    // Delays are in seconds: 0.3 gives a release at 300 ms, while a fan that stays forced or an
    // answer 100 s away hits the 2000 ms limit and logs.
    const Case cases[] = {
        {"slow helper", 0.3, {}, 300, false},
        {"fan stays forced", 0, {0}, 2000, true},
        {"frozen helper", 100, {}, 2000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.reset();
        store.reset();
        logged.clear();
        // Every case starts from a new delegate and store and an empty log, so one case's release
        // or log line cannot pass for the next.
        launch();
        driveTheFans();
        answerFromRequests(c.stuck);
        helper->statusDelay = c.answerDelay;
        sleepWake->releases = 0;
        sleepWake->announceSleep();
        loop.runUntilIdle();
        const auto calls = helperCalls();
        ASSERT_FALSE(calls.empty());
        // The last call is a read-back, made after the hand-back; the loop ran idle but the
        // virtual clock has not moved.
        EXPECT_EQ(calls.back(), "status") << "read back after the hand-back";
        int64_t elapsed = 0;
        // Steps of 1 ms measure when the release comes to the millisecond; the 5000 ms cap ends
        // the wait if it never comes.
        while (sleepWake->releases == 0 && elapsed < 5000) {
            loop.advance(1ms);
            ++elapsed;
        }
        EXPECT_EQ(sleepWake->releases, 1);
        EXPECT_EQ(elapsed, c.releasedAfterMs);
        EXPECT_EQ(logged.contains(DiagnosticLog::Level::error, notConfirmed), c.logged);
        if (!c.stuck.empty()) {
            EXPECT_GT(statusRequests(), 10u) << "kept reading back until the limit";
        }
        // Five more seconds must bring no second release; waking and a prompt helper leave the
        // next case a clean start.
        loop.advance(5s);
        EXPECT_EQ(sleepWake->releases, 1);
        sleepWake->didWake();
        helper->statusDelay = 0;
    }
}

TEST_F(AppDelegateTest, AWakeBeforeTheReadBackEndsStopsIt) {
    launch();
    driveTheFans();
    answerFromRequests();
    helper->statusDelay = 100;  // frozen
    sleepWake->announceSleep();
    // 500 ms is well inside the 2 s limit, so the wake comes while the read-back still waits on
    // the frozen helper.
    loop.advance(500ms);
    sleepWake->didWake();
    loop.advance(5s);
    EXPECT_EQ(sleepWake->releases, 0) << "the wake took the sleep back; the source keeps its inhibitor";
    EXPECT_FALSE(logged.contains(DiagnosticLog::Level::error, notConfirmed));
}

TEST_F(AppDelegateTest, ResetAsksThenClearsEverySettingAndRelaunches) {
    launch();
    driveTheFans();
    // Answer 1 picks the second button, Cancel: the reset is refused, nothing relaunches and the
    // fans stay forced.
    shell.answer = 1;
    delegate->resetToDefaults();
    EXPECT_EQ(relaunches, 0);
    // Nothing can undo it: the question opens on Cancel.
    ASSERT_GE(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[shell.calls.size() - 2], "safe Cancel");
    EXPECT_EQ(store->model().controller().fanControlType(), FanControlType::manual);

    shell.answer = 0;
    // Answer 0 confirms: the fans return to the system and termination is asked for, but the
    // settings remain until `applicationWillTerminate`, which clears them and relaunches once.
    delegate->resetToDefaults();
    EXPECT_EQ(store->model().controller().fanControlType(), FanControlType::system);
    EXPECT_EQ(shell.calls.back(), "terminate");
    // The settings go at the end of the quit, and the program starts again.
    EXPECT_FALSE(defaults->persistentDomain().empty());
    EXPECT_EQ(relaunches, 0);
    delegate->applicationWillTerminate();
    EXPECT_TRUE(defaults->persistentDomain().empty());
    EXPECT_EQ(relaunches, 1);
}

TEST_F(AppDelegateTest, TheImportAtStartCountsAndLogs) {
    CapturingLogSink sink;
    DiagnosticLog log(sink.sink());
    // With no import path set nothing is read and nothing is logged.
    EXPECT_EQ(AppDelegate::importSettingsAtStart(appSettings(), log), 0);
    EXPECT_TRUE(sink.entries().empty());

    const auto file = folder.path() / "import.plist";
    writeFile(file,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>tempUnit</key><integer>1</integer><key>notAllowed</key><true/></dict></plist>\n");
    appSettings().set(PlistValue(file.string()), settingsKey::importSettingsFromPlist);
    // Two keys in the file but one counted: `notAllowed` is not imported.
    EXPECT_EQ(AppDelegate::importSettingsAtStart(appSettings(), log), 1);
    EXPECT_TRUE(sink.contains(DiagnosticLog::Level::notice, "Imported 1 settings from import.plist"));
    appSettings().set(PlistValue((folder.path() / "missing.plist").string()), settingsKey::importSettingsFromPlist);
    EXPECT_EQ(AppDelegate::importSettingsAtStart(appSettings(), log), 0);
    // A file that cannot be opened still logs the notice with 0, plus an error line naming the
    // file.
    EXPECT_TRUE(sink.contains(DiagnosticLog::Level::notice, "Imported 0 settings from missing.plist"));
    EXPECT_TRUE(sink.containsPart(DiagnosticLog::Level::error, "missing.plist were not imported: cannot open"));
}

// The processes whose parent is `parent` and whose command is `command`.
std::vector<pid_t> childrenOf(pid_t parent, std::string_view command) {
    std::vector<pid_t> found;
    std::error_code error;  // processes come and go while the folder is read
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto& entry = *it;
        const std::string name = entry.path().filename().string();
        // Skips entries such as "self" that are not process numbers.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const auto open = stat.find('('), close = stat.rfind(')');
        // The command sits between the first '(' and the last ')'; after it come the state and the
        // parent. Example: "123 (sh) S 45 ..." gives state 'S', parent 45 and command "sh".
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent && stat.substr(open + 1, close - open - 1) == command)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

TEST(Relaunch, StartsTheProgramOnlyAfterTheProcessExitedAndNeverReadsItsPathAsShell) {
    TempFolder folder{"zel-relaunch-"};
    // A path a shell would act on if it were ever pasted into script text.
    const auto program = folder.path() / "Vel trix $(touch injected); echo";
    const auto marker = folder.path() / "started";
    // The program is a shell script that only creates `marker`, so the marker's existence shows
    // the program ran.
    writeFile(program, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    // Owner read, write and execute, so the script can be started.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    // A process that runs until the test lets it go.
    int gate[2];
    // The child blocks reading the pipe until every write end closes; O_CLOEXEC keeps processes
    // started later from inheriting the write end, which would keep the child waiting.
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const pid_t waiting = ::fork();
    if (waiting == 0) {
        ::close(gate[1]);
        char byte;
        [[maybe_unused]] auto n = ::read(gate[0], &byte, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    // `waiting` is still running here, so the program must not start yet.
    ASSERT_TRUE(AppDelegate::spawnAfterExit(program.string(), waiting));
    // The waiting shell pauses between looks at the process; two pauses
    // seen mean it has looked twice and found it running, and has not
    // started the program.
    std::set<pid_t> pauses;
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (pauses.size() < 2 && std::chrono::steady_clock::now() < giveUp) {
        // Collects distinct `sleep` processes under any `sh` child of the test process, for up to
        // 20 s.
        for (const pid_t shell : childrenOf(::getpid(), "sh"))
            for (const pid_t pause : childrenOf(shell, "sleep")) pauses.insert(pause);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(pauses.size(), 2u) << "the waiting shell never paused twice between its looks at the process";
    EXPECT_FALSE(std::filesystem::exists(marker));  // the process still runs
    ::close(gate[1]);
    int status = 0;
    ::waitpid(waiting, &status, 0);
    const auto startBy = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < startBy)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the program was not started once the process had ended";
    // Either file would exist only if the program's path had been run as shell text.
    EXPECT_FALSE(std::filesystem::exists("injected"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "injected"));
}

// The process's shared notification manager and hot-key centre, made once
// as the program makes them before launch, over settings and a loop that
// live as long as the process.
struct GrabbingRegistrar final : HotKeyRegistrar {
    // Claims it can grab keys, counts handler installs and registers no key.
    int handlersInstalled = 0;
    bool canGrab() const override { return true; }
    std::string unavailableReason() const override { return {}; }
    void installHandler(Handler) override { ++handlersInstalled; }
    std::optional<Ref> registerHotKey(uint32_t, uint32_t, uint32_t, uint32_t) override { return std::nullopt; }
    void unregisterHotKey(Ref) override {}
};

struct ProcessServices {
    TempFolder folder{"zel-app-services-"};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {});
    AppSettings settings{defaults};
    rt::VirtualLoop loop;
    std::shared_ptr<GrabbingRegistrar> registrar = std::make_shared<GrabbingRegistrar>();

    // The static instance lives as long as the process, as the shared notification manager and
    // hot-key centre keep pointers into its loop and settings; `hasShared` makes the configuration
    // happen only on the first call.
    static ProcessServices& configured() {
        static ProcessServices services;
        if (!NotificationManager::hasShared()) {
            NotificationManager::Environment e;
            e.mainLoop = &services.loop;
            e.settings = &services.settings;
            NotificationManager::configureShared(std::move(e));
            HotKeyCenter::configureShared(services.loop, services.settings, services.registrar);
        }
        return services;
    }
};

TEST_F(AppDelegateTest, LaunchInstallsTheHotKeysAndSendsAlertsToTheLogWhenAsked) {
    auto& services = ProcessServices::configured();
    appSettings().set(PlistValue(true), settingsKey::logAlerts);
    launch();
    // The keys were loaded, and each does what its name says.
    auto& hotKeys = HotKeyCenter::shared();
    EXPECT_TRUE(hotKeys.installed);
    EXPECT_EQ(services.registrar->handlersInstalled, 1);
    shell.calls.clear();
    // The show-window key activates and opens the dashboard, the drop-down key toggles the panel,
    // in that order.
    hotKeys.handlers.at(HotKeyID::showMainWindow)();
    hotKeys.handlers.at(HotKeyID::toggleDropDownMenu)();
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"activate", "dashboard", "panel"}));
    // Opening the running application again (a second start) brings the
    // dashboard too, and leaves the rest of the reopening to nobody else.
    shell.calls.clear();
    // Reopening activates and opens the dashboard, and returns false.
    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"activate", "dashboard"}));

    auto& alerts = NotificationManager::shared();
    alerts.post("Logged", "while asked", NotificationManager::Category::fanRules);
    appSettings().set(PlistValue(false), settingsKey::logAlerts);
    alerts.post("Not logged", "once switched off", NotificationManager::Category::fanRules);
    // Before the first row the notes wait in the logger for their file.
    auto& logger = *store->model().csvLogger;
    // No row has been written yet, so the alert notes are still pending in the logger; flushing
    // first lets `takePendingNotes` see both posts.
    logger.flush();
    const std::string notes = logger.takePendingNotes();
    EXPECT_NE(notes.find("Logged: while asked"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("Not logged"), std::string::npos);
}

TEST(LaunchArgumentsTest, ExactMatchesAnywhere) {
    // Only exact tokens count, wherever they stand; unknown ones and values such as "YES" are
    // ignored.
    const auto a = LaunchArguments::parse({"-NSDocumentRevisionsDebugMode", "-openMenu", "YES", "-uninstall"});
    EXPECT_TRUE(a.uninstall);
    EXPECT_TRUE(a.openMenu);
    EXPECT_FALSE(a.openDashboard);
    // Neither a value attached with '=' nor a name without its dash sets the flag.
    EXPECT_FALSE(LaunchArguments::parse({"-openSettings=1", "openDashboard"}).openSettings);
}

}  // namespace
