/*
 * Decides whether a map of preference values may be written: each key must be in the Boolean set,
 * in the integer range table or be the ramp-time key, and its value must be of that kind and in
 * range. validate first checks the map's size, then walks its entries and throws at the first one
 * that fails. The key tables are built once, on first use, and shared with the code that reads
 * them.
 */
#include "RemoteControl/PreferencePolicy.h"

#include <cmath>

#include "RemoteControl/ControlFailure.h"

namespace zel::PreferencePolicy {

namespace {

constexpr size_t mostEntries = 32;
constexpr IntegerRange rampSeconds{1, 120};

// The Boolean set is consulted first, then the integer table, then the ramp key; a key found in
// none of them is refused.
bool accepts(const std::string& key, const SettingValue& value) {
    if (booleans().contains(key)) return value.boolValue().has_value();
    if (const auto range = integers().find(key); range != integers().end()) {
        const auto whole = value.integerValue();
        return whole && range->second.contains(*whole);
    }
    // An integer or a finite number within 1 to 120 is accepted: 60 and 2.5 pass, while 0.5 and
    // 121 fail. A value of any other kind falls through to false.
    if (key == rampTimeKey) {
        // A whole value is checked by exact integer comparison before any floating-point reading
        // is tried.
        if (const auto whole = value.integerValue()) return rampSeconds.contains(*whole);
        if (const auto number = value.numberValue())
            return std::isfinite(*number) && *number >= static_cast<double>(rampSeconds.lowerBound) &&
                   *number <= static_cast<double>(rampSeconds.upperBound);
    }
    return false;
}

}  // namespace

// Function-local statics build each table once, on first call, and the returned references stay
// valid for the rest of the program.
const std::set<std::string>& booleans() {
    static const std::set<std::string> keys{
        "linkFanSpeeds",
        "useAutoBoostInsteadOfAutoMax",
        "showAppIcon",
        "showTempInMenuBar",
        "showTemp2InMenuBar",
        "showFanInMenuBar",
        "useShorterTitles",
        "showSpecificAreaAlerts",
        "showHighestCPUAlerts",
        "showAutoBoostAlerts",
        "showLastShutdownAlerts",
        "showBatteryHealthAlerts",
        "playSoundForNotifications",
        "logToFile",
        "logTemperatures",
        "logFanSpeeds",
        "logAlerts",
        "logDiagnostics",
        "useISO8601DatesForLogs",
    };
    return keys;
}

const std::map<std::string, IntegerRange>& integers() {
    static const std::map<std::string, IntegerRange> ranges{
        {"tempUnit", {0, 1}},
        {"updateIntervalSecs", {1, 30}},
        {"limitForSpecificArea", {30, 120}},
        {"limitForHighestCPU", {30, 120}},
        {"startNewLogFileMode", {0, 2}},
    };
    return ranges;
}

// Size is checked before any entry, so an empty map fails even though it holds nothing unwritable.
void validate(const PreferenceMap& preferences) {
    if (preferences.empty() || preferences.size() > mostEntries)
        throw ControlFailure(failureCode::invalidPreferences);
    for (const auto& [key, value] : preferences)
        if (!accepts(key, value)) throw ControlFailure(failureCode::unsupportedPreferencePrefix + key);
}

}  // namespace zel::PreferencePolicy
