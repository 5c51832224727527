// The application's fan control against the real helper binary and the real
// simulated machine: the helper client, the controller and the handover as
// the application wires them. The simulator runs in manual time; the helper
// and the client work in real time, so the tests poll the machine within a
// bounded time for what a one-way write has done.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "HelperShared/HelperProtocol.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/IPC/Listener.h"
#include "Platform/Runtime/AsioLoop.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Polling.h"
#include "Platform/Testing/TempFolder.h"
#include "SMCKit/SMC.h"
#include "ZelCore/Fans/FanController.h"
#include "ZelCore/Fans/tests/ReadingFanController.h"
#include "ZelCore/Helper/HelperClient.h"
#include "ZelCore/Helper/HelperHandover.h"
#include "ZelCore/Rules/AutoBoostEngine.h"
#include "ZelHelper/testing/HelperProcess.h"

using namespace zel;
using namespace std::chrono_literals;
using helper::testing::HelperProcess;
using helper::testing::HelperProcessOptions;
using machine::testing::SimulatedMachine;

namespace {

using zel::testing::eventually;

struct FanControlEndToEnd : ::testing::Test {
    std::unique_ptr<SimulatedMachine> sim;
    std::unique_ptr<HelperProcess> helperProcess;
    rt::VirtualLoop main;
    std::unique_ptr<HelperClient> client;
    // The application reads the SMC itself; only the helper writes.
    std::shared_ptr<SMC> smc;
    std::unique_ptr<zel::testing::ReadingFanController> controller;
    int interruptions = 0;

    // The machine, the helper serving it (admitting this test program as its
    // client), and the application's client and controller, connected.
    void start(const std::string& profile, const std::string& model, bool appleSilicon) {
        machine::testing::SimulatedMachineOptions options;
        options.profile = profile;
        options.writerExecutable = std::filesystem::canonical(HelperProcess::binaryPath()).string();
        sim = std::make_unique<SimulatedMachine>(options);
        helperProcess = std::make_unique<HelperProcess>(
            HelperProcessOptions{sim->directory(), {HelperProcess::selfExecutable()}, std::nullopt});
        client = std::make_unique<HelperClient>(main, HelperClient::Options{helperProcess->socketPath(), ::getuid()});
        client->setOnInterrupted([this] { ++interruptions; });
        ASSERT_EQ(client->ping(5), HelperProtocol::helperVersion);

        HardwareInfo hardware;
        hardware.modelIdentifier = model;
        hardware.isAppleSilicon = appleSilicon;
        smc = std::make_shared<SMC>(SocketSMCTransport::open(sim->smcSocketPath()));
        controller = std::make_unique<zel::testing::ReadingFanController>(main, smc, *client, hardware, DiagnosticLog::shared());
        ASSERT_EQ(controller->fans().size(), 2u);
    }
    void startAppleSilicon() { start("apple-silicon-laptop", "MacBookPro18,1", true); }

    void TearDown() override {
        if (HasFailure() && helperProcess) std::cerr << "helper log:\n" << helperProcess->logText();
        controller.reset();
        smc.reset();
        client.reset();
        helperProcess.reset();
        sim.reset();
    }

    Json simFan(size_t n) { return sim->fans().at(n); }
    std::string mode(size_t n) { return simFan(n).at("mode").get<std::string>(); }
    double target(size_t n) { return simFan(n).at("target").get<double>(); }
    bool targetIs(size_t n, double rpm) { return std::abs(target(n) - rpm) < 0.5; }
    bool allAutomatic() { return mode(0) == "automatic" && mode(1) == "automatic"; }
    FanModel& fan(size_t n) { return *controller->fans()[n]; }

