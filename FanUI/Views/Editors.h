#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FanUI/Core/ConfigurationEditors.h"
#include "FanUI/Views/Forms.h"
#include "FanUI/Views/Widgets.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QVBoxLayout;

// The configuration editors: the curve chart, the curve, rules, cooling setup
// and profile forms, and the profile picker. Each edits the caller's record
// through a binding, reads what it shows from its model in FanUI/Core and
// refreshes its controls in place after every edit.
namespace zel {

// A form that edits a caller's record. `edited` follows every write the user
// makes; `refresh` shows the record again after someone else changed it.
class EditorView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh() = 0;
    void environmentChanged() override {}

signals:
    void edited();

protected:
    // After a write of the user: show it, then tell the caller.
    void changed() {
        refresh();
        emit edited();
    }
    // A binding for a control of this form: its writes count as the user's.
    template <class T>
    Binding<T> notifying(Binding<T> inner) {
        return Binding<T>([inner] { return inner.get(); },
                          [inner, this](const T& v) {
                              inner.set(v);
                              changed();
                          });
    }
};

// A text button of the forms: an optional symbol and a title in the accent,
// or in the critical colour for a destructive action.
class FormActionButton : public QAbstractButton, public EnvironmentAware {
    Q_OBJECT
public:
    FormActionButton(const QString& title, std::string symbol = {}, bool destructive = false,
                     QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override { updateGeometry(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    bool destructive_;
};

// A label with a value and two buttons that step it down and up.
class FormStepper : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FormStepper(QWidget* parent = nullptr);
    void setLabel(const QString& text);
    QString label() const;
    void setLimits(bool canDecrement, bool canIncrement);
    QAbstractButton* decrementButton() const { return down_; }
    QAbstractButton* incrementButton() const { return up_; }
    void environmentChanged() override {}

signals:
    void stepped(bool up);

private:
    TextView* label_;
    QAbstractButton* down_;
    QAbstractButton* up_;
};

// A header above a card holding a section's rows, as in a grouped form.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return rows_; }
    QString header() const { return header_; }

private:
    QString header_;
    QVBoxLayout* rows_;
};

// ------------------------------------------------------------ curve chart

class FanCurveChartCanvas;

// One fan curve drawn as a line with its points, reshaped by dragging the
// points, by the arrow keys (left and right choose a point, up and down
// change its speed by 5 %) and by the accessibility adjustments.
class FanCurveEditorChart : public EditorView {
    Q_OBJECT
public:
    explicit FanCurveEditorChart(Binding<FanCurve> curve, QWidget* parent = nullptr);
    FanCurveChartModel& model() { return model_; }
    FanCurveChartCanvas* canvas() const { return canvas_; }
    TextView* headerValue() const { return value_; }
    void refresh() override;

private:
    FanCurveChartModel model_;
    TextView* value_;
    FanCurveChartCanvas* canvas_;
};

// The drawn chart: axes, marks, the line, the points and their handles.
class FanCurveChartCanvas : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    FanCurveChartCanvas(FanCurveChartModel& model, QWidget* parent = nullptr);
    // The plot area in the canvas's coordinates; empty when there is none.
    FanCurveChartRules::Plot plot() const;
    // Where point `index` is drawn, when it is.
    std::optional<QPointF> handleCentre(std::size_t index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override { update(); }
    void refreshAccessibility();
    FanCurveChartModel& chartModel() const { return model_; }
    // The accessibility adjustment of the chosen point: 5 % up or down.
    void adjustSelected(bool increment);

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    std::optional<std::size_t> handleAt(QPointF position) const;
    FanCurveChartModel& model_;
    std::optional<QPointF> pressedAt_;
};

// ------------------------------------------------------------- curve form

class FanCurveFields : public EditorView {
    Q_OBJECT
public:
    FanCurveFields(Binding<FanCurve> curve, std::vector<FanCapability> fans, std::vector<std::string> sensors,
                   bool hasBattery, SensorNames sensorNames, QWidget* parent = nullptr);
    const FanCurveFieldsModel& model() const { return model_; }
    QLineEdit* nameField() const { return name_; }
    ConfigurationMenuPicker* sensorPicker() const { return sensor_; }
    ConfigurationMenuPicker* fanPicker() const { return fan_; }
    ConfigurationMenuPicker* powerSourcePicker() const { return source_; }
    QAbstractButton* enabledToggle() const { return enabled_; }
    FanCurveEditorChart* chart() const { return chart_; }
    struct PointRow {
        QWidget* row;
        QLineEdit* temperature;
        FormStepper* percent;
        QAbstractButton* remove;
    };
    const std::vector<PointRow>& pointRows() const { return points_; }
    FormActionButton* addPointButton() const { return addPoint_; }
    void refresh() override;

private:
    void syncPointRows();
    FanCurveFieldsModel model_;
    QLineEdit* name_;
    ConfigurationMenuPicker* sensor_;
    ConfigurationMenuPicker* fan_;
    ConfigurationMenuPicker* source_;
    QAbstractButton* enabled_;
    FanCurveEditorChart* chart_;
    QVBoxLayout* pointsLayout_;
    std::vector<PointRow> points_;
    FormActionButton* addPoint_;
};

// ------------------------------------------------------------- rules form

class ConfigurationRulesFields : public EditorView {
    Q_OBJECT
public:
    ConfigurationRulesFields(Binding<std::vector<ControlRule>> rules, std::vector<FanCapability> fans,
                             std::vector<std::string> sensors, SensorNames sensorNames, QWidget* parent = nullptr);
    struct RuleGroup {
        ConfigurationDisclosureGroup* group;
        TextView* title;
        QAbstractButton* enabled;
        ConfigurationMenuPicker* sensor;
        ConfigurationMenuPicker* fan;
        QLineEdit* threshold;
        FormStepper* speed;
        FormActionButton* remove;
    };
    const std::vector<RuleGroup>& groups() const { return groups_; }
    FormActionButton* addButton() const { return add_; }
    void refresh() override;

private:
    RuleGroup makeGroup(std::size_t index);
    ConfigurationRulesModel model_;
    QVBoxLayout* list_;
    std::vector<RuleGroup> groups_;
    FormActionButton* add_;
};

// ----------------------------------------------------- cooling setup form

class CoolingSetupFields : public EditorView {
    Q_OBJECT
public:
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
        std::size_t index;
        ConfigurationDisclosureGroup* group;
        FanCurveFields* fields;  // null while closed
    };
    const std::vector<CurveRow>& curveRows() const { return curveRows_; }
    TextView* noCurvesText() const { return noCurves_; }
    FormSection* powerSection() const { return powerSection_; }
    FormSection* batterySection() const { return batterySection_; }
    ConfigurationRulesFields* powerRulesFields() const { return powerRules_; }
    ConfigurationRulesFields* batteryRulesFields() const { return batteryRules_; }
    QAbstractButton* customRuleSpeedsToggle() const { return customSpeeds_; }
    QSlider* rampSlider() const { return rampSlider_; }
    TextView* rampValue() const { return rampValue_; }
    void refresh() override;

private:
    void rebuildCurveRows();
    void rebuildUseCurveMenu();
    CoolingSetupModel model_;
    std::vector<FanCapability> fans_;
    std::vector<std::string> sensors_;
    SensorNames sensorNames_;
    QWidget* sourcePicker_ = nullptr;
    std::vector<QAbstractButton*> sourceButtons_;
    FormActionButton* addRule_;
    QVBoxLayout* curveList_;
    std::vector<CurveRow> curveRows_;
    std::vector<std::size_t> shownCurves_;
    std::optional<Uuid> shownExpanded_;
    TextView* noCurves_;
    FormActionButton* useCurve_;
    QMenu* useCurveMenu_;
    FormSection* powerSection_;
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
    FanProfileFields(Binding<FanProfile> profile, std::vector<FanCapability> fans, std::vector<std::string> sensors,
                     bool hasBattery, bool rulesUseMaximum, std::vector<FanCurve> library, SensorNames sensorNames,
                     bool planningOnly, QWidget* parent = nullptr);
    FanProfileFieldsModel& model() { return model_; }
    QLineEdit* nameField() const { return name_; }
    ConfigurationMenuPicker* modePicker() const { return mode_; }
    QAbstractButton* linkToggle() const { return link_; }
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
    FormActionButton* addCurveButton() const { return addCurve_; }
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
    QAbstractButton* link_ = nullptr;
    std::vector<TargetRow> targets_;
    QWidget* targetsBox_;
    TextView* legacy_;
    FormStepper* ramp_;
    QAbstractButton* customSpeeds_;
    TextView* maximumNote_;
    ConfigurationRulesFields* powerRules_;
    ConfigurationRulesFields* batteryRules_ = nullptr;
    ConfigurationDisclosureGroup* batteryGroup_ = nullptr;
    QVBoxLayout* curveList_;
    std::vector<ConfigurationDisclosureGroup*> curveGroups_;
    std::vector<FanCurveFields*> curveFields_;
    std::vector<TextView*> curveTitles_;
    FormActionButton* addCurve_;
    QMenu* addCurveMenu_;
};

