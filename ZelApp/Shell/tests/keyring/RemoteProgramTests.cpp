// The real ZelApp program paired with the loopback service (its identity in
// the private keyring of the test, its broker behind the service's front),
// killed where a crash hurts most and started again. The windows run on Qt's
// offscreen platform; the simulated machine has no helper.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/Desktop.h"
#include "Platform/Testing/Polling.h"
#include "Platform/Testing/RemoteServiceDouble.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/TempFolder.h"
#include "Platform/Testing/TestCertificates.h"
#include "RemoteControl/AppBrand.h"
#include "RemoteControl/Commands/CommandJournal.h"
#include "ZelApp/Core/Remote/tests/support/AgentTestSupport.h"
#include "ZelCore/Settings/AppSettings.h"
#include "ZelCore/Settings/SettingsKeys.h"
#include "ZelHelper/testing/HelperProcess.h"

using namespace zel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace zt = zel::testing;

namespace {

const std::string appBinary = ZEL_APP_BINARY;

zt::RemoteServiceDouble& service() { return zt::RemoteServiceDouble::shared(); }

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Continues a stopped keyring however a round ends.
struct Continued {
    pid_t pid = -1;
    ~Continued() {
        if (pid > 0) ::kill(pid, SIGCONT);
    }
};

// A session bus of its own whose secret store answers only its properties
// (as one waiting to be unlocked may).
struct PropertiesOnlyStore {
    explicit PropertiesOnlyStore(const fs::path& home)
        : bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, home / "properties-bus.log"),
          address(bus.readLine(20s).value_or("")),
          store({"/usr/bin/python3", ZEL_PROPERTIES_ONLY_SECRET_STORE}, {{"DBUS_SESSION_BUS_ADDRESS", address}},
                home / "properties-store.log"),
          ready(!address.empty() && store.readLine(20s) == "ready") {}
    zt::ChildProcess bus;
    const std::string address;
    zt::ChildProcess store;
    const bool ready;
};

struct RemoteProgram : ::testing::Test {
    zt::TempFolder home{"zel-remote-app-"};
    fs::path config = home / "config";
    fs::path data = home / "data";
    fs::path remote = data / "com.brennick.Zel" / "remote";
    std::unique_ptr<machine::testing::SimulatedMachine> machine;
    std::string device;  // upper case, once paired

    void SetUp() override {
        service();
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        fs::create_directories(config);
        machine::testing::SimulatedMachineOptions options;
        options.manualTime = false;
        machine = std::make_unique<machine::testing::SimulatedMachine>(options);
    }

    std::map<std::string, std::string> environment(std::optional<std::string> crashAt = std::nullopt) const {
        std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config.string()},
                                               {"XDG_DATA_HOME", data.string()},
                                               {"XDG_RUNTIME_DIR", (home / "run").string()},
                                               {"XDG_DOCUMENTS_DIR", (home / "Documents").string()},
                                               {"ZEL_MACHINE_DIR", machine->directory()},
                                               {"ZEL_LOG_STDERR", "1"},
                                               {"QT_QPA_PLATFORM", "offscreen"},
                                               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}};
        if (crashAt) env["ZEL_CRASH_AT"] = *crashAt;
        return env;
    }

    // Pairs this computer as the Remote page would, into the keyring and the
    // settings file the program reads; remote access is left on.
    void pair() {
        zt::AgentRig rig(&RemoteService::session());
        rig.loop.manualClocks().setWall(std::chrono::system_clock::now());
        rig.environment.identityStorage = std::make_shared<RemoteIdentityKeychain>();
        rig.environment.defaults = std::make_shared<UserDefaults>("com.brennick.Zel", config, [](std::string_view) {});
        rig.environment.journalFolder = remote;
        rig.makeAgent();
        zt::runTask(rig.loop, rig.agent->beginPairing());
        ASSERT_TRUE(rig.agent->identity()) << rig.agent->error().value_or("");
        device = rig.agent->identity()->deviceID.upper();
        service().claim(device, "Ada", "ada@example.com");
        ASSERT_TRUE(zt::driveUntil(
            rig.loop, [&] { return rig.agent->transport() == RemoteTransportState::awaitingConfirmation; }));
        zt::runTask(rig.loop, rig.agent->confirmPairing());
        ASSERT_TRUE(rig.agent->paired()) << rig.agent->error().value_or("");
        rig.agent->stopConnection();
    }

    // Whether what `wait` waits for came (the double says 408 when not).
    static bool came(const std::function<void()>& wait) {
        try {
            wait();
            return true;
        } catch (const zt::RemoteServiceDouble::Error& e) {
            std::cout << e.what() << "\n";
            return false;
        }
    }
    int snapshotCount() const {
        return service().call("GET", "/snapshots?deviceID=" + device).at("count").get<int>();
    }
    // The keyring of this session: whoever owns the secret store's name.
    static pid_t keyringProcess() {
        const auto run = zt::runProgram({"/usr/bin/dbus-send", "--session", "--print-reply=literal",
                                         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                         "string:org.freedesktop.secrets"},
                                        zt::environmentWith({}));
        const auto at = run.out.find("uint32");
        return at == std::string::npos ? -1 : static_cast<pid_t>(std::atol(run.out.c_str() + at + 6));
    }
    Json record(const std::string& commandID) {
        for (const auto& command : service().commands(device))
            if (command.at("commandID") == commandID) return command;
        return nullptr;
    }
};

