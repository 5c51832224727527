#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The application's visual vocabulary: colour tokens as four-way palettes,
// the temperature colour scale, the palettes of the button styles and a few
// layout constants. Plain values only: the widgets resolve a palette for the
// appearance they are drawn in, each time they draw.
namespace zel::FanDesign {

enum class Appearance { light, lightIncreasedContrast, dark, darkIncreasedContrast };

inline constexpr std::array<Appearance, 4> allAppearances{Appearance::light, Appearance::lightIncreasedContrast,
                                                          Appearance::dark, Appearance::darkIncreasedContrast};

constexpr bool isDark(Appearance a) { return a == Appearance::dark || a == Appearance::darkIncreasedContrast; }
constexpr bool isIncreasedContrast(Appearance a) {
    return a == Appearance::lightIncreasedContrast || a == Appearance::darkIncreasedContrast;
}
constexpr Appearance appearanceFor(bool dark, bool increasedContrast) {
    if (dark) return increasedContrast ? Appearance::darkIncreasedContrast : Appearance::dark;
    return increasedContrast ? Appearance::lightIncreasedContrast : Appearance::light;
}

// One sRGB colour without alpha; components 0...1, never clamped.
struct RGB {
    double red = 0;
    double green = 0;
    double blue = 0;

    bool operator==(const RGB&) const = default;
    // "(0.0, 0.4, 0.8)": each component in its shortest round-tripping form.
    std::string description() const;
};

// The four values of one token. An absent increased-contrast value takes
// the plain value of its side.
struct Palette {
    RGB light;
    RGB lightIncreasedContrast;
    RGB dark;
    RGB darkIncreasedContrast;

    Palette(RGB light, std::optional<RGB> lightIncreasedContrast, RGB dark, std::optional<RGB> darkIncreasedContrast);
    Palette(RGB light, RGB dark) : Palette(light, std::nullopt, dark, std::nullopt) {}

    RGB value(Appearance appearance) const;
    bool operator==(const Palette&) const = default;
};

const Palette& accentPalette();
const Palette& onAccentPalette();
const Palette& warningPalette();
const Palette& criticalPalette();
const Palette& tintedButtonFillPalette();
const Palette& destructiveButtonFillPalette();
const Palette& disabledButtonLabelPalette();
const Palette& disabledButtonFillPalette();
const Palette& disabledIconPalette();
// A choice that is held but cannot be changed from here (the mode an
// account that only watches sees): a raised segment on the control's
// track with text in full ink, never the accent's solid fill that means a
// choice one can make.
const Palette& heldSelectionFillPalette();
const Palette& heldSelectionLabelPalette();

// The brand gradient's two stops (bottom-leading to top-trailing), the same
// in every appearance.
inline constexpr RGB brandStart{0.1, 0.45, 1.0};
inline constexpr RGB brandEnd{0.2, 0.85, 1.0};

inline constexpr double radius = 18;
inline constexpr double spacing = 16;

// The appearance names a drawing context may report, best match first.
inline constexpr std::string_view aquaName = "NSAppearanceNameAqua";
inline constexpr std::string_view darkAquaName = "NSAppearanceNameDarkAqua";
inline constexpr std::string_view vibrantLightName = "NSAppearanceNameVibrantLight";
inline constexpr std::string_view vibrantDarkName = "NSAppearanceNameVibrantDark";
inline constexpr std::string_view highContrastAquaName = "NSAppearanceNameAccessibilityHighContrastAqua";
inline constexpr std::string_view highContrastDarkAquaName = "NSAppearanceNameAccessibilityHighContrastDarkAqua";
inline constexpr std::string_view highContrastVibrantLightName =
    "NSAppearanceNameAccessibilityHighContrastVibrantLight";
inline constexpr std::string_view highContrastVibrantDarkName =
    "NSAppearanceNameAccessibilityHighContrastVibrantDark";
const std::array<std::string_view, 8>& appearanceNames();

// Maps a best-match appearance name to a palette variant; no name and any
// name outside the list mean light.
Appearance appearance(std::optional<std::string_view> bestMatch);

// The five-step temperature scale: below 45, 70, 85, 95 °C, then the rest
// (a value that is not a number lands in the last step).
int temperatureStep(double celsius);
const std::array<RGB, 5>& lightTemperatureColors();
// The dark side of the scale: a cool blue, then the system's green, yellow,
// orange and red as they look on a dark background.
const std::array<RGB, 5>& darkTemperatureColors();
RGB temperatureColor(double celsius, Appearance appearance);

// --- Buttons ---

enum class ButtonKind { prominent, tinted, destructive };
inline constexpr std::array<ButtonKind, 3> allButtonKinds{ButtonKind::prominent, ButtonKind::tinted,
                                                          ButtonKind::destructive};

struct ButtonColors {
    Palette label;
    Palette fill;
    bool operator==(const ButtonColors&) const = default;
};

// Disabled ignores the kind.
const ButtonColors& buttonColors(ButtonKind kind, bool enabled);
const Palette& iconButtonPalette(const Palette& palette, bool enabled);
// A tinted button whose action destroys something is drawn destructive; a
// prominent one stays prominent.
constexpr ButtonKind effectiveKind(ButtonKind kind, bool destructiveRole) {
    return kind == ButtonKind::tinted && destructiveRole ? ButtonKind::destructive : kind;
}

// --- System colours ---
//
// What the platform would supply, chosen here so every appearance has them:
// window and control backgrounds and the text levels (a base colour with the
// alpha of the level).
RGB canvas(Appearance appearance);
RGB surface(Appearance appearance);
RGB labelColor(Appearance appearance);
RGB systemGreen(Appearance appearance);
RGB systemOrange(Appearance appearance);
enum class ForegroundLevel { primary, secondary, tertiary, quaternary };
double foregroundAlpha(ForegroundLevel level, Appearance appearance);

}  // namespace zel::FanDesign

namespace zel::FanControlMetrics {
inline constexpr double minimumTarget = 24;
inline constexpr double largeTarget = 50;
}  // namespace zel::FanControlMetrics
