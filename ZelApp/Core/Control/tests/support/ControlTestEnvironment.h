#pragma once

// The control adapter over the application core's doubles: a store built
// with the adapter's factory, two float fans, four sensors and scripted
// alerts, on the virtual-time loop.

#include <gtest/gtest.h>

#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Store/tests/support/ScriptedAlerts.h"

namespace zel::testing {

struct ControlTest : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;
    ScriptedAlerts alerts;

    void SetUp() override {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu),
                                   sensor("TB1T", "Battery 1", SensorCategory::battery)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 60}, {"Tg0f", 45}, {"TB1T", 30}};
    }

    Store& make() {
        // No helper checks here: the state is what each test sets.
        appSettings().set(PlistValue(true), settingsKey::noHelper);
        StoreSeams seams;
        seams.makeControl = MacControlAdapter::factory();
        store = std::make_unique<Store>(makeModel(), std::move(seams));
        store->setAlertPresenter(&alerts);
        return *store;
    }
    MacControlAdapter& adapter() { return MacControlAdapter::of(*store); }
    AppModel& model() { return store->model(); }
    FanController& controller() { return store->model().controller(); }
    AppSettings& settings() { return store->model().settings(); }

    // A sample read after whatever the caller changed: a read the sampling
    // timer began earlier ends first, or its older readings would pass for it.
    void sample() {
        ASSERT_TRUE(loop.runUntil([&] { return !model().isSampling(); }));
        const auto before = model().sampleNumber();
        model().update();
        ASSERT_TRUE(loop.runUntil([&] { return model().sampleNumber() == before + 1; }));
    }
    // Helper running at `version`, one fresh sample taken.
    void ready(uint64_t version = 4) {
        if (!store) make();
        model().helperState = HelperInstaller::State::running(version);
        sample();
    }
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

}  // namespace zel::testing