// ------------------------------------------------ profile picker and indicator

// The profile in force, its name and whether the live settings still equal
// it; nothing without a current profile.
class FanProfileIndicator : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanProfileIndicator(ControlSettings settings, QWidget* parent = nullptr);
    void setSettings(ControlSettings settings);
    bool isStacked() const { return stacked_; }
    TextView* nameText() const { return name_; }
    TextView* statusText() const { return status_; }
    void environmentChanged() override;

private:
    void arrange();
    ControlSettings settings_;
    SymbolView* symbol_;
    TextView* name_;
    TextView* status_;
    bool stacked_ = false;
    bool arranged_ = false;
};

// A menu of the saved profiles that marks the one in force; the caller
// applies the choice (a profile, or none to turn the profile off).
class FanProfilePicker : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    using Select = std::function<void(std::optional<FanProfile>)>;
    FanProfilePicker(ControlSettings settings, bool enabled, bool canTurnOff, Select select,
                     QWidget* parent = nullptr);
    void setSettings(ControlSettings settings);
    // The label's own title when it is not the indicator.
    TextView* labelText() const { return labelText_; }
    FanProfileIndicator* indicator() const { return indicator_; }
    // The menu as it stands (built for the current settings).
    QMenu* menu();
    void environmentChanged() override {}

protected:
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void popup();
    ControlSettings settings_;
    bool canTurnOff_;
    Select select_;
    SymbolView* labelSymbol_;
    TextView* labelText_;
    FanProfileIndicator* indicator_;
    QMenu* menu_ = nullptr;
};

}  // namespace zel
