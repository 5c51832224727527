#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/Json.h"

namespace zel {

// Who drives the fans: the system, fixed speeds (Manual, or Max), or rules
// and curves. The raw values are what the settings store keeps.
enum class FanControlType : int64_t {
    system = 0,
    manual = 1,
    autoBoost = 2,
};

inline std::optional<FanControlType> fanControlTypeFromRaw(int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<FanControlType>(raw);
}

inline int64_t rawValue(FanControlType t) { return static_cast<int64_t>(t); }

// In JSON a control type is its bare raw value; any other value fails to read.
inline void to_json(Json& j, FanControlType t) { j = rawValue(t); }

inline void from_json(const Json& j, FanControlType& t) {
    const int64_t raw = json::as<int64_t>(j);
    const auto type = fanControlTypeFromRaw(raw);
    if (!type) throw json::Error("unknown fan control type " + std::to_string(raw));
    t = *type;
}

}  // namespace zel
