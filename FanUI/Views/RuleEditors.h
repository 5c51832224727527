/*
 * A form view that edits a bound list of control rules, with one disclosure group per rule. Groups
 * are built and synced by refresh, and RuleGroup holds the widgets of each group.
 */
#pragma once

#include <string>
#include <vector>

#include "FanUI/Views/Buttons.h"
#include "FanUI/Views/Controls.h"
#include "FanUI/Views/EditorView.h"
#include "FanUI/Views/Forms.h"
#include "FanUI/Views/Pickers.h"

class QVBoxLayout;
class QLineEdit;

namespace zel {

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
    // Kept in the same order as the model's rules. Index i here is rule i.
    std::vector<RuleGroup> groups_;
    FormActionButton* add_;
};

}  // namespace zel
