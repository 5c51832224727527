#pragma once

#include <set>
#include <string>

#include "HIDThermal/HIDThermal.h"
#include "Platform/Foundation/Json.h"

namespace zel::testing {

// The sensor keys a simulated machine's profile gives the application: its
// SMC temperature keys, and the names its HID thermal services read under
// (numbered as HIDThermal numbers battery gauges). HID services that report
// no temperature are left out: they never give a reading.
struct ProfileSensors {
    std::set<std::string> smcKeys;
    std::set<std::string> hidKeys;

    explicit ProfileSensors(const Json& profile) {
        for (const auto& s : profile.at("thermal").at("sensors")) smcKeys.insert(json::get<std::string>(s, "key"));
        const Json* platform = profile.contains("platform") ? &profile.at("platform") : nullptr;
        if (!platform || !platform->contains("hidThermalSensors")) return;
        int gauges = 0;
        for (const auto& s : platform->at("hidThermalSensors")) {
            std::string name = json::optional<std::string>(s, "product").value_or(HIDThermal::unknownSensorName);
            if (name == HIDThermal::batteryGaugeName) name += " " + std::to_string(gauges++);
            if (json::optional<std::string>(s, "sensor")) hidKeys.insert(name);
        }
    }
};

}  // namespace zel::testing
