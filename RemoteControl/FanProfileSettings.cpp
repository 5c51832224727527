// How a profile relates to the live configuration.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/ControlMutation.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/FanProfile.h"
#include "RemoteControl/UserText.h"

namespace zel {

namespace {

// validate rejects a profile with more curves than this with failureCode::invalidProfile, before
// any single curve is checked.
constexpr size_t mostCurves = 32;
// batteryRules and powerRules are each held to this bound separately, so a profile may carry up to
// 128 rules in all.
constexpr size_t mostRulesPerPowerSource = 64;

// A preference counts only when it holds a value of the Boolean kind.
std::optional<bool> booleanPreference(const ControlSettings& settings, const std::string& key) {
    const auto it = settings.preferences.find(key);
    // Callers pick the fallback: a missing linkFanSpeeds is read as false, while a missing
    // useAutoBoostInsteadOfAutoMax stays absent in a profile.
    return it == settings.preferences.end() ? std::nullopt : it->second.boolValue();
}

// The count is checked before any rule, so an overlong list fails with unsupportedRules even if
// every rule in it is fine. Otherwise the first rule that fails any of the four checks throws
// unsupportedRule.
void validateRules(const std::vector<ControlRule>& rules, const std::vector<FanCapability>& fans,
                   const std::vector<std::string>& sensors) {
    if (rules.size() > mostRulesPerPowerSource) throw ControlFailure(failureCode::unsupportedRules);
    for (const auto& rule : rules) {
        // Unlike a curve, a rule may watch "always" when it is offered.
        const bool sensorOffered = std::find(sensors.begin(), sensors.end(), rule.sensor) != sensors.end();
        // The bounds are inclusive: 0 and 120 pass, 120.5 fails.
        const bool thresholdOK =
            std::isfinite(rule.thresholdCelsius) && rule.thresholdCelsius >= 0 && rule.thresholdCelsius <= 120;
        const bool percentOK = rule.percent >= 0 && rule.percent <= 100;
        // A rule without a fan id applies to all fans and passes. One naming a fan that is not
        // listed fails, e.g. fanID 2 against fans with ids 0 and 1.
        const bool fanOK = !rule.fanID || std::any_of(fans.begin(), fans.end(),
                                                      [&](const FanCapability& f) { return f.id == *rule.fanID; });
        if (!sensorOffered || !thresholdOK || !percentOK || !fanOK) throw ControlFailure(failureCode::unsupportedRule);
    }
}

}  // namespace

// rampTime is always filled through rampTimeIn, so a new profile matches only settings with the
// same ramp time. customRuleSpeeds stays absent when the preference is missing or not Boolean, and
// then matches any choice.
FanProfile FanProfile::fromSettings(const Uuid& id, std::string name, const ControlSettings& settings) {
    return FanProfile{
        .id = id,
        .name = std::move(name),
        .mode = settings.mode,
        .manualRPMs = settings.manualRPMs,
        .linkFanSpeeds = booleanPreference(settings, "linkFanSpeeds").value_or(false),
        .batteryRules = settings.batteryRules,
        .powerRules = settings.powerRules,
        .curves = settings.fanCurves,
        .rampTime = rampTimeIn(settings),
        .customRuleSpeeds = booleanPreference(settings, "useAutoBoostInsteadOfAutoMax"),
    };
}

// The integer reading is tried first, so a stored 15 gives 15.0. A value that is neither integer
// nor number falls back to 10 s, the same as a missing key.
double FanProfile::rampTimeIn(const ControlSettings& settings) {
    constexpr double standardRampTime = 10;
    const auto it = settings.preferences.find("autoBoostGradualTime");
    if (it == settings.preferences.end()) return standardRampTime;
    if (const auto whole = it->second.integerValue()) return static_cast<double>(*whole);
    return it->second.numberValue().value_or(standardRampTime);
}

// The checks run in a fixed order, and the code thrown is that of the first to fail: mode, ramp
// time, name, curve count, duplicate curve ids, manual targets, rules, then each curve.
void FanProfile::validate(const std::vector<FanCapability>& fans, const std::vector<std::string>& sensors) const {
    if (!isSupported(mode)) throw ControlFailure(failureCode::unsupportedMode);
    // isfinite is needed because NaN fails neither comparison. An absent ramp time is skipped;
    // otherwise 1 and 120 pass and 0.5 fails.
    if (rampTime && (!std::isfinite(*rampTime) || *rampTime < 1 || *rampTime > 120))
        throw ControlFailure(failureCode::invalidRampTime);
    if (!isUsableName(name)) throw ControlFailure(failureCode::invalidProfile);
    if (curves.size() > mostCurves) throw ControlFailure(failureCode::invalidProfile);
    // insert reports false in .second for an id already seen, so two curves sharing an id reject
    // the profile.
    std::unordered_set<Uuid> curveIDs;
    for (const auto& curve : curves)
        if (!curveIDs.insert(curve.id).second) throw ControlFailure(failureCode::invalidProfile);

    // Every profile carries one target per fan, whatever its mode.
    ControlMutation{
        .kind = ControlMutation::Kind::configureManual,
        .manualRPMs = manualRPMs,
        .linkFanSpeeds = linkFanSpeeds,
    }
        .validateManualTargets(fans);

    validateRules(batteryRules, fans, sensors);
    validateRules(powerRules, fans, sensors);
    for (const auto& curve : curves) curve.validate(fans, sensors);
}

bool FanProfile::matches(const ControlSettings& settings) const {
    if (mode != settings.mode || manualRPMs != settings.manualRPMs) return false;
    if (linkFanSpeeds != booleanPreference(settings, "linkFanSpeeds").value_or(false)) return false;
    if (batteryRules != settings.batteryRules || powerRules != settings.powerRules || curves != settings.fanCurves)
        return false;
    // The profile value is compared against rampTimeIn, so a profile holding 10 matches settings
    // that lack the key entirely.
    if (rampTime && *rampTime != rampTimeIn(settings)) return false;
    // When the profile holds a choice, the setting must hold the same Boolean. A missing or
    // non-Boolean setting reads as nullopt and does not match.
    if (customRuleSpeeds && booleanPreference(settings, "useAutoBoostInsteadOfAutoMax") != customRuleSpeeds)
        return false;
    return true;
}

}  // namespace zel
