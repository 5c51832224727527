/*
 * Builds the editing form for one fan curve: name, sensor, fan and power-source pickers, an
 * enabled toggle, the chart, one row per point and an Add Point button, all writing through
 * FanCurveFieldsModel. Each user write goes through EditorView::changed, which calls refresh and
 * then emits edited. refresh copies the curve back into every control and lets syncPointRows match
 * the rows to the point count. The chart is built on model_.curve(), and its edited signal feeds
 * the same changed path, so a drag also updates the rows.
 */
#include "FanUI/Views/CurveEditor.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/Pickers.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

// ------------------------------------------------------------- curve form

FanCurveFields::FanCurveFields(Binding<FanCurve> curve, std::vector<FanCapability> fans,
                               std::vector<std::string> sensors, bool hasBattery, SensorNames sensorNames,
                               QWidget* parent)
    : EditorView(parent), model_(std::move(curve), std::move(fans), std::move(sensors), hasBattery,
                                 std::move(sensorNames)),
      name_(new FanTextField), sensor_(new ConfigurationMenuPicker(QStringLiteral("Temperature sensor"))),
      fan_(new ConfigurationMenuPicker(QStringLiteral("Fan"))),
      source_(new ConfigurationMenuPicker(QStringLiteral("Power source"))), enabled_(formToggle("Enabled in Rules mode")),
      chart_(new FanCurveEditorChart(model_.curve())), pointsLayout_(new QVBoxLayout),
      addPoint_(new FormActionButton(QStringLiteral("Add Point"), "plus")) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    name_->setAccessibleName(QStringLiteral("Curve name"));
    name_->setPlaceholderText(QStringLiteral("Name"));
    column->addWidget(new ConfigurationTextField(QStringLiteral("Name"), static_cast<FanTextField*>(name_)));
    column->addWidget(sensor_);
    column->addWidget(fan_);
    column->addWidget(source_);
    column->addWidget(enabled_);
    column->addWidget(chart_);
    pointsLayout_->setSpacing(0);
    column->addLayout(pointsLayout_);
    column->addWidget(addPoint_);
    column->addWidget(formNote(FanCurveFieldsModel::footnote));

    // editingFinished also fires when focus leaves an untouched field; the isModified check skips
    // those, and clearing the flag first keeps a later finish without new typing from writing
    // again.
    connect(name_, &QLineEdit::editingFinished, this, [this] {
        if (!name_->isModified()) return;
        name_->setModified(false);
        model_.name().set(name_->text().toStdString());
        changed();
    });
    connect(enabled_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.enabled().set(on);
        changed();
    });
    connect(chart_, &EditorView::edited, this, [this] { changed(); });
    connect(addPoint_, &QAbstractButton::clicked, this, [this] {
        model_.addPoint();
        changed();
    });
    refresh();
}

// Rows are kept by position: only the tail is removed or appended, and each row's handlers capture
// its index, so row i always edits point i. With five rows and three points the last two go; with
// three rows and five points, rows 3 and 4 are added.
void FanCurveFields::syncPointRows() {
    const std::size_t count = model_.pointCount();
    while (points_.size() > count) {
        dropWidget(points_.back().row);
        points_.pop_back();
    }
    while (points_.size() < count) {
        const std::size_t i = points_.size();
        PointRow r{};
        r.temperature = numberField(qs(FanCurveFieldsModel::temperatureAccessibilityLabel(i)), 64);
        r.percent = new FormStepper;
        auto* remove = new FanIconButton("minus.circle", FanDesign::criticalPalette());
        remove->setAccessibleName(qs(FanCurveFieldsModel::removeAccessibilityLabel(i)));
        r.remove = remove;
        fanRowButton(remove);
        auto* unit = formNote("°C", TextStyle::body);
        unit->setLineLimit(1);
        unit->setTruncates(false);
        QBoxLayout* line = nullptr;
        r.row = hbox({r.temperature, unit, r.percent, remove}, &line);
        line->setSpacing(8);
        // Stretch index 2 is the stepper, so it takes any spare width.
        line->setStretch(2, 1);
        r.row->setMinimumHeight(44);
        bindNumberAndStepper(r.temperature, model_.temperature(i), r.percent, model_.percent(i));
        connect(remove, &QAbstractButton::clicked, this, [this, i] {
            model_.removePoint(i);
            changed();
        });
        pointsLayout_->addWidget(r.row);
        points_.push_back(r);
    }
}

void FanCurveFields::refresh() {
    const FanCurve c = model_.curve().get();
    showText(name_, c.name);
    bindMenuPicker(sensor_, model_.sensorOptions(), notifying(model_.sensor()));
    bindMenuPicker(fan_, model_.fanOptions(), notifying(model_.fan()));
    bindMenuPicker(source_, model_.powerSourceOptions(), notifying(model_.powerSource()));
    showChecked(enabled_, c.enabled);
    chart_->refresh();
    // Rows are matched after the chart refresh and before the loop, which indexes the rows and the
    // curve's points together.
    syncPointRows();
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const FanCurvePoint& point = c.points[i];
        showNumber(points_[i].temperature, formatDecimal(point.temperatureCelsius, 3));
        points_[i].percent->setLabel(qs(FanCurveFieldsModel::percentLabel(point.percent)));
        nameStepper(points_[i].percent, qs(FanCurveFieldsModel::speedAccessibilityLabel(i)));
        // Decrement is disabled at 0 % and increment at 100 %.
        points_[i].percent->setLimits(point.percent > 0, point.percent < 100);
        points_[i].remove->setEnabled(model_.canRemovePoint());
    }
    addPoint_->setEnabled(model_.canAddPoint());
}


}  // namespace zel
