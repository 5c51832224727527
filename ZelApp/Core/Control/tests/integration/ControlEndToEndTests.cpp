// The store and the control adapter against the real helper, started by the
// simulated machine's service manager once the application has registered
// it: installation through approval, an upgrade of an older helper, every
// mode reaching the simulated fans, removal handing them back, and remote
// commands applied under the helper's lease: read back, handed back to the
// system when they do not read back, and the fans returned to automatic
// when the process holding the lease is killed. The
// helper and the machine work in real time, so the tests poll with generous
// bounds while the application's loop runs what they post.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "SMCKit/SMC.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Control/tests/support/MachineApp.h"
#include "ZelApp/Core/Store/tests/support/NoTickInsideChange.h"
#include "ZelApp/Core/Store/tests/support/ScriptedAlerts.h"
#include "RemoteControl/ControlFailure.h"
#include "ZelHelper/testing/HelperProcess.h"
#include "ZelHelper/testing/HelperTestClient.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;
using helper::testing::HelperProcess;
using machine::testing::SimulatedMachine;
using S = HelperInstaller::State;

namespace {

struct ControlEndToEnd : ::testing::Test, NoTickInsideChange {
    TempFolder folder{"zel-control-e2e-"};
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
    std::unique_ptr<SimulatedMachine> sim;
    std::unique_ptr<ScopedEnvironment> machineDirectory;
    rt::VirtualLoop loop;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<Store> store;
    ScriptedAlerts alerts;
    const std::string daemon = HelperInstaller::plistName();

    // The machine with the helper as its daemon `program`, and the
    // application's store over it (the helper not registered yet).
    void start(const std::string& program, bool autoApprove) {
        machine::testing::SimulatedMachineOptions options;
        options.writerExecutable = std::filesystem::canonical(HelperProcess::binaryPath()).string();
        options.daemons = {{daemon, program}};
        options.daemonEnvironment = HelperProcess::clientEnvironment({HelperProcess::selfExecutable()});
        options.daemonEnvironment.push_back("ZEL_LOG_STDERR=1");
        options.autoApprove = autoApprove;
        sim = std::make_unique<SimulatedMachine>(options);
        machineDirectory = std::make_unique<ScopedEnvironment>("ZEL_MACHINE_DIR", sim->directory());

        auto defaults = std::make_shared<UserDefaults>("com.brennick.Zel", folder.path() / "defaults", [](std::string_view) {});
        settings = std::make_unique<AppSettings>(defaults);
        settings->setLinkFanSpeeds(false);
        AppModelEnvironment env = machineAppEnvironment(loop, *settings, *sim, folder.path());
        StoreSeams seams = machineStoreSeams();
        store = std::make_unique<Store>(std::make_unique<AppModel>(std::move(env)), std::move(seams));
        store->setAlertPresenter(&alerts);
    }

    void TearDown() override {
        if (HasFailure() && sim) {
            std::cerr << "helper log:\n" << helperLog(*sim);
        }
        store.reset();
        sim.reset();
    }

    template <class Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds limit = 15s) {
        return waitWithPeers(loop, done, limit);
    }
    S refresh(bool install) {
        store->refreshHelper(install);
        EXPECT_TRUE(waitFor([&] { return !store->helperCheckRunning(); }));
        return store->model().helperState;
    }
    // Checks until the helper answers with `version` (it needs a moment to
    // come up after it was started).
    bool runningAt(uint64_t version) {
        return waitFor([&] { return refresh(false) == S::running(version); }, 20s);
    }
    void sample() {
        const auto before = store->model().sampleNumber();
        store->model().update();
        ASSERT_TRUE(waitFor([&] { return store->model().sampleNumber() > before; }));
    }

    Json simFan(size_t n) { return sim->fans().at(n); }
    std::string mode(size_t n) { return simFan(n).at("mode").get<std::string>(); }
    bool targetIs(size_t n, double rpm) { return std::abs(simFan(n).at("target").get<double>() - rpm) < 0.5; }
    bool allAutomatic() { return mode(0) == "automatic" && mode(1) == "automatic"; }
    bool registered() { return platform::DaemonService::daemon(daemon)->status() != platform::DaemonStatus::notRegistered; }
    FanModel& fan(size_t n) { return *store->model().controller().fans()[n]; }

