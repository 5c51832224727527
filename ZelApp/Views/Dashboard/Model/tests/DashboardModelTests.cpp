/*
 * Exercises the dashboard's model functions with GoogleTest: page identifiers, the per-page
 * warning text derived from a DashboardAttention snapshot, cleanup of diagnostics text, and the
 * numeric rules behind temperature bars, fan gauges, sliders and page models. Most warning tests
 * start from healthy() and change one or two fields, so each expected string pins down a single
 * check. Table-driven tests loop over cases and stream the distinguishing inputs into the failure
 * message. Each test builds its own values and nothing is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/Dashboard/Model/DashboardModel.h"
#include "FanUI/Core/ViewRules.h"

using namespace zel;

namespace {

// Baseline in which loading is done, sensors have readings, fans exist, the helper runs and a rule
// is enabled. Fields not set here keep their defaults, and tests override the ones they probe.
DashboardAttention healthy() {
    DashboardAttention a;
    a.isLoading = false;
    a.sensorsEmpty = false;
    a.hasFans = true;
    a.helperRunning = true;
    a.anyRuleEnabled = true;
    return a;
}

// Expected warning texts shared by the fan-page table, so each case fits on one line.
constexpr const char* noFans = "This Mac has no controllable fans.";
constexpr const char* needsSetup = "Fan control needs setup. Enable the background helper.";
constexpr const char* noRules = "No enabled rules for the current power source. Add or enable a rule.";

}  // namespace

TEST(DashboardPages, RawValuesRoundTripAndUnknownOnesOpenOverview) {
    // Every page must survive a trip to its raw string and back. A missing, empty or differently
    // cased value falls back to overview, so matching is case-sensitive: "fan curves" fails where
    // "Fan Curves" gives curves.
    for (auto page : allDashboardPages) EXPECT_EQ(dashboardPage(rawValue(page)), page);
    EXPECT_EQ(rememberedDashboardPage(std::nullopt), DashboardPage::overview);
    EXPECT_EQ(rememberedDashboardPage(std::string("fan curves")), DashboardPage::overview);
    EXPECT_EQ(rememberedDashboardPage(std::string("")), DashboardPage::overview);
    EXPECT_EQ(rememberedDashboardPage(std::string("Fan Curves")), DashboardPage::curves);
    // These pin positions in allDashboardPages, so reordering the array fails here.
    EXPECT_EQ(rawValue(allDashboardPages[3]), "Rules");
    EXPECT_EQ(rawValue(allDashboardPages[7]), "Remote");
}

TEST(DashboardAttentionRules, SensorPagesWaitForTheFirstSample) {
    auto a = healthy();
    a.sensorsEmpty = true;
    // Empty sensors during loading are not yet a fault: both sensor pages stay quiet until loading
    // ends, then both warn. The fans page never shows this sensor warning.
    a.isLoading = true;
    EXPECT_EQ(pageWarning(DashboardPage::overview, a), std::nullopt);
    EXPECT_EQ(pageWarning(DashboardPage::temperatures, a), std::nullopt);
    a.isLoading = false;
    EXPECT_EQ(pageWarning(DashboardPage::overview, a), "Sensor readings are unavailable.");
    EXPECT_EQ(pageWarning(DashboardPage::temperatures, a), "Sensor readings are unavailable.");
    EXPECT_EQ(pageWarning(DashboardPage::fans, a), std::nullopt);
}

TEST(DashboardAttentionRules, FanPagesInOrderOfTheirChecks) {
    struct Case {
        bool hasFans, operation, running, rules;
        DashboardPage page;
        std::optional<std::string> expected;
        bool known = true;  // the machine has said which fans it has
        bool othersOnly = false;  // only another account may set up the helper
    };
    // The rows trace the order of checks. Unknown fans silence everything. Next, no fans gives
    // noFans on every fan page. Next, a helper that is neither running nor busy and not limited to
    // other accounts gives needsSetup. Only then does the rules page, and no other page, report
    // noRules. Example: fans present, helper stopped, no operation, others-only; setup is skipped,
    // so fans is quiet and rules falls through to noRules.
    const Case cases[] = {
        // Not answered yet: no fans is no answer, whatever the helper does,
        // and nothing to attend to (the window says the readings are paused).
        {false, false, false, false, DashboardPage::fans, std::nullopt, false},
        {false, false, true, true, DashboardPage::rules, std::nullopt, false},
        {false, true, true, true, DashboardPage::curves, std::nullopt, false},
        {false, false, false, false, DashboardPage::fans, noFans},
        {false, false, true, true, DashboardPage::rules, noFans},
        {false, true, true, true, DashboardPage::profiles, noFans},
        {true, false, false, true, DashboardPage::curves, needsSetup},
        {true, false, false, false, DashboardPage::rules, needsSetup},
        // Nothing to set up from this account.
        {true, false, false, true, DashboardPage::fans, std::nullopt, true, true},
        {true, false, false, false, DashboardPage::rules, noRules, true, true},
        // A running check or removal hides the setup text whatever the state.
        {true, true, false, true, DashboardPage::fans, std::nullopt},
        {true, true, false, false, DashboardPage::rules, noRules},
        {true, false, true, false, DashboardPage::rules, noRules},
        {true, false, true, false, DashboardPage::fans, std::nullopt},
        {true, false, true, false, DashboardPage::profiles, std::nullopt},
        {true, false, true, false, DashboardPage::curves, std::nullopt},
        {true, false, true, true, DashboardPage::rules, std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = healthy();
        a.hasFans = c.hasFans;
        a.fansKnown = c.known;
        a.helperOperationRunning = c.operation;
        a.helperRunning = c.running;
        a.anyRuleEnabled = c.rules;
        a.helperOnlyByOthers = c.othersOnly;
        // The page name and fan flags are streamed so a failing row can be identified.
        EXPECT_EQ(pageWarning(c.page, a), c.expected) << rawValue(c.page) << " fans=" << c.hasFans << " known=" << c.known;
    }
}

TEST(DashboardAttentionRules, DiagnosticsJoinFailingRowsAndIgnoreABatteryTheMacLacks) {
    auto a = healthy();
    // Each row is title, text, passing flag and symbol. Only rows whose flag is false are joined,
    // as "Title: text" separated by single spaces. The symbol plays no part in the warning.
    a.diagnostics = {{"Last Shutdown", "Normal", true, "power"},
                     {"Fans", "No fans found", false, "fanblades"},
                     {"Sensors", "2 sensors failed", false, "thermometer.medium"},
                     {"Battery", "Service recommended", false, "battery.75percent"}};
    // Without an internal battery, the failing Battery row is dropped. When that was the only row,
    // the result is nullopt rather than an empty string.
    a.hasInternalBattery = false;
    EXPECT_EQ(pageWarning(DashboardPage::diagnostics, a), "Fans: No fans found Sensors: 2 sensors failed");
    a.hasInternalBattery = true;
    EXPECT_EQ(pageWarning(DashboardPage::diagnostics, a),
              "Fans: No fans found Sensors: 2 sensors failed Battery: Service recommended");
    a.diagnostics = {{"Battery", "Service recommended", false, "battery.75percent"}};
    a.hasInternalBattery = false;
    EXPECT_EQ(pageWarning(DashboardPage::diagnostics, a), std::nullopt);
}

// While the machine does not answer, the checks of its live readings wait
// (as the page says): a verdict from before the pause marks nothing; what
// the machine told before it stopped (the battery) still does. The battery's
// reading is read with its commas where they belong.
TEST(DashboardAttentionRules, DiagnosticsMarkNoVerdictOfReadingsThatWait) {
    auto a = healthy();
    a.hasInternalBattery = true;
    // The fifth field marks the Fans row as a check of live readings. With readingsPaused it is
    // skipped while the Battery row still counts, and the battery's " , " is tightened to ", " in
    // the joined text.
    a.diagnostics = {{"Fans", "No fans found", false, "fanblades", true},
                     {"Battery", "Condition: Poor , (X) , Charge Cycle Count: 500", false, "battery.75percent"}};
    EXPECT_EQ(pageWarning(DashboardPage::diagnostics, a),
              "Fans: No fans found Battery: Condition: Poor, (X), Charge Cycle Count: 500");
    a.readingsPaused = true;
    EXPECT_EQ(pageWarning(DashboardPage::diagnostics, a), "Battery: Condition: Poor, (X), Charge Cycle Count: 500");
    a.diagnostics.pop_back();
    // Removing Battery leaves only the waiting Fans verdict, so the paused page has nothing to
    // warn about.
    EXPECT_EQ(pageWarning(DashboardPage::diagnostics, a), std::nullopt);
}

TEST(DiagnosticsPageRules, TheBatteryReadingIsShownWithoutASpaceBeforeItsCommas) {
    // The space before each comma is removed, including inside parentheses. Text without " ,"
    // passes through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"Condition: Good , Charge Cycle Count: 212", "Condition: Good, Charge Cycle Count: 212"},
        {"Condition: Permanent Failure , (A, B) , Charge Cycle Count: 3",
         "Condition: Permanent Failure, (A, B), Charge Cycle Count: 3"},
        {"Condition: Fair - Service Recommended", "Condition: Fair - Service Recommended"},
        {"All fans are working.", "All fans are working."},
    };
    for (const auto& [stored, shown] : cases) {
        EXPECT_EQ(diagnosticShownText(stored), shown);
        // The page model must apply the same cleanup to card text, so the warning and the card
        // agree.
        const auto page = diagnosticsPageModel({{"Battery", stored, true, "battery.75percent"}});
        EXPECT_EQ(page.cards.at(0).text, shown);
    }
}

TEST(DashboardAttentionRules, RemoteShowsTheAgentsError) {
    auto a = healthy();
    EXPECT_EQ(pageWarning(DashboardPage::remote, a), std::nullopt);
    // The agent's error is used verbatim as the warning. The spoken form prefixes "Needs
    // attention: ".
    a.remoteError = "Offline";
    EXPECT_EQ(pageWarning(DashboardPage::remote, a), "Offline");
    EXPECT_EQ(warningSpokenLabel("Offline"), "Needs attention: Offline");
}

TEST(DashboardComponents, TemperatureBarFractionAndMarker) {
    // The bar maps 20° to 0 and 110° to 1 linearly, clamped at both ends: 65 gives (65-20)/90 =
    // 0.5, and 100 gives 80/90 = 8/9. NaN reads as empty and infinity as full.
    EXPECT_EQ(FanTemperatureRowRules::barFraction(20), 0);
    EXPECT_EQ(FanTemperatureRowRules::barFraction(-5), 0);
    EXPECT_DOUBLE_EQ(FanTemperatureRowRules::barFraction(65), 0.5);
    EXPECT_EQ(FanTemperatureRowRules::barFraction(110), 1);
    EXPECT_EQ(FanTemperatureRowRules::barFraction(400), 1);
    EXPECT_EQ(FanTemperatureRowRules::barFraction(std::nan("")), 0);
    EXPECT_EQ(FanTemperatureRowRules::barFraction(std::numeric_limits<double>::infinity()), 1);
    EXPECT_DOUBLE_EQ(FanTemperatureRowRules::barFraction(100), 8.0 / 9.0);
    // The marker shows only when a maximum is known and strictly above the current reading.
    EXPECT_FALSE(temperatureBarShowsMarker(50, 50));
    EXPECT_FALSE(temperatureBarShowsMarker(50, std::nullopt));
    EXPECT_FALSE(temperatureBarShowsMarker(60, 50));
    EXPECT_TRUE(temperatureBarShowsMarker(50, 100));
}

TEST(DashboardComponents, FanGaugeFractionAndSpokenLabel) {
    // A zero or negative maximum yields 0 instead of being divided by. Otherwise rpm/max is
    // clamped to 0…1: 1500/6000 = 0.25, and 7000/6000 is capped at 1.
    EXPECT_EQ(fanGaugeFraction(1800, 0), 0);
    EXPECT_EQ(fanGaugeFraction(1800, -1), 0);
    EXPECT_EQ(fanGaugeFraction(7000, 6000), 1);
    EXPECT_EQ(fanGaugeFraction(-10, 6000), 0);
    EXPECT_DOUBLE_EQ(fanGaugeFraction(1500, 6000), 0.25);
    EXPECT_EQ(fanGaugeSpokenLabel("Left Fan", 1800), "Left Fan, 1800 revolutions per minute");
}

TEST(FansPageRules, ModeExplanations) {
    // Each mode's text depends on both flags: manual reads differently with the first flag off,
    // and autoBoost reads differently with the second flag on.
    EXPECT_EQ(fansModeExplanation(FanControlType::system, true, true), "The system is in control of the fans.");
    EXPECT_EQ(fansModeExplanation(FanControlType::manual, true, false),
              "Fans hold the speeds you set. The system will not raise them when the Mac heats up.");
    EXPECT_EQ(fansModeExplanation(FanControlType::manual, false, false), "Fans run at full speed.");
    EXPECT_EQ(fansModeExplanation(FanControlType::autoBoost, false, true),
              "A rule is active: fans are boosted until its sensor cools down.");
    EXPECT_EQ(fansModeExplanation(FanControlType::autoBoost, true, false),
              "Watching your rules. The system controls the fans until a rule triggers.");
}

TEST(FansPageRules, RangeSliderAndLinkToggle) {
    // Numbers print without separators, and a zero range still renders.
    EXPECT_EQ(fanRangeText(1200, 6500), "Range 1200 to 6500 rpm");
    EXPECT_EQ(fanRangeText(0, 0), "Range 0 to 0 rpm");
    EXPECT_EQ(fanRangeText(12000, 65000), "Range 12000 to 65000 rpm");
    // Slider values truncate to whole rpm, and NaN becomes 0.
    EXPECT_EQ(sliderRequest(2500.9), 2500);
    EXPECT_EQ(sliderRequest(std::nan("")), 0);
    FanCardModel same{FanNumber(0), "Fan", FanRPM(2000), FanRPM(2000), FanRPM(0), FanRPM(2000)};
    // With every rpm field at 2000, the maximum comes out one above that shared value.
    EXPECT_EQ(same.sliderMaximum(), 2001);
    FansPageModel page{{same}, "", true};
    // The link toggle needs at least two fans and visible sliders.
    EXPECT_FALSE(page.showsLinkToggle());
    page.fans.push_back(same);
    EXPECT_TRUE(page.showsLinkToggle());
    page.showsSliders = false;
    EXPECT_FALSE(page.showsLinkToggle());
}

TEST(TemperaturesPageRules, CardsPerGroupWithReadingsAndMaxima) {
    using G = SensorCategory::Group;
    // Rows are id, name, group, reading and maximum. The battery row carries a 0 reading and a NaN
    // maximum to exercise the unavailable forms.
    const std::vector<Store::SensorRow> sensors{
        {"TC0P", "CPU Proximity", G::cpu, 52.5, 61},
        {"TB0T", "Battery", G::battery, 0, std::nan("")},
        {"TC1C", "CPU Core 1", G::cpu, 48, 48},
    };
    const std::vector<Store::GroupSummary> groups{{G::cpu, 52.5, 2}, {G::gpu, 40, 0}, {G::battery, 0, 1}};
    auto page = temperaturesPageModel(sensors, groups, false);
    // Groups with a zero count get no card. Remaining cards follow the order of the groups vector,
    // and rows keep sensor order within a group.
    ASSERT_EQ(page.groups.size(), 2u);  // no empty GPU card
    EXPECT_EQ(page.groups[0].title, "CPU");
    EXPECT_EQ(page.groups[0].symbol, "cpu");
    ASSERT_EQ(page.groups[0].rows.size(), 2u);
    // 52.5 rounds to 53 for display.
    EXPECT_EQ(page.groups[0].rows[0].reading.display, "53°");
    EXPECT_EQ(page.groups[0].rows[0].maxDisplay(), "max 61°");
    EXPECT_EQ(page.groups[0].rows[1].id, "TC1C");
    const auto& battery = page.groups[1].rows[0];
    // A 0 reading shows as unavailable, and a NaN maximum prints "--" and is spoken as
    // "Unavailable".
    EXPECT_EQ(battery.reading, FanReadingText::unavailable);
    EXPECT_EQ(battery.maxDisplay(), "max --");
    EXPECT_EQ(battery.maxSpoken(), "Maximum Unavailable");

    auto f = temperaturesPageModel(sensors, groups, true);
    // Fahrenheit changes only the display: 52.5 × 9/5 + 32 = 126.5, shown as 127°, while the
    // stored max stays 61.
    EXPECT_EQ(f.groups[0].rows[0].reading.display, "127°");
    EXPECT_EQ(f.groups[0].rows[0].max, 61);  // the maxima stay in Celsius
    // No sensors and no groups give no cards.
    EXPECT_TRUE(temperaturesPageModel({}, {}, false).groups.empty());
}

// A frozen reading never looks live: while the machine does not answer the
// page's line stops calling its readings live, no reading keeps a
// temperature colour, and Manual's targets wait.
TEST(TemperaturesPageRules, PausedReadingsAreDimmedAndNotCalledLive) {
    using G = SensorCategory::Group;
    const std::vector<Store::SensorRow> sensors{{"TC0P", "CPU Proximity", G::cpu, 72, 80},
                                                {"TB0T", "Battery", G::battery, 31, 35}};
    const std::vector<Store::GroupSummary> groups{{G::cpu, 72, 1}, {G::battery, 31, 1}};
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "live");
        // The flag is set after the model is built, so explanation, tint and sliders all read
        // readingsPaused when they are called.
        auto page = temperaturesPageModel(sensors, groups, false);
        page.readingsPaused = paused;
        EXPECT_EQ(std::string(page.explanation()),
                  paused ? "Last readings with the maximum seen since launch (marker)."
                         : "Live readings with the maximum seen since launch (marker).");
        for (const double celsius : {30.0, 72.0, 99.0})
            EXPECT_EQ(FanReadingText::tint(celsius, paused), paused ? std::nullopt : std::optional(celsius));
        FansPageModel fans;
        fans.showsSliders = true;
        fans.readingsPaused = paused;
        // With sliders shown, whether they are enabled follows readingsPaused alone.
        EXPECT_EQ(fans.slidersEnabled(), !paused);
    }
}
