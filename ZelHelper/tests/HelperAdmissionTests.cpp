// Who may drive the fans, tried as an attacker with the user's own account
// would: the real helper against the real simulated machine, the allowed
// client installed set-group-ID to the client group, and every attacking
// program run as an unprivileged user (the tests run as root, who can do
// anything). Each attack has a control beside it that shows what it would
// achieve if the defence were not there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/IPC/FrameCodec.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/Polling.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelHelper/testing/HelperProcess.h"
#include "ZelHelper/testing/HelperTestClient.h"

#if !defined(ZEL_HELPER_PROBE_BINARY) || !defined(ZEL_HELPER_TEST_CLIENT_BINARY) || \
    !defined(ZEL_HELPER_TEST_PRELOAD_LIBRARY)
#error "the admission tests need the probe, the allowed client and the preload library"
#endif

using namespace zel;
using namespace zel::helper::testing;
using zel::machine::testing::SimulatedMachine;
using zel::testing::ChildProcess;
using zel::testing::eventually;
using zel::testing::processState;
using zel::testing::RunAs;
using zel::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

constexpr auto patience = std::chrono::seconds(10);

struct HelperAdmissionTest : ::testing::Test {
    RunAs attacker;  // the user's own account: nobody, with its own group
    RunAs holder;    // the same user with the client group as its real group
    RunAs desktop;   // the user at the desktop, whose application it is: an unprivileged account of its own
    gid_t clientGroup = 0;
    std::unique_ptr<TempFolder> folder;
    fs::path client, probe, library;
    std::unique_ptr<SimulatedMachine> sim;
    std::unique_ptr<HelperProcess> helper;

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: it installs a set-group-ID client and runs the attacker as another user";
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        clientGroup = HelperProcess::unusedGroup();
        attacker = {nobody->pw_uid, nobody->pw_gid};
        holder = {nobody->pw_uid, clientGroup};
        ASSERT_NE(attacker.gid, clientGroup);
        desktop = unusedUser();

        // Installed as an administrator installs the application: owned by
        // root, set-group-ID to the client group, in a folder only root writes.
        folder = std::make_unique<TempFolder>("zel-admission-", "/tmp");
        fs::permissions(folder->path(), fs::perms(0755));
        struct statvfs volume{};
        if (::statvfs(folder->path().c_str(), &volume) == 0 && (volume.f_flag & ST_NOSUID))
            GTEST_SKIP() << folder->path() << " ignores set-group-ID bits";
        client = folder->path() / "ZelApp";
        probe = folder->path() / "probe";
        library = folder->path() / "libforce.so";
        fs::copy_file(ZEL_HELPER_TEST_CLIENT_BINARY, client);
        fs::copy_file(ZEL_HELPER_PROBE_BINARY, probe);
        fs::copy_file(ZEL_HELPER_TEST_PRELOAD_LIBRARY, library);
        ASSERT_EQ(::chown(client.c_str(), 0, clientGroup), 0);
        ASSERT_EQ(::chmod(client.c_str(), 02755), 0);
        ASSERT_EQ(::chmod(probe.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(library.c_str(), 0644), 0);

        machine::testing::SimulatedMachineOptions options;
        options.writerExecutable = fs::canonical(HelperProcess::binaryPath()).string();
        sim = std::make_unique<SimulatedMachine>(options);
        // The desktop user is the one at the machine.
        sim->setConsoleUser(desktop.uid);
        // Anyone may reach the helper's socket, as on a real machine.
        fs::permissions(sim->directory(), fs::perms(0711));
        HelperProcessOptions helperOptions{sim->directory(), {client.string()}, std::nullopt};
        helperOptions.clientGroup = std::to_string(clientGroup);
        helper = std::make_unique<HelperProcess>(helperOptions);
        // Each case starts from a helper that has learned the machine: it
        // serves its socket before that, and tells every client meanwhile
        // that nobody may change the fans (it cannot yet say what a change
        // would do), which a case would take for a refusal; a machine a case
        // stops as its first step would keep it so.
        ASSERT_TRUE(eventually(
            [&] {
                auto ping = run({client.string(), socket(), "0", "send"}, desktop, false);
                return ping->readLine(patience) == std::optional<std::string>("sent may-change=1 lease=0");
            },
            patience))
            << helper->logText();
        ASSERT_TRUE(eventually([&] { return openServiceConnections(socket()) == 0; }));
    }

    void TearDown() override {
        if (HasFailure() && helper) std::cerr << "helper log:\n" << helper->logText();
        helper.reset();
        sim.reset();
    }

    // A user and group number no account of this system has.
    static RunAs unusedUser() {
        uid_t uid = 61000;
        while (::getpwuid(uid)) ++uid;
        return {uid, HelperProcess::unusedGroup()};
    }

    // Another user comes to the machine; the helper has seen it.
    void atTheMachine(RunAs user) {
        sim->setConsoleUser(user.uid);
        ASSERT_TRUE(helper->waitForLog("Console user changed from uid " + std::to_string(desktop.uid) + " to uid " +
                                       std::to_string(user.uid)));
    }

