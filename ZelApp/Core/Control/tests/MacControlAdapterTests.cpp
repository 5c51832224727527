// The control adapter over the application core's doubles: reading the
// configuration, the readiness and interlock checks, validation with its
// limits, and every kind of change applied and read back.
#include <gtest/gtest.h>

#include "Platform/Runtime/SyncWait.h"
#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/ControlJson.h"
#include "ZelApp/Core/Control/tests/support/ControlTestEnvironment.h"

using namespace zel;
using namespace zel::testing;
using Kind = ControlMutation::Kind;
using State = HelperInstaller::State;

namespace {

// Runs the action and returns the code of any ControlFailure it throws, or an empty string when it
// returns normally; any other exception type is not caught and propagates out of the test.
std::string failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ControlFailure& f) {
        return f.code();
    }
    return "";
}

using AdapterTest = ControlTest;

TEST_F(AdapterTest, HardwareReadinessNeedsACurrentRunningHelper) {
    // A fresh sample keeps the thermal interlock (no sample means unsafe, as ThermalInterlock
    // shows) from answering first, so only the hardware refusal is left to observe.
    make();
    sample();
    struct Case {
        State state;
        bool ready;
    };
    // Readiness holds only for a running helper of version 4 or above whose second flag is true:
    // version 3, the non-running states, and version 4 with false are all refused.
    for (const auto& c : {Case{State::notRegistered(), false}, Case{State::requiresApproval(), false},
                          Case{State::failed("x"), false}, Case{State::running(3), false},
                          Case{State::running(4), true}, Case{State::running(5), true},
                          // Another account is at the machine.
                          Case{State::running(4, false), false}}) {
        model().helperState = c.state;
        EXPECT_EQ(adapter().remoteHardwareSupported(), c.ready) << c.state.version();
        // validate refuses a switch to Manual with the hardware code exactly when readiness is
        // false, so readiness and validation must agree case by case.
        EXPECT_EQ(failure([&] { adapter().validate(setMode(ControlMode::manual)); }),
                  c.ready ? "" : "verified_hardware_control_unavailable");
    }
}

// The target key is added before ready() so the controller sees it when it is built.
TEST_F(AdapterTest, HardwareReadinessNeedsFloatTargetsAndUsableBounds) {
    // Fixed-point targets: the machine takes no verified remote control.
    fans.fake().addKey("F0Tg", "fpe2", {0x17, 0x70});
    ready();
    EXPECT_FALSE(controller().usesTerminatorChip());
    EXPECT_FALSE(adapter().remoteHardwareSupported());
    // Unlike the thermal interlock, this refusal also holds back a return to automatic.
    EXPECT_EQ(failure([&] { adapter().validate(setMode(ControlMode::automatic)); }),
              "verified_hardware_control_unavailable");
}

TEST_F(AdapterTest, HardwareReadinessNeedsEveryFansBounds) {
    // Reading fan 1's maximum fails, so the controller lists fan 1 among the fans without usable
    // bounds, and that alone removes hardware readiness.
    fans.failReads("F1Mx");
    ready();
    ASSERT_EQ(controller().unavailableFanBounds(), std::vector<int64_t>{1});
    EXPECT_FALSE(adapter().remoteHardwareSupported());
    // Changes that do not touch the fans still pass.
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::saveCurve, .curve = curve(1)}); }), "");
}

