// The overview's charts, tiles and the diagnostics cards as plain values.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/Dashboard/Model/DashboardModel.h"

using namespace zel;

namespace {

// A reading that was not taken; charts must break their lines at it.
const double lost = std::numeric_limits<double>::quiet_NaN();
constexpr double t0 = 1'700'000'000;  // a whole hour in UTC

// Samples are two seconds apart: id 3 is dated t0 + 6 s.
Store::Sample sample(int64_t id, double hottest, double cpu, std::vector<int64_t> fans = {}) {
    Store::Sample s;
    s.id = id;
    s.date = rt::WallTime(std::chrono::duration_cast<rt::WallTime::duration>(
        std::chrono::duration<double>(t0 + 2.0 * static_cast<double>(id))));
    s.hottest = hottest;
    s.cpu = cpu;
    s.fanRPM = std::move(fans);
    return s;
}

// The y values of each segment, so a broken line shows as separate lists.
std::vector<std::vector<double>> ys(const ChartSeries& series) {
    std::vector<std::vector<double>> out;
    for (const auto& segment : series.segments) {
        out.emplace_back();
        for (const auto& p : segment) out.back().push_back(p.y);
    }
    return out;
}

// Time labels depend on the local zone; pinning TZ to UTC makes them fixed.
struct UTC : ::testing::Test {
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

// Zero, NaN, below zero and above 150 all break a line, while 150 itself is kept: hottest splits
// at samples 1 and 2, CPU at 3 and 4.
TEST(DashboardCharts, LostReadingsBreakTheLineInEitherUnit) {
    const std::vector<Store::Sample> history{sample(0, 45.3, 40), sample(1, 0, 41),  sample(2, lost, 42),
                                             sample(3, 50, 151),  sample(4, 51, -3), sample(5, 150, 44)};
    auto c = temperatureHistoryChart(history, TempUnit::celsius);
    EXPECT_EQ(c.yTitle, "°C");
    EXPECT_EQ(c.xTitle, "Time");
    ASSERT_EQ(c.series.size(), 2u);
    EXPECT_EQ(c.series[0].name, "Hottest");
    EXPECT_EQ(c.series[1].name, "CPU average");
    EXPECT_EQ(ys(c.series[0]), (std::vector<std::vector<double>>{{45.3}, {50, 51, 150}}));
    EXPECT_EQ(ys(c.series[1]), (std::vector<std::vector<double>>{{40, 41, 42}, {44}}));
    // The second hottest segment starts at sample 3, dated 6 s after sample 0.
    EXPECT_EQ(c.series[0].segments[1][0].x - c.series[0].segments[0][0].x, 6);

    auto f = temperatureHistoryChart(history, TempUnit::fahrenheit);
    EXPECT_EQ(f.yTitle, "°F");
    ASSERT_EQ(f.series[0].segments.size(), 2u);
    // 45.3 °C is 45.3 × 1.8 + 32 = 113.54 °F, and 150 °C is 302 °F.
    EXPECT_NEAR(f.series[0].segments[0][0].y, 113.54, 1e-9);
    EXPECT_NEAR(f.series[0].segments[1][2].y, 302, 1e-9);
    // The scale holds every plotted value, in the unit plotted.
    EXPECT_LE(f.y.lower, 104);
    EXPECT_GE(f.y.upper, 302);

    // No samples, or only lost readings, give an empty chart.
    EXPECT_TRUE(temperatureHistoryChart({}, TempUnit::celsius).isEmpty());
    EXPECT_TRUE(temperatureHistoryChart({sample(0, lost, 0)}, TempUnit::celsius).isEmpty());
}

TEST(DashboardCharts, TemperatureScaleNeverZoomsIntoSensorNoise) {
    // A quiet Mac wobbling within one degree: the scale spans at least ten
    // degrees (eighteen in Fahrenheit) around it, in whole-degree ticks of
    // one format.
    std::vector<Store::Sample> history;
    // Sixty samples wobble about half a degree around 47.7 °C while the CPU alternates between
    // 47.2 and 47.4.
    for (int64_t i = 0; i < 60; ++i)
        history.push_back(sample(i, 47.7 + 0.5 * std::sin(static_cast<double>(i)), 47.2 + 0.2 * static_cast<double>(i % 2)));
    for (auto unit : {TempUnit::celsius, TempUnit::fahrenheit}) {
        const auto c = temperatureHistoryChart(history, unit);
        EXPECT_GE(c.y.upper - c.y.lower, temperatureChartMinimumSpan(unit)) << static_cast<int>(unit);
        ASSERT_GE(c.y.ticks.size(), 3u);
        for (const auto& tick : c.y.ticks) {
            EXPECT_EQ(tick.value, std::round(tick.value)) << tick.label;
            EXPECT_EQ(tick.label.find('.'), std::string::npos) << tick.label;
        }
        // The data sits in the middle, not against an edge.
        const double middle = (c.y.lower + c.y.upper) / 2;
        const double data = unit == TempUnit::celsius ? 47.6 : 47.6 * 1.8 + 32;
        EXPECT_NEAR(middle, data, temperatureChartMinimumSpan(unit) * 0.3);
    }
    // A real swing is shown as it is, not widened.
    const auto swing = temperatureHistoryChart({sample(0, 40, 38), sample(1, 95, 80)}, TempUnit::celsius);
    const auto plain = valueScale(38, 95, 5, false, 0, false);
    EXPECT_EQ(swing.y.lower, plain.lower);
    EXPECT_EQ(swing.y.upper, plain.upper);
    // Speeds that start at zero stay there when widened.
    const auto speeds = valueScale(0, 0.5, 5, true, 10);
    EXPECT_EQ(speeds.lower, 0);
    EXPECT_GE(speeds.upper, 10);
}

// 305 samples, two seconds apart, of which only the newest historyLimit are drawn.
TEST(DashboardCharts, NeverMoreThanTheStoresHistoryPerSeries) {
    std::vector<Store::Sample> history;
    for (int64_t i = 0; i < 305; ++i) history.push_back(sample(i, 50 + static_cast<double>(i % 7), 45, {2000, 2100}));
    auto c = temperatureHistoryChart(history, TempUnit::celsius);
    EXPECT_EQ(c.series[0].pointCount(), Store::historyLimit);
    // The first kept sample is id 5, dated t0 + 10 s.
    EXPECT_EQ(c.series[0].segments[0].front().x, t0 + 10);  // the oldest five dropped
    auto fans = fanSpeedChart(history, {"Left", "Right"});
    EXPECT_EQ(fans.series[1].pointCount(), Store::historyLimit);
}

// A fan's series follows its position in each sample; a missing or negative entry breaks that
// fan's line.
TEST(DashboardCharts, FanPositionsKeepTheirNamesAndGaps) {
    const std::vector<Store::Sample> history{sample(0, 50, 50, {1800, 2000, 2200}), sample(1, 50, 50, {1850, -1}),
                                             sample(2, 50, 50, {1900, 2100, 2300})};
    auto c = fanSpeedChart(history, {"Left Fan", "Right Fan"});
    EXPECT_EQ(c.yTitle, "RPM");
    ASSERT_EQ(c.series.size(), 3u);
    EXPECT_EQ(c.series[0].name, "Left Fan");
    // Positions with no given name are called "Fan N", counting from 1.
    EXPECT_EQ(c.series[2].name, "Fan 3");
    EXPECT_EQ(ys(c.series[0]), (std::vector<std::vector<double>>{{1800, 1850, 1900}}));
    EXPECT_EQ(ys(c.series[1]), (std::vector<std::vector<double>>{{2000}, {2100}}));
    EXPECT_EQ(ys(c.series[2]), (std::vector<std::vector<double>>{{2200}, {2300}}));
    EXPECT_EQ(c.y.lower, 0);  // speeds read from zero
    EXPECT_GE(c.y.upper, 2300);
    EXPECT_EQ(historyFanName(0, {}), "Fan 1");
    // Fans at rest still get a scale to draw.
    auto rest = fanSpeedChart({sample(0, 50, 50, {0, 0})}, {"A", "B"});
    EXPECT_GT(rest.y.upper, 0);
}

// Each case: data range, whether zero must be included, expected lower bound, least upper bound
// and every tick label.
TEST(DashboardCharts, ValueScalesHaveRoundTicksAroundTheData) {
    struct Case {
        double low, high;
        bool zero;
        double lower, upper;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {50.2, 63.0, false, 50, 65, {"50", "55", "60", "65"}},
        {113.54, 302, false, 100, 350, {"100", "150", "200", "250", "300", "350"}},
        {48, 48, false, 45, 51, {"45", "46", "47", "48", "49", "50", "51"}},
        // One format for every tick: "45.0" beside "47.5".
        {42.6, 55, false, 42.5, 55, {"42.5", "45.0", "47.5", "50.0", "52.5", "55.0"}},
        {1800, 2300, true, 0, 2500, {"0", "500", "1000", "1500", "2000", "2500"}},
        {-0.4, 0.3, false, -0.4, 0.4, {"-0.4", "-0.2", "0.0", "0.2", "0.4"}},
    };
    for (const auto& c : cases) {
        auto s = valueScale(c.low, c.high, 5, c.zero);
        EXPECT_DOUBLE_EQ(s.lower, c.lower) << c.low;
        EXPECT_GE(s.upper, c.upper - 1e-9) << c.low;
        std::vector<std::string> labels;
        for (const auto& t : s.ticks) labels.push_back(t.label);
        EXPECT_EQ(labels, c.labels) << c.low;
        EXPECT_LE(s.lower, c.low);
        EXPECT_GE(s.upper, c.high);
    }
}

// Ticks fall on round clock times inside the span; the label format matches the span, minutes for
// ten minutes and seconds for eighteen seconds.
TEST_F(UTC, TimeTicksFallOnRoundClockTimes) {
    struct Case {
        double first, last;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {t0 + 10, t0 + 610, {"22:14", "22:16"}},
        {t0 + 2, t0 + 20, {"22:13:25", "22:13:30"}},
        {t0 + 1, t0 + 3599, {"22:15"}},
    };
    for (const auto& c : cases) {
        auto s = timeScale(c.first, c.last);
        EXPECT_EQ(s.lower, c.first);
        EXPECT_EQ(s.upper, c.last);
        ASSERT_FALSE(s.ticks.empty());
        EXPECT_EQ(s.ticks.front().label, c.labels.front()) << c.first - t0;
        for (const auto& t : s.ticks) {
            EXPECT_GE(t.value, s.lower);
            EXPECT_LE(t.value, s.upper);
        }
    }
    // One sample: a minute around it.
    auto one = timeScale(t0, t0);
    EXPECT_EQ(one.upper - one.lower, 60);
}

// A single point gives no pieces; two points give one piece with its controls at the thirds, 1 and
// 2 on a 0 to 3 line.
TEST(DashboardCharts, SmoothLinesPassThroughEveryPointAndNeverRunBackwards) {
    EXPECT_TRUE(smoothLine({{0, 0}}).empty());
    auto straight = smoothLine({{0, 0}, {3, 3}});
    ASSERT_EQ(straight.size(), 1u);
    EXPECT_DOUBLE_EQ(straight[0].control1.x, 1);
    EXPECT_DOUBLE_EQ(straight[0].control2.y, 2);

    const std::vector<ChartPoint> points{{0, 10}, {1, 80}, {2, 12}, {20, 11}, {21, 11}};
    auto pieces = smoothLine(points);
    ASSERT_EQ(pieces.size(), 4u);
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].from, points[i]);
        EXPECT_EQ(pieces[i].to, points[i + 1]);
        // Each piece's controls stay between its end points' x, so the drawn line never runs back
        // in time.
        EXPECT_GE(pieces[i].control1.x, points[i].x);
        EXPECT_LE(pieces[i].control2.x, points[i + 1].x);
    }
    // Points on a line stay on it.
    for (const auto& p : smoothLine({{0, 0}, {1, 2}, {2, 4}, {3, 6}})) {
        EXPECT_NEAR(p.control1.y, 2 * p.control1.x, 1e-9);
        EXPECT_NEAR(p.control2.y, 2 * p.control2.x, 1e-9);
    }
}

