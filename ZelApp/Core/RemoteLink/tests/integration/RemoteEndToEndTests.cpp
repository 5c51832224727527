// The whole remote road on one machine: the loopback service and its broker,
// the agent with its real MQTT client, the application's store and control
// adapter, the real helper and the simulated fans. The peers work in real
// time, so the test polls with generous bounds while the application's loop
// runs what they post; the double's blocking waits run beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Keychain/InMemoryPasswordStore.h"
#include "Platform/Runtime/BlockingPool.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/RemoteServiceDouble.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "RemoteControl/ControlFailure.h"
#include "SMCKit/SMC.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Control/tests/support/MachineApp.h"
#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelApp/Core/Store/tests/support/NoTickInsideChange.h"
#include "ZelApp/Core/Store/tests/support/ScriptedAlerts.h"
#include "ZelApp/Core/Remote/PahoMQTTClient.h"
#include "ZelApp/Core/RemoteLink/StoreRemoteLink.h"
#include "ZelHelper/testing/HelperProcess.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;
using helper::testing::HelperProcess;
using machine::testing::SimulatedMachine;

namespace {

RemoteServiceDouble& service() { return RemoteServiceDouble::shared(); }

struct RemoteEndToEnd : ::testing::Test, NoTickInsideChange {
    TempFolder folder{"zel-remote-e2e-"};
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
    std::unique_ptr<SimulatedMachine> sim;
    std::unique_ptr<ScopedEnvironment> machineDirectory;
    rt::VirtualLoop loop;
    std::unique_ptr<AppSettings> settings;
    secrets::InMemoryPasswordStore keychain;
    std::unique_ptr<Store> store;
    ScriptedAlerts alerts;
    const std::string daemon = HelperInstaller::plistName();

