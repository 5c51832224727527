// The menu-bar readout's content and its measured layout, with fonts whose
// measures the test chooses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "ZelApp/Views/MenuBar/Model/MenuBarPanelRules.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarReadout.h"
#include "FanUI/Core/ViewRules.h"

using namespace zel;
using Reading = MenuBarReadoutContent::Reading;
using Kind = Reading::Kind;

namespace {

// Fractional widths, so every "raised to the next whole point" shows.
class FakeMetrics : public ReadoutFontMetrics {
public:
    // The unit font measures only "rpm"; the value font measures only "°" and zeros, since the
    // layout measures zero-filled templates. Any other text measures 99, so an unexpected text
    // shows up as a huge width. Two rows scale every width by 0.75.
    double width(std::string_view text, ReadoutFont font, bool twoRows) const override {
        const double scale = twoRows ? 0.75 : 1.0;
        if (font == ReadoutFont::unit) return text == "rpm" ? 12.25 * scale : 99;
        if (text == "°") return 3.375 * scale;
        double w = 0;
        for (char c : text) w += c == '0' ? 6.625 * scale : 99;
        return w;
    }
    // Ascender plus descender gives 7 in one row and 6 in two, which the baseline checks below
    // subtract in halves.
    double ascender(ReadoutFont, bool twoRows) const override { return twoRows ? 8.5 : 10.5; }
    double descender(ReadoutFont, bool twoRows) const override { return twoRows ? -2.5 : -3.5; }
};

MenuBarSnapshot machine(std::vector<MenuBarSnapshot::Fan> fans = {{0, "Left", 1200}, {1, "Right", 1801}}) {
    MenuBarSnapshot m;
    // Highest 67.6 shows as "68" and average CPU 52.5 as "53". Highest CPU is 150, which still
    // shows, but 150.5 and 0 count as unusable. The default fans average (1200 + 1801) / 2 =
    // 1500.5, which reads "1500".
    m.tempEntries = menuBarTempEntries(41.4, 67.6, 52.5, 150,
                                       {{"TC0P", "CPU Proximity", SensorCategory::cpu, 150.5},
                                        {"TB0T", "Battery", SensorCategory::battery, 0}});
    m.fans = std::move(fans);
    return m;
}

MenuBarReadoutContent content(const MenuBarReadoutSettings& s, const MenuBarSnapshot& m = machine(),
                              const std::vector<MenuBarIndicator>& extras = {}, const std::string& order = "",
                              bool update = false) {
    // An empty `order` stores nothing, so the readings keep their default order.
    MemoryBytes bytes(order);
    return makeMenuBarReadoutContent(s, m, extras, MenuBarIndicatorOrder(bytes), update);
}

MenuBarReadoutSettings only(bool t1, bool t2, bool fan) {
    MenuBarReadoutSettings s;
    s.showTemperature = t1;
    s.showSecondTemperature = t2;
    s.showFanSpeed = fan;
    return s;
}

// The last group of the UUID takes exactly one added digit, so only n from 0 to 9 makes a valid
// text.
Uuid uuid(int n) { return *Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n)); }

}  // namespace

