#pragma once

#include <functional>
#include <vector>

#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/ControlValues.h"

namespace zel {

// What the store asks of the configuration control adapter. The adapter
// itself lives above the application core (it reaches back into the store),
// so the store knows it only through this and creates it through a factory
// it is given. Main loop only.
class StoreControl {
public:
    virtual ~StoreControl() = default;

    // The whole cooling configuration as it stands now. Reading it changes
    // nothing: the views read it whenever they draw or open.
    virtual ControlSettings currentSettings() = 0;
    // The same as it goes on record (the journal's revision, what the
    // remote side is shown): an override flag another program changed is
    // applied first, so the record never shows a switch the fans do not
    // follow.
    virtual ControlSettings readSettings() = 0;
    // The fans as offered for configuration, in the controller's order.
    virtual std::vector<FanCapability> fans() = 0;
    // A remote command holds the fans.
    virtual bool remoteOwnsControl() const = 0;
    // A local change takes the fans back from the remote side.
    virtual void localControlChanged(bool cancelMaintenance) = 0;
    // Whether the remote side may still act here; given when the command
    // processor is built.
    virtual void setRemoteAuthorization(std::function<bool()> valid) = 0;
};

}  // namespace zel
