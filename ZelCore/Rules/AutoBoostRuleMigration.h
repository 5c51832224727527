#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ZelCore/Rules/AutoBoostRule.h"

namespace zel::AutoBoostRuleMigration {

// A sensor key that begins with this names no sensor.
inline constexpr std::string_view placeholderPrefix = "unavailable:";

// Gives rules that still name their sensor by its position in the rule
// sensor menu the key found there (`catalogKeys`, the menu as last stored),
// and drops placeholder keys so that they can be bound again. Changes the
// rules in place; returns whether any changed.
bool bindLegacySensorKeys(const AutoBoostRuleList& rules, const std::vector<std::string>& catalogKeys);

}  // namespace zel::AutoBoostRuleMigration
