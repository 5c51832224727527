/*
 * Tests FanProfile. It covers setting manual fan targets with or without linked speeds, JSON
 * reading and writing, capturing a profile from the live ControlSettings, validation order, and
 * comparing a profile with live settings. Profiles start as samples::profile and are changed in
 * place. Validation is read through failureOf as the ControlFailure code, empty when the profile
 * passes. Preferences are SettingValues keyed by name, and a profile reads one only when it holds
 * the expected case; any other case counts as missing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/FanProfile.h"
#include "Samples.h"

using namespace zel;

namespace {

// The two ranges differ, so the same share of range gives different RPMs: A spans 1000–3000 and B
// spans 2000–6000.
const FanCapability fanA{.id = 0, .name = "A", .minimumRPM = 1000, .maximumRPM = 3000};
const FanCapability fanB{.id = 1, .name = "B", .minimumRPM = 2000, .maximumRPM = 6000};

// Copies the sample profile with the given manual targets and link flag.
FanProfile withTargets(std::vector<int64_t> targets, bool linked) {
    FanProfile p = samples::profile();
    p.manualRPMs = std::move(targets);
    p.linkFanSpeeds = linked;
    return p;
}

// Runs validate on the sample sensors and the given fans, and returns the code thrown, or an empty
// string when it passes.
std::string failureOf(const FanProfile& p, const std::vector<FanCapability>& fans = samples::twoFans()) {
    try {
        p.validate(fans, samples::sensors());
        return "";
    } catch (const ControlFailure& f) {
        return f.code();
    }
}

// Replaces the sample preferences wholesale, so any preference not given is absent.
ControlSettings settingsWith(PreferenceMap preferences) {
    ControlSettings s = samples::settings();
    s.preferences = std::move(preferences);
    return s;
}

}  // namespace

// setTarget sets the given fan's target, clamped to its range when clamp is set. When the fans are
// linked, each other listed fan that has a target moves to the same share of its own range,
// rounded half up. For example, 2000 on A is (2000−1000)/2000 = 0.5, so B gets 2000 + 0.5·4000 =
// 4000. The other fans are left unchanged when the share falls outside 0…1 unclamped, or when the
// range is empty or inverted. Fans without a target slot are skipped.
TEST(FanProfile, SettingATargetMovesLinkedFansToTheSameShareOfTheirRange) {
    struct Case {
        int64_t rpm;
        FanCapability fan;
        std::vector<FanCapability> fans;
        bool linked, clamp;
        std::vector<int64_t> start, expected;
    };
    // These capabilities cover the edge cases. narrowB spans 2 RPM, fixed has no span, inverted
    // has its minimum above its maximum, and third has no target slot.
    const FanCapability narrowB{.id = 1, .name = "B", .minimumRPM = 1000, .maximumRPM = 1002};
    const FanCapability fixed{.id = 0, .name = "A", .minimumRPM = 1800, .maximumRPM = 1800};
    const FanCapability inverted{.id = 0, .name = "A", .minimumRPM = 3000, .maximumRPM = 1000};
    const FanCapability third{.id = 2, .name = "C", .minimumRPM = 0, .maximumRPM = 100};
    const Case cases[] = {
        {2000, fanA, {fanA, fanB}, true, true, {1500, 2500}, {2000, 4000}},
        {500, fanA, {fanA, fanB}, true, true, {1500, 2500}, {1000, 2000}},
        {3500, fanA, {fanA, fanB}, true, false, {1500, 2500}, {3500, 2500}},
        {2000, fanA, {fanA, fanB}, true, false, {1500, 2500}, {2000, 4000}},
        {3500, fanA, {fanA, fanB}, true, true, {1500, 2500}, {3000, 6000}},
        {1500, fanA, {fanA, narrowB}, true, true, {1500, 1000}, {1500, 1001}},  // 0.5 rounds up
        {2000, fanA, {fanA, fanB}, false, true, {1500, 2500}, {2000, 2500}},
        {9999, fixed, {fixed, fanB}, true, true, {1500, 2500}, {1800, 2500}},
        {1234, inverted, {inverted, fanB}, true, false, {1500, 2500}, {1234, 2500}},
        {2000,
         FanCapability{.id = 2, .minimumRPM = 0, .maximumRPM = 9000},
         {fanA, fanB},
         true,
         true,
         {1500, 2500},
         {1500, 2500}},
        {-1, FanCapability{.id = -1}, {fanA, fanB}, true, true, {1500, 2500}, {1500, 2500}},
        // A listed fan without a target is passed over; an unlisted one keeps its target.
        {2000, fanA, {fanA, third}, true, true, {1500, 2500}, {2000, 2500}},
    };
    for (const auto& c : cases) {
        FanProfile p = withTargets(c.start, c.linked);
        p.setTarget(c.rpm, c.fan, c.fans, c.clamp);
        EXPECT_EQ(p.manualRPMs, c.expected) << c.rpm << " for fan " << c.fan.id;
    }
}

// An unknown mode or curve power source reads as unsupported instead of failing the read.
// containsUnsupportedValue reports either one, and validate refuses them with unsupported_mode or
// unsupported_value.
TEST(FanProfile, UnknownModesAndPowerSourcesAreReportedAndKeptWhenRead) {
    FanProfile p = samples::profile();
    EXPECT_FALSE(p.containsUnsupportedValue());

    Json doc = toJson(p);
    doc["mode"] = "eco";
    const FanProfile unknownMode = fromJson<FanProfile>(doc);
    EXPECT_EQ(unknownMode.mode, ControlMode::unsupported);
    EXPECT_TRUE(unknownMode.containsUnsupportedValue());
    EXPECT_EQ(toJson(unknownMode)["mode"], "unsupported");
    EXPECT_EQ(failureOf(unknownMode), "unsupported_mode");

    doc = toJson(p);
    doc["curves"][1]["powerSource"] = "wireless";
    const FanProfile unknownSource = fromJson<FanProfile>(doc);
    EXPECT_TRUE(unknownSource.containsUnsupportedValue());
    EXPECT_EQ(failureOf(unknownSource), "unsupported_value");
}

// rampTime and customRuleSpeeds are optional. They are left out when absent, and reading them as
// absent or null gives the same profile. Every other listed member is required, unknown members
// are ignored, and a broken rule or a text ramp time fails the whole read.
TEST(FanProfile, OptionalMembersAreLeftOutAndTheRestRequired) {
    FanProfile p = samples::profile();
    p.rampTime.reset();
    p.customRuleSpeeds.reset();
    const Json doc = toJson(p);
    EXPECT_FALSE(doc.contains("rampTime"));
    EXPECT_FALSE(doc.contains("customRuleSpeeds"));
    EXPECT_EQ(fromJson<FanProfile>(doc), p);

    Json nulls = doc;
    nulls["rampTime"] = nullptr;
    nulls["customRuleSpeeds"] = nullptr;
    nulls["unknownMember"] = 5;
    EXPECT_EQ(fromJson<FanProfile>(nulls), p);

    for (const char* key :
         {"id", "name", "mode", "manualRPMs", "linkFanSpeeds", "batteryRules", "powerRules", "curves"}) {
        Json missing = doc;
        missing.erase(key);
        EXPECT_THROW(fromJson<FanProfile>(missing), json::Error) << key;
    }
    Json badRule = doc;
    badRule["batteryRules"][0].erase("enabled");
    EXPECT_THROW(fromJson<FanProfile>(badRule), json::Error);
    Json textRamp = doc;
    textRamp["rampTime"] = "10";
    EXPECT_THROW(fromJson<FanProfile>(textRamp), json::Error);
}

// fromSettings copies the mode, targets and rules, and takes the curves from the live fanCurves.
// linkFanSpeeds, customRuleSpeeds and rampTime come from the preferences linkFanSpeeds,
// useAutoBoostInsteadOfAutoMax and autoBoostGradualTime.
TEST(FanProfile, CapturesTheLiveConfiguration) {
    ControlSettings live = settingsWith({{"linkFanSpeeds", SettingValue::boolean(true)},
                                         {"useAutoBoostInsteadOfAutoMax", SettingValue::boolean(false)},
                                         {"autoBoostGradualTime", SettingValue::integer(30)}});
    const Uuid id = samples::uuid(42);
    const FanProfile captured = FanProfile::fromSettings(id, "Desk", live);
    EXPECT_EQ(captured.id, id);
    EXPECT_EQ(captured.name, "Desk");
    EXPECT_EQ(captured.mode, live.mode);
    EXPECT_EQ(captured.manualRPMs, live.manualRPMs);
    EXPECT_EQ(captured.batteryRules, live.batteryRules);
    EXPECT_EQ(captured.powerRules, live.powerRules);
    EXPECT_EQ(captured.curves, live.fanCurves);  // not the curves of saved profiles
    EXPECT_TRUE(captured.linkFanSpeeds);
    EXPECT_EQ(captured.customRuleSpeeds, false);
    EXPECT_EQ(captured.rampTime, 30.0);
    // A freshly captured profile must match what it was captured from.
    EXPECT_TRUE(captured.matches(live));

    // Missing preferences give linking off, no customRuleSpeeds and a ramp time of 10.
    const FanProfile bare = FanProfile::fromSettings(id, "Bare", settingsWith({}));
    EXPECT_FALSE(bare.linkFanSpeeds);
    EXPECT_EQ(bare.customRuleSpeeds, std::nullopt);
    EXPECT_EQ(bare.rampTime, 10.0);

    // Values of another kind count as missing.
    const FanProfile mistyped =
        FanProfile::fromSettings(id, "Typed",
                                 settingsWith({{"linkFanSpeeds", SettingValue::integer(1)},
                                               {"useAutoBoostInsteadOfAutoMax", SettingValue::string("true")}}));
    EXPECT_FALSE(mistyped.linkFanSpeeds);
    EXPECT_EQ(mistyped.customRuleSpeeds, std::nullopt);
}

// rampTimeIn accepts a number or an integer and falls back to 10 for any other case or a missing
// value. It does no range check, so 500 passes through; validate rejects it later.
TEST(FanProfile, RampTimeComesFromNumbersOnly) {
    const std::pair<std::optional<SettingValue>, double> cases[] = {
        {SettingValue::number(2.5), 2.5},  {SettingValue::integer(30), 30},  {SettingValue::integer(500), 500},
        {SettingValue::boolean(true), 10}, {SettingValue::string("20"), 10}, {std::nullopt, 10},
    };
    for (const auto& [value, expected] : cases) {
        PreferenceMap prefs;
        if (value) prefs.emplace("autoBoostGradualTime", *value);
        EXPECT_EQ(FanProfile::rampTimeIn(settingsWith(prefs)), expected);
    }
    const FanProfile tooSlow = FanProfile::fromSettings(
        samples::uuid(1), "Slow", settingsWith({{"autoBoostGradualTime", SettingValue::integer(500)}}));
    EXPECT_EQ(failureOf(tooSlow), "invalid_ramp_time");
}

// validate reports the first failure and checks the mode before anything else. It also covers:
// ramp time outside 1…120 or NaN; a blank or 65-character name; 33 curves or a repeated curve;
// targets that don't fit the fans; more than 64 rules in a list; and a rule with a bad threshold,
// percent, sensor or fan. A rule may use "always" and may omit its fan when disabled. A bad curve
// is reported with the curve's own code.
TEST(FanProfile, ValidationReportsTheFirstFailingCheck) {
    const auto with = [](auto change) {
        FanProfile p = samples::profile();
        change(p);
        return p;
    };
    // Makes count copies of one rule, by default the sample rule.
    const auto rules = [](size_t count, ControlRule rule = samples::rule()) {
        return std::vector<ControlRule>(count, rule);
    };
    const auto badRule = [](auto change) {
        ControlRule r = samples::rule();
        change(r);
        return r;
    };
    FanCurve onePoint = samples::curve({{40, 20}}, 7);
    // An exact copy of the first sample curve, so pushing it gives the profile a repeated curve.
    FanCurve copy = samples::profile().curves[0];

    const std::pair<FanProfile, const char*> cases[] = {
        {with([](FanProfile&) {}), ""},
        {with([](FanProfile& p) { p.rampTime = 1; }), ""},
        {with([](FanProfile& p) { p.rampTime = 120; }), ""},
        {with([](FanProfile& p) { p.rampTime.reset(); }), ""},
        {with([](FanProfile& p) { p.rampTime = 0.5; }), "invalid_ramp_time"},
        {with([](FanProfile& p) { p.rampTime = 120.5; }), "invalid_ramp_time"},
        {with([](FanProfile& p) { p.rampTime = std::nan(""); }), "invalid_ramp_time"},
        // Everything wrong at once: the mode is reported.
        {with([&](FanProfile& p) {
             p.mode = ControlMode::unsupported;
             p.rampTime = -1;
             p.name = "";
             p.manualRPMs.clear();
         }),
         "unsupported_mode"},
        {with([](FanProfile& p) { p.name = "  "; }), "invalid_profile"},
        {with([](FanProfile& p) { p.name = std::string(65, 'n'); }), "invalid_profile"},
        {with([&](FanProfile& p) {
             p.curves.clear();
             for (int i = 0; i < 33; ++i) p.curves.push_back(samples::curve({{40, 20}, {80, 100}}, 100 + i));
         }),
         "invalid_profile"},
        {with([&](FanProfile& p) { p.curves.push_back(copy); }), "invalid_profile"},
        {with([](FanProfile& p) { p.manualRPMs = {1500}; }), "unsupported_fan_or_rpm"},
        {with([](FanProfile& p) {
             // The second target lies outside what the offered fan allows, so the profile is
             // refused.
             p.manualRPMs = {1500, 7000};
         }),
         "unsupported_fan_or_rpm"},
        {with([&](FanProfile& p) { p.batteryRules = rules(64); }), ""},
        {with([&](FanProfile& p) { p.batteryRules = rules(65); }), "unsupported_rules"},
        {with([&](FanProfile& p) { p.powerRules = rules(65); }), "unsupported_rules"},
        {with([&](FanProfile& p) { p.batteryRules = {badRule([](ControlRule& r) { r.thresholdCelsius = 120.5; })}; }),
         "unsupported_rule"},
        {with([&](FanProfile& p) {
             p.batteryRules = {badRule([](ControlRule& r) { r.thresholdCelsius = std::nan(""); })};
         }),
         "unsupported_rule"},
        {with([&](FanProfile& p) { p.batteryRules = {badRule([](ControlRule& r) { r.percent = 101; })}; }),
         "unsupported_rule"},
        {with([&](FanProfile& p) { p.powerRules = {badRule([](ControlRule& r) { r.percent = -1; })}; }),
         "unsupported_rule"},
        {with([&](FanProfile& p) { p.batteryRules = {badRule([](ControlRule& r) { r.sensor = "sensor:NOPE"; })}; }),
         "unsupported_rule"},
        {with([&](FanProfile& p) { p.batteryRules = {badRule([](ControlRule& r) { r.fanID = 5; })}; }),
         "unsupported_rule"},
        {with([&](FanProfile& p) { p.batteryRules = {badRule([](ControlRule& r) { r.sensor = "always"; })}; }), ""},
        {with([&](FanProfile& p) {
             p.batteryRules = {badRule([](ControlRule& r) {
                 r.enabled = false;
                 r.fanID.reset();
             })};
         }),
         ""},
        // The battery rules are checked whole before the adapter rules are counted.
        {with([&](FanProfile& p) {
             p.batteryRules = {badRule([](ControlRule& r) { r.percent = 101; })};
             p.powerRules = rules(65);
         }),
         "unsupported_rule"},
        {with([&](FanProfile& p) { p.curves = {onePoint}; }), "invalid_curve_points"},
    };
    for (const auto& [profile, code] : cases) EXPECT_EQ(failureOf(profile), code) << profile.name;

    // Targets are needed whatever the mode, so no fans means no valid profile.
    EXPECT_EQ(failureOf(samples::profile(), {}), "unsupported_fan_or_rpm");
    // Offering only fanA fails as well.
    EXPECT_EQ(failureOf(samples::profile(), {fanA}), "unsupported_fan_or_rpm");
}

// matches compares the mode, targets, rules, curves and the three captured preferences, reading
// the preferences as fromSettings does. So number 4.0 and integer 4 agree, while a missing
// preference, or one of another case, differs from a captured value.
TEST(FanProfile, MatchesTheLiveSettingsItWasCapturedFrom) {
    const ControlSettings live = settingsWith({{"linkFanSpeeds", SettingValue::boolean(true)},
                                               {"useAutoBoostInsteadOfAutoMax", SettingValue::boolean(true)},
                                               {"autoBoostGradualTime", SettingValue::number(4.0)}});
    const FanProfile captured = FanProfile::fromSettings(samples::uuid(3), "P", live);
    ASSERT_TRUE(captured.matches(live));

    const auto differs = [&](auto change) {
        ControlSettings s = live;
        change(s);
        return !captured.matches(s);
    };
    EXPECT_TRUE(differs([](ControlSettings& s) { s.mode = ControlMode::rules; }));
    EXPECT_TRUE(differs([](ControlSettings& s) { s.manualRPMs[0] += 1; }));
    EXPECT_TRUE(differs([](ControlSettings& s) { s.preferences.erase("linkFanSpeeds"); }));
    EXPECT_TRUE(differs([](ControlSettings& s) { s.batteryRules.pop_back(); }));
    EXPECT_TRUE(differs([](ControlSettings& s) { s.powerRules.clear(); }));
    EXPECT_TRUE(differs([](ControlSettings& s) { s.fanCurves[0].points[0].percent += 1; }));
    // 4.0 and the integer 4 are the same ramp time.
    EXPECT_FALSE(differs(
        [](ControlSettings& s) { s.preferences.insert_or_assign("autoBoostGradualTime", SettingValue::integer(4)); }));
    EXPECT_TRUE(differs(
        [](ControlSettings& s) { s.preferences.insert_or_assign("autoBoostGradualTime", SettingValue::number(4.5)); }));
    EXPECT_TRUE(differs([](ControlSettings& s) { s.preferences.erase("useAutoBoostInsteadOfAutoMax"); }));
    EXPECT_TRUE(differs([](ControlSettings& s) {
        s.preferences.insert_or_assign("useAutoBoostInsteadOfAutoMax", SettingValue::integer(1));
    }));
    // Profiles, ids and other preferences are not part of the setup.
    EXPECT_FALSE(differs([](ControlSettings& s) {
        s.profiles.clear();
        s.activeProfileID.reset();
        s.preferences.insert_or_assign("showAppIcon", SettingValue::boolean(false));
    }));

    // With its optional members cleared and linking off, the profile matches settings that lack
    // those preferences or hold them as the wrong case. A set customRuleSpeeds does not match an
    // absent preference.
    FanProfile loose = captured;
    loose.rampTime.reset();
    loose.customRuleSpeeds.reset();
    loose.linkFanSpeeds = false;
    const ControlSettings unset = settingsWith({{"linkFanSpeeds", SettingValue::integer(1)}});
    EXPECT_TRUE(loose.matches(unset));
    EXPECT_TRUE(loose.matches(settingsWith({})));
    FanProfile strictRules = loose;
    strictRules.customRuleSpeeds = true;
    EXPECT_FALSE(strictRules.matches(settingsWith({})));
}
