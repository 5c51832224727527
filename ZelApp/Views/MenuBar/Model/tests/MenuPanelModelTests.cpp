// Which rows the menu-bar panel holds, and when it opens the dashboard for
// the setup.
#include <gtest/gtest.h>

#include <cmath>

#include "ZelApp/Views/MenuBar/Model/MenuPanelModel.h"

using namespace zel;

TEST(MenuPanelRules, RowsFollowFansSlidersAndTheHelper) {
    struct Case {
        int fans;
        bool sliders;
        bool helperRunning;
        bool fanControls, linked, notice;
        bool onlyWatches = false;
    };
    for (const Case& c : {
             Case{0, false, true, false, false, false},
             Case{0, true, false, false, false, true},  // no fans: no link toggle even with sliders
             Case{1, true, true, true, false, false},   // one fan in Manual: no link toggle
             Case{2, true, true, true, true, false},
             Case{2, false, false, true, false, true},
             // Running for the user at the Mac: this account is told what it can do.
             Case{2, false, true, true, false, true, true},
         }) {
        MenuPanelState s;
        for (int i = 0; i < c.fans; ++i) s.fans.push_back({FanNumber(i), "Fan", FanRPM(2000), FanRPM(1000), FanRPM(5000), FanRPM(2000)});
        s.showsSliders = c.sliders;
        s.helperRunning = c.helperRunning;
        s.onlyWatches = c.onlyWatches;
        EXPECT_EQ(MenuPanelRules::showsFanControls(s), c.fanControls) << c.fans << c.sliders << c.helperRunning;
        EXPECT_EQ(MenuPanelRules::showsLinkedSpeeds(s), c.linked) << c.fans << c.sliders << c.helperRunning;
        EXPECT_EQ(MenuPanelRules::showsAccessNotice(s), c.notice) << c.fans << c.sliders << c.helperRunning;
    }
    EXPECT_EQ(MenuPanelRules::sensorToggleTitle(false), "All sensors");
    EXPECT_EQ(MenuPanelRules::sensorToggleTitle(true), "Less");
}

TEST(MenuPanelRules, HeaderReadingsInTheUsersUnit) {
    EXPECT_EQ(panelReading(100, TempUnit::fahrenheit).display, "212°");
    EXPECT_EQ(panelReading(61.5, TempUnit::celsius).display, "62°");
    for (double unusable : {0.0, -4.0, 150.5, std::nan("")}) EXPECT_EQ(panelReading(unusable, TempUnit::celsius).spoken, "Unavailable");
}

TEST(SetupWatch, OnlyAChangeToTrueOpensTheDashboard) {
    SetupWatch already;
    EXPECT_FALSE(already.changed(true)) << "due when the panel first looks: the label's job";
    EXPECT_FALSE(already.changed(true));
    EXPECT_FALSE(already.changed(false));
    EXPECT_TRUE(already.changed(true));

    SetupWatch later;
    EXPECT_FALSE(later.changed(false));
    EXPECT_TRUE(later.changed(true));
    EXPECT_FALSE(later.changed(true));
}