TEST(MenuBarReadoutContent, FixedReadings) {
    struct Case {
        const char* name;
        MenuBarReadoutSettings settings;
        TempUnit unit;
        std::vector<Reading> expected;
    };
    auto with = [](auto change) {
        MenuBarReadoutSettings s;
        change(s);
        return s;
    };
    // Temperature indexes follow the source positions: 4 is highest CPU, 5 is the first sensor, 2
    // is a separator, and anything out of range reads "--" titled "Temperature". Fan index 1 is
    // the average titled "Fan speed", 2 and up are the fans in turn, and past the last fan it
    // falls back to the average. In Fahrenheit, 67.6 °C becomes 153.68 and shows as "154".
    const std::vector<Case> cases{
        {"defaults: highest, average CPU, average fan", {}, TempUnit::celsius,
         {{Kind::temperature, "68", "Highest: 68°C"},
          {Kind::temperature, "53", "Average CPU: 53°C"},
          {Kind::fanSpeed, "1500", "Average RPM: 1500 rpm"}}},
        {"Fahrenheit", only(true, false, false), TempUnit::fahrenheit, {{Kind::temperature, "154", "Highest: 154°F"}}},
        {"150 is shown, 150.5 and 0 are not; a separator reads 0",
         with([](auto& s) {
             s.temperatureIndex = 4;
             s.secondTemperatureIndex = 5;
             s.showFanSpeed = false;
         }),
         TempUnit::celsius,
         {{Kind::temperature, "150", "Highest CPU: 150°C"}, {Kind::temperature, "--", "CPU Proximity: Unavailable"}}},
        {"a separator and a position past the end", with([](auto& s) {
             s.temperatureIndex = 2;
             s.secondTemperatureIndex = 99;
             s.showFanSpeed = false;
         }),
         TempUnit::celsius,
         {{Kind::temperature, "--", "Temperature: Unavailable"}, {Kind::temperature, "--", "Temperature: Unavailable"}}},
        {"negative index", with([](auto& s) {
             s.temperatureIndex = -1;
             s.showSecondTemperature = false;
             s.showFanSpeed = false;
         }),
         TempUnit::celsius, {{Kind::temperature, "--", "Temperature: Unavailable"}}},
        {"fan selector 1: the average, titled Fan speed", with([](auto& s) {
             s = only(false, false, true);
             s.fanIndex = 1;
         }),
         TempUnit::celsius, {{Kind::fanSpeed, "1500", "Fan speed: 1500 rpm"}}},
        {"fan selector 3: the second fan by name", with([](auto& s) {
             s = only(false, false, true);
             s.fanIndex = 3;
         }),
         TempUnit::celsius, {{Kind::fanSpeed, "1801", "Right: 1801 rpm"}}},
        {"fan selector past the fans: the average", with([](auto& s) {
             s = only(false, false, true);
             s.fanIndex = 7;
         }),
         TempUnit::celsius, {{Kind::fanSpeed, "1500", "Fan speed: 1500 rpm"}}},
    };
    for (const auto& c : cases) {
        auto m = machine();
        m.unit = c.unit;
        EXPECT_EQ(content(c.settings, m).readings, c.expected) << c.name;
    }
}

TEST(MenuBarReadoutContent, NoFansLeavesTheFixedFanReadingOut) {
    // Without fans the fixed fan reading is left out entirely, whereas an extra fan indicator
    // still shows "--".
    EXPECT_TRUE(content(only(false, false, true), machine({})).readings.empty());
}

// What is drawn and what is spoken agree, also for a speed below zero.
TEST(MenuBarReadoutContent, ANegativeSpeedIsDrawnAndSpokenAsZero) {
    auto s = only(false, false, true);
    s.fanIndex = 2;
    const auto c = content(s, machine({{0, "Left", -40}}));
    ASSERT_EQ(c.readings.size(), 1u);
    EXPECT_EQ(c.readings[0].value, "0");
    EXPECT_EQ(c.readings[0].label, "Left: 0 rpm");
}

TEST(MenuBarReadoutContent, ExtraIndicatorsResolveTheirSourcesById) {
    // The readings keep the list order here, since no order is stored and the fixed readings are
    // off. Unknown sources read "--" under a generic "unavailable" title, the disabled uuid(5) is
    // left out, and a known sensor whose reading is unusable keeps its own name.
    const std::vector<MenuBarIndicator> extras{
        {uuid(1), MenuBarIndicator::Kind::temperature, "averageCPU", true},
        {uuid(2), MenuBarIndicator::Kind::temperature, "sensor:GONE", true},
        {uuid(3), MenuBarIndicator::Kind::fanSpeed, "fan:1", true},
        {uuid(4), MenuBarIndicator::Kind::fanSpeed, "fan:9", true},
        {uuid(5), MenuBarIndicator::Kind::fanSpeed, "average", false},
        {uuid(6), MenuBarIndicator::Kind::temperature, "sensor:TB0T", true},
    };
    const auto c = content(only(false, false, false), machine(), extras);
    EXPECT_EQ(c.readings, (std::vector<Reading>{{Kind::temperature, "53", "Average CPU: 53°C"},
                                                {Kind::temperature, "--", "Temperature unavailable: Unavailable"},
                                                {Kind::fanSpeed, "1801", "Right: 1801 rpm"},
                                                {Kind::fanSpeed, "--", "Fan unavailable: Unavailable"},
                                                {Kind::temperature, "--", "Battery: Unavailable"}}));

    // Without fans a fan source that exists still has no value.
    const auto none = content(only(false, false, false), machine({}),
                              {{uuid(1), MenuBarIndicator::Kind::fanSpeed, "average", true}});
    EXPECT_EQ(none.readings, (std::vector<Reading>{{Kind::fanSpeed, "--", "Average RPM: Unavailable"}}));
}