TEST_F(AdapterTest, ThermalInterlock) {
    make();
    model().helperState = State::running(4);
    // A running helper is not enough: without any sample the interlock reports unsafe.
    EXPECT_FALSE(adapter().temperatureSafe()) << "no sample yet";
    struct Case {
        std::string name;
        std::map<std::string, double, std::less<>> temps;
        double ageSeconds;
        bool safe;
    };
    // Boundaries traced by the cases: with a 2 s interval a sample may be at most 10 s old, so 9.9
    // s passes and 10 s fails; the CPU reading must stay below 90 and every other sensor below
    // 100, both strictly; a missing CPU reading or an empty map is unsafe.
    const std::vector<Case> cases{
        {"normal", {{"Tp01", 50}, {"Tg0f", 45}}, 0, true},
        {"sample just young enough", {{"Tp01", 50}}, 9.9, true},
        {"sample too old (interval 2 s: 10 s at most)", {{"Tp01", 50}}, 10, false},
        {"no readings", {}, 0, false},
        {"no CPU reading", {{"Tg0f", 45}}, 0, false},
        {"CPU at 90", {{"Tp01", 90}}, 0, false},
        {"CPU just below 90", {{"Tp01", 89.9}}, 0, true},
        {"another sensor at 100", {{"Tp01", 50}, {"Tg0f", 100}}, 0, false},
        {"another sensor at 99.9", {{"Tp01", 50}, {"Tg0f", 99.9}}, 0, true},
    };
    for (const auto& c : cases) {
        sensors.temps = c.temps;
        // Each case takes its own sample and then ages it by advancing the manual clock, so the
        // age is measured from this sample and not from an earlier case.
        sample();
        loop.manualClocks().advance(rt::fromSeconds(c.ageSeconds));
        EXPECT_EQ(adapter().temperatureSafe(), c.safe) << c.name;
        // The interlock holds back every change but one that returns the fans to automatic.
        EXPECT_EQ(failure([&] { adapter().validate(setMode(ControlMode::maximum)); }),
                  c.safe ? "" : "thermal_or_stale_sensor_interlock")
            << c.name;
        // Returning to automatic is validated even when the interlock is engaged, so the remote
        // side can always hand the fans back.
        EXPECT_EQ(failure([&] { adapter().validate(setMode(ControlMode::automatic)); }), "") << c.name;
    }
    sensors.temps = {{"Tp01", 50}};
    sample();
    // Preparing for sleep makes the interlock unsafe even with a fresh, normal sample.
    controller().prepareForSleep();
    EXPECT_FALSE(adapter().temperatureSafe()) << "asleep";
}

// The order of checks is fixed: payload shape first, then the interlock, then the existence and
// range checks; the first table runs with a stale sample, the second with a fresh one, to show
// which code wins.
TEST_F(AdapterTest, ValidationCodesInTheirOrder) {
    ready();
    const auto battery = ControlRule{"any", std::nullopt, 60, 50, true};
    // Sixty-five copies of one valid rule, a count the rule-list check refuses as a whole.
    std::vector<ControlRule> tooMany(65, battery);
    struct Case {
        std::string name;
        ControlMutation mutation;
        std::string code;
    };
    const std::vector<Case> cases{
        {"shape first", ControlMutation{.kind = Kind::setMode}, "invalid_payload"},
        {"unknown profile with a stale sample: the interlock comes first",
         ControlMutation{.kind = Kind::activateProfile, .profileID = uuid(99)}, "thermal_or_stale_sensor_interlock"},
        {"deactivating is not held back by the interlock", ControlMutation{.kind = Kind::deactivateProfile}, ""},
        {"setFanRPM outside Manual", ControlMutation{.kind = Kind::setFanRPM, .fanID = 0, .rpm = 2000},
         "thermal_or_stale_sensor_interlock"},
    };
    // A stale sample for the first cases.
    loop.manualClocks().advance(rt::fromSeconds(30));
    // The clock was moved 30 s past the fixture's sample, well past the 10 s limit, so every
    // fan-driving case here hits the interlock before its own check.
    for (const auto& c : cases) EXPECT_EQ(failure([&] { adapter().validate(c.mutation); }), c.code) << c.name;

    // With a fresh sample the interlock is clear and each mutation reaches its own check; an empty
    // rule list is accepted while an empty preference map is refused.
    sample();
    const std::vector<Case> fresh{
        {"setFanRPM outside Manual", ControlMutation{.kind = Kind::setFanRPM, .fanID = 0, .rpm = 2000},
         "unsupported_fan_or_rpm"},
        {"unknown profile", ControlMutation{.kind = Kind::activateProfile, .profileID = uuid(99)}, "profile_not_found"},
        {"unknown curve", ControlMutation{.kind = Kind::deleteCurve, .curveID = uuid(99)}, "curve_not_found"},
        {"empty preferences", ControlMutation{.kind = Kind::updatePreferences, .preferences = PreferenceMap{}},
         "invalid_preferences"},
        {"unknown preference",
         ControlMutation{.kind = Kind::updatePreferences, .preferences = PreferenceMap{{"x", SettingValue::boolean(true)}}},
         "unsupported_preference:x"},
        {"empty rule list", ControlMutation{.kind = Kind::replaceRules, .battery = false, .rules = std::vector<ControlRule>{}}, ""},
        {"65 rules", ControlMutation{.kind = Kind::replaceRules, .battery = false, .rules = tooMany}, "unsupported_rules"},
        {"manual targets outside the range",
         ControlMutation{.kind = Kind::configureManual, .manualRPMs = std::vector<int64_t>{100, 2000}, .linkFanSpeeds = false},
         "unsupported_fan_or_rpm"},
    };
    for (const auto& c : fresh) EXPECT_EQ(failure([&] { adapter().validate(c.mutation); }), c.code) << c.name;

    // A coalesced slider write holds back every change that touches the fans.
    store->applyControlMode(ControlMode::manual);
    // The slider write is coalesced and left pending, so even a return to automatic is refused
    // with local_control_in_progress until the drag is cancelled.
    store->setManualRPM(FanNumber(controller().fans()[0]->fanNumber), FanRPM(3000));
    EXPECT_EQ(failure([&] { adapter().validate(setMode(ControlMode::automatic)); }), "local_control_in_progress");
    store->cancelManualDrag();
    // Fan 1's upper bound is 6500 rpm and is inclusive: 6500 passes, 6501 is refused.
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::setFanRPM, .fanID = 1, .rpm = 6500}); }), "");
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::setFanRPM, .fanID = 1, .rpm = 6501}); }),
              "unsupported_fan_or_rpm");
    // Only fans 0 and 1 exist, so fan index 2 is refused.
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::setFanRPM, .fanID = 2, .rpm = 2000}); }),
              "unsupported_fan_or_rpm");
}

