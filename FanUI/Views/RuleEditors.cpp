/*
 * A form that lists the bound control rules as collapsible groups, one per rule, with an Add Rule
 * button under the list. The constructor lays out the column and then calls refresh to build the
 * first groups. makeGroup builds one group's widgets and wires each widget to the model's entry at
 * a fixed index. refresh adds or drops groups at the end of the list until their number matches
 * the model, then copies every rule's values back into its widgets. Each click, toggle or removal
 * updates model_ first and then calls changed().
 */
#include "FanUI/Views/RuleEditors.h"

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
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

// ------------------------------------------------------------- rules form

ConfigurationRulesFields::ConfigurationRulesFields(Binding<std::vector<ControlRule>> rules,
                                                   std::vector<FanCapability> fans, std::vector<std::string> sensors,
                                                   SensorNames sensorNames, QWidget* parent)
    : EditorView(parent), model_(std::move(rules), std::move(fans), std::move(sensors), std::move(sensorNames)),
      list_(new QVBoxLayout), add_(new FormActionButton(QStringLiteral("Add Rule"), "plus")) {
    // Zero margins keep the form flush with whatever holds it. The 4-pixel spacing is repeated on
    // list_, so the gap between groups matches the gap above the button.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    list_->setSpacing(4);
    column->addLayout(list_);
    column->addWidget(add_);
    // Only the model is changed here. The new group is built when refresh next runs, not in this
    // handler.
    connect(add_, &QAbstractButton::clicked, this, [this] {
        model_.add();
        changed();
    });
    refresh();
}

// Every handler captures i and not a rule, so the group at position i always edits rule i. After
// rule 1 of 3 is removed, the second group shows and edits the rule that was third.
ConfigurationRulesFields::RuleGroup ConfigurationRulesFields::makeGroup(std::size_t i) {
    RuleGroup g{};
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(20, 0, 0, 8);
    rows->setSpacing(8);
    g.enabled = formToggle("Enabled");
    g.sensor = new ConfigurationMenuPicker(QStringLiteral("Sensor"));
    g.fan = new ConfigurationMenuPicker(QStringLiteral("Fan"));
    g.threshold = numberField(QStringLiteral("Temperature"), ConfigurationFieldLayout::thresholdFieldWidth);
    g.threshold->setPlaceholderText(QStringLiteral("Temperature"));
    g.speed = new FormStepper;
    g.remove = new FormActionButton(QStringLiteral("Delete Rule"), {}, true);
    // Heard with the rule it removes, as the list holds several.
    g.remove->setAccessibleName(QStringLiteral("Delete ") + qs(ConfigurationRulesModel::title(i)));
    rows->addWidget(g.enabled);
    rows->addWidget(g.sensor);
    rows->addWidget(g.fan);
    auto* above = new TextView(QStringLiteral("Above °C"));
    above->setLineLimit(1);
    above->setTruncates(false);
    QBoxLayout* line = nullptr;
    // The returned row layout is written into line, so its spacing can be set to match the rows
    // around it.
    rows->addWidget(hbox({above, g.threshold, nullptr}, &line));
    line->setSpacing(8);
    rows->addWidget(g.speed);
    rows->addWidget(g.remove);
    g.title = new TextView(qs(ConfigurationRulesModel::title(i)));
    // The group is built with its content closed. Its title is set only here, which holds because
    // a group never changes its position.
    g.group = new ConfigurationDisclosureGroup(g.title, content, false);

    connect(g.enabled, &QAbstractButton::toggled, this, [this, i](bool on) {
        model_.enabled(i).set(on);
        changed();
    });
    // The threshold field and the speed stepper are bound to the model together, through one call.
    bindNumberAndStepper(g.threshold, model_.threshold(i), g.speed, model_.percent(i));
    connect(g.remove, &QAbstractButton::clicked, this, [this, i] {
        model_.remove(i);
        changed();
    });
    return g;
}

// Groups are kept or dropped only at the end of the list. For example, with 3 groups and a model
// count of 2, only the third group is removed, and groups 0 and 1 keep their widgets.
void ConfigurationRulesFields::refresh() {
    const std::size_t count = model_.count();
    // Groups are kept by position, so each keeps the open state of its place.
    while (groups_.size() > count) {
        dropWidget(groups_.back().group);
        groups_.pop_back();
    }
    while (groups_.size() < count) {
        groups_.push_back(makeGroup(groups_.size()));
        list_->addWidget(groups_.back().group);
        joinEnvironment(groups_.back().group);
    }
    // Every group is refreshed on each call, not only new ones, because removing a rule shifts the
    // later rules into earlier groups.
    for (std::size_t i = 0; i < count; ++i) {
        const RuleGroup& g = groups_[i];
        const ControlRule r = model_.rule(i).get();
        showChecked(g.enabled, r.enabled);
        bindMenuPicker(g.sensor, model_.sensorOptions(), notifying(model_.sensor(i)));
        bindMenuPicker(g.fan, model_.fanOptions(), notifying(model_.fan(i)));
        showNumber(g.threshold, formatDecimal(r.thresholdCelsius, 3));
        g.speed->setLabel(qs(ConfigurationRulesModel::speedLabel(r.percent)));
        nameStepper(g.speed, qs(ConfigurationRulesModel::speedAccessibilityLabel(i)));
        // The stepper's two limits come from the percent: at 0 it can't go lower, at 100 it can't
        // go higher. For example, a percent of 100 gives (true, false).
        g.speed->setLimits(r.percent > 0, r.percent < 100);
    }
    // The button is enabled or disabled on each refresh, so it follows the model's canAdd after
    // any add or removal.
    add_->setEnabled(model_.canAdd());
}


}  // namespace zel
