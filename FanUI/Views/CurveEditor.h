/*
 * Declares the form that edits one fan curve, with accessors that expose its controls and point
 * rows.
 */
#pragma once

#include <string>
#include <vector>

#include "FanUI/Views/Controls.h"
#include "FanUI/Views/Buttons.h"
#include "FanUI/Views/CurveChart.h"
#include "FanUI/Views/Pickers.h"

class QVBoxLayout;
class QLineEdit;

namespace zel {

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
    QAbstractButton* enabledToggle() const { return enabled_; }
    // One row per point; row is the container built by hbox, so dropping it takes the field,
    // stepper and button with it.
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
    // Declared before chart_, which is built from model_.curve() in the constructor, so this order
    // must stay.
    FanCurveFieldsModel model_;
    QLineEdit* name_;
    ConfigurationMenuPicker* sensor_;
    ConfigurationMenuPicker* fan_;
    ConfigurationMenuPicker* source_;
    QAbstractButton* enabled_;
    FanCurveEditorChart* chart_;
    QVBoxLayout* pointsLayout_;
    // Position i holds the row for point i.
    std::vector<PointRow> points_;
    FormActionButton* addPoint_;
};

}  // namespace zel
