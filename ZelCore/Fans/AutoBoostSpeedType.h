#pragma once

#include <cstdint>
#include <optional>

namespace zel {

// How a fan follows a new rule request: at once, or in steps over its ramp time.
enum class AutoBoostSpeedType : int64_t {
    immediate = 1,
    gradual = 2,
};

inline std::optional<AutoBoostSpeedType> autoBoostSpeedTypeFromRaw(int64_t raw) {
    if (raw != 1 && raw != 2) return std::nullopt;
    return static_cast<AutoBoostSpeedType>(raw);
}

inline int64_t rawValue(AutoBoostSpeedType t) { return static_cast<int64_t>(t); }

}  // namespace zel