    // A verified remote command through the adapter; its failure code, or
    // empty when it was applied.
    std::string remoteApply(ControlMutation mutation) {
        auto& adapter = MacControlAdapter::of(*store);
        adapter.remoteAuthorizationValid = [] { return true; };
        struct Outcome {
            bool done = false;
            std::string code;
        };
        auto outcome = std::make_shared<Outcome>();
        auto run = [](MacControlAdapter& a, ControlMutation m, int64_t e, std::shared_ptr<Outcome> out) -> rt::Task<void> {
            try {
                co_await a.apply(std::move(m), e);
            } catch (const ControlFailure& f) {
                out->code = f.code();
            }
            out->done = true;
        };
        const int64_t expiresAt =
            std::chrono::duration_cast<std::chrono::seconds>(loop.clocks().wall().time_since_epoch()).count() + 60;
        rt::spawn(loop, run(adapter, std::move(mutation), expiresAt, outcome));
        EXPECT_TRUE(waitFor([&] { return outcome->done; }));
        return outcome->done ? outcome->code : "not finished";
    }
    bool leaseActive() {
        const auto status = store->model().helper().controlStatusNow(2);
        return status && status->leaseActive;
    }
};

TEST_F(ControlEndToEnd, InstallFromNotRegisteredThroughApprovalToRunning) {
    start(HelperProcess::binaryPath(), false);
    EXPECT_EQ(refresh(false), S::notRegistered());
    EXPECT_EQ(refresh(true), S::requiresApproval());
    // The user allows it in the system settings; the service manager starts it.
    sim->daemon("approve", daemon);
    EXPECT_TRUE(runningAt(4));
    EXPECT_TRUE(MacControlAdapter::of(*store).remoteHardwareSupported());
}

// "Enable Fan Control" after a removal: the machine still holds the earlier
// approval, so its service manager starts the helper the moment it is
// registered again, and the helper has no socket for a moment. The
// installation waits for its first answer: the state never says the helper
// did not respond on the way to running.
TEST_F(ControlEndToEnd, EnablingAgainAfterARemovalRunsWithoutAFailureOnTheWay) {
    start(HelperProcess::binaryPath(), false);
    EXPECT_EQ(refresh(true), S::requiresApproval());
    sim->daemon("approve", daemon);
    ASSERT_TRUE(runningAt(4));
    sample();
    alerts.answers = {0, 0};
    store->removeHelper();
    ASSERT_TRUE(waitFor([&] { return !store->helperRemovalRunning(); }));
    ASSERT_EQ(store->model().helperState, S::notRegistered());
    ASSERT_FALSE(registered());

    std::vector<S> seen;
    const auto note = [&] {
        if (seen.empty() || seen.back() != store->model().helperState) seen.push_back(store->model().helperState);
    };
    auto subscription = store->observe([&](StoreProperty) { note(); });
    store->refreshHelper(true);
    EXPECT_TRUE(waitFor([&] {
        note();
        return !store->helperCheckRunning();
    }));
    note();
    subscription.cancel();
    EXPECT_EQ(store->model().helperState, S::running(4));
    for (const auto& state : seen) EXPECT_NE(state.kind(), S::Kind::failed) << state.text();
}

TEST_F(ControlEndToEnd, EveryModeReachesTheSimulatedFans) {
    start(HelperProcess::binaryPath(), true);
    // Registered and started; it answers once it has come up.
    refresh(true);
    ASSERT_TRUE(runningAt(4));
    sample();
    ASSERT_EQ(store->model().controller().fans().size(), 2u);
    settings->setUserSetMinRPMs({3000, 3200});

    // Manual, once confirmed, with the targets the question showed.
    alerts.answers = {0};
    store->selectControlMode(ControlMode::manual);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_NE(alerts.shown[0].informative.find(fan(0).name + ": 3"), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return mode(0) == "forced" && targetIs(0, 3000) && targetIs(1, 3200); }));

    // A slider.
    store->setManualRPM(FanNumber(fan(0).fanNumber), FanRPM(4000));
    EXPECT_TRUE(waitFor([&] { return targetIs(0, 4000) && !store->manualWriteRunning(); }));
    EXPECT_TRUE(targetIs(1, 3200));

    store->selectControlMode(ControlMode::maximum);
    EXPECT_TRUE(waitFor([&] { return targetIs(0, double(fan(0).maxRPM)) && targetIs(1, double(fan(1).maxRPM)); }));

    // Rules with nothing requesting cooling: the fans go back to the system.
    store->selectControlMode(ControlMode::rules);
    EXPECT_TRUE(waitFor([&] { return allAutomatic(); }));
    EXPECT_EQ(MacControlAdapter::of(*store).readSettings().mode, ControlMode::rules);

    store->selectControlMode(ControlMode::maximum);
    ASSERT_TRUE(waitFor([&] { return mode(0) == "forced" && mode(1) == "forced"; }));
    store->selectControlMode(ControlMode::automatic);
    EXPECT_TRUE(waitFor([&] { return allAutomatic(); }));
}

