#pragma once

#include <QWidget>

#include <functional>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Controls/Model/CoolingControls.h"


namespace zel {

// "Link fan speeds" over the stored setting `settingsKey::linkFanSpeeds`
// (default on);
// every change of the setting afterwards asks the store to bring the
// controller in line.
class LinkedFanSpeedsToggle : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    LinkedFanSpeedsToggle(SettingsStore& settings, CoolingControls& controls, QWidget* parent = nullptr);
    FormToggle* toggle() const { return toggle_; }
    // Shows the stored value again, also one another program wrote; the
    // store has brought the controller in line with it already.
    void refresh();
    void environmentChanged() override {}

private:
    FormToggle* toggle_;
    std::function<void()> show_;
    std::function<bool()> stored_;
    bool shown_;
};

}  // namespace zel
