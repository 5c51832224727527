#pragma once

#include <vector>

#include "ZelApp/Views/Controls/Model/CoolingControls.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarPanelRules.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarReadout.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarSnapshot.h"
#include "ZelApp/Views/MenuBar/Model/MenuPanelModel.h"

// Where the menu bar's views meet the application's store: the view models
// taken from the live model after each revision (user actions reach the
// store through the shared controls' StoreCoolingControls). No Qt.
namespace zel {

class AppModel;
class AppSettings;
class AppUpdater;
class Store;

// The selectable temperatures with their current values, the fans and the
// user's unit.
MenuBarSnapshot menuBarSnapshot(AppModel& model);
// Every fan of the controller, in fan order, as its tile shows it.
std::vector<FanTileState> fanTileStates(AppModel& model);
// The readout's stored settings, with the settings store's defaults.
MenuBarReadoutSettings readoutSettings(AppSettings& settings);
// What the readout shows now: the model's readings as the stored settings,
// extra indicators and order ask.
MenuBarReadoutContent menuBarReadoutContent(AppModel& model, bool updateAvailable);

// Everything the menu-bar panel shows, read from the store; the update
// notice and button from `updater` when there is one.
MenuPanelState menuPanelState(Store& store, const AppUpdater* updater);

}  // namespace zel
