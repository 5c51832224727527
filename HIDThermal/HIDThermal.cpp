/*
 * Turns the system's thermal service list into named readings. readServices takes the list under
 * the mutex and fills in a missing name or temperature, and readAll builds its map from that
 * result, numbering battery gauges.
 */
#include "HIDThermal/HIDThermal.h"

#include <string_view>

namespace zel {

HIDThermal::HIDThermal(std::shared_ptr<platform::SystemServices> services) : services_(std::move(services)) {}

std::vector<HIDThermal::Reading> HIDThermal::readServices() {
    std::lock_guard guard(lock_);
    std::vector<Reading> readings;
    if (!services_) return readings;
    auto services = services_->thermalServices();
    // A refused or unavailable list reads as empty, the same as having no services object.
    if (!services) return readings;
    readings.reserve(services->size());
    for (auto& service : *services)
        readings.push_back({std::move(service.product).value_or(unknownSensorName), service.temperature.value_or(0.0)});
    return readings;
}

std::map<std::string, double, std::less<>> HIDThermal::readAll() {
    std::map<std::string, double, std::less<>> result;
    int gauges = 0;
    for (auto& reading : readServices()) {
        if (reading.name == batteryGaugeName) {
            // The counter is local to each call, so numbering restarts at 0 every time; for
            // example, gauges at service positions 0, 2 and 3 become 0, 1 and 2.
            result[std::string(batteryGaugeName) + " " + std::to_string(gauges++)] = reading.value;
        } else {
            result[std::move(reading.name)] = reading.value;
        }
    }
    return result;
}

}  // namespace zel