// Limits traced by the cases: the threshold must be finite and within 0 to 120 inclusive (negative
// zero counts as zero), the percent within 0 to 100, the fan index must name an existing fan, and
// a sensor selector must appear in the rule menu with a current reading.
TEST_F(AdapterTest, RuleChecks) {
    ready();
    struct Case {
        std::string name;
        ControlRule rule;
        bool battery;
        std::string code;
    };
    // Builds an enabled rule; with no fan given the rule applies to all fans.
    const auto rule = [](std::string sensorID, double threshold, int64_t percent, std::optional<int64_t> fan = {}) {
        return ControlRule{std::move(sensorID), fan, threshold, percent, true};
    };
    const std::vector<Case> cases{
        {"threshold 0", rule("any", 0, 50), false, ""},
        {"threshold -0", rule("any", -0.0, 50), false, ""},
        {"threshold 120", rule("any", 120, 50), false, ""},
        {"threshold above 120", rule("any", 120.0000001, 50), false, "unsupported_rule"},
        {"threshold infinite", rule("any", INFINITY, 50), false, "unsupported_rule"},
        {"threshold NaN", rule("any", NAN, 50), false, "unsupported_rule"},
        {"percent 100", rule("any", 60, 100), false, ""},
        {"percent 101", rule("any", 60, 101), false, "unsupported_rule"},
        {"percent -1", rule("any", 60, -1), false, "unsupported_rule"},
        {"unknown fan", rule("any", 60, 50, 2), false, "unsupported_rule"},
        {"fan 1", rule("any", 60, 50, 1), false, ""},
        {"a sensor with a reading", rule("sensor:Tp01", 60, 50), false, ""},
        {"a sensor not in the menu", rule("sensor:XXXX", 60, 50), false, "unsupported_rule"},
        {"unavailable selector", rule("unavailable:9", 60, 50), false, "unsupported_rule"},
        {"battery rules with a battery", rule("always", 60, 50), true, ""},
    };
    for (const auto& c : cases) {
        // Each case is checked on its own as a one-rule replaceRules mutation for the power source
        // the case names.
        const ControlMutation m{.kind = Kind::replaceRules, .battery = c.battery, .rules = std::vector{c.rule}};
        EXPECT_EQ(failure([&] { adapter().validate(m); }), c.code) << c.name;
    }
    // A sensor in the rule menu that has no reading now.
    sensors.temps.erase("Tg0f");
    sample();
    EXPECT_EQ(failure([&] {
                  adapter().validate({.kind = Kind::replaceRules, .battery = false, .rules = std::vector{rule("sensor:Tg0f", 60, 50)}});
              }),
              "unsupported_rule");
}

