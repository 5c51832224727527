/*
 * Declares two editor forms for a bound FanProfile, each built from the profile binding, the fan
 * capabilities, the sensor list, a battery flag, a curve library and sensor names.
 * CoolingSetupFields pairs its CoolingSetupModel with a power-source choice, a list of curve rows,
 * power and battery rule sections and ramp controls. FanProfileFields pairs its
 * FanProfileFieldsModel with a name field, a mode picker, per-fan target rows, rule editors and a
 * curve list. Both override refresh() from EditorView. Their public accessors hand out raw
 * pointers to the child widgets so callers can inspect or drive them directly.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FanUI/Views/Cards.h"
#include "FanUI/Views/CurveEditor.h"
#include "FanUI/Views/RuleEditors.h"

// Forward declarations are enough here because the classes below only hold pointers to these Qt
// types.
class QMenu;
class QVBoxLayout;
class QLineEdit;
class QSlider;

namespace zel {

// ----------------------------------------------------- cooling setup form

class CoolingSetupFields : public EditorView {
    Q_OBJECT
public:
    // Every argument except parent is taken by value. A false hasBattery is the only case the
    // header marks as leaving battery-related pointers unset.
    CoolingSetupFields(Binding<FanProfile> profile, std::vector<FanCapability> fans, std::vector<std::string> sensors,
                       bool hasBattery, std::vector<FanCurve> library, SensorNames sensorNames,
                       QWidget* parent = nullptr);
    CoolingSetupModel& model() { return model_; }
    // The power-source choice; only with a battery.
    QWidget* sourcePicker() const { return sourcePicker_; }
    void chooseSource(CoolingPowerSource source);
    FormActionButton* addRuleButton() const { return addRule_; }
    FormActionButton* useCurveButton() const { return useCurve_; }
    QMenu* useCurveMenu() const { return useCurveMenu_; }
    // The curve rows shown, with the index of their curve.
    struct CurveRow {
        // Rows can be a subset of the curves, so this index, not the row's position, identifies
        // the curve.
        std::size_t index;
        ConfigurationDisclosureGroup* group;
        FanCurveFields* fields;  // null while closed
    };
    const std::vector<CurveRow>& curveRows() const { return curveRows_; }
    TextView* noCurvesText() const { return noCurves_; }
    FormSection* powerSection() const { return powerSection_; }
    FormSection* batterySection() const { return batterySection_; }
    QAbstractButton* customRuleSpeedsToggle() const { return customSpeeds_; }
    QSlider* rampSlider() const { return rampSlider_; }
    TextView* rampValue() const { return rampValue_; }
    // Overrides EditorView's refresh so that the widgets are brought in line with the current
    // model.
    void refresh() override;

private:
    void rebuildCurveRows();
    void rebuildUseCurveMenu();
    void addCurve(const FanCurve& curve);
    CoolingSetupModel model_;
    std::vector<FanCapability> fans_;
    std::vector<std::string> sensors_;
    SensorNames sensorNames_;
    // Stays null without a battery, so sourcePicker() can return null and callers must check.
    QWidget* sourcePicker_ = nullptr;
    std::vector<QAbstractButton*> sourceButtons_;
    FormActionButton* addRule_;
    QVBoxLayout* curveList_;
    std::vector<CurveRow> curveRows_;
    // Kept together with shownExpanded_ as state between rebuilds of the curve rows.
    std::vector<std::size_t> shownCurves_;
    std::optional<Uuid> shownExpanded_;
    TextView* noCurves_;
    FormActionButton* useCurve_;
    QMenu* useCurveMenu_;
    FormSection* powerSection_;
    // Stays null unless a battery section is built. batterySection() and batteryRules_ must then
    // be null-checked.
    FormSection* batterySection_ = nullptr;
    ConfigurationRulesFields* powerRules_;
    ConfigurationRulesFields* batteryRules_ = nullptr;
    QAbstractButton* customSpeeds_;
    TextView* customSpeedsNote_;
    TextView* rampValue_;
    QSlider* rampSlider_;
};

// ------------------------------------------------------------ profile form

class FanProfileFields : public EditorView {
    Q_OBJECT
public:
    // Takes two flags that CoolingSetupFields does not: rulesUseMaximum and planningOnly.
    FanProfileFields(Binding<FanProfile> profile, std::vector<FanCapability> fans, std::vector<std::string> sensors,
                     bool hasBattery, bool rulesUseMaximum, std::vector<FanCurve> library, SensorNames sensorNames,
                     bool planningOnly, QWidget* parent = nullptr);
    FanProfileFieldsModel& model() { return model_; }
    QLineEdit* nameField() const { return name_; }
    ConfigurationMenuPicker* modePicker() const { return mode_; }
    QAbstractButton* linkToggle() const { return link_; }
    // One row per fan target. fanIndex names the fan, and the text field and slider both edit that
    // target.
    struct TargetRow {
        std::size_t fanIndex;
        QLineEdit* field;
        QSlider* slider;
    };
    const std::vector<TargetRow>& targetRows() const { return targets_; }
    TextView* legacyNote() const { return legacy_; }
    FormStepper* rampStepper() const { return ramp_; }
    QAbstractButton* customRuleSpeedsToggle() const { return customSpeeds_; }
    TextView* maximumNote() const { return maximumNote_; }
    ConfigurationDisclosureGroup* batteryGroup() const { return batteryGroup_; }
    const std::vector<ConfigurationDisclosureGroup*>& curveGroups() const { return curveGroups_; }
    QMenu* addCurveMenu() const { return addCurveMenu_; }
    void refresh() override;

private:
    void syncCurveGroups();
    FanProfileFieldsModel model_;
    std::vector<std::string> sensors_;
    SensorNames sensorNames_;
    QLineEdit* name_;
    ConfigurationMenuPicker* mode_;
    TextView* targetsText_;
    // Defaults to null, so linkToggle() can return null when no link toggle is created.
    QAbstractButton* link_ = nullptr;
    std::vector<TargetRow> targets_;
    QWidget* targetsBox_;
    TextView* legacy_;
    FormStepper* ramp_;
    QAbstractButton* customSpeeds_;
    TextView* maximumNote_;
    ConfigurationRulesFields* powerRules_;
    ConfigurationRulesFields* batteryRules_ = nullptr;
    // Null unless a battery group exists. batteryGroup() and batteryRules_ share this rule.
    ConfigurationDisclosureGroup* batteryGroup_ = nullptr;
    QVBoxLayout* curveList_;
    std::vector<ConfigurationDisclosureGroup*> curveGroups_;
    std::vector<FanCurveFields*> curveFields_;
    std::vector<TextView*> curveTitles_;
    FormActionButton* addCurve_;
    QMenu* addCurveMenu_;
};

}  // namespace zel
