/*
 * Scans the power-source list for an internal battery whose state says it runs on battery power,
 * skipping null entries. An empty list, or any other kind of source, gives "AC Power".
 */
#include "Platform/System/SystemServices.h"

#include "Platform/Foundation/Json.h"

namespace zel::platform {

std::optional<std::string> SystemServices::providingPowerSourceType() {
    const auto sources = powerSources();
    if (!sources) return std::nullopt;
    for (const auto& d : *sources) {
        if (!d.is_object()) continue;
        const auto type = d.find("Type");
        const auto state = d.find("Power Source State");
        if (type != d.end() && *type == "InternalBattery" && state != d.end() && *state == "Battery Power")
            return "Battery Power";
    }
    return "AC Power";
}

}  // namespace zel::platform
