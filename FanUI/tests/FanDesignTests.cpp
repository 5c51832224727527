/*
 * Checks FanDesign's colour and metric rules: temperature steps and colours, appearance-name
 * resolution, per-appearance palettes, RGB text, button colours and sizes, card opacities, and
 * TextSize point sizes. Palettes are looked up by an Appearance, such as light, dark or their
 * increased-contrast variants. The contrast test recomputes the standard relative-luminance
 * contrast ratio locally. It blends each foreground level's alpha over its ground before
 * measuring, so the listed pairings are checked as they are actually drawn, in each appearance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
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
    // Each bound is inclusive at its lower end: 44.9 is step 0 and 45.0 is step 1, and the same
    // holds at 70, 85 and 95. NaN lands in the top step, 4, not the bottom one.
    const Case cases[] = {{-10, 0}, {0, 0},  {44.9, 0}, {45.0, 1}, {69.99, 1}, {70, 2},
                          {84.99, 2}, {85, 3}, {94.9, 3}, {95, 4},   {120, 4},   {std::nan(""), 4}};
    for (const auto& c : cases) EXPECT_EQ(temperatureStep(c.celsius), c.step) << c.celsius;
}

TEST(FanDesign, TemperatureColourFollowsOnlyTheDarkSide) {
    // Light appearances use one fixed green at 50 whatever the contrast setting. Dark appearances
    // use the dark system green for both contrast settings.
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
    // A missing or unrecognised name resolves to plain light. Only the high-contrast names give
    // increased-contrast variants.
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
    // There are eight known names, starting with the plain aqua name.
    EXPECT_EQ(appearanceNames().size(), 8u);
    EXPECT_EQ(appearanceNames().front(), aquaName);
}

TEST(FanDesign, AccentResolvesPerAppearanceAndPlainPalettesRepeatTheirSide) {
    EXPECT_EQ(accentPalette().value(Appearance::light), (RGB{0, 0.4, 0.8}));
    EXPECT_EQ(accentPalette().value(Appearance::lightIncreasedContrast), (RGB{0, 0.3, 0.65}));
    EXPECT_EQ(accentPalette().value(Appearance::dark), (RGB{0.35, 0.7, 1}));
    EXPECT_EQ(accentPalette().value(Appearance::darkIncreasedContrast), (RGB{0.55, 0.8, 1}));
    // A palette built from just two colours returns its light colour for light increased contrast
    // and its dark colour for dark increased contrast.
    const Palette plain(RGB{0.1, 0.2, 0.3}, RGB{0.7, 0.8, 0.9});
    EXPECT_EQ(plain.value(Appearance::lightIncreasedContrast), (RGB{0.1, 0.2, 0.3}));
    EXPECT_EQ(plain.value(Appearance::darkIncreasedContrast), (RGB{0.7, 0.8, 0.9}));
    EXPECT_EQ(onAccentPalette().value(Appearance::dark), (RGB{0, 0, 0}));
}

TEST(FanDesign, RgbTextIsShortestRoundTrip) {
    // Components print with the fewest digits that read back to the same value, but keep at least
    // one decimal place, so 0 prints as 0.0 and 1 as 1.0.
    EXPECT_EQ((RGB{0, 0.4, 0.8}).description(), "(0.0, 0.4, 0.8)");
    EXPECT_EQ((RGB{1, 0.62, 0.04}).description(), "(1.0, 0.62, 0.04)");
}

TEST(FanDesign, ButtonColoursByKindRoleAndState) {
    // ButtonColors lists the label palette first and the fill second. An enabled prominent button
    // puts on-accent text on an accent fill.
    EXPECT_EQ(buttonColors(ButtonKind::prominent, true), (ButtonColors{onAccentPalette(), accentPalette()}));
    EXPECT_EQ(buttonColors(ButtonKind::tinted, true), (ButtonColors{accentPalette(), tintedButtonFillPalette()}));
    EXPECT_EQ(buttonColors(ButtonKind::destructive, true),
              (ButtonColors{criticalPalette(), destructiveButtonFillPalette()}));
    // Disabled buttons share one label and fill pair whatever their kind.
    for (ButtonKind kind : allButtonKinds)
        EXPECT_EQ(buttonColors(kind, false), (ButtonColors{disabledButtonLabelPalette(), disabledButtonFillPalette()}));
    // A tinted button marked destructive becomes the destructive kind. A prominent button keeps
    // its kind, and an unmarked tinted one stays tinted.
    EXPECT_EQ(effectiveKind(ButtonKind::tinted, true), ButtonKind::destructive);
    EXPECT_EQ(effectiveKind(ButtonKind::prominent, true), ButtonKind::prominent);
    EXPECT_EQ(effectiveKind(ButtonKind::tinted, false), ButtonKind::tinted);
    EXPECT_EQ(iconButtonPalette(warningPalette(), true), warningPalette());
    EXPECT_EQ(iconButtonPalette(warningPalette(), false), disabledIconPalette());

    // metrics(true) gives the large target height with a corner radius of 25. metrics(false) gives
    // the minimum target with 12.
    EXPECT_EQ(FanButtonMetrics::metrics(true).minimumHeight, FanControlMetrics::largeTarget);
    EXPECT_EQ(FanButtonMetrics::metrics(true).cornerRadius, 25);
    EXPECT_EQ(FanButtonMetrics::metrics(false).minimumHeight, FanControlMetrics::minimumTarget);
    EXPECT_EQ(FanButtonMetrics::metrics(false).cornerRadius, 12);
}

TEST(FanDesign, CardSurfaceAndBorderFollowTheEnvironment) {
    // Passing true makes the card fully opaque and its border much stronger, 0.35 against 0.07.
    EXPECT_EQ(FanCardMetrics::surfaceOpacity(false), 0.92);
    EXPECT_EQ(FanCardMetrics::surfaceOpacity(true), 1.0);
    EXPECT_EQ(FanCardMetrics::borderOpacity(false), 0.07);
    EXPECT_EQ(FanCardMetrics::borderOpacity(true), 0.35);
}

namespace {

// Converts one sRGB channel in 0 to 1 to linear light. At or below 0.03928 it uses a straight
// linear segment; above that it uses the 2.4 power curve.
double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
// Weights the linear channels with green heaviest and blue lightest to get relative luminance.
double luminance(RGB c) { return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue); }
// Divides the lighter luminance by the darker, each offset by 0.05. The result is at least 1 and
// does not depend on argument order; for example, black on white gives 1.05 / 0.05 = 21.
double contrast(RGB a, RGB b) {
    const double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
    return std::max(x, y) / std::min(x, y);
}
// A text level's colour as it lands on `under`.
RGB over(RGB top, double alpha, RGB under) {
    // Blends each channel separately: alpha 1 yields top unchanged and alpha 0 yields under.
    return {top.red * alpha + under.red * (1 - alpha), top.green * alpha + under.green * (1 - alpha),
            top.blue * alpha + under.blue * (1 - alpha)};
}
// A text level is the label colour at an appearance-dependent alpha. It must be composited onto
// its real ground before its contrast means anything.
RGB level(ForegroundLevel l, Appearance a, RGB under) { return over(labelColor(a), foregroundAlpha(l, a), under); }

}  // namespace

// Secondary and warning text read at 4.5:1 on the cards and the canvas, as
// does a held choice's text on its segment; the focus ring (the accent)
// keeps 3:1 against the surfaces and the control faces on either side of
// it, in every appearance.
TEST(FanDesign, TextAndFocusRingContrast) {
    // Every case below is checked in each appearance that allAppearances lists.
    for (Appearance a : allAppearances) {
        // Tags failures with the appearance's numeric value, since the case names repeat in every
        // appearance.
        SCOPED_TRACE(static_cast<int>(a));
        // A switcher's track, a button's face: the faintest level on either ground.
        const RGB faceOnCanvas = level(ForegroundLevel::quaternary, a, canvas(a));
        // The ring must stand out against these composited control faces as well as the bare
        // grounds.
        const RGB faceOnCard = level(ForegroundLevel::quaternary, a, surface(a));
        const RGB ring = accentPalette().value(a);
        // Most cases need 4.5 for text or 3 for the ring. Only the held fill against the accent is
        // held to the lower bar of 2.
        const struct {
            const char* what;
            RGB ink, ground;
            double least;
        } cases[] = {
            {"secondary on a card", level(ForegroundLevel::secondary, a, surface(a)), surface(a), 4.5},
            {"secondary on the canvas", level(ForegroundLevel::secondary, a, canvas(a)), canvas(a), 4.5},
            {"warning on a card", warningPalette().value(a), surface(a), 4.5},
            {"ring on a card", ring, surface(a), 3},
            {"ring on the canvas", ring, canvas(a), 3},
            {"ring on a control's face on the canvas", ring, faceOnCanvas, 3},
            {"ring on a control's face on a card", ring, faceOnCard, 3},
            {"ring inside an accent fill", onAccentPalette().value(a), ring, 3},
            {"a held choice's text", heldSelectionLabelPalette().value(a), heldSelectionFillPalette().value(a), 4.5},
            {"a held choice apart from a choosable one", heldSelectionFillPalette().value(a), ring, 2},
        };
        for (const auto& c : cases) EXPECT_GE(contrast(c.ink, c.ground), c.least) << c.what;
    }
}

TEST(TextSize, StylesScaleTogetherAndNamesRoundTrip) {
    // Body text at the large size is 13. xSmall is smaller, and accessibility5 is more than three
    // times as large.
    EXPECT_EQ(pointSize(TextStyle::body, TextSize::large), 13);
    EXPECT_GT(pointSize(TextStyle::body, TextSize::accessibility5), 3 * pointSize(TextStyle::body, TextSize::large));
    EXPECT_LT(pointSize(TextStyle::body, TextSize::xSmall), 13);
    // Each size's name parses back to the same size, and an unknown name gives no size.
    for (TextSize size : allTextSizes) EXPECT_EQ(textSizeNamed(name(size)), size);
    EXPECT_EQ(textSizeNamed("huge"), std::nullopt);
    // At the large size, scaled returns the body value unchanged, matching body's 13 there.
    EXPECT_EQ(scaled(90, TextStyle::body, TextSize::large), 90);
}
