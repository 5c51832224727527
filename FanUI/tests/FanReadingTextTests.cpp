/*
 * Checks how readings become text. A FanReadingText pairs what is shown with what is spoken, and
 * the rule namespaces turn temperatures and fan speeds into card values, fill fractions, symbols,
 * layout choices and spoken summaries. A temperature that is missing, not finite or out of range,
 * and a missing speed, all become the single unavailable value. That value shows "--" but is
 * spoken as Unavailable. Speed grouping comes from a locale identifier.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/ViewRules.h"

using namespace zel;

namespace {
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(FanReadingText, TemperatureTextsAndTheOneRuleForMissingValues) {
    struct Case {
        std::optional<double> celsius;
        bool fahrenheit;
        const char* display;  // nullptr: unavailable
    };
    // Accepted temperatures are above 0 and at most 150 °C. 0 and below, 150.01, NaN and both
    // infinities are unavailable. Degrees round to the nearest whole, halves up, after any
    // conversion: 45.5 gives 46, and 37 °C is 98.6 °F, shown as 99.
    const Case cases[] = {
        {150, false, "150°"},  {150, true, "302°"},   {150.01, false, nullptr}, {150.01, true, nullptr},
        {0, false, nullptr},   {-3, false, nullptr},  {0.3, false, "0°"},       {45.5, false, "46°"},
        {45.49, false, "45°"}, {44.5, false, "45°"},  {20, true, "68°"},        {37, true, "99°"},
        {kNaN, false, nullptr}, {kInf, false, nullptr}, {-kInf, true, nullptr},    {std::nullopt, false, nullptr},
    };
    for (const auto& c : cases) {
        const FanReadingText r = FanReadingText::temperature(c.celsius, c.fahrenheit);
        if (c.display) {
            EXPECT_EQ(r.display, c.display) << c.celsius.value_or(-1);
            EXPECT_EQ(r.spoken, c.display);
            // When display and spoken text match, no separate spoken label is needed. The
            // unavailable value needs one because its two strings differ.
            EXPECT_FALSE(r.needsSpokenLabel());
        } else {
            EXPECT_EQ(r, FanReadingText::unavailable) << c.celsius.value_or(-1);
        }
    }
    EXPECT_EQ(FanReadingText::unavailable.display, "--");
    EXPECT_EQ(FanReadingText::unavailable.spoken, "Unavailable");
    EXPECT_TRUE(FanReadingText::unavailable.needsSpokenLabel());
    EXPECT_EQ(FanReadingText::placeholder, "--");
}

TEST(FanReadingText, SpeedsUseTheLocaleGroupingWithoutRangeTest) {
    // rpm does no range check, so zero and negative speeds are still formatted. The group
    // separator comes from the locale: a comma for en_US, a dot for de_DE.
    EXPECT_EQ(FanReadingText::rpm(1800, "en_US"), (FanReadingText{"1,800", "1,800"}));
    EXPECT_EQ(FanReadingText::rpm(1234567, "de_DE").display, "1.234.567");
    EXPECT_EQ(FanReadingText::rpm(0, "en_US"), (FanReadingText{"0", "0"}));
    EXPECT_EQ(FanReadingText::rpm(-1200, "en_US").display, "-1,200");
    EXPECT_EQ(FanReadingText::rpm(std::nullopt), FanReadingText::unavailable);
}

TEST(FanReadingText, EqualityComparesBothStrings) {
    // Equality requires both strings to match; matching display text alone is not enough.
    EXPECT_NE((FanReadingText{"--", "Unavailable"}), (FanReadingText{"--", "--"}));
    EXPECT_EQ((FanReadingText{"5", "5"}), (FanReadingText{"5", "5"}));
}

TEST(FanSpeedCardRules, FractionSymbolAndSpokenValue) {
    using namespace FanSpeedCardRules;
    // The fraction is speed over maximum, clamped to 0 to 1: 1800 of 6000 gives 0.3. With a zero
    // maximum or no speed, a true third argument gives 0.35. With no maximum and false, it gives
    // 0.
    EXPECT_DOUBLE_EQ(fillFraction(1800, 6000, false), 0.3);
    EXPECT_EQ(fillFraction(7000, 6000, false), 1.0);
    EXPECT_EQ(fillFraction(-5, 6000, true), 0.0);
    EXPECT_EQ(fillFraction(1800, 0, true), 0.35);
    EXPECT_EQ(fillFraction(std::nullopt, 6000, true), 0.35);
    EXPECT_EQ(fillFraction(1800, std::nullopt, false), 0.0);

    // Only a speed of exactly 0 shows the slashed fan. An unknown speed shows the normal blades.
    EXPECT_EQ(symbol(0), "fanblades.slash.fill");
    EXPECT_EQ(symbol(std::nullopt), "fanblades.fill");
    EXPECT_EQ(symbol(1200), "fanblades.fill");
    EXPECT_EQ(accessibilityValue(std::nullopt), "Unavailable");
    // A stopped fan's spoken value adds "stopped" after the rpm.
    EXPECT_EQ(accessibilityValue(0), "0 rpm, stopped");
    EXPECT_EQ(accessibilityValue(1800, "en_US"), "1,800 rpm");
}

TEST(FanTemperatureCardRules, WholeDegreesAndUnavailableWhenNotFinite) {
    using FanTemperatureCardRules::value;
    // The card converts first and rounds after: 36.6 °C is 97.88 °F, shown as 98, and 96 °C is
    // 204.8 °F, shown as 205. Halves round away from zero, so -0.5 gives -1.
    EXPECT_EQ(value(36.6, false).display, "37°");
    EXPECT_EQ(value(36.6, true).display, "98°");
    EXPECT_EQ(value(0.5, false).display, "1°");
    EXPECT_EQ(value(-0.5, false).display, "-1°");
    EXPECT_EQ(value(96, true).display, "205°");
    EXPECT_EQ(value(kNaN, false), FanReadingText::unavailable);
    EXPECT_EQ(value(kInf, true), FanReadingText::unavailable);
    // A huge finite value is unavailable too, not just NaN and infinity.
    EXPECT_EQ(value(1e300, false), FanReadingText::unavailable);
}

TEST(FanOverviewRules, BarFractionAndSpokenSummary) {
    using FanTemperatureRowRules::barFraction;
    // The bar is empty at 15, half full at 65 and full at 200, clamping outside its range. A
    // missing or NaN temperature gives an empty bar.
    EXPECT_DOUBLE_EQ(barFraction(65), 0.5);
    EXPECT_EQ(barFraction(15), 0);
    EXPECT_EQ(barFraction(200), 1);
    EXPECT_EQ(barFraction(std::nullopt), 0);
    EXPECT_EQ(barFraction(kNaN), 0);

    // The summary rounds the hottest temperature and names its sensor. The third argument is a CPU
    // average, labelled CPU; the fourth is an average labelled All sensors. A status note, when
    // given, comes right after the sensor name.
    EXPECT_EQ(FanOverviewLayout::accessibilityText(72.4, "CPU Die", 60, std::nullopt, false, std::nullopt),
              "Hottest 72°, CPU Die. CPU average 60°");
    EXPECT_EQ(FanOverviewLayout::accessibilityText(std::nullopt, "Fan", std::nullopt, 40, false,
                                                   std::string("Near limit")),
              "Hottest Unavailable, Fan. Near limit All sensors 40°");
    // Statistics stack at accessibility1 but not at xxxLarge. sensorNameLineLimit returns 0 at
    // accessibility3.
    EXPECT_TRUE(FanOverviewLayout::stacksStatistics(TextSize::accessibility1));
    EXPECT_FALSE(FanOverviewLayout::stacksStatistics(TextSize::xxxLarge));
    EXPECT_EQ(FanOverviewLayout::sensorNameLineLimit(TextSize::accessibility3), 0);
}

TEST(ConfigurationFieldLayout, StackingFontsAndPickerHeights) {
    using namespace ConfigurationFieldLayout;
    // Fields stack from xxLarge up. Stacked values use body below the accessibility sizes and
    // subheadline within them. The chevron follows the text size but is capped at accessibility1.
    EXPECT_FALSE(stacks(TextSize::xLarge));
    EXPECT_TRUE(stacks(TextSize::xxLarge));
    EXPECT_EQ(stackedValueFont(TextSize::xxLarge), TextStyle::body);
    EXPECT_EQ(stackedValueFont(TextSize::accessibility1), TextStyle::subheadline);
    EXPECT_EQ(chevronSize(TextSize::accessibility5), TextSize::accessibility1);
    EXPECT_EQ(chevronSize(TextSize::large), TextSize::large);

    using namespace ConfigurationMenuPickerRules;
    // Heights fit 16 plus 46 per option, capped at 384: 3 options give 16 + 138 = 154. From 8
    // options on, the height stays at 384.
    EXPECT_EQ(popoverHeight(0), 16);
    EXPECT_EQ(popoverHeight(3), 154);
    EXPECT_EQ(popoverHeight(8), 384);
    EXPECT_EQ(popoverHeight(20), 384);
}

TEST(ConfigurationMenuPickerRules, SelectionFindsTheFirstMatchingValue) {
    using namespace ConfigurationMenuPickerRules;
    // Both options share a title, so only selectedIndex shows the match is by value and picks the
    // first match. A value not in the list, or an empty list, reads Unavailable and has no index.
    const Options<int> sources{{0, "Power Adapter"}, {1, "Power Adapter"}};
    EXPECT_EQ(selectedTitle(sources, 1), "Power Adapter");
    EXPECT_EQ(selectedIndex(sources, 1), 1u);
    EXPECT_EQ(selectedTitle(sources, 2), "Unavailable");
    EXPECT_EQ(selectedIndex(sources, 2), std::nullopt);
    EXPECT_EQ(selectedTitle(Options<int>{}, 0), "Unavailable");
}
