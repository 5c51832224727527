#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "FanUI/Core/Binding.h"
#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarIndicator.h"

class QAbstractButton;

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

    FanPopUpButton* typePicker() const { return type_; }
    FanPopUpButton* sourcePicker() const { return source_; }
    FormToggle* enabledToggle() const { return enabled_; }
    QAbstractButton* removeButton() const { return remove_; }
    // Puts the tab's drag handle at the row's leading edge, so it lines up
    // with the rest of the row in either form.
    void setHandle(QWidget* handle);
    // Where the row cannot fit side by side, its source picker goes to a
    // line of its own under the type.
    bool isStacked() const;
    AdaptiveRowLayout* rowLayout() const { return row_; }
    void environmentChanged() override;

    static constexpr const char* unavailableSource = "Unavailable sensor";
    // The columns every row of the indicator list shares at its trailing
    // side, so pickers and switches line up whatever the title's width: the
    // source, and the slot of the remove button (left empty by the built-in
    // readings).
    static int sourceColumnWidth(const ViewEnvironment& env);
    static int removeSlotWidth(const ViewEnvironment& env);

private:
    Binding<MenuBarIndicator> indicator_;
    std::function<void()> removeAction_;
    Sources sources_;
    FanPopUpButton* type_;
    FanPopUpButton* source_;
    FormToggle* enabled_;
    FanIconButton* remove_;
    AdaptiveRowLayout* row_;
};

}  // namespace zel
