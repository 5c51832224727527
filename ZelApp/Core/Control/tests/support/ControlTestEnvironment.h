#pragma once

// The control adapter over the application core's doubles: a store built
// with the adapter's factory, two float fans, four sensors and scripted
// alerts, on the virtual-time loop.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <vector>
#include <stdexcept>

#include "Platform/Runtime/Task.h"
#include "RemoteControl/Commands/CommandProcessor.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Store/tests/support/NoTickInsideChange.h"
#include "ZelApp/Core/Store/tests/support/ScriptedAlerts.h"

namespace zel::testing {

// A helper daemon the service manager always reports as enabled: the
// checks then go by what the helper's pings answer.
class EnabledDaemon final : public platform::DaemonService {
public:
    platform::DaemonStatus status() override { return platform::DaemonStatus::enabled; }
    void registerService() override {}
    void unregister() override {}
};

// The machine and the store without a test around them, so one test can
// run several side by side.
struct ControlRig : CoreTestEnvironment {
    std::unique_ptr<Store> store;
    ScriptedAlerts alerts;
    // The store checks the helper (EnabledDaemon, pings answered by the
    // helper double) instead of taking the state each test sets.
    bool helperChecks = false;

    void setUpSensors() {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu),
                                   sensor("TB1T", "Battery 1", SensorCategory::battery)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 60}, {"Tg0f", 45}, {"TB1T", 30}};
    }

    Store& make() {
        // Without helper checks the state is what each test sets.
        appSettings().set(PlistValue(!helperChecks), settingsKey::noHelper);
        StoreSeams seams;
        seams.makeControl = MacControlAdapter::factory();
        if (helperChecks) seams.daemonService = [] { return std::make_unique<EnabledDaemon>(); };
        store = std::make_unique<Store>(makeModel(), std::move(seams));
        store->setAlertPresenter(&alerts);
        return *store;
    }
    MacControlAdapter& adapter() { return MacControlAdapter::of(*store); }
    AppModel& model() { return store->model(); }
    FanController& controller() { return store->model().controller(); }
    AppSettings& settings() { return store->model().settings(); }

    // Runs a command to its end: the journal writes on its own thread in
    // real time, the application's waits pass in small steps of virtual time
    // (so the last sample stays fresh).
    CommandResult receive(CommandProcessor& p, SignedCommand c) {
        std::optional<CommandResult> result;
        std::exception_ptr error;
        bool done = false;
        auto run = [](CommandProcessor& p, SignedCommand c, std::optional<CommandResult>& out) -> rt::Task<void> {
            out = co_await p.receive(std::move(c));
        };
        rt::spawn(loop, run(p, std::move(c), result), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        for (int step = 0; !done && step < 2000; ++step) {
            loop.runUntil([&] { return done; }, std::chrono::milliseconds(5));
            if (!done) loop.advance(std::chrono::milliseconds(10));
        }
        if (error) std::rethrow_exception(error);
        if (!result) throw std::runtime_error("the command never finished");
        return *result;
    }
    // The helper shows the fans exactly as the fan controller drives them.
    void helperTellsTheTruth() {
        helper->status = [this](std::optional<int64_t>) {
            HelperControlStatus status;
            status.version = 4;
            status.leaseActive = true;
            const bool manual = controller().fanControlType() == FanControlType::manual;
            for (const auto& fan : controller().fans())
                status.fans.push_back({fan->fanNumber, manual || fan->enableT2Mode ? 1.0 : 0.0,
                                       static_cast<double>(fan->userSetMinRPM()), std::nullopt});
            return std::optional<HelperControlStatus>(status);
        };
    }

    // A sample read after whatever the caller changed: a read the sampling
    // timer began earlier ends first, or its older readings would pass for it.
    // (What the sample itself applies may start one more.)
    void sample() {
        ASSERT_TRUE(loop.runUntil([&] { return !model().isSampling(); }));
        const auto before = model().sampleNumber();
        model().update();
        ASSERT_TRUE(loop.runUntil([&] { return model().sampleNumber() > before; }));
    }
    // One helper check, run to its end (after any that was running).
    void checkHelper() {
        ASSERT_TRUE(loop.runUntil([&] { return !store->helperCheckRunning(); }));
        store->refreshHelper(false);
        ASSERT_TRUE(loop.runUntil([&] { return !store->helperCheckRunning(); }));
    }
    // Helper running at `version`, one fresh sample taken.
    void ready(uint64_t version = 4) {
        if (!store) make();
        model().helperState = HelperInstaller::State::running(version);
        sample();
    }
};

struct ControlTest : ::testing::Test, NoTickInsideChange, ControlRig {
    void SetUp() override { setUpSensors(); }
};

inline Uuid uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

inline FanCurve curve(int n, std::string sensorID = "any", bool enabled = true) {
    FanCurve c;
    c.id = uuid(1000 + n);
    c.name = "Curve " + std::to_string(n);
    c.sensor = std::move(sensorID);
    c.enabled = enabled;
    c.points = {{40, 10}, {80, 90}};
    return c;
}

inline FanProfile profile(int n, ControlMode mode = ControlMode::manual) {
    FanProfile p;
    p.id = uuid(n);
    p.name = "Profile " + std::to_string(n);
    p.mode = mode;
    p.manualRPMs = {2000, 2500};
    p.linkFanSpeeds = false;
    p.powerRules = {ControlRule{"cpu.highest", std::nullopt, 70, 60, true}};
    p.rampTime = 12;
    p.customRuleSpeeds = true;
    return p;
}

// One round of a seeded remote speed over the two fans: the fan and the
// speed asked for (above any stored target of the tests), how soon the
// helper answers, and how long after the command's lease request something
// cuts in (in the loop's 10 ms steps).
struct SeededSpeed {
    int64_t fan = 0;
    int64_t rpm = 0;
    double answerDelay = 0;  // seconds
    std::chrono::milliseconds cutAfter{0};

    static SeededSpeed draw(std::mt19937& random, int longestAnswerCentiseconds, int cutSteps) {
        SeededSpeed s;
        s.fan = std::uniform_int_distribution<int64_t>(0, 1)(random);
        s.rpm = std::uniform_int_distribution<int64_t>(2600, 4000)(random);
        s.answerDelay = std::uniform_int_distribution<int>(5, longestAnswerCentiseconds)(random) / 100.0;
        s.cutAfter = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, cutSteps)(random) * 10);
        return s;
    }
    // `targets` with this speed in place.
    std::vector<int64_t> over(std::vector<int64_t> targets) const {
        targets.at(static_cast<size_t>(fan)) = rpm;
        return targets;
    }
    std::string describe(int round, const std::string& cut) const {
        return "round " + std::to_string(round) + ": " + cut + " after " + std::to_string(cutAfter.count()) +
               " ms, fan " + std::to_string(fan) + " to " + std::to_string(rpm) + ", the helper answering after " +
               std::to_string(answerDelay) + " s";
    }
};

// The mutation that switches the fans to `mode`.
inline ControlMutation setMode(ControlMode mode) { return {.kind = ControlMutation::Kind::setMode, .mode = mode}; }

}  // namespace zel::testing
