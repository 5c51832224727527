/*
 * Turns a TextSize and a TextStyle into a point size: each style has a fixed base size at the
 * default size, and the size's factor, looked up by the enum's position, multiplies it. Names map
 * both ways through a table kept in the enum's order, so `names`, `factors` and allTextSizes must
 * keep the same order and length of twelve.
 */
#include "FanUI/Core/TextSize.h"

#include <cstddef>

namespace zel {

namespace {

constexpr std::array<std::string_view, 12> names{
    "xSmall",         "small",          "medium",         "large",          "xLarge",         "xxLarge",
    "xxxLarge",       "accessibility1", "accessibility2", "accessibility3", "accessibility4", "accessibility5",
};

// Relative to the default size; the steps of the common text-size ladders.
constexpr std::array<double, 12> factors{14.0 / 17, 15.0 / 17, 16.0 / 17, 1.0,       19.0 / 17, 21.0 / 17,
                                         23.0 / 17, 28.0 / 17, 33.0 / 17, 40.0 / 17, 47.0 / 17, 53.0 / 17};

// Base sizes of a desktop utility at the default size.
constexpr double baseSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    // An enum value outside the listed cases gets body's 13.
    return 13;
}

}  // namespace

std::string_view name(TextSize size) { return names[static_cast<size_t>(size)]; }

std::optional<TextSize> textSizeNamed(std::string_view text) {
    // Matching is exact and case-sensitive; the position in `names` is the position in
    // allTextSizes.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return allTextSizes[i];
    return std::nullopt;
}

// Example: title at accessibility3 is 22 × 40/17 ≈ 51.8 points; at large the factor is 1, so the
// base size stands.
double pointSize(TextStyle style, TextSize size) { return baseSize(style) * factors[static_cast<size_t>(size)]; }

// The style is ignored: every style scales by the same factor, so a base of 10 at xSmall gives 10
// × 14/17 ≈ 8.2.
double scaled(double base, TextStyle, TextSize size) { return base * factors[static_cast<size_t>(size)]; }

}  // namespace zel
