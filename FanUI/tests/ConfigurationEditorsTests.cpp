/*
 * Unit tests for the editor models behind the fan configuration forms: the curve chart's geometry
 * and drag model, the curve fields, decimal text, the rules list, the cooling setup form, the
 * profile fields and the profile picker. Each model is built over a Binding whose getter returns a
 * local value and whose setter writes it back, sometimes counting writes. Tests can therefore
 * change that local value directly and see the model read the change on its next call. Shared
 * helpers supply curves, a fixed plot, a two-fan capability list and rules that differ only in
 * their threshold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "FanUI/Core/ConfigurationEditors.h"

using namespace zel;
using Chart = FanCurveChartRules::Vec;
using FanCurveChartRules::Plot;

namespace {

// Each call gets a new random id, so a test that compares curves compares copies of one curve
// rather than two calls.
FanCurve curveWith(std::vector<FanCurvePoint> points) {
    FanCurve c;
    c.id = Uuid::random();
    c.name = "Curve";
    c.sensor = "cpu.highest";
    c.points = std::move(points);
    return c;
}

// A plot 240 wide and 200 high, 30 from the left and 10 from the top: one
// degree is 2 points, one percent 2 points.
const Plot plot{30, 10, 240, 200};

// Maps degrees and percent onto the plot above: x = 30 + 2·celsius, and y counts down from the
// top, so 100% sits at 10 and 0% at 210. For example, at(40, 20) is (110, 170).
Chart at(double celsius, double percent) { return {30 + celsius * 2, 10 + (100 - percent) * 2}; }

// The two numbers after each name are the fan's lowest and highest rpm; rangeText later shows fan
// 0 as "1200 to 6000 rpm".
const std::vector<FanCapability> twoFans{{0, "Left fan", 1200, 6000}, {1, "Right fan", 1000, 5000}};

// Only the threshold varies, so rules built with different thresholds compare unequal, and tests
// can tell which one a removal dropped.
ControlRule rule(double threshold) { return ControlRule{"cpu.average", 0, threshold, 50, false}; }

}  // namespace

// ------------------------------------------------------------ curve chart

TEST(FanCurveChart, PositionsFollowThePlotAndTheNearestPointWinsWithTheLowestIndexOnTies) {
    const std::vector<FanCurvePoint> points{{40, 20}, {42, 20}, {80, 100}};
    // The corners map as expected: 0 °C at 0% lands at the bottom left (30, 210), and 120 °C at
    // 100% at the top right (270, 10). A plot with zero width gives no position at all.
    EXPECT_EQ(FanCurveChartRules::position({0, 0}, plot), (Chart{30, 210}));
    EXPECT_EQ(FanCurveChartRules::position({120, 100}, plot), (Chart{270, 10}));
    EXPECT_FALSE(FanCurveChartRules::position({40, 20}, Plot{0, 0, 0, 100}));

    struct Case {
        Chart location;
        std::optional<std::size_t> expected;
    };
    // Worked distances: at(41.6, 20) has x = 113.2, while the first two points sit at x = 110 and
    // x = 114, so 3.2 against 0.8 picks index 1. At(41, 20) has x = 112, 2 from each, so the tie
    // goes to index 0.
    for (const auto& [location, expected] : std::vector<Case>{
             {at(41.6, 20), 1},  // between the first two, nearer the second
             {at(41, 20), 0},    // exactly between: the lower index
             {at(110, 100), 2},  // far away still finds one
             {at(0, 0), 0},
         }) {
        EXPECT_EQ(FanCurveChartRules::nearestPoint(location, plot, points), expected)
            << location.x << "," << location.y;
    }
    // An empty point list yields nothing, but a single point is found however far away the press
    // is.
    EXPECT_FALSE(FanCurveChartRules::nearestPoint(at(0, 0), plot, {}));
    EXPECT_EQ(FanCurveChartRules::nearestPoint(at(100, 100), plot, {{40, 20}}), 0u);
    // Without a plot area no point has a place: the first one is taken.
    EXPECT_EQ(FanCurveChartRules::nearestPoint(at(80, 100), Plot{}, points), 0u);
}

TEST(FanCurveChart, DragsMoveFromWhereTheDragBeganWithinTheCurvesClamps) {
    struct Case {
        const char* what;
        std::vector<FanCurvePoint> points;
        Chart start;
        std::size_t handle;
        Chart translation;
        std::size_t moved;
        FanCurvePoint expected;
    };
    const std::vector<FanCurvePoint> base{{40, 20}, {55, 50}, {70, 80}, {80, 100}};
    // Translations are in chart points, two per degree or percent. For example, {200, 0} asks for
    // +100 °C from 40, which is clamped to 54, one below the next point's 55. {0, -200} asks for
    // +100% and stops at the next point's percent, or at 100 for the last point. In the "nearest"
    // case, the press at x = 113.2 picks point 1, and -10 points up adds 5%, giving 25.
    const std::vector<Case> cases{
        {"first far left stops at 0", base, at(40, 20), 0, {-400, 0}, 0, {0, 20}},
        {"first right stops below the second", base, at(40, 20), 0, {200, 0}, 0, {54, 20}},
        {"half the width adds 60 before clamping", {{10, 0}, {100, 100}}, at(10, 0), 0, {120, 0}, 0, {70, 0}},
        {"full height up stops at the next percent", base, at(55, 50), 1, {0, -200}, 1, {55, 80}},
        {"last point full height stays at 100", base, at(80, 100), 3, {0, -200}, 3, {80, 100}},
        {"down the full height stops at the previous percent", base, at(70, 80), 2, {0, 200}, 2, {70, 50}},
        {"the nearest point moves, not the handle pressed", {{40, 20}, {42, 20}, {80, 100}}, at(41.6, 20), 0,
         {0, -10}, 1, {42, 25}},
        {"one point always moves point 0", {{60, 50}}, at(10, 10), 0, {20, 0}, 0, {70, 50}},
    };
    for (const auto& c : cases) {
        FanCurve curve = curveWith(c.points);
        int writes = 0;
        // The setter counts writes, so the test can check how often the model stores a curve
        // during a drag.
        Binding<FanCurve> binding([&] { return curve; }, [&](const FanCurve& v) {
            curve = v;
            ++writes;
        });
        FanCurveChartModel model(binding);
        model.beginDrag(c.start, c.handle, plot);
        EXPECT_EQ(model.draggedIndex(), c.moved) << c.what;
        // Steps on the way do not accumulate: only the last translation counts.
        model.dragChanged({c.translation.x / 2, c.translation.y / 2}, plot);
        model.dragChanged(c.translation, plot);
        model.endDrag();
        EXPECT_EQ(curve.points[c.moved], c.expected) << c.what;
        EXPECT_EQ(model.selectedPoint(), c.moved) << c.what;
        EXPECT_FALSE(model.isDragging()) << c.what;
        // Two writes are expected in every case, one for each dragChanged call, even when clamping
        // leaves the point where it was, as for the last point at 100%. A zero translation, in the
        // next test, writes nothing.
        EXPECT_EQ(writes, 2) << c.what;
    }
}

TEST(FanCurveChart, APressWithoutMovementOnlySelects) {
    FanCurve curve = curveWith({{40, 20}, {47.5, 35}, {55, 50}});
    const FanCurve before = curve;
    int writes = 0;
    FanCurveChartModel model(Binding<FanCurve>([&] { return curve; }, [&](const FanCurve& v) {
        curve = v;
        ++writes;
    }));
    // No point is selected before any press, so there is no header text.
    EXPECT_FALSE(model.headerValue("en_US"));
    model.beginDrag(at(47.5, 35), 1, plot);
    model.dragChanged({0, 0}, plot);
    model.endDrag();
    EXPECT_EQ(curve, before);  // 47.5 °C stays, not rounded to 48
    EXPECT_EQ(writes, 0);
    // The press selected point 1, so the header shows it with the locale's decimal separator.
    EXPECT_EQ(model.headerValue("en_US"), "47.5°C · 35%");
    EXPECT_EQ(model.headerValue("de_DE"), "47,5°C · 35%");

    // Dragging away and back returns the point exactly to where it was.
    model.beginDrag(at(47.5, 35), 1, plot);
    // Four points is 2 degrees, which would put the point at 49.5, yet the test expects 50. The
    // following zero translation brings back exactly 47.5, because each change is measured from
    // the value at beginDrag.
    model.dragChanged({4, 0}, plot);
    EXPECT_EQ(curve.points[1].temperatureCelsius, 50);
    model.dragChanged({0, 0}, plot);
    EXPECT_EQ(curve, before);
}

TEST(FanCurveChart, AFlatPlotOrAMissingDragChangesNothing) {
    FanCurve curve = curveWith({{40, 20}, {60, 50}});
    const FanCurve before = curve;
    FanCurveChartModel model(Binding<FanCurve>([&] { return curve; }, [&](const FanCurve& v) { curve = v; }));
    // A dragChanged call before beginDrag is ignored, and so is one against a plot of zero width.
    model.dragChanged({50, 50}, plot);  // no drag began
    model.beginDrag(at(40, 20), 0, plot);
    model.dragChanged({50, 50}, Plot{30, 10, 0, 200});
    EXPECT_EQ(curve, before);
}

TEST(FanCurveChart, AdjustmentsStepFivePercentWithinTheNeighbours) {
    struct Case {
        std::vector<FanCurvePoint> points;
        std::size_t index;
        bool increment;
        int64_t expected;
    };
    // Worked steps: 58 + 5 = 63 is held at the next point's 60; 0 − 5 stays at 0; the last point
    // at 100 stays at 100. Middle points move to 55 or 45.
    for (const auto& c : std::vector<Case>{
             {{{40, 0}, {60, 50}}, 0, false, 0},
             {{{40, 0}, {60, 58}, {80, 60}}, 1, true, 60},
             {{{40, 0}, {60, 50}, {80, 100}}, 2, true, 100},
             {{{40, 0}, {60, 50}, {80, 100}}, 1, true, 55},
             {{{40, 0}, {60, 50}, {80, 100}}, 1, false, 45},
         }) {
        FanCurve curve = curveWith(c.points);
        FanCurveChartModel model(Binding<FanCurve>([&] { return curve; }, [&](const FanCurve& v) { curve = v; }));
        model.adjust(c.index, c.increment);
        EXPECT_EQ(curve.points[c.index].percent, c.expected) << c.index << c.increment;
        // Stepping with the keyboard changes values but never selects a point.
        EXPECT_FALSE(model.selectedPoint());
    }
}

TEST(FanCurveChart, ASelectionPastTheEndShowsNoValues) {
    FanCurve curve = curveWith({{40, 20}, {55, 50}, {70, 80}, {80, 100}});
    FanCurveChartModel model(Binding<FanCurve>([&] { return curve; }, [&](const FanCurve& v) { curve = v; }));
    // The model keeps the selected index after the curve shrinks underneath it, and reports the
    // selection invalid instead.
    model.select(3);
    EXPECT_EQ(model.headerValue("en_US"), "80°C · 100%");
    curve.points.pop_back();
    EXPECT_EQ(model.selectedPoint(), 3u);
    EXPECT_FALSE(model.validSelection());
    EXPECT_FALSE(model.headerValue("en_US"));
    EXPECT_EQ(FanCurveChartRules::accessibilityLabel(0), "Curve point 1");
    EXPECT_EQ(FanCurveChartRules::accessibilityValue({55, 50}, "en_US"), "55 degrees Celsius, 50 percent");
}

// ------------------------------------------------------------- curve form

TEST(FanCurveFields, PickerOptionsAndTheirStoredValues) {
    FanCurve curve = curveWith({{40, 20}, {55, 50}});
    auto binding = Binding<FanCurve>([&] { return curve; }, [&](const FanCurve& v) { curve = v; });
    const std::vector<std::string> sensors{"always", "cpu.highest", "sensor:TG0D"};
    // The true flag gives this model the battery picker. The last argument names the TG0D sensor,
    // so "sensor:TG0D" is offered as "GPU Die".
    FanCurveFieldsModel withBattery(binding, twoFans, sensors, true, {{"TG0D", "GPU Die"}});

    const auto sensorOptions = withBattery.sensorOptions();
    ASSERT_EQ(sensorOptions.size(), 2u);  // "always" is never a curve's sensor
    EXPECT_EQ(sensorOptions[0], (std::pair<std::string, std::string>{"cpu.highest", "Highest CPU"}));
    EXPECT_EQ(sensorOptions[1].second, "GPU Die");

    // The fan picker starts with -1, "All fans". Choosing it stores an absent fanID rather than
    // -1.
    EXPECT_EQ(withBattery.fanOptions().front(), (std::pair<int64_t, std::string>{-1, "All fans"}));
    EXPECT_EQ(withBattery.fan().get(), -1);
    withBattery.fan().set(1);
    EXPECT_EQ(curve.fanID, 1);
    withBattery.fan().set(-1);
    EXPECT_FALSE(curve.fanID);

    using enum CoolingPowerSource;
    // With a battery, an absent power source reads as Both. Choosing Both then stores it
    // explicitly.
    EXPECT_EQ(withBattery.powerSource().get(), both);
    EXPECT_EQ(ConfigurationMenuPickerRules::selectedTitle(withBattery.powerSourceOptions(), both), "Both");
    withBattery.powerSource().set(both);
    EXPECT_EQ(curve.powerSource, both);  // stored, not left absent

    // Without a battery, both options carry the title "Power Adapter". Both maps to 0, the adapter
    // to 1, and battery matches no option.
    FanCurveFieldsModel withoutBattery(binding, twoFans, sensors, false, {});
    const auto sources = withoutBattery.powerSourceOptions();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].second, "Power Adapter");
    EXPECT_EQ(sources[1].second, "Power Adapter");
    EXPECT_EQ(ConfigurationMenuPickerRules::selectedIndex(sources, both), 0u);
    EXPECT_EQ(ConfigurationMenuPickerRules::selectedIndex(sources, powerAdapter), 1u);
    EXPECT_FALSE(ConfigurationMenuPickerRules::selectedIndex(sources, battery));
}

TEST(FanCurveFields, PointsAreAddedRemovedAndEditedWithoutTheChartsClamps) {
    struct Case {
        std::vector<FanCurvePoint> points;
        bool canAdd, canRemove;
    };
    std::vector<FanCurvePoint> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back({static_cast<double>(i * 5), i});
    // Per the cases, two points can be added to but not reduced, and three points one degree apart
    // or sixteen points can't take another. removePoint(0) removes only where canRemovePoint
    // holds.
    for (const auto& c : std::vector<Case>{
             {{{40, 20}, {55, 50}}, true, false},
             {{{40, 20}, {41, 30}, {42, 40}}, false, true},
             {sixteen, false, true},
         }) {
        FanCurve curve = curveWith(c.points);
        FanCurveFieldsModel model(Binding<FanCurve>([&] { return curve; }, [&](const FanCurve& v) { curve = v; }),
                                  twoFans, {}, true, {});
        EXPECT_EQ(model.canAddPoint(), c.canAdd) << c.points.size();
        EXPECT_EQ(model.canRemovePoint(), c.canRemove) << c.points.size();
        const auto before = curve.points.size();
        model.removePoint(0);
        EXPECT_EQ(curve.points.size(), c.canRemove ? before - 1 : before);
    }

    FanCurve curve = curveWith(defaultCurvePoints());
    FanCurveFieldsModel model(Binding<FanCurve>([&] { return curve; }, [&](const FanCurve& v) { curve = v; }),
                              twoFans, {}, true, {});
    model.addPoint();
    ASSERT_EQ(curve.points.size(), 5u);
    EXPECT_EQ(curve.points[1], (FanCurvePoint{47.5, 35}));
    // Typed values go in as they are, out of order too; the stepper stays in 0...100.
    model.temperature(2).set(30);
    EXPECT_EQ(curve.points[2].temperatureCelsius, 30);
    model.percent(0).set(101);
    EXPECT_EQ(curve.points[0].percent, 100);
    model.percent(0).set(-1);
    EXPECT_EQ(curve.points[0].percent, 0);
    EXPECT_EQ(FanCurveFieldsModel::temperatureAccessibilityLabel(0), "Point 1 temperature Celsius");
    EXPECT_EQ(FanCurveFieldsModel::removeAccessibilityLabel(2), "Remove point 3");
    EXPECT_EQ(FanCurveFieldsModel::speedAccessibilityLabel(0), "Point 1 speed");
    EXPECT_EQ(ConfigurationRulesModel::speedAccessibilityLabel(1), "Rule 2 speed");
}

// One fraction digit at most, with no grouping separator and no trailing ".0". Parsing follows the
// locale's separator, trims surrounding spaces, and rejects trailing letters and empty text.
TEST(DecimalText, FormatsAndParsesInTheLocale) {
    EXPECT_EQ(formatDecimal(47.5, 1, "en_US"), "47.5");
    EXPECT_EQ(formatDecimal(48, 1, "en_US"), "48");
    EXPECT_EQ(formatDecimal(1234.25, 1, "en_US"), "1234.2");
    EXPECT_EQ(parseDecimal("47,5", "de_DE"), 47.5);
    EXPECT_EQ(parseDecimal(" 130 ", "en_US"), 130);
    EXPECT_FALSE(parseDecimal("12abc", "en_US"));
    EXPECT_FALSE(parseDecimal("", "en_US"));
}

// ------------------------------------------------------------- rules form

TEST(ConfigurationRules, AddDeleteLimitsAndFieldBindings) {
    std::vector<ControlRule> rules;
    ConfigurationRulesModel model(
        Binding<std::vector<ControlRule>>([&] { return rules; }, [&](const std::vector<ControlRule>& v) { rules = v; }),
        twoFans, {"always", "cpu.highest"}, {});
    EXPECT_TRUE(model.canAdd());
    model.add();
    ASSERT_EQ(rules.size(), 1u);
    // A new rule follows the first non-"always" sensor, applies to all fans, and uses 70 °C and
    // 100%.
    EXPECT_EQ(rules[0], (ControlRule{"cpu.highest", std::nullopt, 70, 100, true}));
    EXPECT_EQ(ConfigurationRulesModel::title(0), "Rule 1");
    EXPECT_EQ(ConfigurationRulesModel::speedLabel(100), "Speed: 100%");

    // Unlike a curve, a rule may follow "always".
    const auto sensors = model.sensorOptions();
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[0].second, "Always");

    // As with curves, the -1 fan choice stores an absent fanID, and percent is clamped to 100
    // while the threshold is not clamped.
    model.fan(0).set(0);
    EXPECT_EQ(rules[0].fanID, 0);
    model.fan(0).set(-1);
    EXPECT_FALSE(rules[0].fanID);
    model.threshold(0).set(130);  // accepted here, refused by validation
    EXPECT_EQ(rules[0].thresholdCelsius, 130);
    model.percent(0).set(120);
    EXPECT_EQ(rules[0].percent, 100);

    rules = {rule(1), rule(2), rule(3)};
    // Removing index 1 shifts later rules down, so the binding for index 1 now reads the former
    // third rule.
    model.remove(1);
    EXPECT_EQ(rules, (std::vector<ControlRule>{rule(1), rule(3)}));
    EXPECT_EQ(model.rule(1).get(), rule(3));

    // 64 is the rule limit. At 63 one more is accepted, and any add beyond 64 leaves the list
    // unchanged.
    rules.assign(63, rule(50));
    EXPECT_TRUE(model.canAdd());
    model.add();
    EXPECT_EQ(rules.size(), 64u);
    EXPECT_FALSE(model.canAdd());
    model.add();
    EXPECT_EQ(rules.size(), 64u);
}

// ----------------------------------------------------- cooling setup form

namespace {
// draft and writes are declared before model, so they are constructed first. The model's lambdas
// capture this, so a SetupDraft must stay where it was built; a copy's model would still write to
// the original's draft.
struct SetupDraft {
    FanProfile draft;
    int writes = 0;
    CoolingSetupModel model;
    SetupDraft(bool battery, std::vector<FanCurve> library = {})
        : model(Binding<FanProfile>([this] { return draft; },
                                    [this](const FanProfile& v) {
                                        draft = v;
                                        ++writes;
                                    }),
                twoFans, {"cpu.highest"}, battery, std::move(library), {}) {}
};

// Default points, the given name and power source (absent allowed), with the enabled flag left as
// FanCurve sets it.
FanCurve bound(std::optional<CoolingPowerSource> source, const char* name = "Curve") {
    FanCurve c = curveWith(defaultCurvePoints());
    c.name = name;
    c.powerSource = source;
    return c;
}
}  // namespace

TEST(CoolingSetup, ThePowerSourceDecidesSectionsRowsRuleTargetsAndNewCurves) {
    using enum CoolingPowerSource;
    struct Case {
        bool battery;
        CoolingPowerSource source;
        bool powerSection, batterySection;
        std::size_t powerAdded, batteryAdded;
        std::vector<std::size_t> rows;
        CoolingPowerSource newSource;
    };
    // Curves bound to: absent, both, adapter, battery, unsupported.
    const std::vector<Case> cases{
        {false, both, true, false, 1, 0, {0, 1, 2, 3, 4}, both},
        {false, battery, true, false, 1, 0, {0, 1, 2, 3, 4}, both},  // no picker: the choice is ignored
        {true, both, true, true, 1, 1, {0, 1, 2, 3, 4}, both},
        {true, battery, false, true, 0, 1, {0, 1, 3}, battery},
        {true, powerAdapter, true, false, 1, 0, {0, 1, 2}, powerAdapter},
    };
    // Curve rows are numbered as s.draft.curves is filled below: 0 absent, 1 Both, 2 adapter, 3
    // battery, 4 unsupported. Under Battery, only 0, 1 and 3 show; under Power Adapter, 0, 1 and
    // 2. With five curves, a new curve is named "Curve 6".
    for (const auto& c : cases) {
        SetupDraft s(c.battery, {bound(battery, "Saved")});
        s.draft.curves = {bound(std::nullopt), bound(both), bound(powerAdapter), bound(battery), bound(unsupported)};
        s.model.setSource(c.source);
        EXPECT_EQ(s.model.showsPowerRules(), c.powerSection);
        EXPECT_EQ(s.model.showsBatteryRules(), c.batterySection);
        EXPECT_EQ(s.model.powerRulesHeader(), c.battery ? "Power Adapter rules" : "Temperature rules");
        // addRule fills the list for the chosen source, or both lists under Both with a battery.
        // Its default threshold is 80, unlike the rules model's 70.
        s.model.addRule();
        EXPECT_EQ(s.draft.powerRules.size(), c.powerAdded);
        EXPECT_EQ(s.draft.batteryRules.size(), c.batteryAdded);
        if (!s.draft.powerRules.empty()) {
            EXPECT_EQ(s.draft.powerRules[0], (ControlRule{"cpu.highest", std::nullopt, 80, 100, true}));
        }
        EXPECT_EQ(s.model.visibleCurves(), c.rows);
        const FanCurve fresh = s.model.newCurve();
        EXPECT_EQ(fresh.powerSource, c.newSource);
        EXPECT_EQ(fresh.name, "Curve 6");
        EXPECT_TRUE(fresh.enabled);
        EXPECT_EQ(fresh.points, defaultCurvePoints());
        // Copies from the library take the form's current source and are enabled, but get a new
        // id.
        const FanCurve copy = s.model.copyOf(s.model.library()[0]);
        EXPECT_EQ(copy.powerSource, c.newSource);
        EXPECT_TRUE(copy.enabled);
        EXPECT_EQ(copy.name, "Saved");
        EXPECT_NE(copy.id, s.model.library()[0].id);
    }
}

TEST(CoolingSetup, LimitsOfRulesAndCurves) {
    using enum CoolingPowerSource;
    SetupDraft s(true);
    // Under Both, a full adapter list alone blocks adding. Switching to Battery allows it, and the
    // rule goes only to the battery list.
    s.draft.powerRules.assign(64, rule(50));
    EXPECT_FALSE(s.model.canAddRule());  // under Both either full list disables it
    s.model.setSource(battery);
    EXPECT_TRUE(s.model.canAddRule());
    s.model.addRule();
    EXPECT_EQ(s.draft.powerRules.size(), 64u);
    EXPECT_EQ(s.draft.batteryRules.size(), 1u);

    // The curve limit is 32. Adding at the limit leaves the whole draft equal to what it was.
    s.draft.curves.assign(31, bound(both));
    EXPECT_TRUE(s.model.canAddCurve());
    s.model.add(s.model.newCurve());
    EXPECT_EQ(s.draft.curves.size(), 32u);
    EXPECT_FALSE(s.model.canAddCurve());
    const FanProfile full = s.draft;
    s.model.add(s.model.newCurve());
    EXPECT_EQ(s.draft, full);
}

TEST(CoolingSetup, AddedCurvesOpenAndNamesCountEveryCurve) {
    using enum CoolingPowerSource;
    const FanCurve saved = bound(powerAdapter, "Quiet");
    SetupDraft s(true, {saved});
    // The library curve does not count, so an empty curve list still shows the empty text.
    EXPECT_TRUE(s.model.showsNoCurvesText());
    s.model.add(s.model.newCurve());
    s.model.add(s.model.newCurve());
    EXPECT_EQ(s.draft.curves[1].name, "Curve 2");
    EXPECT_TRUE(s.model.isExpanded(1));
    EXPECT_FALSE(s.model.isExpanded(0));
    // Names count the curves present: after removing one, the list holds one curve, so the next
    // new curve is again "Curve 2".
    s.model.removeCurve(0);
    s.model.add(s.model.newCurve());
    EXPECT_EQ(s.draft.curves[1].name, "Curve 2");  // names may repeat

    s.model.add(s.model.copyOf(saved));
    s.model.add(s.model.copyOf(saved));
    EXPECT_NE(s.draft.curves[2].id, s.draft.curves[3].id);
    EXPECT_FALSE(s.model.isExpanded(2));
    // Only the most recently added curve is expanded.
    EXPECT_TRUE(s.model.isExpanded(3));
    // Removing the open curve leaves every row closed.
    s.model.removeCurve(3);
    for (std::size_t i = 0; i < s.draft.curves.size(); ++i) EXPECT_FALSE(s.model.isExpanded(i));

    // Hidden curves still keep the empty-list text away.
    s.draft.curves = {bound(battery)};
    s.model.setSource(powerAdapter);
    EXPECT_TRUE(s.model.visibleCurves().empty());
    EXPECT_FALSE(s.model.showsNoCurvesText());
    // Rows hidden by the source still count as curves. The subtitle shows Off for a curve from
    // bound(), and the default points number 4.
    EXPECT_EQ(s.model.curveSubtitle(0), "Highest CPU · Off · 4 points");
}

TEST(CoolingSetup, CopyingRulesAndTheCoolingResponse) {
    SetupDraft s(true);
    s.draft.batteryRules = {rule(40), rule(50)};
    // The adapter list is empty here, so copying it to the battery empties the battery rules, in
    // one write.
    s.model.copyRulesToBattery();
    EXPECT_TRUE(s.draft.batteryRules.empty());
    EXPECT_EQ(s.writes, 1);
    s.draft.batteryRules = {rule(40), rule(50)};
    s.model.copyRulesToPowerAdapter();
    EXPECT_EQ(s.draft.powerRules, s.draft.batteryRules);

    EXPECT_FALSE(s.model.customRuleSpeeds().get());
    EXPECT_EQ(s.model.customRuleSpeedsNote(), "Triggered rules request Max. Curves retain their own speeds.");
    s.model.customRuleSpeeds().set(true);
    EXPECT_EQ(s.model.customRuleSpeedsNote(), "Rules use their requested percentages.");
    s.model.customRuleSpeeds().set(false);
    EXPECT_EQ(s.draft.customRuleSpeeds, false);  // stored, not absent

    // The ramp time shows 10 while none is stored. A stored 2.5 shows as "2 s", and setting 121
    // stores 120.
    EXPECT_EQ(s.model.rampTimeValue(), 10);
    EXPECT_EQ(s.model.rampTimeText(), "10 s");
    EXPECT_FALSE(s.draft.rampTime);
    s.draft.rampTime = 2.5;
    EXPECT_EQ(s.model.rampTimeText(), "2 s");
    s.model.setRampTime(121);
    EXPECT_EQ(s.draft.rampTime, 120);
}

// ------------------------------------------------------------ profile form

namespace {
// Same pattern as SetupDraft: profile is declared before model, and the form must not be copied or
// moved.
struct ProfileForm {
    FanProfile profile;
    FanProfileFieldsModel model;
    ProfileForm(std::vector<FanCapability> fans, bool rulesUseMaximum = true, bool planning = false,
                std::vector<FanCurve> library = {})
        : model(Binding<FanProfile>([this] { return profile; }, [this](const FanProfile& v) { profile = v; }),
                std::move(fans), {"cpu.highest"}, true, rulesUseMaximum, std::move(library), {}, planning) {}
};
}  // namespace

TEST(FanProfileFields, LinkedTargetsFromTheSliderAndTypedTargetsAsTheyStand) {
    ProfileForm f(twoFans);
    f.profile.manualRPMs = {2000, 2000};
    f.profile.linkFanSpeeds = true;
    EXPECT_TRUE(f.model.showsLinkToggle());
    EXPECT_EQ(f.model.rangeText(0), "1200 to 6000 rpm");

    struct Case {
        bool slider;
        double value;
        std::vector<int64_t> expected;
    };
    // Linked slider moves carry the same fraction of range to the other fan. 3600 is half of
    // 1200…6000, so fan 1 gets 1000 + 0.5 · 4000 = 3000. A typed 2400 is a quarter, giving 2000.
    // The slider clamps at 6000, and 3600.7 is stored as 3600.
    for (const auto& c : std::vector<Case>{
             {true, 3600.7, {3600, 3000}},
             {true, 6000, {6000, 5000}},
             {true, 9000, {6000, 5000}},
             {false, 9000, {9000, 5000}},  // typed out of range: stored, the other fan stays
             {false, 2400, {2400, 2000}},
         }) {
        if (c.slider)
            f.model.slideTarget(0, c.value);
        else
            f.model.typeTarget(0, static_cast<int64_t>(c.value));
        EXPECT_EQ(f.profile.manualRPMs, c.expected) << c.value;
    }

    ProfileForm fixed({{0, "Pump", 2000, 2000}, {1, "Right fan", 1000, 5000}});
    fixed.profile.manualRPMs = {2000, 1500};
    fixed.profile.linkFanSpeeds = true;
    // A fan whose range is a single value gets a slider one rpm wide, and sliding it changes no
    // target.
    EXPECT_EQ(fixed.model.sliderRange(0), (std::pair<int64_t, int64_t>{2000, 2001}));
    fixed.model.slideTarget(0, 2001);
    EXPECT_EQ(fixed.profile.manualRPMs, (std::vector<int64_t>{2000, 1500}));

    ProfileForm one({{0, "Only fan", 1200, 6000}});
    EXPECT_FALSE(one.model.showsLinkToggle());
    // Fans beyond the saved targets have no row.
    f.profile.manualRPMs = {2000};
    EXPECT_EQ(f.model.targetRows(), (std::vector<std::size_t>{0}));
}

TEST(FanProfileFields, CoolingResponseOfLegacyAndNewProfiles) {
    ProfileForm f(twoFans, true);
    EXPECT_TRUE(f.model.showsLegacyNote());
    EXPECT_EQ(f.model.rampTimeLabel(), "Ramp time: 10 s");
    // The note shows while no ramp time is stored; one step up from the shown 10 stores 11. Steps
    // stay within 1…120.
    f.model.stepRampTime(true);
    EXPECT_EQ(f.profile.rampTime, 11);
    EXPECT_FALSE(f.model.showsLegacyNote());
    f.profile.rampTime = 1;
    f.model.stepRampTime(false);
    EXPECT_EQ(f.profile.rampTime, 1);
    f.profile.rampTime = 120;
    f.model.stepRampTime(true);
    EXPECT_EQ(f.profile.rampTime, 120);

    // With rulesUseMaximum set, rule speeds count as custom only once the profile stores true.
    EXPECT_FALSE(f.model.effectiveCustomRuleSpeeds());
    EXPECT_TRUE(f.model.showsMaximumNote());
    f.model.setCustomRuleSpeeds(true);
    EXPECT_EQ(f.profile.customRuleSpeeds, true);
    EXPECT_FALSE(f.model.showsMaximumNote());

    ProfileForm custom(twoFans, false);
    EXPECT_TRUE(custom.model.effectiveCustomRuleSpeeds());
    EXPECT_FALSE(custom.model.showsMaximumNote());
}

TEST(FanProfileFields, CurvesTextsAndModes) {
    FanCurve saved = curveWith(defaultCurvePoints());
    saved.enabled = true;
    saved.powerSource = CoolingPowerSource::battery;
    ProfileForm f(twoFans, true, false, {saved});
    f.profile.curves.assign(2, saved);
    const FanCurve fresh = f.model.newCurve();
    // Unlike the cooling setup form, this model names a new curve after the count plus one, leaves
    // it disabled, and gives it no power source.
    EXPECT_EQ(fresh.name, "Curve 3");
    EXPECT_FALSE(fresh.enabled);
    EXPECT_FALSE(fresh.powerSource);
    EXPECT_EQ(fresh.points, defaultCurvePoints());
    // Each static copyOf call gives a new id but keeps the power source and points.
    const FanCurve a = FanProfileFieldsModel::copyOf(saved), b = FanProfileFieldsModel::copyOf(saved);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.powerSource, saved.powerSource);
    EXPECT_EQ(a.points, saved.points);

    f.profile.curves.assign(31, saved);
    EXPECT_TRUE(f.model.canAddCurve());
    f.model.addCurve(fresh);
    EXPECT_FALSE(f.model.canAddCurve());
    // At 32 curves, addCurve leaves the list unchanged.
    f.model.addCurve(fresh);
    EXPECT_EQ(f.profile.curves.size(), 32u);
    f.model.removeCurve(31);
    EXPECT_EQ(f.profile.curves.size(), 31u);

    f.profile.mode = ControlMode::unsupported;
    EXPECT_EQ(ConfigurationMenuPickerRules::selectedTitle(FanProfileFieldsModel::modeOptions(), f.profile.mode),
              "Unavailable");
    f.profile.mode = ControlMode::manual;
    EXPECT_EQ(f.model.targetsText(), "These targets apply when you activate this profile.");
    // In planning mode, the manual targets text and the closing text both speak of a plan for
    // another Mac.
    ProfileForm plan(twoFans, true, true);
    EXPECT_EQ(plan.model.targetsText(),
              "Planned targets for the destination Mac. Add its fan ranges in the library before using Manual mode.");
    EXPECT_EQ(plan.model.closingText(), "This plan is stored locally. It does not change this Mac’s cooling mode.");
}

// ------------------------------------------------ profile picker and indicator

namespace {
// Random ids keep profiles with different names distinct, so selections and active ids point at
// one of them.
FanProfile savedProfile(const char* name, ControlMode mode) {
    FanProfile p;
    p.id = Uuid::random();
    p.name = name;
    p.mode = mode;
    return p;
}
}  // namespace

TEST(FanProfilePicker, LabelsEntriesAndIndicator) {
    namespace R = FanProfilePickerRules;
    ControlSettings settings;
    // With no profiles, the label is off, and the entries are a placeholder, a divider and a
    // disabled "Turn Off Profile".
    EXPECT_EQ(R::label(settings).kind, R::LabelKind::off);
    EXPECT_EQ(R::label(settings).title, "Profiles · Off");
    auto entries = R::entries(settings, true);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].title, "No saved profiles");
    EXPECT_EQ(entries[1].kind, R::Entry::Kind::divider);
    EXPECT_EQ(entries[2].title, "Turn Off Profile");
    EXPECT_FALSE(entries[2].enabled);

    const FanProfile quiet = savedProfile("Quiet", ControlMode::automatic);
    const FanProfile loud = savedProfile("Loud", ControlMode::maximum);
    settings.profiles = {quiet, loud};
    settings.activeProfileID = quiet.id;  // no selection: the active one is current
    ASSERT_EQ(R::label(settings).kind, R::LabelKind::indicator);
    auto shown = R::indicator(settings);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, "Active");
    EXPECT_EQ(shown->accessibilityLabel, "Profile: Quiet, active");
    // The current profile is checked and disabled, and others can be chosen. The turn-off entry is
    // enabled only when the second argument is true.
    entries = R::entries(settings, true);
    EXPECT_EQ(entries[0].symbol, "checkmark");
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[1].symbol, "rectangle.stack");
    EXPECT_TRUE(entries[1].enabled);
    EXPECT_EQ(entries[2].kind, R::Entry::Kind::divider);
    EXPECT_TRUE(entries[3].enabled);
    EXPECT_FALSE(R::entries(settings, false)[3].enabled);

    // Changed since: modified, and choosing it again applies it again.
    settings.selectedProfileID = quiet.id;
    settings.mode = ControlMode::rules;
    shown = R::indicator(settings);
    EXPECT_EQ(shown->status, "Modified");
    EXPECT_EQ(shown->accessibilityLabel, "Profile: Quiet, modified");
    // Once the settings differ from the selected profile, its entry loses the checkmark and can be
    // chosen again.
    entries = R::entries(settings, true);
    EXPECT_EQ(entries[0].symbol, "rectangle.stack");
    EXPECT_TRUE(entries[0].enabled);

    // An identifier naming no saved profile: a visible label, no checkmark.
    settings.selectedProfileID = Uuid::random();
    settings.mode = ControlMode::automatic;
    EXPECT_FALSE(R::indicator(settings));
    EXPECT_EQ(R::label(settings).kind, R::LabelKind::unknown);
    EXPECT_FALSE(R::label(settings).title.empty());
    entries = R::entries(settings, true);
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.symbol == "checkmark"; }));
    EXPECT_TRUE(entries.back().enabled);
}