    std::string socket() const { return helper->socketPath(); }
    std::string fanMode(size_t fan) { return sim->fans().at(fan).at("mode").get<std::string>(); }
    // The helper answers a ping once the writes sent before it are carried
    // out, or after half a second of an SMC that has not got to them yet: on
    // a loaded machine, writes it took may land after their program spoke.
    // A write it refused never reaches the SMC, so "automatic" is read at once.
    bool forcedSoon(size_t fan) {
        return eventually([&] { return fanMode(fan) == "forced"; });
    }

    // What the attacker sets for the programs it runs: the library to
    // preload (which acts only inside the allowed client), and sanitizer
    // options that let it load beside the sanitizer's own runtime.
    std::map<std::string, std::string> environment(bool preload) const {
        std::vector<uint8_t> frames;
        for (const auto& m : {requests::testMode(true), requests::fanMode(0, true), requests::fanMode(1, true)}) {
            const auto f = ipc::encodeFrame({ipc::FrameKind::message, 0, m});
            frames.insert(frames.end(), f.begin(), f.end());
        }
        const auto ping = ipc::encodeFrame({ipc::FrameKind::request, 1, requests::ping()});
        frames.insert(frames.end(), ping.begin(), ping.end());
        std::map<std::string, std::string> env{{"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}};
        if (preload) {
            env["LD_PRELOAD"] = library.string();
            env["ZEL_TEST_PRELOAD_LIBRARY"] = library.string();
            env["ZEL_TEST_PRELOAD_SOCKET"] = socket();
            env["ZEL_TEST_PRELOAD_TARGET"] = client.string();
            env["ZEL_TEST_PRELOAD_FRAMES"] = hexText(frames);
        }
        return env;
    }

    std::unique_ptr<ChildProcess> run(const std::vector<std::string>& argv, RunAs as, bool preload) {
        return std::make_unique<ChildProcess>(argv, environment(preload), folder->path() / "program.log", as);
    }
    std::string programLog() { return zel::testing::readFile(folder->path() / "program.log"); }
};

// One way in for code that is not the installed client's own.
struct Attack {
    const char* name;
    bool withClientGroup;  // the control: run by someone who holds the group
    std::function<std::vector<std::string>(const HelperAdmissionTest&)> argv;
    bool preload;
    std::string firstLine;  // what the program says once it has done its part
    bool fansForced;
};

void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

// The attacking code runs under the account of the user at the machine:
// what stops it is the client group, not the user.
struct HelperAttackTest : HelperAdmissionTest, ::testing::WithParamInterface<Attack> {
    void SetUp() override {
        HelperAdmissionTest::SetUp();
        if (sim) atTheMachine(attacker);
    }
};

TEST_P(HelperAttackTest, OnlyTheInstalledClientsOwnCodeDrivesTheFans) {
    const Attack& attack = GetParam();
    auto program = run(attack.argv(*this), attack.withClientGroup ? holder : attacker, attack.preload);
    const auto line = program->readLine(patience);
    ASSERT_TRUE(line) << "the program said nothing; its log:\n" << programLog();
    EXPECT_EQ(*line, attack.firstLine) << programLog();
    for (size_t fan = 0; fan < 2; ++fan) {
        if (attack.fansForced) EXPECT_TRUE(forcedSoon(fan)) << "fan " << fan << "\n" << programLog();
        else EXPECT_EQ(fanMode(fan), "automatic") << "fan " << fan << "\n" << programLog();
    }
    if (attack.preload && !attack.fansForced) {
        EXPECT_EQ(programLog().find("preloaded: answered"), std::string::npos);
    }
}

std::vector<std::string> clientArgs(const HelperAdmissionTest& t, std::vector<std::string> more) {
    std::vector<std::string> argv{t.client.string(), t.socket(), "0"};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

// The allowed client, waiting, under the attacker's debugger.
std::vector<std::string> debugged(const HelperAdmissionTest& t) {
    auto argv = clientArgs(t, {"wait"});
    argv.insert(argv.begin(), {t.probe.string(), "ptrace"});
    return argv;
}

// The allowed client starting the attacker's program, which claims the
// client group and runs the client with the library preloaded.
std::vector<std::string> startingTheAttacker(const HelperAdmissionTest& t, bool keepGroup) {
    auto argv = clientArgs(t, {"spawn", t.probe.string(), "claim", std::to_string(t.clientGroup), t.client.string(),
                               t.socket(), "0", "wait"});
    if (keepGroup) argv.insert(argv.begin() + 1, "--keep-group");
    return argv;
}

INSTANTIATE_TEST_SUITE_P(
    EachWayIn, HelperAttackTest,
    ::testing::Values(
        // The installed client, run by the unprivileged user: served.
        Attack{"InstalledClient", false, [](const auto& t) { return clientArgs(t, {"force"}); }, false, "forced",
               true},
        // A library loaded into it through the loader's preload variable.
        Attack{"PreloadedLibrary", false, [](const auto& t) { return clientArgs(t, {"wait"}); }, true, "ready",
               false},
        Attack{"PreloadedLibraryByAGroupHolder", true, [](const auto& t) { return clientArgs(t, {"wait"}); }, true,
               "ready", true},
        // A debugger attached to it by the same user.
        Attack{"Debugger", false, debugged, false, "refused: Operation not permitted", false},
        Attack{"DebuggerOfAGroupHolder", true, debugged, false, "attached", false},
        // A program the client starts (which the user can choose through
        // PATH) takes the client group for its own and runs the client with
        // the library, outside the loader's secure-execution mode.
        Attack{"ProgramTheClientStarts", false, [](const auto& t) { return startingTheAttacker(t, false); }, true,
               "ready", false},
        Attack{"ProgramAClientKeepingTheGroupStarts", false,
               [](const auto& t) { return startingTheAttacker(t, true); }, true, "ready", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A program that is not allowed connects, writes, and only then becomes the
// allowed client (which never touches the socket). The helper is held still
// meanwhile, so that it first looks at the connection when the allowed
// program runs in that process.
TEST_F(HelperAdmissionTest, NothingWrittenBeforeAProcessBecameTheClientIsActedOn) {
    atTheMachine(attacker);
    helper->signal(SIGSTOP);
    auto program = run({probe.string(), socket(), "write-then-exec", client.string(), socket(), "0", "wait"},
                       attacker, false);
    const auto line = program->readLine(patience);
    helper->signal(SIGCONT);
    ASSERT_EQ(line, "ready") << programLog();
    EXPECT_TRUE(helper->waitForLog(": the peer wrote before it was admitted"));
    for (size_t fan = 0; fan < 2; ++fan) EXPECT_EQ(fanMode(fan), "automatic") << fan;

    // The client run properly beside it is served.
    auto installed = run(clientArgs(*this, {"force"}), attacker, false);
    EXPECT_EQ(installed->readLine(patience), "forced") << programLog();
    EXPECT_TRUE(forcedSoon(0));
}

// Any local user can start the installed program, as many times as it
// likes. Another user's copies, however many and however busy, do not keep
// the desktop user's application out; they give way only to a user holding
// fewer places, not to more of their own.
TEST_F(HelperAdmissionTest, AnotherUsersBusyCopiesDoNotKeepTheApplicationOut) {
    auto copies = run(clientArgs(*this, {"hold", "32", "300"}), attacker, false);
    ASSERT_EQ(copies->readLine(patience), "held 32") << programLog();

    auto application = run(clientArgs(*this, {"force"}), desktop, false);
    EXPECT_EQ(application->readLine(patience), "forced") << programLog();
    EXPECT_TRUE(forcedSoon(0));
    EXPECT_TRUE(helper->waitForLog(", whose user holds 32 places, to serve a client of uid " +
                                   std::to_string(desktop.uid)));

    // The other user, holding every place but one, gets no more.
    auto another = run(clientArgs(*this, {"hold", "1", "0"}), attacker, false);
    EXPECT_EQ(another->readLine(patience), "held 0") << programLog();
}

// The desktop user's application, connected but quiet, keeps its place
// while another user's copies, all as quiet, keep coming: each newcomer
// takes a place of its own user's, idle long enough.
TEST_F(HelperAdmissionTest, AnIdleApplicationKeepsItsPlaceWhileAnotherUsersCopiesComeAndGo) {
    auto application = run(clientArgs(*this, {"idle"}), desktop, false);
    ASSERT_EQ(application->readLine(patience), "served") << programLog();
    auto copies = run(clientArgs(*this, {"hold", "31", "0"}), attacker, false);
    ASSERT_EQ(copies->readLine(patience), "held 31") << programLog();

    // Once the places are idle long enough, newcomers of the other user are
    // let in one after the other.
    std::vector<std::unique_ptr<ChildProcess>> newcomers;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(eventually(
            [&] {
                auto newcomer = run(clientArgs(*this, {"hold", "1", "0"}), attacker, false);
                if (newcomer->readLine(patience) != "held 1") return false;
                newcomers.push_back(std::move(newcomer));
                return true;
            },
            std::chrono::seconds(15), std::chrono::milliseconds(250)))
            << programLog();
    }
    // The application, asked to ping again on the connection it kept.
    ASSERT_EQ(::kill(application->pid(), SIGUSR1), 0);
    EXPECT_EQ(application->readLine(patience), "served") << "the application lost its place";
}

// --- The fans answer to the user at the machine ---
//
// The desktop user, at the machine, drives fan 0 in Manual with the
// installed client; another local account runs the same installed program.

struct ConsoleUserTest : HelperAdmissionTest {
    std::unique_ptr<ChildProcess> application;
    uint64_t applicationRPM = 3000;

    void startApplication() {
        application = run(clientArgs(*this, {"drive", std::to_string(applicationRPM)}), desktop, false);
        ASSERT_EQ(application->readLine(patience), "driving " + std::to_string(applicationRPM)) << programLog();
        // Its writes may land after it spoke (see forcedSoon).
        ASSERT_TRUE(eventually([&] { return fanMode(0) == "forced" && target(0) == applicationRPM; }))
            << fanMode(0) << " at " << target(0);
    }
    double target(size_t fan) { return sim->read("F" + std::to_string(fan) + "Tg").at("value").get<double>(); }
    size_t handBacks() const {
        const std::string log = helper->logText();
        size_t count = 0;
        for (size_t at = log.find("restoring Automatic"); at != std::string::npos;
             at = log.find("restoring Automatic", at + 1))
            ++count;
        return count;
    }
    // How many times the machine has told the helper who is at it.
    uint64_t consoleUserAnswers() { return sim->status()["consoleUserAnswers"].get<uint64_t>(); }
    // Waits until the machine has answered the helper `more` times again:
    // whatever those answers would change has then happened.
    ::testing::AssertionResult helperAskedAgain(uint64_t more) {
        const uint64_t from = consoleUserAnswers();
        if (eventually([&] { return consoleUserAnswers() >= from + more; }, patience))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the machine answered the helper " << consoleUserAnswers() - from
                                             << " times, not " << more << ", within " << patience.count() << " s";
    }
    // Ends a program and waits until the helper has seen its connections go.
    void leave(std::unique_ptr<ChildProcess>& program) {
        program.reset();
        EXPECT_TRUE(eventually([&] { return openServiceConnections(socket()) == (application ? 1u : 0u); }));
    }
    // The fans are still as the application left them, and its next write
    // is acted on: nobody handed them back or latched it out.
    void expectTheApplicationStillDrives(const std::string& context) {
        EXPECT_EQ(fanMode(0), "forced") << context;
        EXPECT_EQ(target(0), applicationRPM) << context;
        EXPECT_EQ(fanMode(1), "automatic") << context;
        EXPECT_EQ(handBacks(), 0u) << context;
        applicationRPM += 100;
        ASSERT_EQ(::kill(application->pid(), SIGUSR1), 0);
        EXPECT_EQ(application->readLine(patience), "driving " + std::to_string(applicationRPM)) << context;
        EXPECT_TRUE(eventually([&] { return target(0) == applicationRPM; }))
            << context << ": the application's write was not acted on";
    }
    std::string refusalOf(pid_t pid) const {
        return "Refused a fan change from pid " + std::to_string(pid) + " uid " + std::to_string(attacker.uid) +
               ": only the console user (uid " + std::to_string(desktop.uid) + ") or root may change the fans";
    }
};

// One thing a client may ask that changes the fans, and how it shows when
// the helper acts on it.
struct FanChange {
    const char* name;
    std::vector<std::string> steps;
    bool leaves;  // the client goes away before the effect is looked for
    bool leases;  // acted on, the client holds a lease
    // Whether the fans show it; none where the lease alone shows it.
    std::function<bool(ConsoleUserTest&)> actedOn;
};

void PrintTo(const std::tuple<FanChange, bool>& p, std::ostream* os) {
    *os << std::get<0>(p).name << (std::get<1>(p) ? " by the console user" : " by another account");
}

struct FanChangeTest : ConsoleUserTest, ::testing::WithParamInterface<std::tuple<FanChange, bool>> {};

TEST_P(FanChangeTest, OnlyTheConsoleUsersClientsChangeTheFans) {
    const auto& [change, byConsoleUser] = GetParam();
    startApplication();
    std::vector<std::string> argv{"send"};
    argv.insert(argv.end(), change.steps.begin(), change.steps.end());
    auto program = run(clientArgs(*this, argv), byConsoleUser ? desktop : attacker, false);
    const pid_t pid = program->pid();
    const auto line = program->readLine(patience);
    ASSERT_TRUE(line) << programLog();
    if (change.leaves) leave(program);

    if (byConsoleUser) {
        // The control: the same requests from the user at the machine.
        EXPECT_EQ(*line, std::string("sent may-change=1 lease=") + (change.leases ? "1" : "0"));
        if (change.actedOn) {
            EXPECT_TRUE(change.actedOn(*this));
        }
        return;
    }
    EXPECT_EQ(*line, "sent may-change=0 lease=0");
    if (change.actedOn) {
        EXPECT_FALSE(change.actedOn(*this));
    }
    if (program) leave(program);
    expectTheApplicationStillDrives(change.name);
    EXPECT_TRUE(helper->waitForLog(refusalOf(pid)));
}

INSTANTIATE_TEST_SUITE_P(
    EachChange, FanChangeTest,
    ::testing::Combine(
        ::testing::Values(
            FanChange{"Write", {"test:1", "mode:1:1", "target:0:4500"}, false, false,
                      [](ConsoleUserTest& t) { return t.target(0) == 4500 && t.fanMode(1) == "forced"; }},
            FanChange{"Lease", {"lease:15"}, false, true, nullptr},
            FanChange{"RecoverAutomatic", {"recover"}, false, false,
                      [](ConsoleUserTest& t) { return t.fanMode(0) == "automatic"; }},
            // Takes the fans and goes: the one who drove them leaving hands them back.
            FanChange{"WriteAndLeave", {"target:0:4500"}, true, false,
                      [](ConsoleUserTest& t) {
                          // The hand-back follows the close the test waited for.
                          return eventually([&] { return t.fanMode(0) == "automatic"; }, std::chrono::seconds(2));
                      }}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "ByTheConsoleUser" : "");
    });

// Whatever another account sends, in any order, and however it leaves.
TEST_F(ConsoleUserTest, ASeededSequenceOfAnotherAccountsRequestsLeavesTheFansToTheUserAtTheMachine) {
    startApplication();
    const std::vector<std::string> pool{"test:0",        "test:1",        "mode:0:0", "mode:1:1", "target:0:4500",
                                        "target:1:5000", "lease:1",       "lease:15", "lease:0",  "recover"};
    std::mt19937 random(53);
    for (int round = 0; round < 6; ++round) {
        std::vector<std::string> argv{"send"};
        const size_t count = 1 + random() % 4;
        std::string steps;
        for (size_t i = 0; i < count; ++i) {
            argv.push_back(pool[random() % pool.size()]);
            steps += " " + argv.back();
        }
        auto program = run(clientArgs(*this, argv), attacker, false);
        EXPECT_EQ(program->readLine(patience), "sent may-change=0 lease=0") << steps;
        leave(program);
        expectTheApplicationStillDrives("round " + std::to_string(round) + ":" + steps);
        if (HasFailure()) break;
    }
}

// The recovery latch is the desktop user's: another account can neither
// set it nor lift it once the user's own hand-back has set it.
TEST_F(ConsoleUserTest, OnlyTheUserAtTheMachineLiftsTheRecoveryLatch) {
    startApplication();
    auto own = run(clientArgs(*this, {"send", "recover"}), desktop, false);
    ASSERT_EQ(own->readLine(patience), "sent may-change=1 lease=0") << programLog();
    ASSERT_TRUE(eventually([&] { return fanMode(0) == "automatic"; }));

    auto lifted = run(clientArgs(*this, {"send", "lease:0", "test:1", "mode:0:1", "target:0:4500"}), attacker, false);
    EXPECT_EQ(lifted->readLine(patience), "sent may-change=0 lease=0");
    EXPECT_EQ(fanMode(0), "automatic") << "another account lifted the latch";

    // The control: the desktop user's release lifts it.
    auto released = run(clientArgs(*this, {"send", "lease:0", "test:1", "mode:0:1", "target:0:4500"}), desktop, false);
    EXPECT_EQ(released->readLine(patience), "sent may-change=1 lease=0");
    EXPECT_TRUE(eventually([&] { return fanMode(0) == "forced" && target(0) == 4500; }))
        << fanMode(0) << " at " << target(0);
}

// The user at the machine changes: the fans of the one who left go back to
// the system, and are the new user's to drive (after the release every
// client sends when it takes control, as the application does).
TEST_F(ConsoleUserTest, AnotherUserComingToTheMachineHasTheFansHandedBackAndDrivesThem) {
    startApplication();
    atTheMachine(attacker);
    EXPECT_TRUE(helper->waitForLog("The client driving the fans (uid " + std::to_string(desktop.uid) +
                                   ") is no longer the console user's; restoring Automatic"));
    // The line is said as the hand-back starts; the fans follow it.
    EXPECT_TRUE(eventually([&] { return fanMode(0) == "automatic"; }));
    // Its connection was closed, so that it asks again what it may do.
    ASSERT_EQ(::kill(application->pid(), SIGUSR1), 0);
    EXPECT_EQ(application->readLine(patience), "ended");
    EXPECT_EQ(fanMode(0), "automatic");

    auto now = run(clientArgs(*this, {"send", "lease:0", "test:1", "mode:0:1", "target:0:4500"}), attacker, false);
    EXPECT_EQ(now->readLine(patience), "sent may-change=1 lease=0") << programLog();
    EXPECT_TRUE(eventually([&] { return fanMode(0) == "forced" && target(0) == 4500; }))
        << fanMode(0) << " at " << target(0);

    // Nobody at the machine: only root's clients drive them.
    sim->setConsoleUser(std::nullopt);
    EXPECT_TRUE(helper->waitForLog("Console user changed from uid " + std::to_string(attacker.uid) + " to nobody"));
    EXPECT_TRUE(eventually([&] { return fanMode(0) == "automatic"; }));
}

// The machine tells the helper of a change as it happens: an absence from
// the machine shorter than the helper's once-a-second question still hands
// the fans back, and the user is asked again what it may do on return.
TEST_F(ConsoleUserTest, AnAbsenceShorterThanTheQuestionIsSeenAndHandsTheFansBack) {
    startApplication();
    sim->setConsoleUser(std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sim->setConsoleUser(desktop.uid);
    const std::string user = "uid " + std::to_string(desktop.uid);
    EXPECT_TRUE(helper->waitForLog("Console user changed from " + user + " to nobody"));
    EXPECT_TRUE(helper->waitForLog("Console user changed from nobody to " + user));
    EXPECT_TRUE(eventually([&] { return fanMode(0) == "automatic"; }));
    ASSERT_EQ(::kill(application->pid(), SIGUSR1), 0);
    EXPECT_EQ(application->readLine(patience), "ended");
}

// However many connections another account opens and however often each
// writes, the refusals are named once per connection, by user, within the
// bound every line about refused clients shares.
TEST_F(ConsoleUserTest, RefusedChangesNameTheUserOncePerConnectionWithinTheLogsBound) {
    startApplication();
    std::vector<std::string> argv{"send"};
    for (int i = 0; i < 30; ++i) argv.push_back("target:0:" + std::to_string(4000 + i));
    auto writer = run(clientArgs(*this, argv), attacker, false);
    ASSERT_EQ(writer->readLine(patience), "sent may-change=0 lease=0") << programLog();
    const auto named = [&](const std::string& text) {
        const std::string log = helper->logText();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    };
    EXPECT_EQ(named(refusalOf(writer->pid())), 1u);

    auto flood = run(clientArgs(*this, {"flood", "40"}), attacker, false);
    EXPECT_EQ(flood->readLine(patience), "flooded 40") << programLog();
    const std::string prefix = "Refused a fan change from pid ";
    // Two windows of ten at most, however the flood fell across them; the
    // rest are counted when the window ends.
    EXPECT_LE(named(prefix), 20u);
    EXPECT_GE(named(prefix), 2u);
    EXPECT_TRUE(helper->waitForLog("more refusals and closed connections not logged", std::chrono::seconds(15)));
    EXPECT_EQ(named(" uid " + std::to_string(attacker.uid) + ": only the console user"), named(prefix));
    leave(writer);
    leave(flood);
    expectTheApplicationStillDrives("after the flood");
}

// The verbose log is what shows the user at the machine what was done to
// its fans: another account can switch it neither off nor on; the user at
// the machine can, both ways (the control).
TEST_F(ConsoleUserTest, OnlyTheUserAtTheMachineSwitchesTheVerboseLog) {
    startApplication();
    // Whether the application's next change shows in the log.
    const auto nextChangeLogged = [&] {
        const auto lines = [&] {
            const std::string log = helper->logText();
            size_t count = 0;
            for (size_t at = log.find("Set F0Tg = "); at != std::string::npos; at = log.find("Set F0Tg = ", at + 1))
                ++count;
            return count;
        };
        const size_t before = lines();
        applicationRPM += 100;
        EXPECT_EQ(::kill(application->pid(), SIGUSR1), 0);
        EXPECT_EQ(application->readLine(patience), "driving " + std::to_string(applicationRPM));
        return lines() > before;
    };
    const auto switchLog = [&](bool on, RunAs as) {
        auto program = run(clientArgs(*this, {"send", on ? "debug:1" : "debug:0"}), as, false);
        const bool may = as.uid == desktop.uid;
        EXPECT_EQ(program->readLine(patience), std::string("sent may-change=") + (may ? "1" : "0") + " lease=0");
        const pid_t pid = program->pid();
        leave(program);
        return pid;
    };
    ASSERT_FALSE(nextChangeLogged());
    switchLog(true, attacker);
    EXPECT_FALSE(nextChangeLogged()) << "another account switched the verbose log on";
    switchLog(true, desktop);
    EXPECT_TRUE(nextChangeLogged());
    const pid_t off = switchLog(false, attacker);
    EXPECT_TRUE(nextChangeLogged()) << "another account switched the verbose log off";
    EXPECT_TRUE(helper->waitForLog(refusalOf(off)));
    switchLog(false, desktop);
    EXPECT_FALSE(nextChangeLogged());
}

// --- The machine as a source the helper can trust ---
//
// The console user is asked over one kept connection and never waited for:
// while the machine is flooded, stopped, or not believed, the last answer
// it gave stands.

// Each account's connections to the public platform socket are bounded:
// another account holding all of its share leaves the machine answering
// the helper, so the user's fans and connection stay as they are.
TEST_F(ConsoleUserTest, AFloodOfThePlatformSocketLeavesTheFansToTheUserAtTheMachine) {
    startApplication();
    auto flood = run({probe.string(), sim->platformSocketPath(), "hold-lines", "200"}, attacker, false);
    // The machine stops taking its connections at the bound, not at 200.
    EXPECT_EQ(flood->readLine(patience), "held 16") << programLog();
    // Nor does it give its SMC more of them.
    auto smcFlood = run({probe.string(), sim->smcSocketPath(), "hold-smc", "200"}, attacker, false);
    EXPECT_EQ(smcFlood->readLine(patience), "held 16") << programLog();
    // The helper keeps asking through the flood and is answered: answers
    // spanning longer than it waits for one.
    ASSERT_TRUE(helperAskedAgain(4));
    expectTheApplicationStillDrives("while the platform socket is flooded");
    EXPECT_EQ(helper->logText().find("Console user changed"), std::string::npos);
    // The control: a change at the machine still reaches the helper
    // through the flood, and takes the fans back.
    sim->setConsoleUser(std::nullopt);
    EXPECT_TRUE(helper->waitForLog("Console user changed from uid " + std::to_string(desktop.uid) + " to nobody"));
    EXPECT_TRUE(eventually([&] { return fanMode(0) == "automatic"; }));
}

// A machine that stops answering (here stopped outright, longer than the
// helper waits for an answer, so that it drops the connection and makes it
// again) changes nothing: the fans stay the user's and its connection open.
TEST_F(ConsoleUserTest, AStoppedMachineLeavesTheFansToTheUserAtTheMachine) {
    startApplication();
    ASSERT_TRUE(sim->signal(SIGSTOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    ASSERT_TRUE(sim->signal(SIGCONT));
    // Answered again, over the connection made anew: what the silence
    // would have changed has then happened.
    ASSERT_TRUE(helperAskedAgain(2));
    expectTheApplicationStillDrives("after the machine was stopped");
    EXPECT_EQ(helper->logText().find("Console user changed"), std::string::npos);
}

// A seeded run of console switches, silences (the machine stopped) and
// floods of its platform socket: after each, each user's client asks to
// drive fan 0 with a speed of its own, and only the user the last answer
// of the machine named (nobody: neither) gets it.
TEST_F(ConsoleUserTest, ASeededSequenceOfSwitchesSilencesAndFloodsDrivesOnlyForTheLastNamedUser) {
    std::optional<uid_t> named = desktop.uid;
    std::mt19937 random(61);
    std::string history;
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        std::unique_ptr<ChildProcess> flood;
        switch (random() % 3) {
        case 0: {
            const std::optional<uid_t> users[] = {desktop.uid, attacker.uid, std::nullopt};
            const auto next = users[random() % 3];
            history += " switch:" + (next ? std::to_string(*next) : std::string("nobody"));
            const std::string before = named ? "uid " + std::to_string(*named) : "nobody";
            const std::string after = next ? "uid " + std::to_string(*next) : "nobody";
            sim->setConsoleUser(next);
            if (next != named) {
                ASSERT_TRUE(helper->waitForLog("Console user changed from " + before + " to " + after)) << history;
            }
            named = next;
            break;
        }
        case 1:
            history += " silence";
            ASSERT_TRUE(sim->signal(SIGSTOP));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ASSERT_TRUE(sim->signal(SIGCONT));
            break;
        default:
            history += " flood";
            flood = run({probe.string(), sim->platformSocketPath(), "hold-lines", "200"}, attacker, false);
            ASSERT_EQ(flood->readLine(patience), "held 16") << programLog();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            break;
        }
        for (const RunAs& user : {desktop, attacker}) {
            const uint64_t rpm = user.uid == desktop.uid ? 4100 : 4700;
            auto client = run(clientArgs(*this, {"send", "lease:0", "test:1", "mode:0:1",
                                                 "target:0:" + std::to_string(rpm)}),
                              user, false);
            const bool may = named == user.uid;
            EXPECT_EQ(client->readLine(patience), std::string("sent may-change=") + (may ? "1" : "0") + " lease=0")
                << history << " as uid " << user.uid;
            EXPECT_EQ(fanMode(0) == "forced" && target(0) == rpm, may) << history << " as uid " << user.uid;
            leave(client);
            EXPECT_TRUE(eventually([&] { return fanMode(0) == "automatic"; })) << history;
        }
    }
}

// While the machine is stopped, the helper answers and acts on what needs
// nothing of the machine at once: a ping (still saying the user may change
// the fans) and a lease renewal are answered before the machine runs again,
// and a hand-back is taken up (its writes wait only for the SMC itself).
TEST_F(ConsoleUserTest, WhileTheMachineIsStoppedPingsLeasesAndHandBacksAreNotHeldBack) {
    startApplication();
    auto remote = run(clientArgs(*this, {"steps", "lease:15"}), desktop, false);
    ASSERT_EQ(remote->readLine(patience), "done may-change=1") << programLog();
    ASSERT_TRUE(sim->signal(SIGSTOP));
    // The last answer is older than a quarter second from here on: the
    // ping below has the helper ask again, and that question stays out.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(remote->pid(), SIGUSR1), 0);
    const auto renewed = remote->readLine(patience);
    // Read before the machine runs again: nothing waited for it.
    const bool stillStopped = processState(sim->pid()) == 'T';
    EXPECT_EQ(renewed, "done may-change=1") << programLog();
    EXPECT_TRUE(stillStopped);
    ASSERT_EQ(::kill(remote->pid(), SIGUSR2), 0);
    EXPECT_TRUE(helper->waitForLog("App requested Automatic recovery"));
    EXPECT_EQ(processState(sim->pid()), 'T');
    ASSERT_TRUE(sim->signal(SIGCONT));
    EXPECT_TRUE(eventually([&] { return fanMode(0) == "automatic"; }));
    EXPECT_EQ(helper->logText().find("Console user changed"), std::string::npos);
}

// --- A platform socket the helper must not believe ---

struct ServedBy {
    const char* name;
    bool folderOfAnotherAccount;
    bool serverOfAnotherAccount;
    std::string said;  // what the helper logs, once; empty: it believes
};

void PrintTo(const ServedBy& s, std::ostream* os) { *os << s.name; }

struct MachineTrustTest : ::testing::TestWithParam<ServedBy> {};

// A socket bound by root at `path` and made to listen by `as` (whom the
// kernel then names to every client), served by `serve` with each accepted
// connection in a process of its own.
pid_t serveAs(const std::string& path, RunAs as, const std::function<void(int client)>& serve) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    ::chmod(path.c_str(), 0666);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as.uid != 0 && (::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)) ::_exit(64);
        if (::listen(fd, 8) != 0) ::_exit(65);
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) continue;
            serve(client);
            ::close(client);
        }
    }
    ::close(fd);
    return pid;
}

TEST_P(MachineTrustTest, TheHelperBelievesOnlyTheMachine) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const ServedBy& c = GetParam();
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const RunAs other{nobody->pw_uid, nobody->pw_gid};
    const RunAs server = c.serverOfAnotherAccount ? other : RunAs{0, 0};
    const TempFolder parent("zel-trust-", "/tmp");
    const std::string folder = (parent.path() / "machine").string();
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (c.folderOfAnotherAccount) {
        ASSERT_EQ(::chown(folder.c_str(), other.uid, other.gid), 0);
    }
    // The platform service names the other account as the one at the
    // machine, told unasked as soon as the helper connects and as the answer
    // to each question; the SMC service says when the helper sent it a call.
    const std::string reply = "{\"ok\":true,\"uid\":" + std::to_string(other.uid) + "}\n";
    const std::string told = "{\"ok\":true,\"told\":\"consoleUser\",\"uid\":" + std::to_string(other.uid) + "}\n";
    // What the servers saw, one byte each, told to the test through pipes:
    // a question answered ("Q"), a connection to the SMC ("T") and a call
    // the SMC was sent ("S").
    int questions[2], calls[2];
    ASSERT_EQ(::pipe2(questions, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(calls, O_CLOEXEC | O_NONBLOCK), 0);
    const pid_t platform = serveAs(folder + "/platform.sock", server, [&](int client) {
        [[maybe_unused]] auto t = ::write(client, told.data(), told.size());
        char buffer[512];
        for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n') {
                    [[maybe_unused]] auto w = ::write(client, reply.data(), reply.size());
                    [[maybe_unused]] auto q = ::write(questions[1], "Q", 1);
                }
    });
    const pid_t smc = serveAs(folder + "/smc.sock", server, [&](int client) {
        [[maybe_unused]] auto t = ::write(calls[1], "T", 1);
        char block[80];
        if (::read(client, block, sizeof block) > 0) [[maybe_unused]] auto w = ::write(calls[1], "S", 1);
    });
    ::close(questions[1]);
    ::close(calls[1]);
    ASSERT_GT(platform, 0);
    ASSERT_GT(smc, 0);
    std::string asked, smcSaw;
    const auto drain = [](int fd, std::string& into) {
        char bytes[64];
        for (ssize_t n; (n = ::read(fd, bytes, sizeof bytes)) > 0;) into.append(bytes, static_cast<size_t>(n));
    };
    const auto count = [](const std::string& seen, char what) { return std::count(seen.begin(), seen.end(), what); };
    {
        HelperProcess helper(HelperProcessOptions{folder, {}, std::nullopt});
        // Two more questions than the first, and two more tries of the SMC:
        // the reason is not repeated. The helper tries the SMC once a tick,
        // only after the tick before has ended on its queue, where a reason
        // is logged: the fourth try comes after the third's reason is out.
        const bool seen = eventually(
            [&] {
                drain(questions[0], asked);
                drain(calls[0], smcSaw);
                return c.said.empty() ? count(asked, 'Q') >= 3 && count(smcSaw, 'S') >= 1 : count(smcSaw, 'T') >= 4;
            },
            std::chrono::seconds(30));
        const std::string log = helper.logText();
        EXPECT_TRUE(seen) << (c.said.empty() ? "three questions answered and a call to the SMC"
                                             : "four tries of the SMC")
                          << " never came; questions " << count(asked, 'Q') << ", SMC connections "
                          << count(smcSaw, 'T') << ", calls " << count(smcSaw, 'S') << "\n"
                          << log;
        const bool smcCalled = count(smcSaw, 'S') > 0;
        if (c.said.empty()) {
            EXPECT_TRUE(helper.waitForLog("Console user: uid " + std::to_string(other.uid))) << helper.logText();
            EXPECT_EQ(helper.logText().find("Not believing"), std::string::npos) << helper.logText();
        } else {
            const std::string line = "Not believing the machine: " +
                                     std::regex_replace(c.said, std::regex("FOLDER"), folder) +
                                     "; the console user stays nobody";
            const size_t at = log.find(line);
            EXPECT_NE(at, std::string::npos) << log;
            EXPECT_EQ(log.find("Not believing", at + 1), std::string::npos) << "logged more than once:\n" << log;
            EXPECT_EQ(log.find("Console user:"), std::string::npos) << log;
            EXPECT_FALSE(smcCalled) << "the helper called an SMC it must not believe";
        }
    }
    ::close(questions[0]);
    ::close(calls[0]);
    for (const pid_t pid : {platform, smc}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachServer, MachineTrustTest,
    ::testing::Values(ServedBy{"TheMachinesOwn", false, false, ""},
                      ServedBy{"ServedByAnotherAccount", false, true, "a socket in FOLDER is served by uid 65534"},
                      ServedBy{"InAFolderOfAnotherAccount", true, true,
                               "the machine folder FOLDER is owned by uid 65534"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
