/*
 * Two profile editor forms, each writing to a FanProfile binding through its own model.
 * CoolingSetupFields builds sections for the introduction and power source, the rule button, the
 * curves, the power and battery rules, and the cooling response over CoolingSetupModel.
 * FanProfileFields does the same over FanProfileFieldsModel for the name, mode, manual fan
 * targets, ramp time, rules and curves. In both, every control's handler writes to the model and
 * then calls changed(), while refresh() copies the model back into the controls under signal
 * blockers or checks where values could loop. The curve editors are kept in step with the model:
 * the setup form rebuilds its disclosure rows when the visible or open curve changes, and the
 * profile form keeps one group per curve by position.
 */
#include "FanUI/Views/ProfileEditor.h"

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
#include "FanUI/Views/Buttons.h"
#include "FanUI/Views/Pickers.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

// ----------------------------------------------------- cooling setup form

CoolingSetupFields::CoolingSetupFields(Binding<FanProfile> profile, std::vector<FanCapability> fans,
                                       std::vector<std::string> sensors, bool hasBattery,
                                       std::vector<FanCurve> library, SensorNames sensorNames, QWidget* parent)
    : EditorView(parent), model_(std::move(profile), fans, sensors, hasBattery, std::move(library), sensorNames),
      fans_(std::move(fans)), sensors_(std::move(sensors)), sensorNames_(std::move(sensorNames)),
      addRule_(new FormActionButton(QStringLiteral("Add Temperature Rule"), "plus")), curveList_(new QVBoxLayout),
      noCurves_(formNote(CoolingSetupModel::noCurvesText, TextStyle::body)), useCurveMenu_(new QMenu(this)),
      customSpeeds_(formToggle("Custom rule speeds")), customSpeedsNote_(formNote({})), rampValue_(new TextView),
      rampSlider_(new FanSlider) {
    // No outer margins, and 16 points between the form's sections.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // 1. Introduction and the power source.
    auto* intro = new FormSection;
    intro->rows()->addWidget(formNote(CoolingSetupModel::intro, TextStyle::callout));
    // The power-source choice exists only on a machine with a battery; otherwise sourcePicker_ and
    // sourceButtons_ stay empty.
    if (model_.hasBattery()) {
        std::vector<QString> titles;
        for (const auto& option : CoolingSetupModel::sourceOptions()) titles.push_back(qs(option.second));
        auto* segments = new FanSegmentedControl(titles);
        // The title goes above the choices at large text sizes.
        sourcePicker_ = formTitledRow(QStringLiteral("Power source"), segments);
        // The buttons are kept in option order, so refresh can check button i when
        // sourceOptions()[i] matches the model's source.
        for (std::size_t i = 0; i < segments->count(); ++i) sourceButtons_.push_back(segments->segment(i));
        connect(segments, &FanSegmentedControl::chosen, this,
                [this](std::size_t i) { chooseSource(CoolingSetupModel::sourceOptions().at(i).first); });
        sourcePicker_->setAccessibleName(QStringLiteral("Power source"));
        intro->rows()->addWidget(sourcePicker_);
    }
    column->addWidget(intro);

    // 2. The rule button.
    auto* ruleSection = new FormSection;
    ruleSection->rows()->addWidget(addRule_);
    column->addWidget(ruleSection);
    connect(addRule_, &QAbstractButton::clicked, this, [this] {
        model_.addRule();
        changed();
    });

    // 3. Curves.
    auto* curves = new FormSection(QStringLiteral("Cooling curves"));
    curves->rows()->addWidget(noCurves_);
    curveList_->setSpacing(4);
    curves->rows()->addLayout(curveList_);
    // The button opens useCurveMenu_, whose actions rebuildUseCurveMenu fills.
    useCurve_ = menuButton(QStringLiteral("Use Curve"), useCurveMenu_);
    useCurve_->setAccessibleName(QStringLiteral("Use Curve"));
    curves->rows()->addWidget(useCurve_);
    curves->rows()->addWidget(formNote(CoolingSetupModel::copiedNote));
    column->addWidget(curves);

    // 4 and 5. Rules of each power source.
    powerSection_ = new FormSection(qs(model_.powerRulesHeader()));
    // The rules editor edits the model's power-adapter rules binding directly; its edits surface
    // through `edited`, which is forwarded to changed().
    powerRules_ = new ConfigurationRulesFields(model_.powerRules(), fans_, sensors_, sensorNames_);
    powerSection_->rows()->addWidget(powerRules_);
    connect(powerRules_, &EditorView::edited, this, [this] { changed(); });
    // The copy buttons and the battery section exist only with a battery; batterySection_ stays
    // null otherwise, and refresh checks for that.
    if (model_.hasBattery()) {
        auto* copy = new FormActionButton(QStringLiteral("Copy rules to Battery"), "doc.on.doc");
        powerSection_->rows()->addWidget(copy);
        connect(copy, &QAbstractButton::clicked, this, [this] {
            model_.copyRulesToBattery();
            changed();
        });
        batterySection_ = new FormSection(QStringLiteral("Battery rules"));
        batteryRules_ = new ConfigurationRulesFields(model_.batteryRules(), fans_, sensors_, sensorNames_);
        batterySection_->rows()->addWidget(batteryRules_);
        auto* back = new FormActionButton(QStringLiteral("Copy rules to Power Adapter"), "doc.on.doc");
        batterySection_->rows()->addWidget(back);
        connect(batteryRules_, &EditorView::edited, this, [this] { changed(); });
        connect(back, &QAbstractButton::clicked, this, [this] {
            model_.copyRulesToPowerAdapter();
            changed();
        });
    }
    column->addWidget(powerSection_);
    if (batterySection_) column->addWidget(batterySection_);

    // 6. Cooling response.
    auto* response = new FormSection(QStringLiteral("Cooling response"));
    response->rows()->addWidget(customSpeeds_);
    response->rows()->addWidget(customSpeedsNote_);
    auto* rampTitle = new TextView(QStringLiteral("Ramp time"));
    rampTitle->setLineLimit(1);
    rampValue_->setLineLimit(1);
    rampValue_->setTruncates(false);
    response->rows()->addWidget(hbox({rampTitle, nullptr, rampValue_}));
    // The slider covers 1 to 120 in steps of 1 and pages of 10; refresh clamps the model's value
    // into that range before showing it.
    rampSlider_->setRange(1, 120);
    rampSlider_->setSingleStep(1);
    rampSlider_->setPageStep(10);
    rampSlider_->setAccessibleName(QStringLiteral("Ramp time"));
    response->rows()->addWidget(rampSlider_);
    response->rows()->addWidget(formNote(CoolingSetupModel::rampNote));
    column->addWidget(response);
    column->addStretch(1);

    connect(customSpeeds_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.customRuleSpeeds().set(on);
        changed();
    });
    connect(rampSlider_, &QSlider::valueChanged, this, [this](int v) {
        model_.setRampTime(v);
        changed();
    });
    // The menu's items depend only on the library, so it is built once and
    // never rebuilt under a chosen item.
    rebuildUseCurveMenu();
    refresh();
}

