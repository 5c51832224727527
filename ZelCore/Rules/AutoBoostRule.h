#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZelCore/Rules/AutoBoostRuleStatus.h"

namespace zel {

// A temperature rule of the local settings: while the chosen temperature is
// above the limit, run the chosen fans at least at `percent` of their range.
//
// Rules have identity: the settings cache hands out the same objects from
// sample to sample and the rule engine keeps each rule's hysteresis state in
// them, so lists hold shared pointers.
class AutoBoostRule {
public:
    // Selector codes from this one up name a specific sensor; rules older than
    // sensor keys name it by its position (code − 6) in the rule sensor menu.
    static constexpr int64_t firstSpecificSensorIndex = 6;

    // What a stored selector code (`configSensor`) stands for.
    enum class SensorSelector {
        anySensor,   // 0: the hottest of all sensors
        always,      // 1 and 100: no sensor, the rule always requests cooling
        cpuAverage,  // 3
        cpuHighest,  // 4
        sensorByKey,            // 2, 5 and negative codes: the rule's sensor key alone
        sensorByKeyOrPosition,  // 6 and above except 100: the key, or a position in the rule sensor menu
    };
    // The one decoder of selector codes; every code decodes.
    static SensorSelector selector(int64_t configSensor);
    SensorSelector selector() const { return selector(configSensor); }
    // The sensor id a built-in selector stands for ("any", "always",
    // "cpu.average", "cpu.highest"), also the key under which a reading of
    // it counts as seen; none for a specific sensor.
    static std::optional<std::string_view> builtInSensorID(SensorSelector selector);
    // The code a built-in sensor id is stored as (1 for "always"); none for
    // any other id.
    static std::optional<int64_t> builtInSelectorCode(std::string_view sensorID);

    AutoBoostRule(int64_t percent, double temperatureLimit, int64_t configSensor, int64_t configFan,
                  std::optional<std::string> sensorKey, bool isForBatteryPower, bool isEnabled);

    // Requested speed in percent of each fan's range.
    int64_t percent;
    // °C.
    double temperatureLimit;
    // A selector code, decoded by selector().
    int64_t configSensor;
    // The specific sensor; none for the aggregate and always selectors.
    std::optional<std::string> sensorKey;
    // 0 every fan, n the fan with index n − 1.
    int64_t configFan;
    bool isForBatteryPower;
    bool isEnabled;
    // Runtime only, never stored: set by the rule engine.
    bool isActive = false;
    AutoBoostRuleStatus status = AutoBoostRuleStatus::idle;

    bool isAlways() const { return selector() == SensorSelector::always; }
    // The specific sensor's key: the rule's own, else (for a selector that
    // may name a menu position) the key at that position; none for a
    // built-in selector or a position the menu does not have.
    std::optional<std::string> specificSensorKey(const std::vector<std::string>& ruleMenuKeys) const;

    // The key at position configSensor − 6 of the rule sensor menu, if the
    // code names a position and the menu has it.
    static std::optional<std::string> menuSensorKey(int64_t configSensor, const std::vector<std::string>& ruleMenuKeys);
};

using AutoBoostRuleList = std::vector<std::shared_ptr<AutoBoostRule>>;

}  // namespace zel
