/*
 * Turns the desktop settings service's answers into the look the views use, and maps the interface
 * font's point size to a text size. take files each answered key into its optional field.
 * desktopLook then reads those fields, using the palette's darkness as a fallback.
 * textSizeForInterfaceFont stands apart from both.
 */
#include "FanUI/Core/DesktopAppearance.h"

#include <cmath>
#include <limits>

namespace zel {

namespace {

template <class T>
std::optional<T> valueOf(const DesktopSettings::Value& value) {
    // A value holding another alternative, or monostate, yields nullopt.
    if (const T* v = std::get_if<T>(&value)) return *v;
    return std::nullopt;
}

}  // namespace

bool DesktopSettings::take(std::string_view space, std::string_view key, const Value& value) {
    if (space == appearanceNamespace) {
        // Each call overwrites its field, so a wrong-typed answer clears an earlier value yet
        // still reports the key as taken.
        if (key == "color-scheme") colorScheme = valueOf<std::int64_t>(value);
        else if (key == "contrast") contrast = valueOf<std::int64_t>(value);
        else if (key == "reduced-motion") reducedMotion = valueOf<std::int64_t>(value);
        else return false;
        return true;
    }
    if (space == gnomeInterfaceNamespace && key == "enable-animations") {
        enableAnimations = valueOf<bool>(value);
        return true;
    }
    return false;
}

DesktopLook desktopLook(const DesktopSettings& settings, bool paletteIsDark) {
    DesktopLook look;
    // Only 1 and 2 decide; an empty field, 0 or any other number leaves the choice to the palette.
    look.dark = settings.colorScheme == 1 ? true : settings.colorScheme == 2 ? false : paletteIsDark;
    look.increasedContrast = settings.contrast == 1;
    // Either switch asking for less motion is enough.
    look.reduceMotion = settings.reducedMotion == 1 || settings.enableAnimations == false;
    return look;
}

TextSize textSizeForInterfaceFont(double points) {
    constexpr double smallestNormal = 9, largestNormal = 11;
    // NaN, infinities, zero and negative sizes fall back to the default.
    if (!std::isfinite(points) || points <= 0) return TextSize::large;
    if (points >= smallestNormal && points <= largestNormal) return TextSize::large;
    const bool larger = points > largestNormal;
    // Example: 13 points gives 13/11 ≈ 1.18 and only sizes from large upward compete; 8 points
    // gives 8/9 ≈ 0.89 and only sizes up to large compete.
    const double ratio = points / (larger ? largestNormal : smallestNormal);
    TextSize best = TextSize::large;
    double distance = std::numeric_limits<double>::infinity();
    for (TextSize size : allTextSizes) {
        if (larger ? size < TextSize::large : size > TextSize::large) continue;
        const double d = std::abs(scaled(1.0, TextStyle::body, size) - ratio);
        // Strict less-than keeps the earlier size of allTextSizes on a tie.
        if (d < distance) {
            distance = d;
            best = size;
        }
    }
    return best;
}

}  // namespace zel