TEST_F(AdapterTest, NoBatteryNoBatteryRules) {
    // Without an internal battery, anything battery-related is refused under one code: a battery
    // rule list (even an empty one), a profile carrying battery rules, and a curve for battery
    // power.
    hardware.hasInternalBattery = false;
    ready();
    EXPECT_EQ(failure([&] {
                  adapter().validate({.kind = Kind::replaceRules, .battery = true, .rules = std::vector<ControlRule>{}});
              }),
              "unsupported_rules");
    auto p = profile(1);
    p.batteryRules = {ControlRule{"any", std::nullopt, 60, 50, true}};
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::saveProfile, .profile = p}); }), "unsupported_rules");
    auto c = curve(1);
    c.powerSource = CoolingPowerSource::battery;
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::saveCurve, .curve = c}); }), "unsupported_rules");
}

TEST_F(AdapterTest, ProfileAndCurveLimitsAllowReplacing) {
    ready();
    std::vector<FanProfile> profiles;
    // Sixteen profiles and thirty-two curves fill the stores to their limits.
    for (int n = 0; n < 16; ++n) profiles.push_back(profile(n));
    settings().setFanProfiles(profiles);
    std::vector<FanCurve> curves;
    for (int n = 0; n < 32; ++n) curves.push_back(curve(n));
    settings().setFanCurves(curves);

    // A new ID past the limit is refused, but saving an ID that already exists replaces it and
    // passes, because the count does not grow.
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::saveProfile, .profile = profile(16)}); }), "profile_limit");
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::saveProfile, .profile = profile(3)}); }), "");
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::saveCurve, .curve = curve(32)}); }), "curve_limit");
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::saveCurve, .curve = curve(5)}); }), "");
}

TEST_F(AdapterTest, ConfigurationSizeLimitIsOnTheEncodedBytes) {
    ready();
    // A stored profile (stored profiles are not checked again) pads the
    // configuration so that saving a curve lands on the limit exactly.
    auto padding = profile(1);
    // Measures the encoded JSON size of the current settings with one more curve appended, the
    // same quantity the size limit is checked against.
    const auto sizeWith = [&](const FanCurve& c) {
        auto s = adapter().readSettings();
        s.fanCurves.push_back(c);
        return json::dump(toJson(s)).size();
    };
    padding.powerRules[0].sensor = "x";
    settings().setFanProfiles({padding});
    const auto base = sizeWith(curve(1));
    // Worked numbers: base was measured with a one-character sensor, and a sensor of length L adds
    // L - 1 bytes, so setting L to 48000 - base + 1 makes the total exactly 48000.
    padding.powerRules[0].sensor = std::string(48000 - base + 1, 'x');
    settings().setFanProfiles({padding});
    ASSERT_EQ(sizeWith(curve(1)), 48000u);
    // A configuration of exactly 48000 bytes is accepted, so the limit is inclusive.
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::saveCurve, .curve = curve(1)}); }), "");

    auto longer = curve(1);
    longer.name += "x";
    // One more character in the curve's name gives 48001 bytes, and that is refused.
    ASSERT_EQ(sizeWith(longer), 48001u);
    EXPECT_EQ(failure([&] { adapter().validate({.kind = Kind::saveCurve, .curve = longer}); }),
              "configuration_size_limit");
}

TEST_F(AdapterTest, RulesMapBothWays) {
    ready();
    const auto keys = model().ruleSensorKeys();
    // Position of Tp01 in the rule menu's sensor keys, which fixes its stored selector.
    const auto tp01 = std::find(keys.begin(), keys.end(), "Tp01") - keys.begin();
    const std::vector<ControlRule> rules{
        {"any", std::nullopt, 60, 10, true},
        {"always", 0, 0, 20, false},
        {"cpu.average", 1, 70.5, 30, true},
        {"cpu.highest", std::nullopt, 80, 40, true},
        {"sensor:Tp01", std::nullopt, 90, 50, true},
    };
    adapter().applyLocalConfiguration({.kind = Kind::applyCooling, .profile = [&] {
                                           auto p = profile(1);
                                           p.powerRules = rules;
                                           return p;
                                       }()});
    const auto stored = settings().autoBoostRules(false);
    ASSERT_EQ(stored.size(), 5u);
    // Traced selectors: any 0, always 1, cpu.average 3, cpu.highest 4, and a sensor 6 plus its
    // menu index; the stored fan is the fan index plus one, and 0 when no fan is given.
    const std::vector<std::pair<int64_t, int64_t>> selectors{{0, 0}, {1, 1}, {3, 2}, {4, 0}, {6 + tp01, 0}};
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i]->configSensor, selectors[i].first) << i;
        EXPECT_EQ(stored[i]->configFan, selectors[i].second) << i;
        EXPECT_FALSE(stored[i]->isForBatteryPower);
    }
    // A sensor rule also stores the key itself, besides its menu position.
    EXPECT_EQ(stored[4]->sensorKey, "Tp01");
    // Reading the stored power rules back yields the exact rules that were applied, so the mapping
    // is reversible for these selectors.
    EXPECT_EQ(adapter().rules(false), rules);

    // A stored rule whose menu position is gone and that has no key.
    settings().setAutoBoostRules({std::make_shared<AutoBoostRule>(50, 60.0, 40, 0, std::nullopt, true, true),
                                  std::make_shared<AutoBoostRule>(50, 60.0, 100, 0, std::nullopt, true, true)},
                                 true);
    // These stored rules were written as battery rules, so they are read back with the battery
    // flag.
    const auto back = adapter().rules(true);
    // A stored menu position that no longer names a sensor and carries no key reads back as an
    // unavailable selector, which validation refuses (see RuleChecks).
    EXPECT_EQ(back[0].sensor, "unavailable:40");
    EXPECT_EQ(back[1].sensor, "always");
}

