/*
 * Tests the rule engine on hand-built rules and samples: hysteresis across a series of readings,
 * the status for each selector and reading, per-fan requests, updates to rules that request
 * nothing, and reason texts. Rules come from `makeRule` and samples from `context`, whose menu
 * maps code 6 to "TC0P" and code 7 to "TG0P".
 */
#include <gtest/gtest.h>

#include <limits>

#include "ZelCore/Rules/AutoBoostEngine.h"

using namespace zel;
using Status = AutoBoostRuleStatus;

namespace {

// Non-finite readings, used to check that they count as missing.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Defaults make an enabled mains-power rule with limit 70 that asks 100% of every fan and has no
// key.
std::shared_ptr<AutoBoostRule> makeRule(int64_t configSensor, double limit = 70, int64_t percent = 100,
                                        int64_t configFan = 0, std::optional<std::string> key = std::nullopt,
                                        bool enabled = true) {
    return std::make_shared<AutoBoostRule>(percent, limit, configSensor, configFan, std::move(key), false, enabled);
}

AutoBoostContext context() {
    AutoBoostContext ctx;
    // Uses the application's own lookup, so menu codes resolve as they do in use.
    ctx.sensorForIndex = AutoBoostContext::ruleMenuLookup({"TC0P", "TG0P"});
    return ctx;
}

TEST(AutoBoostEngine, TwoDegreeHysteresisOnceARuleIsActive) {
    const AutoBoostRuleList rules{makeRule(4, 70)};
    AutoBoostContext ctx = context();
    ctx.seenSensorKeys = {"cpu.highest"};
    struct Step {
        double highestCPU;
        Status status;
    };
    // Limit 70: 70.0 is not above 70, so idle; 70.1 triggers. While active the threshold is 68, so
    // 69.0 and 68.1 stay triggered and 68.0 goes idle. Once inactive it is 70 again, so 69.0 stays
    // idle and 70.5 triggers.
    const Step steps[] = {{70.0, Status::idle},      {70.1, Status::triggered}, {69.0, Status::triggered},
                          {68.1, Status::triggered}, {68.0, Status::idle},      {69.0, Status::idle},
                          {70.5, Status::triggered}};
    for (const auto& s : steps) {
        ctx.highestCPUTemp = s.highestCPU;
        // Called before `perFanPercents`, so it sees the previous step's `isActive`, and its
        // answer must match what that call then records.
        EXPECT_EQ(AutoBoostEngine::status(*rules[0], ctx), s.status) << s.highestCPU;
        const auto requests = AutoBoostEngine::perFanPercents(rules, ctx, 2);
        EXPECT_EQ(rules[0]->status, s.status) << s.highestCPU;
        EXPECT_EQ(rules[0]->isActive, s.status == Status::triggered) << s.highestCPU;
        EXPECT_EQ(AutoBoostEngine::isAnyActive(rules), rules[0]->isActive);
        if (s.status == Status::triggered) {
            // Fan code 0 with two fans makes both fans request 1.0.
            EXPECT_EQ(requests, (std::map<int64_t, double>{{0, 1.0}, {1, 1.0}}));
        } else {
            EXPECT_TRUE(requests.empty());
        }
    }
}

TEST(AutoBoostEngine, StatusBySelectorAndReading) {
    struct Case {
        const char* what;
        std::shared_ptr<AutoBoostRule> rule;
        std::function<void(AutoBoostContext&)> sample;
        Status expected;
    };
    const auto none = [](AutoBoostContext&) {};
    // Of note here: an aggregate at or below 0 is missing while a keyed reading below 0 compares
    // normally; an infinite reading never seen gives `needsSensor`; code 7 without a key resolves
    // through the menu to "TG0P" and code 6 to "TC0P"; code 8 is past the two-entry menu; code 5
    // is never a position; and a null lookup resolves nothing.
    const Case cases[] = {
        {"always", makeRule(100, 500), none, Status::triggered},
        {"always, code 1", makeRule(1, 500), none, Status::triggered},
        {"always but disabled", makeRule(100, 500, 100, 0, std::nullopt, false), none, Status::disabled},
        {"disabled beats a hot reading", makeRule(4, 70, 100, 0, std::nullopt, false),
         [](auto& c) { c.highestCPUTemp = 99; }, Status::disabled},
        {"highest CPU never seen", makeRule(4), none, Status::needsSensor},
        {"highest CPU seen, now 0", makeRule(4), [](auto& c) { c.seenSensorKeys = {"cpu.highest"}; },
         Status::sensorUnavailable},
        {"average CPU seen, now not a number", makeRule(3),
         [](auto& c) { c.averageCPUTemp = nan; c.seenSensorKeys = {"cpu.average"}; }, Status::sensorUnavailable},
        {"average CPU hot", makeRule(3), [](auto& c) { c.averageCPUTemp = 71; c.highestCPUTemp = 50; },
         Status::triggered},
        {"any sensor below 0 counts as missing", makeRule(0, -10),
         [](auto& c) { c.highestSensorTemp = -5; c.seenSensorKeys = {"any"}; }, Status::sensorUnavailable},
        {"any sensor infinite", makeRule(0), [](auto& c) { c.highestSensorTemp = inf; }, Status::needsSensor},
        {"any sensor hot", makeRule(0), [](auto& c) { c.highestSensorTemp = 80; }, Status::triggered},
        {"keyed sensor hot", makeRule(7, 70, 100, 0, "Tp01"), [](auto& c) { c.sensorTemps = {{"Tp01", 75}}; },
         Status::triggered},
        {"keyed sensor cool", makeRule(2, 70, 100, 0, "Tp01"), [](auto& c) { c.sensorTemps = {{"Tp01", 65}}; },
         Status::idle},
        {"negative code with key", makeRule(-3, 70, 100, 0, "Tp01"), [](auto& c) { c.sensorTemps = {{"Tp01", 75}}; },
         Status::triggered},
        {"keyed sensor seen, no reading now", makeRule(7, 70, 100, 0, "Tp01"),
         [](auto& c) { c.seenSensorKeys = {"Tp01"}; }, Status::sensorUnavailable},
        {"keyed sensor never seen", makeRule(7, 70, 100, 0, "Tp01"), [](auto& c) { c.seenSensorKeys = {"TG0P"}; },
         Status::needsSensor},
        {"keyed reading not a number", makeRule(7, 70, 100, 0, "Tp01"),
         [](auto& c) { c.sensorTemps = {{"Tp01", nan}}; c.seenSensorKeys = {"Tp01"}; }, Status::sensorUnavailable},
        {"keyed reading below 0 compares like any other", makeRule(7, -5, 100, 0, "Tp01"),
         [](auto& c) { c.sensorTemps = {{"Tp01", -3}}; }, Status::triggered},
        {"menu position", makeRule(7), [](auto& c) { c.sensorTemps = {{"TG0P", 71}}; }, Status::triggered},
        {"menu position without a reading", makeRule(6), [](auto& c) { c.seenSensorKeys = {"TC0P"}; },
         Status::sensorUnavailable},
        {"past the end of the menu", makeRule(8), [](auto& c) { c.highestSensorTemp = 99; }, Status::needsSensor},
        {"code 5 without key", makeRule(5), [](auto& c) { c.highestSensorTemp = 99; }, Status::needsSensor},
        {"no lookup at all", makeRule(7), [](auto& c) { c.sensorForIndex = nullptr; }, Status::needsSensor},
    };
    for (const auto& c : cases) {
        AutoBoostContext ctx = context();
        c.sample(ctx);
        EXPECT_EQ(AutoBoostEngine::status(*c.rule, ctx), c.expected) << c.what;
        EXPECT_EQ(AutoBoostEngine::isTriggered(*c.rule, ctx), requestsCooling(c.expected)) << c.what;
        // Each rule is new and `status` writes nothing, so the stored status is still the initial
        // idle.
        EXPECT_EQ(c.rule->status, Status::idle) << c.what;  // judging changes nothing
    }
}

TEST(AutoBoostEngine, HighestRequestPerFanWins) {
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> percentAndFan;  // every rule requests
        int64_t fanCount;
        std::map<int64_t, double> expected;
    };
    // Mixed rules: 40 and 80 on fan code 0 reach all three fans, so 80 wins, but 90 on code 2
    // raises fan 1 to 0.9. Code 1 is fan 0, code 2 with two fans is fan 1, and code 5 with two
    // fans names no fan.
    const Case cases[] = {
        {"mixed rules", {{40, 0}, {80, 0}, {90, 2}}, 3, {{0, 0.8}, {1, 0.9}, {2, 0.8}}},
        {"above 100", {{150, 0}}, 1, {{0, 1.0}}},
        {"negative alone", {{-10, 0}}, 2, {}},
        {"negative then positive", {{-10, 1}, {30, 1}}, 2, {{0, 0.3}}},
        {"zero is a request", {{0, 2}}, 2, {{1, 0.0}}},
        {"fan beyond the slots", {{50, 5}}, 2, {}},
        {"no fan slots", {{50, 0}, {50, 1}}, 0, {}},
        {"lower after higher", {{100, 0}, {20, 0}}, 1, {{0, 1.0}}},
    };
    for (const auto& c : cases) {
        AutoBoostRuleList rules;
        // Code 100 is an always rule, so every rule triggers and temperature plays no part.
        for (auto [percent, fan] : c.percentAndFan) rules.push_back(makeRule(100, 70, percent, fan));
        EXPECT_EQ(AutoBoostEngine::perFanPercents(rules, context(), c.fanCount), c.expected) << c.what;
        // Every rule is judged and updated, also those that request nothing.
        for (const auto& rule : rules) {
            EXPECT_EQ(rule->status, Status::triggered) << c.what;
            EXPECT_TRUE(rule->isActive) << c.what;
        }
    }
}