// The hottest tile is tinted by its value; a missing CPU average reads as unavailable and is left
// neutral.
TEST(OverviewPageRules, TilesReadingsAndNeutralColours) {
    OverviewInputs in;
    in.isLoading = false;
    in.highest = 150;
    in.highestName = "GPU Cluster";
    in.averageCPU = lost;
    in.averageComputer = 45.3;
    in.sensorCount = 1;
    in.groups = {{SensorCategory::Group::cpu, 0, 2}, {SensorCategory::Group::gpu, 150, 1}};
    in.hardware.isAppleSilicon = true;
    in.hardware.efficiencyCores = 4;
    auto page = overviewPageModel(in);
    ASSERT_EQ(page.tiles.size(), 3u);
    EXPECT_EQ(page.tiles[0].title, "Hottest");
    EXPECT_EQ(page.tiles[0].reading.display, "150°");
    EXPECT_EQ(page.tiles[0].subtitle, "GPU Cluster");
    EXPECT_EQ(page.tiles[0].tint, 150);
    EXPECT_EQ(page.tiles[1].reading, FanReadingText::unavailable);
    EXPECT_EQ(page.tiles[1].tint, std::nullopt);  // neutral, not the hottest colour
    EXPECT_EQ(page.tiles[1].subtitle, "Performance and efficiency cores");
    // The sensor count is written with "sensors" even for one.
    EXPECT_EQ(page.tiles[2].subtitle, "1 sensors");
    EXPECT_FALSE(page.fanChart.has_value());  // no fans, no fan chart
    ASSERT_EQ(page.groups.size(), 2u);
    // A group reading of 0 is treated as no reading: shown "--" and untinted.
    EXPECT_EQ(page.groups[0].reading.display, "--");
    EXPECT_EQ(page.groups[0].tint, std::nullopt);
    EXPECT_EQ(page.groups[1].title, "GPU");

    in.unit = TempUnit::fahrenheit;
    in.fanNames = {"Left Fan"};
    page = overviewPageModel(in);
    EXPECT_EQ(page.tiles[0].reading.display, "302°");
    // The computer average of 45.3 °C is 113.54 °F, shown rounded as 114°.
    EXPECT_EQ(page.tiles[2].reading.display, "114°");
    EXPECT_TRUE(page.fanChart.has_value());
    EXPECT_EQ(page.temperatureChart.yTitle, "°F");

    // Zero, negatives, anything above 150, NaN and infinity give no tint.
    for (double invalid : {0.0, -5.0, 150.5, lost, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(temperatureTint(invalid), std::nullopt) << invalid;
}

TEST(OverviewPageRules, TheCPUSubtitleFitsTheMachine) {
    HardwareInfo intel;
    intel.performanceCores = 8;
    HardwareInfo oneLevel;
    oneLevel.isAppleSilicon = true;
    oneLevel.performanceCores = 8;
    HardwareInfo twoLevels = oneLevel;
    twoLevels.efficiencyCores = 4;
    EXPECT_EQ(cpuAverageSubtitle(intel), "Processor cores");
    EXPECT_EQ(cpuAverageSubtitle(oneLevel), "Performance cores");
    EXPECT_EQ(cpuAverageSubtitle(twoLevels), "Performance and efficiency cores");
}

// A row whose text is AppModel::checkingText is checking whatever its good flag says; otherwise
// good means passed and not good means failed.
TEST(DiagnosticsPageRules, CardsAreCheckingPassedOrFailed) {
    const std::vector<Store::DiagnosticRow> rows{
        {"Last Shutdown", std::string(AppModel::checkingText), true, "power"},
        {"Fans", "All fans are working.", true, "fanblades"},
        {"Sensors", "These sensors may not be working properly: sensor group 1", false, "thermometer.medium"},
        {"Battery", std::string(AppModel::checkingText), false, "battery.75percent"},
    };
    auto page = diagnosticsPageModel(rows);
    ASSERT_EQ(page.cards.size(), 4u);
    const DiagnosticState expected[] = {DiagnosticState::checking, DiagnosticState::passed, DiagnosticState::failed,
                                        DiagnosticState::checking};
    const char* symbols[] = {"circle.dashed", "checkmark.circle.fill", "exclamationmark.triangle.fill", "circle.dashed"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(page.cards[i].state, expected[i]) << i;
        EXPECT_EQ(page.cards[i].statusSymbol(), symbols[i]) << i;
        EXPECT_EQ(page.cards[i].title, rows[i].title);
        EXPECT_EQ(page.cards[i].symbol, rows[i].symbol);
    }
    EXPECT_EQ(page.cards[2].statusSpoken(), "Needs attention");
}

// While the machine does not answer, a check drawn from its readings is no
// verdict, passed or failed: Fans and Sensors wait, and say for what. The
// last shutdown and the battery's health, told before it stopped, stand.
TEST(DiagnosticsPageRules, ChecksOfTheLiveReadingsWaitWhileTheMacDoesNotAnswer) {
    const std::vector<Store::DiagnosticRow> rows{
        {"Last Shutdown", "Normal shutdown", true, "power"},
        {"Fans", "Idle under system control: Left Side. Zero RPM can be normal at low load.", true, "fanblades", true},
        {"Sensors", "Temperature sensors appear to be working properly.", true, "thermometer.medium", true},
        {"Battery", "Battery health is normal.", true, "battery.75percent"},
    };
    // Both passing and failing rows are tried: rows marked as of live readings wait either way,
    // and the rest stay identical to the live cards.
    for (const bool failing : {false, true}) {
        auto shown = rows;
        for (auto& row : shown) row.good = !failing;
        const auto live = diagnosticsPageModel(shown);
        const auto paused = diagnosticsPageModel(shown, true);
        ASSERT_EQ(paused.cards.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(rows[i].title + (failing ? " failing" : " passing"));
            const bool ofReadings = rows[i].ofLiveReadings;
            EXPECT_EQ(live.cards[i].state, failing ? DiagnosticState::failed : DiagnosticState::passed);
            if (!ofReadings) {
                EXPECT_EQ(paused.cards[i], live.cards[i]);
                continue;
            }
            EXPECT_EQ(paused.cards[i].state, DiagnosticState::waiting);
            EXPECT_EQ(paused.cards[i].text, "Waiting for your Mac to answer.");
            EXPECT_EQ(paused.cards[i].statusSymbol(), "pause.circle");
            EXPECT_EQ(paused.cards[i].statusSpoken(), "Waiting");
            EXPECT_EQ(paused.cards[i].title, rows[i].title);
            EXPECT_EQ(paused.cards[i].symbol, rows[i].symbol);
        }
    }
}
