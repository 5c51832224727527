// The configuration editors on the offscreen platform: drags and keys on the
// curve chart through QTest, and each form writing the caller's record
// through its binding.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <set>

#include "FanUI/Views/ProfileEditor.h"
#include "FanUI/Views/ProfilePicker.h"
#include "FanUI/tests/support/OffscreenApplication.h"

using namespace zel;
using zel::testing::app;

namespace {

// Each test first makes sure the process's one offscreen QApplication exists, because no widget
// below can be built before one does.
class Editors : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    // Gives the widget a fresh environment that differs from the default only in text size, then
    // passes it to grabWidget at the requested width and a scale of 1.0. The handle and plot
    // checks below read their geometry after this call.
    static void show(QWidget* w, int width = 440, TextSize size = TextSize::large) {
        ViewEnvironment e;
        e.textSize = size;
        ViewEnvironment::apply(w, e);
        grabWidget(w, width, 1.0);
    }
};

// The getter reads `value` and the setter assigns it, counting each write when a counter is given.
// Both lambdas hold `value` by reference and the counter by pointer, so both must outlive the
// widget that holds the binding. Every test declares them before its widgets, so the widgets are
// destroyed first.
template <class T>
Binding<T> bound(T& value, int* writes = nullptr) {
    return Binding<T>([&value] { return value; },
                      [&value, writes](const T& v) {
                          value = v;
                          if (writes) ++*writes;
                      });
}

// A fresh random id for each curve; its sensor "cpu.highest" is one of the `sensors` offered
// below.
FanCurve curveWith(std::vector<FanCurvePoint> points) {
    FanCurve c;
    c.id = Uuid::random();
    c.name = "Balanced";
    c.sensor = "cpu.highest";
    c.points = std::move(points);
    return c;
}

// QPointF::toPoint rounds each coordinate to the nearest integer, so a handle centre becomes the
// nearest pixel.
QPoint toPoint(QPointF p) { return p.toPoint(); }

// Presses at `from`, moves by `by` in two steps and lets go.
void drag(QWidget* canvas, QPoint from, QPoint by) {
    // Moving halfway first lets the canvas see movement before the end point. QPoint division
    // rounds, so an odd offset lands within a pixel of halfway.
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, from + by / 2);
    QTest::mouseMove(canvas, from + by);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, from + by);
}

// Fan indices 0 and 1 are the values later stored in a curve's or rule's fan identifier, and the
// names are the titles the pickers show.
const std::vector<FanCapability> twoFans{{0, "Left fan", 1200, 6000}, {1, "Right fan", 1000, 5000}};
// "always" comes first: the curve form leaves it out of its sensor picker (2 options), while the
// rules form keeps it (3 options).
const std::vector<std::string> sensors{"always", "cpu.highest", "cpu.average"};

}  // namespace

// Two widths and two text sizes; the canvas stays 210 px tall in each of them.
TEST_F(Editors, ChartHandlesSitOnThePlotAtEveryWidthAndTextSize) {
    FanCurve curve = curveWith({{0, 0}, {60, 50}, {120, 100}});
    for (const auto& [width, size] : std::vector<std::pair<int, TextSize>>{
             {440, TextSize::large}, {260, TextSize::large}, {440, TextSize::accessibility3}}) {
        // A new chart for each case, so no size or layout carries over from the previous one.
        FanCurveEditorChart chart(bound(curve));
        show(&chart, width, size);
        const auto plot = chart.canvas()->plot();
        ASSERT_FALSE(plot.isEmpty());
        EXPECT_EQ(chart.canvas()->height(), 210);
        // Point {0, 0} sits at the plot's bottom-left and {120, 100} at its top-right, so the
        // temperature axis runs from 0 to 120 °C and the speed axis from 0 % at the bottom to 100
        // % at the top.
        EXPECT_EQ(chart.canvas()->handleCentre(0), QPointF(plot.x, plot.y + plot.height));
        EXPECT_EQ(chart.canvas()->handleCentre(2), QPointF(plot.x + plot.width, plot.y));
        // {60, 50} is half of each axis (60/120 and 50/100), so its handle is the plot's centre.
        EXPECT_EQ(*chart.canvas()->handleCentre(1), QPointF(plot.x + plot.width / 2, plot.y + plot.height / 2));
        // The plot stays inside the canvas, so every handle can be reached.
        EXPECT_GE(plot.x, 0);
        EXPECT_LE(plot.x + plot.width, chart.canvas()->width());
    }
}