TEST(MenuBarReadoutContent, FollowsTheStoredOrder) {
    const MenuBarIndicator extra{uuid(1), MenuBarIndicator::Kind::fanSpeed, "fan:0", true};
    const std::string order = R"(["fanSpeed",")" + extra.orderID() + R"(","temperature"])";
    // The stored order omits secondTemperature, so that reading ("Average CPU") is appended last.
    const auto c = content({}, machine(), {extra}, order);
    std::vector<std::string> labels;
    for (const auto& r : c.readings) labels.push_back(r.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Average RPM: 1500 rpm", "Left: 1200 rpm", "Highest: 68°C",
                                                "Average CPU: 53°C"}));

    // A hidden reading keeps its place for when it is shown again.
    auto hidden = content(only(true, true, false), machine(), {extra}, order);
    EXPECT_EQ(hidden.readings.front().label, "Left: 1200 rpm");
}

TEST(MenuBarReadoutContent, Descriptions) {
    // Both descriptions start with the app's name, then list each reading and, when an update is
    // available, a closing note. The spoken label joins these with ", " and the tooltip with line
    // breaks; with no readings only the name is left.
    const auto c = content(only(true, false, false), machine(), {}, "", true);
    EXPECT_EQ(c.accessibilityLabel(), "Veltrix, Highest: 68°C, Update available");
    EXPECT_EQ(c.toolTip(), "Veltrix\nHighest: 68°C\nUpdate available");
    EXPECT_EQ(content(only(false, false, false)).accessibilityLabel(), "Veltrix");
}

// Template widths: "000" = ceil(19.875) = 20, "00000" = ceil(33.125) = 34,
// "°" = 4, "rpm" = ceil(12.25) + 2 = 15. Two rows: "000" = 15, "00000" = 25,
// "°" = 3, "rpm" = 10 + 2 = 12.
TEST(MenuBarReadoutLayout, Widths) {
    const FakeMetrics metrics;
    struct Case {
        const char* name;
        MenuBarReadoutContent content;
        double width, height;
        std::vector<double> columns;
    };
    auto make = [](bool logo, bool units, std::vector<Kind> kinds, bool two, bool update) {
        MenuBarReadoutContent c;
        c.showLogo = logo;
        c.showUnits = units;
        c.twoRows = two;
        c.updateAvailable = update;
        for (Kind k : kinds) c.readings.push_back({k, "12", "x"});
        return c;
    };
    // The logo is 16 wide, and a row is 18 high, or 22 with two rows. The update dot adds 7, and
    // every gap between logo and columns is 4. Temperature columns are 20 + 4 = 24 and fan columns
    // 34 + 15 = 49. With two rows, column 0 stacks a temperature and a fan, max(15 + 3, 25 + 12) =
    // 37, and column 1 holds the odd temperature, 18.
    const std::vector<Case> cases{
        {"nothing to show: the logo", make(false, true, {}, false, false), 16, 18, {}},
        {"the logo and the update dot", make(false, true, {}, false, true), 23, 18, {}},
        {"two rows, nothing to show", make(false, true, {}, true, false), 16, 22, {}},
        {"logo, temperature, fan", make(true, true, {Kind::temperature, Kind::fanSpeed}, false, false),
         16 + 24 + 49 + 4 * 2, 18, {24, 49}},
        {"without units", make(false, false, {Kind::temperature, Kind::fanSpeed}, false, false), 20 + 34 + 4, 18,
         {20, 34}},
        {"two rows, three readings", make(false, true, {Kind::temperature, Kind::fanSpeed, Kind::temperature}, true,
                                          true),
         37 + 18 + 4 + 7, 22, {37, 18}},
    };
    for (const auto& c : cases) {
        const auto layout = layoutMenuBarReadout(c.content, metrics);
        EXPECT_EQ(layout.width, c.width) << c.name;
        EXPECT_EQ(layout.height, c.height) << c.name;
        EXPECT_EQ(layout.columnWidths, c.columns) << c.name;
        // The logo is laid out when asked for, or on its own when there are no readings.
        EXPECT_EQ(layout.logo.has_value(), c.content.showLogo || c.content.readings.empty()) << c.name;
    }
}

