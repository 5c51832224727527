/*
 * Converts rules to and from the stored JSON form, one object per rule and one array per list.
 * Reading builds each rule as a new shared object through the constructor, so its runtime
 * `isActive` and `status` start fresh and are never written out.
 */
#include "ZelCore/Rules/AutoBoostRuleJson.h"

namespace zel {

Json toJson(const AutoBoostRule& rule) {
    Json object = Json::object();
    object["percent"] = rule.percent;
    object["temperatureLimit"] = json::number(rule.temperatureLimit);
    object["configSensor"] = rule.configSensor;
    object["configFan"] = rule.configFan;
    // Absent rather than null when the rule has no key; reading uses `json::optional`, so an
    // absent key reads back as none.
    if (rule.sensorKey) object["sensorKey"] = *rule.sensorKey;
    object["isForBatteryPower"] = rule.isForBatteryPower;
    object["isEnabled"] = rule.isEnabled;
    return object;
}

std::shared_ptr<AutoBoostRule> autoBoostRuleFromJson(const Json& object) {
    return std::make_shared<AutoBoostRule>(
        json::get<int64_t>(object, "percent"), json::get<double>(object, "temperatureLimit"),
        json::get<int64_t>(object, "configSensor"), json::get<int64_t>(object, "configFan"),
        json::optional<std::string>(object, "sensorKey"), json::get<bool>(object, "isForBatteryPower"),
        json::get<bool>(object, "isEnabled"));
}

Json toJson(const AutoBoostRuleList& rules) {
    Json array = Json::array();
    for (const auto& rule : rules) {
        // Writing stops instead of storing a null, so every element written can be read back as a
        // rule.
        if (!rule) throw json::Error("a rule list cannot hold an empty entry");
        array.push_back(toJson(*rule));
    }
    return array;
}

AutoBoostRuleList autoBoostRulesFromJson(const Json& array) {
    if (!array.is_array()) throw json::Error("expected an array of rules");
    AutoBoostRuleList rules;
    rules.reserve(array.size());
    // A bad element throws from `autoBoostRuleFromJson`, so the list is read whole or not at all.
    for (const auto& element : array) rules.push_back(autoBoostRuleFromJson(element));
    return rules;
}

}  // namespace zel