TEST_F(RemoteProgram, AnOutcomeJournalledRightBeforeACrashStillReachesTheService) {
    ASSERT_NO_FATAL_FAILURE(pair());
    Json sent;
    {
        zt::ChildProcess app({appBinary}, environment("remote-result-journalled"), home / "first.log");
        // Subscribed once the first snapshot is out.
        ASSERT_FALSE(service().waitForSnapshot(device, 0, 60s).is_null()) << read(home / "first.log");
        sent = service().sendCommand(device, {{"kind", "updatePreferences"}, {"preferences", {{"useShorterTitles", true}}}});
        ASSERT_EQ(app.waitForExit(60s), 128 + SIGKILL) << read(home / "first.log");
    }
    const std::string id = sent.at("commandID");
    rt::VirtualLoop loop;
    const auto journalled = CommandJournal(remote / "commands.json", loop).lookup(*Uuid::parse(id));
    ASSERT_TRUE(journalled && journalled->result) << "the outcome reached the journal before the crash";
    ASSERT_TRUE(record(id).at("final").is_null()) << "and nothing else";

    // What a crash in the middle of a write leaves beside our files, and a
    // file of someone else's that only looks alike.
    const std::string ack = Uuid::parse(device)->lower() + "-acks.json";
    const std::vector<fs::path> stale = {remote / (".commands.json." + Uuid::random().lower() + ".tmp"),
                                         remote / ("." + ack + "." + Uuid::random().lower() + ".tmp"),
                                         remote / ("." + ack.substr(0, ack.size() - 5) + ".rejected.json." +
                                                   Uuid::random().lower() + ".tmp")};
    const fs::path foreign = remote / ".commands.json.backup.tmp";
    for (const auto& path : stale) std::ofstream(path) << "{\"revis";
    std::ofstream(foreign) << "keep";

    zt::ChildProcess again({appBinary}, environment(), home / "second.log");
    const Json done = service().waitForAck(id, {}, 60s);
    const Json final = done.at("final").at("result");
    EXPECT_EQ(fromJson<CommandResult>(final), *journalled->result) << done.dump();
    for (const auto& ack : done.at("acks")) {
        const std::string state = ack.at("result").at("state");
        if (state != "delivered") {
            EXPECT_EQ(ack.at("result"), final) << "never a second, different outcome";
        }
    }
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_EQ(again.waitForExit(0ms), std::nullopt) << read(home / "second.log");
}