// Each dragged point is clamped: it never passes its neighbours' temperatures or speeds, and never
// leaves the axes.
TEST_F(Editors, ChartDragsMoveTheNearestPointWithinItsClamps) {
    FanCurve curve = curveWith({{40, 20}, {55, 50}, {70, 80}, {80, 100}});
    int writes = 0;
    FanCurveEditorChart chart(bound(curve, &writes));
    show(&chart);
    QWidget* canvas = chart.canvas();
    const auto plot = chart.canvas()->plot();

    // Dragging the first point far left stops it at 0 °C; to the right, 1 °C
    // below the second point.
    drag(canvas, toPoint(*chart.canvas()->handleCentre(0)), QPoint(-canvas->width(), 0));
    // The lower clamp: the temperature stops at 0 even though the drag goes a whole canvas width
    // past it.
    EXPECT_EQ(curve.points[0], (FanCurvePoint{0, 20}));
    drag(canvas, toPoint(*chart.canvas()->handleCentre(0)), QPoint(canvas->width(), 0));
    // The upper clamp is the second point's 55 °C minus 1, which gives 54.
    EXPECT_EQ(curve.points[0], (FanCurvePoint{54, 20}));
    // A drag also selects the point it moved, and the header then shows its values.
    EXPECT_EQ(chart.model().selectedPoint(), 0u);
    EXPECT_EQ(chart.headerValue()->text(), QStringLiteral("54°C · 20%"));

    // Up by the full plot height: never beyond the next point's speed.
    drag(canvas, toPoint(*chart.canvas()->handleCentre(1)), QPoint(0, -static_cast<int>(plot.height)));
    // Point {55, 50} is dragged up the whole plot height, but the next point's 80 % caps it, so
    // the result is 80 rather than 100.
    EXPECT_EQ(curve.points[1], (FanCurvePoint{55, 80}));

    // Half the plot width adds 60 °C to where the point began, then clamps.
    FanCurve wide = curveWith({{10, 0}, {100, 100}});
    FanCurveEditorChart wideChart(bound(wide));
    show(&wideChart);
    const auto widePlot = wideChart.canvas()->plot();
    drag(wideChart.canvas(), toPoint(*wideChart.canvas()->handleCentre(0)),
         QPoint(static_cast<int>(std::lround(widePlot.width / 2)), 0));
    EXPECT_EQ(wide.points[0], (FanCurvePoint{70, 0}));

    // Two points 2 °C apart: a press between them, nearer the second, moves
    // the second, although the first's handle covers the place too.
    FanCurve close = curveWith({{40, 20}, {42, 20}, {90, 100}});
    FanCurveEditorChart closeChart(bound(close));
    show(&closeChart);
    const auto closePlot = closeChart.canvas()->plot();
    const QPointF first = *closeChart.canvas()->handleCentre(0);
    // 1.6 °C to the right of 40 °C is 41.6 °C: 0.4 °C from the second point and 1.6 °C from the
    // first. The nearest point wins even where handles overlap.
    const QPoint between = toPoint(first + QPointF(1.6 * closePlot.width / 120, 0));
    // Upward by about a tenth of the plot height, so the second point's speed should rise by
    // roughly 10 %.
    drag(closeChart.canvas(), between, QPoint(0, -static_cast<int>(std::lround(10 * closePlot.height / 100))));
    EXPECT_EQ(close.points[0], (FanCurvePoint{40, 20}));
    EXPECT_EQ(close.points[1].temperatureCelsius, 42);
    EXPECT_GT(close.points[1].percent, 20);
    // The drags did reach the caller's record through the binding.
    EXPECT_GT(writes, 0);
}