// The source change is shown at once through refresh, so the checked segment and which rules
// sections are visible follow the new source.
void CoolingSetupFields::chooseSource(CoolingPowerSource source) {
    model_.setSource(source);
    refresh();
}

void CoolingSetupFields::rebuildUseCurveMenu() {
    useCurveMenu_->clear();
    // "Create New Curve" always comes first; the saved curves follow under their own heading only
    // when the library has any.
    useCurveMenu_->addAction(QStringLiteral("Create New Curve"), this, [this] { addCurve(model_.newCurve()); });
    if (!model_.library().empty()) {
        useCurveMenu_->addSection(QStringLiteral("Saved curves"));
        for (const FanCurve& saved : model_.library())
            useCurveMenu_->addAction(qs(saved.name), this, [this, saved] { addCurve(model_.copyOf(saved)); });
    }
}

void CoolingSetupFields::addCurve(const FanCurve& curve) {
    model_.add(curve);
    changed();
    // The added curve opens in place of the button's menu: its name takes
    // the focus, in view, where the button would be pushed out of sight.
    for (const auto& row : curveRows_)
        if (row.fields) focusWhenLaidOut(row.fields->nameField());
}

void CoolingSetupFields::rebuildCurveRows() {
    // The row whose header had the keyboard keeps it across the rebuild
    // (opening a row rebuilds them all), with its ring as it was.
    std::optional<std::size_t> focusedRow;
    // Records whether the focus ring showed, so the restored focus uses TabFocusReason (ring
    // shown) or OtherFocusReason (no ring), as before.
    bool ringed = false;
    for (const auto& row : curveRows_)
        if (row.group->header()->hasFocus()) {
            focusedRow = row.index;
            ringed = showsKeyboardFocus(row.group->header());
        }
    // Every old group is dropped; rows are rebuilt in full from the model's visible curves.
    for (auto& row : curveRows_) dropWidget(row.group);
    curveRows_.clear();
    // `index` is the curve's index in the model, not its position in the list, so the handlers
    // below act on the right curve even when some curves are hidden.
    for (std::size_t index : model_.visibleCurves()) {
        const FanCurve c = model_.curve(index).get();
        auto* label = new QWidget;
        auto* stack = new QVBoxLayout(label);
        stack->setContentsMargins(0, 4, 0, 4);
        stack->setSpacing(4);
        auto* icon = new SymbolView("chart.xyaxis.line");
        icon->setColor(paletteRole(FanDesign::accentPalette()));
        auto* name = new TextView(qs(c.name));
        name->setLineLimit(1);
        QBoxLayout* nameLine = nullptr;
        stack->addWidget(hbox({icon, name}, &nameLine));
        nameLine->setSpacing(6);
        // Stretch 1 on the name leaves the icon at its own size and lets the name take the rest of
        // the line.
        nameLine->setStretch(1, 1);
        stack->addWidget(formNote(model_.curveSubtitle(index)));

        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(20, 0, 0, 8);
        rows->setSpacing(8);
        FanCurveFields* fields = nullptr;
        // Only an open row gets a FanCurveFields; closed rows keep null, which refresh uses to
        // spot a row whose open state no longer matches.
        const bool open = model_.isExpanded(index);
        if (open) {
            fields = new FanCurveFields(model_.curve(index), fans_, sensors_, model_.hasBattery(), sensorNames_);
            rows->addWidget(fields);
            connect(fields, &EditorView::edited, this, [this] { changed(); });
        }
        auto* remove = new FormActionButton(QStringLiteral("Remove from Setup"), {}, true);
        fanRowButton(remove);
        rows->addWidget(remove);
        auto* group = new ConfigurationDisclosureGroup(label, content, open);
        connect(remove, &QAbstractButton::clicked, this, [this, index] {
            model_.removeCurve(index);
            changed();
        });
        connect(group, &ConfigurationDisclosureGroup::expandedChanged, this, [this, index](bool isOpen) {
            model_.setExpanded(index, isOpen);
            // Opening builds the editor and closes any other row.
            QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
        });
        curveList_->addWidget(group);
        joinEnvironment(group);
        curveRows_.push_back({index, group, fields});
        // Focus returns to the header of the rebuilt row that has the same model index as before.
        if (focusedRow == index) group->header()->setFocus(ringed ? Qt::TabFocusReason : Qt::OtherFocusReason);
    }
    // Records what was built, so the next refresh can compare it with the model.
    shownCurves_ = model_.visibleCurves();
    shownExpanded_ = model_.expandedCurve();
}

