// The whole remote road on one machine: the loopback service and its broker,
// the agent with its real MQTT client, the application's store and control
// adapter, the real helper and the simulated fans. The peers work in real
// time, so the test polls with generous bounds while the application's loop
// runs what they post; the double's blocking waits run beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Keychain/InMemoryPasswordStore.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/RemoteServiceDouble.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "SMCKit/SMC.h"
#include "ZelApp/Control/MacControlAdapter.h"
#include "ZelApp/Core/tests/support/ScriptedAlerts.h"
#include "ZelApp/Remote/PahoMQTTClient.h"
#include "ZelApp/RemoteLink/StoreRemoteLink.h"
#include "ZelHelper/testing/HelperProcess.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;
using helper::testing::HelperProcess;
using machine::testing::SimulatedMachine;

namespace {

// One double per program: the service root is read once per process, so the
// environment names it before the first request.
RemoteServiceDouble& service() {
    // These are function-local statics, so the double starts on the first call and is shared by
    // every test until the program exits.
    static RemoteServiceDouble started;
    // This runs once, with the static's initialization. It copies the double's environment into
    // the process, overwriting, so any later read of those variables sees the double. The bool
    // only carries that single run.
    static const bool named = [] {
        for (const auto& [name, value] : started.environment()) ::setenv(name.c_str(), value.c_str(), 1);
        return true;
    }();
    (void)named;
    return started;
}

// Members are built in declaration order, so `folder` exists before `configHome` reads its path.
// Each test gets its own folder, machine, loop, settings, secret store and Store.
struct RemoteEndToEnd : ::testing::Test {
    TempFolder folder{"zel-remote-e2e-"};
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
    std::unique_ptr<SimulatedMachine> sim;
    std::unique_ptr<ScopedEnvironment> machineDirectory;
    rt::VirtualLoop loop;
    std::unique_ptr<AppSettings> settings;
    secrets::InMemoryPasswordStore keychain;
    std::unique_ptr<Store> store;
    ScriptedAlerts alerts;
    // The helper's daemon name serves twice: it registers the simulated daemon, and it finds that
    // daemon's log when a test fails.
    const std::string daemon = HelperInstaller::plistName();

    // service() is called first, so the environment names the service root before anything can
    // read it.
    void SetUp() override {
        service();
        // The virtual wall clock starts at the real time, so its timestamps match those of the
        // real-time peers.
        loop.manualClocks().setWall(std::chrono::system_clock::now());
        machine::testing::SimulatedMachineOptions options;
        options.profile = "apple-silicon-laptop";
        options.writerExecutable = std::filesystem::canonical(HelperProcess::binaryPath()).string();
        options.daemons = {{daemon, HelperProcess::binaryPath()}};
        options.daemonEnvironment = {"ZEL_HELPER_ALLOWED_CLIENTS=" + HelperProcess::selfExecutable(), "ZEL_LOG_STDERR=1"};
        options.autoApprove = true;
        sim = std::make_unique<SimulatedMachine>(options);
        // This needs the simulated machine's directory, so it is made after `sim`.
        machineDirectory = std::make_unique<ScopedEnvironment>("ZEL_MACHINE_DIR", sim->directory());

        auto defaults =
            std::make_shared<UserDefaults>("com.brennick.Zel", folder.path() / "defaults", [](std::string_view) {});
        settings = std::make_unique<AppSettings>(defaults);
        // Fan linking is turned off before the AppModel is built over these settings.
        settings->setLinkFanSpeeds(false);
        AppModelEnvironment env;
        env.mainLoop = &loop;
        env.settings = settings.get();
        env.system = platform::SystemServices::machine();
        env.hardware = HardwareInfo::current(*env.system);
        // The SMC reaches the simulated machine through its socket. The helper client uses the
        // helper's socket in the same directory, as the current user.
        env.smc = std::make_shared<SMC>(SocketSMCTransport::open(sim->smcSocketPath()));
        env.helper = std::make_unique<HelperClientLink>(std::make_unique<HelperClient>(
            loop, HelperClient::Options{HelperProcess::socketPathIn(sim->directory()), ::getuid()}));
        // The log tool points at a path in the temporary folder that nothing creates.
        env.logTool.path = (folder.path() / "no-log-tool").string();

        StoreSeams seams;
        seams.makeControl = MacControlAdapter::factory();
        seams.daemonService = [] { return platform::DaemonService::daemon(HelperInstaller::plistName()); };
        // Each journal opened lives at remote/commands.json in the temporary folder and runs on
        // the test loop. It shares that remote folder with the agent's journalFolder below.
        seams.openJournal = [this]() -> std::unique_ptr<SettingsJournal> {
            return std::make_unique<CommandJournalLink>(
                std::make_shared<CommandJournal>(folder.path() / "remote" / "commands.json", loop));
        };
        // The agent's environment is built from the Store it is given: the process-wide session,
        // the in-memory secret store for the identity, that Store's defaults, and the real MQTT
        // client.
        seams.makeRemote = StoreRemoteLink::factory([this](Store& s) {
            RemoteAgentEnvironment environment;
            environment.session = &RemoteService::session();
            environment.identityStorage = std::make_shared<RemoteIdentityKeychain>(keychain);
            environment.defaults = s.model().settings().defaults();
            environment.journalFolder = folder.path() / "remote";
            environment.macName = [] { return std::string("Test Mac"); };
            environment.mqtt = makePahoMQTTClient;
            return environment;
        });
        store = std::make_unique<Store>(std::make_unique<AppModel>(std::move(env)), std::move(seams));
        store->setAlertPresenter(&alerts);
    }