TEST_F(ControlEndToEnd, AnOlderHelperIsReplaced) {
    // The daemon's program is what the installed application carries; the
    // test puts the new helper in place while the old one still runs.
    const auto choice = folder.path() / "helper-program";
    const auto script = folder.path() / "helper.sh";
    std::ofstream(choice) << ZEL_OLD_HELPER_BINARY;
    std::ofstream(script) << "#!/bin/sh\nexec \"$(cat '" << choice.string() << "')\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    start(script.string(), true);

    refresh(true);
    // A check would replace it at once (with itself, until the new helper
    // is in place), so the old helper is only pinged here.
    ASSERT_TRUE(waitFor([&] { return store->model().helper().ping(1) == std::optional<uint64_t>(3); }, 20s));
    std::ofstream(choice, std::ios::trunc) << std::filesystem::canonical(HelperProcess::binaryPath()).string();

    // The next check sees version 3 and replaces the helper; the checks go
    // on doing the whole installation until a current helper answers.
    refresh(false);
    EXPECT_TRUE(runningAt(4));
    EXPECT_FALSE(store->helperUpgradePending());
}

TEST_F(ControlEndToEnd, RemovalHandsTheFansBack) {
    start(HelperProcess::binaryPath(), true);
    refresh(true);
    ASSERT_TRUE(runningAt(4));
    sample();
    store->selectControlMode(ControlMode::maximum);
    ASSERT_TRUE(waitFor([&] { return mode(0) == "forced" && mode(1) == "forced"; }));

    alerts.answers = {0, 0};
    store->removeHelper();
    ASSERT_TRUE(waitFor([&] { return !store->helperRemovalRunning(); }));
    EXPECT_TRUE(allAutomatic());
    EXPECT_FALSE(registered());
    EXPECT_EQ(store->model().helperState, S::notRegistered());
    EXPECT_EQ(store->model().controller().fanControlType(), FanControlType::system);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].message, "Fan helper removed");
    EXPECT_TRUE(alerts.shown[1].informative.starts_with("The system controls the fans again."));
}

// The helper dies while the SMC takes calls and answers none, and the
// machine's service manager starts it again inside the stall: it learns
// nothing of the machine and lets nobody change the fans. The application
// reads that as the Mac not answering, not as another account: Manual stays
// saved, a mode picked meanwhile is refused as such and saves nothing, and
// the helper is never taken as one this user may drive before it knows the
// machine. Once the SMC answers, the helper learns the machine and the
// application sends Manual's speeds again: the fan runs at the asked speed.
TEST_F(ControlEndToEnd, AHelperRestartedInsideAnSMCStallGetsTheAskedSpeedOnceTheSMCAnswers) {
    start(HelperProcess::binaryPath(), true);
    refresh(true);
    ASSERT_TRUE(runningAt(4));
    sample();
    settings->setUserSetMinRPMs({4000, 3200});
    alerts.answers = {0};
    store->selectControlMode(ControlMode::manual);
    ASSERT_TRUE(waitFor([&] { return mode(0) == "forced" && targetIs(0, 4000); }));

    const auto managed = [&] {
        for (const auto& d : sim->daemons())
            if (d.at("name") == daemon) return d;
        return Json();
    };
    const Json before = managed();
    ASSERT_TRUE(before.at("pid").is_number());
    bool stalled = true;
    sim->inject({{"kind", "smcStalled"}});
    ASSERT_EQ(::kill(before.at("pid").get<pid_t>(), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return managed().at("restarts").get<int>() > before.at("restarts").get<int>(); }, 30s))
        << managed().dump();

    // The new helper answers, still waiting for the machine; from the
    // moment the old one is seen gone, none is taken for one this user may
    // drive while the SMC does not answer.
    bool sawGone = false, everMay = false;
    const auto watching = [&](auto done) {
        return [&, done] {
            const auto& state = store->model().helperState;
            sawGone = sawGone || !state.isRunning();
            if (stalled && sawGone && state.mayChangeFans()) everMay = true;
            return done();
        };
    };
    ASSERT_TRUE(waitFor(watching([&] { return sawGone && store->model().helperState.waitsForMachine(); }), 60s))
        << "the application never saw the helper waiting for the machine";
    EXPECT_FALSE(store->model().helperState.anotherAccountAtTheMac());
    EXPECT_EQ(settings->fanControlType(), FanControlType::manual) << "nothing saved for an absence nobody saw";

    alerts.shown.clear();
    alerts.answers = {0};
    store->selectControlMode(ControlMode::maximum);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Your Mac is not answering");
    EXPECT_TRUE(settings->useManualInsteadOfMax()) << "Max was not saved";

    stalled = false;
    sim->command({{"cmd", "clear"}, {"kind", "smcStalled"}});
    EXPECT_TRUE(waitFor(watching([&] { return store->model().helperState == S::running(4); }), 60s));
    EXPECT_FALSE(everMay);
    EXPECT_TRUE(waitFor([&] { return mode(0) == "forced" && targetIs(0, 4000) && targetIs(1, 3200); }, 60s))
        << sim->fans().dump();
    EXPECT_EQ(settings->fanControlType(), FanControlType::manual);
}

