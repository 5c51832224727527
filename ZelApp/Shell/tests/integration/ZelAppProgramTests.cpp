// The real ZelApp program: one instance per user, and the orderly stop on
// SIGTERM against the real helper (started by the simulated machine's
// service manager) that hands the fans back before the process goes, and
// the windows in the desktop's look. The windows run on Qt's offscreen
// platform, except where the test reads them from a virtual display.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <iostream>
#include <sstream>
#include <set>
#include <thread>

#include <QImage>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/FileDescriptor.h"
#include "FanUI/Views/Foundation.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/Desktop.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/Polling.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/TempFolder.h"
#include "Platform/Testing/Unprivileged.h"
#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Remote/RemoteAgentJson.h"
#include "ZelApp/Core/Remote/RemoteAgentRecords.h"
#include "ZelCore/Settings/SettingsKeys.h"
#include "ZelHelper/testing/HelperProcess.h"

extern char** environ;

using namespace zel;
using namespace std::chrono_literals;

namespace {

const std::string appBinary = ZEL_APP_BINARY;

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// The program started with an environment of its own, its standard error in a file.
class RunningApp {
public:
    RunningApp(const std::vector<std::string>& environment, const std::filesystem::path& logFile,
               std::vector<std::string> arguments = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> env;
        for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(appBinary.c_str())};
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, appBinary.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningApp() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool running() {
        if (status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }
    std::optional<int> terminate(std::chrono::milliseconds limit = 30s) {
        ::kill(pid_, SIGTERM);
        eventually([&] { return !running(); }, limit);
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A bus of the test's own in place of the system bus, with the fake login
// manager on it playing `cycles` sleeps against the machine in `machineDir`.
struct FakeLogin {
    zel::testing::TempFolder folder{"zel-logind-"};
    std::optional<zel::testing::ChildProcess> bus;
    std::optional<zel::testing::ChildProcess> manager;
    std::string address;
    bool ready = false;

    FakeLogin(const std::string& machineDir, int cycles, bool freezeHelper) {
        bus.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                    std::map<std::string, std::string>{}, folder / "bus.log");
        address = bus->readLine(20s).value_or("");
        std::vector<std::string> argv{"/usr/bin/python3", ZEL_FAKE_LOGIND, "--machine-dir", machineDir,
                                      "--cycles", std::to_string(cycles)};
        if (freezeHelper) argv.emplace_back("--freeze-helper");
        manager.emplace(argv, std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", address}},
                        folder / "logind.log");
        ready = !address.empty() && manager->readLine(20s) == "ready";
    }
    std::optional<std::string> line() { return manager->readLine(30s); }
    // The next cycle's report: heldMs and the fans' modes at the release.
    std::optional<Json> cycle() {
        const auto text = line();
        if (!text || !text->starts_with("{")) return std::nullopt;
        return Json::parse(*text);
    }
    std::string log() const {
        return zel::testing::readFile(folder / "logind.log");
    }
};

constexpr auto sleepNotConfirmed =
    "The helper did not confirm the fans back with the system within 2.0 s; the machine sleeps anyway";

struct ZelAppProgram : ::testing::Test {
    zel::testing::TempFolder home{"zel-app-home-"};
    std::filesystem::path runtime = home / "run";
    std::filesystem::path config = home / "config";

    void SetUp() override {
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(config);
    }
    std::vector<std::string> environment(const std::string& machineDirectory, const std::string& systemBus = {},
                                         const std::vector<std::pair<std::string, std::string>>& more = {}) const {
        std::vector<std::pair<std::string, std::string>> variables{
            {"HOME", home.path().string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"XDG_CONFIG_HOME", config.string()},
            {"XDG_DOCUMENTS_DIR", (home / "Documents").string()},
            {"ZEL_MACHINE_DIR", machineDirectory},
            {"ZEL_LOG_STDERR", "1"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DBUS_SYSTEM_BUS_ADDRESS", systemBus.empty() ? "unix:path=/nonexistent" : systemBus}};
        for (const auto& variable : more) {
            std::erase_if(variables, [&](const auto& v) { return v.first == variable.first; });
            variables.push_back(variable);
        }
        return zel::testing::environmentWith(variables);
    }
    UserDefaults settings() const { return UserDefaults("com.brennick.Zel", config, [](std::string_view) {}); }
    // A copy of the program as an administrator installs it: in a folder
    // only root writes, owned by root and `group`, with `mode`. Nothing when
    // that folder's file system ignores set-ID bits.
    static std::optional<std::filesystem::path> install(const zel::testing::TempFolder& folder, gid_t group,
                                                        mode_t mode) {
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
        struct statvfs volume{};
        if (::statvfs(folder.path().c_str(), &volume) == 0 && (volume.f_flag & ST_NOSUID)) return std::nullopt;
        const auto app = folder / "ZelApp";
        std::filesystem::copy_file(appBinary, app);
        if (::chown(app.c_str(), 0, group) != 0 || ::chmod(app.c_str(), mode) != 0) {
            ADD_FAILURE() << "cannot install " << app;
            return std::nullopt;
        }
        return app;
    }
    // Hands the test's home over to `user`, who runs the program.
    void handHomeTo(const passwd& user) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
            ::chown(entry.path().c_str(), user.pw_uid, user.pw_gid);
        ::chown(home.path().c_str(), user.pw_uid, user.pw_gid);
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The machine's service manager runs the real helper for this program;
    // the fans are automatic and an earlier run saved Max.
    std::unique_ptr<machine::testing::SimulatedMachine> machineWithHelperAndMaxSaved() {
        const std::string helperBinary =
            std::filesystem::canonical(helper::testing::HelperProcess::binaryPath()).string();
        machine::testing::SimulatedMachineOptions options;
        options.manualTime = false;
        options.writerExecutable = helperBinary;
        options.daemons = {{helperPlist, helperBinary}};
        options.daemonEnvironment =
            helper::testing::HelperProcess::clientEnvironment({std::filesystem::canonical(appBinary).string()});
        options.daemonEnvironment.insert(options.daemonEnvironment.end(), {"ZEL_LOG_STDERR=1", "FAN_HELPER_DEBUG=1"});
        options.autoApprove = true;
        auto sim = std::make_unique<machine::testing::SimulatedMachine>(options);
        sim->daemon("register", helperPlist);
        const auto helperSocket = helper::testing::HelperProcess::socketPathIn(sim->directory());
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(helperSocket); }));

        auto defaults = settings();
        defaults.set(settingsKey::fanControlType, PlistValue(int64_t{1}));
        defaults.set(settingsKey::useManualInsteadOfMax, PlistValue(false));
        defaults.set(settingsKey::setupCompleted, PlistValue(true));
        defaults.set(settingsKey::appMode, PlistValue(int64_t{1}));
        // Keeps the helper's request log on once the app has connected.
        defaults.set(settingsKey::enableDebugOutput, PlistValue(true));
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_TRUE(allFans(*sim, "automatic"));
        return sim;
    }
    static bool allFans(machine::testing::SimulatedMachine& sim, const char* mode) {
        const auto fans = sim.fans();
        if (!fans.is_array() || fans.empty()) return false;
        for (const auto& fan : fans)
            if (fan.value("mode", "") != mode) return false;
        return true;
    }

    static constexpr const char* helperPlist = "com.brennick.Zel.Helper.plist";
};

TEST_F(ZelAppProgram, ASecondStartLeavesWithStatusZeroAndTheFirstRunsOn) {
    zel::testing::TempFolder machine{"zel-app-m-", zel::testing::socketParent};
    RunningApp first(environment(machine.path().string()), home / "first.log");
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(runtime / "com.brennick.Zel.instance"); }))
        << read(home / "first.log");
    // Up to its first sample, past where it takes over SIGTERM (a signal
    // before that ends it the default way, holding nothing yet). Without a
    // machine no read is answered: its sampling says so instead.
    ASSERT_TRUE(eventually([&] { return read(home / "first.log").find("Readings paused") != std::string::npos; }))
        << read(home / "first.log");

    const auto second = zel::testing::runProgram({appBinary}, environment(machine.path().string()));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(first.running());

    EXPECT_EQ(first.terminate(), 0) << read(home / "first.log");
}

