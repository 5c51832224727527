#pragma once

#include <memory>

#include "Platform/Foundation/Json.h"
#include "ZelCore/Rules/AutoBoostRule.h"

// How rules are stored: read only by the files that store or read them.
namespace zel {

// The stored form: an object with the keys in a fixed order, "sensorKey"
// only when there is one. Fails (json::Error) for a limit that is not finite.
Json toJson(const AutoBoostRule& rule);
// Fails (json::Error) when a required key is missing or has the wrong
// type; other keys are ignored. The rule starts inactive and idle.
std::shared_ptr<AutoBoostRule> autoBoostRuleFromJson(const Json& object);

// A stored rule list: a JSON array of rules in list order. Writing fails like
// a rule's; reading fails for anything but an array of rules.
Json toJson(const AutoBoostRuleList& rules);
AutoBoostRuleList autoBoostRulesFromJson(const Json& array);

}  // namespace zel
