#pragma once

#include <array>
#include <optional>
#include <string_view>

// Text sizes and text styles as the views know them. Linux has no
// system-wide text-size classes: the program takes the size from the
// desktop's interface font (DesktopAppearance.h). Each style has a base size
// in points at the default size and every size scales all styles by one
// factor.
namespace zel {

enum class TextSize {
    xSmall,
    small,
    medium,
    large,  // the default
    xLarge,
    xxLarge,
    xxxLarge,
    accessibility1,
    accessibility2,
    accessibility3,
    accessibility4,
    accessibility5,
};

inline constexpr std::array<TextSize, 12> allTextSizes{
    TextSize::xSmall,         TextSize::small,          TextSize::medium,         TextSize::large,
    TextSize::xLarge,         TextSize::xxLarge,        TextSize::xxxLarge,       TextSize::accessibility1,
    TextSize::accessibility2, TextSize::accessibility3, TextSize::accessibility4, TextSize::accessibility5,
};

// The five largest sizes.
constexpr bool isAccessibilitySize(TextSize size) { return size >= TextSize::accessibility1; }

std::string_view name(TextSize size);
std::optional<TextSize> textSizeNamed(std::string_view name);

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

// Size in points of a style at a text size.
double pointSize(TextStyle style, TextSize size);
// A length that grows and shrinks with a style: `base` at the default size.
double scaled(double base, TextStyle relativeTo, TextSize size);

}  // namespace zel