// A click with no movement selects a point without writing anything.
TEST_F(Editors, ChartPressWithoutMovementOnlySelects) {
    FanCurve curve = curveWith({{40, 20}, {47.5, 35}, {55, 50}});
    int writes = 0;
    FanCurveEditorChart chart(bound(curve, &writes));
    show(&chart);
    // The header stays hidden until some point is selected.
    EXPECT_TRUE(chart.headerValue()->isHidden());
    QTest::mouseClick(chart.canvas(), Qt::LeftButton, {}, toPoint(*chart.canvas()->handleCentre(1)));
    // 47.5 °C is unchanged, so a click neither snaps nor rounds the point it lands on.
    EXPECT_EQ(curve.points[1].temperatureCelsius, 47.5);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(chart.model().selectedPoint(), 1u);
    EXPECT_FALSE(chart.headerValue()->isHidden());
    EXPECT_EQ(chart.headerValue()->text(), QStringLiteral("47.5°C · 35%"));

    // A press away from every handle does nothing.
    QTest::mouseClick(chart.canvas(), Qt::LeftButton, {}, QPoint(chart.canvas()->width() - 2, 2));
    EXPECT_EQ(chart.model().selectedPoint(), 1u);
}

TEST_F(Editors, ChartKeysChooseAPointAndStepItsSpeed) {
    FanCurve curve = curveWith({{40, 0}, {60, 58}, {80, 60}});
    FanCurveEditorChart chart(bound(curve));
    show(&chart);
    QWidget* canvas = chart.canvas();
    canvas->setFocus();
    // With nothing selected, the first arrow key chooses point 0 instead of moving a point.
    QTest::keyClick(canvas, Qt::Key_Right);  // nothing chosen yet: the first point
    EXPECT_EQ(chart.model().selectedPoint(), 0u);
    QTest::keyClick(canvas, Qt::Key_Down);
    // Down at 0 % stays at 0 %: the speed axis has no room below zero.
    EXPECT_EQ(curve.points[0].percent, 0);  // already at the bottom
    QTest::keyClick(canvas, Qt::Key_Right);
    QTest::keyClick(canvas, Qt::Key_Up);
    // A step of 5 from 58 would give 63, but the next point's 60 % caps it.
    EXPECT_EQ(curve.points[1].percent, 60);  // not 63: the next point is at 60
    QTest::keyClick(canvas, Qt::Key_Down);
    QTest::keyClick(canvas, Qt::Key_Down);
    // Two steps down: 60 → 55 → 50, so each step is 5 %.
    EXPECT_EQ(curve.points[1].percent, 50);
    EXPECT_EQ(chart.headerValue()->text(), QStringLiteral("60°C · 50%"));
    // The point number in the description is 1-based, so index 1 is "Curve point 2".
    EXPECT_TRUE(canvas->accessibleDescription().startsWith(QStringLiteral("Curve point 2: 60 degrees Celsius, 50 percent")));

    // The same steps through the accessibility actions.
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Curve point 2"));
    EXPECT_EQ(access->text(QAccessible::Value), QStringLiteral("60 degrees Celsius, 50 percent"));
    ASSERT_NE(access->actionInterface(), nullptr);
    // The increase and decrease actions use the same 5 % step as the arrow keys: 50 → 55 → 50. The
    // selection stays on point 1.
    access->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(curve.points[1].percent, 55);
    access->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(curve.points[1].percent, 50);
    EXPECT_EQ(chart.model().selectedPoint(), 1u);
}

// Focus brought to the chart by the keyboard marks the point the arrows
// move before the first key (the first point, until another is chosen),
// and the header says it; the first Up moves that point.
TEST_F(Editors, ChartFocusedByTheKeyboardMarksThePointTheArrowsMove) {
    // The window is really shown and activated, so the focus change below comes from a Tab reason
    // on an active window.
    FanCurve curve = curveWith({{40, 20}, {60, 58}, {80, 60}});
    FanCurveEditorChart chart(bound(curve));
    ViewEnvironment::apply(&chart, ViewEnvironment{});
    chart.resize(440, chart.sizeHint().height());
    chart.show();
    chart.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&chart));
    // Keyboard focus marks point 0, because no point was chosen before.
    chart.canvas()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(chart.model().selectedPoint(), 0u);
    EXPECT_EQ(chart.headerValue()->text(), QStringLiteral("40°C · 20%"));
    EXPECT_TRUE(chart.canvas()->accessibleDescription().startsWith(QStringLiteral("Curve point 1:")));
    EXPECT_EQ(curve.points[0].percent, 20) << "marking writes nothing";
    QTest::keyClick(chart.canvas(), Qt::Key_Up);
    // The first Up moves the marked point by one step, 20 → 25.
    EXPECT_EQ(curve.points[0].percent, 25);
}