// The secret store at the start: one that answers its properties but never
// a method (as one waiting to be unlocked may), then the keyring itself
// stopped (SIGSTOP). Neither holds the tray icon nor a second start: the
// pairing is read off the main thread, and what could not be read is not
// known yet, never "not paired". Once the stopped keyring is continued the
// pairing is read and used (the program connects and publishes), and the
// keyring still holds it as it was. The times are printed; the bound only
// catches a wait as long as D-Bus's own 25 s for one call.
TEST_F(RemoteProgram, ASecretStoreThatDoesNotAnswerHoldsNeitherTheTrayIconNorASecondStartAndThePairingIsKept) {
    ASSERT_NO_FATAL_FAILURE(pair());
    // The pairing as stored, without the service's signing key that the
    // first connection pins.
    const auto stored = [] {
        const auto found = secrets::GenericPasswordStore::secretService().find(RemoteIdentityKeychain::service,
                                                                               RemoteIdentityKeychain::account);
        std::optional<RemoteIdentity> identity;
        if (found.data) identity = fromJson<RemoteIdentity>(json::parse(*found.data));
        if (identity) identity->signingPublicKey = identity->signingKeyID = std::nullopt;
        return identity;
    };
    const auto paired = stored();
    ASSERT_TRUE(paired && paired->ownerID);
    const pid_t keyring = keyringProcess();
    ASSERT_GT(keyring, 0);

    zt::VirtualDisplay display(home / "xvfb.log");
    zt::ChildProcess tray({"trayer", "--edge", "top", "--align", "right"}, {}, home / "trayer.log");
    PropertiesOnlyStore propertiesOnly(home.path());
    ASSERT_TRUE(propertiesOnly.ready) << read(home / "properties-bus.log") << read(home / "properties-store.log");

    for (const bool stopped : {false, true}) {
        const char* name = stopped ? "a stopped keyring" : "a keyring that answers only its properties";
        SCOPED_TRACE(name);
        auto env = environment();
        env["QT_QPA_PLATFORM"] = "xcb";
        env["DISPLAY"] = display.name();
        if (!stopped) env["DBUS_SESSION_BUS_ADDRESS"] = propertiesOnly.address;
        const fs::path log = home / (stopped ? "stopped.log" : "properties.log");
        Continued continued;
        if (stopped) {
            ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
            continued.pid = keyring;
        }
        const int snapshots = snapshotCount();
        const auto since = [](std::chrono::steady_clock::time_point start) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        };
        const auto started = std::chrono::steady_clock::now();
        zt::ChildProcess app({appBinary}, env, log);
        const auto trayShown = [&] { return read(log).find("The tray icon shows in the XEmbed tray") != std::string::npos; };
        // A second start 2 s into the first one's (a store's answer, where
        // it is asked on the main thread, still out then).
        std::optional<long> trayAfter;
        if (zt::eventually(trayShown, 2s)) trayAfter = since(started);
        const auto secondStarted = std::chrono::steady_clock::now();
        const auto second = zt::runProgram({appBinary}, zt::environmentWith({env.begin(), env.end()}));
        const long secondTook = since(secondStarted);
        if (!trayAfter) {
            ASSERT_TRUE(zt::eventually(trayShown, 60s)) << read(log);
            trayAfter = since(started);
        }
        std::cout << name << ": tray icon " << *trayAfter << " ms after the start, a second start answered in "
                  << secondTook << " ms\n";
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_LT(*trayAfter, 20000) << read(log);
        EXPECT_LT(secondTook, 20000) << read(log);
        if (stopped) {
            ASSERT_EQ(::kill(keyring, SIGCONT), 0);
            continued.pid = -1;
            EXPECT_TRUE(came([&] { service().waitForSnapshot(device, snapshots, 60s); }))
                << "the pairing was read once the keyring answered\n"
                << read(log);
        }
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        EXPECT_EQ(app.waitForExit(60s), 0) << read(log);
        EXPECT_EQ(stored(), paired) << "the pairing is kept";
    }
}
}  // namespace

// ---- Quitting at random points of remote work

