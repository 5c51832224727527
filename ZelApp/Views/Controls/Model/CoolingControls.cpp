/*
 * Passes the cooling controls' three requests to the store unchanged, and derives the mode
 * switcher's state from the app model: which mode shows as selected, and why, if at all, the
 * switcher refuses clicks. The AppModel overloads only gather values and hand them to overloads
 * that take plain inputs.
 */
#include "ZelApp/Views/Controls/Model/CoolingControls.h"

#include "ZelApp/Core/Store/Store.h"

namespace zel {

void StoreCoolingControls::selectControlMode(ControlMode mode) { store_.selectControlMode(mode); }

void StoreCoolingControls::setManualRPM(FanNumber fan, FanRPM target) { store_.setManualRPM(fan, target); }

void StoreCoolingControls::applyOverrideSettings() { store_.applyOverrideSettings(); }

std::string modeSwitcherUnavailableReason(const ModeSwitcherFacts& facts) {
    // No fans is the strongest reason: no account could use a mode there;
    // then an account that never may, then a wait that ends by itself.
    if (!facts.hasFans)
        return std::string(facts.fansKnown ? modeSwitcherWithoutFans : AppModel::readingsPausedText);
    if (facts.onlyWatches) return std::string(HelperInstaller::watchOnlyText);
    if (facts.helperLearnsMachine) return machineNotAnsweringModeReason();
    return {};
}

ControlMode selectedControlMode(FanControlType type, bool useManualInsteadOfMax) {
    switch (type) {
        case FanControlType::system: return ControlMode::automatic;
        case FanControlType::manual: return useManualInsteadOfMax ? ControlMode::manual : ControlMode::maximum;
        case FanControlType::autoBoost: return ControlMode::rules;
    }
    // Reached only for a type value outside the three cases above; such a value shows System.
    return ControlMode::automatic;
}

ControlMode selectedControlMode(AppModel& model) {
    // For example, with the helper waiting, a saved manual type and useManualInsteadOfMax false
    // show Max, whatever the controller currently runs.
    const FanControlType held = model.helperState.waitsForMachine() ? model.settings().fanControlType()
                                                                    : model.controller().fanControlType();
    return selectedControlMode(held, model.settings().useManualInsteadOfMax());
}

std::string machineNotAnsweringModeReason() {
    return std::string(HelperInstaller::machineNotAnsweringTitle) + ". " +
           std::string(HelperInstaller::machineNotAnsweringText);
}

ModeSwitcherFacts modeSwitcherFacts(AppModel& model) {
    // Positional: the values fill hasFans, fansKnown, onlyWatches and helperLearnsMachine in the
    // struct's declaration order, so reordering those fields would mix them up without a compile
    // error.
    return {model.controller().hasFans(), model.machineKnown(), model.helperState.onlyWatches(),
            model.helperState.waitsForMachine()};
}

std::string modeUnavailableReason(AppModel& model) { return modeSwitcherUnavailableReason(modeSwitcherFacts(model)); }

}  // namespace zel
