#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FanUI/Core/FanDesign.h"
#include "FanUI/Core/TextSize.h"
#include "FanUI/Core/ViewRules.h"

using namespace zel;
using namespace zel::FanDesign;

TEST(FanDesign, TemperatureStepsFollowTheirBounds) {
    struct Case {
        double celsius;
        int step;
    };
    const Case cases[] = {{-10, 0}, {0, 0},  {44.9, 0}, {45.0, 1}, {69.99, 1}, {70, 2},
                          {84.99, 2}, {85, 3}, {94.9, 3}, {95, 4},   {120, 4},   {std::nan(""), 4}};
    for (const auto& c : cases) EXPECT_EQ(temperatureStep(c.celsius), c.step) << c.celsius;
}

TEST(FanDesign, TemperatureColourFollowsOnlyTheDarkSide) {
    EXPECT_EQ(temperatureColor(50, Appearance::light), (RGB{0.1, 0.5, 0.15}));
    EXPECT_EQ(temperatureColor(50, Appearance::lightIncreasedContrast), (RGB{0.1, 0.5, 0.15}));
    EXPECT_EQ(temperatureColor(50, Appearance::dark), systemGreen(Appearance::dark));
    EXPECT_EQ(temperatureColor(50, Appearance::darkIncreasedContrast), systemGreen(Appearance::dark));
    EXPECT_EQ(temperatureColor(10, Appearance::dark), (RGB{0.25, 0.78, 1.0}));
    EXPECT_EQ(temperatureColor(96, Appearance::light), (RGB{0.8, 0.1, 0.1}));
}

TEST(FanDesign, AppearanceNamesResolveToPaletteVariants) {
    struct Case {
        std::optional<std::string_view> name;
        Appearance expected;
    };
    const Case cases[] = {
        {std::nullopt, Appearance::light},
        {aquaName, Appearance::light},
        {vibrantLightName, Appearance::light},
        {"SomethingElse", Appearance::light},
        {darkAquaName, Appearance::dark},
        {vibrantDarkName, Appearance::dark},
        {highContrastDarkAquaName, Appearance::darkIncreasedContrast},
        {highContrastVibrantDarkName, Appearance::darkIncreasedContrast},
        {highContrastAquaName, Appearance::lightIncreasedContrast},
        {highContrastVibrantLightName, Appearance::lightIncreasedContrast},
    };
    for (const auto& c : cases) EXPECT_EQ(appearance(c.name), c.expected) << c.name.value_or("(none)");
    EXPECT_EQ(appearanceNames().size(), 8u);
    EXPECT_EQ(appearanceNames().front(), aquaName);
}

TEST(FanDesign, AccentResolvesPerAppearanceAndPlainPalettesRepeatTheirSide) {
    EXPECT_EQ(accentPalette().value(Appearance::light), (RGB{0, 0.4, 0.8}));
    EXPECT_EQ(accentPalette().value(Appearance::lightIncreasedContrast), (RGB{0, 0.3, 0.65}));
    EXPECT_EQ(accentPalette().value(Appearance::dark), (RGB{0.35, 0.7, 1}));
    EXPECT_EQ(accentPalette().value(Appearance::darkIncreasedContrast), (RGB{0.55, 0.8, 1}));
    const Palette plain(RGB{0.1, 0.2, 0.3}, RGB{0.7, 0.8, 0.9});
    EXPECT_EQ(plain.value(Appearance::lightIncreasedContrast), (RGB{0.1, 0.2, 0.3}));
    EXPECT_EQ(plain.value(Appearance::darkIncreasedContrast), (RGB{0.7, 0.8, 0.9}));
    EXPECT_EQ(onAccentPalette().value(Appearance::dark), (RGB{0, 0, 0}));
}

TEST(FanDesign, RgbTextIsShortestRoundTrip) {
    EXPECT_EQ((RGB{0, 0.4, 0.8}).description(), "(0.0, 0.4, 0.8)");
    EXPECT_EQ((RGB{1, 0.62, 0.04}).description(), "(1.0, 0.62, 0.04)");
}

TEST(FanDesign, ButtonColoursByKindRoleAndState) {
    EXPECT_EQ(buttonColors(ButtonKind::prominent, true), (ButtonColors{onAccentPalette(), accentPalette()}));
    EXPECT_EQ(buttonColors(ButtonKind::tinted, true), (ButtonColors{accentPalette(), tintedButtonFillPalette()}));
    EXPECT_EQ(buttonColors(ButtonKind::destructive, true),
              (ButtonColors{criticalPalette(), destructiveButtonFillPalette()}));
    for (ButtonKind kind : allButtonKinds)
        EXPECT_EQ(buttonColors(kind, false), (ButtonColors{disabledButtonLabelPalette(), disabledButtonFillPalette()}));
    EXPECT_EQ(effectiveKind(ButtonKind::tinted, true), ButtonKind::destructive);
    EXPECT_EQ(effectiveKind(ButtonKind::prominent, true), ButtonKind::prominent);
    EXPECT_EQ(effectiveKind(ButtonKind::tinted, false), ButtonKind::tinted);
    EXPECT_EQ(iconButtonPalette(warningPalette(), true), warningPalette());
    EXPECT_EQ(iconButtonPalette(warningPalette(), false), disabledIconPalette());

    EXPECT_EQ(FanButtonMetrics::metrics(true).minimumHeight, FanControlMetrics::largeTarget);
    EXPECT_EQ(FanButtonMetrics::metrics(true).cornerRadius, 25);
    EXPECT_EQ(FanButtonMetrics::metrics(false).minimumHeight, FanControlMetrics::minimumTarget);
    EXPECT_EQ(FanButtonMetrics::metrics(false).cornerRadius, 12);
}

TEST(FanDesign, CardSurfaceAndBorderFollowTheEnvironment) {
    EXPECT_EQ(FanCardMetrics::surfaceOpacity(false), 0.92);
    EXPECT_EQ(FanCardMetrics::surfaceOpacity(true), 1.0);
    EXPECT_EQ(FanCardMetrics::borderOpacity(false), 0.07);
    EXPECT_EQ(FanCardMetrics::borderOpacity(true), 0.35);
}

TEST(TextSize, StylesScaleTogetherAndNamesRoundTrip) {
    EXPECT_EQ(pointSize(TextStyle::body, TextSize::large), 13);
    EXPECT_GT(pointSize(TextStyle::body, TextSize::accessibility5), 3 * pointSize(TextStyle::body, TextSize::large));
    EXPECT_LT(pointSize(TextStyle::body, TextSize::xSmall), 13);
    for (TextSize size : allTextSizes) EXPECT_EQ(textSizeNamed(name(size)), size);
    EXPECT_EQ(textSizeNamed("huge"), std::nullopt);
    EXPECT_EQ(scaled(90, TextStyle::body, TextSize::large), 90);
}
