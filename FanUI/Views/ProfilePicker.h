#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "FanUI/Core/ConfigurationEditors.h"
#include "FanUI/Views/Text.h"

class QMenu;

namespace zel {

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
    // Opens the menu under the chip, as a click or Space does.
    void popup();
    bool isMenuOpen() const;
    void environmentChanged() override {}

protected:
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    ControlSettings settings_;
    bool canTurnOff_;
    Select select_;
    SymbolView* labelSymbol_;
    TextView* labelText_;
    FanProfileIndicator* indicator_;
    QMenu* menu_ = nullptr;
};

}  // namespace zel
