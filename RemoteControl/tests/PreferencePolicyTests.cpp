/*
 * Checks the policy that judges a whole preference map before any of it is written. One group of
 * cases covers each key's kind and range. Another covers the map as a whole: empty, full, over the
 * size bound, or with one bad entry. The last pins the fixed sets of writable keys. Every case
 * goes through policyFailureOf, so each expectation compares a single string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/PreferencePolicy.h"

using namespace zel;

namespace {

// Turns validate()'s outcome into one string: empty when it returns, the ControlFailure's code
// when it throws. Any other exception escapes and fails the test.
std::string policyFailureOf(const PreferenceMap& preferences) {
    try {
        PreferencePolicy::validate(preferences);
        return "";
    } catch (const ControlFailure& f) {
        return f.code();
    }
}

}  // namespace

TEST(PreferencePolicy, EachKeyTakesOneKindWithinItsRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each row is a key, a value and whether the policy accepts it. The integer keys refuse a
    // whole number written as a number (2.0 for updateIntervalSecs). autoBoostGradualTime takes
    // either kind within 1...120 but refuses infinity and NaN. Keys in neither set, including
    // "useManualInsteadOfMax" and "", are refused like bad values.
    const std::tuple<const char*, SettingValue, bool> cases[] = {
        {"logToFile", SettingValue::boolean(true), true},
        {"logToFile", SettingValue::integer(1), false},
        {"showAppIcon", SettingValue::string("true"), false},
        {"tempUnit", SettingValue::integer(1), true},
        {"tempUnit", SettingValue::integer(2), false},
        {"tempUnit", SettingValue::boolean(true), false},
        {"updateIntervalSecs", SettingValue::integer(30), true},
        {"updateIntervalSecs", SettingValue::integer(1), true},
        {"updateIntervalSecs", SettingValue::integer(31), false},
        {"updateIntervalSecs", SettingValue::integer(0), false},
        {"updateIntervalSecs", SettingValue::number(2.0), false},
        {"limitForHighestCPU", SettingValue::integer(30), true},
        {"limitForHighestCPU", SettingValue::integer(120), true},
        {"limitForHighestCPU", SettingValue::integer(29), false},
        {"limitForSpecificArea", SettingValue::integer(121), false},
        {"startNewLogFileMode", SettingValue::integer(2), true},
        {"startNewLogFileMode", SettingValue::integer(3), false},
        {"startNewLogFileMode", SettingValue::integer(-1), false},
        {"autoBoostGradualTime", SettingValue::number(2.5), true},
        {"autoBoostGradualTime", SettingValue::integer(120), true},
        {"autoBoostGradualTime", SettingValue::integer(1), true},
        {"autoBoostGradualTime", SettingValue::number(1.0), true},
        {"autoBoostGradualTime", SettingValue::number(0.5), false},
        {"autoBoostGradualTime", SettingValue::number(120.5), false},
        {"autoBoostGradualTime", SettingValue::number(inf), false},
        {"autoBoostGradualTime", SettingValue::number(std::nan("")), false},
        {"autoBoostGradualTime", SettingValue::integer(0), false},
        {"autoBoostGradualTime", SettingValue::string("10"), false},
        {"autoBoostGradualTime", SettingValue::boolean(true), false},
        {"useManualInsteadOfMax", SettingValue::boolean(true), false},
        {"", SettingValue::boolean(true), false},
    };
    for (const auto& [key, value, accepted] : cases) {
        // Each row is judged as a one-entry map. A refusal is expected as
        // "unsupported_preference:" plus the key, e.g. "unsupported_preference:tempUnit" for
        // tempUnit = 2.
        EXPECT_EQ(policyFailureOf({{key, value}}), accepted ? "" : std::string("unsupported_preference:") + key) << key;
    }
}

TEST(PreferencePolicy, TheWholeMapIsJudgedBeforeAnythingIsWritten) {
    // An empty map fails as a whole with invalid_preferences, not with a per-key code.
    EXPECT_EQ(policyFailureOf({}), "invalid_preferences");

    // Every writable key, with integers at their upper bounds: 19 booleans, 5 integers and
    // autoBoostGradualTime make 25. So autoBoostGradualTime is in neither set, or an emplace would
    // have been skipped.
    PreferenceMap all;
    for (const auto& key : PreferencePolicy::booleans()) all.emplace(key, SettingValue::boolean(false));
    for (const auto& [key, range] : PreferencePolicy::integers())
        all.emplace(key, SettingValue::integer(range.upperBound));
    all.emplace("autoBoostGradualTime", SettingValue::number(60.5));
    ASSERT_EQ(all.size(), 25u);
    EXPECT_EQ(policyFailureOf(all), "");

    PreferenceMap tooMany = all;
    // Pads with "extra0", "extra1", … until there are 33 entries. The expected code is
    // invalid_preferences rather than a complaint about an extra key, so the size check runs
    // before the key checks.
    for (int i = 0; tooMany.size() < 33; ++i) tooMany.emplace("extra" + std::to_string(i), SettingValue::boolean(true));
    EXPECT_EQ(policyFailureOf(tooMany), "invalid_preferences");
    PreferenceMap thirtyTwo = tooMany;
    thirtyTwo.erase(thirtyTwo.begin());
    // With 32 entries the map passes the size check, and the failure comes from an extra key;
    // rfind(…, 0) == 0 only tests the prefix.
    EXPECT_EQ(policyFailureOf(thirtyTwo).rfind("unsupported_preference:extra", 0), 0u);

    PreferenceMap oneBad = all;
    // One bad value among 24 good ones refuses the whole map, naming that key.
    oneBad.insert_or_assign("tempUnit", SettingValue::integer(5));
    EXPECT_EQ(policyFailureOf(oneBad), "unsupported_preference:tempUnit");
}

TEST(PreferencePolicy, TheWritableKeysAreFixed) {
    EXPECT_EQ(PreferencePolicy::booleans().size(), 19u);
    EXPECT_EQ(PreferencePolicy::integers().size(), 5u);
    EXPECT_TRUE(PreferencePolicy::booleans().contains("useISO8601DatesForLogs"));
    EXPECT_FALSE(PreferencePolicy::booleans().contains("useManualInsteadOfMax"));
    EXPECT_EQ(PreferencePolicy::integers().at("updateIntervalSecs").lowerBound, 1);
    EXPECT_EQ(PreferencePolicy::integers().at("updateIntervalSecs").upperBound, 30);
}
