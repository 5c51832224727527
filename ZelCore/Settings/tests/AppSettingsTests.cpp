/*
 * Tests AppSettings against a UserDefaults store that each test builds in its own temporary folder
 * through SettingsStoreTest::store(). Every store() call over the same folder acts like a new run
 * reading the same file. The tests check several things: the registered defaults, and that
 * registration persists only the migration marks; that typed readers clamp or fall back while the
 * stored raw value stays as written; that values of another type go through the store's
 * conversions; and that writers store raw values. They also check that the remote-control flag and
 * a first release's large settings file survive restarts. Problems the store reports about its
 * file are collected in `errors`, which several tests require to stay empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Platform/Testing/ScopedEnvironment.h"
#include "ZelCore/Settings/tests/SettingsTestSupport.h"

using namespace zel;
using zel::testing::ScopedEnvironment;
using zel::testing::TempFolder;
using zel::testing::writeFile;

namespace {

// Adds nothing: the tests use store(), folder and errors from SettingsStoreTest.
class AppSettingsTest : public zel::testing::SettingsStoreTest {};

// Picks the typed reader a row is checked through; data rows check only the stored type, and text
// rows check only string().
enum class Kind { integer, boolean, data, text };

struct Registered {
    const char* key;
    Kind kind;
    PlistValue value;
};

}  // namespace

TEST_F(AppSettingsTest, AFreshUserReadsEveryRegisteredDefault) {
    // Each row gives the key, its reader kind and the exact default the store must hold after
    // AppSettings is constructed.
    const Registered table[] = {
        {"appMode", Kind::integer, 1},
        {"autoBoostGradualTime", Kind::integer, 10},
        {"checkDriveTemps", Kind::boolean, false},
        {"enableDebugOutput", Kind::boolean, false},
        {"enableOverrideCPUFix", Kind::boolean, false},
        {"enableShowWindowHotKey", Kind::boolean, true},
        {"enableToggleDropDownMenuHotKey", Kind::boolean, true},
        {"fanControlType", Kind::integer, 0},
        {"launchOnLogin", Kind::boolean, false},
        {"limitForHighestCPU", Kind::integer, 100},
        {"limitForSpecificArea", Kind::integer, 100},
        {"linkFanSpeeds", Kind::boolean, true},
        {"logAlerts", Kind::boolean, true},
        {"logDiagnostics", Kind::boolean, true},
        {"logFanSpeeds", Kind::boolean, true},
        {"logTemperatures", Kind::boolean, true},
        {"logToFile", Kind::boolean, false},
        {"menuBarFanSensorIndex", Kind::integer, 0},
        {"menuBarStackOrder", Kind::integer, 1},
        {"menuBarTemp2SensorIndex", Kind::integer, 3},
        {"menuBarTempSensorIndex", Kind::integer, 1},
        {"overrideFixCPUSpeedMinLimit", Kind::integer, 90},
        {"menuBarTwoRows", Kind::boolean, false},
        {"menuBarExtraIndicatorsJSON", Kind::data, PlistData{}},
        {"menuBarIndicatorOrderJSON", Kind::data, PlistData{}},
        {"playSoundForNotifications", Kind::boolean, false},
        {"showActiveGPUInStatusMenu", Kind::boolean, true},
        {"showAppIcon", Kind::boolean, false},
        {"showAutoBoostAlerts", Kind::boolean, false},
        {"showBatteryHealthAlerts", Kind::boolean, true},
        {"showFanInMenuBar", Kind::boolean, true},
        {"showHighestCPUAlerts", Kind::boolean, false},
        {"showLastShutdownAlerts", Kind::boolean, true},
        {"showSpecificAreaAlerts", Kind::boolean, true},
        {"showStatusItemHiddenAlert", Kind::boolean, true},
        {"showTemp2InMenuBar", Kind::boolean, true},
        {"showTempInMenuBar", Kind::boolean, true},
        {"startNewLogFileMode", Kind::integer, 1},
        {"tempUnit", Kind::integer, 0},
        {"turnOffFanControlForSleep", Kind::boolean, true},
        {"updateIntervalSecs", Kind::integer, 2},
        {"useAutoBoostInsteadOfAutoMax", Kind::boolean, false},
        {"useColorForOverrideSymbol", Kind::boolean, true},
        {"useColorInMenu", Kind::boolean, true},
        {"useEmailNotifications", Kind::boolean, false},
        {"useGenericMode", Kind::boolean, false},
        {"useISO8601DatesForLogs", Kind::boolean, true},
        {"useLocalNotifications", Kind::boolean, true},
        {"useManualInsteadOfMax", Kind::boolean, false},
        {"useShorterTitles", Kind::boolean, false},
        {"useSmallerMenuFont", Kind::boolean, true},
        {"isCommonSectionAtTopOfStatusMenu", Kind::boolean, false},
        {"isFanControlAtTopOfStatusMenu", Kind::boolean, true},
        {"emailSMTPEncryptionType", Kind::integer, 2},
        {"emailUseAuthentication", Kind::boolean, true},
        {"emailAllowEmptyPassword", Kind::boolean, false},
        {"soundForNotifications", Kind::text, "Basso"},
    };
    // Pins the row count, so a default added or removed without a matching row fails here, and the
    // size check below then proves the table is complete.
    ASSERT_EQ(std::size(table), 57u);

    // Only constructing AppSettings over the fresh store is expected to leave defaults and
    // migration marks in it; nothing is written before.
    auto defaults = store();
    AppSettings settings(defaults);
    // Beyond the table only the marks of the one-time curve migration.
    const PlistDictionary migrationMarks = {
        {"curvePointExpansionBackupV1",
         PlistDictionary{{"fanCurvesJSON", PlistData{'[', ']'}}, {"fanProfilesJSON", PlistData{'[', ']'}}}},
        {"curvePointExpansionVersion", 1},
    };
    // Expected to cover registered defaults and persisted values together: 57 table keys plus the
    // 2 migration keys, 59 in all.
    const PlistDictionary visible = defaults->dictionaryRepresentation();
    EXPECT_EQ(visible.size(), std::size(table) + migrationMarks.size()) << "nothing registered beyond the table";
    for (const Registered& row : table) {
        SCOPED_TRACE(row.key);
        const auto value = defaults->object(row.key);
        ASSERT_TRUE(value.has_value());
        // Whole-value equality first; the type checks below additionally ensure, say, the integer
        // 1 was not registered as a boolean or a double.
        EXPECT_EQ(*value, row.value);
        switch (row.kind) {
            case Kind::integer:
                EXPECT_EQ(value->type(), PlistValue::Type::integer);
                // The typed reader must agree with the raw default it falls back to.
                EXPECT_EQ(settings.intValue(row.key), *row.value.getIf<std::int64_t>());
                break;
            case Kind::boolean:
                EXPECT_EQ(value->type(), PlistValue::Type::boolean);
                EXPECT_EQ(settings.boolValue(row.key), *row.value.getIf<bool>());
                break;
            case Kind::data:
                EXPECT_EQ(value->type(), PlistValue::Type::data);
                break;
            case Kind::text:
                // Text rows have no type assertion, so only what string() returns, "Basso", is
                // compared.
                EXPECT_EQ(settings.string(row.key), *row.value.getIf<std::string>());
                break;
        }
    }

    // Typed accessors over the defaults: raw fanControlType 0 maps to system, tempUnit 0 to
    // celsius, and the integer 10 reads as the double 10.0.
    EXPECT_EQ(settings.updateIntervalSecs(), 2);
    EXPECT_EQ(settings.fanControlType(), FanControlType::system);
    EXPECT_EQ(settings.tempUnit(), TempUnit::celsius);
    EXPECT_EQ(settings.autoBoostGradualTime(), 10.0);
    EXPECT_TRUE(settings.linkFanSpeeds());
    EXPECT_FALSE(settings.useManualInsteadOfMax());
    EXPECT_FALSE(settings.useAutoBoostInsteadOfAutoMax());
    EXPECT_TRUE(settings.turnOffFanControlForSleep());
    // string() also reads a non-text value, turning the integer default 2 into the text "2".
    EXPECT_EQ(settings.string("updateIntervalSecs"), "2");

    // Registration wrote nothing of the user's.
    EXPECT_EQ(defaults->persistentDomain(), migrationMarks);
}

// Keys without a registered default must read as absent, or as each reader's zero value, rather
// than fail.
TEST_F(AppSettingsTest, TheFurtherKeysHaveNoDefault) {
    AppSettings settings(store());
    for (std::string_view key :
         {settingsKey::fanProfilesJSON, settingsKey::activeProfileID, settingsKey::userSetMinRPMS,
          settingsKey::remoteOwnsFanControl, settingsKey::ruleSensorCatalog, settingsKey::emailSMTPPort,
          settingsKey::logFileFolderPath, settingsKey::setupCompleted, settingsKey::noHelper,
          settingsKey::dashboardPage, settingsKey::importSettingsFromPlist, settingsKey::remoteAccessEnabled,
          settingsKey::zelShowDashboardHotKey, settingsKey::zelToggleMenuHotKey}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(settings.defaults()->object(key), std::nullopt);
        // A missing key reads as false, 0 and nullopt for both string() and stringArray().
        EXPECT_FALSE(settings.boolValue(key));
        EXPECT_EQ(settings.intValue(key), 0);
        EXPECT_EQ(settings.string(key), std::nullopt);
        EXPECT_EQ(settings.stringArray(key), std::nullopt);
    }
    // Pins the constant's spelling, since a renamed constant would read a different stored key and
    // find nothing.
    EXPECT_EQ(settingsKey::userSetMinRPMS, "userSetMinRPMS");
}

TEST_F(AppSettingsTest, ReadersClampWhatWritersStore) {
    AppSettings settings(store());
    // Each pair is the stored value, then the expected read: anything below 1 reads 1 and anything
    // above 30 reads 30, including the int64 extremes.
    const std::pair<std::int64_t, std::int64_t> intervals[] = {
        {0, 1}, {-5, 1}, {1, 1}, {2, 2}, {15, 15}, {29, 29}, {30, 30}, {45, 30},
        {std::numeric_limits<std::int64_t>::min(), 1}, {std::numeric_limits<std::int64_t>::max(), 30},
    };
    for (const auto& [stored, read] : intervals) {
        settings.set(stored, "updateIntervalSecs");
        EXPECT_EQ(settings.updateIntervalSecs(), read) << stored;
        // Clamping happens only on reading; intValue still returns what was stored, e.g. 45 though
        // updateIntervalSecs() reads 30.
        EXPECT_EQ(settings.intValue("updateIntervalSecs"), stored) << "stored unchanged";
    }

    const double inf = std::numeric_limits<double>::infinity();
    // Finite values clamp into 0..120, so -3 reads 0 and 500 reads 120, while infinities and NaN
    // read as the default 10.0 instead of a bound.
    const std::pair<PlistValue, double> ramps[] = {
        {-3, 0.0}, {0, 0.0}, {7.5, 7.5}, {119.9, 119.9}, {120, 120.0}, {500, 120.0},
        {inf, 10.0}, {-inf, 10.0}, {std::nan(""), 10.0},
    };
    for (const auto& [stored, read] : ramps) {
        settings.set(stored, "autoBoostGradualTime");
        // doubleFromValue only labels a failure message here.
        EXPECT_EQ(settings.autoBoostGradualTime(), read) << doubleFromValue(stored);
    }

    // Raw 0, 1 and 2 name system, manual and autoBoost; any other integer, such as 7 or -1, reads
    // as system.
    const std::pair<std::int64_t, FanControlType> types[] = {
        {0, FanControlType::system}, {1, FanControlType::manual}, {2, FanControlType::autoBoost},
        {7, FanControlType::system}, {-1, FanControlType::system},
    };
    for (const auto& [stored, read] : types) {
        settings.set(stored, "fanControlType");
        EXPECT_EQ(settings.fanControlType(), read) << stored;
    }

    // Only raw 1 reads as fahrenheit; 2 and -1 read as celsius like 0.
    const std::pair<std::int64_t, TempUnit> units[] = {
        {0, TempUnit::celsius}, {1, TempUnit::fahrenheit}, {2, TempUnit::celsius}, {-1, TempUnit::celsius},
    };
    for (const auto& [stored, read] : units) {
        settings.set(stored, "tempUnit");
        EXPECT_EQ(settings.tempUnit(), read) << stored;
    }
}

// Writes values of another type straight into the store, past AppSettings' writers, and checks
// what the typed readers make of them.
TEST_F(AppSettingsTest, ValuesOfAnotherTypeReadThroughTheStoresConversions) {
    auto defaults = store();
    AppSettings settings(defaults);
    // `check` takes the settings object so each case can call whichever reader applies to its key.
    struct Case {
        const char* key;
        PlistValue stored;
        std::function<bool(const AppSettings&)> check;
    };
    // Interval: "5" reads 5; "abc", true and data read 1 (the clamp floor, not the default 2); 2.9
    // truncates to 2; 1e20 clamps to 30. Ramp: "1e999" reads the default 10.0, as infinity does;
    // an array reads 0.0. Fan type: true reads manual, 2.7 reads autoBoost, and non-numeric
    // "manual" reads system. Temperature unit: true and "1" read fahrenheit. Booleans: "NO", 0 and
    // empty data read false; "YES" and 1 read true. Text: 7 reads "7" and data reads nullopt. An
    // array with a non-text element reads nullopt, not a partial list.
    const Case cases[] = {
        {"updateIntervalSecs", "5", [](auto& s) { return s.updateIntervalSecs() == 5; }},
        {"updateIntervalSecs", "abc", [](auto& s) { return s.updateIntervalSecs() == 1; }},
        {"updateIntervalSecs", 2.9, [](auto& s) { return s.updateIntervalSecs() == 2; }},
        {"updateIntervalSecs", 1e20, [](auto& s) { return s.updateIntervalSecs() == 30; }},
        {"updateIntervalSecs", true, [](auto& s) { return s.updateIntervalSecs() == 1; }},
        {"updateIntervalSecs", PlistData{1}, [](auto& s) { return s.updateIntervalSecs() == 1; }},
        {"autoBoostGradualTime", "7.5", [](auto& s) { return s.autoBoostGradualTime() == 7.5; }},
        {"autoBoostGradualTime", "1e999", [](auto& s) { return s.autoBoostGradualTime() == 10.0; }},
        {"autoBoostGradualTime", PlistArray{5}, [](auto& s) { return s.autoBoostGradualTime() == 0.0; }},
        {"fanControlType", "2", [](auto& s) { return s.fanControlType() == FanControlType::autoBoost; }},
        {"fanControlType", true, [](auto& s) { return s.fanControlType() == FanControlType::manual; }},
        {"fanControlType", 2.7, [](auto& s) { return s.fanControlType() == FanControlType::autoBoost; }},
        {"fanControlType", "manual", [](auto& s) { return s.fanControlType() == FanControlType::system; }},
        {"tempUnit", true, [](auto& s) { return s.tempUnit() == TempUnit::fahrenheit; }},
        {"tempUnit", "1", [](auto& s) { return s.tempUnit() == TempUnit::fahrenheit; }},
        {"linkFanSpeeds", "NO", [](auto& s) { return !s.linkFanSpeeds(); }},
        {"linkFanSpeeds", 0, [](auto& s) { return !s.linkFanSpeeds(); }},
        {"linkFanSpeeds", PlistData{}, [](auto& s) { return !s.linkFanSpeeds(); }},
        {"turnOffFanControlForSleep", "no", [](auto& s) { return !s.turnOffFanControlForSleep(); }},
        {"useManualInsteadOfMax", "YES", [](auto& s) { return s.useManualInsteadOfMax(); }},
        {"useAutoBoostInsteadOfAutoMax", 1, [](auto& s) { return s.useAutoBoostInsteadOfAutoMax(); }},
        {"soundForNotifications", 7, [](auto& s) { return s.string("soundForNotifications") == "7"; }},
        {"soundForNotifications", PlistData{}, [](auto& s) { return !s.string("soundForNotifications"); }},
        {"ruleSensorCatalog", PlistArray{"TC0P", 1}, [](auto& s) { return !s.stringArray("ruleSensorCatalog"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + stringFromValue(c.stored).value_or("(not text)"));
        // Stored through the store itself so the value keeps its own type.
        defaults->set(c.key, c.stored);
        EXPECT_TRUE(c.check(settings));
        // Readers must not write converted values back.
        EXPECT_EQ(defaults->object(c.key), c.stored) << "reading changes nothing";
        // Removing the key resets it, so the next case for the same key starts from the registered
        // default.
        defaults->remove(c.key);
    }
}

TEST_F(AppSettingsTest, WritersStoreRawValuesAndNoneRemovesTheKey) {
    auto defaults = store();
    AppSettings settings(defaults);
    // Writers store the enum's raw integer, autoBoost as 2.
    settings.setFanControlType(FanControlType::autoBoost);
    EXPECT_EQ(defaults->object("fanControlType"), PlistValue(2));
    settings.setLinkFanSpeeds(false);
    EXPECT_EQ(defaults->object("linkFanSpeeds"), PlistValue(false));

    // An array of text stored through set() reads back as a vector of strings.
    settings.set(PlistArray{"TC0P", "Tp09"}, "ruleSensorCatalog");
    EXPECT_EQ(settings.stringArray("ruleSensorCatalog"), (std::vector<std::string>{"TC0P", "Tp09"}));

    settings.set(7, "updateIntervalSecs");
    // Setting nullopt removes the key from the persistent domain, so the reader falls back to the
    // default 2 rather than the 7 written before.
    settings.set(std::nullopt, "updateIntervalSecs");
    EXPECT_EQ(defaults->persistentDomain().count("updateIntervalSecs"), 0u);
    EXPECT_EQ(settings.updateIntervalSecs(), 2);
    // Removing a key never stored must report nothing, as the empty `errors` at the end confirms.
    settings.set(std::nullopt, "neverStored");

    // A new run over the same file reads what was written.
    AppSettings next(store());
    // A second AppSettings over a new store on the same folder sees the writes, so they reached
    // the file.
    EXPECT_EQ(next.fanControlType(), FanControlType::autoBoost);
    EXPECT_FALSE(next.linkFanSpeeds());
    EXPECT_TRUE(errors.empty());
}

TEST_F(AppSettingsTest, TheRemoteSessionFlagSurvivesARestart) {
    {
        AppSettings settings(store());
        settings.setFanControlType(FanControlType::manual);
        // With remoteOwnsFanControl never set, recovery returns false and leaves manual in place.
        EXPECT_FALSE(settings.recoverRemoteControlAtStartup());
        EXPECT_EQ(settings.fanControlType(), FanControlType::manual) << "nothing to recover, nothing changed";
        // Returns true once the flag is noted; leaving the block drops this instance, as a restart
        // would.
        EXPECT_TRUE(settings.beginRemoteControlSession());
    }
    {
        AppSettings restarted(store());
        EXPECT_TRUE(restarted.boolValue("remoteOwnsFanControl"));
        // The persisted flag makes recovery reset fan control to system (raw 0) and store the flag
        // as false, so a second call returns false.
        EXPECT_TRUE(restarted.recoverRemoteControlAtStartup());
        EXPECT_EQ(restarted.fanControlType(), FanControlType::system);
        EXPECT_EQ(restarted.defaults()->object("fanControlType"), PlistValue(0));
        EXPECT_EQ(restarted.defaults()->object("remoteOwnsFanControl"), PlistValue(false));
        EXPECT_FALSE(restarted.recoverRemoteControlAtStartup());
    }
    // A third run confirms that the reset itself was written to the file.
    AppSettings again(store());
    EXPECT_FALSE(again.recoverRemoteControlAtStartup());
    EXPECT_EQ(again.fanControlType(), FanControlType::system);
    EXPECT_TRUE(errors.empty());
}

TEST_F(AppSettingsTest, ARemoteSessionThatCannotBeNotedOnDiskSaysSo) {
    // A plain file where a folder is expected means the store's file can never be written.
    writeFile(folder / "blocked", "a file where the folder should be");
    AppSettings settings(store(folder / "blocked" / "config"));
    // Begin returns false when the flag can't be written, yet the flag still reads true in this
    // run and an error is reported.
    EXPECT_FALSE(settings.beginRemoteControlSession());
    EXPECT_TRUE(settings.boolValue("remoteOwnsFanControl"));
    EXPECT_FALSE(errors.empty());
}

// No fixture: shared() builds its own store, here under XDG_CONFIG_HOME pointed at a temporary
// folder for this scope.
TEST(AppSettingsShared, OneInstanceOverTheUsersOwnDomain) {
    const TempFolder config;
    const ScopedEnvironment configHome("XDG_CONFIG_HOME", config.path().string());
    AppSettings& shared = AppSettings::shared();
    // The same address on every call: one instance.
    EXPECT_EQ(&shared, &AppSettings::shared());
    // The file sits directly in the configuration folder, named by the defaults identifier plus
    // ".plist".
    EXPECT_EQ(shared.defaults()->path(), config / "com.brennick.Zel.plist");
    EXPECT_EQ(shared.updateIntervalSecs(), 2);
}

TEST_F(AppSettingsTest, ASettingsFileTheFirstReleaseWroteAtItsBoundKeepsAFirstStartsOwnSettings) {
    PlistDictionary values;
    writeFile(folder / (std::string(AppSettings::defaultsIdentifier) + ".plist"),
              zel::testing::firstReleaseFileAtItsBound(values, "note"));
    // Measured with the byte limit lifted, the file's values exceed propertyList::maxBytes, so the
    // store must keep a file past that bound without losing any of it.
    ASSERT_GT(propertyList::xmlSize(values, {propertyList::maxElements, SIZE_MAX}), propertyList::maxBytes);

    {
        // A first start: its collections read, then what it stores of its own.
        AppSettings settings(store());
        // A first start reads its collections, then stores its own keys into that oversized file.
        settings.autoBoostRules(true);
        settings.fanCurves();
        settings.set(PlistValue(true), settingsKey::setupDeferred);
        settings.setFanControlType(FanControlType::manual);
    }
    // gtest streams the message only on failure, so errors.front() is evaluated only when errors
    // is non-empty.
    EXPECT_TRUE(errors.empty()) << errors.front();
    AppSettings next(store());
    EXPECT_TRUE(next.boolValue(settingsKey::setupDeferred));
    EXPECT_EQ(next.fanControlType(), FanControlType::manual);
    const PlistDictionary kept = next.defaults()->persistentDomain();
    // Every key from the first release must survive with its value unchanged.
    for (const auto& [key, value] : values) EXPECT_TRUE(kept.contains(key) && kept.at(key) == value) << key;
    EXPECT_TRUE(errors.empty()) << errors.front();
}
