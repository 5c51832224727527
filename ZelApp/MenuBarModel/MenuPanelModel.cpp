/*
 * Rules for the menu-bar panel: which rows it shows, judged from a MenuPanelState, and SetupWatch,
 * which reports only a setup flag turning true after a first, differing value.
 */
#include "ZelApp/MenuBarModel/MenuPanelModel.h"

namespace zel {

bool MenuPanelRules::showsFanControls(const MenuPanelState& state) { return !state.fans.empty(); }

bool MenuPanelRules::showsLinkedSpeeds(const MenuPanelState& state) {
    return state.showsSliders && state.fans.size() >= 2;
}

bool MenuPanelRules::showsAccessNotice(const MenuPanelState& state) { return !state.helperRunning; }

std::string_view MenuPanelRules::sensorToggleTitle(bool showAllSensors) {
    return showAllSensors ? "Less" : allSensorsTitle;
}

// last_ is empty on the first call, so that call only records the value and returns false.
bool SetupWatch::changed(bool showSetup) {
    const auto before = last_;
    last_ = showSetup;
    return before && *before != showSetup && showSetup;
}

}  // namespace zel
