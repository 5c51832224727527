#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/TextSize.h"

// The decisions the shared views make from their values, apart from any
// drawing: texts, fractions, symbols and layout switches.
namespace zel {

namespace FanSpeedCardRules {
std::string_view symbol(std::optional<std::int64_t> rpm);
std::string accessibilityValue(std::optional<std::int64_t> rpm, std::string_view locale = {});
// The share of the ring to fill: speed ÷ maximum within 0...1; without both
// (or a maximum of 0 or less) a fixed 35 % when drawing a sample, else 0.
double fillFraction(std::optional<std::int64_t> rpm, std::optional<std::int64_t> maximumRPM, bool sample);
inline constexpr double sampleFraction = 0.35;
struct Metrics {
    double gauge;
    double symbol;
    double lineWidth;
};
constexpr Metrics metrics(bool compact) { return compact ? Metrics{32, 22, 6} : Metrics{56, 32, 6}; }
}  // namespace FanSpeedCardRules

namespace FanTemperatureCardRules {
// Whole degrees of the reading with "°"; a value that is not finite, or
// whose rounded value no 64-bit integer holds, is the unavailable reading.
FanReadingText value(double celsius, bool fahrenheit);
}  // namespace FanTemperatureCardRules

namespace FanTemperatureRowRules {
// Empty at 20 °C and below, full at 110 °C and above; no value: empty.
double barFraction(std::optional<double> celsius);
}  // namespace FanTemperatureRowRules

namespace FanOverviewLayout {
constexpr bool stacksStatistics(TextSize size) { return isAccessibilitySize(size); }
// 0 means no limit.
constexpr int sensorNameLineLimit(TextSize size) { return isAccessibilitySize(size) ? 0 : 1; }
inline constexpr double fanColumnWidth = 136;
std::string accessibilityText(std::optional<double> hottest, std::string_view sensorName,
                              std::optional<double> cpuAverage, std::optional<double> average, bool fahrenheit,
                              const std::optional<std::string>& limitCaption);
}  // namespace FanOverviewLayout

namespace ProfileIndicatorLayout {
constexpr bool stacks(TextSize size) { return isAccessibilitySize(size); }
constexpr int nameLineLimit(TextSize size) { return isAccessibilitySize(size) ? 0 : 1; }
}  // namespace ProfileIndicatorLayout

namespace ConfigurationFieldLayout {
constexpr bool stacks(TextSize size) { return size >= TextSize::xxLarge; }
inline constexpr TextStyle stackedTitleFont = TextStyle::footnote;
constexpr TextStyle stackedValueFont(TextSize size) {
    return isAccessibilitySize(size) ? TextStyle::subheadline : TextStyle::body;
}
inline constexpr TextSize chevronLargestSize = TextSize::accessibility1;
constexpr TextSize chevronSize(TextSize size) { return size > chevronLargestSize ? chevronLargestSize : size; }
inline constexpr double rpmFieldWidth = 90;
inline constexpr double thresholdFieldWidth = 72;
}  // namespace ConfigurationFieldLayout

namespace ConfigurationMenuPickerRules {
inline constexpr double popoverWidth = 360;
inline constexpr double rowHeight = 46;
inline constexpr int visibleRows = 8;
// At most eight rows tall, plus the list's padding.
constexpr double popoverHeight(std::size_t optionCount) {
    const std::size_t rows = optionCount < visibleRows ? optionCount : visibleRows;
    return static_cast<double>(rows) * rowHeight + 16;
}
inline constexpr std::string_view unavailableTitle = "Unavailable";

template <class Value>
using Options = std::vector<std::pair<Value, std::string>>;

// The title of the first option holding the selection.
template <class Value>
std::string selectedTitle(const Options<Value>& options, const Value& selection) {
    for (const auto& [value, title] : options)
        if (value == selection) return title;
    return std::string(unavailableTitle);
}

// The row to centre when the list opens: the first holding the selection.
template <class Value>
std::optional<std::size_t> selectedIndex(const Options<Value>& options, const Value& selection) {
    for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i].first == selection) return i;
    return std::nullopt;
}
}  // namespace ConfigurationMenuPickerRules

namespace FanButtonMetrics {
struct Metrics {
    double minimumHeight;
    double horizontalPadding;
    double verticalPadding;
    double cornerRadius;
};
constexpr Metrics metrics(bool large) {
    return large ? Metrics{50, 20, 14, 25} : Metrics{24, 12, 6, 12};
}
inline constexpr double pressedOpacity = 0.7;
inline constexpr double pressedIconOpacity = 0.6;
}  // namespace FanButtonMetrics

namespace FanCardMetrics {
inline constexpr double padding = 16;
constexpr double surfaceOpacity(bool reduceTransparency) { return reduceTransparency ? 1.0 : 0.92; }
inline constexpr double tintOpacity = 0.06;
constexpr double borderOpacity(bool increasedContrast) { return increasedContrast ? 0.35 : 0.07; }
}  // namespace FanCardMetrics

}  // namespace zel
