#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace zel