// Trays along every edge of a 1280 x 800 screen, as bars that reserve
// their edge (the icon outside the usable area) and as bars that do not,
// told by the icon's rectangle or, where the tray tells none, by the
// pointer that clicked it. The panel opens under, above or beside the
// icon, wholly within the usable area, never over the icon, and as tall as
// the limit allows there.
TEST(MenuPanelPlacement, ByTheEdgeTheTrayIsAtAndWithinTheArea) {
    const ScreenRect screen{0, 0, 1280, 800};
    const ScreenRect whole = screen;
    struct Case {
        const char* name;
        ScreenRect icon;
        std::optional<ScreenPoint> pointer;
        ScreenRect area;
        TrayEdge edge;
        ScreenPoint origin;  // of a 380 x 500 panel
        int limit;
    };
    const Case cases[] = {
        {"top bar, centred under the icon", {600, 0, 24, 24}, std::nullopt, {0, 24, 1280, 776}, TrayEdge::top, {422, 28}, 768},
        {"top bar without a reserved edge", {600, 0, 24, 24}, std::nullopt, whole, TrayEdge::top, {422, 28}, 768},
        {"top-right corner, kept on the screen", {1256, 0, 24, 24}, std::nullopt, whole, TrayEdge::top, {896, 28}, 768},
        {"bottom bar, above the icon", {600, 776, 24, 24}, std::nullopt, {0, 0, 1280, 776}, TrayEdge::bottom, {422, 272}, 768},
        {"bottom bar without a reserved edge", {600, 776, 24, 24}, std::nullopt, whole, TrayEdge::bottom, {422, 272}, 768},
        {"bottom-left corner", {0, 776, 24, 24}, std::nullopt, whole, TrayEdge::bottom, {4, 272}, 768},
        {"left bar, beside the icon", {0, 200, 24, 24}, std::nullopt, {24, 0, 1256, 800}, TrayEdge::left, {28, 200}, 792},
        {"left bar without a reserved edge", {0, 200, 24, 24}, std::nullopt, whole, TrayEdge::left, {28, 200}, 792},
        {"right bar, beside the icon", {1256, 200, 24, 24}, std::nullopt, {0, 0, 1256, 800}, TrayEdge::right, {872, 200}, 792},
        {"right bar, low icon: level where the screen allows", {1256, 700, 24, 24}, std::nullopt, whole,
         TrayEdge::right, {872, 296}, 792},
        {"no geometry, pointer on a bottom bar", {}, ScreenPoint{700, 790}, {0, 0, 1280, 776}, TrayEdge::bottom,
         {510, 272}, 768},
        {"no geometry, pointer on a top bar", {}, ScreenPoint{100, 10}, {0, 24, 1280, 776}, TrayEdge::top, {4, 28}, 768},
        {"no geometry, pointer on a left bar", {}, ScreenPoint{10, 400}, {24, 0, 1256, 800}, TrayEdge::left, {28, 296}, 792},
        {"pointer off the screen: the corner", {}, ScreenPoint{-50, 9000}, whole, TrayEdge::none, {896, 4}, 792},
        {"nothing known: the corner", {}, std::nullopt, {0, 24, 1280, 776}, TrayEdge::none, {896, 28}, 768},
    };
    for (const Case& c : cases) {
        const TrayLocation tray{c.icon, c.pointer, screen, c.area};
        EXPECT_EQ(trayEdge(tray), c.edge) << c.name;
        EXPECT_EQ(menuPanelOrigin(tray, 380, 500), c.origin) << c.name;
        const int limit = menuPanelHeightLimit(tray);
        EXPECT_EQ(limit, c.limit) << c.name;
        // At every height up to the limit, and above it (a panel the limit
        // could not hold): within the area, the icon uncovered while it fits.
        const ScreenRect anchor = c.icon.isValid() ? c.icon
                                  : c.pointer     ? ScreenRect{c.pointer->x, c.pointer->y, 1, 1}
                                                  : ScreenRect{};
        for (const int height : {100, 500, limit, 1200}) {
            const auto o = menuPanelOrigin(tray, 380, height);
            EXPECT_GE(o.x, c.area.x + 4) << c.name << " " << height;
            EXPECT_GE(o.y, c.area.y + 4) << c.name << " " << height;
            EXPECT_LE(o.x + 380, c.area.x + c.area.width - 4) << c.name << " " << height;
            if (height > limit) continue;
            EXPECT_LE(o.y + height, c.area.y + c.area.height - 4) << c.name << " " << height;
            if (!anchor.isValid()) continue;
            const bool clear = o.y >= anchor.y + anchor.height || o.y + height <= anchor.y ||
                               o.x >= anchor.x + anchor.width || o.x + 380 <= anchor.x;
            EXPECT_TRUE(clear) << c.name << " " << height << ": the icon stays uncovered";
        }
    }
}

