/*
 * Tests the collections AppSettings keeps in a UserDefaults store (fan profiles, fan curves, the
 * two auto-boost rule lists, the active profile ID and the manual RPM targets) and the one-time
 * curve-point migration that runs when an AppSettings is built. CollectionsTest builds a store
 * from SettingsStoreTest and an AppSettings over it; helpers write profile and curve JSON with
 * fixed IDs and store it as data. The checks cover how unreadable values are salvaged, how they
 * are copied once under the CorruptBackup keys, that reads never rewrite, and that the migration
 * sets its version mark only when every curve reads and its backup is written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "RemoteControl/ControlJson.h"
#include "ZelCore/Rules/AutoBoostRuleJson.h"
#include "ZelCore/Settings/tests/SettingsTestSupport.h"

using namespace zel;
using zel::testing::bytes;
using zel::testing::SettingsStoreTest;
using zel::testing::text;

namespace {

// Two points, 40 °C at 30 % and 80 °C at 90 %; the migration tests expect it to grow to the four
// points of expandedTwoPoints.
const std::string twoPoints =
    R"([{"temperatureCelsius":40,"percent":30},{"temperatureCelsius":80,"percent":90}])";

// Every curve gets the same fixed id. extra is spliced in after the points and before the closing
// brace, so it can add fields such as powerSource or fanID.
std::string curveJson(std::string_view name, std::string_view extra = "", std::string_view points = twoPoints) {
    return R"({"id":"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0","name":")" + std::string(name) +
           R"(","sensor":"cpu.highest","enabled":true,"points":)" + std::string(points) + std::string(extra) + "}";
}

// Every profile gets the same fixed id and one manual RPM of 1800; curves is spliced in as raw
// JSON, so a test can nest curveJson output inside.
std::string profileJson(std::string_view name, std::string_view mode = "manual", std::string_view curves = "[]") {
    return R"({"id":"5D0C1F2E-9B7A-4C3D-8E6F-0A1B2C3D4E5F","name":")" + std::string(name) + R"(","mode":")" +
           std::string(mode) +
           R"(","manualRPMs":[1800],"linkFanSpeeds":true,"batteryRules":[],"powerRules":[],"curves":)" +
           std::string(curves) + "}";
}

template <class T>
std::vector<std::string> names(const std::vector<T>& records) {
    std::vector<std::string> out;
    for (const T& record : records) out.push_back(record.name);
    return out;
}

std::vector<FanCurvePoint> points(std::initializer_list<std::pair<double, int64_t>> list) {
    std::vector<FanCurvePoint> out;
    for (const auto& [t, p] : list) out.push_back({t, p});
    return out;
}

class CollectionsTest : public SettingsStoreTest {
protected:
    void SetUp() override {
        defaults = store();
        settings = std::make_unique<AppSettings>(defaults);
    }

    std::optional<PlistValue> stored(std::string_view key) const { return defaults->object(key); }
    // Stores the JSON as data, the form the writers use; tests that pass text or a dictionary to
    // defaults->set instead exercise the other-type path.
    void put(std::string_view key, std::string_view json) { defaults->set(key, bytes(json)); }

    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
};

}  // namespace

// The middle entry lacks every field but its name, so it alone is dropped, while the backup holds
// the whole original value.
TEST_F(CollectionsTest, UnreadableProfilesAreSalvagedAndBackedUpOnce) {
    const std::string value = "[" + profileJson("first") + R"(,{"name":"second"},)" + profileJson("third") + "]";
    put("fanProfilesJSON", value);

    EXPECT_EQ(names(settings->fanProfiles()), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(stored("fanProfilesJSONCorruptBackup"), PlistValue(bytes(value)));
    EXPECT_EQ(stored("fanProfilesJSON"), PlistValue(bytes(value))) << "reading never rewrites";
    EXPECT_TRUE(settings->configurationRecoveryNeeded());

    // The same bytes again: nothing further is kept.
    EXPECT_EQ(names(settings->fanProfiles()), (std::vector<std::string>{"first", "third"}));
    // A read of bytes already backed up adds no entry to the CorruptBackups list.
    EXPECT_EQ(stored("fanProfilesJSONCorruptBackups"), std::nullopt);
}

TEST_F(CollectionsTest, ACopyTheStoreCannotHoldIsReportedOnceUntilTheValueChanges) {
    // 9.6 MB as text: it fits, a copy of it beside it does not.
    const PlistData first(std::size_t{7} << 20, 'x');
    // The two values differ only in their last byte, which is enough for the reader to count a
    // changed value and try the backup again.
    PlistData second = first;
    second.back() = 'y';
    defaults->set("fanProfilesJSON", first);
    errors.clear();
    // Five reads of the same value log exactly one error, and no copy is kept.
    for (int read = 0; read < 5; ++read) EXPECT_TRUE(settings->fanProfiles().empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("more than"), std::string::npos) << errors[0];
    EXPECT_EQ(stored("fanProfilesJSONCorruptBackup"), std::nullopt);

    defaults->set("fanProfilesJSON", second);
    for (int read = 0; read < 5; ++read) EXPECT_TRUE(settings->fanProfiles().empty());
    EXPECT_EQ(errors.size(), 2u) << "a changed value is tried once more";
    // Once it fits, it is kept as any other copy.
    put("fanProfilesJSON", "not json");
    EXPECT_TRUE(settings->fanProfiles().empty());
    EXPECT_EQ(stored("fanProfilesJSONCorruptBackup"), PlistValue(bytes("not json")));
}

TEST_F(CollectionsTest, AtMostFiveFurtherDistinctCopiesAreKeptOldestDropped) {
    // A list of copies holding something that is no copy keeps only the copies.
    defaults->set("fanCurvesJSONCorruptBackups", PlistArray{"not bytes", bytes("{0}")});
    // Values {1} to {7} are each unreadable: {1} becomes the single backup, and {2} to {7} join
    // {0} in the list, which is trimmed to its five newest. That drops {0} and {2}, as well as the
    // text entry.
    for (int i = 1; i <= 7; ++i) {
        put("fanCurvesJSON", "{" + std::to_string(i) + "}");
        EXPECT_TRUE(settings->fanCurves().empty());
    }
    // Storing {4} again neither adds a duplicate nor moves it to the end.
    put("fanCurvesJSON", "{4}");  // a copy already kept
    (void)settings->fanCurves();

    EXPECT_EQ(stored("fanCurvesJSONCorruptBackup"), PlistValue(bytes("{1}")));
    EXPECT_EQ(stored("fanCurvesJSONCorruptBackups"),
              PlistValue(PlistArray{bytes("{3}"), bytes("{4}"), bytes("{5}"), bytes("{6}"), bytes("{7}")}));
}

TEST_F(CollectionsTest, WhatStillReadsIsKept) {
    struct Case {
        const char* what;
        std::string stored;
        std::vector<std::string> read;
        bool backedUp;
    };
    // backedUp means both that the recovery check reports trouble and that a read leaves a backup.
    const Case cases[] = {
        {"a readable list", "[" + profileJson("a") + "," + profileJson("b") + "]", {"a", "b"}, false},
        {"an empty list", "[]", {}, false},
        {"an object, not a list", profileJson("a"), {}, true},
        {"not JSON", "[" + profileJson("a") + ",", {}, true},
        {"not UTF-8", "[\"\xff\"]", {}, true},
        {"bare values among profiles", "[1," + profileJson("a") + ",\"b\",null,true," + profileJson("c") + "]",
         {"a", "c"}, true},
        {"a nested list", "[[" + profileJson("a") + "]," + profileJson("b") + "]", {"b"}, true},
        {"a mode this version does not know", "[" + profileJson("a", "turbo") + "," + profileJson("b") + "]", {"b"},
         true},
        {"a curve inside with an unknown power source",
         "[" + profileJson("a", "rules", "[" + curveJson("c", R"(,"powerSource":"solar")") + "]") + "," +
             profileJson("b", "rules", "[" + curveJson("d") + "]") + "]",
         {"b"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each case so a copy left by the previous case is not taken for this
        // one's.
        defaults->remove("fanProfilesJSONCorruptBackup");
        put("fanProfilesJSON", c.stored);
        EXPECT_EQ(settings->configurationRecoveryNeeded(), c.backedUp);
        EXPECT_EQ(stored("fanProfilesJSONCorruptBackup"), std::nullopt) << "the check writes nothing";
        EXPECT_EQ(names(settings->fanProfiles()), c.read);
        EXPECT_EQ(stored("fanProfilesJSONCorruptBackup").has_value(), c.backedUp);
    }
}

// The curve with the unknown "solar" power source is dropped; the known one keeps its power
// source, fanID and points.
TEST_F(CollectionsTest, CurvesWithAnUnknownPowerSourceAreDroppedByReaderAndWriter) {
    const std::string value =
        "[" + curveJson("known", R"(,"powerSource":"battery","fanID":1)") + "," +
        curveJson("unknown", R"(,"powerSource":"solar")") + "]";
    put("fanCurvesJSON", value);
    EXPECT_TRUE(settings->configurationRecoveryNeeded());

    const auto curves = settings->fanCurves();
    ASSERT_EQ(names(curves), std::vector<std::string>{"known"});
    EXPECT_EQ(curves[0].powerSource, CoolingPowerSource::battery);
    EXPECT_EQ(curves[0].fanID, 1);
    EXPECT_EQ(curves[0].points, points({{40, 30}, {80, 90}}));

    // Writing backs the unreadable value up first, then keeps only what is supported.
    defaults->remove("fanCurvesJSONCorruptBackup");
    FanCurve unsupported = curves[0];
    unsupported.name = "unsupported";
    unsupported.powerSource = CoolingPowerSource::unsupported;
    // The stored value, still holding the solar curve, is copied to the backup before the save,
    // and the unsupported curve given to the setter is not written.
    settings->setFanCurves({unsupported, curves[0]});
    EXPECT_EQ(stored("fanCurvesJSONCorruptBackup"), PlistValue(bytes(value)));
    EXPECT_EQ(settings->fanCurves(), curves);
    EXPECT_FALSE(settings->configurationRecoveryNeeded());
}

TEST_F(CollectionsTest, ProfilesAndCurvesRoundTripAsCompactJson) {
    FanCurve curve{Uuid::random(), "curve", "sensor:TC0P", std::nullopt, true, CoolingPowerSource::powerAdapter,
                   points({{30, 20}, {50, 40}, {90, 100}})};
    FanProfile profile;
    profile.id = Uuid::random();
    profile.name = "Night";
    profile.mode = ControlMode::rules;
    profile.manualRPMs = {1200, 2400};
    profile.curves = {curve};
    profile.rampTime = 12.5;

    settings->setFanCurves({curve});
    settings->setFanProfiles({profile});
    EXPECT_EQ(settings->fanCurves(), std::vector<FanCurve>{curve});
    EXPECT_EQ(settings->fanProfiles(), std::vector<FanProfile>{profile});

    const std::string written = text(*stored("fanProfilesJSON")->getIf<PlistData>());
    // Compact JSON: the written text holds no spaces, and the profile id appears in upper case.
    EXPECT_EQ(written.find(' '), std::string::npos) << written;
    EXPECT_NE(written.find(profile.id.upper()), std::string::npos) << written;

    // A new run over the same file sees the same collections.
    AppSettings next(store());
    EXPECT_EQ(next.fanProfiles(), std::vector<FanProfile>{profile});
    EXPECT_EQ(next.fanCurves(), std::vector<FanCurve>{curve});

    settings->setFanProfiles({});
    // An empty list is written as "[]" rather than removing the key.
    EXPECT_EQ(stored("fanProfilesJSON"), PlistValue(bytes("[]")));
}

TEST_F(CollectionsTest, AListThatCannotBeWrittenRemovesTheKeyRatherThanKeepTheOldOne) {
    // A profile with a NaN ramp time, or a rule with an infinite limit, cannot be written, so the
    // key is removed and the earlier value is not kept.
    settings->setFanProfiles({FanProfile{}});
    ASSERT_TRUE(stored("fanProfilesJSON"));
    FanProfile broken;
    broken.rampTime = std::numeric_limits<double>::quiet_NaN();
    settings->setFanProfiles({broken});
    EXPECT_EQ(stored("fanProfilesJSON"), std::nullopt);

    settings->setAutoBoostRules({std::make_shared<AutoBoostRule>(50, 60.0, 4, 0, std::nullopt, true, true)}, true);
    ASSERT_TRUE(stored("autoBoostBatteryRulesJSON"));
    settings->setAutoBoostRules({std::make_shared<AutoBoostRule>(50, INFINITY, 4, 0, std::nullopt, true, true)}, true);
    EXPECT_EQ(stored("autoBoostBatteryRulesJSON"), std::nullopt);
}

TEST_F(CollectionsTest, ActiveProfileIdIsAnUpperCaseUuidReadInAnyCase) {
    // Only a dashed UUID in text is accepted, in any case; text without dashes, a number or data
    // reads as nothing.
    const std::pair<PlistValue, std::optional<Uuid>> cases[] = {
        {"5d0c1f2e-9b7a-4c3d-8e6f-0a1b2c3d4e5f", Uuid::parse("5D0C1F2E-9B7A-4C3D-8E6F-0A1B2C3D4E5F")},
        {"not a uuid", std::nullopt},
        {"5d0c1f2e9b7a4c3d8e6f0a1b2c3d4e5f", std::nullopt},
        {42, std::nullopt},
        {bytes("5D0C1F2E-9B7A-4C3D-8E6F-0A1B2C3D4E5F"), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        defaults->set("activeProfileID", value);
        EXPECT_EQ(settings->activeProfileID(), expected) << stringFromValue(value).value_or("(bytes)");
    }

    const Uuid id = Uuid::random();
    settings->setActiveProfileID(id);
    EXPECT_EQ(stored("activeProfileID"), PlistValue(id.upper()));
    EXPECT_EQ(settings->activeProfileID(), id);
    settings->setActiveProfileID(std::nullopt);
    EXPECT_EQ(stored("activeProfileID"), std::nullopt);
}

TEST_F(CollectionsTest, ManualTargetsReadWholeNumbersAndSkipTheRest) {
    // Expected result, in order: 1200, "1500", 900.7 cut to 900, "+800", -3.9 cut to -3, true as
    // 1, and "-42". "9223372036854775808" is one past the 64-bit maximum and 1e19 is out of range,
    // so both are skipped, as are NaN, data and the nested array.
    defaults->set("userSetMinRPMS", PlistArray{1200, "1500", "abc", 900.7, "+800", "", -3.9, true, "-42", "+-5",
                                               "12 ", " 12", "9223372036854775808", 1e19,
                                               std::numeric_limits<double>::quiet_NaN(), bytes("1"), PlistArray{7}});
    EXPECT_EQ(settings->userSetMinRPMs(), (std::vector<int64_t>{1200, 1500, 900, 800, -3, 1, -42}));

    defaults->set("userSetMinRPMS", "1200");
    EXPECT_TRUE(settings->userSetMinRPMs().empty());

    settings->setUserSetMinRPMs({2000, 3100});
    EXPECT_EQ(stored("userSetMinRPMS"), PlistValue(PlistArray{2000, 3100}));
    EXPECT_EQ(settings->userSetMinRPMs(), (std::vector<int64_t>{2000, 3100}));
}

TEST_F(CollectionsTest, AValueOfAnotherTypeIsBackedUpBeforeAnythingReplacesIt) {
    // JSON written as text (as a hand edit of the settings would), and a
    // dictionary; each under every collection key and the manual targets.
    const std::string json = "[" + profileJson("Quiet") + "]";
    const PlistValue dictionary = PlistDictionary{{"x", 1}};
    struct Case {
        const char* key;
        std::function<void(AppSettings&)> save;
    };
    // The rule lists and the manual targets go through the same backup on save as the profile and
    // curve collections.
    const Case cases[] = {
        {"fanProfilesJSON", [](AppSettings& s) { s.setFanProfiles({}); }},
        {"fanCurvesJSON", [](AppSettings& s) { s.setFanCurves({}); }},
        {"autoBoostBatteryRulesJSON", [](AppSettings& s) { s.setAutoBoostRules({}, true); }},
        {"autoBoostPowerAdapterRulesJSON", [](AppSettings& s) { s.setAutoBoostRules({}, false); }},
        {"userSetMinRPMS", [](AppSettings& s) { s.setUserSetMinRPMs({1500}); }},
    };
    for (const auto& c : cases) {
        for (const PlistValue& value : {PlistValue(json), dictionary}) {
            SCOPED_TRACE(c.key);
            const std::string backupKey = std::string(c.key) + "CorruptBackup";
            defaults->remove(backupKey);
            defaults->set(c.key, value);
            // The manual targets are left out of the recovery check; the other keys report a value
            // of another type as needing recovery.
            if (std::string_view(c.key) != "userSetMinRPMS") {
                EXPECT_TRUE(settings->configurationRecoveryNeeded());
            }
            c.save(*settings);  // a save straight away, with no read before it
            const auto backup = stored(backupKey);
            ASSERT_TRUE(backup);
            // Text is backed up as its bytes, and a dictionary as its XML property-list form.
            EXPECT_EQ(*backup, value.getIf<std::string>()
                                   ? PlistValue(bytes(json))
                                   : PlistValue(bytes(propertyList::toXml(dictionary))));
            EXPECT_NE(stored(c.key), value);
        }
    }
    // Once every key has been saved over, nothing needs recovery.
    EXPECT_FALSE(settings->configurationRecoveryNeeded());

    // Readers set it aside too, and read it as nothing (no default rule).
    defaults->remove("fanCurvesJSONCorruptBackup");
    defaults->set("fanCurvesJSON", 42);
    EXPECT_TRUE(settings->fanCurves().empty());
    EXPECT_EQ(stored("fanCurvesJSONCorruptBackup"), PlistValue(bytes(propertyList::toXml(42))));
    defaults->remove("autoBoostBatteryRulesJSONCorruptBackup");
    defaults->set("autoBoostBatteryRulesJSON", json);
    EXPECT_TRUE(settings->autoBoostRules(true).empty());
    EXPECT_EQ(stored("autoBoostBatteryRulesJSONCorruptBackup"), PlistValue(bytes(json)));
    EXPECT_EQ(stored("autoBoostBatteryRulesJSON"), PlistValue(json)) << "reading never rewrites";
}

TEST_F(CollectionsTest, AnUnreadableRuleListIsBackedUpWhenSavedOverWithoutARead) {
    put("autoBoostBatteryRulesJSON", "{not json");
    settings->setAutoBoostRules({}, true);
    EXPECT_EQ(stored("autoBoostBatteryRulesJSONCorruptBackup"), PlistValue(bytes("{not json")));
}

TEST_F(CollectionsTest, AbsentRuleListsReadAsOneDefaultRuleThatIsNotStored) {
    for (const bool battery : {true, false}) {
        SCOPED_TRACE(battery);
        // Both the battery and the power-adapter list read as one default rule with no stored
        // value behind it.
        const auto rules = settings->autoBoostRules(battery);
        ASSERT_EQ(rules.size(), 1u);
        const AutoBoostRule& rule = *rules[0];
        EXPECT_EQ(rule.percent, 100);
        EXPECT_EQ(rule.temperatureLimit, battery ? 65.0 : 70.0);
        EXPECT_EQ(rule.configSensor, 4);
        EXPECT_EQ(rule.sensorKey, std::nullopt);
        EXPECT_EQ(rule.configFan, 0);
        EXPECT_EQ(rule.isForBatteryPower, battery);
        EXPECT_TRUE(rule.isEnabled);
        EXPECT_FALSE(rule.isActive);
        EXPECT_EQ(rule.status, AutoBoostRuleStatus::idle);
        // A second read returns the same rule object, not a new one built again.
        EXPECT_EQ(settings->autoBoostRules(battery)[0], rules[0]) << "the same default rule object";
    }
    EXPECT_EQ(defaults->persistentDomain().count("autoBoostBatteryRulesJSON"), 0u);
    EXPECT_EQ(defaults->persistentDomain().count("autoBoostPowerAdapterRulesJSON"), 0u);

    put("autoBoostPowerAdapterRulesJSON", "[]");
    EXPECT_TRUE(settings->autoBoostRules(false).empty()) << "a stored empty list stays empty";
}

TEST_F(CollectionsTest, RuleObjectsLastAsLongAsTheirStoredBytes) {
    put("autoBoostBatteryRulesJSON",
        R"([{"percent":70,"temperatureLimit":80.5,"configSensor":7,"configFan":1,"sensorKey":"TC0P",)"
        R"("isForBatteryPower":true,"isEnabled":true}])");
    // While the stored bytes stay the same, each read hands back the same objects, so state the
    // caller sets on them, such as isActive and status, carries over to the next read.
    const auto first = settings->autoBoostRules(true);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->sensorKey, "TC0P");
    first[0]->isActive = true;
    first[0]->status = AutoBoostRuleStatus::triggered;

    const auto again = settings->autoBoostRules(true);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], first[0]);
    EXPECT_TRUE(again[0]->isActive) << "the engine's state survives between samples";

    // Saving restarts the rules: fresh objects, inactive and idle.
    settings->setAutoBoostRules(again, true);
    const auto saved = settings->autoBoostRules(true);
    ASSERT_EQ(saved.size(), 1u);
    // A save replaces the cached objects with new ones whose state is reset, while their JSON is
    // unchanged.
    EXPECT_NE(saved[0], first[0]);
    EXPECT_FALSE(saved[0]->isActive);
    EXPECT_EQ(saved[0]->status, AutoBoostRuleStatus::idle);
    EXPECT_EQ(toJson(*saved[0]), toJson(*first[0]));
    EXPECT_EQ(settings->autoBoostRules(true)[0], saved[0]);

    // The power-adapter list has a cache entry of its own.
    EXPECT_EQ(settings->autoBoostRules(false)[0]->temperatureLimit, 70.0);
}

TEST_F(CollectionsTest, AnUnreadableRuleListIsSalvagedLikeTheOtherCollections) {
    // Only the first rule is complete; the second lacks most fields and the third is a bare
    // number, so one rule survives and the whole value is backed up.
    const std::string value =
        R"([{"percent":70,"temperatureLimit":80,"configSensor":3,"configFan":0,"isForBatteryPower":false,)"
        R"("isEnabled":true},{"percent":50},7])";
    put("autoBoostPowerAdapterRulesJSON", value);
    EXPECT_TRUE(settings->configurationRecoveryNeeded());
    const auto rules = settings->autoBoostRules(false);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->percent, 70);
    EXPECT_EQ(stored("autoBoostPowerAdapterRulesJSONCorruptBackup"), PlistValue(bytes(value)));
    EXPECT_EQ(settings->autoBoostRules(false)[0], rules[0]) << "same bytes, same objects, no second decode";
}

TEST_F(CollectionsTest, RecoveryIsNeededWhileAnyCollectionDoesNotReadWhole) {
    EXPECT_FALSE(settings->configurationRecoveryNeeded()) << "nothing stored";
    for (const char* key :
         {"fanProfilesJSON", "fanCurvesJSON", "autoBoostBatteryRulesJSON", "autoBoostPowerAdapterRulesJSON"}) {
        SCOPED_TRACE(key);
        put(key, "[]");
        EXPECT_FALSE(settings->configurationRecoveryNeeded());
        put(key, "[{}]");
        // Taken before the check so the test can prove that the check changes nothing in the
        // store.
        const PlistDictionary before = defaults->persistentDomain();
        EXPECT_TRUE(settings->configurationRecoveryNeeded());
        EXPECT_EQ(defaults->persistentDomain(), before);
        put(key, "[]");
    }
    // A value of another type does not read back either.
    defaults->set("fanProfilesJSON", "{not JSON}");
    EXPECT_TRUE(settings->configurationRecoveryNeeded());
    EXPECT_TRUE(settings->fanProfiles().empty());
}

// --- The one-time curve-point migration ---

namespace {

// The two points plus two added ones: (50, 45) and (60, 60) lie on the line from (40, 30) to (80,
// 90), whose slope is 60 / 40 = 1.5.
const std::vector<FanCurvePoint> expandedTwoPoints = points({{40, 30}, {50, 45}, {60, 60}, {80, 90}});

}  // namespace

// Building AppSettings runs the migration; with nothing stored it still writes "[]" backups for
// both collections and version 1.
TEST_F(SettingsStoreTest, MigrationWithNothingStoredOnlyLeavesItsMarks) {
    auto defaults = store();
    AppSettings settings(defaults);
    EXPECT_EQ(defaults->persistentDomain(),
              (PlistDictionary{{"curvePointExpansionBackupV1",
                                PlistDictionary{{"fanCurvesJSON", bytes("[]")}, {"fanProfilesJSON", bytes("[]")}}},
                               {"curvePointExpansionVersion", 1}}));
}

TEST_F(SettingsStoreTest, MigrationAddsTwoPointsToEveryStoredCurveOnce) {
    const std::string curves = "[" + curveJson("library") + "," +
                               curveJson("full", "",
                                         R"([{"temperatureCelsius":0,"percent":50},)"
                                         R"({"temperatureCelsius":120,"percent":51}])") +
                               "]";
    const std::string profiles = "[" + profileJson("p", "rules", "[" + curveJson("inside") + "]") + "]";
    {
        auto defaults = store();
        defaults->set("fanCurvesJSON", bytes(curves));
        defaults->set("fanProfilesJSON", bytes(profiles));
    }
    auto defaults = store();
    AppSettings settings(defaults);
    const auto library = settings.fanCurves();
    ASSERT_EQ(library.size(), 2u);
    EXPECT_EQ(library[0].points, expandedTwoPoints);
    // Curves nested in a profile are expanded as well as the library curves.
    EXPECT_EQ(library[1].points, points({{0, 50}, {120, 51}})) << "a curve with no room keeps its points";
    const auto saved = settings.fanProfiles();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].curves.size(), 1u);
    EXPECT_EQ(saved[0].curves[0].points, expandedTwoPoints);

    EXPECT_EQ(defaults->object("curvePointExpansionVersion"), PlistValue(1));
    EXPECT_EQ(defaults->object("curvePointExpansionBackupV1"),
              PlistValue(PlistDictionary{{"fanCurvesJSON", bytes(curves)}, {"fanProfilesJSON", bytes(profiles)}}));

    // Later starts leave the curves alone.
    AppSettings restarted(store());
    EXPECT_EQ(restarted.fanCurves(), library);
    EXPECT_EQ(restarted.fanProfiles(), saved);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsStoreTest, AnInterruptedMigrationStartsAgainFromItsBackup) {
    // An earlier attempt saved its backup and the new curves, but never its
    // version: the next attempt must not add two more points.
    const std::string original = "[" + curveJson("c") + "]";
    {
        auto defaults = store();
        AppSettings first(defaults);
        // This recreates an attempt that wrote its backup and the expanded curves but not its
        // version: the next start must rebuild from the backup, not add points again.
        defaults->remove("curvePointExpansionVersion");
        defaults->set("curvePointExpansionBackupV1", PlistDictionary{{"fanCurvesJSON", bytes(original)}});
        FanCurve once = fromJson<FanCurve>(json::parse(curveJson("c")));
        once.points = expandedTwoPoints;
        first.setFanCurves({once});
    }
    auto defaults = store();
    AppSettings settings(defaults);
    ASSERT_EQ(settings.fanCurves().size(), 1u);
    EXPECT_EQ(settings.fanCurves()[0].points, expandedTwoPoints);
    EXPECT_EQ(defaults->object("curvePointExpansionVersion"), PlistValue(1));
    EXPECT_EQ(defaults->object("curvePointExpansionBackupV1"),
              PlistValue(PlistDictionary{{"fanCurvesJSON", bytes(original)}})) << "the backup is kept as it was";
}

TEST_F(SettingsStoreTest, MigrationGivesUpWithoutWritingWhenTheCurvesDoNotRead) {
    const std::pair<const char*, std::string> cases[] = {
        {"fanCurvesJSON", "[" + curveJson("c") + ",{}]"},
        {"fanCurvesJSON", "[" + curveJson("c", R"(,"powerSource":"solar")") + "]"},
        {"fanProfilesJSON", "[" + profileJson("p", "turbo") + "]"},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(value);
        // Each case uses a folder of its own, so a value from one case does not carry into the
        // next.
        const zel::testing::TempFolder own;
        {
            auto defaults = store(own.path());
            defaults->set(key, bytes(value));
        }
        auto defaults = store(own.path());
        const PlistDictionary before = defaults->persistentDomain();
        AppSettings settings(defaults);
        // None of the three inputs reads whole, so the migration writes nothing at all and leaves
        // the version at 0.
        EXPECT_EQ(defaults->persistentDomain(), before);
        EXPECT_EQ(defaults->integerForKey("curvePointExpansionVersion"), 0);
    }
}

TEST_F(SettingsStoreTest, MigrationIsNotMarkedDoneWhenItsBackupCannotReachTheDisk) {
    // A plain file stands where the store's parent folder would be, so the backup cannot be
    // written; the version stays 0 and an error is logged.
    zel::testing::writeFile(folder / "blocked", "a file where the folder should be");
    auto defaults = store(folder / "blocked" / "config");
    AppSettings settings(defaults);
    EXPECT_EQ(defaults->integerForKey("curvePointExpansionVersion"), 0);
    EXPECT_FALSE(errors.empty());
}