    void SetUp() override {
        service();
        loop.manualClocks().setWall(std::chrono::system_clock::now());
        machine::testing::SimulatedMachineOptions options;
        options.profile = "apple-silicon-laptop";
        options.writerExecutable = std::filesystem::canonical(HelperProcess::binaryPath()).string();
        options.daemons = {{daemon, HelperProcess::binaryPath()}};
        options.daemonEnvironment = HelperProcess::clientEnvironment({HelperProcess::selfExecutable()});
        options.daemonEnvironment.push_back("ZEL_LOG_STDERR=1");
        options.autoApprove = true;
        sim = std::make_unique<SimulatedMachine>(options);
        machineDirectory = std::make_unique<ScopedEnvironment>("ZEL_MACHINE_DIR", sim->directory());

        auto defaults =
            std::make_shared<UserDefaults>("com.brennick.Zel", folder.path() / "defaults", [](std::string_view) {});
        settings = std::make_unique<AppSettings>(defaults);
        settings->setLinkFanSpeeds(false);
        AppModelEnvironment env = machineAppEnvironment(loop, *settings, *sim, folder.path());
        StoreSeams seams = machineStoreSeams();
        seams.openJournal = [this]() -> std::unique_ptr<SettingsJournal> {
            return std::make_unique<CommandJournalLink>(
                std::make_shared<CommandJournal>(folder.path() / "remote" / "commands.json", loop));
        };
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

    void TearDown() override {
        if (HasFailure() && sim) {
            std::cerr << "helper log:\n" << helperLog(*sim) << "\nservice log:\n" << service().log();
        }
        // What the agent started ends through this loop; a loop gone first
        // strands the suspended tasks, and the agent one of them holds. A
        // command still being journalled needs the store (it holds the
        // processor); a request still out (an upload, a fetch) comes back
        // from the blocking pool and may hold the agent past the store.
        std::weak_ptr<MacRemoteAgent> agentLeft;
        std::weak_ptr<CommandProcessor> processorLeft;
        if (store && store->remote()) {
            agentLeft = agent().weak_from_this();
            processorLeft = agent().processor();
            agent().stopConnection();
        }
        EXPECT_TRUE(waitFor([&] { return processorLeft.expired(); })) << "a command never finished";
        store.reset();
        auto& pool = rt::BlockingPool::shared();
        EXPECT_TRUE(waitFor(
            [&] {
                // Idle first: every completion is posted by then, and runs now.
                const bool idle = pool.idle();
                loop.runUntilIdle();
                return idle && agentLeft.expired();
            },
            60s))
            << "the agent's work never finished";
        sim.reset();
    }

    // `step` is the application's time per turn (see waitWithPeers).
    template <class Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds limit = 30s, double step = 0.02) {
        return waitWithPeers(loop, done, limit, step);
    }
    // Runs one of the agent's operations to its end.
    void run(rt::Task<void> task) {
        bool done = false;
        std::exception_ptr error;
        rt::spawn(loop, std::move(task), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; }));
        if (error) std::rethrow_exception(error);
    }
    // A blocking call of the double, while the application's loop goes on.
    Json beside(std::function<Json()> call) {
        auto result = std::async(std::launch::async, std::move(call));
        EXPECT_TRUE(waitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s));
        return result.get();
    }
    bool helperRunning() {
        return waitFor(
            [&] {
                store->refreshHelper(true);
                waitFor([&] { return !store->helperCheckRunning(); });
                return store->model().helperState == HelperInstaller::State::running(4);
            },
            30s);
    }
    bool targetIs(size_t n, double rpm) {
        return std::abs(sim->fans().at(n).at("target").get<double>() - rpm) < 0.5;
    }

    MacRemoteAgent& agent() { return StoreRemoteLink::of(*store); }
    std::string device;  // upper case, once paired

    // A running helper, Manual at 2500 rpm with fresh samples, then a pairing
    // claimed through the back door, confirmed, and the first snapshot in.
    void pairAndConnect() {
        ASSERT_TRUE(helperRunning());
        // Fan speeds are only taken in Manual.
        settings->set(PlistValue(true), settingsKey::useManualInsteadOfMax);
        store->model().start();
        ASSERT_TRUE(waitFor([&] { return store->model().sampledAt().has_value(); }));
        setLocalTargets();

        // It reads the (empty) pairing off the loop first.
        ASSERT_TRUE(waitFor([&] { return agent().identityKnown(); }));
        run(agent().beginPairing());
        ASSERT_TRUE(agent().identity()) << agent().error().value_or("");
        device = agent().identity()->deviceID.upper();
        service().claim(device, "Ada", "ada@example.com");
        ASSERT_TRUE(waitFor([&] { return agent().transport() == RemoteTransportState::awaitingConfirmation; }));
        run(agent().confirmPairing());
        ASSERT_TRUE(agent().paired()) << agent().error().value_or("");
        if (!agent().enabled()) run(agent().setEnabled(true));
        ASSERT_TRUE(agent().enabled());
        agent().startConnection();
        ASSERT_FALSE(beside([&] { return service().waitForSnapshot(device, 0, 60s); }).is_null());
    }
    // A local change of the fans: Manual at 2500 rpm; picked by the user,
    // it also takes the fans back from the remote side.
    void setLocalTargets(bool byTheUser = false) {
        settings->setUserSetMinRPMs({2500, 2600});
        if (byTheUser) {
            alerts.answers.push_back(0);  // confirms Manual, should it ask
            store->selectControlMode(ControlMode::manual);
        }
        else store->applyControlMode(ControlMode::manual);
        ASSERT_EQ(store->model().controller().fanControlType(), FanControlType::manual);
        ASSERT_TRUE(waitFor([&] { return targetIs(0, 2500); }));
    }
    static Json fanSpeed(int rpm) { return {{"kind", "setFanRPM"}, {"fanID", 0}, {"rpm", rpm}}; }
    Json current(Json options = Json::object()) {
        options["command"] = {{"expectedRevision", store->settingsRevision()}};
        return options;
    }
    Json finalAck(const Json& sent) {
        const std::string id = sent.at("commandID");
        return beside([&] { return service().waitForAck(id, {}, 60s); });
    }
    // What the service holds of a command.
    Json record(const Json& sent) {
        for (const auto& command : service().commands(device))
            if (command.at("commandID") == sent.at("commandID")) return command;
        return nullptr;
    }
    size_t ackCount(const Json& sent) {
        const Json r = record(sent);
        return r.is_null() ? 0 : r.at("acks").size();
    }
    int64_t nowSeconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(loop.clocks().wall().time_since_epoch()).count();
    }
};

