#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zel::rpm {

// Double to Int as the fan arithmetic needs it: toward zero, saturating at
// the ends of the range instead of overflowing; not a number gives 0.
inline int64_t truncated(double d) {
    if (std::isnan(d)) return 0;
    constexpr double upper = 9223372036854775808.0;  // 2^63, exact
    if (d >= upper) return std::numeric_limits<int64_t>::max();
    if (d < -upper) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// To the nearest whole number, halves away from zero; saturating like truncated().
inline int64_t rounded(double d) { return truncated(std::round(d)); }

}  // namespace zel::rpm