// The curve form writes each field change into the bound curve.
TEST_F(Editors, CurveFormWritesTheCallersCurve) {
    FanCurve curve = curveWith({{40, 20}, {55, 50}});
    FanCurveFields form(bound(curve), twoFans, sensors, true, {});
    show(&form);
    ASSERT_EQ(form.pointRows().size(), 2u);
    // With only two points, the first row's remove button is disabled; once a third point exists
    // it is enabled.
    EXPECT_FALSE(form.pointRows()[0].remove->isEnabled());
    // Three sensors minus "always" leaves two options.
    EXPECT_EQ(form.sensorPicker()->options().size(), 2u);  // no "always"
    // The curve has no fan set, so the picker shows "All fans".
    EXPECT_EQ(form.fanPicker()->selectedTitle(), QStringLiteral("All fans"));

    // The new point goes between the first two, at their midpoint: (40 + 55) / 2 = 47.5 °C and (20
    // + 50) / 2 = 35 %.
    QTest::mouseClick(form.addPointButton(), Qt::LeftButton);
    ASSERT_EQ(curve.points.size(), 3u);
    EXPECT_EQ(curve.points[1], (FanCurvePoint{47.5, 35}));
    ASSERT_EQ(form.pointRows().size(), 3u);
    EXPECT_TRUE(form.pointRows()[0].remove->isEnabled());
    EXPECT_EQ(form.pointRows()[1].temperature->text(), QStringLiteral("47.5"));

    // Typed values go in as they stand, below the previous point too.
    QLineEdit* field = form.pointRows()[2].temperature;
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("30"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(curve.points[2].temperatureCelsius, 30);

    // The increment button adds 1 %, so 20 becomes 21, and the label follows.
    QTest::mouseClick(form.pointRows()[0].percent->incrementButton(), Qt::LeftButton);
    EXPECT_EQ(curve.points[0].percent, 21);
    EXPECT_EQ(form.pointRows()[0].percent->label(), QStringLiteral("21%"));
    // The steppers say which point's speed they change, and to what.
    QAbstractButton* up = form.pointRows()[0].percent->incrementButton();
    EXPECT_EQ(up->accessibleName(), QStringLiteral("Increase Point 1 speed"));
    EXPECT_EQ(up->accessibleDescription(), QStringLiteral("Point 1 speed, 21%"));
    // Each button of point 3's stepper names point 3, so every row's buttons stay tied to their
    // own point.
    for (auto* b : form.pointRows()[2].percent->findChildren<QAbstractButton*>())
        EXPECT_TRUE(b->accessibleName().endsWith(QStringLiteral("Point 3 speed"))) << b->accessibleName().toStdString();

    QSignalSpy edits(&form, &EditorView::edited);
    form.fanPicker()->expand();
    // Row 0 is "All fans", row 1 the left fan and row 2 the right fan. The click lands 5 px in,
    // halfway down the row.
    QWidget* right = form.fanPicker()->popover()->rows()[2];
    QTest::mouseClick(right, Qt::LeftButton, {}, QPoint(5, right->height() / 2));
    EXPECT_EQ(curve.fanID, 1);
    EXPECT_EQ(edits.count(), 1);  // the caller hears of a choice as of any edit
    form.fanPicker()->expand();
    QWidget* all = form.fanPicker()->popover()->rows()[0];
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(5, all->height() / 2));
    // Choosing "All fans" clears the fan identifier instead of storing an index.
    EXPECT_FALSE(curve.fanID);
    EXPECT_EQ(form.fanPicker()->selectedTitle(), QStringLiteral("All fans"));
    form.fanPicker()->expand();
    right = form.fanPicker()->popover()->rows()[2];
    QTest::mouseClick(right, Qt::LeftButton, {}, QPoint(5, right->height() / 2));

    // Removing the middle point shrinks the curve at once. The row count is checked only after
    // pending events have run.
    QTest::mouseClick(form.pointRows()[1].remove, Qt::LeftButton);
    EXPECT_EQ(curve.points.size(), 2u);
    QApplication::processEvents();
    EXPECT_EQ(form.pointRows().size(), 2u);

    // A single click leaves the bound curve enabled.
    form.enabledToggle()->click();
    EXPECT_TRUE(curve.enabled);

    // A change made elsewhere shows after a refresh, in place.
    curve.name = "Renamed";
    form.refresh();
    EXPECT_EQ(form.nameField()->text(), QStringLiteral("Renamed"));
}