TEST_F(RemoteEndToEnd, APairedMacAppliesASignedFanSpeedFromTheService) {
    ASSERT_NO_FATAL_FAILURE(pairAndConnect());
    const Json sent = service().sendCommand(device, fanSpeed(3000), current());
    const Json done = finalAck(sent);
    std::vector<std::string> states;
    for (const auto& ack : done.at("acks")) states.push_back(ack.at("result").at("state"));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "delivered");
    EXPECT_EQ(done.at("final").at("result").at("state"), "applied") << done.dump();
    EXPECT_TRUE(waitFor([&] { return targetIs(0, 3000); }));
    EXPECT_TRUE(store->remoteOwnsControl());
}

// The program quits as soon as a remote speed is stored (its read-back
// against the real helper under way, or just done): the command ends with
// one outcome, and its speed stays stored only when that outcome is
// "applied".
TEST_F(RemoteEndToEnd, AQuitDuringARemoteSpeedStoresItOnlyWhenApplied) {
    ASSERT_NO_FATAL_FAILURE(pairAndConnect());
    const std::vector<int64_t> before = settings->userSetMinRPMs();
    const Json sent = service().sendCommand(device, fanSpeed(3000), current());
    const Uuid id = *Uuid::parse(sent.at("commandID").get<std::string>());
    const auto journal = StoreAgentHost(*store).commandJournal();
    // The first turn that finds the speed stored (its read-back under way)
    // or the command ended.
    ASSERT_TRUE(waitFor([&] {
        const auto entry = journal->lookup(id);
        return settings->userSetMinRPMs().at(0) == 3000 || (entry && entry->receipt);
    }));

    // shutDown()'s order: the agent ended while the loop turns, the fans
    // handed back, the writes finished.
    const auto deadline = std::chrono::steady_clock::now() + 1200ms;
    store->shutDownRemote(
        [this](const std::function<bool()>& done, std::chrono::steady_clock::time_point until) {
            return waitFor(done, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     until - std::chrono::steady_clock::now()));
        },
        deadline - 250ms);
    store->handFansBackForQuit();
    store->finishWrites(deadline);

    const auto entry = journal->lookup(id);
    ASSERT_TRUE(entry && entry->receipt) << "no final outcome";
    std::vector<int64_t> commanded = before;
    commanded[0] = 3000;
    if (entry->receipt->code == failureCode::executionIndeterminate) {
        EXPECT_TRUE(settings->userSetMinRPMs() == before || settings->userSetMinRPMs() == commanded);
    } else {
        EXPECT_EQ(settings->userSetMinRPMs(), entry->receipt->state == CommandState::applied ? commanded : before)
            << "ended " << entry->receipt->code;
    }
    EXPECT_FALSE(store->remoteOwnsControl());
}

// "Reset All Settings…" confirmed while a remote speed is under way and a
// second command is refused behind it: the reset ends as the quit does, so
// both finals are at the service before the settings go and the program is
// started again.
TEST_F(RemoteEndToEnd, TheResetUploadsWhatItOwesBeforeTheProgramStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(pairAndConnect());
    struct ResetShell final : AppShell {
        void activate() override {}
        void openDashboard() override {}
        void openSettings() override {}
        void toggleMenuBarPanel() override {}
        void endSheets() override {}
        void setRegularApplication(bool) override {}
        int runAlert(const std::string&, const std::string&, const std::vector<std::string>&) override { return 0; }
        void terminate() override { terminated = true; }
        bool terminated = false;
    } shell;
    struct NoSleep final : SleepWakeSource {
        void start(std::function<void(Release)>, std::function<void()>) override {}
    };
    const Json speed = service().sendCommand(device, fanSpeed(3000), current());
    const Json behind = service().sendCommand(device, fanSpeed(3100), current());
    bool bothFinal = false;
    int relaunches = 0;
    AppDelegate delegate(*store, shell, std::make_unique<NoSleep>(), [&] {
        bothFinal = !record(speed).at("final").is_null() && !record(behind).at("final").is_null();
        ++relaunches;
        return true;
    });
    // Clicked as soon as the speed drives the fans (its read-back under way
    // against the real helper, or just done).
    ASSERT_TRUE(waitFor([&] { return store->model().controller().fans().at(0)->userSetMinRPM() == 3000; }, 30s,
                        0.001));
    delegate.resetToDefaults();
    ASSERT_TRUE(shell.terminated);
    // The program's end, as shutDown() runs it; with time to spare, as the
    // loop here turns slower than the program's (its bound is the quit
    // tests' concern).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    delegate.applicationWillTerminate(
        [this](const std::function<bool()>& done, std::chrono::steady_clock::time_point until) {
            return waitFor(done, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     until - std::chrono::steady_clock::now()));
        },
        deadline);
    EXPECT_EQ(relaunches, 1);
    EXPECT_TRUE(bothFinal) << record(speed).dump() << "\n" << record(behind).dump();
    EXPECT_TRUE(settings->defaults()->persistentDomain().empty());
    EXPECT_EQ(store->model().controller().fanControlType(), FanControlType::system);
}