namespace {

constexpr const char* helperPlist = "com.brennick.Zel.Helper.plist";

// Each round starts and quits the sanitized program, which costs seconds:
// one round of each kind by default, ZEL_QUIT_ROUNDS for more;
// ZEL_QUIT_SEED picks another sequence.
int quitRounds() {
    const char* rounds = std::getenv("ZEL_QUIT_ROUNDS");
    return rounds && *rounds ? std::max(1, std::atoi(rounds)) : 5;
}
uint32_t quitSeed() {
    const char* seed = std::getenv("ZEL_QUIT_SEED");
    return seed && *seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 80u;
}

bool sanitizerReport(const std::string& log) {
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
        if (log.find(mark) != std::string::npos) return true;
    return false;
}

// The program with the real helper, paired with the service; each round
// quits it (SIGTERM) at a random point of remote work.
struct QuitProgram : RemoteProgram {
    fs::path authority = home / "authority.pem";  // what the program trusts
    fs::path trusted = home / "trusted.pem";
    std::optional<zt::TestCertificates> strangers;
    std::mt19937 random{quitSeed()};

    void SetUp() override {
        RemoteProgram::SetUp();
        if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
        const std::string helperBinary = fs::canonical(helper::testing::HelperProcess::binaryPath()).string();
        machine::testing::SimulatedMachineOptions options;
        options.manualTime = false;
        options.writerExecutable = helperBinary;
        options.daemons = {{helperPlist, helperBinary}};
        options.daemonEnvironment =
            helper::testing::HelperProcess::clientEnvironment({fs::canonical(appBinary).string()});
        options.daemonEnvironment.push_back("FAN_HELPER_DEBUG=1");
        options.autoApprove = true;
        machine = std::make_unique<machine::testing::SimulatedMachine>(options);
        machine->daemon("register", helperPlist);
        UserDefaults defaults("com.brennick.Zel", config, [](std::string_view) {});
        defaults.set(settingsKey::setupCompleted, PlistValue(true));
        defaults.set(settingsKey::appMode, PlistValue(int64_t{1}));
        ASSERT_TRUE(defaults.synchronize());
        fs::copy_file(service().caFile(), trusted);
        fs::copy_file(trusted, authority);
        fs::create_directories(home / "strangers");
        strangers = zt::TestCertificates::make(home / "strangers");
    }

    std::map<std::string, std::string> programEnvironment() const {
        auto env = environment();
        env["ZEL_SERVICE_CA_FILE"] = authority.string();
        return env;
    }
    bool fansWith(const char* mode) const {
        const auto fans = machine->fans();
        if (!fans.is_array() || fans.empty()) return false;
        for (const auto& fan : fans)
            if (fan.value("mode", "") != mode) return false;
        return true;
    }
    int milliseconds(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); }
    int lastRequest() const {
        const Json all = service().requests();
        return all.empty() ? 0 : all.back().at("seq").get<int>();
    }
    // The ids the program's journal holds, each with whether it has an outcome.
    std::map<std::string, bool> journalled() const {
        std::map<std::string, bool> out;
        const fs::path file = remote / "commands.json";
        if (!fs::exists(file)) return out;
        const Json state = Json::parse(read(file));
        for (const auto& [id, entry] : state.at("entries").items()) out[id] = entry.contains("receipt");
        return out;
    }
};

}  // namespace