TEST_F(AdapterTest, ReadSettingsTellsMaxFromManualAndActiveFromSelected) {
    ready();
    settings().setUserSetMinRPMs({2000, 2100});
    store->applyControlMode(ControlMode::maximum);
    auto s = adapter().readSettings();
    // In maximum mode the manual targets come from the stored user minimums.
    EXPECT_EQ(s.mode, ControlMode::maximum);
    EXPECT_EQ(s.manualRPMs, (std::vector<int64_t>{2000, 2100}));

    store->applyControlMode(ControlMode::manual);
    controller().setMinimumRPM(3000, *controller().fans()[0]);
    s = adapter().readSettings();
    EXPECT_EQ(s.mode, ControlMode::manual);
    // In Manual the reported targets are the fans' live targets, here 3000 rather than the stored
    // 2000.
    EXPECT_EQ(s.manualRPMs[0], 3000) << "Manual reports the fans' current targets";
    EXPECT_EQ(s.preferences.at("autoBoostGradualTime"), SettingValue::number(10));

    settings().setFanProfiles({profile(1, ControlMode::rules)});
    adapter().applyLocalConfiguration({.kind = Kind::activateProfile, .profileID = uuid(1)});
    s = adapter().readSettings();
    EXPECT_EQ(s.mode, ControlMode::rules);
    EXPECT_EQ(s.activeProfileID, uuid(1));
    // Activating a profile sets both the active and the selected profile.
    EXPECT_EQ(s.selectedProfileID, uuid(1));
    adapter().applyLocalConfiguration(
        {.kind = Kind::replaceRules, .battery = false, .rules = std::vector<ControlRule>{}});
    s = adapter().readSettings();
    // Editing the rules afterwards clears the active profile but leaves the selection, since the
    // live state no longer matches the profile.
    EXPECT_EQ(s.activeProfileID, std::nullopt) << "edited since";
    EXPECT_EQ(s.selectedProfileID, uuid(1));
}

// Recording the settings again after a restart must not raise the revision:
// a whole ramp time stored as an integer still reads back as the same number.
TEST_F(AdapterTest, UnchangedSettingsKeepTheirRevisionAcrossARestart) {
    // Stores the ramp time as a whole integer in the application settings before the store is
    // built.
    appSettings().set(PlistValue(int64_t(10)), settingsKey::autoBoostGradualTime);
    ready();
    store->tick();
    const auto first = adapter().readSettings();
    const auto revision = store->settingsRevision();
    store->tick();
    // A second tick with nothing changed leaves the revision where it was.
    EXPECT_EQ(store->settingsRevision(), revision);
    EXPECT_EQ(fromJson<ControlSettings>(json::parse(json::dump(toJson(first)))), first) << "a journal's copy reads back equal";

    store.reset();
    // Drops the store and the environment's settings object so that ready() builds both again, as
    // after a restart.
    CoreTestEnvironment::settings.reset();
    ready();
    // After the rebuild the settings read back equal to the first reading, so the integer stored
    // earlier compares equal to the number it was read as.
    EXPECT_EQ(adapter().readSettings(), first);
}

