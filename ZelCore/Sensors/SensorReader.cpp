/*
 * Gives a sensor's temperature by key. SMC-shaped keys go to the SMC connection and all others to
 * a cached HID snapshot, and a forced value overrides both. One mutex guards the snapshot together
 * with its time, and a separate one guards the forced value.
 */
#include "ZelCore/Sensors/SensorReader.h"

#include <cmath>

namespace zel {

SensorReader::SensorReader(std::shared_ptr<SMC> smc, std::shared_ptr<HIDThermal> hid, const rt::Clocks& clocks)
    : smc_(std::move(smc)), hid_(std::move(hid)), clocks_(clocks) {}

// Examples: "TC0D" and "fA01" go to the SMC, while "PMU tdie1" and lowercase "tc0d" go to HID.
bool SensorReader::isSMCKey(std::string_view key) { return key.size() == 4 && (key[0] == 'T' || key[0] == 'f'); }

bool SensorReader::isValid(std::optional<double> reading) {
    // 150 passes; 150.5, 0, -4 and NaN all fail.
    return reading && std::isfinite(*reading) && *reading > 0 && *reading <= 150;
}

std::optional<double> SensorReader::temperature(std::string_view key) {
    if (auto forced = forcedTemperature()) return forced;
    if (isSMCKey(key)) return smc_ ? smc_->number(key) : std::nullopt;
    return hidValue(key);
}

void SensorReader::refreshHID() {
    // The slow HID read runs before taking the lock, so hidValue callers are not held up by it.
    // With no HID source the snapshot becomes empty but still gets a time, so it is not re-read
    // for another 30 s.
    auto readings = hid_ ? hid_->readAll() : std::map<std::string, double, std::less<>>{};
    const auto now = clocks_.wall();
    std::lock_guard guard(lock_);
    hidSnapshot_ = std::move(readings);
    hidSnapshotTime_ = now;
}

std::optional<double> SensorReader::hidValue(std::string_view key) {
    std::unique_lock guard(lock_);
    // The lock is released around refreshHID because refreshHID locks lock_ itself and std::mutex
    // is not recursive. Two threads may both refresh here; the later write wins.
    if (!hidSnapshotTime_ || rt::toSeconds(clocks_.wall() - *hidSnapshotTime_) > hidSnapshotLifetime) {
        guard.unlock();
        refreshHID();
        guard.lock();
    }
    const auto it = hidSnapshot_.find(key);
    if (it == hidSnapshot_.end()) return std::nullopt;
    return it->second;
}

std::optional<double> SensorReader::forcedTemperature() const {
    std::lock_guard guard(forcedLock_);
    return forcedTemperature_;
}

void SensorReader::setForcedTemperature(std::optional<double> celsius) {
    std::lock_guard guard(forcedLock_);
    forcedTemperature_ = celsius;
}

}  // namespace zel