void CoolingSetupFields::refresh() {
    for (std::size_t i = 0; i < sourceButtons_.size(); ++i)
        showChecked(sourceButtons_[i], CoolingSetupModel::sourceOptions()[i].first == model_.source());
    addRule_->setEnabled(model_.canAddRule());
    noCurves_->setVisible(model_.showsNoCurvesText());

    // Rows are rebuilt when the rows shown or the open one change; otherwise
    // the open editor and the row labels refresh in place.
    bool rebuild = shownCurves_ != model_.visibleCurves() || shownExpanded_ != model_.expandedCurve() ||
                   curveRows_.size() != shownCurves_.size();
    if (!rebuild) {
        // The rows are also rebuilt if any row's open state disagrees with whether it holds an
        // editor.
        for (const auto& row : curveRows_) {
            const bool open = model_.isExpanded(row.index);
            if (open != (row.fields != nullptr)) rebuild = true;
        }
    }
    if (rebuild) {
        rebuildCurveRows();
    } else {
        for (const auto& row : curveRows_) {
            if (row.fields) row.fields->refresh();
            // The label: name and the line under it.
            auto labels = row.group->header()->findChildren<TextView*>();
            if (labels.size() >= 2) {
                const FanCurve c = model_.curve(row.index).get();
                labels[0]->setText(qs(c.name));
                labels[1]->setText(qs(model_.curveSubtitle(row.index)));
            }
        }
    }
    useCurve_->setEnabled(model_.canAddCurve());

    powerSection_->setVisible(model_.showsPowerRules());
    powerRules_->refresh();
    if (batterySection_) {
        batterySection_->setVisible(model_.showsBatteryRules());
        batteryRules_->refresh();
    }
    showChecked(customSpeeds_, model_.customRuleSpeeds().get());
    customSpeedsNote_->setText(qs(model_.customRuleSpeedsNote()));
    rampValue_->setText(qs(model_.rampTimeText()));
    {
        // The blocker keeps setValue from firing valueChanged, which would write the rounded value
        // back into the model.
        const QSignalBlocker blocker(rampSlider_);
        // Clamped, then rounded to the slider's whole seconds: 0.4 shows as 1, 37.6 as 38 and 300
        // as 120.
        rampSlider_->setValue(static_cast<int>(std::lround(std::clamp(model_.rampTimeValue(), 1.0, 120.0))));
    }
}

