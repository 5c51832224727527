/*
 * Turns temperatures kept in °C into the unit chosen for display, and a stored raw number into
 * that unit. Readings outside the plausible range (not finite, at or below 0, above 150 °C)
 * convert to 0 and show as "N/A".
 */
#include "ZelCore/Settings/TempUnit.h"

#include <cmath>

namespace zel {

namespace {

constexpr std::string_view notAvailable = "N/A";

bool isValidReading(double celsius) { return std::isfinite(celsius) && celsius > 0 && celsius <= 150; }

}  // namespace

std::optional<TempUnit> tempUnitFromRaw(std::int64_t raw) {
    if (raw == 0) return TempUnit::celsius;
    if (raw == 1) return TempUnit::fahrenheit;
    return std::nullopt;
}

double TempFormatter::convert(double celsius) const {
    if (!isValidReading(celsius)) return 0;
    if (unit == TempUnit::celsius) return celsius;
    // 46 °C gives 46 × 1.8 = 82.8, plus 32 is 114.8 °F, which stringNoDegrees rounds to "115".
    const double scaled = celsius * 1.8;
    return scaled + 32;
}

std::string_view TempFormatter::unitSuffix() const { return unit == TempUnit::fahrenheit ? "°F" : "°C"; }

std::string TempFormatter::stringNoDegrees(double celsius) const {
    if (!isValidReading(celsius)) return std::string(notAvailable);
    // Halves away from zero.
    return std::to_string(std::llround(convert(celsius)));
}

std::string TempFormatter::string(double celsius) const {
    if (!isValidReading(celsius)) return std::string(notAvailable);
    return stringNoDegrees(celsius) + std::string(unitSuffix());
}

}  // namespace zel
