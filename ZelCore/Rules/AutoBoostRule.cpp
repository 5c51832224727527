/*
 * Decodes stored selector codes by looking them up in a small table of built-in codes. Any code
 * not in the table names a specific sensor, either by the rule's key or by a position in the rule
 * sensor menu. The same table is searched by code, by selector and by sensor id, always in table
 * order, so the first matching entry decides.
 */
#include "ZelCore/Rules/AutoBoostRule.h"

#include "RemoteControl/SensorID.h"

namespace zel {

namespace {

using SensorSelector = AutoBoostRule::SensorSelector;

// The selector codes with a meaning of their own; every other code names a
// specific sensor.
struct BuiltInSelector {
    int64_t code;
    SensorSelector selector;
    std::string_view sensorID;
};
// "always" appears twice, under codes 1 and 100. A search by id finds code 1 first, so 1 is the
// code "always" is stored as. Codes 2 and 5 are absent and decode as `sensorByKey`.
constexpr BuiltInSelector builtInSelectors[] = {
    {0, SensorSelector::anySensor, sensorID::any},          {1, SensorSelector::always, sensorID::always},
    {100, SensorSelector::always, sensorID::always},        {3, SensorSelector::cpuAverage, sensorID::cpuAverage},
    {4, SensorSelector::cpuHighest, sensorID::cpuHighest},
};

}  // namespace

// The table is searched before the range test, so 100 decodes as always even though it is 6 or
// more.
AutoBoostRule::SensorSelector AutoBoostRule::selector(int64_t configSensor) {
    for (const auto& builtIn : builtInSelectors)
        if (builtIn.code == configSensor) return builtIn.selector;
    return configSensor >= firstSpecificSensorIndex ? SensorSelector::sensorByKeyOrPosition
                                                    : SensorSelector::sensorByKey;
}

std::optional<std::string_view> AutoBoostRule::builtInSensorID(SensorSelector selector) {
    for (const auto& builtIn : builtInSelectors)
        if (builtIn.selector == selector) return builtIn.sensorID;
    return std::nullopt;
}

std::optional<int64_t> AutoBoostRule::builtInSelectorCode(std::string_view sensorID) {
    for (const auto& builtIn : builtInSelectors)
        if (builtIn.sensorID == sensorID) return builtIn.code;
    return std::nullopt;
}

std::optional<std::string> AutoBoostRule::specificSensorKey(const std::vector<std::string>& ruleMenuKeys) const {
    // A built-in selector never has a specific key, even when a `sensorKey` is set on the rule.
    if (builtInSensorID(selector())) return std::nullopt;
    return sensorKey ? sensorKey : menuSensorKey(configSensor, ruleMenuKeys);
}

// `isActive` and `status` keep their defaults, so every new rule starts inactive and idle.
AutoBoostRule::AutoBoostRule(int64_t percent, double temperatureLimit, int64_t configSensor, int64_t configFan,
                             std::optional<std::string> sensorKey, bool isForBatteryPower, bool isEnabled)
    : percent(percent),
      temperatureLimit(temperatureLimit),
      configSensor(configSensor),
      sensorKey(std::move(sensorKey)),
      configFan(configFan),
      isForBatteryPower(isForBatteryPower),
      isEnabled(isEnabled) {}

std::optional<std::string> AutoBoostRule::menuSensorKey(int64_t configSensor,
                                                        const std::vector<std::string>& ruleMenuKeys) {
    // Only codes that decode as `sensorByKeyOrPosition` name a position, so 100 and every code
    // below 6 give none.
    if (selector(configSensor) != SensorSelector::sensorByKeyOrPosition) return std::nullopt;
    // The code is at least 6 here, so the difference is never negative. Code 7 gives position 1.
    const auto position = static_cast<uint64_t>(configSensor - firstSpecificSensorIndex);
    // A position past the end of the menu, or any position in an empty menu, gives none.
    if (position >= ruleMenuKeys.size()) return std::nullopt;
    return ruleMenuKeys[position];
}

}  // namespace zel