// ------------------------------------------------------------ profile form

FanProfileFields::FanProfileFields(Binding<FanProfile> profile, std::vector<FanCapability> fans,
                                   std::vector<std::string> sensors, bool hasBattery, bool rulesUseMaximum,
                                   std::vector<FanCurve> library, SensorNames sensorNames, bool planningOnly,
                                   QWidget* parent)
    : EditorView(parent), model_(std::move(profile), fans, sensors, hasBattery, rulesUseMaximum, std::move(library),
                                 sensorNames, planningOnly),
      sensors_(std::move(sensors)), sensorNames_(std::move(sensorNames)), name_(new FanTextField),
      mode_(new ConfigurationMenuPicker(QStringLiteral("Mode"))), targetsText_(formNote({})),
      legacy_(formNote(FanProfileFieldsModel::legacyNote)), ramp_(new FormStepper),
      customSpeeds_(formToggle("Custom rule speeds")), maximumNote_(formNote(FanProfileFieldsModel::maximumNote)),
      curveList_(new QVBoxLayout), addCurveMenu_(new QMenu(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // 1. Profile.
    auto* profileSection = new FormSection(QStringLiteral("Profile"));
    profileSection->rows()->addWidget(formNote(model_.profileText()));
    name_->setAccessibleName(QStringLiteral("Profile name"));
    name_->setPlaceholderText(QStringLiteral("Name"));
    profileSection->rows()->addWidget(new ConfigurationTextField(QStringLiteral("Name"), static_cast<FanTextField*>(name_)));
    profileSection->rows()->addWidget(mode_);
    column->addWidget(profileSection);
    // editingFinished also fires when the focus leaves without any typing. The modified flag skips
    // that case, and it is cleared so the next unedited finish is skipped too.
    connect(name_, &QLineEdit::editingFinished, this, [this] {
        if (!name_->isModified()) return;
        name_->setModified(false);
        model_.name().set(name_->text().toStdString());
        changed();
    });

    // 2. Manual targets.
    auto* targets = new FormSection(QStringLiteral("Manual targets"));
    targets->rows()->addWidget(targetsText_);
    if (model_.showsLinkToggle()) {
        link_ = formToggle("Link fan speeds");
        targets->rows()->addWidget(link_);
        connect(link_, &QAbstractButton::toggled, this, [this](bool on) {
            model_.linkFanSpeeds().set(on);
            changed();
        });
    }
    targetsBox_ = new QWidget;
    auto* targetRows = new QVBoxLayout(targetsBox_);
    targetRows->setContentsMargins(0, 0, 0, 0);
    targetRows->setSpacing(12);
    // A row for every fan; those without a saved target stay hidden until
    // the profile has one for them.
    for (std::size_t fanIndex = 0; fanIndex < model_.fans().size(); ++fanIndex) {
        const FanCapability& fan = model_.fans()[fanIndex];
        // A fan with a negative id gets no target row, and so no entry in targets_.
        if (fan.id < 0) continue;
        auto* box = new QWidget;
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        auto* field = numberField(qs(fan.name + " profile RPM"));
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setPlaceholderText(QStringLiteral("RPM"));
        stack->addWidget(new ConfigurationEntryRow(qs(fan.name), ConfigurationFieldLayout::rpmFieldWidth, std::nullopt,
                                                   std::nullopt, field));
        auto* slider = new FanSlider;
        // The slider spans the model's range for this fan, with a step of one hundredth of it and
        // at least 1: 1,200 to 6,000 gives (6000 − 1200) / 100 = 48.
        const auto [low, high] = model_.sliderRange(fanIndex);
        slider->setRange(static_cast<int>(low), static_cast<int>(high));
        slider->setSingleStep(std::max<int>(1, static_cast<int>((high - low) / 100)));
        slider->setAccessibleName(qs(fan.name + " profile target RPM"));
        stack->addWidget(slider);
        stack->addWidget(formNote(model_.rangeText(fanIndex)));
        targetRows->addWidget(box);
        targets_.push_back({fanIndex, field, slider});
        onNumberEdited(
            field, this,
            [this, fanIndex](double v) {
                // Typed numbers are truncated and clamped to ±9×10¹⁵ before the int64 conversion:
                // 2,500.9 becomes 2,500, and 1e20 becomes 9×10¹⁵.
                model_.typeTarget(fanIndex, static_cast<int64_t>(std::clamp(std::trunc(v), -9.0e15, 9.0e15)));
                changed();
            },
            [this] { refresh(); });
        connect(slider, &QSlider::valueChanged, this, [this, fanIndex](int v) {
            // The slider's whole value goes to slideTarget, a different model path from a typed
            // target.
            model_.slideTarget(fanIndex, v);
            changed();
        });
    }
    targets->rows()->addWidget(targetsBox_);
    column->addWidget(targets);

    // 3. Cooling response.
    auto* response = new FormSection(QStringLiteral("Cooling response"));
    response->rows()->addWidget(legacy_);
    response->rows()->addWidget(ramp_);
    response->rows()->addWidget(customSpeeds_);
    column->addWidget(response);
    // The stepper reports only a direction; the model applies the step, and refresh sets the label
    // and limits.
    connect(ramp_, &FormStepper::stepped, this, [this](bool up) {
        model_.stepRampTime(up);
        changed();
    });
    connect(customSpeeds_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.setCustomRuleSpeeds(on);
        changed();
    });

    // 4. Rules.
    auto* rules = new FormSection(QStringLiteral("Profile rules"));
    rules->rows()->addWidget(maximumNote_);
    rules->rows()->addWidget(formNote(FanProfileFieldsModel::rulesNote));
    powerRules_ = new ConfigurationRulesFields(model_.powerRules(), model_.fans(), sensors_, sensorNames_);
    // The power-adapter rules start in a collapsed group, as does the battery group below.
    rules->rows()->addWidget(
        new ConfigurationDisclosureGroup(new TextView(QStringLiteral("Power adapter")), powerRules_, false));
    connect(powerRules_, &EditorView::edited, this, [this] { changed(); });
    if (model_.hasBattery()) {
        batteryRules_ = new ConfigurationRulesFields(model_.batteryRules(), model_.fans(), sensors_, sensorNames_);
        batteryGroup_ = new ConfigurationDisclosureGroup(new TextView(QStringLiteral("Battery")), batteryRules_, false);
        rules->rows()->addWidget(batteryGroup_);
        connect(batteryRules_, &EditorView::edited, this, [this] { changed(); });
    }
    column->addWidget(rules);

    // 5. Curves.
    auto* curves = new FormSection(QStringLiteral("Profile curves"));
    curves->rows()->addWidget(formNote(model_.curvesText()));
    curveList_->setSpacing(4);
    curves->rows()->addLayout(curveList_);
    // The add menu is built once from the library at construction; it is not rebuilt afterwards.
    addCurveMenu_->addAction(QStringLiteral("Create New Curve"), this, [this] {
        model_.addCurve(model_.newCurve());
        changed();
    });
    for (const FanCurve& saved : model_.library()) {
        addCurveMenu_->addAction(qs(saved.name), this, [this, saved] {
            model_.addCurve(FanProfileFieldsModel::copyOf(saved));
            changed();
        });
    }
    addCurve_ = menuButton(QStringLiteral("Add Curve"), addCurveMenu_);
    addCurve_->setAccessibleName(QStringLiteral("Add Curve"));
    curves->rows()->addWidget(addCurve_);
    column->addWidget(curves);

    // 6. Closing note.
    auto* closing = new FormSection;
    closing->rows()->addWidget(formNote(model_.closingText()));
    column->addWidget(closing);
    column->addStretch(1);
    refresh();
}