TEST(AutoBoostEngine, RulesThatRequestNothingAreUpdatedToo) {
    // An always rule at 100%, a highest-CPU rule at 50% that was never seen, and a disabled
    // any-sensor rule. "any" being seen does not matter, because the disabled check comes first.
    const AutoBoostRuleList rules{makeRule(100, 70, 100), makeRule(4, 70, 50), makeRule(0, 70, 60, 0, std::nullopt, false)};
    // Must be cleared, because the rule now reports `needsSensor`.
    rules[1]->isActive = true;  // left over from an earlier sample
    AutoBoostContext ctx = context();
    ctx.seenSensorKeys = {"any"};
    EXPECT_EQ(AutoBoostEngine::perFanPercents(rules, ctx, 1), (std::map<int64_t, double>{{0, 1.0}}));
    EXPECT_EQ(rules[1]->status, Status::needsSensor);
    EXPECT_FALSE(rules[1]->isActive);
    EXPECT_EQ(rules[2]->status, Status::disabled);
    EXPECT_FALSE(rules[2]->isActive);
    EXPECT_TRUE(AutoBoostEngine::isAnyActive(rules));
    // Reads only the stored flags, so a list of the two inactive rules, or an empty list, gives
    // false.
    EXPECT_FALSE(AutoBoostEngine::isAnyActive({rules[1], rules[2]}));
    EXPECT_FALSE(AutoBoostEngine::isAnyActive({}));
}

