#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "HIDThermal/HIDThermal.h"
#include "Platform/Runtime/Clock.h"
#include "SMCKit/SMC.h"

namespace zel {

// The temperature of a sensor by key, from either source: four-byte keys
// beginning with "T" or "f" are SMC keys, every other key names a HID
// thermal sensor, looked up in a snapshot kept for up to 30 s. Any thread
// may read.
class SensorReader {
public:
    // Either source may be absent (no SMC connection, no HID sensors): its
    // keys then read as absent. `clocks` (wall time) dates the HID snapshot
    // and must outlive the reader.
    SensorReader(std::shared_ptr<SMC> smc, std::shared_ptr<HIDThermal> hid,
                 const rt::Clocks& clocks = rt::Clocks::system());

    SensorReader(const SensorReader&) = delete;
    SensorReader& operator=(const SensorReader&) = delete;

    static constexpr double hidSnapshotLifetime = 30;  // seconds

    // °C, or absent when the sensor gave no reading; the forced temperature
    // when one is set, whatever the key.
    std::optional<double> temperature(std::string_view key);

    static bool isSMCKey(std::string_view key);
    // Present, finite and within (0, 150] °C.
    static bool isValid(std::optional<double> reading);

    // Reads every HID sensor now and keeps the result.
    void refreshHID();
    // From the snapshot, refreshed first when it is older than 30 s.
    std::optional<double> hidValue(std::string_view key);

    const std::shared_ptr<SMC>& smc() const { return smc_; }
    const std::shared_ptr<HIDThermal>& hid() const { return hid_; }

    std::optional<double> forcedTemperature() const;
    void setForcedTemperature(std::optional<double> celsius);

private:
    const std::shared_ptr<SMC> smc_;
    const std::shared_ptr<HIDThermal> hid_;
    const rt::Clocks& clocks_;

    std::mutex lock_;  // guards the snapshot and its date together
    std::map<std::string, double, std::less<>> hidSnapshot_;
    std::optional<rt::WallTime> hidSnapshotTime_;  // none: never read

    // Written on the main loop while the sampling queue reads it.
    mutable std::mutex forcedLock_;
    std::optional<double> forcedTemperature_;
};

}  // namespace zel
