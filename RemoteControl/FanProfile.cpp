#include "RemoteControl/FanProfile.h"

#include <algorithm>

#include "RemoteControl/Rounding.h"

namespace zel {

bool FanProfile::containsUnsupportedValue() const {
    if (!isSupported(mode)) return true;
    return std::any_of(curves.begin(), curves.end(), [](const FanCurve& c) { return c.containsUnsupportedValue(); });
}

void FanProfile::setTarget(int64_t rpm, const FanCapability& fan, const std::vector<FanCapability>& fans,
                           bool clampToRange) {
    const auto hasTarget = [&](int64_t id) { return id >= 0 && static_cast<uint64_t>(id) < manualRPMs.size(); };
    if (!hasTarget(fan.id)) return;
    const int64_t lo = fan.minimumRPM;
    const int64_t hi = fan.maximumRPM;

    // A fan whose minimum lies above its maximum has no range: every wanted
    // value is outside it, so without clamping it is stored as given.
    if (!clampToRange && (rpm < lo || rpm > hi)) {
        manualRPMs[static_cast<size_t>(fan.id)] = rpm;
        return;
    }
    const int64_t value = std::min(std::max(rpm, lo), hi);
    manualRPMs[static_cast<size_t>(fan.id)] = value;

    if (!linkFanSpeeds || lo >= hi) return;
    // Differences in floating point: the RPMs themselves cannot overflow it.
    const double share =
        (static_cast<double>(value) - static_cast<double>(lo)) / (static_cast<double>(hi) - static_cast<double>(lo));
    for (const auto& other : fans) {
        if (other.id == fan.id || !hasTarget(other.id)) continue;
        const double span = static_cast<double>(other.maximumRPM) - static_cast<double>(other.minimumRPM);
        manualRPMs[static_cast<size_t>(other.id)] = other.minimumRPM + roundToInteger(share * span);
    }
}

}  // namespace zel
