#include "ZelApp/Views/Controls/Model/CoolingControls.h"

#include "ZelApp/Core/Store/Store.h"

namespace zel {

void StoreCoolingControls::selectControlMode(ControlMode mode) { store_.selectControlMode(mode); }

void StoreCoolingControls::setManualRPM(FanNumber fan, FanRPM target) { store_.setManualRPM(fan, target); }

void StoreCoolingControls::applyOverrideSettings() { store_.applyOverrideSettings(); }

std::string_view modeSwitcherUnavailableReason(const ModeSwitcherFacts& facts) {
    // No fans is the stronger reason: no account could use a mode there.
    if (!facts.hasFans) return facts.fansKnown ? modeSwitcherWithoutFans : AppModel::readingsPausedText;
    if (facts.onlyWatches) return HelperInstaller::watchOnlyText;
    return {};
}

ControlMode selectedControlMode(FanControlType type, bool useManualInsteadOfMax) {
    switch (type) {
        case FanControlType::system: return ControlMode::automatic;
        case FanControlType::manual: return useManualInsteadOfMax ? ControlMode::manual : ControlMode::maximum;
        case FanControlType::autoBoost: return ControlMode::rules;
    }
    return ControlMode::automatic;
}

ControlMode selectedControlMode(AppModel& model) {
    return selectedControlMode(model.controller().fanControlType(), model.settings().useManualInsteadOfMax());
}

}  // namespace zel