TEST_F(Editors, RulesFormAddsDeletesAndKeepsOpenStatesByPosition) {
    std::vector<ControlRule> rules;
    // An empty rule list gives a form with no groups.
    ConfigurationRulesFields form(bound(rules), twoFans, sensors, {});
    show(&form);
    EXPECT_TRUE(form.groups().empty());
    QTest::mouseClick(form.addButton(), Qt::LeftButton);
    ASSERT_EQ(rules.size(), 1u);
    // A new rule defaults to the "cpu.highest" sensor, no fan, a 70 °C threshold and 100 % speed,
    // and it is enabled. It starts collapsed.
    EXPECT_EQ(rules[0], (ControlRule{"cpu.highest", std::nullopt, 70, 100, true}));
    ASSERT_EQ(form.groups().size(), 1u);
    EXPECT_EQ(form.groups()[0].title->text(), QStringLiteral("Rule 1"));
    EXPECT_FALSE(form.groups()[0].group->isExpanded());
    EXPECT_EQ(form.groups()[0].sensor->options().size(), 3u);  // "always" too

    // The rules are replaced outside the form; refresh() rebuilds the groups from them.
    rules = {{"cpu.highest", std::nullopt, 60, 50, true},
             {"cpu.highest", std::nullopt, 70, 60, true},
             {"cpu.average", 1, 80, 70, false}};
    form.refresh();
    form.groups()[1].group->setExpanded(true);
    // Removing rule 2 moves the old third rule (80 °C, fan 1) into index 1. The open state belongs
    // to position 1, so it stays expanded while showing that rule.
    QTest::mouseClick(form.groups()[1].remove, Qt::LeftButton);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].thresholdCelsius, 80);
    ASSERT_EQ(form.groups().size(), 2u);
    EXPECT_TRUE(form.groups()[1].group->isExpanded());
    EXPECT_EQ(form.groups()[1].threshold->text(), QStringLiteral("80"));
    EXPECT_EQ(form.groups()[1].fan->selectedTitle(), QStringLiteral("Right fan"));

    // The speed increment adds 1 %, 70 → 71. The toggle then turns the disabled rule on.
    QTest::mouseClick(form.groups()[1].speed->incrementButton(), Qt::LeftButton);
    EXPECT_EQ(rules[1].percent, 71);
    form.groups()[1].enabled->click();
    EXPECT_TRUE(rules[1].enabled);

    // With 64 rules, the add button is disabled.
    rules.assign(64, rules[0]);
    form.refresh();
    EXPECT_FALSE(form.addButton()->isEnabled());
}

