#pragma once

#include <cstdint>
#include <string>

#include "Platform/Foundation/Json.h"
#include "ZelCore/Fans/FanControlType.h"

namespace zel {

// In JSON a control type is its bare raw value; any other value fails to read.
inline void to_json(Json& j, FanControlType t) { j = rawValue(t); }

inline void from_json(const Json& j, FanControlType& t) {
    const int64_t raw = json::as<int64_t>(j);
    const auto type = fanControlTypeFromRaw(raw);
    if (!type) throw json::Error("unknown fan control type " + std::to_string(raw));
    t = *type;
}

}  // namespace zel
