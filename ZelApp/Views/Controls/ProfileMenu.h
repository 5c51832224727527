#pragma once

#include <QWidget>

#include "RemoteControl/ControlSettings.h"
#include "ZelApp/Views/Controls/Model/ProfileMenuModel.h"

// The profile menu the dashboard's toolbar and the menu-bar panel share.
namespace zel {

class FanProfilePicker;
class Store;

// The profile menu: the shared picker over the live settings, each choice
// confirmed and applied through the host.
class MacProfilePicker : public QWidget {
    Q_OBJECT
public:
    explicit MacProfilePicker(ConfigurationHost& host, QWidget* parent = nullptr);
    void refresh();
    FanProfilePicker* picker() const { return picker_; }

private:
    ConfigurationHost& host_;
    FanProfilePicker* picker_;
    ControlSettings shown_;
};

// The profile menu as the panel embeds it, over a configuration host of
// its own; nothing when the store cannot make one. The widget owns the host.
QWidget* makeProfileMenu(Store& store);
// Shows the live settings again.
void refreshProfileMenu(QWidget* menu);

}  // namespace zel