TEST_F(Editors, CoolingSetupFollowsThePowerSource) {
    FanProfile draft;
    // Built with false in the fourth argument, the setup has no source picker and no battery
    // section, and a new rule goes only to the power rules.
    CoolingSetupFields plain(bound(draft), twoFans, sensors, false, {}, {});
    show(&plain);
    EXPECT_EQ(plain.sourcePicker(), nullptr);
    EXPECT_EQ(plain.batterySection(), nullptr);
    EXPECT_EQ(plain.powerSection()->header(), QStringLiteral("Temperature rules"));
    EXPECT_FALSE(plain.noCurvesText()->isHidden());
    QTest::mouseClick(plain.addRuleButton(), Qt::LeftButton);
    EXPECT_EQ(draft.powerRules.size(), 1u);
    EXPECT_TRUE(draft.batteryRules.empty());
    // The menu's first action adds a curve for both power sources and opens its fields; the
    // no-curves text is then hidden.
    plain.useCurveMenu()->actions()[0]->trigger();
    ASSERT_EQ(draft.curves.size(), 1u);
    EXPECT_EQ(draft.curves[0].powerSource, CoolingPowerSource::both);
    EXPECT_TRUE(plain.noCurvesText()->isHidden());
    ASSERT_EQ(plain.curveRows().size(), 1u);
    EXPECT_NE(plain.curveRows()[0].fields, nullptr);  // the added curve opens

    FanProfile withBattery;
    FanCurve saved = curveWith({{40, 20}, {70, 90}});
    saved.name = "Quiet";
    CoolingSetupFields form(bound(withBattery), twoFans, sensors, true, {saved}, {});
    show(&form);
    ASSERT_NE(form.sourcePicker(), nullptr);
    // With both sources showing, one click adds a rule to the power list and to the battery list.
    QTest::mouseClick(form.addRuleButton(), Qt::LeftButton);
    EXPECT_EQ(withBattery.powerRules.size(), 1u);
    EXPECT_EQ(withBattery.batteryRules.size(), 1u);

    // Choosing the battery hides the power section, so added rules now go only to the battery
    // list: power 1, battery 2.
    form.chooseSource(CoolingPowerSource::battery);
    EXPECT_TRUE(form.powerSection()->isHidden());
    EXPECT_FALSE(form.batterySection()->isHidden());
    QTest::mouseClick(form.addRuleButton(), Qt::LeftButton);
    EXPECT_EQ(withBattery.powerRules.size(), 1u);
    EXPECT_EQ(withBattery.batteryRules.size(), 2u);
    const auto actions = form.useCurveMenu()->actions();
    // The action titled "Quiet" copies the saved curve, set to the battery source and enabled.
    auto copy = std::find_if(actions.begin(), actions.end(), [](QAction* a) { return a->text() == "Quiet"; });
    ASSERT_NE(copy, actions.end());
    (*copy)->trigger();
    ASSERT_EQ(withBattery.curves.size(), 1u);
    EXPECT_EQ(withBattery.curves[0].powerSource, CoolingPowerSource::battery);
    EXPECT_TRUE(withBattery.curves[0].enabled);

    // Editing the open curve's fields writes through to the draft.
    ASSERT_EQ(form.curveRows().size(), 1u);
    ASSERT_NE(form.curveRows()[0].fields, nullptr);
    // The open curve's nested form writes through the profile's binding, so the curve goes from 2
    // points to 3.
    QTest::mouseClick(form.curveRows()[0].fields->addPointButton(), Qt::LeftButton);
    EXPECT_EQ(withBattery.curves[0].points.size(), 3u);

    // The only curve belongs to the battery, so the power adapter shows no rows. The profile still
    // has a curve, so the no-curves text stays hidden.
    form.chooseSource(CoolingPowerSource::powerAdapter);
    EXPECT_TRUE(form.curveRows().empty());  // bound to the battery
    EXPECT_TRUE(form.noCurvesText()->isHidden());

    form.customRuleSpeedsToggle()->click();
    EXPECT_EQ(withBattery.customRuleSpeeds, true);
    // The ramp shows 10 s while rampTime stays empty. Only moving the slider stores a value, here
    // 30.
    EXPECT_EQ(form.rampValue()->text(), QStringLiteral("10 s"));
    EXPECT_EQ(form.rampSlider()->value(), 10);
    EXPECT_FALSE(withBattery.rampTime);  // showing 10 writes nothing
    form.rampSlider()->setValue(30);
    EXPECT_EQ(withBattery.rampTime, 30);
    EXPECT_EQ(form.rampValue()->text(), QStringLiteral("30 s"));

    // With 32 curves, the use-curve button is disabled.
    withBattery.curves.assign(32, saved);
    form.refresh();
    EXPECT_FALSE(form.useCurveButton()->isEnabled());
}

