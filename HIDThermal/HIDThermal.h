#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/System/SystemServices.h"

namespace zel {

// Reads every thermal sensor service of the HID event system at once and
// names the readings. Any thread may read; enumerations run one at a time.
class HIDThermal {
public:
    // One service's reading: °C as the event system reports it, 0 when the
    // service had no temperature event. No range check here: the sensor
    // reader decides what counts as a reading.
    struct Reading {
        std::string name;
        double value = 0;
        bool operator==(const Reading&) const = default;
    };

    // Without services every read is empty.
    explicit HIDThermal(std::shared_ptr<platform::SystemServices> services);

    HIDThermal(const HIDThermal&) = delete;
    HIDThermal& operator=(const HIDThermal&) = delete;

    // One element per service, in the order the system lists them.
    std::vector<Reading> readServices();
    // Readings by name. Battery gauges share one product name, so each gets
    // its position among them appended; other services with the same name
    // collapse into one entry holding the last one's value.
    std::map<std::string, double, std::less<>> readAll();

    static constexpr const char* unknownSensorName = "Unknown Sensor";
    static constexpr const char* batteryGaugeName = "gas gauge battery";

private:
    std::shared_ptr<platform::SystemServices> services_;
    std::mutex lock_;
};

}  // namespace zel