// A quit (SIGTERM) at a seeded random point of remote work: while a command
// is applied, while the answer to an acknowledgement's upload is in flight,
// while the broker is reached through a certificate the program does not
// trust; and while the mail password typed in the settings waits for a
// secret store that is stopped (SIGSTOP) or answers only its properties.
// Every round: the process is gone within 2 s with status 0, without a
// sanitizer report, the fans back with the system, every command it took
// has an outcome in its journal (applied or concluded as unknown), and a
// password the store did not take is said. At the end every such command
// has exactly one final uploaded to the service, any other final (the one
// published over MQTT) the same, none twice.
TEST_F(QuitProgram, AQuitAtAnyPointOfRemoteWorkOrAPasswordSaveEndsInTimeCleanlyAndOwesEachFinalOnce) {
    for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/libexec/at-spi2-registryd"})
        if (!fs::exists(needed)) GTEST_SKIP() << needed << " is missing";
    ASSERT_NO_FATAL_FAILURE(pair());
    enum class Kind { applying, answerInFlight, untrustedBroker, storeStopped, storeAnswersProperties };
    constexpr int kindCount = 5;
    const char* kindNames[kindCount] = {"applying", "with an answer in flight", "at an untrusted broker",
                                        "saving a password to a stopped keyring",
                                        "saving a password to a keyring that answers only its properties"};
    const int rounds = quitRounds();
    std::cout << "seed " << quitSeed() << ", " << rounds << " rounds\n";

    // The desktop of the password rounds: a display, the accessibility
    // registry on this session's bus (with the real keyring) and on a bus of
    // its own whose secret store answers only its properties.
    const std::string keyringBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    zt::ChildProcess registry({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, {},
                              home / "a11y-launcher.log");
    PropertiesOnlyStore propertiesOnly(home.path());
    ASSERT_TRUE(propertiesOnly.ready) << read(home / "properties-bus.log") << read(home / "properties-store.log");
    const std::string& propertiesBus = propertiesOnly.address;
    const std::map<std::string, std::string> onPropertiesBus{{"DBUS_SESSION_BUS_ADDRESS", propertiesBus}};
    // Its accessibility bus's socket goes under its runtime folder (or
    // home): ones of its own.
    const fs::path propertiesHome = home / "properties-home";
    fs::create_directories(propertiesHome / "run");
    fs::permissions(propertiesHome / "run", fs::perms::owner_all);
    zt::ChildProcess propertiesRegistry({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                        {{"DBUS_SESSION_BUS_ADDRESS", propertiesBus},
                                         {"HOME", propertiesHome.string()},
                                         {"XDG_RUNTIME_DIR", (propertiesHome / "run").string()}},
                                        home / "properties-a11y-launcher.log");
    // Made after the launchers, which so find no display to name their
    // buses on: each program finds the accessibility bus of its own session
    // bus, not the one the launcher started last named for the whole display.
    zt::VirtualDisplay display(home / "xvfb.log");
    const pid_t keyring = keyringProcess();
    ASSERT_GT(keyring, 0);

    std::set<std::string> sent;
    std::map<Kind, int> kinds;
    long slowest = 0;
    for (int round = 0; round < rounds; ++round) {
        const Kind kind = static_cast<Kind>(round % kindCount);
        ++kinds[kind];
        SCOPED_TRACE("round " + std::to_string(round) + ", " + kindNames[static_cast<int>(kind)]);
        const fs::path log = home / ("round-" + std::to_string(round) + ".log");
        const bool password = kind == Kind::storeStopped || kind == Kind::storeAnswersProperties;
        const int snapshots = snapshotCount();
        if (kind == Kind::untrustedBroker) service().delayReplies("agent/configuration", 0.8);
        const int requestsBefore = lastRequest();
        auto env = programEnvironment();
        std::vector<std::string> argv{appBinary};
        if (password) {
            env.insert_or_assign("QT_QPA_PLATFORM", "xcb");
            env.insert_or_assign("DISPLAY", display.name());
            env.insert_or_assign("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
            if (kind == Kind::storeAnswersProperties) env.insert_or_assign("DBUS_SESSION_BUS_ADDRESS", propertiesBus);
            argv.push_back("-openSettings");
        }
        const auto began = std::chrono::steady_clock::now();
        zt::ChildProcess app(argv, env, log);
        Continued continued;
        switch (kind) {
        case Kind::applying: {
            ASSERT_TRUE(came([&] { service().waitForSnapshot(device, snapshots, 60s); })) << read(log);
            const std::string mode = round % 2 ? "maximum" : "automatic";
            sent.insert(service().sendCommand(device, {{"kind", "setMode"}, {"mode", mode}}).at("commandID"));
            // A local apply takes tens of milliseconds: the quit lands before,
            // within or after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(0, 80)));
            break;
        }
        case Kind::answerInFlight: {
            ASSERT_TRUE(came([&] { service().waitForSnapshot(device, snapshots, 60s); })) << read(log);
            const int before = lastRequest();
            service().delayReplies("agent/ack", 0.4);
            sent.insert(service().sendCommand(device, {{"kind", "setMode"}, {"mode", "maximum"}}).at("commandID"));
            ASSERT_TRUE(came([&] { service().waitForRequest("agent/ack", before, 60s); })) << read(log);
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(0, 400)));
            break;
        }
        case Kind::untrustedBroker:
            // Its HTTPS session has read the authority already; the broker's
            // connection reads it once the configuration is in.
            ASSERT_TRUE(came([&] { service().waitForRequest("agent/configuration", requestsBefore, 60s); }))
                << read(log);
            fs::copy_file(strangers->authority, authority, fs::copy_options::overwrite_existing);
            // The configuration comes 0.8 s after it was asked for; the
            // broker's handshake starts then and fails.
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(800, 1300)));
            break;
        case Kind::storeStopped:
        case Kind::storeAnswersProperties: {
            // Typed as an assistive tool types, and not left: the quit saves it.
            const std::string typed = "typed-" + std::to_string(round);
            zt::ChildProcess typist({"/usr/bin/python3", ZEL_TYPE_INTO, std::string(AppBrand::name), "Alerts",
                                     "Password", typed},
                                    kind == Kind::storeAnswersProperties ? onPropertiesBus
                                                                         : std::map<std::string, std::string>{},
                                    home / "typist.log");
            ASSERT_EQ(typist.readLine(90s), "typed") << read(home / "typist.log") << read(log)
                                                     << read(home / "a11y-launcher.log")
                                                     << read(home / "properties-a11y-launcher.log");
            if (kind == Kind::storeStopped) {
                ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
                continued.pid = keyring;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(0, 300)));
            break;
        }
        }
        const auto asked = std::chrono::steady_clock::now();
        std::cout << "round " << round << ": quit after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(asked - began).count() << " ms\n";
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        const auto status = app.waitForExit(60s);
        const long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
        slowest = std::max(slowest, took);
        fs::copy_file(trusted, authority, fs::copy_options::overwrite_existing);
        const std::string text = read(log);
        EXPECT_EQ(status, 0) << text;
        // The quit holds to its own bound (1.2 s) as the program measured
        // it; the process's exit after it (the sanitizers' leak check) is
        // the machine's, held only to a bound that catches a hang.
        const auto quitLine = text.rfind("Quit took ");
        ASSERT_NE(quitLine, std::string::npos) << text;
        EXPECT_LE(std::stol(text.substr(quitLine + 10)), 1600) << text;
        EXPECT_LE(took, 10000) << text;
        EXPECT_FALSE(sanitizerReport(text)) << text;
        EXPECT_TRUE(zt::eventually([&] { return fansWith("automatic"); })) << text;
        if (kind == Kind::untrustedBroker)
            EXPECT_EQ(snapshotCount(), snapshots) << "a broker it does not trust was never reached\n" << text;
        if (password)
            EXPECT_NE(text.find("The mail password typed in Settings was not saved"), std::string::npos) << text;
        for (const auto& [id, finished] : journalled()) EXPECT_TRUE(finished) << id << " has no outcome\n" << text;
        if (HasFailure()) break;
    }
    std::cout << "rounds:";
    for (int k = 0; k < kindCount; ++k) std::cout << " " << kinds[static_cast<Kind>(k)] << " " << kindNames[k] << ";";
    std::cout << " slowest quit " << slowest << " ms\n";

    // What the program took is owed; a last run sends it.
    std::set<std::string> taken;
    for (const auto& [id, finished] : journalled()) taken.insert(Uuid::parse(id)->upper());
    const int snapshots = snapshotCount();
    zt::ChildProcess last({appBinary}, programEnvironment(), home / "last.log");
    ASSERT_TRUE(came([&] { service().waitForSnapshot(device, snapshots, 60s); })) << read(home / "last.log");
    int finals = 0;
    std::map<std::string, int> outcomes;
    for (const auto& id : sent) {
        if (!taken.contains(id)) continue;  // lost before the program had it (a clean session is not redelivered)
        const Json record = service().waitForAck(id, {}, 60s);
        int uploaded = 0;
        for (const auto& ack : record.at("acks")) {
            const std::string state = ack.at("result").at("state");
            if (state == "delivered" || state == "pending") continue;
            EXPECT_EQ(ack.at("result"), record.at("final").at("result")) << id << ": " << record.dump();
            if (ack.at("via") == "http") ++uploaded;
        }
        EXPECT_EQ(uploaded, 1) << id << ": " << record.dump();
        ++finals;
        ++outcomes[record.at("final").at("result").at("code").get<std::string>()];
    }
    std::cout << sent.size() << " commands sent, " << taken.size() << " taken by the program, " << finals
              << " with their final checked:";
    for (const auto& [code, count] : outcomes) std::cout << " " << count << " " << code;
    std::cout << "\n";
    ASSERT_EQ(::kill(last.pid(), SIGTERM), 0);
    EXPECT_EQ(last.waitForExit(60s), 0) << read(home / "last.log");
    EXPECT_FALSE(sanitizerReport(read(home / "last.log"))) << read(home / "last.log");
}

