// Which rows the menu-bar panel holds, and when it opens the dashboard for
// the setup.
#include <gtest/gtest.h>

#include "ZelApp/MenuBarModel/MenuPanelModel.h"

using namespace zel;

// Each case gives the fan count, whether sliders show and whether the helper runs, then the three
// rows expected. The values streamed after each check name the case that failed.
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
    // 100 °C shows as 212° in Fahrenheit, and 61.5 rounds up to 62° in Celsius. The display
    // carries no unit letter.
    EXPECT_EQ(panelReading(100, TempUnit::fahrenheit).display, "212°");
    EXPECT_EQ(panelReading(61.5, TempUnit::celsius).display, "62°");
    // Only the spoken text is checked here. Zero, a negative, 150.5 and NaN must all be read out
    // as Unavailable, never as a number.
    for (double unusable : {0.0, -4.0, 150.5, std::nan("")}) EXPECT_EQ(panelReading(unusable, TempUnit::celsius).spoken, "Unavailable");
}

// `already` starts with setup due. Its first true only records the value, a repeat is no change,
// and true after false is the one call that returns true.
TEST(SetupWatch, OnlyAChangeToTrueOpensTheDashboard) {
    SetupWatch already;
    EXPECT_FALSE(already.changed(true)) << "due when the panel first looks: the label's job";
    EXPECT_FALSE(already.changed(true));
    EXPECT_FALSE(already.changed(false));
    EXPECT_TRUE(already.changed(true));

    // `later` starts with false, so the first true after it opens the dashboard and the repeat of
    // true does not.
    SetupWatch later;
    EXPECT_FALSE(later.changed(false));
    EXPECT_TRUE(later.changed(true));
    EXPECT_FALSE(later.changed(true));
}
