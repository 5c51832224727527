/*
 * Checks how desktopLook turns settings read from the desktop into the dark, contrast, motion and
 * transparency flags, and how textSizeForInterfaceFont maps an interface font's point size to a
 * TextSize. Settings are built through DesktopSettings::take, via the answered helper. Each case
 * therefore also tests which namespace and key pairs take accepts. The tests are table-driven and
 * print the case on failure.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "FanUI/Core/DesktopAppearance.h"

using namespace zel;

namespace {

constexpr auto appearanceNamespace = DesktopSettings::appearanceNamespace;
constexpr auto gnome = DesktopSettings::gnomeInterfaceNamespace;

// Feeds each namespace, key and value to take in order. If take rejects a pair, the test fails,
// tagged with that key. A typo in a case's key therefore shows as a failure instead of a silently
// empty setting.
DesktopSettings answered(std::initializer_list<std::tuple<std::string_view, std::string_view, DesktopSettings::Value>> keys) {
    DesktopSettings s;
    for (const auto& [space, key, value] : keys) EXPECT_TRUE(s.take(space, key, value)) << key;
    return s;
}

}  // namespace

TEST(DesktopAppearance, TheColourSchemeDecidesWhenItStatesOneElseThePalette) {
    struct Case {
        DesktopSettings settings;
        bool paletteIsDark;
        bool dark;
    };
    // A stated scheme overrides the palette: 1 forces dark even on a light palette, and 2 forces
    // light on a dark one. A 0, another integer such as 7, or a boolean falls back to
    // paletteIsDark.
    const Case cases[] = {
        {{}, false, false},
        {{}, true, true},
        {answered({{appearanceNamespace, "color-scheme", std::int64_t{1}}}), false, true},
        {answered({{appearanceNamespace, "color-scheme", std::int64_t{2}}}), true, false},
        // No preference and values from a newer desktop leave it to the palette.
        {answered({{appearanceNamespace, "color-scheme", std::int64_t{0}}}), true, true},
        {answered({{appearanceNamespace, "color-scheme", std::int64_t{0}}}), false, false},
        {answered({{appearanceNamespace, "color-scheme", std::int64_t{7}}}), true, true},
        {answered({{appearanceNamespace, "color-scheme", true}}), true, true},
    };
    for (const auto& c : cases) {
        const auto look = desktopLook(c.settings, c.paletteIsDark);
        // An absent colorScheme prints as -1, so an unset case can be told apart in the failure
        // message.
        EXPECT_EQ(look.dark, c.dark) << c.settings.colorScheme.value_or(-1) << " " << c.paletteIsDark;
        // Only the colour scheme is set in these cases, so the other three flags must stay off.
        EXPECT_FALSE(look.increasedContrast);
        EXPECT_FALSE(look.reduceMotion);
        EXPECT_FALSE(look.reduceTransparency);
    }
}

TEST(DesktopAppearance, ContrastAndMotionTakeOnlyTheirAskingValues) {
    struct Case {
        DesktopSettings settings;
        bool increasedContrast;
        bool reduceMotion;
    };
    // Contrast counts only at 1, and reduced-motion only at 1. The gnome enable-animations key
    // reduces motion only when it is the boolean false; an integer 0 there is not read as false.
    const Case cases[] = {
        {answered({{appearanceNamespace, "contrast", std::int64_t{1}}}), true, false},
        {answered({{appearanceNamespace, "contrast", std::int64_t{0}}}), false, false},
        {answered({{appearanceNamespace, "contrast", std::int64_t{2}}}), false, false},
        {answered({{appearanceNamespace, "reduced-motion", std::int64_t{1}}}), false, true},
        {answered({{appearanceNamespace, "reduced-motion", std::int64_t{0}}}), false, false},
        {answered({{gnome, "enable-animations", false}}), false, true},
        {answered({{gnome, "enable-animations", true}}), false, false},
        // The desktop's own switch still counts when the common key says no preference.
        {answered({{appearanceNamespace, "reduced-motion", std::int64_t{0}}, {gnome, "enable-animations", false}}), false, true},
        {answered({{gnome, "enable-animations", std::int64_t{0}}}), false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A light palette is passed because these cases check only contrast and motion.
        const auto look = desktopLook(cases[i].settings, false);
        EXPECT_EQ(look.increasedContrast, cases[i].increasedContrast) << i;
        EXPECT_EQ(look.reduceMotion, cases[i].reduceMotion) << i;
        // None of these keys sets reduceTransparency, so it stays off in each case.
        EXPECT_FALSE(look.reduceTransparency) << i;
    }
}

TEST(DesktopAppearance, AKeyOfTheWrongTypeOrUnknownIsNoAnswer) {
    // Starts from an accepted dark scheme so the later monostate can be seen to clear it.
    DesktopSettings s = answered({{appearanceNamespace, "color-scheme", std::int64_t{1}}});
    // take still returns true for a known key with an unreadable value, and it resets that field
    // to no answer.
    EXPECT_TRUE(s.take(appearanceNamespace, "color-scheme", std::monostate{}));
    EXPECT_FALSE(s.colorScheme.has_value()) << "a later unreadable value clears the earlier one";
    // An unknown key, a known key under the wrong namespace, and an unknown namespace are all
    // rejected. None of them changes the settings, so the result equals a default DesktopSettings.
    EXPECT_FALSE(s.take(appearanceNamespace, "accent-color", std::int64_t{1}));
    EXPECT_FALSE(s.take(gnome, "color-scheme", std::int64_t{1}));
    EXPECT_FALSE(s.take("org.example", "contrast", std::int64_t{1}));
    EXPECT_EQ(s, DesktopSettings{});
}

TEST(DesktopAppearance, InterfaceFontSizesMapToTextSizes) {
    struct Case {
        double points;
        TextSize size;
    };
    // 9 to 11.5 points give large. Larger sizes step up through xLarge to accessibility5, which
    // also covers 72. 8.5, 8 and 7 step down to medium, small and xSmall, and 1 is still xSmall.
    // Zero, negative sizes and NaN fall back to large.
    const Case cases[] = {
        {9, TextSize::large},  {10, TextSize::large},    {11, TextSize::large},    {11.5, TextSize::large},
        {12, TextSize::xLarge}, {13.75, TextSize::xxLarge}, {15, TextSize::xxxLarge}, {18, TextSize::accessibility1},
        {22, TextSize::accessibility2}, {26, TextSize::accessibility3}, {30, TextSize::accessibility4},
        {34.5, TextSize::accessibility5}, {72, TextSize::accessibility5},
        {8.5, TextSize::medium}, {8, TextSize::small}, {7, TextSize::xSmall}, {1, TextSize::xSmall},
        {0, TextSize::large},  {-3, TextSize::large},    {std::nan(""), TextSize::large},
    };
    for (const auto& c : cases) EXPECT_EQ(textSizeForInterfaceFont(c.points), c.size) << c.points;
}
