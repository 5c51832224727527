// The rules and curves of every sample. Outside Rules mode nothing drives
// the fans from here, so the state of a previous Rules session is cleared;
// in Rules mode the requests of the rules and curves are gathered here.
#include "ZelApp/Core/AppModel.h"

namespace zel {

void AppModel::runAutoBoost() {
    if (controller_->fanControlType() == FanControlType::autoBoost) return;
    boostedFans_.clear();
    coolingReasons_.clear();
    hadBoost_ = false;
    ruleSensorWarning_.reset();
    referencedSensorKeys_.clear();
    for (const bool battery : {true, false}) {
        for (const auto& rule : settings_.autoBoostRules(battery)) {
            rule->isActive = false;
            rule->status = AutoBoostRuleStatus::idle;
        }
    }
}

}  // namespace zel