TEST_F(AdapterTest, EveryKindAppliedAndReadBack) {
    ready();
    auto& a = adapter();
    // Applies a mutation, expects it to succeed (the kind's raw value labels any failure), and
    // returns the settings as read back afterwards.
    const auto apply = [&](const ControlMutation& m) {
        const auto code = failure([&] { a.applyLocalConfiguration(m); });
        EXPECT_EQ(code, "") << rawValue(m.kind);
        return a.readSettings();
    };
    // Manual mode first: setFanRPM is refused outside Manual, as ValidationCodesInTheirOrder
    // shows.
    store->applyControlMode(ControlMode::manual);

    auto s = apply({.kind = Kind::setFanRPM, .fanID = 1, .rpm = 4000});
    EXPECT_EQ(s.manualRPMs[1], 4000);
    // A fan target is written to the stored user minimums as well as to the live target.
    EXPECT_EQ(settings().userSetMinRPMs()[1], 4000);

    s = apply({.kind = Kind::configureManual, .manualRPMs = std::vector<int64_t>{2200, 2300}, .linkFanSpeeds = false});
    EXPECT_EQ(s.mode, ControlMode::manual);
    EXPECT_EQ(s.manualRPMs, (std::vector<int64_t>{2200, 2300}));
    // configureManual sets the mode, the targets and the link preference in one change.
    EXPECT_EQ(s.preferences.at("linkFanSpeeds"), SettingValue::boolean(false));

    s = apply({.kind = Kind::setMode, .mode = ControlMode::maximum});
    EXPECT_EQ(s.mode, ControlMode::maximum);

    s = apply({.kind = Kind::updatePreferences,
               .preferences = PreferenceMap{{"updateIntervalSecs", SettingValue::integer(5)},
                                            {"autoBoostGradualTime", SettingValue::number(7.5)}}});
    EXPECT_EQ(s.preferences.at("updateIntervalSecs"), SettingValue::integer(5));
    EXPECT_EQ(s.preferences.at("autoBoostGradualTime"), SettingValue::number(7.5));

    const std::vector<ControlRule> rules{{"cpu.highest", 0, 65, 55, true}};
    s = apply({.kind = Kind::replaceRules, .battery = true, .rules = rules});
    EXPECT_EQ(s.batteryRules, rules);

    auto cooling = profile(7);
    cooling.curves = {curve(1)};
    cooling.rampTime = 20;
    // applyCooling copies the profile's power rules and curves into the live settings and its ramp
    // time into the ramp preference, and turns on the auto-boost preference.
    s = apply({.kind = Kind::applyCooling, .profile = cooling});
    EXPECT_EQ(s.powerRules, cooling.powerRules);
    EXPECT_EQ(s.fanCurves, cooling.curves);
    EXPECT_EQ(s.preferences.at("autoBoostGradualTime"), SettingValue::number(20));
    EXPECT_EQ(s.preferences.at("useAutoBoostInsteadOfAutoMax"), SettingValue::boolean(true));
    // applyCooling leaves the mode in maximum rather than taking the profile's mode.
    EXPECT_EQ(s.mode, ControlMode::maximum) << "applyCooling leaves the mode";

    s = apply({.kind = Kind::saveProfile, .profile = profile(1, ControlMode::rules)});
    s = apply({.kind = Kind::saveProfile, .profile = profile(2)});
    auto renamed = profile(1, ControlMode::rules);
    renamed.name = "Renamed";
    s = apply({.kind = Kind::saveProfile, .profile = renamed});
    ASSERT_EQ(s.profiles.size(), 2u);
    // Saving an existing profile ID replaces that entry in place instead of appending, so the
    // count stays at two.
    EXPECT_EQ(s.profiles[0].name, "Renamed") << "replaced in place";

    s = apply({.kind = Kind::activateProfile, .profileID = uuid(1)});
    EXPECT_EQ(s.mode, ControlMode::rules);
    EXPECT_EQ(s.manualRPMs, renamed.manualRPMs);
    EXPECT_EQ(s.activeProfileID, uuid(1));
    // Activating a rules profile switches the controller to auto-boost and adopts the profile's
    // manual targets.
    EXPECT_EQ(controller().fanControlType(), FanControlType::autoBoost);

    s = apply({.kind = Kind::saveCurve, .curve = curve(2, "cpu.average", false)});
    // Activation replaced the live curves with the profile's own, so the curve added earlier by
    // applyCooling is gone and only the new curve remains.
    EXPECT_EQ(s.fanCurves.size(), 1u) << "the profile's curves replaced the live ones";
    s = apply({.kind = Kind::saveCurve, .curve = curve(3)});
    EXPECT_EQ(s.fanCurves.size(), 2u);
    s = apply({.kind = Kind::deleteCurve, .curveID = curve(2).id});
    EXPECT_EQ(s.fanCurves, std::vector<FanCurve>{curve(3)});

    s = apply({.kind = Kind::deactivateProfile});
    EXPECT_EQ(s.mode, ControlMode::automatic);
    // Leaving the profile returns to automatic and clears the selection too.
    EXPECT_EQ(s.selectedProfileID, std::nullopt);

    settings().setActiveProfileID(uuid(2));
    s = apply({.kind = Kind::deleteProfile, .profileID = uuid(1)});
    // Deleting a profile other than the active one leaves the active one selected.
    EXPECT_EQ(s.selectedProfileID, uuid(2)) << "deleting another profile keeps the active one";
    s = apply({.kind = Kind::deleteProfile, .profileID = uuid(2)});
    EXPECT_TRUE(s.profiles.empty());
    // Deleting the active profile also clears the stored active ID.
    EXPECT_EQ(settings().activeProfileID(), std::nullopt);
}

