#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ZelCore/Rules/AutoBoostRule.h"

namespace zel {

// What the rules are judged against: one sample as the application core sees it.
struct AutoBoostContext {
    using SensorLookup = std::function<std::optional<std::string>(int64_t configSensor)>;

    // °C; 0 when the sample has none.
    double averageCPUTemp = 0;
    double highestCPUTemp = 0;
    double highestSensorTemp = 0;
    // The valid readings of the sample, by sensor key.
    std::map<std::string, double, std::less<>> sensorTemps;
    // The sensor of a rule without a sensor key, from its selector code.
    SensorLookup sensorForIndex;
    // Every key with a valid reading since launch, plus "any" once any sensor
    // has read and "cpu.average" / "cpu.highest" once that value was above 0.
    std::set<std::string, std::less<>> seenSensorKeys;

    // The lookup the application uses: code c from 6 up names the key at
    // position c − 6 of the rule sensor menu, when there is one.
    static SensorLookup ruleMenuLookup(std::vector<std::string> ruleMenuKeys);
};

// Judges the rules of the current power source against a sample. It keeps no
// state of its own: the hysteresis lives in the rule objects.
namespace AutoBoostEngine {

inline constexpr std::string_view needsSensorReason = "Rule needs a sensor that has not reported since launch; ignored";

// The rule's status for this sample; changes nothing.
AutoBoostRuleStatus status(const AutoBoostRule& rule, const AutoBoostContext& ctx);
bool isTriggered(const AutoBoostRule& rule, const AutoBoostContext& ctx);

// Fan index → requested fraction 0...1, the highest request winning; fans
// that no rule asks for have no entry. Records every rule's status and
// activity in the rule.
std::map<int64_t, double> perFanPercents(const AutoBoostRuleList& rules, const AutoBoostContext& ctx,
                                         int64_t fanCount);
bool isAnyActive(const AutoBoostRuleList& rules);

// The short text shown beside each fan, for the rules as the last
// `perFanPercents` left them and the fractions the caller will apply.
std::map<int64_t, std::string> reasons(const AutoBoostRuleList& rules, const std::map<int64_t, double>& requested,
                                       int64_t fanCount);

}  // namespace AutoBoostEngine
}  // namespace zel
