#include "ZelApp/Views/Controls/Model/CoolingControls.h"

#include "ZelApp/Core/Store/Store.h"

namespace zel {

void StoreCoolingControls::selectControlMode(ControlMode mode) { store_.selectControlMode(mode); }

void StoreCoolingControls::setManualRPM(FanNumber fan, FanRPM target) { store_.setManualRPM(fan, target); }

void StoreCoolingControls::applyOverrideSettings() { store_.applyOverrideSettings(); }

ControlMode selectedControlMode(FanControlType type, bool useManualInsteadOfMax) {
    switch (type) {
        case FanControlType::system: return ControlMode::automatic;
        case FanControlType::manual: return useManualInsteadOfMax ? ControlMode::manual : ControlMode::maximum;
        case FanControlType::autoBoost: return ControlMode::rules;
    }
    return ControlMode::automatic;
}

ControlMode selectedControlMode(AppModel& model) {
    const FanControlType held = model.helperState.waitsForMachine() ? model.settings().fanControlType()
                                                                    : model.controller().fanControlType();
    return selectedControlMode(held, model.settings().useManualInsteadOfMax());
}

std::string machineNotAnsweringModeReason() {
    return std::string(HelperInstaller::machineNotAnsweringTitle) + ". " +
           std::string(HelperInstaller::machineNotAnsweringText);
}

std::string modeUnavailableReason(AppModel& model) {
    return model.helperState.waitsForMachine() ? machineNotAnsweringModeReason() : std::string();
}

}  // namespace zel