TEST(MenuBarReadoutLayout, PlacesValuesUnitsAndTheDot) {
    const FakeMetrics metrics;
    MenuBarReadoutContent c;
    c.showLogo = true;
    c.updateAvailable = true;
    c.readings = {{Kind::temperature, "48", "a"}, {Kind::fanSpeed, "--", "b"}};
    const auto one = layoutMenuBarReadout(c, metrics);
    ASSERT_EQ(one.items.size(), 2u);
    EXPECT_EQ(one.logo, (MenuBarReadoutLayout::Rect{0, 1, 16, 16}));
    // Columns start at logo 16 + gap 4 = 20, then at 20 + 24 + 4 = 48.
    EXPECT_EQ(one.columnLefts, (std::vector<double>{20, 48}));
    // A value ends where its column ends less the unit's width; here that is 44 - 4 for "°".
    EXPECT_EQ(one.items[0].valueRight, 20 + 24 - 4);
    EXPECT_EQ(one.items[0].unitRight, 44);
    EXPECT_EQ(one.items[0].unit, "°");
    // The baseline centres the text: half the height, 9, less half of ascender plus descender,
    // (10.5 - 3.5) / 2.
    EXPECT_EQ(one.items[0].baseline, 9 - (10.5 - 3.5) / 2);
    // For "--" the value still stops short of the 15 reserved for "rpm", which keeps it aligned
    // with the other rows.
    EXPECT_EQ(one.items[1].valueRight, 48 + 49 - 15) << "space for the unit stays reserved";
    EXPECT_FALSE(one.items[1].unit) << "no unit after --";
    EXPECT_EQ(one.updateDot, (MenuBarReadoutLayout::Rect{one.width - 5, 11, 5, 5}));

    c.twoRows = true;
    c.readings.push_back({Kind::fanSpeed, "900", "c"});
    // Two rows fill column by column: items 0 and 1 stack in column 0 and item 2 starts column 1.
    // Row 0 has the larger baseline, so y grows upward.
    const auto two = layoutMenuBarReadout(c, metrics);
    ASSERT_EQ(two.items.size(), 3u);
    // A 16-high logo is centred in the height: (18 - 16) / 2 = 1 with one row, (22 - 16) / 2 = 3
    // with two.
    EXPECT_EQ(two.logo, (MenuBarReadoutLayout::Rect{0, 3, 16, 16}));
    EXPECT_EQ(two.items[0].row, 0u);
    EXPECT_EQ(two.items[1].row, 1u);
    EXPECT_EQ(two.items[2].column, 1u);
    EXPECT_EQ(two.items[2].row, 0u) << "an odd last reading sits in the top row";
    EXPECT_EQ(two.items[0].baseline, 16.5 - 3);
    EXPECT_EQ(two.items[1].baseline, 5.5 - 3);
    EXPECT_EQ(two.items[2].unit, "rpm");
    EXPECT_EQ(two.items[2].unitFont, ReadoutFont::unit);
    EXPECT_EQ(two.updateDot->y, 15);
}

TEST(MenuBarPanelRules, SliderRules) {
    // A maximum at or below the minimum still gives a one-wide range starting at the minimum.
    EXPECT_EQ(fanSliderRange(1200, 6000), (SliderRange{1200, 6000}));
    EXPECT_EQ(fanSliderRange(3000, 3000), (SliderRange{3000, 3001}));
    EXPECT_EQ(fanSliderRange(3000, 10), (SliderRange{3000, 3001}));
    // Targets drop their fraction, and a negative or NaN value gives 0.
    EXPECT_EQ(manualTarget(1234.9), 1234);
    EXPECT_EQ(manualTarget(-0.5), 0);
    EXPECT_EQ(manualTarget(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(fanTileSliderName("Left Side"), "Left Side target");
}

TEST(MenuBarPanelRules, PanelReadings) {
    // Readings round half up to whole degrees after unit conversion (100 °C is 212°F). Zero,
    // negative, above-150 and NaN readings are unavailable.
    EXPECT_EQ(panelReading(100, TempUnit::fahrenheit), (FanReadingText{"212°", "212°"}));
    EXPECT_EQ(panelReading(47.5, TempUnit::celsius), (FanReadingText{"48°", "48°"}));
    for (double bad : {0.0, -3.0, 150.5, std::nan("")})
        EXPECT_EQ(panelReading(bad, TempUnit::celsius), FanReadingText::unavailable) << bad;
    // The bar fraction is clamped to 0...1, with 65 reading exactly half.
    EXPECT_EQ(FanTemperatureRowRules::barFraction(20), 0);
    EXPECT_EQ(FanTemperatureRowRules::barFraction(65), 0.5);
    EXPECT_EQ(FanTemperatureRowRules::barFraction(200), 1);
}
