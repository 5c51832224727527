#pragma once

#include <vector>

#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarPanelRules.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarReadout.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarSnapshot.h"
#include "ZelApp/Views/MenuBar/Model/MenuPanelModel.h"

// Where the menu bar's views meet the application's store: the view models
// taken from the live model after each revision, and the store as the seam
// the views forward user actions to. No Qt.
namespace zel {

class AppUpdater;

// The selectable temperatures with their current values, the fans and the
// user's unit.
MenuBarSnapshot menuBarSnapshot(AppModel& model);
// Every fan of the controller, in fan order, as its tile shows it.
std::vector<FanTileState> fanTileStates(AppModel& model);
// The mode the switcher highlights.
ControlMode selectedControlMode(AppModel& model);

// The readout's stored settings, with the settings store's defaults.
MenuBarReadoutSettings readoutSettings(AppSettings& settings);
// What the readout shows now: the model's readings as the stored settings,
// extra indicators and order ask.
MenuBarReadoutContent menuBarReadoutContent(AppModel& model, bool updateAvailable);

// Everything the menu-bar panel shows, read from the store; the update
// notice and button from `updater` when there is one.
MenuPanelState menuPanelState(Store& store, const AppUpdater* updater);

class StoreCoolingControls : public CoolingControls {
public:
    explicit StoreCoolingControls(Store& store) : store_(store) {}
    void selectControlMode(ControlMode mode) override { store_.selectControlMode(mode); }
    // A fan number the controller no longer has (the fans changed between
    // the tile's refresh and the drag) is dropped.
    void setManualRPM(std::int64_t rpm, std::int64_t fanNumber) override;
    void applyOverrideSettings() override { store_.applyOverrideSettings(); }

private:
    Store& store_;
};

}  // namespace zel
