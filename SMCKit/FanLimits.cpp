/*
 * Turns raw SMC readings into usable fan data. A fan's minimum and maximum become a speed range,
 * and the "FNum" reading becomes a fan count. A missing, non-finite or implausible reading gives
 * no range, or zero fans.
 */
#include "SMCKit/FanLimits.h"

#include <cmath>

#include "SMCKit/FanKey.h"
#include "SMCKit/SMCKeys.h"

namespace zel {

namespace {
constexpr int maxFanCount = 10;
constexpr double rpmCeiling = 100000;
}  // namespace

std::optional<FanLimits> FanLimits::make(std::optional<double> minimum, std::optional<double> maximum) {
    if (!minimum || !maximum) return std::nullopt;
    const double lo = *minimum, hi = *maximum;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    // For example, 1200 and 6000 give a range, but 0 and 0 give none because the maximum must be
    // positive. A maximum of 100000 or more gives none either.
    if (lo < 0 || hi <= 0 || lo > hi || hi >= rpmCeiling) return std::nullopt;
    return FanLimits{lo, hi};
}

std::optional<FanLimits> FanLimits::read(const SMCReading& number, int fan) {
    return make(number(fanKey(fan, FanKey::minimum)), number(fanKey(fan, FanKey::maximum)));
}

bool FanLimits::accepts(int64_t rpm) const {
    // A speed converts exactly to double up to 2^53; both ends of the range count as accepted.
    const double r = static_cast<double>(rpm);
    return minimum <= r && r <= maximum;
}

int fanCount(std::optional<double> reading) {
    // 2.5, NaN, −1 and 11 all count as no fans; 3.0 counts as 3.
    if (!reading || !std::isfinite(*reading) || std::trunc(*reading) != *reading) return 0;
    if (*reading < 0 || *reading > maxFanCount) return 0;
    return static_cast<int>(*reading);
}

int readFanCount(const SMCReading& number) { return fanCount(number(SMCKey::fanCount)); }

}  // namespace zel
