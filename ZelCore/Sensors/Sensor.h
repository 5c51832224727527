#pragma once

#include <functional>
#include <string>

#include "ZelCore/Sensors/SensorCategory.h"

namespace zel {

// One temperature sensor as the rest of the system sees it. The key is a
// four-character SMC key or the name of a HID thermal sensor.
struct Sensor {
    std::string key;
    std::string name;  // display name
    SensorCategory category;

    bool operator==(const Sensor&) const = default;
};

}  // namespace zel

template <>
struct std::hash<zel::Sensor> {
    size_t operator()(const zel::Sensor& s) const noexcept {
        size_t h = std::hash<std::string>{}(s.key);
        h = h * 31 + std::hash<std::string>{}(s.name);
        return h * 31 + std::hash<zel::SensorCategory>{}(s.category);
    }
};