TEST(AutoBoostEngine, ReasonTexts) {
    const std::string needs(AutoBoostEngine::needsSensorReason);
    EXPECT_EQ(needs, "Rule needs a sensor that has not reported since launch; ignored");
    // Sets the status directly without calling `status`, since `reasons` reads only stored
    // statuses; every rule uses code 7.
    const auto withStatus = [](int64_t percent, int64_t fan, Status status) {
        auto rule = makeRule(7, 70, percent, fan);
        rule->status = status;
        return rule;
    };
    struct Case {
        const char* what;
        AutoBoostRuleList rules;
        std::map<int64_t, double> requested;
        int64_t fanCount;
        std::map<int64_t, std::string> expected;
    };
    // 0.625 prints as 63. A fan code of 1 applies to fan 0, so a triggered rule at the same 60%
    // brings back the ordinary text. The 0.254 case shows that the text follows the caller's map
    // even when no rule requests. With fans 0 and 2 waiting and fan 1 requested, only fan 1 gets a
    // percent. Code 2 applies to fan 1 alone.
    const Case cases[] = {
        {"only a lost sensor requests", {withStatus(60, 0, Status::sensorUnavailable)}, {{0, 0.6}}, 1,
         {{0, "Rule sensor unavailable; requesting 60%"}}},
        {"halves round away from zero", {withStatus(60, 0, Status::sensorUnavailable)}, {{0, 0.625}}, 1,
         {{0, "Rule sensor unavailable; requesting 63%"}}},
        {"a triggered rule at the same percent", {withStatus(60, 0, Status::sensorUnavailable), withStatus(60, 1, Status::triggered)},
         {{0, 0.6}}, 1, {{0, "Temperature boost requests 60%"}}},
        {"only the highest requests count",
         {withStatus(30, 0, Status::triggered), withStatus(60, 0, Status::sensorUnavailable), withStatus(90, 0, Status::idle)},
         {{0, 0.6}}, 1, {{0, "Rule sensor unavailable; requesting 60%"}}},
        {"the caller's fraction is printed", {withStatus(40, 0, Status::triggered)}, {{0, 1.0}}, 1,
         {{0, "Temperature boost requests 100%"}}},
        {"requested by no rule", {withStatus(40, 0, Status::idle)}, {{0, 0.254}}, 1,
         {{0, "Temperature boost requests 25%"}}},
        {"waiting for a sensor",
         {withStatus(40, 0, Status::needsSensor), withStatus(90, 2, Status::triggered)},
         {{1, 0.9}}, 3, {{0, needs}, {1, "Temperature boost requests 90%"}, {2, needs}}},
        {"a rule for another fan says nothing here", {withStatus(40, 2, Status::needsSensor)}, {}, 2, {{1, needs}}},
        {"nothing to say", {withStatus(40, 0, Status::idle), withStatus(40, 0, Status::disabled)}, {}, 2, {}},
        {"no fan slots", {withStatus(40, 0, Status::needsSensor)}, {{0, 0.4}}, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(AutoBoostEngine::reasons(c.rules, c.requested, c.fanCount), c.expected) << c.what;
}

}  // namespace