// A configuration change runs steps that each drive the fans (the mode, the
// overrides, the rules); the helper receives the state the change ends in,
// once. The fans (1200...6000 and 1300...6500) run at 2000 and 2100 rpm
// before `from` is settled.
TEST_F(AdapterTest, AConfigurationChangeSendsTheStateItEndsIn) {
    ready();
    // Profile 1 keeps the default mode and is used for the Manual case; profile 2 uses Max.
    settings().setFanProfiles({profile(1), profile(2, ControlMode::maximum)});
    using M = ControlMode;
    const struct {
        const char* what;
        M from;
        ControlMutation change;
        std::vector<std::string> calls;
    } cases[] = {
        {"a Manual profile from System", M::automatic, {.kind = Kind::activateProfile, .profileID = uuid(1)},
         {"release", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 2000", "F1Tg 2500"}},
        {"a Max profile from Manual", M::manual, {.kind = Kind::activateProfile, .profileID = uuid(2)},
         {"release", "forced 00", "F0Tg 6000", "F1Tg 6500"}},
        {"linked speeds in Max",
         M::maximum,
         {.kind = Kind::updatePreferences,
          .preferences = PreferenceMap{{"linkFanSpeeds", SettingValue::boolean(true)}}},
         {"release", "forced 00", "F0Tg 6000", "F1Tg 6500"}},
        {"Manual targets from Max",
         M::maximum,
         {.kind = Kind::configureManual, .manualRPMs = std::vector<int64_t>{2200, 2300}, .linkFanSpeeds = true},
         {"release", "forced 11", "F0Tg 2200", "F1Tg 2300"}},
        {"System by leaving the profile", M::manual, {.kind = Kind::deactivateProfile},
         {"release", "release", "mode 0 off", "mode 1 off", "forced 00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case first settles in automatic with a sample, clears the stored minimums, and
        // seeds the fans at 2000 and 2100 rpm, so no case inherits targets from the one before.
        store->applyControlMode(M::automatic);
        sample();
        settings().setUserSetMinRPMs({});
        controller().fans()[0]->delegateSetMinRPM(2000);
        controller().fans()[1]->delegateSetMinRPM(2100);
        // Switches to the case's starting mode and samples again, so the helper calls it triggers
        // happen before the log is cleared.
        store->applyControlMode(c.from);
        sample();
        clearHelperCalls();
        EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration(c.change); }), "");
        // Only the final state is sent: Max sends the fans' maxima of 6000 and 6500, and leaving
        // the profile releases the fans and turns both modes off without sending any targets.
        EXPECT_EQ(helperCalls(), c.calls);
        // Samples again so the next case's reset starts from a settled state.
        sample();
    }
}

TEST_F(AdapterTest, ARefusedProfileChangesNothing) {
    ready();
    auto bad = profile(1);
    // A rule on a sensor that is not in the menu makes the whole profile invalid.
    bad.powerRules.push_back(ControlRule{"sensor:XXXX", std::nullopt, 60, 50, true});
    const auto before = adapter().readSettings();
    EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration({.kind = Kind::applyCooling, .profile = bad}); }),
              "unsupported_rule");
    // Storing the profile directly bypasses validation, which lets activation be tested against a
    // stored invalid profile.
    settings().setFanProfiles({bad});
    const auto saved = adapter().readSettings();
    EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration({.kind = Kind::activateProfile, .profileID = uuid(1)}); }),
              "unsupported_rule");
    // Both refusals leave the settings unchanged: activation is checked before anything is
    // applied.
    EXPECT_EQ(adapter().readSettings(), saved);
    EXPECT_EQ(saved.powerRules, before.powerRules);
}