// Every stop the keyboard reaches in the cooling setup, with a rule and a
// curve open, shows where it is when the keyboard brings the focus there:
// the power source's segments (the chosen one too), both halves of each
// stepper, a point's small remove button, as every other control.
TEST_F(Editors, EveryTabStopOfTheCoolingSetupShowsWhereItIs) {
    FanProfile draft;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // The layout gives the window ownership of the form, so it is destroyed with the window.
    auto* form = new CoolingSetupFields(bound(draft), twoFans, sensors, true, {}, {});
    column->addWidget(form);
    // A rule and a curve are added, and every group is expanded, so their controls are in the tab
    // chain.
    form->addRuleButton()->click();
    form->useCurveMenu()->actions().front()->trigger();
    for (auto* group : form->findChildren<ConfigurationDisclosureGroup*>()) group->setExpanded(true);
    ViewEnvironment::apply(&window, ViewEnvironment{});
    window.resize(520, window.sizeHint().height());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    std::set<QString> reached;
    for (QWidget* stop : tabChain(&window)) {
        reached.insert(stop->accessibleName());
        EXPECT_TRUE(showsTabFocus(stop)) << stop->metaObject()->className() << " \""
                                         << stop->accessibleName().toStdString() << "\"";
    }
    // These names must appear among the reached stops: a segment, a stepper half and a point's
    // remove button.
    for (const char* name : {"Both", "Decrease Rule 1 speed",
                             "Decrease Point 1 speed", "Increase Point 1 speed", "Remove point 1"})
        EXPECT_TRUE(reached.contains(QString::fromUtf8(name))) << name << " is a stop";
}

