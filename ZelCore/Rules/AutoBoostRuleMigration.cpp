/*
 * Rebinds sensor keys in place for rules whose code names a menu position. A placeholder key is
 * cleared first, and a rule left without a key then takes the key at its position in the stored
 * menu.
 */
#include "ZelCore/Rules/AutoBoostRuleMigration.h"

namespace zel::AutoBoostRuleMigration {

bool bindLegacySensorKeys(const AutoBoostRuleList& rules, const std::vector<std::string>& catalogKeys) {
    bool changed = false;
    for (const auto& rule : rules) {
        // Rules with built-in codes and keyed codes such as 2 or 5 are left alone.
        if (!rule || rule->selector() != AutoBoostRule::SensorSelector::sensorByKeyOrPosition) continue;
        if (rule->sensorKey && rule->sensorKey->starts_with(placeholderPrefix)) {
            rule->sensorKey.reset();
            changed = true;
        }
        // Runs after the reset, so a dropped placeholder is bound again in the same pass. When the
        // menu lacks the position, the rule is left without a key and still counts as changed.
        if (!rule->sensorKey) {
            if (auto key = AutoBoostRule::menuSensorKey(rule->configSensor, catalogKeys)) {
                rule->sensorKey = std::move(key);
                changed = true;
            }
        }
    }
    return changed;
}

}  // namespace zel::AutoBoostRuleMigration
