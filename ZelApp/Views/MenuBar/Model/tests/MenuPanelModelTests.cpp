// Which rows the menu-bar panel holds, and when it opens the dashboard for
// the setup.
#include <gtest/gtest.h>

#include "ZelApp/Views/MenuBar/Model/MenuPanelModel.h"

using namespace zel;

TEST(MenuPanelRules, RowsFollowFansSlidersAndTheHelper) {
    struct Case {
        int fans;
        bool sliders;
        bool helperRunning;
        bool fanControls, linked, notice;
    };
    for (const Case& c : {
             Case{0, false, true, false, false, false},
             Case{0, true, false, false, false, true},  // no fans: no link toggle even with sliders
             Case{1, true, true, true, false, false},   // one fan in Manual: no link toggle
             Case{2, true, true, true, true, false},
             Case{2, false, false, true, false, true},
         }) {
        MenuPanelState s;
        for (int i = 0; i < c.fans; ++i) s.fans.push_back({i, "Fan", 2000, 1000, 5000, 2000});
        s.showsSliders = c.sliders;
        s.helperRunning = c.helperRunning;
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

TEST(MenuPanelPlacement, UnderTheIconElseAtThePointerElseInTheCorner) {
    const ScreenRect screen{0, 0, 1280, 800};
    struct Case {
        const char* name;
        ScreenRect icon;
        std::optional<ScreenPoint> pointer;
        ScreenPoint origin;
    };
    for (const Case& c : {
             Case{"top tray, centred under the icon", {600, 0, 24, 24}, std::nullopt, {422, 28}},
             Case{"top-right tray, kept on the screen", {1250, 0, 24, 24}, std::nullopt, {896, 28}},
             Case{"bottom tray opens above", {600, 776, 24, 24}, std::nullopt, {422, 272}},
             Case{"no icon geometry: at the pointer", {}, ScreenPoint{100, 10}, {4, 14}},
             Case{"pointer off the screen: the corner", {}, ScreenPoint{-50, 9000}, {896, 4}},
             Case{"nothing known: the corner", {}, std::nullopt, {896, 4}},
         }) {
        EXPECT_EQ(menuPanelOrigin(c.icon, c.pointer, 380, 500, screen), c.origin) << c.name;
    }
    // Taller than the screen: its top stays visible.
    EXPECT_EQ(menuPanelOrigin({600, 776, 24, 24}, std::nullopt, 380, 900, screen).y, 4);
}

// The panel limited to this height, placed by menuPanelOrigin, ends on the
// screen: from under a top tray to the bottom edge, from the top edge to
// above a bottom one.
TEST(MenuPanelPlacement, ThePanelsHeightLimitKeepsItOnTheScreen) {
    const ScreenRect screen{0, 0, 1280, 800};
    struct Case {
        const char* name;
        ScreenRect icon;
        std::optional<ScreenPoint> pointer;
        int limit;
    };
    for (const Case& c : {
             Case{"top tray", {600, 0, 24, 24}, std::nullopt, 768},
             Case{"bottom tray", {600, 776, 24, 24}, std::nullopt, 768},
             Case{"at the pointer", {}, ScreenPoint{100, 10}, 782},
             Case{"nothing known", {}, std::nullopt, 792},
         }) {
        const int limit = menuPanelHeightLimit(c.icon, c.pointer, screen);
        EXPECT_EQ(limit, c.limit) << c.name;
        const auto origin = menuPanelOrigin(c.icon, c.pointer, 380, limit, screen);
        EXPECT_GE(origin.y, 4) << c.name;
        EXPECT_LE(origin.y + limit, 796) << c.name;
        if (c.icon.isValid()) {
            const bool clear = origin.y >= c.icon.y + c.icon.height || origin.y + limit <= c.icon.y;
            EXPECT_TRUE(clear) << c.name << ": the icon stays uncovered";
        }
    }
}

TEST(CompactReadout, ASquareSlotShowsTheFirstReadingAndKeepsEveryDescription) {
    EXPECT_TRUE(trayNeedsCompactReadout(22, 24));
    EXPECT_TRUE(trayNeedsCompactReadout(24, 24));
    EXPECT_FALSE(trayNeedsCompactReadout(96, 24));
    EXPECT_FALSE(trayNeedsCompactReadout(0, 0)) << "no geometry: the full readout";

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
    EXPECT_EQ(compact.readings[0].value, "2400") << "the first in the user's order";
    EXPECT_FALSE(compact.showLogo);
    EXPECT_FALSE(compact.twoRows);
    EXPECT_TRUE(compact.updateAvailable);

    full.readings = {{Kind::temperature, "61", "CPU: 61°C"}, {Kind::fanSpeed, "2400", "Fan: 2400 rpm"}};
    EXPECT_EQ(compactReadout(full).readings.front().value, "61");
    full.readings.clear();
    EXPECT_TRUE(compactReadout(full).showLogo) << "nothing else to show";
}