TEST_F(AdapterTest, LocalPathNeedsARunningHelperOnlyToDriveTheFans) {
    // The environment is built without ready(), so no running helper is reported here.
    make();
    sample();
    settings().setFanProfiles({profile(1)});
    // Only changes that drive the fans need a running helper; leaving a profile and saving one do
    // not.
    EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration({.kind = Kind::activateProfile, .profileID = uuid(1)}); }),
              "helper_required");
    EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration({.kind = Kind::deactivateProfile}); }), "");
    EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(2)}); }), "");
}

// The helper lets only the user at the machine drive the fans: another
// account's changes that would drive them are refused in words, while the
// ones that hand them back or touch no fan still go through; the remote
// side is told its hardware control is unavailable (see above). A helper
// that has not learned the machine yet refuses everyone: its refusal says
// the Mac is not answering, not that another account is there, and saves
// nothing either.
TEST_F(AdapterTest, AnAccountNotAtTheMachineOrAHelperWaitingForItMayNotDriveTheFans) {
    ready();
    settings().setFanProfiles({profile(1)});
    // Each access combination maps to one refusal code: false then true gives not_at_the_machine,
    // and the two combinations with false in the second place give the hardware code.
    for (const auto& [access, code] : {std::pair{HelperFanAccess{false, true}, "not_at_the_machine"},
                                       std::pair{HelperFanAccess{false, false}, "verified_hardware_control_unavailable"},
                                       std::pair{HelperFanAccess{true, false}, "verified_hardware_control_unavailable"}}) {
        SCOPED_TRACE(code);
        store->model().helperState = HelperInstaller::State::running(4, access);
        const auto refused =
            failure([&] { adapter().applyLocalConfiguration({.kind = Kind::activateProfile, .profileID = uuid(1)}); });
        EXPECT_EQ(refused, code);
        EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration({.kind = Kind::setMode, .mode = ControlMode::manual}); }),
                  code);
        EXPECT_EQ(adapter().readSettings().mode, ControlMode::automatic);
        // After both refusals the mode is still automatic and the stored control type is still
        // system, so the refused changes saved nothing.
        EXPECT_EQ(settings().fanControlType(), FanControlType::system) << "nothing saved";
        EXPECT_FALSE(adapter().remoteHardwareSupported());
        // Handing the fans back goes through under every access combination.
        EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration({.kind = Kind::deactivateProfile}); }), "");
    }
    EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(2)}); }), "");
    store->model().helperState = HelperInstaller::State::running(4, true);
    // With access restored, the same switch to Manual succeeds and is read back.
    EXPECT_EQ(failure([&] { adapter().applyLocalConfiguration({.kind = Kind::setMode, .mode = ControlMode::manual}); }), "");
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::manual);
}

TEST_F(AdapterTest, LocalChangeTakesTheFansBack) {
    ready();
    settings().set(PlistValue(true), settingsKey::remoteOwnsFanControl);
    clearHelperCalls();
    // The local generation counts local changes that touch the fans.
    const auto generation = adapter().localGeneration();
    // A change that does not touch the fans leaves the remote side alone.
    adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(1)});
    // Saving a profile does not touch the fans, so the generation stays the same and the remote
    // ownership flag is left alone.
    EXPECT_EQ(adapter().localGeneration(), generation);
    adapter().applyLocalConfiguration({.kind = Kind::deactivateProfile});
    EXPECT_EQ(adapter().localGeneration(), generation + 1);
    // A fan-touching change bumps the generation by exactly one and clears the remote ownership
    // flag.
    EXPECT_FALSE(settings().boolValue(settingsKey::remoteOwnsFanControl));
    const auto calls = helperCalls();
    // The helper log must include a release call for that change.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "release"), calls.end());
}

}  // namespace