    // On failure, the helper's log and the double's log are printed before anything is torn down.
    void TearDown() override {
        if (HasFailure() && sim) {
            std::ifstream log(std::filesystem::path(sim->directory()) / "daemons" / (daemon + ".log"));
            std::cerr << "helper log:\n" << log.rdbuf() << "\nservice log:\n" << service().log();
        }
        // The connection is stopped first. The loop then turns for 300 ms of real time, with a
        // predicate that never holds, so posted work settles. Only then do the Store and the
        // machine go, in that order.
        if (store && store->remote()) StoreRemoteLink::of(*store).stopConnection();
        waitFor([] { return false; }, 300ms);
        store.reset();
        sim.reset();
    }

    // Each round runs everything that is ready and moves virtual time 20 ms, then checks. It then
    // sleeps 20 ms of real time, so virtual time keeps pace with the peers. One last runUntilIdle
    // after the deadline lets work posted late count before the final check.
    template <class Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // The application's time follows the real time of the peers.
            loop.runUntilIdle();
            loop.advance(rt::fromSeconds(0.02));
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        loop.runUntilIdle();
        return done();
    }
    // Runs one of the agent's operations to its end.
    void run(rt::Task<void> task) {
        // The completion callback writes `done` and `error` on the loop, and this thread turns
        // that loop inside waitFor.
        bool done = false;
        std::exception_ptr error;
        rt::spawn(loop, std::move(task), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        // On timeout, ASSERT returns from run() without rethrowing. Otherwise a failed task's
        // exception reaches the test.
        ASSERT_TRUE(waitFor([&] { return done; }));
        if (error) std::rethrow_exception(error);
    }
    // A blocking call of the double, while the application's loop goes on.
    Json beside(std::function<Json()> call) {
        // The double's call blocks, so it runs on a thread of its own while waitFor keeps the
        // application's loop turning, for up to 60 s.
        auto result = std::async(std::launch::async, std::move(call));
        EXPECT_TRUE(waitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s));
        return result.get();
    }
    // Each poll asks the Store to check the helper again, waits for that check to end, then
    // compares the state with State::running(4). The outer wait repeats this for up to 30 s.
    bool helperRunning() {
        return waitFor(
            [&] {
                store->refreshHelper(true);
                waitFor([&] { return !store->helperCheckRunning(); });
                return store->model().helperState == HelperInstaller::State::running(4);
            },
            30s);
    }
    // The target matches when it is within half an RPM of `rpm`, as the simulator reports it in
    // JSON.
    bool targetIs(size_t n, double rpm) {
        return std::abs(sim->fans().at(n).at("target").get<double>() - rpm) < 0.5;
    }
};

TEST_F(RemoteEndToEnd, APairedMacAppliesASignedFanSpeedFromTheService) {
    ASSERT_TRUE(helperRunning());
    // Fan speeds are only taken in Manual.
    settings->set(PlistValue(true), "useManualInsteadOfMax");
    // Sampling as the application runs it, so the readings stay fresh.
    store->model().start();
    ASSERT_TRUE(waitFor([&] { return store->model().sampledAt().has_value(); }));
    // These are the minimums for the two fans. In Manual, fan 0's target should become 2500.
    settings->setUserSetMinRPMs({2500, 2600});
    store->applyControlMode(ControlMode::manual);
    ASSERT_EQ(store->model().controller().fanControlType(), FanControlType::manual);
    ASSERT_TRUE(waitFor([&] { return targetIs(0, 2500); })) << "the local target first";

    // Pairing: a code, the account's claim through the back door, the confirmation.
    auto& agent = StoreRemoteLink::of(*store);
    // beginPairing gives the agent an identity. Its device ID, upper-cased, is the key for the
    // claim, the snapshot and the command below.
    run(agent.beginPairing());
    ASSERT_TRUE(agent.identity()) << agent.error().value_or("");
    const std::string device = agent.identity()->deviceID.upper();
    // The double records the account's claim directly. Only after it does the agent reach
    // awaitingConfirmation.
    service().claim(device, "Ada", "ada@example.com");
    ASSERT_TRUE(waitFor([&] { return agent.transport() == RemoteTransportState::awaitingConfirmation; }));
    run(agent.confirmPairing());
    ASSERT_TRUE(agent.paired()) << agent.error().value_or("");
    // setEnabled runs only when pairing left the agent disabled.
    if (!agent.enabled()) run(agent.setEnabled(true));
    ASSERT_TRUE(store->remote()->enabled());

    // Connected: the store's first snapshot reaches the service.
    store->remote()->startConnection();
    // This blocks for up to 60 s for the device's snapshot. A null Json means none arrived.
    const Json first = beside([&] { return service().waitForSnapshot(device, 0, 60s); });
    ASSERT_FALSE(first.is_null());

    // The command carries the Store's current settingsRevision as its expectedRevision.
    const Json sent = service().sendCommand(device, {{"kind", "setFanRPM"}, {"fanID", 0}, {"rpm", 3000}},
                                            {{"command", {{"expectedRevision", store->settingsRevision()}}}});
    const std::string id = sent.at("commandID");
    // The record lists each acknowledgement in order, then a final result. The first
    // acknowledgement must read delivered, and the final one applied.
    const Json record = beside([&] { return service().waitForAck(id, {}, 60s); });
    std::vector<std::string> states;
    for (const auto& ack : record.at("acks")) states.push_back(ack.at("result").at("state"));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "delivered");
    EXPECT_EQ(record.at("final").at("result").at("state"), "applied") << record.dump();
    // Fan 0's target then moves from 2500 to 3000, and the remote owns control.
    EXPECT_TRUE(waitFor([&] { return targetIs(0, 3000); }));
    EXPECT_TRUE(store->remoteOwnsControl());
}

}  // namespace