TEST_F(Editors, ProfileFormLinksSpeedsAndStoresTheCoolingResponse) {
    FanProfile profile;
    profile.name = "Quiet";
    profile.mode = ControlMode::manual;
    profile.manualRPMs = {2000, 2000};
    profile.linkFanSpeeds = true;
    // Built with false as the fourth argument and true as the fifth, the form has a link toggle
    // and no battery group.
    FanProfileFields form(bound(profile), twoFans, sensors, false, true, {}, {}, false);
    show(&form);
    ASSERT_NE(form.linkToggle(), nullptr);
    EXPECT_EQ(form.batteryGroup(), nullptr);
    ASSERT_EQ(form.targetRows().size(), 2u);
    // With one target speed there is no value for the second fan, so its row is hidden until the
    // second value returns.
    profile.manualRPMs = {2000};  // the second fan has no target: no row
    form.refresh();
    EXPECT_FALSE(form.targetRows()[1].field->isVisibleTo(&form));
    profile.manualRPMs = {2000, 2000};
    form.refresh();
    EXPECT_TRUE(form.targetRows()[1].field->isVisibleTo(&form));

    // With the speeds linked, moving fan 0 to 3600 sets fan 1 to 3000 as well, and its slider
    // follows.
    form.targetRows()[0].slider->setValue(3600);
    EXPECT_EQ(profile.manualRPMs, (std::vector<int64_t>{3600, 3000}));
    EXPECT_EQ(form.targetRows()[1].slider->value(), 3000);

    QLineEdit* field = form.targetRows()[0].field;
    field->setFocus();
    field->selectAll();
    // A typed 9000, above fan 0's 6000, is stored as it stands, and fan 1 keeps 3000.
    QTest::keyClicks(field, QStringLiteral("9000"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(profile.manualRPMs, (std::vector<int64_t>{9000, 3000}));

    EXPECT_FALSE(form.legacyNote()->isHidden());
    // The stepper shows 10 s while the ramp time is empty. The first increment stores 11 and hides
    // the legacy note.
    EXPECT_EQ(form.rampStepper()->label(), QStringLiteral("Ramp time: 10 s"));
    QTest::mouseClick(form.rampStepper()->incrementButton(), Qt::LeftButton);
    EXPECT_EQ(profile.rampTime, 11);
    EXPECT_TRUE(form.legacyNote()->isHidden());

    EXPECT_FALSE(form.customRuleSpeedsToggle()->isChecked());
    // The maximum note shows only while custom rule speeds are off.
    EXPECT_FALSE(form.maximumNote()->isHidden());
    form.customRuleSpeedsToggle()->click();
    EXPECT_EQ(profile.customRuleSpeeds, true);
    EXPECT_TRUE(form.maximumNote()->isHidden());

    // The first added curve is named "Curve 1".
    form.addCurveMenu()->actions()[0]->trigger();
    ASSERT_EQ(profile.curves.size(), 1u);
    EXPECT_EQ(profile.curves[0].name, "Curve 1");
    ASSERT_EQ(form.curveGroups().size(), 1u);
    profile.mode = ControlMode::unsupported;
    form.refresh();
    EXPECT_EQ(form.modePicker()->selectedTitle(), QStringLiteral("Unavailable"));

    FanProfile single = profile;
    // A single fan gives no link toggle, and true in the fourth argument adds the battery group.
    FanProfileFields one(bound(single), {twoFans[0]}, sensors, true, false, {}, {}, true);
    show(&one);
    EXPECT_EQ(one.linkToggle(), nullptr);
    EXPECT_NE(one.batteryGroup(), nullptr);
}

TEST_F(Editors, ProfilePickerShowsWhatIsInForceAndReportsTheChoice) {
    FanProfile quiet;
    quiet.id = Uuid::random();
    quiet.name = "Quiet";
    ControlSettings settings;
    std::vector<std::optional<FanProfile>> chosen;
    // Every choice the picker reports is collected; an empty optional means the user chose no
    // profile.
    FanProfilePicker picker(settings, true, true, [&](std::optional<FanProfile> p) { chosen.push_back(p); });
    show(&picker, 0);
    EXPECT_FALSE(picker.labelText()->isHidden());
    // With no profile selected, the label reads "Profiles · Off".
    EXPECT_EQ(picker.labelText()->text(), QStringLiteral("Profiles · Off"));
    QList<QAction*> actions = picker.menu()->actions();
    // With no profiles, the menu holds a placeholder, a separator and a disabled last action.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("No saved profiles"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[2]->isEnabled());

    settings.profiles = {quiet};
    settings.selectedProfileID = quiet.id;
    // The settings' mode differs from the selected profile's, so the indicator reads "Modified".
    settings.mode = ControlMode::rules;  // changed since the profile was applied
    picker.setSettings(settings);
    EXPECT_TRUE(picker.labelText()->isHidden());
    EXPECT_EQ(picker.indicator()->statusText()->text(), QStringLiteral("Modified"));
    EXPECT_EQ(picker.indicator()->accessibleName(), QStringLiteral("Profile: Quiet, modified"));
    actions = picker.menu()->actions();
    ASSERT_TRUE(actions[0]->isEnabled());
    actions[0]->trigger();
    // The first action reports the Quiet profile, and the last one reports an empty choice.
    actions[2]->trigger();
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0]->id, quiet.id);
    EXPECT_FALSE(chosen[1]);

    // An identifier naming no saved profile still shows a label.
    settings.selectedProfileID = Uuid::random();
    picker.setSettings(settings);
    show(&picker, 0);
    EXPECT_FALSE(picker.labelText()->isHidden());
    EXPECT_FALSE(picker.labelText()->text().isEmpty());
    EXPECT_GT(picker.labelText()->width(), 0);
    EXPECT_TRUE(picker.menu()->actions().back()->isEnabled());

    FanProfileIndicator large(ControlSettings{});
    settings.selectedProfileID = quiet.id;
    large.setSettings(settings);
    // At 200 px wide with accessibility2 text, the indicator stacks its parts.
    show(&large, 200, TextSize::accessibility2);
    EXPECT_TRUE(large.isStacked());
    // Passing false as the second argument gives a disabled picker.
    FanProfilePicker disabled(settings, false, true, {});
    EXPECT_FALSE(disabled.isEnabled());
}