TEST_F(RemoteEndToEnd, CommandsNotDueAreNeitherAppliedNorAcknowledgedTwice) {
    ASSERT_NO_FATAL_FAILURE(pairAndConnect());

    // A revision the settings no longer have: refused with its reason, never delivered.
    Json options = current();
    options["command"]["expectedRevision"] = store->settingsRevision() + 1;
    const Json stale = service().sendCommand(device, fanSpeed(3100), options);
    const Json staleDone = finalAck(stale);
    ASSERT_EQ(staleDone.at("acks").size(), 1u) << staleDone.dump();
    EXPECT_EQ(staleDone.at("final").at("result").at("state"), "rejected");
    EXPECT_EQ(staleDone.at("final").at("result").at("code"), "revision_conflict");

    // Expired before it arrived, and a forged signature: no acknowledgement at all.
    const Json expired = service().sendCommand(device, fanSpeed(3200), current({{"createdAt", nowSeconds() - 120}}));
    ASSERT_TRUE(waitFor([&] { return agent().error().has_value(); })) << "the expired command is reported";
    EXPECT_EQ(agent().error()->rfind("Remote command was not applied: ", 0), 0u) << *agent().error();
    const Json forged = service().sendCommand(device, fanSpeed(3300), current({{"corruptSignature", true}}));

    // A good command afterwards: by its answer the two before have been handled.
    const Json good = service().sendCommand(device, fanSpeed(3400), current());
    EXPECT_EQ(finalAck(good).at("final").at("result").at("state"), "applied");
    EXPECT_TRUE(waitFor([&] { return targetIs(0, 3400); }));
    EXPECT_EQ(ackCount(expired), 0u);
    EXPECT_EQ(ackCount(forged), 0u);

    // The local side takes the fans back; the applied command sent again is
    // answered from the journal and changes nothing.
    ASSERT_NO_FATAL_FAILURE(setLocalTargets(true));
    const size_t before = ackCount(good);
    service().publish(device, json::dump(good.at("envelope")));
    ASSERT_TRUE(waitFor([&] { return ackCount(good) > before; }));
    const Json again = record(good).at("acks").back().at("result");
    EXPECT_EQ(again.at("state"), "applied");
    EXPECT_EQ(again.at("code"), "verified");
    waitFor([] { return false; }, 1s);
    EXPECT_TRUE(targetIs(0, 2500)) << "applied once only";
    EXPECT_FALSE(store->remoteOwnsControl());
}

TEST_F(RemoteEndToEnd, ARetainedCommandIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(pairAndConnect());
    // Retained while the Mac is away, so the broker hands it over, marked, when it subscribes again.
    agent().stopConnection();
    const Json retained = service().sendCommand(device, fanSpeed(3500), current({{"retained", true}}));
    agent().startConnection();
    ASSERT_TRUE(waitFor([&] { return agent().transport() == RemoteTransportState::connected; }));
    // Connected, the agent has only asked for its commands: the broker takes
    // the subscription before the snapshot the agent sends after it on the
    // same connection, so a command sent earlier than that snapshot's arrival
    // would go to nobody. Any snapshot the service counts from now on is of
    // this connection.
    const int snapshots = service().waitForSnapshot(device).at("count");
    ASSERT_FALSE(beside([&] { return service().waitForSnapshot(device, snapshots, 60s); }).is_null());
    const Json after = service().sendCommand(device, fanSpeed(3700), current());
    EXPECT_EQ(finalAck(after).at("final").at("result").at("state"), "applied");
    EXPECT_TRUE(waitFor([&] { return targetIs(0, 3700); }));
    EXPECT_EQ(ackCount(retained), 0u);
}