    void manual(int64_t rpm) {
        controller->setPreferences({.linkFanSpeeds = false, .useManualInsteadOfMax = true});
        controller->setFanControlType(FanControlType::manual);
        controller->setMinimumRPM(rpm, fan(0));
    }
};

TEST_F(FanControlEndToEnd, ManualSpeedReachesTheSimulatedFan) {
    startAppleSilicon();
    manual(3000);
    ASSERT_TRUE(eventually([&] { return mode(0) == "forced" && targetIs(0, 3000); }));
    sim->advance(10);
    EXPECT_NEAR(simFan(0).at("actual").get<double>(), 3000, 50);
    controller->refreshActualRPMs();
    EXPECT_NEAR(double(fan(0).actualRPM), 3000, 50);
}

TEST_F(FanControlEndToEnd, ManualSpeedRaisesTheMinimumOnAnIntegerMachine) {
    start("intel-laptop", "MacBookPro11,4", false);
    ASSERT_FALSE(controller->usesTerminatorChip());
    manual(3000);
    ASSERT_TRUE(eventually([&] { return sim->read("F0Mn").at("value").get<double>() == 3000; }));
    sim->advance(10);
    EXPECT_GE(simFan(0).at("actual").get<double>(), 2950);
}

TEST_F(FanControlEndToEnd, MaxDrivesEveryFanToItsMaximum) {
    startAppleSilicon();
    controller->setPreferences({.useManualInsteadOfMax = false});
    controller->setFanControlType(FanControlType::manual);
    ASSERT_TRUE(eventually([&] { return targetIs(0, 5779) && targetIs(1, 6241); }));
    EXPECT_EQ(mode(0), "forced");
    EXPECT_EQ(mode(1), "forced");
    sim->advance(10);
    EXPECT_NEAR(simFan(0).at("actual").get<double>(), 5779, 50);
    EXPECT_NEAR(simFan(1).at("actual").get<double>(), 6241, 50);
}

TEST_F(FanControlEndToEnd, SystemHandsEveryFanBack) {
    startAppleSilicon();
    controller->setPreferences({.useManualInsteadOfMax = false});
    controller->setFanControlType(FanControlType::manual);
    ASSERT_TRUE(eventually([&] { return mode(0) == "forced" && mode(1) == "forced"; }));
    controller->setFanControlType(FanControlType::system);
    EXPECT_TRUE(eventually([&] { return allAutomatic(); }));
    EXPECT_EQ(sim->read("Ftst").at("value").get<double>(), 0);
}

TEST_F(FanControlEndToEnd, ARuleRaisesTheFansAboveItsLimitAndReleasesThemOnlyBelowTheHysteresis) {
    startAppleSilicon();
    controller->setPreferences({.useAutoBoostInsteadOfAutoMax = true});
    controller->setFanControlType(FanControlType::autoBoost);
    const std::string sensor = "TW0P";
    AutoBoostRuleList rules = {std::make_shared<AutoBoostRule>(50, 60.0, AutoBoostRule::firstSpecificSensorIndex, 0,
                                                               sensor, false, true)};
    std::set<std::string, std::less<>> seen;
    // One sample as the application takes it: speeds, the sensor, the rules,
    // their application and the check of what arrived.
    auto sampleAt = [&](double celsius) {
        sim->inject({{"kind", "sensorStuck"}, {"key", sensor}, {"value", celsius}});
        sim->advance(2);
        controller->refreshActualRPMs();
        AutoBoostContext ctx;
        if (const auto t = smc->number(sensor)) {
            ctx.sensorTemps[sensor] = *t;
            seen.insert(sensor);
        }
        ctx.seenSensorKeys = seen;
        const auto requests = AutoBoostEngine::perFanPercents(rules, ctx, 2);
        const auto transition = controller->applyAutoBoost(requests, 0, {});
        controller->verifyAndRepair();
        return transition;
    };
    using Transition = FanController::AutoBoostTransition;

    EXPECT_EQ(sampleAt(55), Transition{});
    EXPECT_TRUE(allAutomatic());

    EXPECT_EQ(sampleAt(61), (Transition{{{0, 50}, {1, 50}}, {}}));
    const int64_t fan0 = fan(0).userSetMinRPM(), fan1 = fan(1).userSetMinRPM();
    EXPECT_EQ(fan0, 3489);  // half of 1200...5779
    ASSERT_TRUE(eventually([&] { return mode(0) == "forced" && targetIs(0, fan0) && targetIs(1, fan1); }));

    // Below the limit but above the hysteresis the rule keeps the fans.
    EXPECT_EQ(sampleAt(59), Transition{});
    EXPECT_TRUE(controller->isAutoBoostActive());
    // The helper answers a ping after whatever the sample sent it before,
    // so a release the sample had sent would have been handled by now.
    ASSERT_EQ(client->ping(5), HelperProtocol::helperVersion);
    EXPECT_EQ(mode(0), "forced");
    EXPECT_TRUE(targetIs(0, fan0));

    EXPECT_EQ(sampleAt(57.5), (Transition{{}, {0, 1}}));
    EXPECT_TRUE(eventually([&] { return allAutomatic(); }));
    EXPECT_FALSE(controller->isAutoBoostActive());
}

TEST_F(FanControlEndToEnd, ATargetChangedBehindTheControllersBackIsSentAgain) {
    startAppleSilicon();
    manual(3000);
    ASSERT_TRUE(eventually([&] { return targetIs(0, 3000); }));
    sim->write("F0Tg", 2000);
    ASSERT_TRUE(targetIs(0, 2000));
    controller->verifyAndRepair();
    EXPECT_TRUE(eventually([&] { return targetIs(0, 3000); }));

    // Forced mode lost behind its back (test mode off resets every fan) is
    // restored too.
    sim->write("Ftst", 0);
    ASSERT_TRUE(eventually([&] { return mode(0) == "automatic"; }));
    controller->verifyAndRepair();
    EXPECT_TRUE(eventually([&] { return mode(0) == "forced" && targetIs(0, 3000); }));
}

TEST_F(FanControlEndToEnd, TheHelperStoppingMidSessionIsReportedOnceAndLeavesTheFansAutomatic) {
    startAppleSilicon();
    manual(3000);
    ASSERT_TRUE(eventually([&] { return mode(0) == "forced" && targetIs(0, 3000); }));

    helperProcess->signal(SIGTERM);
    ASSERT_TRUE(helperProcess->waitForExit().has_value());
    ASSERT_TRUE(main.runUntil([&] { return interruptions == 1; }, 10s));
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(allAutomatic());

    // Writes while the helper is away are dropped; nothing else is reported.
    controller->setMinimumRPM(4000, fan(0));
    controller->verifyAndRepair();
    main.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(interruptions, 1);
    EXPECT_TRUE(allAutomatic());
}

TEST_F(FanControlEndToEnd, HandoverReturnsTrueOnceTheHelperHasRestoredAutomatic) {
    startAppleSilicon();
    manual(3000);
    ASSERT_TRUE(eventually([&] { return mode(0) == "forced"; }));
    CapturingLogSink logged;
    DiagnosticLog log(logged.sink());
    EXPECT_TRUE(HelperHandover::restoreAutomatic(*client, 3, 0.1, HelperHandover::systemUptime,
                                                 HelperHandover::sleepSeconds, log));
    EXPECT_TRUE(logged.contains(DiagnosticLog::Level::notice, "Fans returned to Automatic before stopping the helper"));
    EXPECT_TRUE(allAutomatic());
}

TEST(HelperHandoverEndToEnd, AServerThatNeverAnswersFailsAfterTheTimeOut) {
    const zel::testing::TempFolder dir("silenthelper", zel::testing::socketParent);
    const std::string path = (dir / "helper.sock").string();
    // Accepts and reads every message, answers none.
    rt::AsioLoop serverLoop;
    std::vector<ipc::ServerConnection> held;
    int received = 0;
    auto listener = std::make_unique<ipc::Listener>(serverLoop, path, [&](ipc::ServerConnection c) {
        c.setMessageHandler([&](ipc::Message) { ++received; });
        c.resume();
        held.push_back(c);
    });
    std::thread serverThread([&] { serverLoop.run(); });

    rt::VirtualLoop main;
    HelperClient client(main, HelperClient::Options{path, ::getuid()});
    CapturingLogSink logged;
    DiagnosticLog log(logged.sink());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(HelperHandover::restoreAutomatic(client, 3, 0.1, HelperHandover::systemUptime,
                                                  HelperHandover::sleepSeconds, log));
    // It waited out its time-out. How much longer a loaded machine takes is
    // no fault; only never ending would be.
    const auto elapsed = std::chrono::steady_clock::now() - before;
    EXPECT_GE(elapsed, 3s);
    EXPECT_LT(elapsed, 120s);
    EXPECT_TRUE(logged.contains(DiagnosticLog::Level::error,
                                "Fans did not report Automatic within 3.0 s before stopping the helper"));

    serverLoop.post([&] {
        EXPECT_GE(received, 2);  // the recovery request and status requests
        for (auto& c : held) c.cancel();
        held.clear();
        listener.reset();
        serverLoop.stop();
    });
    serverThread.join();
}

}  // namespace