// Without an X11 display the hot keys say so; without a session bus one
// line says what the desktop loses with it.
TEST_F(ZelAppProgram, WithoutAnX11DisplayOrSessionBusItSaysWhatThatCostsAndRunsOn) {
    zel::testing::TempFolder machine{"zel-app-m-", zel::testing::socketParent};
    auto env = environment(machine.path().string());
    for (auto& e : env) {
        if (e.starts_with("DISPLAY=") || e.starts_with("WAYLAND_DISPLAY=") || e.starts_with("XDG_SESSION_TYPE="))
            e = e.substr(0, e.find('=') + 1);
        if (e.starts_with("DBUS_SESSION_BUS_ADDRESS=")) e = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    RunningApp app(env, home / "app.log");
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(eventually([&] {
        return read(home / "app.log").find("Global hot keys are unavailable: there is no X11 display") !=
               std::string::npos;
    })) << read(home / "app.log");
    EXPECT_TRUE(app.running());
    EXPECT_EQ(app.terminate(), 0) << read(home / "app.log");
    const std::string log = read(home / "app.log");
    const std::string noBus = "No session bus: the tray icon shows only in an X11 (XEmbed) tray, and there are no "
                              "desktop notifications and no screen reader access";
    const auto said = log.find(noBus);
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("No session bus", said + 1), std::string::npos) << log;
}