// Matches the number of groups to the number of curves in the profile by position: extra groups
// are dropped from the end and missing ones appended. The curveGroups_, curveFields_ and
// curveTitles_ vectors stay the same length throughout.
void FanProfileFields::syncCurveGroups() {
    const std::size_t count = model_.profile().get().curves.size();
    while (curveGroups_.size() > count) {
        dropWidget(curveGroups_.back());
        curveGroups_.pop_back();
        curveFields_.pop_back();
        curveTitles_.pop_back();
    }
    while (curveGroups_.size() < count) {
        const std::size_t i = curveGroups_.size();
        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(20, 0, 0, 8);
        rows->setSpacing(8);
        // The editor binds to the curve at position i, so after a curve is removed the remaining
        // groups show whichever curves now sit at their positions.
        auto* fields = new FanCurveFields(model_.curve(i), model_.fans(), sensors_, model_.hasBattery(), sensorNames_);
        rows->addWidget(fields);
        auto* remove = new FormActionButton(QStringLiteral("Remove Curve"), {}, true);
        fanRowButton(remove);
        rows->addWidget(remove);
        auto* title = new TextView;
        title->setLineLimit(1);
        auto* group = new ConfigurationDisclosureGroup(title, content, false);
        connect(fields, &EditorView::edited, this, [this] { changed(); });
        // `i` is the group's position, captured when the group was made; syncCurveGroups keeps
        // positions stable by trimming only from the end.
        connect(remove, &QAbstractButton::clicked, this, [this, i] {
            model_.removeCurve(i);
            changed();
        });
        curveList_->addWidget(group);
        joinEnvironment(group);
        curveGroups_.push_back(group);
        curveFields_.push_back(fields);
        curveTitles_.push_back(title);
    }
}

