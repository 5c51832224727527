/*
 * Tests ServiceManager, which registers daemons, waits for the user's approval, launches them
 * through a ProcessLauncher on a virtual loop, and restarts or stops them. FakeLauncher records
 * each launch with pids counting up from 1001, fails on demand, and logs every signal sent. Tests
 * report process deaths by calling childExited with wait statuses, and move time with advance().
 * The file also covers registrations kept in a file across managers, the JSON request handler, the
 * operator's ControlCommands, and command-line parsing of daemon options.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "MachineSim/Core/PlatformState.h"
#include "MachineSim/Service/ControlCommands.h"
#include "MachineSim/Service/Daemon.h"
#include "MachineSim/Service/ServiceManager.h"
#include "MachineSim/Service/SystemRequests.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"
#include "TestProfiles.h"

using namespace zel;
using namespace zel::machine::sim;
using namespace std::chrono_literals;

namespace {

constexpr const char* kHelper = "com.brennick.Zel.Helper.plist";

// launch throws while failures is above zero, counting it down each time. Otherwise it returns the
// next pid, so the first launch gets 1001.
class FakeLauncher final : public ProcessLauncher {
public:
    pid_t launch(const DaemonDefinition& daemon) override {
        if (failures > 0) {
            --failures;
            throw std::runtime_error(daemon.program + ": No such file or directory");
        }
        launched.push_back(++nextPid);
        return nextPid;
    }
    void signal(pid_t pid, int signo) override { signals.emplace_back(pid, signo); }

    pid_t nextPid = 1000;
    int failures = 0;
    std::vector<pid_t> launched;
    std::vector<std::pair<pid_t, int>> signals;
};

// Wait statuses in the layout waitpid reports: a normal exit code sits in bits 8 to 15, and a
// terminating signal in the low bits.
int exited(int code) { return code << 8; }  // a wait status for a normal exit
int killedBy(int signo) { return signo; }   // a wait status for a death by signal

struct ServiceManagerTest : ::testing::Test {
    // Default options: no auto-approval and no registrations file.
    ServiceManagerTest() { make({}); }

    // The old manager is destroyed before the new one is built, so two managers never hold the
    // loop and launcher at once. Only kHelper is defined, with its program, environment and log
    // path.
    void make(ServiceManager::Options options) {
        manager.reset();
        manager = std::make_unique<ServiceManager>(
            loop, launcher,
            std::vector<DaemonDefinition>{{kHelper, "/opt/zel/ZelHelper", {"ZEL_MACHINE_DIR=/tmp/m"}, "/tmp/m/h.log"}},
            options, [this](const std::string& line) { log.push_back(line); });
    }

    // Returns the pid of the first running process, or 0 when none runs.
    pid_t current() const { return manager->runningProcesses().empty() ? 0 : manager->runningProcesses()[0]; }
    // Moves the virtual loop forward, firing due timers without any real sleep.
    void advance(double seconds) { loop.advance(rt::fromSeconds(seconds)); }

    rt::VirtualLoop loop;
    FakeLauncher launcher;
    std::vector<std::string> log;
    std::unique_ptr<ServiceManager> manager;
};

}  // namespace

TEST_F(ServiceManagerTest, StatusesFollowRegistrationAndTheUsersApproval) {
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::notRegistered);
    EXPECT_EQ(manager->status("com.other.plist"), DaemonStatus::notFound);

    // A non-empty result is a failure. Registering without approval records the daemon but reports
    // "Operation not permitted" and leaves it requiring approval.
    auto failure = manager->registerDaemon(kHelper);
    ASSERT_TRUE(failure) << "registered, but not allowed to run yet";
    EXPECT_EQ(failure->description, "Operation not permitted");
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::requiresApproval);
    EXPECT_TRUE(launcher.launched.empty());
    EXPECT_TRUE(manager->registerDaemon(kHelper)) << "still waiting";

    // Approval launches a registered daemon at once, as pid 1001. Registering it again returns no
    // failure and launches nothing.
    manager->setApproved(kHelper, true);
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::enabled);
    ASSERT_EQ(launcher.launched.size(), 1u);
    EXPECT_FALSE(manager->registerDaemon(kHelper)) << "registering a running daemon again is fine";
    EXPECT_EQ(launcher.launched.size(), 1u);

    // Withdrawing approval sends SIGTERM to 1001. Once it has exited, it stays down even after 60
    // s.
    manager->setApproved(kHelper, false);
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::requiresApproval);
    EXPECT_EQ(launcher.signals, (std::vector<std::pair<pid_t, int>>{{1001, SIGTERM}}));
    manager->childExited(1001, killedBy(SIGTERM));
    advance(60);
    EXPECT_EQ(launcher.launched.size(), 1u) << "not started again without approval";

    // Re-approval launches 1002. Unregistering sends SIGTERM; a second unregister fails with "No
    // such process".
    manager->setApproved(kHelper, true);
    EXPECT_EQ(launcher.launched.size(), 2u);
    EXPECT_FALSE(manager->unregisterDaemon(kHelper));
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::notRegistered);
    EXPECT_EQ(launcher.signals.back(), (std::pair<pid_t, int>{1002, SIGTERM}));
    EXPECT_EQ(manager->unregisterDaemon(kHelper)->description, "No such process");

    // An unknown name fails to register with "No such file or directory", and approving it throws.
    EXPECT_EQ(manager->registerDaemon("com.other.plist")->description, "No such file or directory");
    EXPECT_EQ(manager->status("com.other.plist"), DaemonStatus::notFound);
    EXPECT_THROW(manager->setApproved("com.other.plist", true), std::invalid_argument);

    // Approval belongs to the user: registering again needs none.
    manager->childExited(1002, exited(0));
    // After 1002 exits, registering again launches a third process with no new approval, because
    // approval was kept.
    EXPECT_FALSE(manager->registerDaemon(kHelper));
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::enabled);
    EXPECT_EQ(launcher.launched.size(), 3u);
}

TEST_F(ServiceManagerTest, ADaemonThatExitsIsRestartedAfterABackOffThatGrowsWhileItDiesYoung) {
    // With autoApprove, registering also approves, so the daemon launches at once.
    make({.autoApprove = true});
    EXPECT_FALSE(manager->registerDaemon(kHelper)) << "approved as it registers";
    ASSERT_EQ(launcher.launched.size(), 1u);

    // Each quick death doubles the wait from 0.5 s up to a cap of 10 s. Each round checks that
    // nothing launches 0.01 s before the wait ends and that one launch happens exactly at it.
    const double delays[] = {0.5, 1, 2, 4, 8, 10, 10};
    for (double delay : delays) {
        SCOPED_TRACE(delay);
        const size_t before = launcher.launched.size();
        manager->childExited(current(), killedBy(SIGKILL));
        EXPECT_EQ(manager->describe()[0]["state"], "waiting to restart");
        advance(delay - 0.01);
        EXPECT_EQ(launcher.launched.size(), before);
        advance(0.01);
        EXPECT_EQ(launcher.launched.size(), before + 1);
    }
    // A daemon that ran a while starts over at the first back-off.
    advance(30);
    // Having run 30 s, the daemon no longer counts as dying young, so its next restart waits the
    // first 0.5 s again. That makes 9 launches in all: the first plus 8 restarts.
    manager->childExited(current(), exited(1));
    advance(0.5);
    EXPECT_EQ(launcher.launched.size(), 9u);

    // describe() reports the exit as "exit 1" and gives status both as the number 1 and as
    // "enabled".
    const Json d = manager->describe()[0];
    EXPECT_EQ(d["state"], "running");
    EXPECT_EQ(d["pid"], current());
    EXPECT_EQ(d["restarts"], 8);
    EXPECT_EQ(d["lastExit"], "exit 1");
    EXPECT_EQ(d["status"], 1);
    EXPECT_EQ(d["statusText"], "enabled");
}

TEST_F(ServiceManagerTest, UnregisteringStopsTheDaemonWithSigtermAndSigkillWhenItWillNotGo) {
    make({.autoApprove = true});
    manager->registerDaemon(kHelper);
    // stopSignalAt stays null until a stop is sent. startedAt is read from the system uptime
    // clock, not the virtual loop.
    EXPECT_TRUE(manager->describe()[0]["stopSignalAt"].is_null()) << "never stopped yet";
    const double before = rt::Clocks::system().uptimeSeconds();
    EXPECT_LE(manager->describe()[0]["startedAt"].get<double>(), before);
    manager->unregisterDaemon(kHelper);
    EXPECT_EQ(manager->describe()[0]["state"], "stopping");
    // When the stop was sent, on the clock the SMC's trace and the tests read.
    const double sentAt = manager->describe()[0]["stopSignalAt"].get<double>();
    // The stop time must lie between the uptime readings taken around the call, and not before the
    // start.
    EXPECT_GE(sentAt, before);
    EXPECT_LE(sentAt, rt::Clocks::system().uptimeSeconds());
    EXPECT_GE(sentAt, manager->describe()[0]["startedAt"].get<double>());
    // With these options the grace period is 5 s. At 4.9 s only SIGTERM has been sent; at 5.0 s
    // SIGKILL follows.
    advance(4.9);
    EXPECT_EQ(launcher.signals, (std::vector<std::pair<pid_t, int>>{{1001, SIGTERM}}));
    advance(0.1);
    EXPECT_EQ(launcher.signals.back(), (std::pair<pid_t, int>{1001, SIGKILL}));
    // An unregistered daemon is not restarted after it exits; it stays "stopped".
    manager->childExited(1001, killedBy(SIGKILL));
    advance(60);
    EXPECT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(manager->describe()[0]["state"], "stopped");

    // Registered again while the old process is still on its way out: the
    // new one starts once the old one has gone, and no SIGKILL follows.
    manager->registerDaemon(kHelper);
    // Registering launches 1002 and unregistering sends it SIGTERM. Registering again must not
    // launch while 1002 is still alive, so launches stay at 2.
    manager->unregisterDaemon(kHelper);
    manager->registerDaemon(kHelper);
    EXPECT_EQ(launcher.launched.size(), 2u);
    // Once 1002 exits, the waiting registration launches 1003 at once. Advancing 10 s shows that
    // the SIGKILL timer for 1002 was dropped.
    manager->childExited(1002, killedBy(SIGTERM));
    EXPECT_EQ(launcher.launched.size(), 3u);
    advance(10);
    EXPECT_EQ(launcher.signals.back(), (std::pair<pid_t, int>{1002, SIGTERM}));
}

TEST_F(ServiceManagerTest, ADaemonThatCannotBeStartedIsTriedAgain) {
    make({.autoApprove = true});
    // The first launch at registration fails, and so does the retry at 0.5 s. The next retry, 1 s
    // later, succeeds, following the same back-off as for exits. Each failure is logged as "cannot
    // start".
    launcher.failures = 2;
    manager->registerDaemon(kHelper);
    EXPECT_TRUE(launcher.launched.empty());
    EXPECT_EQ(manager->describe()[0]["state"], "waiting to restart");
    advance(0.5);
    EXPECT_TRUE(launcher.launched.empty());
    advance(1);
    EXPECT_EQ(launcher.launched.size(), 1u);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) { return l.find("cannot start") != std::string::npos; }),
              log.end());
}

TEST_F(ServiceManagerTest, ShuttingDownStopsEveryDaemonForGood) {
    make({.autoApprove = true});
    manager->registerDaemon(kHelper);
    // Pid 999 is no daemon's, so the report changes nothing and 1001 keeps running.
    manager->childExited(999, exited(0));  // not a daemon: ignored
    EXPECT_EQ(current(), 1001);
    // shutDown sends SIGTERM and killRemaining sends SIGKILL. After the exit nothing restarts,
    // however long the loop runs.
    manager->shutDown();
    EXPECT_EQ(launcher.signals, (std::vector<std::pair<pid_t, int>>{{1001, SIGTERM}}));
    manager->killRemaining();
    EXPECT_EQ(launcher.signals.back(), (std::pair<pid_t, int>{1001, SIGKILL}));
    manager->childExited(1001, killedBy(SIGKILL));
    advance(60);
    EXPECT_EQ(launcher.launched.size(), 1u);
    EXPECT_TRUE(manager->runningProcesses().empty());
}

// A machine started again over the same file has what the user registered
// and approved before, as a restarted system has; the daemon starts only once
// the machine serves (resume), and an unreadable file restores nothing.
TEST_F(ServiceManagerTest, KeptRegistrationsOutliveTheManager) {
    zel::testing::TempFolder folder;
    // With registrationsPath set, registrations and approvals are written to this file and read
    // back by the next manager.
    const ServiceManager::Options kept{.registrationsPath = (folder / "registrations.json").string()};
    // Each restart builds a new manager over the same file. The launcher is shared, so pids and
    // launch counts carry across restarts.
    const auto restart = [&] {
        manager->shutDown();
        make(kept);
    };

    make(kept);
    manager->registerDaemon(kHelper);
    restart();
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::requiresApproval) << "registered, still waiting for the user";

    // Approval launches the daemon now. After a restart it is enabled but waits for resume()
    // before a second launch.
    manager->setApproved(kHelper, true);
    ASSERT_EQ(launcher.launched.size(), 1u);
    restart();
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::enabled);
    EXPECT_EQ(launcher.launched.size(), 1u) << "nothing starts before the machine serves";
    manager->resume();
    ASSERT_EQ(launcher.launched.size(), 2u);
    EXPECT_EQ(current(), launcher.launched.back());

    // The unregistration is kept across the restart, but the approval is kept separately. So
    // registering later makes the daemon enabled at once and launches it, the third launch.
    manager->unregisterDaemon(kHelper);
    restart();
    manager->resume();
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::notRegistered);
    EXPECT_EQ(launcher.launched.size(), 2u);
    manager->registerDaemon(kHelper);
    EXPECT_EQ(manager->status(kHelper), DaemonStatus::enabled) << "the approval outlives unregistering";

    // Two unreadable files: text that is not JSON, and a document whose "registered" member is the
    // number 1. Each restores nothing, logs "none restored", and launches nothing.
    for (const char* unreadable : {"not json", R"({"daemons":[{"name":"com.brennick.Zel.Helper.plist","registered":1}]})"}) {
        SCOPED_TRACE(unreadable);
        manager->shutDown();
        zel::testing::writeFile(folder / "registrations.json", unreadable);
        make(kept);
        manager->resume();
        EXPECT_EQ(manager->status(kHelper), DaemonStatus::notRegistered);
        EXPECT_EQ(launcher.launched.size(), 3u);
        EXPECT_NE(log.back().find("none restored"), std::string::npos) << log.back();
    }
}

// The numeric status in replies follows these cases: 0 not registered, 1 enabled, 2 requires
// approval, 3 not found. "code" carries the errno value matching the error text, EPERM 1 and ESRCH
// 3.
TEST_F(ServiceManagerTest, TheSocketAndTheControlToolSpeakForTheManager) {
    struct Case {
        Json request;
        Json reply;
    };
    const Case cases[] = {
        {{{"op", "status"}, {"name", kHelper}}, {{"ok", true}, {"status", 0}, {"mayChange", true}}},
        {{{"op", "register"}, {"name", kHelper}},
         {{"ok", false}, {"code", 1}, {"error", "Operation not permitted"}, {"status", 2}, {"mayChange", true}}},
        {{{"op", "status"}, {"name", "com.other.plist"}}, {{"ok", true}, {"status", 3}, {"mayChange", true}}},
        {{{"op", "unregister"}, {"name", kHelper}}, {{"ok", true}, {"status", 0}, {"mayChange", true}}},
        {{{"op", "unregister"}, {"name", kHelper}},
         {{"ok", false}, {"code", 3}, {"error", "No such process"}, {"status", 0}, {"mayChange", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        EXPECT_EQ(answerServiceManagerRequest(*manager, c.request), c.reply);
    }
    // This request handler has no approve operation, so the request throws.
    EXPECT_THROW(answerServiceManagerRequest(*manager, {{"op", "approve"}, {"name", kHelper}}), std::exception)
        << "approving is the user's, not an application's";

    // The operator registers (which leaves the approval to come) and approves.
    Machine machine(machine::sim::test::builtIn("apple-silicon-laptop"));
    PlatformState platform(machine.profile().platform, 0);
    ControlCommands::Hooks hooks;
    // Pointing hooks.daemons at the manager routes the operator's daemon commands to it.
    hooks.daemons = manager.get();
    ControlCommands commands(machine, platform, hooks);
    auto run = [&](const Json& request) { return commands.handle(request); };
    // The requests above left kHelper unregistered with nothing launched. Here the operator
    // registers and approves it, and the first launch gets pid 1001.
    EXPECT_EQ(run({{"cmd", "daemon"}, {"action", "register"}, {"name", kHelper}}),
              (Json{{"ok", true}, {"status", 2}, {"statusText", "requires approval"}}));
    EXPECT_EQ(run({{"cmd", "daemon"}, {"action", "approve"}, {"name", kHelper}})["status"], 1);
    EXPECT_EQ(run({{"cmd", "daemons"}})["daemons"][0]["pid"], 1001);
    EXPECT_EQ(run({{"cmd", "status"}})["daemons"][0]["state"], "running");
    EXPECT_EQ(run({{"cmd", "daemon"}, {"action", "approve"}, {"name", "com.other.plist"}})["error"],
              "no daemon \"com.other.plist\"");
    // "start" is not accepted as a daemon action, so the reply has ok false.
    EXPECT_EQ(run({{"cmd", "daemon"}, {"action", "start"}, {"name", kHelper}})["ok"], false);
    // The first unregister succeeds and reports "not registered"; the second fails with "No such
    // process".
    EXPECT_EQ(run({{"cmd", "daemon"}, {"action", "unregister"}, {"name", kHelper}})["statusText"], "not registered");
    EXPECT_EQ(run({{"cmd", "daemon"}, {"action", "unregister"}, {"name", kHelper}})["error"], "No such process");
}

TEST(MachineSimDaemonOptions, DaemonsAreGivenByPropertyListNameAndProgram) {
    // "--daemon" takes name=program, and the program comes back as its canonical path. Repeated
    // "--daemon-env" values collect in order. The stop timeout is in seconds and defaults to 5.
    const auto options = parseDaemonOptions({"--daemon", "com.example.A.plist=/bin/sh", "--daemon-env", "X=1",
                                             "--daemon-env", "ZEL_LOG_STDERR=1", "--auto-approve",
                                             "--daemon-stop-timeout", "60"});
    ASSERT_EQ(options.daemons.size(), 1u);
    EXPECT_EQ(options.daemons[0].first, "com.example.A.plist");
    EXPECT_EQ(options.daemons[0].second, std::filesystem::canonical("/bin/sh").string());
    EXPECT_EQ(options.daemonEnvironment, (std::vector<std::string>{"X=1", "ZEL_LOG_STDERR=1"}));
    EXPECT_TRUE(options.autoApprove);
    EXPECT_EQ(options.daemonStopSeconds, 60);
    EXPECT_EQ(parseDaemonOptions({}).daemonStopSeconds, 5);

    // Refused, in order: a name without ".plist", a name with a directory, no program, a missing
    // program, a name given twice, an environment entry without "=" or with an empty name, a
    // timeout of 0, a timeout that is not a number, and a flag without its value.
    const std::vector<std::vector<std::string>> refused = {
        {"--daemon", "com.example.A=/bin/sh"},
        {"--daemon", "/etc/com.example.A.plist=/bin/sh"},
        {"--daemon", "com.example.A.plist"},
        {"--daemon", "com.example.A.plist=/no/such/program"},
        {"--daemon", "com.example.A.plist=/bin/sh", "--daemon", "com.example.A.plist=/bin/true"},
        {"--daemon-env", "NOVALUE"},
        {"--daemon-env", "=1"},
        {"--daemon-stop-timeout", "0"},
        {"--daemon-stop-timeout", "forever"},
        {"--daemon-stop-timeout"},
    };
    for (const auto& args : refused) EXPECT_THROW(parseDaemonOptions(args), UsageError) << args.back();
}