TEST_F(ZelAppProgram, AnImportThatWouldExpandWithoutEndIsRefusedAndTheMenuBarComesUp) {
    machine::testing::SimulatedMachineOptions options;
    options.manualTime = false;
    machine::testing::SimulatedMachine sim(options);
    const auto fixtures = std::filesystem::path(ZEL_SETTINGS_FIXTURES);
    // 7 MB that is no JSON under a stored list: it fits the settings file,
    // the copy each read of the list sets aside beside it would not.
    const auto notJson = home / "not-json-profiles.plist";
    {
        std::ofstream(notJson, std::ios::binary) << propertyList::toXml(PlistDictionary{
            {std::string(settingsKey::fanProfilesJSON), PlistData(std::size_t{7} << 20, 'x')},
            {std::string(settingsKey::tempUnit), 1}});
    }
    struct Case {
        std::filesystem::path file;
        int imported;
        const char* refusal;  // in the log when the whole import is refused
    };
    const Case cases[] = {
        // Its legacy rule list shares objects 14 times over, 30 levels deep.
        {fixtures / "hostile-legacy-rules.plist", 2, nullptr},
        // Its legacy rule list holds one 40 KB object referenced 11,000 times.
        {fixtures / "shared-object-legacy-rules.plist", 2, nullptr},
        // The whole file: 315 x 315 references to one 62 KB text, far more
        // than an import may bring in for its size.
        {fixtures / "shared-object-import.bplist", 0, "expands to more than"},
        {notJson, 0, "more than"},
    };
    for (const Case& c : cases) {
        const std::string name = c.file.filename().string();
        SCOPED_TRACE(name);
        // Set at every launch.
        const auto hostile = home / ("import-" + name);
        std::filesystem::copy_file(c.file, hostile, std::filesystem::copy_options::overwrite_existing);
        {
            auto defaults = settings();
            defaults.remove(settingsKey::tempUnit);
            defaults.set(settingsKey::importSettingsFromPlist, PlistValue(hostile.string()));
            defaults.set(settingsKey::setupCompleted, PlistValue(true));
            ASSERT_TRUE(defaults.synchronize());
        }
        std::filesystem::remove(home / "app.log");

        const auto started = std::chrono::steady_clock::now();
        RunningApp app(environment(sim.directory()), home / "app.log");
        ASSERT_GT(app.pid(), 0);
        // The menu-bar readout's first sample is logged once it shows.
        bool shown = false;
        while (!shown && app.running() && std::chrono::steady_clock::now() - started < 60s) {
            shown = read(home / "app.log").find("Sampling ") != std::string::npos;
            if (!shown) std::this_thread::sleep_for(10ms);
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        const std::string log = read(home / "app.log");
        ASSERT_TRUE(shown) << log;
        std::cout << name << ": menu-bar readout shown " << elapsed.count() << " ms after the start\n";

        const auto imported = log.find("Imported " + std::to_string(c.imported) + " settings from import-" + name);
        EXPECT_NE(imported, std::string::npos) << log;
        EXPECT_LT(imported, log.find("Sampling ")) << log;
        if (c.refusal) {
            const auto refused = log.find("were not imported");
            ASSERT_NE(refused, std::string::npos) << log;
            EXPECT_NE(log.find(c.refusal, refused), std::string::npos) << log;
        }
        EXPECT_EQ(app.terminate(), 0) << read(home / "app.log");
        // A refused copy is never tried again: at most the import's own refusal.
        const std::string whole = read(home / "app.log");
        std::size_t cannotSave = 0;
        for (auto at = whole.find("cannot save settings"); at != std::string::npos;
             at = whole.find("cannot save settings", at + 1))
            ++cannotSave;
        EXPECT_LE(cannotSave, 1u) << whole;
        EXPECT_EQ(settings().integerForKey(settingsKey::tempUnit), c.imported ? 1 : 0);
        EXPECT_EQ(settings().object(settingsKey::autoBoostBatteryRulesJSON), std::nullopt);
    }
}

// A machine of the test's own with the setup done, a virtual X display and
// a private session bus, and the program's environment on them.
struct DesktopForTheProgram {
    ZelAppProgram& test;
    std::unique_ptr<machine::testing::SimulatedMachine> sim = [] {
        machine::testing::SimulatedMachineOptions options;
        options.manualTime = false;
        return std::make_unique<machine::testing::SimulatedMachine>(options);
    }();
    zel::testing::VirtualDisplay display{test.home / "xvfb.log"};
    zel::testing::PrivateSessionBus bus{test.home / "bus.log"};
    bool ready = [this] {
        auto defaults = test.settings();
        defaults.set(settingsKey::setupCompleted, PlistValue(true));
        return defaults.synchronize();
    }();

    std::vector<std::string> environment() const {
        return test.environment(
            sim->directory(), {},
            {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    }
};

// A desktop service that owns its name on the session bus and never answers
// (not even the bus library's own Ping) holds neither the start nor the
// main thread: on an X11 display, the program reaches its first sample
// while the service still holds every call made to it, and its main loop
// then answers a second start. Each service alone, then all of them.
struct SilentServiceCase {
    const char* name;
    std::vector<std::string> busNames;
};

struct ZelAppBesideASilentService : ZelAppProgram, ::testing::WithParamInterface<SilentServiceCase> {};

TEST_P(ZelAppBesideASilentService, ReachesItsFirstSampleWhileTheServiceHoldsEveryCall) {
    DesktopForTheProgram desktop{*this};
    ASSERT_TRUE(desktop.ready) << read(home / "bus.log");
    std::vector<std::string> argv{"/usr/bin/python3", ZEL_SILENT_SERVICE};
    argv.insert(argv.end(), GetParam().busNames.begin(), GetParam().busNames.end());
    zel::testing::ChildProcess silent(argv, {}, home / "silent.log");
    ASSERT_EQ(silent.readLine(20s), "ready") << read(home / "silent.log");

    const auto environment = desktop.environment();
    const auto started = std::chrono::steady_clock::now();
    RunningApp app(environment, home / "app.log");
    ASSERT_GT(app.pid(), 0);
    // Generous: every wait for such a service is bounded well below it,
    // where D-Bus's own 25 s for one call alone would pass it.
    ASSERT_TRUE(eventually([&] { return read(home / "app.log").find("Sampling ") != std::string::npos; }, 20s))
        << read(home / "app.log");
    std::cout << GetParam().name << ": first sample "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms after the start\n";
    // Nothing it was asked has been answered: it still runs, owning its names.
    EXPECT_FALSE(silent.waitForExit(0ms)) << read(home / "silent.log");
    const auto second = zel::testing::runProgram({appBinary}, environment);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(app.terminate(), 0) << read(home / "app.log");
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, ZelAppBesideASilentService,
    ::testing::Values(SilentServiceCase{"StatusNotifierWatcher", {"org.kde.StatusNotifierWatcher"}},
                      SilentServiceCase{"Notifications", {"org.freedesktop.Notifications"}},
                      SilentServiceCase{"SettingsPortal", {"org.freedesktop.portal.Desktop"}},
                      SilentServiceCase{"AccessibilityBus", {"org.a11y.Bus"}},
                      SilentServiceCase{"SecretStore", {"org.freedesktop.secrets"}},
                      SilentServiceCase{"All", {"org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications",
                                                "org.freedesktop.portal.Desktop", "org.a11y.Bus",
                                                "org.freedesktop.secrets"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Five desktop services whose bus library answers the bus's own Ping while
// the service itself hangs, as a GLib service's does (one process, its main
// thread asleep): each is asked what the program first asks it, all at
// once, so neither the tray icon (in an XEmbed tray here) nor the first
// sample waits for them, and one deadline is missed once for all five.
// Woken, they are used again: the portal's dark look is followed.
TEST_F(ZelAppProgram, HungDesktopServicesHoldNeitherTheTrayIconNorTheFirstSampleAndAreUsedOnceTheyAnswer) {
    DesktopForTheProgram desktop{*this};
    ASSERT_TRUE(desktop.ready) << read(home / "bus.log");
    zel::testing::ChildProcess tray({"trayer", "--edge", "top", "--align", "right"}, {}, home / "trayer.log");
    std::vector<std::string> argv{"/usr/bin/python3", ZEL_HUNG_DESKTOP_SERVICES, "--dark"};
    const std::vector<std::string> services{"org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications",
                                            "org.freedesktop.portal.Desktop", "org.a11y.Bus",
                                            "org.freedesktop.secrets"};
    argv.insert(argv.end(), services.begin(), services.end());
    zel::testing::ChildProcess hung(argv, {}, home / "hung.log");
    ASSERT_EQ(hung.readLine(20s), "ready") << read(home / "hung.log");

    const auto environment = desktop.environment();
    const auto started = std::chrono::steady_clock::now();
    RunningApp app(environment, home / "app.log");
    ASSERT_GT(app.pid(), 0);
    const auto said = [&](const std::string& line) { return read(home / "app.log").find(line) != std::string::npos; };
    const std::string sampled = "Sampling ", trayShown = "The tray icon shows in the XEmbed tray";
    std::optional<std::chrono::milliseconds> sampledAfter, trayAfter;
    ASSERT_TRUE(eventually([&] {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (!sampledAfter && said(sampled)) sampledAfter = now;
        if (!trayAfter && said(trayShown)) trayAfter = now;
        return sampledAfter && trayAfter;
    }, 60s)) << read(home / "app.log");
    std::cout << "five hung desktop services: first sample " << sampledAfter->count() << " ms, tray icon "
              << trayAfter->count() << " ms after the start\n";
    // None of them has answered anything but the bus's Ping.
    EXPECT_FALSE(hung.readLine(0ms).has_value());

    // One deadline for all five, missed once: one line names them all.
    const std::string missed = "did not answer within the start's deadline";
    ASSERT_TRUE(eventually([&] { return said(missed); })) << read(home / "app.log");
    {
        const std::string log = read(home / "app.log");
        const auto at = log.find(missed);
        EXPECT_EQ(log.find(missed, at + 1), std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        for (const auto& name : services) EXPECT_NE(line.find(name), std::string::npos) << name << ": " << line;
    }
    // The main loop answers a second start meanwhile.
    const auto second = zel::testing::runProgram({appBinary}, environment);
    EXPECT_EQ(second.status, 0) << second.err;

    // They wake: asked again in the background, they answer and are used.
    ASSERT_EQ(::kill(hung.pid(), SIGUSR1), 0);
    ASSERT_EQ(hung.readLine(20s), "answering");
    EXPECT_TRUE(eventually([&] {
        return said("The desktop service org.freedesktop.portal.Desktop answers again") &&
               said("Following the desktop's look: dark");
    })) << read(home / "app.log");
    EXPECT_EQ(app.terminate(), 0) << read(home / "app.log");
}

TEST_F(ZelAppProgram, SigtermHandsTheFansBackThroughTheRealHelper) {
    if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
    const auto machine = machineWithHelperAndMaxSaved();
    auto& sim = *machine;
    const auto forced = [&](const char* mode) { return allFans(sim, mode); };

    // With the dashboard open, so it follows the live samples all along.
    RunningApp app(environment(sim.directory()), home / "app.log", {"-openDashboard"});
    ASSERT_TRUE(eventually([&] { return forced("forced"); })) << read(home / "app.log");

    const auto helperLog = std::filesystem::path(sim.directory()) / "daemons" / "com.brennick.Zel.Helper.log";
    const size_t before = read(helperLog).size();
    EXPECT_EQ(app.terminate(), 0) << read(home / "app.log");
    EXPECT_TRUE(eventually([&] { return forced("automatic"); }));

    // The application handed the fans back itself, before its connection
    // closed (which would have made the helper restore them on its own).
    const std::string after = read(helperLog).substr(before);
    const auto handBack = after.find("Set F0Md = 00");
    ASSERT_NE(handBack, std::string::npos) << after;
    EXPECT_LT(handBack, after.find("Controlling connection closed")) << after;
}

// The machine stopped (SIGSTOP) before the program starts, as a hung SMC or
// sensor service would be: the tray icon and the dashboard come without
// waiting for it, and once it is continued (SIGCONT) the fans are found and
// the saved Max is applied. Stopped again, the program ends at once on
// SIGTERM, and the fans go back to the system through the helper once the
// machine answers. The bounds only catch a hang; the times are printed.
TEST_F(ZelAppProgram, AStoppedMachineHoldsNeitherTheStartNorTheQuitAndItsFansAreTakenOnceItAnswers) {
    if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
    const auto machine = machineWithHelperAndMaxSaved();
    auto& sim = *machine;
    zel::testing::VirtualDisplay display{home / "xvfb.log"};
    zel::testing::PrivateSessionBus bus{home / "bus.log"};
    zel::testing::ChildProcess tray({"trayer", "--edge", "top", "--align", "right"}, {}, home / "trayer.log");
    const auto environment = this->environment(
        sim.directory(), {},
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    // Resumes the machine however the test ends.
    struct Stopped {
        pid_t pid;
        explicit Stopped(pid_t pid) : pid(pid) { ::kill(pid, SIGSTOP); }
        ~Stopped() { ::kill(pid, SIGCONT); }
    };
    const auto since = [](auto start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    const auto said = [&](const std::string& line) { return read(home / "app.log").find(line) != std::string::npos; };
    const auto dashboardShown = [&] {
        return zel::testing::runProgram({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + std::string(AppBrand::name) + "$"},
                                        {"DISPLAY=" + display.name()})
                   .status == 0;
    };

    std::optional<RunningApp> app;
    {
        Stopped stopped(sim.pid());
        const auto started = std::chrono::steady_clock::now();
        app.emplace(environment, home / "app.log", std::vector<std::string>{"-openDashboard"});
        std::optional<long> trayAfter, windowAfter;
        ASSERT_TRUE(eventually([&] {
            if (!trayAfter && said("The tray icon shows in the XEmbed tray")) trayAfter = since(started);
            if (!windowAfter && dashboardShown()) windowAfter = since(started);
            return trayAfter && windowAfter;
        }, 60s)) << "tray icon " << (trayAfter ? "shown" : "not shown") << ", dashboard "
                 << (windowAfter ? "shown" : "not shown") << "\n" << read(home / "app.log") << "trayer:\n"
                 << read(home / "trayer.log");
        std::cout << "machine stopped at the start: tray icon " << *trayAfter << " ms, dashboard " << *windowAfter
                  << " ms after the start\n";
        // Its main loop answers meanwhile.
        EXPECT_EQ(zel::testing::runProgram({appBinary}, environment).status, 0);
    }
    ASSERT_TRUE(eventually([&] { return allFans(sim, "forced"); }, 60s)) << read(home / "app.log");

    const auto helperLog = std::filesystem::path(sim.directory()) / "daemons" / "com.brennick.Zel.Helper.log";
    const size_t before = read(helperLog).size();
    {
        Stopped stopped(sim.pid());
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(app->terminate(60s), 0) << read(home / "app.log");
        std::cout << "machine stopped at the quit: ended " << since(asked) << " ms after SIGTERM\n";
    }
    // The helper, itself waiting on the stopped machine, writes the
    // hand-back once it answers.
    EXPECT_TRUE(eventually([&] { return allFans(sim, "automatic"); })) << read(helperLog).substr(before);
    // Its line comes right after the write the fans already show.
    EXPECT_TRUE(eventually([&] { return read(helperLog).substr(before).find("Set F0Md = 00") != std::string::npos; }))
        << read(helperLog).substr(before);
}

// logind lets the machine sleep once every delay inhibitor is closed; the
// fake one reads the simulated fans at that moment, over 20 sleeps.
TEST_F(ZelAppProgram, SleepWaitsUntilTheHelperHasHandedTheFansBack) {
    if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
    const auto sim = machineWithHelperAndMaxSaved();
    constexpr int cycles = 20;
    FakeLogin login(sim->directory(), cycles, false);
    ASSERT_TRUE(login.ready) << login.log();
    RunningApp app(environment(sim->directory(), login.address), home / "app.log");

    std::vector<double> held;
    for (int i = 1; i <= cycles; ++i) {
        const auto cycle = login.cycle();
        ASSERT_TRUE(cycle) << login.log() << read(home / "app.log");
        ASSERT_FALSE((*cycle)["heldMs"].is_null()) << "cycle " << i << ": the sleep was never let go";
        for (const auto& mode : (*cycle)["fans"])
            EXPECT_EQ(mode, "automatic") << "cycle " << i << ": " << cycle->dump();
        held.push_back((*cycle)["heldMs"].get<double>());
    }
    EXPECT_EQ(login.line(), "done");
    std::sort(held.begin(), held.end());
    std::cout << "inhibitor held after PrepareForSleep(true) over " << cycles << " sleeps: min " << held.front()
              << " ms, median " << held[held.size() / 2] << " ms, max " << held.back() << " ms\n";
    EXPECT_EQ(read(home / "app.log").find(sleepNotConfirmed), std::string::npos);
    EXPECT_EQ(app.terminate(), 0) << read(home / "app.log");
}

// The helper frozen as the machine suspends: no answer comes, so the sleep
// is let go at the limit, inside logind's own delay of 5 s, and logged.
TEST_F(ZelAppProgram, AFrozenHelperHoldsTheSleepOnlyUntilTheLimit) {
    if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
    const auto sim = machineWithHelperAndMaxSaved();
    FakeLogin login(sim->directory(), 1, true);
    ASSERT_TRUE(login.ready) << login.log();
    RunningApp app(environment(sim->directory(), login.address), home / "app.log");

    const auto cycle = login.cycle();
    ASSERT_TRUE(cycle) << login.log() << read(home / "app.log");
    ASSERT_FALSE((*cycle)["heldMs"].is_null()) << "the sleep was never let go";
    const double held = (*cycle)["heldMs"].get<double>();
    std::cout << "inhibitor held with the helper frozen: " << held << " ms\n";
    EXPECT_GE(held, 2000);
    EXPECT_LT(held, 5000);
    EXPECT_TRUE(eventually([&] { return read(home / "app.log").find(sleepNotConfirmed) != std::string::npos; }))
        << read(home / "app.log");
    EXPECT_EQ(login.line(), "done");
    EXPECT_EQ(app.terminate(), 0) << read(home / "app.log");
}

// Killed, the helper leaves the fans forced; the service manager starts it
// again, it hands them back at its start, and the app takes Max again as
// soon as it answers.
TEST_F(ZelAppProgram, AKilledHelperIsRestartedAndMaxIsTakenAgainAsSoonAsItAnswers) {
    if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
    const auto sim = machineWithHelperAndMaxSaved();
    RunningApp app(environment(sim->directory()), home / "app.log");
    ASSERT_TRUE(eventually([&] { return allFans(*sim, "forced"); })) << read(home / "app.log");

    const pid_t helperPid = sim->daemons().at(0).at("pid").get<pid_t>();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(helperPid, SIGKILL), 0);
    // Polled closely: the app may take the fans again within milliseconds.
    ASSERT_TRUE(zel::testing::eventually([&] { return allFans(*sim, "automatic"); }, 15s, 1ms))
        << "the restarted helper hands back";
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(zel::testing::eventually([&] { return allFans(*sim, "forced"); }, 15s, 1ms))
        << read(home / "app.log");
    const auto retaken = std::chrono::steady_clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::cout << "helper killed; handed back by its restart after " << ms(restarted - killed)
              << " ms; Max taken again " << ms(retaken - restarted) << " ms later\n";
    EXPECT_LT(retaken - restarted, 1s);
    EXPECT_EQ(app.terminate(), 0) << read(home / "app.log");
}

TEST_F(ZelAppProgram, UninstallHandsBackUnregistersAndSaysSoEvenWhileTheAppRuns) {
    if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
    const std::string helperBinary = std::filesystem::canonical(helper::testing::HelperProcess::binaryPath()).string();
    const std::string plist = "com.brennick.Zel.Helper.plist";
    machine::testing::SimulatedMachineOptions options;
    options.writerExecutable = helperBinary;
    options.daemons = {{plist, helperBinary}};
    options.daemonEnvironment =
        helper::testing::HelperProcess::clientEnvironment({std::filesystem::canonical(appBinary).string()});
    options.autoApprove = true;
    machine::testing::SimulatedMachine sim(options);
    sim.daemon("register", plist);
    ASSERT_TRUE(eventually(
        [&] { return std::filesystem::exists(helper::testing::HelperProcess::socketPathIn(sim.directory())); }));
    std::filesystem::create_directories(config / "autostart");
    std::ofstream(config / "autostart" / "com.brennick.Zel.desktop") << "[Desktop Entry]\n";

    RunningApp running(environment(sim.directory()), home / "app.log");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(runtime / "com.brennick.Zel.instance"); }));
    ASSERT_TRUE(eventually([&] { return read(home / "app.log").find("Sampling ") != std::string::npos; }))
        << read(home / "app.log");

    const auto removal = zel::testing::runProgram({appBinary, "-uninstall"}, environment(sim.directory()));
    EXPECT_EQ(removal.status, 0) << removal.err;
    EXPECT_EQ(removal.out.substr(0, removal.out.find('\n')), "Fan helper removed");
    EXPECT_NE(removal.out.find("The system controls the fans again."), std::string::npos) << removal.out;
    EXPECT_EQ(removal.out.find("Turn off "), std::string::npos) << removal.out;
    EXPECT_FALSE(std::filesystem::exists(config / "autostart" / "com.brennick.Zel.desktop"));
    EXPECT_EQ(sim.daemons()[0].value("status", -1), 0) << sim.daemons().dump();
    EXPECT_TRUE(running.running());  // the running instance was not asked to do anything

    // Nobody to unregister with: the error text and status 1.
    zel::testing::TempFolder nowhere{"zel-app-none-", zel::testing::socketParent};
    const auto failed = zel::testing::runProgram({appBinary, "-uninstall"}, environment(nowhere.path().string()));
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(failed.out.substr(0, failed.out.find('\n')), "The fan helper could not be removed");
    EXPECT_EQ(running.terminate(), 0);
}

// Under a virtual display with a dark desktop (a settings portal of the
// test's own on a private session bus), the settings window opens dark and
// turns light in place when the desktop does: read from the screen.
TEST_F(ZelAppProgram, OpensInTheDesktopsDarkLookAndTurnsLightWithIt) {
    zel::testing::TempFolder machine{"zel-app-m-", zel::testing::socketParent};
    zel::testing::VirtualDisplay display(home / "xvfb.log");
    zel::testing::PrivateSessionBus bus(home / "bus.log");
    zel::testing::ChildProcess portal({"/usr/bin/python3", ZEL_FAKE_SETTINGS_PORTAL,
                                       "org.freedesktop.appearance:color-scheme=u:1"},
                                      {}, home / "portal.log");
    ASSERT_EQ(portal.readLine(20s), "ready");
    {
        auto defaults = settings();
        defaults.set(settingsKey::setupCompleted, PlistValue(true));
        ASSERT_TRUE(defaults.synchronize());
    }
    auto env = environment(machine.path().string());
    for (auto& e : env)
        if (e.starts_with("QT_QPA_PLATFORM=")) e = "QT_QPA_PLATFORM=xcb";
    RunningApp app(env, home / "app.log", {"-openSettings"});

    // How much of the screen is the page colour of one look.
    const auto screenShows = [&](FanDesign::Appearance appearance) {
        const auto shot = home / "screen.png";
        const auto run = zel::testing::runProgram(
            {"/usr/bin/import", "-display", display.name(), "-window", "root", shot.string()},
            zel::testing::environmentWith({}));
        const QImage image(QString::fromStdString(shot.string()));
        if (run.status != 0 || image.isNull()) return 0.0;
        const QColor page = toQColor(FanDesign::canvas(appearance));
        qsizetype matching = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - page.red()) + std::abs(c.green() - page.green()) +
                        std::abs(c.blue() - page.blue()) <= 6)
                    ++matching;
            }
        return 4.0 * static_cast<double>(matching) / (image.width() * image.height());
    };
    // The settings window covers about a sixth of the 1280 × 800 screen.
    ASSERT_TRUE(eventually([&] { return screenShows(FanDesign::Appearance::dark) > 0.05; }))
        << read(home / "app.log");
    EXPECT_LT(screenShows(FanDesign::Appearance::light), 0.01);
    EXPECT_NE(read(home / "app.log").find("Following the desktop's look: dark, text size default"), std::string::npos)
        << read(home / "app.log");

    const auto change = zel::testing::runProgram(
        {"/usr/bin/dbus-send", "--session", "--type=method_call", "--dest=org.freedesktop.portal.Desktop",
         "/org/freedesktop/portal/desktop", "org.zel.TestPortal.Set", "string:org.freedesktop.appearance",
         "string:color-scheme", "string:u:2"},
        zel::testing::environmentWith({}));
    ASSERT_EQ(change.status, 0) << change.err;
    ASSERT_TRUE(eventually([&] { return screenShows(FanDesign::Appearance::light) > 0.05; }))
        << read(home / "app.log");
    EXPECT_LT(screenShows(FanDesign::Appearance::dark), 0.01);
    EXPECT_TRUE(app.running());
    EXPECT_EQ(app.terminate(), 0) << read(home / "app.log");
}

// Installed set-group-ID to the helper's client group, the program holds
// what lets it drive the fans, so no folder its user names may load code into
// it: Qt would scan plugin folders named in the environment or the
// arguments in any process.
// The control, run by someone who holds the group already (no
// secure-execution mode, nothing to protect), shows the folder being scanned.
struct InstalledCase {
    const char* name;
    bool holdsTheGroup;
    bool folderScanned;
};

struct ZelAppInstalled : ZelAppProgram, ::testing::WithParamInterface<InstalledCase> {};

TEST_P(ZelAppInstalled, LoadsNoPluginsFromFoldersItsUserNames) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root: it installs the program set-group-ID and runs it as nobody";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const gid_t group = helper::testing::HelperProcess::unusedGroup();
    zel::testing::TempFolder installed{"zel-app-installed-", "/tmp"};
    const auto app = install(installed, group, 02755);
    if (!app) GTEST_SKIP() << installed.path() << " ignores set-group-ID bits";
    const auto plugins = home / "plugins";
    std::filesystem::create_directories(plugins / "platforms");
    handHomeTo(*nobody);

    std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                           {"XDG_RUNTIME_DIR", runtime.string()},
                                           {"XDG_CONFIG_HOME", config.string()},
                                           {"ZEL_MACHINE_DIR", (home / "machine").string()},
                                           {"QT_QPA_PLATFORM", "offscreen"},
                                           {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                                           {"QT_PLUGIN_PATH", plugins.string()},
                                           {"QT_DEBUG_PLUGINS", "1"},
                                           {"ASAN_OPTIONS", "detect_leaks=0"}};
    auto byArgument = env;
    byArgument.erase("QT_PLUGIN_PATH");
    const std::pair<std::vector<std::string>, std::map<std::string, std::string>> routes[] = {
        {{app->string()}, env}, {{app->string(), "-platformpluginpath", (plugins / "platforms").string()}, byArgument}};
    for (const auto& [argv, environment] : routes) {
        const auto log = home / ("installed-" + std::to_string(argv.size()) + ".log");
        zel::testing::ChildProcess program(
            argv, environment, log,
            zel::testing::RunAs{nobody->pw_uid, GetParam().holdsTheGroup ? group : nobody->pw_gid});
        // Qt has looked for its platform plugin once it has loaded it.
        ASSERT_TRUE(eventually(
            [&] { return read(log).find("/platforms/libqoffscreen.so\" loaded library") != std::string::npos; }))
            << read(log);
        EXPECT_EQ(read(log).find("\"" + (plugins / "platforms").string() + "\"") != std::string::npos,
                  GetParam().folderScanned)
            << argv.back() << "\n" << read(log);
    }
}

INSTANTIATE_TEST_SUITE_P(ByWhoRunsIt, ZelAppInstalled,
                         ::testing::Values(InstalledCase{"ItsUser", false, false},
                                           InstalledCase{"AHolderOfTheGroup", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Installed set-group-ID, the program runs in secure-execution mode, where
// the D-Bus libraries ignore DBUS_SESSION_BUS_ADDRESS. Run by its user on
// that user's own session bus (not at the runtime folder's "bus", where the
// libraries would still look), it reaches everything it uses there at
// start: the desktop's look from the settings portal, the notification
// service the first-run setup asks after, and the secret store, from which
// it reads its remote identity and so calls the service it names. The
// control runs the same copy without set-group-ID.
struct SessionBusCase {
    const char* name;
    mode_t mode;
};

struct ZelAppOnTheSessionBus : ZelAppProgram, ::testing::WithParamInterface<SessionBusCase> {};

TEST_P(ZelAppOnTheSessionBus, ReachesThePortalTheNotificationServiceAndTheSecretStore) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root: it installs the program set-group-ID and runs it as nobody";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const zel::testing::RunAs user{nobody->pw_uid, nobody->pw_gid};
    const gid_t group = helper::testing::HelperProcess::unusedGroup();
    zel::testing::TempFolder installed{"zel-app-installed-", "/tmp"};
    const auto app = install(installed, group, GetParam().mode);
    if (!app) GTEST_SKIP() << installed.path() << " ignores set-group-ID bits";

    // Where the identity sends the program: a loopback port that only counts callers.
    const FileDescriptor service(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(service);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(service.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(service.get(), 4), 0);
    ASSERT_EQ(::getsockname(service.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string root = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const auto data = home / "data";
    std::filesystem::create_directories(data);
    {
        auto defaults = settings();
        defaults.set(settingsKey::remoteAccessEnabled, PlistValue(true));
        ASSERT_TRUE(defaults.synchronize());
    }
    handHomeTo(*nobody);
    const std::map<std::string, std::string> session{{"HOME", home.path().string()},
                                                     {"XDG_RUNTIME_DIR", runtime.string()},
                                                     {"XDG_CONFIG_HOME", config.string()},
                                                     {"XDG_DATA_HOME", data.string()}};
    zel::testing::ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, session,
                                   home / "bus.log", user);
    const auto busAddress = bus.readLine(20s);
    ASSERT_TRUE(busAddress && !busAddress->empty()) << read(home / "bus.log");
    auto onTheBus = session;
    onTheBus["DBUS_SESSION_BUS_ADDRESS"] = *busAddress;
    std::vector<std::string> keyringEnvironment;
    for (const auto& [name, value] : onTheBus) keyringEnvironment.push_back(name + "=" + value);
    const auto keyring = zel::testing::runProgram(
        {"/bin/sh", "-c",
         "printf %s pw | /usr/bin/gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>>\"$HOME/keyring.log\""},
        keyringEnvironment, user);
    ASSERT_EQ(keyring.status, 0) << keyring.err << read(home / "keyring.log");
    zel::testing::ChildProcess portal({"/usr/bin/python3", ZEL_FAKE_SETTINGS_PORTAL,
                                       "org.freedesktop.appearance:color-scheme=u:1"},
                                      onTheBus, home / "portal.log", user);
    ASSERT_EQ(portal.readLine(20s), "ready") << read(home / "portal.log");
    zel::testing::ChildProcess notifications({"/usr/bin/python3", ZEL_FAKE_NOTIFICATION_SERVER}, onTheBus,
                                             home / "notifications.log", user);
    ASSERT_EQ(notifications.readLine(20s), "ready") << read(home / "notifications.log");

    // The user's own keyring holds the identity of an earlier pairing.
    RemoteIdentity identity;
    identity.server = root;
    identity.deviceID = Uuid::random();
    identity.token = "device-token";
    identity.privateKey = std::string(32, '\x01');
    identity.ownerID = Uuid::random();
    zel::testing::asUnprivileged(home.path(), [&] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress->c_str(), 1);
        EXPECT_NO_THROW(RemoteIdentityKeychain().save(json::dump(toJson(identity))));
    });

    auto environment = onTheBus;
    environment.insert({{"ZEL_MACHINE_DIR", (home / "machine").string()},
                        {"ZEL_SERVICE_ROOT", root},
                        {"ZEL_LOG_STDERR", "1"},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                        {"ASAN_OPTIONS", "detect_leaks=0"}});
    const auto log = home / "app.log";
    zel::testing::ChildProcess program({app->string()}, environment, log, user);
    pollfd caller{service.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&caller, 1, 30'000), 1) << "the identity was not read from the secret store\n" << read(log);
    EXPECT_TRUE(eventually([&] { return read(log).find("Following the desktop's look: dark") != std::string::npos; }))
        << read(log);
    EXPECT_TRUE(eventually(
        [&] { return read(home / "notifications.log").find("GetServerInformation") != std::string::npos; }))
        << read(log);

    // Installed, the program kept the group as its saved one (real,
    // effective, saved, file system); the control never had it.
    const std::string status = read("/proc/" + std::to_string(program.pid()) + "/status");
    const auto line = status.find("\nGid:");
    ASSERT_NE(line, std::string::npos) << status;
    std::istringstream gids(status.substr(line + 5, status.find('\n', line + 1) - line - 5));
    gid_t real = 0, effective = 0, saved = 0;
    gids >> real >> effective >> saved;
    EXPECT_EQ(real, nobody->pw_gid);
    EXPECT_EQ(effective, nobody->pw_gid);
    EXPECT_EQ(saved, GetParam().mode & S_ISGID ? group : nobody->pw_gid);
}

INSTANTIATE_TEST_SUITE_P(Installed, ZelAppOnTheSessionBus,
                         ::testing::Values(SessionBusCase{"SetGroupID", 02755}, SessionBusCase{"Plain", 0755}),
                         [](const auto& info) { return std::string(info.param.name); });

// Installed set-group-ID, the program is on the desktop as a plain copy is,
// on a session bus of its user's (its address only in the environment) and
// a virtual display without an X11 tray: its tray item registers with the
// desktop's status-notifier watcher and exports the mode menu, its
// accessibility tree embeds itself with the accessibility registry, and a
// GTK platform theme, which cannot run set-group-ID, is left out with a log
// line instead of ending the program. The control runs the same copy
// without set-group-ID. Every program runs as nobody.
struct ZelAppOnTheDesktop : ZelAppProgram, ::testing::WithParamInterface<SessionBusCase> {
    std::optional<zel::testing::RunAs> user;
    std::optional<zel::testing::TempFolder> installed;
    std::optional<std::filesystem::path> app;
    std::optional<zel::testing::VirtualDisplay> display;
    std::optional<zel::testing::ChildProcess> bus;
    std::map<std::string, std::string> session;

    void SetUp() override {
        ZelAppProgram::SetUp();
        if (::getuid() != 0) GTEST_SKIP() << "needs root: it installs the program set-group-ID and runs it as nobody";
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        user = zel::testing::RunAs{nobody->pw_uid, nobody->pw_gid};
        installed.emplace("zel-app-installed-", "/tmp");
        app = install(*installed, helper::testing::HelperProcess::unusedGroup(), GetParam().mode);
        if (!app) GTEST_SKIP() << installed->path() << " ignores set-group-ID bits";
        {
            auto defaults = settings();
            defaults.set(settingsKey::setupCompleted, PlistValue(true));
            ASSERT_TRUE(defaults.synchronize());
        }
        handHomeTo(*nobody);
        display.emplace(home / "xvfb.log");
        // Nothing of the test's own desktop reaches the programs.
        session = {{"HOME", home.path().string()},          {"XDG_RUNTIME_DIR", runtime.string()},
                   {"XDG_CONFIG_HOME", config.string()},    {"DISPLAY", display->name()},
                   {"XDG_CURRENT_DESKTOP", ""},             {"DESKTOP_SESSION", ""},
                   {"GNOME_DESKTOP_SESSION_ID", ""},        {"KDE_FULL_SESSION", ""},
                   {"QT_QPA_PLATFORMTHEME", ""},            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", ""}};
        bus.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                    session, home / "bus.log", user);
        const auto address = bus->readLine(20s);
        ASSERT_TRUE(address && !address->empty()) << read(home / "bus.log");
        session["DBUS_SESSION_BUS_ADDRESS"] = *address;
    }
    // A stand-in on the session bus, once it says it is ready.
    std::unique_ptr<zel::testing::ChildProcess> standIn(const std::vector<std::string>& argv, const std::string& log) {
        auto process = std::make_unique<zel::testing::ChildProcess>(argv, session, home / log, user);
        const auto ready = process->readLine(20s);
        EXPECT_EQ(ready, "ready") << read(home / log);
        return ready == "ready" ? std::move(process) : nullptr;
    }
    // Whether `extents` are where the X server has one of the `windows`
    // (as the accessibility reader lists them), within a pixel of rounding.
    static bool whereTheScreenHasAWindow(const std::vector<int>& extents, const Json& windows) {
        for (const auto& shown : windows) {
            const std::vector<int> w = shown;
            bool near = true;
            for (std::size_t i = 0; i < 4; ++i) near = near && std::abs(w[i] - extents[i]) <= 1;
            if (near) return true;
        }
        return false;
    }
    std::unique_ptr<zel::testing::ChildProcess> watcher() {
        return standIn({"/usr/bin/python3", ZEL_FAKE_STATUS_NOTIFIER_WATCHER}, "watcher.log");
    }
    std::unique_ptr<zel::testing::ChildProcess> start(const std::map<std::string, std::string>& variables = {}) {
        auto environment = session;
        environment.insert({{"ZEL_MACHINE_DIR", (home / "machine").string()},
                            {"ZEL_LOG_STDERR", "1"},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                            {"ASAN_OPTIONS", "detect_leaks=0"}});
        for (const auto& [name, value] : variables) environment[name] = value;
        std::filesystem::remove(home / "app.log");
        return std::make_unique<zel::testing::ChildProcess>(std::vector<std::string>{app->string()}, environment,
                                                            home / "app.log", user);
    }
    // The first line of `process` that starts with `prefix`.
    static std::optional<std::string> lineStarting(zel::testing::ChildProcess& process, const std::string& prefix) {
        while (auto line = process.readLine(30s))
            if (line->starts_with(prefix)) return line;
        return std::nullopt;
    }
    std::string logs() const { return read(home / "app.log") + read(home / "watcher.log"); }
};

TEST_P(ZelAppOnTheDesktop, ItsTrayItemRegistersWithTheWatcherAndExportsTheModeMenu) {
    const auto tray = watcher();
    ASSERT_TRUE(tray);
    const auto started = std::chrono::steady_clock::now();
    const auto program = start();
    const auto registered = lineStarting(*tray, "registered ");
    ASSERT_TRUE(registered) << logs();
    std::cout << "registered with the watcher "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms after the start\n";
    EXPECT_EQ(lineStarting(*tray, "menu "),
              "menu Open Dashboard|Settings…|System|Manual|Max|Rules|Check for Updates…|Quit")
        << logs();
    EXPECT_EQ(read(home / "app.log").find("No system tray yet"), std::string::npos) << logs();
    EXPECT_FALSE(program->waitForExit(0ms)) << logs();
}

TEST_P(ZelAppOnTheDesktop, ItsAccessibilityTreeEmbedsWithTheRegistry) {
    zel::testing::ChildProcess a11yBus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                       session, home / "a11y-bus.log", user);
    const auto a11yAddress = a11yBus.readLine(20s);
    ASSERT_TRUE(a11yAddress && !a11yAddress->empty()) << read(home / "a11y-bus.log");
    const auto registry =
        standIn({"/usr/bin/python3", ZEL_FAKE_ACCESSIBILITY_BUS, *a11yAddress}, "accessibility.log");
    ASSERT_TRUE(registry);
    const auto program = start({{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    EXPECT_EQ(registry->readLine(30s), "address asked") << read(home / "app.log") << read(home / "accessibility.log");
    const auto embedded = registry->readLine(30s);
    ASSERT_TRUE(embedded && embedded->starts_with("embedded :"))
        << read(home / "app.log") << read(home / "accessibility.log");
    EXPECT_TRUE(embedded->ends_with(" /org/a11y/atspi/accessible/root")) << *embedded;
    EXPECT_FALSE(program->waitForExit(0ms)) << read(home / "app.log");
}

// Named by the variable, or Qt's own choice on a GNOME desktop.
TEST_P(ZelAppOnTheDesktop, AGtkThemeIsLeftOutAndTheTrayItemShows) {
    const std::map<std::string, std::string> cases[] = {{{"QT_QPA_PLATFORMTHEME", "gtk3"}},
                                                        {{"XDG_CURRENT_DESKTOP", "GNOME"}}};
    const bool installedSetGroupID = GetParam().mode & S_ISGID;
    for (const auto& variables : cases) {
        const std::string named = variables.begin()->first + "=" + variables.begin()->second;
        const auto tray = watcher();
        ASSERT_TRUE(tray);
        const auto program = start(variables);
        EXPECT_TRUE(lineStarting(*tray, "registered ")) << named << "\n" << logs();
        EXPECT_FALSE(program->waitForExit(0ms)) << named << "\n" << logs();
        EXPECT_EQ(read(home / "app.log").find("Not loading the platform theme \"gtk3\"") != std::string::npos,
                  installedSetGroupID)
            << named << "\n" << logs();
    }
}

// On a desktop's own tray, the watcher and a tray bar at the bottom of the
// screen from the desktop's packages: every picture the item hands the host
// is square and holds the first reading as large as the picture allows, its
// figure at least half the picture's height; the title names the program
// and the tooltip speaks the whole readout.
TEST_P(ZelAppOnTheDesktop, OnARealStatusNotifierHostEveryPictureHoldsOneReadingLarge) {
    for (const char* needed : {"/usr/bin/status-notifier-watcher", "/usr/bin/gtk-sni-tray-standalone"})
        ASSERT_TRUE(std::filesystem::exists(needed)) << needed << " is missing: run scripts/install-deps.sh";
    machine::testing::SimulatedMachine machine;
    std::filesystem::permissions(machine.directory(), std::filesystem::perms(0755));
    zel::testing::ChildProcess watcherProcess({"/usr/bin/status-notifier-watcher"}, session,
                                              home / "sni-watcher.log", user);
    zel::testing::ChildProcess bar({"/usr/bin/gtk-sni-tray-standalone", "--bottom"}, session, home / "sni-bar.log",
                                   user);
    const auto host = standIn({"/usr/bin/python3", ZEL_STATUS_NOTIFIER_ITEM, "host"}, "sni-host.log");
    ASSERT_TRUE(host) << read(home / "sni-watcher.log") << read(home / "sni-bar.log");
    const auto program = start({{"ZEL_MACHINE_DIR", machine.directory()}});
    zel::testing::ChildProcess reader({"/usr/bin/python3", ZEL_STATUS_NOTIFIER_ITEM, "icon"}, session,
                                      home / "sni-icon.log", user);
    const auto line = reader.readLine(60s);
    ASSERT_TRUE(line && line->starts_with("{")) << read(home / "sni-icon.log") << read(home / "app.log");
    const Json icon = Json::parse(*line);
    EXPECT_EQ(icon["title"], std::string(AppBrand::name));
    const std::string tooltip = icon["tooltip"];
    std::cout << "tooltip: " << tooltip << "\n";
    EXPECT_GE(std::count(tooltip.begin(), tooltip.end(), '\n'), 2) << "every reading: " << tooltip;
    ASSERT_FALSE(icon["pixmaps"].empty());
    for (const auto& picture : icon["pixmaps"]) {
        const int width = picture["width"], height = picture["height"];
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        EXPECT_EQ(width, height);
        // The ink inside its rim: the smaller of the dark and the light box.
        ASSERT_FALSE(picture["dark"].is_null() || picture["light"].is_null()) << picture.dump();
        const auto span = [](const Json& box) { return box[3].get<int>() - box[1].get<int>() + 1; };
        const int figure = std::min(span(picture["dark"]), span(picture["light"]));
        std::cout << width << " x " << height << ": figure " << figure << " px high\n";
        EXPECT_GE(figure * 2, height) << picture.dump();
    }
    EXPECT_FALSE(program->waitForExit(0ms)) << read(home / "app.log");
}

// The desktop's own watcher and tray bar start 5 s after the program (a
// panel that comes up late at login), then restart twice while it runs (a
// desktop shell restarting): each time the item is registered with the new
// watcher and the bar draws it, every picture holding the reading large.
TEST_P(ZelAppOnTheDesktop, OnARealHostThatComesLateAndRestartsTheItemComesBackEachTime) {
    for (const char* needed : {"/usr/bin/status-notifier-watcher", "/usr/bin/gtk-sni-tray-standalone"})
        ASSERT_TRUE(std::filesystem::exists(needed)) << needed << " is missing: run scripts/install-deps.sh";
    machine::testing::SimulatedMachine machine;
    std::filesystem::permissions(machine.directory(), std::filesystem::perms(0755));
    const auto program = start({{"ZEL_MACHINE_DIR", machine.directory()}});
    ASSERT_TRUE(eventually([&] { return read(home / "app.log").find("Sampling ") != std::string::npos; }, 60s))
        << read(home / "app.log");
    std::this_thread::sleep_for(5s);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round == 0 ? "the host comes late" : "the host restarts");
        const auto log = [&] {
            return read(home / "app.log") + read(home / "sni-watcher.log") + read(home / "sni-bar.log") +
                   read(home / "sni-icon.log");
        };
        zel::testing::ChildProcess watcherProcess({"/usr/bin/status-notifier-watcher"}, session,
                                                  home / "sni-watcher.log", user);
        zel::testing::ChildProcess bar({"/usr/bin/gtk-sni-tray-standalone", "--bottom"}, session,
                                       home / "sni-bar.log", user);
        const auto host = standIn({"/usr/bin/python3", ZEL_STATUS_NOTIFIER_ITEM, "host"}, "sni-host.log");
        ASSERT_TRUE(host) << log();
        const auto started = std::chrono::steady_clock::now();
        zel::testing::ChildProcess reader({"/usr/bin/python3", ZEL_STATUS_NOTIFIER_ITEM, "icon"}, session,
                                          home / "sni-icon.log", user);
        const auto line = reader.readLine(60s);
        ASSERT_TRUE(line && line->starts_with("{")) << log();
        std::cout << "round " << round << ": the item registered and read "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                         .count()
                  << " ms after the host came\n";
        const Json icon = Json::parse(*line);
        ASSERT_FALSE(icon["pixmaps"].empty());
        for (const auto& picture : icon["pixmaps"]) {
            const int height = picture["height"];
            ASSERT_FALSE(picture["dark"].is_null() || picture["light"].is_null()) << picture.dump();
            const auto span = [](const Json& box) { return box[3].get<int>() - box[1].get<int>() + 1; };
            EXPECT_GE(std::min(span(picture["dark"]), span(picture["light"])) * 2, height) << picture.dump();
        }
        EXPECT_FALSE(program->waitForExit(0ms)) << log();
    }
}

// With the desktop's accessibility registry running (its bus launcher and
// registry daemon from the desktop's packages), a screen reader that lists
// the application's windows after a click on the tray item finds the open
// panel, with its controls by their names, where it is on the screen.
TEST_P(ZelAppOnTheDesktop, TheOpenPanelIsListedByTheRealAccessibilityRegistry) {
    for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/libexec/at-spi2-registryd"})
        if (!std::filesystem::exists(needed)) GTEST_SKIP() << needed << " is missing";
    zel::testing::ChildProcess launcher({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, session,
                                        home / "a11y-launcher.log", user);
    const auto tray = watcher();
    ASSERT_TRUE(tray);
    const auto program = start({{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    ASSERT_TRUE(lineStarting(*tray, "registered ")) << logs();
    zel::testing::ChildProcess reader({"/usr/bin/python3", ZEL_ACCESSIBLE_TREE, std::string(AppBrand::name), "activate"},
                                      session, home / "a11y-tree.log", user);
    const auto line = reader.readLine(60s);
    ASSERT_TRUE(line && line->starts_with("{"))
        << read(home / "a11y-tree.log") << read(home / "a11y-launcher.log") << logs();
    const Json tree = Json::parse(*line);
    bool found = false;
    for (const auto& window : tree["windows"]) {
        std::set<std::string> names;
        for (const auto& part : window["parts"]) names.insert(part["name"].get<std::string>());
        if (!names.contains("Quit") || !names.contains("Settings")) continue;
        found = true;
        std::cout << "the panel: " << window["role"].get<std::string>() << " \"" << window["name"].get<std::string>()
                  << "\" with " << window["parts"].size() << " parts at " << window["extents"].dump() << "\n";
        ASSERT_FALSE(window["extents"].is_null());
        const auto& extents = window["extents"];
        EXPECT_GT(extents[2].get<int>(), 100) << "its width on the screen";
        EXPECT_GT(extents[3].get<int>(), 100) << "its height on the screen";
        // Every part lies within the panel on the screen.
        for (const auto& part : window["parts"]) {
            if (part["extents"].is_null() || part["extents"][2].get<int>() <= 0) continue;
            const auto& e = part["extents"];
            EXPECT_GE(e[0].get<int>(), extents[0].get<int>()) << part.dump();
            EXPECT_GE(e[1].get<int>(), extents[1].get<int>()) << part.dump();
        }
    }
    EXPECT_TRUE(found) << *line;
    EXPECT_FALSE(program->waitForExit(0ms)) << logs();
}

// The same registry, read where the X server has the panel: its extents are
// its window's, in the screen's own pixels, and every part the registry has
// showing lies within them. So at a 1.75 scale (where Qt's own interfaces
// would answer in device-independent pixels), and with the list of every
// sensor opened through the reader, on a machine with sensors enough that the
// panel's middle scrolls (where Qt's would have the rows scrolled out of the
// list showing below the window).
TEST_P(ZelAppOnTheDesktop, TheRegistryReportsThePanelWhereTheScreenHasIt) {
    for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/libexec/at-spi2-registryd"})
        if (!std::filesystem::exists(needed)) GTEST_SKIP() << needed << " is missing";
    struct Case {
        const char* scale;
        const char* press;
    };
    machine::testing::SimulatedMachine machine;
    std::filesystem::permissions(machine.directory(), std::filesystem::perms(0755));
    zel::testing::ChildProcess launcher({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, session,
                                        home / "a11y-launcher.log", user);
    for (const Case& c : {Case{"1", "All sensors"}, Case{"1", nullptr}, Case{"1.75", nullptr}}) {
        SCOPED_TRACE(std::string("scale ") + c.scale + (c.press ? std::string(", after ") + c.press : ""));
        const auto tray = watcher();
        ASSERT_TRUE(tray);
        const auto program = start({{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                    {"QT_SCALE_FACTOR", c.scale},
                                    {"ZEL_MACHINE_DIR", machine.directory()}});
        ASSERT_TRUE(lineStarting(*tray, "registered ")) << logs();
        std::vector<std::string> argv{"/usr/bin/python3", ZEL_ACCESSIBLE_TREE, std::string(AppBrand::name), "activate"};
        if (c.press) argv.emplace_back(c.press);
        zel::testing::ChildProcess reader(argv, session, home / "a11y-tree.log", user);
        const auto line = reader.readLine(60s);
        ASSERT_TRUE(line && line->starts_with("{"))
            << read(home / "a11y-tree.log") << read(home / "a11y-launcher.log") << logs();
        const Json tree = Json::parse(*line);
        for (const auto& window : tree["windows"])
            std::cout << "window \"" << window["name"].get<std::string>() << "\" at " << window["extents"].dump()
                      << " with " << window["parts"].size() << " parts; the X server's at " << tree["screen"].dump()
                      << "\n";
        bool found = false;
        for (const auto& window : tree["windows"]) {
            if (!window["showing"].get<bool>() || window["extents"].is_null()) continue;
            std::set<std::string> names;
            for (const auto& part : window["parts"]) names.insert(part["name"].get<std::string>());
            found = found || (names.contains("Quit") && names.contains("Settings"));
            const std::vector<int> shell = window["extents"];
            EXPECT_TRUE(whereTheScreenHasAWindow(shell, tree["screen"])) << window["name"] << " at " << window["extents"].dump() << ", the windows at "
                                     << tree["screen"].dump();
            // What the registry has showing lies within its window.
            std::vector<std::string> outside;
            for (const auto& part : window["parts"]) {
                if (!part["showing"].get<bool>() || part["extents"].is_null() || part["extents"][2].get<int>() <= 0)
                    continue;
                const std::vector<int> e = part["extents"];
                if (e[0] < shell[0] || e[1] < shell[1] || e[0] + e[2] > shell[0] + shell[2] + 1 ||
                    e[1] + e[3] > shell[1] + shell[3] + 1)
                    outside.push_back(part.dump());
            }
            EXPECT_TRUE(outside.empty()) << outside.size() << " parts showing outside the window at "
                                         << window["extents"].dump() << ", the first "
                                         << (outside.empty() ? std::string() : outside.front());
        }
        EXPECT_TRUE(found) << *line;
        EXPECT_FALSE(program->waitForExit(0ms)) << logs();
    }
}

// With the real helper driving the fans for the installed copy (its user at
// the machine's console), the question the panel's Manual asks, pressed
// through the reader, is listed by the registry beside the panel, with its
// buttons by their names, where the X server has it (at a 1.75 scale).
TEST_P(ZelAppOnTheDesktop, TheManualQuestionIsListedByTheRealAccessibilityRegistry) {
    for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/libexec/at-spi2-registryd"})
        if (!std::filesystem::exists(needed)) GTEST_SKIP() << needed << " is missing";
    const std::string helperBinary = std::filesystem::canonical(helper::testing::HelperProcess::binaryPath()).string();
    // The group the installed copy's messages carry: its own when it is
    // set-group-ID, its user's otherwise.
    const gid_t group = (GetParam().mode & S_ISGID) ? helper::testing::HelperProcess::unusedGroup() : user->gid;
    machine::testing::SimulatedMachineOptions options;
    options.manualTime = false;
    options.writerExecutable = helperBinary;
    options.daemons = {{helperPlist, helperBinary}};
    options.daemonEnvironment = {"ZEL_HELPER_ALLOWED_CLIENTS=" + app->string(),
                                 "ZEL_HELPER_CLIENT_GROUP=" + std::to_string(group), "ZEL_LOG_STDERR=1"};
    options.autoApprove = true;
    machine::testing::SimulatedMachine machine(options);
    std::filesystem::permissions(machine.directory(), std::filesystem::perms(0755));
    machine.setConsoleUser(user->uid);
    machine.daemon("register", helperPlist);
    ASSERT_TRUE(eventually(
        [&] { return std::filesystem::exists(helper::testing::HelperProcess::socketPathIn(machine.directory())); }));
    {
        auto defaults = settings();
        defaults.set(settingsKey::fanControlType, PlistValue(int64_t{1}));
        ASSERT_TRUE(defaults.synchronize());
    }
    handHomeTo(*::getpwuid(user->uid));
    zel::testing::ChildProcess launcher({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, session,
                                        home / "a11y-launcher.log", user);
    const auto tray = watcher();
    ASSERT_TRUE(tray);
    const auto program = start({{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                {"QT_SCALE_FACTOR", "1.75"},
                                {"ZEL_MACHINE_DIR", machine.directory()}});
    ASSERT_TRUE(lineStarting(*tray, "registered ")) << logs();
    zel::testing::ChildProcess reader(
        {"/usr/bin/python3", ZEL_ACCESSIBLE_TREE, std::string(AppBrand::name), "activate", "Manual"}, session,
        home / "a11y-tree.log", user);
    const auto line = reader.readLine(60s);
    ASSERT_TRUE(line && line->starts_with("{"))
        << read(home / "a11y-tree.log") << read(home / "a11y-launcher.log") << logs();
    const Json tree = Json::parse(*line);
    bool panel = false, question = false;
    for (const auto& window : tree["windows"]) {
        std::set<std::string> names;
        for (const auto& part : window["parts"]) names.insert(part["name"].get<std::string>());
        std::cout << "window \"" << window["name"].get<std::string>() << "\" at " << window["extents"].dump()
                  << " with " << window["parts"].size() << " parts; the X server's at " << tree["screen"].dump()
                  << "\n";
        // Heard as what they are: the panel a window (a frame), the question
        // an alert, whose message a screen reader presents as it opens.
        if (names.contains("Quit") && names.contains("Settings")) {
            panel = true;
            EXPECT_EQ(window["role"].get<std::string>(), "frame");
        }
        if (!names.contains("Enable Manual") || !names.contains("Cancel")) continue;
        question = true;
        EXPECT_EQ(window["role"].get<std::string>(), "alert message") << "Qt's name for an alert";
        EXPECT_TRUE(window["showing"].get<bool>());
        ASSERT_FALSE(window["extents"].is_null());
        EXPECT_TRUE(whereTheScreenHasAWindow(window["extents"], tree["screen"])) << window["extents"].dump() << ", the windows at " << tree["screen"].dump();
    }
    EXPECT_TRUE(panel) << *line;
    EXPECT_TRUE(question) << *line << read(home / "a11y-tree.log") << logs();
    EXPECT_FALSE(program->waitForExit(0ms)) << logs();
}

INSTANTIATE_TEST_SUITE_P(Installed, ZelAppOnTheDesktop,
                         ::testing::Values(SessionBusCase{"SetGroupID", 02755}, SessionBusCase{"Plain", 0755}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