TEST_F(RemoteEndToEnd, ABrokerOutageHandsTheFansBackAndTheNextFetchReconnects) {
    ASSERT_NO_FATAL_FAILURE(pairAndConnect());
    const Json first = service().sendCommand(device, fanSpeed(3000), current());
    ASSERT_EQ(finalAck(first).at("final").at("result").at("state"), "applied");
    ASSERT_TRUE(store->remoteOwnsControl());

    beside([&] {
        service().setBrokerRunning(false);
        return Json();
    });
    EXPECT_TRUE(waitFor([&] {
        return agent().transport() == RemoteTransportState::reconnecting && !store->remoteOwnsControl() &&
               store->model().controller().fanControlType() == FanControlType::system;
    }));
    EXPECT_TRUE(agent().paired());

    beside([&] {
        service().setBrokerRunning(true);
        return Json();
    });
    // The reconnection waits for the next configuration fetch (half a minute
    // of the agent's time): hurry its pauses.
    const int snapshots = service().waitForSnapshot(device).at("count");
    ASSERT_TRUE(waitFor([&] { return agent().transport() == RemoteTransportState::connected; }, 60s, 0.1));
    // The hurry put the application's calendar ahead of the peers'.
    loop.manualClocks().setWall(std::chrono::system_clock::now());
    // Commands flow again, against the revision the Mac reports once it is
    // back; the fans are System now, so Manual comes first.
    beside([&] { return service().waitForSnapshot(device, snapshots, 60s); });
    const Json next = service().sendCommand(device, {{"kind", "setMode"}, {"mode", "manual"}});
    const Json done = finalAck(next);
    EXPECT_EQ(done.at("final").at("result").at("state"), "applied") << done.dump();
    EXPECT_TRUE(waitFor([&] { return store->model().controller().fanControlType() == FanControlType::manual; }));
}

TEST_F(RemoteEndToEnd, ARevokedConfigurationClearsThePairing) {
    ASSERT_NO_FATAL_FAILURE(pairAndConnect());
    // A revoked device is refused every fetch, as the service does: a fetch
    // still out from the connection just made may take the first refusal,
    // and the restart below drops that connection's answer.
    service().scriptReply("agent/configuration", 401, {{"message", "Unknown device"}}, 5);
    agent().startConnection();  // fetches at once
    // Cleared once the keyring has deleted the item (off the loop).
    ASSERT_TRUE(waitFor([&] { return !agent().paired() && agent().error(); }));
    EXPECT_FALSE(agent().identity());
    EXPECT_FALSE(agent().enabled());
    EXPECT_EQ(agent().error(),
              "This Mac’s remote connection was removed or revoked. Create a new pairing code to reconnect.");
    EXPECT_FALSE(RemoteIdentityKeychain(keychain).read().document);
    EXPECT_EQ(agent().transport(), RemoteTransportState::off);
}

TEST_F(RemoteEndToEnd, UnpairingRemovesTheIdentityAndTheAcknowledgementFiles) {
    ASSERT_NO_FATAL_FAILURE(pairAndConnect());
    const auto acks = folder.path() / "remote" / (agent().identity()->deviceID.lower() + "-acks.json");
    const auto rejected = folder.path() / "remote" / (agent().identity()->deviceID.lower() + "-acks.rejected.json");
    // The service refuses the upload for good, so the result lands in the rejected file.
    service().scriptReply("agent/ack", 409, {{"message", "Too late"}});
    const Json sent = service().sendCommand(device, fanSpeed(3000), current());
    ASSERT_EQ(finalAck(sent).at("final").at("result").at("state"), "applied");
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(rejected); }));
    ASSERT_TRUE(std::filesystem::exists(acks));

    run(agent().unpair());
    EXPECT_FALSE(agent().paired());
    EXPECT_TRUE(agent().notice().has_value());
    EXPECT_FALSE(std::filesystem::exists(acks));
    EXPECT_FALSE(std::filesystem::exists(rejected));
    EXPECT_FALSE(RemoteIdentityKeychain(keychain).read().document);
    EXPECT_FALSE(store->remoteOwnsControl());
}

}  // namespace
