/*
 * Computes the value decisions of the shared views: the fan card's symbol, spoken value and ring
 * fraction, the temperature card's text, the row bar's fraction and the overview's spoken summary.
 * Each is a pure function of its arguments, apart from the locale's grouping formatter used for
 * speeds.
 */
#include "FanUI/Core/ViewRules.h"

#include <cmath>

namespace zel {

namespace FanSpeedCardRules {

std::string_view symbol(std::optional<std::int64_t> rpm) {
    // Only an exact zero shows the slashed fan; a missing reading keeps the running symbol.
    return rpm && *rpm == 0 ? "fanblades.slash.fill" : "fanblades.fill";
}

std::string accessibilityValue(std::optional<std::int64_t> rpm, std::string_view locale) {
    if (!rpm) return "Unavailable";
    // Zero is spoken as stopped instead of as a grouped number; 1800 in en_US reads "1,800 rpm".
    if (*rpm == 0) return "0 rpm, stopped";
    return formatGroupedInteger(*rpm, locale) + " rpm";
}

double fillFraction(std::optional<std::int64_t> rpm, std::optional<std::int64_t> maximumRPM, bool sample) {
    if (rpm && maximumRPM && *maximumRPM > 0) {
        // Example: 2400 of 6000 gives 0.4; a negative speed clamps to 0 and anything at or past
        // the maximum to 1.
        const double f = static_cast<double>(*rpm) / static_cast<double>(*maximumRPM);
        if (f < 0) return 0;
        if (f >= 1) return 1;
        return f;
    }
    return sample ? sampleFraction : 0;
}

}  // namespace FanSpeedCardRules

namespace FanTemperatureCardRules {

FanReadingText value(double celsius, bool fahrenheit) {
    if (!std::isfinite(celsius)) return FanReadingText::unavailable;
    double v = celsius;
    if (fahrenheit) v = v * 9 / 5 + 32;
    // std::round takes halves away from zero: 21.5 gives 22, -0.5 gives -1.
    const double r = std::round(v);
    // Unlike FanReadingText::temperature, no 0...150 °C window applies here; only infinity, NaN
    // and values outside the 64-bit range give the placeholder, and the bounds keep the cast to
    // long long defined.
    if (!std::isfinite(r) || r >= 9223372036854775807.0 || r < -9223372036854775808.0)
        return FanReadingText::unavailable;
    std::string text = std::to_string(static_cast<long long>(r)) + "°";
    return {text, text};
}

}  // namespace FanTemperatureCardRules

namespace FanTemperatureRowRules {

double barFraction(std::optional<double> celsius) {
    if (!celsius) return 0;
    // Maps 20...110 °C onto 0...1: 65 °C gives (65 − 20) ÷ 90 = 0.5; NaN and colder readings give
    // 0.
    const double f = (*celsius - 20) / 90;
    if (std::isnan(f) || f < 0) return 0;
    if (f > 1) return 1;
    return f;
}

}  // namespace FanTemperatureRowRules

namespace FanOverviewLayout {

std::string accessibilityText(std::optional<double> hottest, std::string_view sensorName,
                              std::optional<double> cpuAverage, std::optional<double> average, bool fahrenheit,
                              const std::optional<std::string>& limitCaption) {
    // Every temperature goes through FanReadingText::temperature, so an absent or out-of-range
    // value is spoken as "Unavailable"; the caption and averages follow only when present, each
    // after a space.
    std::string text = "Hottest " + FanReadingText::temperature(hottest, fahrenheit).spoken + ", " +
                       std::string(sensorName) + ".";
    if (limitCaption) text += " " + *limitCaption;
    if (cpuAverage) text += " CPU average " + FanReadingText::temperature(cpuAverage, fahrenheit).spoken;
    if (average) text += " All sensors " + FanReadingText::temperature(average, fahrenheit).spoken;
    return text;
}

}  // namespace FanOverviewLayout

}  // namespace zel
