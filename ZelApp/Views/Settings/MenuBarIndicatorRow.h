#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "FanUI/Core/Binding.h"
#include "FanUI/Views/Harness.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarIndicator.h"

class QCheckBox;
class QComboBox;
class QToolButton;

namespace zel {

// One extra indicator in the settings window: its kind, its source, on or
// off, and a button that removes it. Edits go straight to `indicator`.
class MenuBarIndicatorRow : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    using Sources = std::function<std::vector<MenuBarIndicatorSource>(MenuBarIndicator::Kind)>;
    MenuBarIndicatorRow(Binding<MenuBarIndicator> indicator, std::function<void()> remove, Sources sources,
                        QWidget* parent = nullptr);
    // Shows the indicator and the current sources again; a list the user
    // has open is left as it is.
    void refresh();

    QComboBox* typePicker() const { return type_; }
    QComboBox* sourcePicker() const { return source_; }
    QCheckBox* enabledToggle() const { return enabled_; }
    QToolButton* removeButton() const { return remove_; }
    void environmentChanged() override;

    static constexpr const char* unavailableSource = "Unavailable sensor";

private:
    Binding<MenuBarIndicator> indicator_;
    std::function<void()> removeAction_;
    Sources sources_;
    QComboBox* type_;
    QComboBox* source_;
    QCheckBox* enabled_;
    QToolButton* remove_;
};

}  // namespace zel
