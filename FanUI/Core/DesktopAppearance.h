#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "FanUI/Core/TextSize.h"

// How the Linux desktop asks applications to look: what its settings
// service says of colour scheme, contrast and motion, what the palette
// says where the service says nothing, and the interface font's size.
namespace zel {

// The desktop settings service's answers the views care about, key by
// key; a key the service did not answer stays empty.
struct DesktopSettings {
    static constexpr std::string_view appearanceNamespace = "org.freedesktop.appearance";
    static constexpr std::string_view gnomeInterfaceNamespace = "org.gnome.desktop.interface";

    // The keys below by namespace, for a service that answers one at a time.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> keys{{
        {appearanceNamespace, "color-scheme"},
        {appearanceNamespace, "contrast"},
        {appearanceNamespace, "reduced-motion"},
        {gnomeInterfaceNamespace, "enable-animations"},
    }};

    std::optional<std::int64_t> colorScheme;    // "color-scheme": 0 no preference, 1 dark, 2 light
    std::optional<std::int64_t> contrast;       // "contrast": 0 normal, 1 higher
    std::optional<std::int64_t> reducedMotion;  // "reduced-motion": 0 no preference, 1 reduced
    std::optional<bool> enableAnimations;       // GNOME's "enable-animations"

    using Value = std::variant<std::monostate, std::int64_t, bool>;
    // Takes one answered key; a value of the wrong type counts as no
    // answer. False when the key is none of the above.
    bool take(std::string_view space, std::string_view key, const Value& value);

    bool operator==(const DesktopSettings&) const = default;
};

struct DesktopLook {
    bool dark = false;
    bool increasedContrast = false;
    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool operator==(const DesktopLook&) const = default;
};

// The look the desktop asks for. The colour scheme decides light or dark
// when it states one; otherwise (no service, no preference, a value we do
// not know) the palette does. No desktop states reduced transparency.
DesktopLook desktopLook(const DesktopSettings& settings, bool paletteIsDark);

// The text size for an interface font of `points` (at 96 dots per inch).
// The desktops ship 9 to 11 points as their normal size, so that whole band
// is the default size; above it the ratio to 11 points, below it the ratio
// to 9 points picks the nearest size. An unknown size is the default.
TextSize textSizeForInterfaceFont(double points);

}  // namespace zel