// The program killed (SIGKILL) at points of a remote fan speed's apply: just
// after it drives the fans, once its read-back matched, once it is stored,
// and at seeded moments after it was sent. At the next start nothing of a
// command that was not confirmed is stored, and a remote Manual drives the
// fans to what the user had, not to the speed that failed; each command gets
// one final at the service.
TEST_F(QuitProgram, AKillDuringARemoteSpeedLeavesNothingUnconfirmedStoredOrDriven) {
    ASSERT_NO_FATAL_FAILURE(pair());
    const auto stored = [this] {
        return AppSettings(std::make_shared<UserDefaults>("com.brennick.Zel", config, [](std::string_view) {}))
            .userSetMinRPMs();
    };
    {
        AppSettings settings(std::make_shared<UserDefaults>("com.brennick.Zel", config, [](std::string_view) {}));
        settings.setUserSetMinRPMs({2500, 2600});
        settings.setLinkFanSpeeds(false);
        ASSERT_TRUE(settings.defaults()->synchronize());
    }
    struct Round {
        std::optional<std::string> crashAt;  // else killed after `after` ms
        int after = 0;
    };
    std::vector<Round> rounds{{"remote-setFanRPM-driven"}, {"remote-setFanRPM-read-back"}, {"remote-setFanRPM-stored"}};
    for (int i = 0; i < 4; ++i) rounds.push_back({std::nullopt, milliseconds(0, 250)});
    std::vector<std::pair<std::string, bool>> sent;  // each command, and whether it may have been confirmed
    const auto fanTarget = [this] { return machine->fans().at(0).value("target", 0.0); };
    for (size_t round = 0; round <= rounds.size(); ++round) {
        const bool last = round == rounds.size();
        SCOPED_TRACE("round " + std::to_string(round) +
                     (last ? std::string(", the last start")
                           : rounds[round].crashAt ? ", killed at " + *rounds[round].crashAt
                                                   : ", killed " + std::to_string(rounds[round].after) + " ms after"));
        const std::vector<int64_t> before = stored();
        ASSERT_EQ(before.size(), 2u);
        const fs::path log = home / ("kill-" + std::to_string(round) + ".log");
        auto env = programEnvironment();
        if (!last && rounds[round].crashAt) env["ZEL_CRASH_AT"] = *rounds[round].crashAt;
        const int snapshots = snapshotCount();
        zt::ChildProcess app({appBinary}, env, log);
        ASSERT_TRUE(came([&] { service().waitForSnapshot(device, snapshots, 60s); })) << read(log);

        // A remote Manual drives what is stored. The first samples may move
        // the revision past the snapshot a command was made for: made again
        // for the one the refusal gives.
        Json manualDone;
        for (std::optional<uint64_t> revision; !manualDone.is_object() || revision;) {
            Json options = Json::object();
            if (revision) options["command"] = {{"expectedRevision", *revision}};
            const Json manual = service().sendCommand(device, {{"kind", "setMode"}, {"mode", "manual"}}, options);
            manualDone = service().waitForAck(manual.at("commandID"), {}, 60s);
            revision.reset();
            if (manualDone.at("final").at("result").at("code") == "revision_conflict")
                revision = manualDone.at("final").at("result").at("snapshot").at("revision").get<uint64_t>();
        }
        ASSERT_EQ(manualDone.at("final").at("result").at("state"), "applied") << manualDone.dump() << read(log);
        EXPECT_TRUE(zt::eventually([&] { return std::abs(fanTarget() - double(before[0])) < 1; }, 10s))
            << "driven at " << fanTarget() << ", stored " << before[0];
        if (last) {
            // Each command has its final at the service, by now owed from
            // the journal; none that may not have been confirmed "applied".
            // A kill between an upload and its being marked done sends the
            // same final again at the next start: every copy must agree.
            for (const auto& [taken, stores] : sent) {
                const std::string commandID = taken;
                // A final published before the kill may be uploaded only now.
                const auto uploaded = [&] {
                    std::set<std::string> finals;
                    const Json held = record(commandID);
                    for (const auto& ack : held.at("acks"))
                        if (ack.at("via") == "http" && ack.at("result").at("state") != "delivered") {
                            Json result = ack.at("result");
                            result.erase("completedAt");
                            finals.insert(result.dump());
                        }
                    return finals;
                };
                EXPECT_TRUE(zt::eventually([&] { return !uploaded().empty(); }, 30s)) << record(commandID).dump();
                EXPECT_EQ(uploaded().size(), 1u) << record(commandID).dump();
                const Json sentRecord = record(commandID);
                if (!stores) EXPECT_NE(sentRecord.at("final").at("result").at("state"), "applied") << sentRecord.dump();
            }
            ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
            EXPECT_EQ(app.waitForExit(60s), 0) << read(log);
            break;
        }

        const int64_t rpm = milliseconds(3000, 4500);
        uint64_t revision = manualDone.at("final").at("result").at("snapshot").at("revision");
        std::string id;
        std::optional<int> status;
        for (int tries = 0; tries < 5 && !status; ++tries) {
            id = service()
                     .sendCommand(device, {{"kind", "setFanRPM"}, {"fanID", 0}, {"rpm", rpm}},
                                  {{"command", {{"expectedRevision", revision}}}})
                     .at("commandID");
            if (!rounds[round].crashAt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(rounds[round].after));
                ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
                status = app.waitForExit(60s);
                break;
            }
            // Killed at its point, unless it was refused for a revision
            // that moved meanwhile.
            ASSERT_TRUE(zt::eventually(
                [&] {
                    status = app.waitForExit(0ms);
                    const Json sent = record(id);
                    return status || (sent.is_object() && !sent.at("final").is_null());
                },
                60s));
            if (!status) revision = record(id).at("final").at("result").at("snapshot").at("revision");
        }
        ASSERT_EQ(status, 128 + SIGKILL) << read(log);

        std::vector<int64_t> commanded = before;
        commanded[0] = rpm;
        const auto now = stored();
        rt::VirtualLoop loop;
        const auto entry = CommandJournal(remote / "commands.json", loop).lookup(*Uuid::parse(id));
        const bool applied = entry && entry->result && entry->result->state == CommandState::applied;
        const std::optional<std::string>& at = rounds[round].crashAt;
        std::cout << "round " << round << ": stored [" << now[0] << ", " << now[1] << "] after " << rpm << " rpm, "
                  << (entry && entry->result ? entry->result->code : entry ? "reserved" : "not taken") << "\n";
        if (at == "remote-setFanRPM-stored") {
            EXPECT_EQ(now, commanded) << "confirmed, then stored";
        } else if (at) {
            EXPECT_EQ(now, before) << "stored before it was confirmed";
        } else if (now != before) {
            // Only a confirmed command stores: one whose outcome the kill cut
            // short may have been.
            EXPECT_EQ(now, commanded);
            EXPECT_TRUE(applied || (entry && entry->result && entry->result->code == "execution_indeterminate"))
                << (entry && entry->result ? entry->result->code : "no outcome");
        }
        if (entry) sent.emplace_back(Uuid::parse(id)->upper(), now == commanded);
    }
}
