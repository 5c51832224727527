#pragma once

namespace zel {

// What a temperature rule is doing right now, as the rule engine last found it.
enum class AutoBoostRuleStatus {
    disabled,
    idle,
    triggered,
    // Its sensor has not reported since launch: the rule is ignored.
    needsSensor,
    // Its sensor has reported since launch but has no valid reading now: the
    // rule goes on requesting cooling rather than letting the fans drop.
    sensorUnavailable,
};

inline bool requestsCooling(AutoBoostRuleStatus status) {
    return status == AutoBoostRuleStatus::triggered || status == AutoBoostRuleStatus::sensorUnavailable;
}

}  // namespace zel