void FanProfileFields::refresh() {
    // A copy taken once, so names and curves below are read from one consistent state.
    const FanProfile p = model_.profile().get();
    showText(name_, p.name);
    // Called on every refresh; bindMenuPicker disconnects earlier `chosen` handlers first, so they
    // never pile up.
    bindMenuPicker(mode_, FanProfileFieldsModel::modeOptions(), notifying(model_.mode()));
    targetsText_->setText(qs(model_.targetsText()));
    if (link_) showChecked(link_, p.linkFanSpeeds);
    const auto rowsNow = model_.targetRows();
    for (const auto& row : targets_) {
        // A fan's row shows only when its index is among the model's current target rows.
        const bool shown = std::find(rowsNow.begin(), rowsNow.end(), row.fanIndex) != rowsNow.end();
        row.field->parentWidget()->parentWidget()->setVisible(shown);
        if (!shown) continue;
        const int64_t target = model_.target(row.fanIndex);
        showNumber(row.field, formatGroupedInteger(target));
        // The slider is left alone while it is being dragged, so refresh does not pull the thumb
        // from under the pointer; the blocker keeps the update from firing valueChanged.
        if (!row.slider->isSliderDown()) {
            const QSignalBlocker blocker(row.slider);
            // A target outside the slider's range is pinned to its end: 0 on a 1,200-to-6,000
            // slider shows at 1,200, while the field shows 0.
            row.slider->setValue(static_cast<int>(std::clamp<int64_t>(target, row.slider->minimum(), row.slider->maximum())));
        }
    }
    legacy_->setVisible(model_.showsLegacyNote());
    ramp_->setLabel(qs(model_.rampTimeLabel()));
    // The minus step is enabled above 1 and the plus step below 120, the same range the setup
    // form's slider uses.
    ramp_->setLimits(model_.rampTimeValue() > 1, model_.rampTimeValue() < 120);
    showChecked(customSpeeds_, model_.effectiveCustomRuleSpeeds());
    maximumNote_->setVisible(model_.showsMaximumNote());
    powerRules_->refresh();
    if (batteryRules_) batteryRules_->refresh();
    // Runs before the loop, which indexes p.curves[i] for each group and so needs exactly one
    // group per curve.
    syncCurveGroups();
    for (std::size_t i = 0; i < curveGroups_.size(); ++i) {
        curveTitles_[i]->setText(qs(p.curves[i].name));
        curveFields_[i]->refresh();
    }
    addCurve_->setEnabled(model_.canAddCurve());
}


}  // namespace zel
