/*
 * Turns a fan's limits and a slider position into the tile's range, target and texts, and a
 * Celsius value into the panel's reading, each as a plain function with no shared state.
 */
#include "ZelApp/Views/MenuBar/Model/MenuBarPanelRules.h"

#include <algorithm>
#include <cmath>

namespace zel {

SliderRange fanSliderRange(std::int64_t minRPM, std::int64_t maxRPM) {
    // With a minimum and maximum of both 1200 the range is 1200 to 1201.
    return {static_cast<double>(minRPM), static_cast<double>(std::max(maxRPM, minRPM + 1))};
}

std::int64_t manualTarget(double sliderValue) {
    // NaN or infinite positions ask for 0; 2400.9 asks for 2400.
    if (!std::isfinite(sliderValue)) return 0;
    return static_cast<std::int64_t>(std::trunc(sliderValue));
}

std::string fanTileSpeedText(std::int64_t rpm) { return std::to_string(rpm); }

std::string fanTileTargetText(std::int64_t rpm) { return fanTileSpeedText(rpm); }

std::string fanTileSliderName(const std::string& fanName) { return fanName + " target"; }

std::string fanTileTargetDescription(std::int64_t minRPM, std::int64_t maxRPM) {
    return "Target in rpm, from " + fanTileSpeedText(minRPM) + " to " + fanTileSpeedText(maxRPM);
}

FanReadingText panelReading(double celsius, TempUnit unit) {
    if (!FanReadingText::isUsableCelsius(celsius)) return FanReadingText::unavailable;
    const std::string text = TempFormatter(unit).stringNoDegrees(celsius) + "°";
    return {text, text};
}

}  // namespace zel
