#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "RemoteControl/ControlValues.h"

class QAction;
class QMenu;

namespace zel {

// The four fan modes as items of the tray icon's menu, in the switcher's
// order: the mode every switcher shows checked, and while none takes a
// click, why, in plain lines under them (a tooltip waits for the pointer
// and a status-notifier host may show none; the keyboard skips a disabled
// item). Plain actions only, so a host that draws the menu itself shows the
// same. A pick is handed on, queued, after the menu has closed.
class TrayModeItems : public QObject {
    Q_OBJECT
public:
    struct Shown {
        bool hasFans = true;
        ControlMode checked = ControlMode::automatic;
        // Empty while the modes take a click.
        std::string unavailableReason;
    };
    // Adds the items to `menu`; items added after them stay after them.
    explicit TrayModeItems(QMenu& menu);
    void show(const Shown& shown);
    std::function<void(ControlMode)> picked;

private:
    QMenu& menu_;
    std::vector<QAction*> modes_;
    std::vector<QAction*> reasonLines_;
};

}  // namespace zel
