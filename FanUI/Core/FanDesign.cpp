/*
 * Holds the app's colour design. It provides palettes giving one colour per appearance, the
 * mapping from an appearance name to an Appearance, five-step temperature colours, button and icon
 * palettes, and canvas, surface, label and text-alpha values. Palettes and tables are
 * function-local statics returned by reference, so callers can keep the references. Callers
 * resolve an Appearance with appearance() and pass it to a palette's value or to the
 * per-appearance functions.
 */
#include "FanUI/Core/FanDesign.h"

#include <charconv>
#include <cmath>

namespace zel::FanDesign {

namespace {

std::string shortest(double value) {
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back to the same double; on
    // failure the text is empty.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Whole values keep one fraction digit, as "1.0" rather than "1".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

constexpr RGB rgb(double r, double g, double b) { return RGB{r, g, b}; }
constexpr RGB grey(double v) { return RGB{v, v, v}; }

}  // namespace

std::string RGB::description() const {
    return "(" + shortest(red) + ", " + shortest(green) + ", " + shortest(blue) + ")";
}

// Each increased-contrast colour defaults to its base colour, so heldSelectionFillPalette's light
// increased-contrast entry is plain white.
Palette::Palette(RGB light, std::optional<RGB> lightIC, RGB dark, std::optional<RGB> darkIC)
    : light(light), lightIncreasedContrast(lightIC.value_or(light)), dark(dark),
      darkIncreasedContrast(darkIC.value_or(dark)) {}

RGB Palette::value(Appearance appearance) const {
    switch (appearance) {
    case Appearance::light: return light;
    case Appearance::lightIncreasedContrast: return lightIncreasedContrast;
    case Appearance::dark: return dark;
    case Appearance::darkIncreasedContrast: return darkIncreasedContrast;
    }
    // Reached only for a value outside the four enumerators.
    return light;
}

// Function-local statics: built once, on first use, safely from any thread.
const Palette& accentPalette() {
    static const Palette p(rgb(0, 0.4, 0.8), rgb(0, 0.3, 0.65), rgb(0.35, 0.7, 1), rgb(0.55, 0.8, 1));
    return p;
}
const Palette& onAccentPalette() {
    static const Palette p(rgb(1, 1, 1), rgb(0, 0, 0));
    return p;
}
const Palette& warningPalette() {
    static const Palette p(rgb(0.66, 0.26, 0), rgb(1, 0.62, 0.04));
    return p;
}
const Palette& criticalPalette() {
    static const Palette p(rgb(0.72, 0.07, 0.07), rgb(1, 0.5, 0.47));
    return p;
}
const Palette& tintedButtonFillPalette() {
    static const Palette p(rgb(0.9, 0.94, 0.99), rgb(0.12, 0.2, 0.29));
    return p;
}
const Palette& destructiveButtonFillPalette() {
    static const Palette p(rgb(0.99, 0.92, 0.92), rgb(0.28, 0.12, 0.12));
    return p;
}
const Palette& disabledButtonLabelPalette() {
    static const Palette p(rgb(0.37, 0.37, 0.4), rgb(0.66, 0.66, 0.7));
    return p;
}
const Palette& disabledButtonFillPalette() {
    static const Palette p(rgb(0.89, 0.89, 0.91), rgb(0.22, 0.22, 0.24));
    return p;
}
const Palette& disabledIconPalette() {
    static const Palette p(rgb(0.72, 0.72, 0.74), rgb(0.36, 0.36, 0.38));
    return p;
}

const Palette& heldSelectionFillPalette() {
    static const Palette p(rgb(1, 1, 1), std::nullopt, grey(0.42), grey(0.45));
    return p;
}
const Palette& heldSelectionLabelPalette() {
    static const Palette p(grey(0.1), grey(0), grey(0.96), grey(1));
    return p;
}

const std::array<std::string_view, 8>& appearanceNames() {
    static const std::array<std::string_view, 8> names{
        aquaName,
        darkAquaName,
        vibrantLightName,
        vibrantDarkName,
        highContrastAquaName,
        highContrastDarkAquaName,
        highContrastVibrantLightName,
        highContrastVibrantDarkName,
    };
    return names;
}

// No name, an unknown name, or a light name without high contrast gives plain light.
Appearance appearance(std::optional<std::string_view> bestMatch) {
    if (!bestMatch) return Appearance::light;
    const std::string_view name = *bestMatch;
    if (name == darkAquaName || name == vibrantDarkName) return Appearance::dark;
    if (name == highContrastDarkAquaName || name == highContrastVibrantDarkName) return Appearance::darkIncreasedContrast;
    if (name == highContrastAquaName || name == highContrastVibrantLightName) return Appearance::lightIncreasedContrast;
    return Appearance::light;
}

int temperatureStep(double celsius) {
    // Each bound belongs to the step above: 45 gives 1, 70 gives 2 and 95 gives 4. NaN fails every
    // comparison and lands in step 4, so the result is always 0 to 4, a valid index into the
    // five-colour tables.
    if (celsius < 45) return 0;
    if (celsius < 70) return 1;
    if (celsius < 85) return 2;
    if (celsius < 95) return 3;
    return 4;
}

const std::array<RGB, 5>& lightTemperatureColors() {
    static const std::array<RGB, 5> colors{rgb(0.0, 0.45, 0.7), rgb(0.1, 0.5, 0.15), rgb(0.55, 0.4, 0.0),
                                           rgb(0.7, 0.27, 0.0), rgb(0.8, 0.1, 0.1)};
    return colors;
}

const std::array<RGB, 5>& darkTemperatureColors() {
    // Steps 1 and 3 reuse the dark system green and orange, so those steps match the system
    // colours in dark appearances.
    static const std::array<RGB, 5> colors{rgb(0.25, 0.78, 1.0), systemGreen(Appearance::dark),
                                           rgb(1.0, 214.0 / 255, 10.0 / 255), systemOrange(Appearance::dark),
                                           rgb(1.0, 69.0 / 255, 58.0 / 255)};
    return colors;
}

RGB temperatureColor(double celsius, Appearance appearance) {
    const auto step = static_cast<size_t>(temperatureStep(celsius));
    // Increased contrast leaves the temperature colour unchanged; only darkness picks the table.
    return isDark(appearance) ? darkTemperatureColors()[step] : lightTemperatureColors()[step];
}

const ButtonColors& buttonColors(ButtonKind kind, bool enabled) {
    // Indexed by the kind's underlying value, so these three entries must follow the enumerator
    // order of ButtonKind, and kind must be one of its first three values.
    static const std::array<ButtonColors, 3> enabledColors{
        ButtonColors{onAccentPalette(), accentPalette()},
        ButtonColors{accentPalette(), tintedButtonFillPalette()},
        ButtonColors{criticalPalette(), destructiveButtonFillPalette()},
    };
    static const ButtonColors disabledColors{disabledButtonLabelPalette(), disabledButtonFillPalette()};
    // A disabled button gets the same colours whatever its kind.
    if (!enabled) return disabledColors;
    return enabledColors[static_cast<size_t>(kind)];
}

const Palette& iconButtonPalette(const Palette& palette, bool enabled) {
    return enabled ? palette : disabledIconPalette();
}

RGB canvas(Appearance a) {
    // Increased contrast darkens the canvas in both light and dark, which widens its gap from the
    // surface (light: 0.1 instead of 0.075).
    if (isDark(a)) return grey(isIncreasedContrast(a) ? 0.13 : 0.16);
    return grey(isIncreasedContrast(a) ? 0.9 : 0.925);
}

RGB surface(Appearance a) {
    if (isDark(a)) return grey(isIncreasedContrast(a) ? 0.2 : 0.22);
    // Light surfaces are white whatever the contrast setting.
    return grey(1.0);
}

RGB labelColor(Appearance a) { return isDark(a) ? grey(1.0) : grey(0.0); }

RGB systemGreen(Appearance a) {
    return isDark(a) ? rgb(48.0 / 255, 209.0 / 255, 88.0 / 255) : rgb(40.0 / 255, 167.0 / 255, 69.0 / 255);
}

RGB systemOrange(Appearance a) {
    return isDark(a) ? rgb(1.0, 159.0 / 255, 10.0 / 255) : rgb(201.0 / 255, 52.0 / 255, 0.0);
}

double foregroundAlpha(ForegroundLevel level, Appearance a) {
    // Increased contrast raises the alpha at every level, and darkness matters only for secondary
    // and quaternary text.
    const bool contrast = isIncreasedContrast(a);
    switch (level) {
    case ForegroundLevel::primary: return contrast ? 1.0 : 0.86;
    // Light: 4.5:1 or more for secondary body text on white and on the
    // canvas alike (#666666 on white).
    case ForegroundLevel::secondary: return contrast ? 0.72 : (isDark(a) ? 0.58 : 0.6);
    case ForegroundLevel::tertiary: return contrast ? 0.5 : 0.3;
    case ForegroundLevel::quaternary: return contrast ? 0.28 : (isDark(a) ? 0.14 : 0.1);
    }
    // Reached only for a level outside the four enumerators.
    return 1.0;
}

}  // namespace zel::FanDesign
