/*
 * Tests ControlSettings: which profile counts as current, how the curve library merges live and
 * profile curves, what the hardware control signature keeps, and how reading treats missing, null
 * and invalid members. The signature tests pin that only fan-driving state is compared. The
 * reading tests pin which faults are dropped quietly and which fail the whole configuration.
 */
#include <gtest/gtest.h>

#include "RemoteControl/ControlSettings.h"
#include "Samples.h"

using namespace zel;
using samples::roundTrip;
using samples::uuid;

// The sample settings select profile 11 and activate 10; the selection wins, and with neither set
// there is no current profile.
TEST(ControlSettings, CurrentProfileIsTheSelectedOneElseTheActiveOne) {
    ControlSettings s = samples::settings();
    EXPECT_EQ(s.currentProfileID(), uuid(11));
    s.selectedProfileID.reset();
    EXPECT_EQ(s.currentProfileID(), uuid(10));
    s.activeProfileID.reset();
    EXPECT_EQ(s.currentProfileID(), std::nullopt);
}

TEST(ControlSettings, CurveLibraryTakesEachIdOnceLiveCurvesFirst) {
    const FanCurve live1 = samples::curve({{40, 20}, {80, 100}}, 1);
    FanCurve changed1 = live1;
    changed1.name = "Changed";
    const FanCurve curve2 = samples::curve({{30, 10}, {90, 90}}, 2);
    FanCurve curve3a = samples::curve({{30, 10}, {90, 90}}, 3);
    FanCurve curve3b = curve3a;
    curve3a.name = "First copy";
    curve3b.name = "Second copy";

    ControlSettings s = samples::settings();
    s.fanCurves = {live1};
    s.profiles = {samples::profile(20), samples::profile(21), samples::profile(22)};
    s.profiles[0].curves = {changed1, curve2};
    s.profiles[1].curves = {curve3a};
    s.profiles[2].curves = {curve3b, curve2};

    // Live curves come first, then profile curves in profile order, and the first copy of each id
    // wins. changed1 loses to live1, curve2 is taken from profile 0 and its repeat in profile 2 is
    // dropped, and curve3b loses to curve3a.
    const auto library = s.curveLibrary();
    ASSERT_EQ(library.size(), 3u);
    EXPECT_EQ(library[0], live1);
    EXPECT_EQ(library[1], curve2);
    EXPECT_EQ(library[2].name, "First copy");
}

TEST(ControlSettings, SignatureKeepsOnlyWhatDrivesTheFans) {
    ControlSettings s = samples::settings();
    s.preferences.insert_or_assign("showAppIcon", SettingValue::boolean(true));
    s.preferences.insert_or_assign("useManualInsteadOfMax", SettingValue::boolean(true));
    s.preferences.insert_or_assign("useAutoBoostInsteadOfAutoMax", SettingValue::boolean(false));
    FanCurve disabled = samples::curve({{40, 20}, {80, 100}}, 9);
    disabled.enabled = false;
    s.fanCurves.push_back(disabled);

    // The two inserted flags stay alongside the sample's fan settings, while showAppIcon is
    // dropped.
    const PreferenceMap kept{
        {"linkFanSpeeds", SettingValue::boolean(true)},
        {"useAutoBoostInsteadOfAutoMax", SettingValue::boolean(false)},
        {"useManualInsteadOfMax", SettingValue::boolean(true)},
        {"autoBoostGradualTime", SettingValue::number(2.0)},
    };

    s.mode = ControlMode::manual;
    const ControlSettings manual = s.hardwareControlSignature();
    // In manual mode only the manual speeds survive beside the kept preferences; rules and curves
    // are cleared.
    EXPECT_EQ(manual, (ControlSettings{.mode = ControlMode::manual, .manualRPMs = s.manualRPMs, .preferences = kept}));

    s.mode = ControlMode::rules;
    const ControlSettings rules = s.hardwareControlSignature();
    // In rules mode the rules and only the enabled curves survive, so the disabled curve pushed
    // last is gone, and the manual speeds are cleared.
    EXPECT_EQ(rules, (ControlSettings{.mode = ControlMode::rules,
                                      .preferences = kept,
                                      .batteryRules = {samples::rule()},
                                      .powerRules = s.powerRules,
                                      .fanCurves = {s.fanCurves[0]}}));

    // Every other mode, unsupported included, keeps only the mode and the preferences.
    for (auto mode : {ControlMode::automatic, ControlMode::maximum, ControlMode::unsupported}) {
        s.mode = mode;
        EXPECT_EQ(s.hardwareControlSignature(), (ControlSettings{.mode = mode, .preferences = kept}));
    }

    // What does not drive the fans leaves the signature alone.
    s.mode = ControlMode::rules;
    // Each change below touches only what the rules-mode signature drops: profiles, profile ids, a
    // preference that does not drive fans, manual speeds and the disabled curve.
    ControlSettings other = s;
    other.profiles.clear();
    other.activeProfileID = uuid(77);
    other.selectedProfileID.reset();
    other.preferences.insert_or_assign("showAppIcon", SettingValue::boolean(false));
    other.manualRPMs = {9999};
    other.fanCurves.back().points[0].percent = 5;  // the disabled curve
    EXPECT_EQ(other.hardwareControlSignature(), s.hardwareControlSignature());
    // Integer 2 against number 2.0 counts as a different kept preference, so the signatures now
    // differ.
    other.preferences.insert_or_assign("autoBoostGradualTime", SettingValue::integer(2));
    EXPECT_NE(other.hardwareControlSignature(), s.hardwareControlSignature());
}

