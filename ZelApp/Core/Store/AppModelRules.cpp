// The rules and curves of every sample. In Rules mode the requests of the
// temperature rules (of the current power source) and the enabled fan
// curves are gathered per fan, the controller makes the highest one win, and
// the model keeps why each fan is driven and which sensors it waits for.
// Outside Rules mode nothing drives the fans from here, so the state of a
// previous Rules session is cleared.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "Platform/Foundation/Text.h"
#include "RemoteControl/SensorID.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Core/Store/AppModel.h"
#include "ZelCore/Rules/AutoBoostEngine.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

namespace {

// Whole percent of a fraction, halves away from zero.
std::string wholePercent(double fraction) { return std::to_string(std::lround(fraction * 100)) + "%"; }

}  // namespace

void AppModel::runAutoBoost() {
    if (controller_->fanControlType() != FanControlType::autoBoost) {
        clearAutoBoost();
        return;
    }
    CoolingRequests requests = ruleRequests(settings_.autoBoostRules(isOnBattery()));
    addCurveRequests(requests);
    coolingReasons_ = std::move(requests.reasons);
    referencedSensorKeys_ = std::move(requests.referenced);
    ruleSensorWarning_ = waitingWarning(std::move(requests.waiting));

    const auto transition =
        controller_->applyAutoBoost(requests.rulePercents, settings_.autoBoostGradualTime(), requests.curvePercents);
    boostedFans_.clear();
    for (const auto& fan : controller_->fans())
        if (fan->isAutoBoostEnabled()) boostedFans_.insert(fan->fanNumber);
    announceBoosts(transition);
}

void AppModel::clearAutoBoost() {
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

AppModel::CoolingRequests AppModel::ruleRequests(const AutoBoostRuleList& rules) {
    AutoBoostContext context;
    context.averageCPUTemp = averageCPU_;
    context.highestCPUTemp = highestCPU_;
    context.highestSensorTemp = highestSensor_;
    context.sensorTemps = temps_;
    context.sensorForIndex = AutoBoostContext::ruleMenuLookup(ruleSensorKeys_);
    context.seenSensorKeys = seenSensorKeys_;

    int64_t fanCount = 0;
    for (const auto& fan : controller_->fans()) fanCount = std::max(fanCount, fan->fanNumber + 1);

    CoolingRequests requests;
    requests.rulePercents = AutoBoostEngine::perFanPercents(rules, context, fanCount);
    // On machines whose fans take a float target a triggered rule means full
    // speed (unless the user asked for the rule's own percent), and the
    // texts say so.
    requests.requested = requests.rulePercents;
    if (controller_->usesTerminatorChip() && !settings_.boolValue(settingsKey::useAutoBoostInsteadOfAutoMax))
        for (auto& [fan, fraction] : requests.requested) fraction = 1.0;
    requests.reasons = AutoBoostEngine::reasons(rules, requests.requested, fanCount);

    for (const auto& rule : rules) {
        if (rule->status != AutoBoostRuleStatus::needsSensor) continue;
        const auto builtIn = AutoBoostRule::builtInSensorID(rule->selector());
        requests.waiting.push_back(sensorTitle(builtIn ? std::optional<std::string>(*builtIn)
                                                       : rule->specificSensorKey(ruleSensorKeys_)));
    }
    for (const auto& rule : rules) {
        if (rule->isEnabled && rule->selector() == AutoBoostRule::SensorSelector::sensorByKeyOrPosition &&
            rule->sensorKey)
            requests.referenced.insert(*rule->sensorKey);
    }
    return requests;
}

void AppModel::addCurveRequests(CoolingRequests& requests) {
    for (const auto& curve : settings_.fanCurves()) {
        if (!curve.enabled) continue;
        if (!includes(curve.powerSource.value_or(CoolingPowerSource::both), isOnBattery())) continue;

        const auto specific = sensorID::sensorKey(curve.sensor);
        const std::string key(specific.value_or(curve.sensor));
        if (specific) requests.referenced.insert(key);

        const std::optional<double> reading = curveReading(key);
        if (!reading && !seenSensorKeys_.contains(key)) {
            // Never reported since launch: the curve waits instead of
            // driving the fans to full speed for a sensor that may not exist.
            requests.waiting.push_back(sensorTitle(key));
            continue;
        }
        // A sensor that reported before and has gone quiet fails safe: full speed.
        const double percent = curve.normalizedPercent(reading);
        const std::string text = reading ? curve.name + " requests " + wholePercent(percent)
                                         : curve.name + ": sensor unavailable; requesting Max";
        for (const auto& fan : controller_->fans()) {
            const int64_t n = fan->fanNumber;
            if (curve.fanID && *curve.fanID != n) continue;
            auto [entry, added] = requests.curvePercents.try_emplace(n, 0.0);
            entry->second = std::max(entry->second, percent);
            // Strictly greater: on a tie the earlier source keeps the text.
            if (auto it = requests.requested.find(n); it == requests.requested.end() || percent > it->second) {
                requests.requested[n] = percent;
                requests.reasons[n] = text;
            }
        }
    }
}

std::optional<double> AppModel::curveReading(std::string_view key) const {
    if (key == sensorID::any) return temps_.empty() ? std::nullopt : std::optional(highestSensor_);
    if (key == sensorID::cpuAverage) return averageCPU_ > 0 ? std::optional(averageCPU_) : std::nullopt;
    if (key == sensorID::cpuHighest) return highestCPU_ > 0 ? std::optional(highestCPU_) : std::nullopt;
    if (const auto it = temps_.find(key); it != temps_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> AppModel::waitingWarning(std::vector<std::string> waiting) {
    std::vector<std::string> titles;
    for (auto& title : waiting)
        if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(std::move(title));
    if (titles.empty()) return std::nullopt;
    return "Waiting for " + text::join(titles, ", ") +
           " to report. Rules and curves that use it are ignored until it does.";
}

void AppModel::announceBoosts(const FanController::AutoBoostTransition& transition) {
    if (!settings_.boolValue(settingsKey::showAutoBoostAlerts)) return;
    NotificationManager* manager = notifications();
    if (!manager) return;
    std::map<int64_t, std::string> fanNames;
    for (const auto& fan : controller_->fans()) fanNames.try_emplace(fan->fanNumber, fan->name);
    const auto nameOf = [&](int64_t fan) -> std::optional<std::string> {
        if (auto it = fanNames.find(fan); it != fanNames.end()) return it->second;
        return std::nullopt;
    };
    for (const auto& boost : transition.boosted) manager->fanBoost(true, boost.percent, nameOf(boost.fan));
    // The release of the last boosted fan is announced once, for all fans,
    // by the alert checks of this same sample.
    if (!boostedFans_.empty())
        for (const int64_t fan : transition.released) manager->fanBoost(false, 0, nameOf(fan));
}

}  // namespace zel