// The whole readout stays while it fits its slot with its smallest text
// still legible; anywhere it would shrink further, and in any square slot,
// the first reading alone. Slots in device pixels at a scale.
TEST(CompactReadout, TheWholeReadoutOnlyWhereItsTextStaysLegible) {
    // Three readings with units (smallest: "rpm" at 8), the same without
    // units (the figures at 11), and the logo alone.
    const WholeReadoutNeeds three{104, 18, 8}, bare{80, 18, 11}, logo{16, 18, std::nullopt};
    const struct {
        const char* what;
        const WholeReadoutNeeds& whole;
        int width, height;
        double scale;
        bool compact;
    } cases[] = {
        {"narrower than square", three, 22, 24, 1, true},
        {"square", three, 24, 24, 1, true},
        {"square, the logo alone", logo, 24, 24, 1, true},
        {"the tray at 1.75 seen live", three, 39, 22, 1.75, true},
        {"that slot at 1", three, 39, 22, 1, true},
        {"wide, but the units would fall to 6.8", three, 96, 24, 1, true},
        {"wide enough at its own size", three, 128, 24, 1, false},
        {"exactly its own height", three, 120, 18, 1, false},
        {"too short: scaled to two thirds", three, 120, 12, 1, true},
        {"the same pixels at 1.75 are 73 points", three, 128, 24, 1.75, true},
        {"its points at 1.75", three, 224, 42, 1.75, false},
        {"shrunk to 0.65, figures at 7.2", bare, 60, 24, 1, false},
        {"shrunk to 0.6, figures at 6.6", bare, 56, 24, 1, true},
        {"the logo alone, wide", logo, 40, 24, 1, false},
        {"no geometry", three, 0, 0, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trayNeedsCompactReadout(c.whole, c.width, c.height, c.scale), c.compact) << c.what;

    using Kind = MenuBarReadoutContent::Reading::Kind;
    MenuBarReadoutContent content;
    content.readings = {{Kind::temperature, "45", "x"}, {Kind::fanSpeed, "900", "x"}};
    MenuBarReadoutLayout layout;
    layout.width = 70;
    layout.height = 18;
    layout.items = {{.reading = 0, .unit = "°", .unitFont = ReadoutFont::value},
                    {.reading = 1, .unit = "rpm", .unitFont = ReadoutFont::unit}};
    const auto needs = wholeReadoutNeeds(content, layout);
    EXPECT_EQ(needs.width, 70);
    EXPECT_EQ(needs.smallestText, MenuBarReadoutMetrics::unitPointSize);
    content.twoRows = true;
    EXPECT_EQ(wholeReadoutNeeds(content, layout).smallestText, MenuBarReadoutMetrics::twoRowUnitPointSize);
    layout.items[1].unit.reset();
    content.twoRows = false;
    EXPECT_EQ(wholeReadoutNeeds(content, layout).smallestText, MenuBarReadoutMetrics::valuePointSize);
    layout.items.clear();
    EXPECT_EQ(wholeReadoutNeeds(content, layout).smallestText, std::nullopt) << "the logo alone";
}

TEST(CompactReadout, ASquareSlotShowsTheFirstReadingAndKeepsEveryDescription) {
    using Kind = MenuBarReadoutContent::Reading::Kind;
    MenuBarReadoutContent full;
    full.showLogo = true;
    full.twoRows = true;
    full.updateAvailable = true;
    full.readings = {{Kind::fanSpeed, "2400", "Fan: 2400 rpm"},
                     {Kind::temperature, "61", "CPU: 61°C"},
                     {Kind::temperature, "48", "GPU: 48°C"}};
    const auto compact = compactReadout(full);
    ASSERT_EQ(compact.readings.size(), 1u);
    EXPECT_EQ(compact.readings[0].value, "2.4k") << "the first in the user's order, short";
    EXPECT_EQ(compact.readings[0].label, "Fan: 2400 rpm") << "spoken in full";
    EXPECT_FALSE(compact.showLogo);
    EXPECT_FALSE(compact.twoRows);
    EXPECT_TRUE(compact.updateAvailable);

    full.readings = {{Kind::temperature, "61", "CPU: 61°C"}, {Kind::fanSpeed, "2400", "Fan: 2400 rpm"}};
    EXPECT_EQ(compactReadout(full).readings.front().value, "61");
    full.readings.clear();
    EXPECT_TRUE(compactReadout(full).showLogo) << "nothing else to show";
}

TEST(CompactFanSpeed, ThousandsWithOneDecimalFromAThousandOn) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"},        {"850", "850"},   {"999", "999"},   {"1000", "1k"},   {"1049", "1k"},
        {"1050", "1.1k"},  {"2400", "2.4k"}, {"2449", "2.4k"}, {"2450", "2.5k"}, {"9949", "9.9k"},
        {"9950", "10k"},   {"12345", "12k"}, {"--", "--"},     {"", ""},         {"2,400", "2,400"}};
    for (const auto& [rpm, shown] : cases) EXPECT_EQ(compactFanSpeed(rpm), shown) << rpm;
}