TEST(ControlSettings, ReadsProfilesAndCurvesAsEmptyWhenMissing) {
    const Json doc =
        json::parse(R"({"mode":"automatic","manualRPMs":[1200],"preferences":{},"batteryRules":[],"powerRules":[]})");
    const ControlSettings s = fromJson<ControlSettings>(doc);
    EXPECT_TRUE(s.profiles.empty());
    EXPECT_TRUE(s.fanCurves.empty());
    const Json written = toJson(s);
    // Empty lists are still written, while absent profile ids are left out entirely.
    EXPECT_EQ(written["profiles"], Json::array());
    EXPECT_EQ(written["fanCurves"], Json::array());
    EXPECT_FALSE(written.contains("activeProfileID"));
    EXPECT_FALSE(written.contains("selectedProfileID"));

    Json nulls = doc;
    nulls["profiles"] = nullptr;
    nulls["fanCurves"] = nullptr;
    // Null lists read the same as missing ones.
    EXPECT_EQ(fromJson<ControlSettings>(nulls), s);

    // The other five members are required, and dropping any one of them fails reading.
    for (const char* key : {"mode", "manualRPMs", "preferences", "batteryRules", "powerRules"}) {
        Json missing = doc;
        missing.erase(key);
        EXPECT_THROW(fromJson<ControlSettings>(missing), json::Error) << key;
    }
    Json listPreferences = doc;
    listPreferences["preferences"] = Json::array();
    EXPECT_THROW(fromJson<ControlSettings>(listPreferences), json::Error);
}

TEST(ControlSettings, DropsInvalidPreferenceValuesButNothingElse) {
    Json doc = toJson(samples::settings());
    // Null, list and object preference values are dropped one at a time, and an unknown mode reads
    // as unsupported; neither fails the configuration.
    doc["preferences"] = json::parse(R"({"logToFile":true,"gone":null,"list":[1],"map":{"a":1},"tempUnit":1})");
    doc["mode"] = "hyper";
    const ControlSettings s = fromJson<ControlSettings>(doc);
    EXPECT_EQ(s.preferences,
              (PreferenceMap{{"logToFile", SettingValue::boolean(true)}, {"tempUnit", SettingValue::integer(1)}}));
    EXPECT_EQ(s.mode, ControlMode::unsupported);

    // One unreadable nested record fails the whole configuration.
    Json badCurve = toJson(samples::settings());
    badCurve["fanCurves"][0].erase("enabled");
    EXPECT_THROW(fromJson<ControlSettings>(badCurve), json::Error);
    Json badProfile = toJson(samples::settings());
    // A fractional speed inside a profile and an id text that does not parse each fail reading,
    // just as the missing curve flag does.
    badProfile["profiles"][0]["manualRPMs"] = json::parse("[1.5]");
    EXPECT_THROW(fromJson<ControlSettings>(badProfile), json::Error);
    Json badID = toJson(samples::settings());
    badID["activeProfileID"] = "current";
    EXPECT_THROW(fromJson<ControlSettings>(badID), json::Error);
}

TEST(ControlSettings, AnIntegerPreferenceBecomingANumberIsAChange) {
    ControlSettings before = samples::settings();
    before.preferences.insert_or_assign("updateIntervalSecs", SettingValue::integer(2));
    ControlSettings after = before;
    after.preferences.insert_or_assign("updateIntervalSecs", SettingValue::number(2.0));
    // Integer and number values compare unequal even when they are numerically equal.
    EXPECT_NE(before, after);
    // And each reads back as itself, so an unchanged configuration stays unchanged.
    EXPECT_EQ(roundTrip(before), before);
    EXPECT_EQ(roundTrip(after), after);
}