TEST_F(ControlEndToEnd, ARemoteCommandIsAppliedUnderTheLeaseAndReadBack) {
    start(HelperProcess::binaryPath(), true);
    refresh(true);
    ASSERT_TRUE(runningAt(4));
    settings->setUserSetMinRPMs({3000, 3200});
    sample();

    EXPECT_EQ(remoteApply({.kind = ControlMutation::Kind::setMode, .mode = ControlMode::manual}), "");
    EXPECT_TRUE(mode(0) == "forced" && mode(1) == "forced");
    EXPECT_TRUE(targetIs(0, 3000) && targetIs(1, 3200));
    EXPECT_TRUE(MacControlAdapter::of(*store).remoteOwnsControl());
    EXPECT_TRUE(leaseActive());

    // Handing the fans back ends the lease.
    sample();
    EXPECT_EQ(remoteApply({.kind = ControlMutation::Kind::setMode, .mode = ControlMode::automatic}), "");
    EXPECT_TRUE(allAutomatic());
    EXPECT_FALSE(MacControlAdapter::of(*store).remoteOwnsControl());
    EXPECT_FALSE(leaseActive());
}

TEST_F(ControlEndToEnd, ARemoteCommandThatNeverReadsBackHandsTheFansToTheSystem) {
    start(HelperProcess::binaryPath(), true);
    refresh(true);
    ASSERT_TRUE(runningAt(4));
    settings->setUserSetMinRPMs({3000, 3200});
    sample();
    // The first fan's target cannot be written: it never shows the speed asked for.
    sim->inject({{"kind", "key"}, {"key", "F0Tg"}, {"result", 134}, {"ops", {"write"}}});

    EXPECT_EQ(remoteApply({.kind = ControlMutation::Kind::setMode, .mode = ControlMode::manual}),
              "hardware_readback_failed_automatic_restored");
    EXPECT_TRUE(allAutomatic());
    EXPECT_FALSE(MacControlAdapter::of(*store).remoteOwnsControl());
    EXPECT_EQ(store->model().controller().fanControlType(), FanControlType::system);
    EXPECT_FALSE(settings->boolValue(settingsKey::remoteOwnsFanControl));
}

// Run by the next test in a process of its own: takes the fans and the
// lease, says so, and waits to be killed.
TEST(LeaseHolder, TakesTheFansAndWaits) {
    const char* socket = std::getenv("ZEL_LEASE_HOLDER_SOCKET");
    if (!socket) GTEST_SKIP() << "only run as the lease holder of a test";
    namespace requests = helper::testing::requests;
    helper::testing::HelperTestClient client(socket);
    client.send(requests::testMode(true));
    for (uint64_t fan : {0u, 1u}) {
        client.send(requests::fanMode(fan, true));
        client.send(requests::target(fan, 3000));
    }
    client.send(requests::lease(15));
    const auto status = client.status();
    ASSERT_TRUE(status && status->leaseActive);
    std::printf("\nLEASE-TAKEN\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

TEST_F(ControlEndToEnd, KillingTheLeaseHolderLeavesTheFansAutomatic) {
    start(HelperProcess::binaryPath(), true);
    refresh(true);
    ASSERT_TRUE(runningAt(4));

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string self = HelperProcess::selfExecutable();
    const std::string socket = HelperProcess::socketPathIn(sim->directory());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::setenv("ZEL_LEASE_HOLDER_SOCKET", socket.c_str(), 1);
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=LeaseHolder.TakesTheFansAndWaits", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);

    // Waits for its word, reading everything it prints.
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (printed.find("LEASE-TAKEN") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const auto n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, static_cast<size_t>(n));
    }
    const bool leased = printed.find("LEASE-TAKEN") != std::string::npos;
    bool forced = false;
    if (leased) forced = waitFor([&] { return mode(0) == "forced" && mode(1) == "forced"; });

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    ASSERT_TRUE(leased) << printed;
    ASSERT_TRUE(forced);

    // Well within the lease's 15 s the helper has handed the fans back.
    EXPECT_TRUE(waitFor([&] { return allAutomatic(); }, 20s));
    EXPECT_FALSE(leaseActive());
}

}  // namespace
