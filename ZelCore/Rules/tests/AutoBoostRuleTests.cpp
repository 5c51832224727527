/*
 * Tests pin down how auto-boost rules are written to and read from JSON, how a rule's sensor code
 * decodes into a selector, a built-in sensor id or a specific sensor key, and how the migration
 * binds menu-position codes to catalogue keys. Rules are built with the seven-argument
 * constructor: percent, temperature limit, sensor code, fan, optional sensor key, battery flag and
 * enabled flag. Round trips go through dump and parse, so the JSON text is exercised and not just
 * the Json value. The migration cases rely on lists holding shared pointers: a const list still
 * lets bindLegacySensorKeys rewrite each rule's key in place.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ZelCore/Rules/AutoBoostRule.h"
#include "ZelCore/Rules/AutoBoostRuleJson.h"
#include "ZelCore/Rules/AutoBoostRuleMigration.h"

using namespace zel;

namespace {

// Builds a rule of 100 percent at limit 70 on fan 0, not for battery power and enabled, so the
// cases differ only in sensor code and key.
std::shared_ptr<AutoBoostRule> rule(int64_t configSensor, std::optional<std::string> key = std::nullopt) {
    return std::make_shared<AutoBoostRule>(100, 70.0, configSensor, 0, std::move(key), false, true);
}

// Compares only the fields that JSON stores; isActive and status are run-time state that decoding
// resets, so they are left out.
void expectSameStoredFields(const AutoBoostRule& a, const AutoBoostRule& b) {
    EXPECT_EQ(a.percent, b.percent);
    EXPECT_EQ(a.temperatureLimit, b.temperatureLimit);
    EXPECT_EQ(a.configSensor, b.configSensor);
    EXPECT_EQ(a.configFan, b.configFan);
    EXPECT_EQ(a.sensorKey, b.sensorKey);
    EXPECT_EQ(a.isForBatteryPower, b.isForBatteryPower);
    EXPECT_EQ(a.isEnabled, b.isEnabled);
}

TEST(AutoBoostRule, WritesItsKeysInTheFixedOrderAndReadsBackUnchanged) {
    const AutoBoostRule withoutKey(80, 72.5, 4, 0, std::nullopt, true, false);
    // Without a key, sensorKey is left out entirely rather than written as null, and the other
    // keys appear in exactly this order.
    EXPECT_EQ(json::dump(toJson(withoutKey)),
              R"({"percent":80,"temperatureLimit":72.5,"configSensor":4,"configFan":0,)"
              R"("isForBatteryPower":true,"isEnabled":false})");

    AutoBoostRule withKey(40, 65.0, 7, 2, "TC0P", false, true);
    withKey.isActive = true;
    withKey.status = AutoBoostRuleStatus::triggered;
    // With a key, it sits between configFan and isForBatteryPower; 65.0 keeps its fraction, and
    // the isActive and status set above are not written.
    EXPECT_EQ(json::dump(toJson(withKey)),
              R"({"percent":40,"temperatureLimit":65.0,"configSensor":7,"configFan":2,"sensorKey":"TC0P",)"
              R"("isForBatteryPower":false,"isEnabled":true})");

    // The cast gives both pointers one type so the braced list deduces as a list of const
    // pointers; withKey itself is not const.
    for (const AutoBoostRule* original : {&withoutKey, static_cast<const AutoBoostRule*>(&withKey)}) {
        const auto decoded = autoBoostRuleFromJson(json::parse(json::dump(toJson(*original))));
        expectSameStoredFields(*decoded, *original);
        // Decoding always starts a rule inactive and idle, whatever the original held.
        EXPECT_FALSE(decoded->isActive);
        EXPECT_EQ(decoded->status, AutoBoostRuleStatus::idle);
    }
}

TEST(AutoBoostRule, DecodingNeedsEveryRequiredKeyWithItsType) {
    const std::string base = R"("percent":50,"temperatureLimit":70,"configSensor":4,"configFan":0,)"
                             R"("isForBatteryPower":false,"isEnabled":true)";
    struct Case {
        std::string text;
        bool decodes;
    };
    // Extra keys are ignored, and a missing or null sensorKey means no key. A whole-valued 50.0
    // counts as an integer while 50.5 does not, and an integer limit is read as a number. A
    // missing required key, a string limit, 0 for a boolean, a null fan, a numeric sensorKey or a
    // non-object document each throw json::Error.
    const Case cases[] = {
        {"{" + base + "}", true},
        {"{" + base + R"(,"sensorKey":null})", true},
        {"{" + base + R"(,"sensorKey":"Tp01","extra":[1]})", true},
        {R"({"percent":50.0,"temperatureLimit":70,"configSensor":4,"configFan":0,"isForBatteryPower":false,"isEnabled":true})", true},
        {R"({"percent":50,"temperatureLimit":70,"configSensor":4,"configFan":0,"isForBatteryPower":false})", false},
        {R"({"temperatureLimit":70,"configSensor":4,"configFan":0,"isForBatteryPower":false,"isEnabled":true})", false},
        {R"({"percent":50.5,"temperatureLimit":70,"configSensor":4,"configFan":0,"isForBatteryPower":false,"isEnabled":true})", false},
        {R"({"percent":50,"temperatureLimit":"70","configSensor":4,"configFan":0,"isForBatteryPower":false,"isEnabled":true})", false},
        {R"({"percent":50,"temperatureLimit":70,"configSensor":4,"configFan":0,"isForBatteryPower":0,"isEnabled":true})", false},
        {R"({"percent":50,"temperatureLimit":70,"configSensor":4,"configFan":null,"isForBatteryPower":false,"isEnabled":true})", false},
        {"{" + base + R"(,"sensorKey":7})", false},
        {"[]", false},
        {"42", false},
    };
    for (const auto& c : cases) {
        if (c.decodes) {
            EXPECT_NO_THROW(autoBoostRuleFromJson(json::parse(c.text))) << c.text;
        } else {
            EXPECT_THROW(autoBoostRuleFromJson(json::parse(c.text)), json::Error) << c.text;
        }
    }
    // An explicit null decodes to no key at all.
    EXPECT_EQ(autoBoostRuleFromJson(json::parse("{" + base + R"(,"sensorKey":null})"))->sensorKey, std::nullopt);
}

TEST(AutoBoostRule, ListsKeepTheirOrderAndFailWhole) {
    const AutoBoostRuleList rules{rule(0), rule(7, "TC0P"), rule(100)};
    const Json stored = toJson(rules);
    const auto decoded = autoBoostRulesFromJson(json::parse(json::dump(stored)));
    ASSERT_EQ(decoded.size(), 3u);
    for (size_t i = 0; i < rules.size(); ++i) expectSameStoredFields(*decoded[i], *rules[i]);
    EXPECT_TRUE(autoBoostRulesFromJson(json::parse("[]")).empty());
    // One bad element fails the whole list rather than being skipped, and a bare object is not
    // accepted as a one-rule list.
    EXPECT_THROW(autoBoostRulesFromJson(json::parse(R"([{"percent":1}])")), json::Error);
    EXPECT_THROW(autoBoostRulesFromJson(json::parse(R"({"percent":1})")), json::Error);

    // A limit that JSON cannot hold makes the list unwritable rather than
    // writing something that reads back as another value.
    const AutoBoostRuleList unwritable{rule(0), std::make_shared<AutoBoostRule>(
                                                    100, std::numeric_limits<double>::quiet_NaN(), 4, 0,
                                                    std::nullopt, false, true)};
    EXPECT_THROW(toJson(unwritable), json::Error);
}

TEST(AutoBoostRule, AlwaysSelectors) {
    // Only codes 1 and 100 mean always; neighbours such as 0, 2, 99 and 101 do not.
    for (int64_t code : {-1, 0, 2, 3, 4, 5, 6, 99, 101}) EXPECT_FALSE(rule(code)->isAlways()) << code;
    EXPECT_TRUE(rule(1)->isAlways());
    EXPECT_TRUE(rule(100)->isAlways());
}

// Every code decodes once, here: the built-in ones to their sensor ids (the
// texts stored rules, the views and the remote peers share), the rest to a
// specific sensor, named by its key or, from 6 up, by a menu position.
TEST(AutoBoostRule, SelectorCodesDecodeInOnePlace) {
    using S = AutoBoostRule::SensorSelector;
    const std::vector<std::string> menu(100, "Tp01");  // long enough to have a position 94 (code 100)
    struct Case {
        int64_t code;
        S selector;
        std::optional<std::string_view> id;
        std::optional<std::string> keyWithoutOwnKey;
    };
    // Codes 2, 5 and negatives name a sensor by key only. Codes from 6 up, other than 100, may
    // fall back to the menu at position code minus 6, so 6 gives position 0 and 106 gives position
    // 100, one past the end of this 100-entry menu.
    const Case cases[] = {
        {0, S::anySensor, "any", std::nullopt},
        {1, S::always, "always", std::nullopt},
        {100, S::always, "always", std::nullopt},
        {3, S::cpuAverage, "cpu.average", std::nullopt},
        {4, S::cpuHighest, "cpu.highest", std::nullopt},
        {2, S::sensorByKey, std::nullopt, std::nullopt},
        {5, S::sensorByKey, std::nullopt, std::nullopt},
        {-1, S::sensorByKey, std::nullopt, std::nullopt},
        {6, S::sensorByKeyOrPosition, std::nullopt, "Tp01"},
        {99, S::sensorByKeyOrPosition, std::nullopt, "Tp01"},
        {106, S::sensorByKeyOrPosition, std::nullopt, std::nullopt},  // past the menu's end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(AutoBoostRule::selector(c.code), c.selector);
        EXPECT_EQ(AutoBoostRule::builtInSensorID(c.selector), c.id);
        // Without a key of its own, only a position-backed code that lands inside the menu yields
        // a key.
        EXPECT_EQ(rule(c.code)->specificSensorKey(menu), c.keyWithoutOwnKey);
        // A key of its own names a specific sensor; a built-in selector has none.
        EXPECT_EQ(rule(c.code, "TC0P")->specificSensorKey(menu),
                  c.id ? std::nullopt : std::optional<std::string>("TC0P"));
    }
    // Code 100 decodes as always, so it names no menu sensor even though the menu has a position
    // 94.
    EXPECT_EQ(AutoBoostRule::menuSensorKey(100, menu), std::nullopt);

    // Encoding the built-in ids gives codes that decode to them again.
    for (const std::string_view id : {"any", "always", "cpu.average", "cpu.highest"}) {
        const auto code = AutoBoostRule::builtInSelectorCode(id);
        ASSERT_TRUE(code) << id;
        EXPECT_EQ(AutoBoostRule::builtInSensorID(AutoBoostRule::selector(*code)), id);
    }
    // Both 1 and 100 decode to always, but encoding picks 1.
    EXPECT_EQ(AutoBoostRule::builtInSelectorCode("always"), 1);
    // Ids match exactly, so a different case, a bare prefix or a sensor-style id gives no built-in
    // code.
    for (const std::string_view id : {"sensor:TC0P", "cpu", "Any", ""})
        EXPECT_EQ(AutoBoostRule::builtInSelectorCode(id), std::nullopt) << id;
}

TEST(AutoBoostRuleMigration, BindsMenuPositionsAndClearsPlaceholders) {
    const std::vector<std::string> catalog{"TC0P", "TG0P"};
    const std::string placeholder = std::string(AutoBoostRuleMigration::placeholderPrefix) + "7";
    struct Case {
        int64_t configSensor;
        std::optional<std::string> key;
        std::optional<std::string> boundKey;
        bool changed;
    };
    // Catalogue position 0 is code 6 and position 1 is code 7; code 9 points past the end. A
    // placeholder key counts as unbound: it is replaced when the position exists and cleared,
    // which reports a change, when it does not. A real key is kept, and codes that are not
    // position-backed, such as 100, 5, 0 and -4, keep whatever key they have.
    const Case cases[] = {
        {7, std::nullopt, "TG0P", true},
        {6, std::nullopt, "TC0P", true},
        {9, std::nullopt, std::nullopt, false},
        {7, placeholder, "TG0P", true},
        {9, placeholder, std::nullopt, true},  // cleared, nothing to bind it to
        {7, "Tp01", "Tp01", false},
        {100, placeholder, placeholder, false},
        {5, placeholder, placeholder, false},
        {0, std::nullopt, std::nullopt, false},
        {-4, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The list is const but holds shared pointers, so the call can still rewrite the rule's
        // key, which is then read back through rules[0].
        const AutoBoostRuleList rules{rule(c.configSensor, c.key)};
        EXPECT_EQ(AutoBoostRuleMigration::bindLegacySensorKeys(rules, catalog), c.changed) << c.configSensor;
        EXPECT_EQ(rules[0]->sensorKey, c.boundKey) << c.configSensor;
    }

    // One pass over a list reports any change and binds every rule that can be.
    const AutoBoostRuleList rules{rule(4), rule(6), rule(7)};
    EXPECT_TRUE(AutoBoostRuleMigration::bindLegacySensorKeys(rules, catalog));
    EXPECT_EQ(rules[0]->sensorKey, std::nullopt);
    EXPECT_EQ(rules[1]->sensorKey, "TC0P");
    EXPECT_EQ(rules[2]->sensorKey, "TG0P");
    // A second pass finds nothing left to bind and reports no change.
    EXPECT_FALSE(AutoBoostRuleMigration::bindLegacySensorKeys(rules, catalog));
    // With an empty catalogue no position resolves, so nothing changes.
    EXPECT_FALSE(AutoBoostRuleMigration::bindLegacySensorKeys({rule(7)}, {}));
}

}  // namespace
