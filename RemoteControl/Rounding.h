#pragma once

#include <cmath>
#include <cstdint>

namespace zel {

// Whole percents, RPMs and temperatures: nearest whole number, halves away
// from zero. Values beyond the signed 64-bit range saturate instead of
// overflowing the conversion.
inline int64_t roundToInteger(double value) {
    const double r = std::round(value);
    if (std::isnan(r)) return 0;
    if (r >= 9223372036854775807.0) return INT64_MAX;
    if (r <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(r);
}

}  // namespace zel
