/*
 * Judges temperature rules against one sample. `status` decodes a rule's selector to pick its
 * reading, either an aggregate from the context or a keyed sensor reading, and compares it with
 * the limit, lowering the limit while the rule is already active. `perFanPercents` runs `status`
 * on each rule, writes the status and activity back into that rule, and keeps the highest percent
 * per fan. `reasons` and `isAnyActive` read only those stored values, so for a given sample they
 * belong after `perFanPercents`.
 */
#include "ZelCore/Rules/AutoBoostEngine.h"

#include <algorithm>
#include <cmath>

#include "RemoteControl/SensorID.h"

namespace zel {

namespace {

// Degrees that an active rule's limit drops by. With limit 70 and the rule active, the threshold
// is 68: 68.1 stays triggered, 68.0 goes idle.
constexpr double hysteresis = 2.0;

// The value a rule compares, and the key under which its sensor counts as seen.
struct Reading {
    // None when there is no reading now, or when an aggregate is 0 or below.
    std::optional<double> value;
    // Looked up in `seenSensorKeys` when there is no value, to tell `sensorUnavailable` from
    // `needsSensor`.
    std::string seenKey;
};

// Whether a rule speaks for fan index `fan`.
bool appliesTo(const AutoBoostRule& rule, int64_t fan) { return rule.configFan == 0 || rule.configFan == fan + 1; }

// Half away from zero, saturating; not a number prints as 0.
long long roundedPercent(double fraction) {
    // std::round rounds halves away from zero: 0.625 gives 62.5, which gives 63.
    const double percent = std::round(fraction * 100);
    // A NaN would pass through std::clamp unchanged and could not be converted, so it is caught
    // here. The clamp keeps infinities and huge values inside the range of long long.
    if (std::isnan(percent)) return 0;
    return static_cast<long long>(std::clamp(percent, -9.2e18, 9.2e18));
}

}  // namespace

// The lambda owns the moved keys, so the lookup stays usable after the caller's vector is gone.
AutoBoostContext::SensorLookup AutoBoostContext::ruleMenuLookup(std::vector<std::string> ruleMenuKeys) {
    return [keys = std::move(ruleMenuKeys)](int64_t configSensor) {
        return AutoBoostRule::menuSensorKey(configSensor, keys);
    };
}

namespace AutoBoostEngine {

AutoBoostRuleStatus status(const AutoBoostRule& rule, const AutoBoostContext& ctx) {
    using SensorSelector = AutoBoostRule::SensorSelector;
    // Checked first, so a disabled rule reports `disabled` even when it is an always rule or its
    // reading is hot.
    if (!rule.isEnabled) return AutoBoostRuleStatus::disabled;

    // The context uses 0 for "no value", so any aggregate of 0 or below counts as missing; −5 is
    // missing too. A NaN fails `> 0` and is missing as well. An infinity passes here and is
    // refused by the finiteness check below.
    const auto aggregate = [](double value, std::string_view key) {
        return Reading{value > 0 ? std::optional(value) : std::nullopt, std::string(key)};
    };
    Reading reading;
    switch (rule.selector()) {
        case SensorSelector::always:
            // Needs no reading and ignores the limit.
            return AutoBoostRuleStatus::triggered;
        case SensorSelector::anySensor:
            reading = aggregate(ctx.highestSensorTemp, sensorID::any);
            break;
        case SensorSelector::cpuAverage:
            reading = aggregate(ctx.averageCPUTemp, sensorID::cpuAverage);
            break;
        case SensorSelector::cpuHighest:
            reading = aggregate(ctx.highestCPUTemp, sensorID::cpuHighest);
            break;
        case SensorSelector::sensorByKey:
        case SensorSelector::sensorByKeyOrPosition: {
            // The rule's own key wins; only a rule without one asks the lookup. With
            // `ruleMenuLookup`, codes 2, 5 and negative codes resolve to nothing there.
            auto key = rule.sensorKey;
            if (!key && ctx.sensorForIndex) key = ctx.sensorForIndex(rule.configSensor);
            // Without a key there is nothing to have been seen, so the result is `needsSensor`
            // whatever `seenSensorKeys` holds.
            if (!key) return AutoBoostRuleStatus::needsSensor;
            const auto found = ctx.sensorTemps.find(*key);
            // Keyed readings are not filtered by sign; a reading of −3 compares with the limit
            // like any other.
            reading = Reading{found == ctx.sensorTemps.end() ? std::nullopt : std::optional(found->second), *key};
        }
    }
    if (!reading.value || !std::isfinite(*reading.value))
        return ctx.seenSensorKeys.contains(reading.seenKey) ? AutoBoostRuleStatus::sensorUnavailable
                                                            : AutoBoostRuleStatus::needsSensor;

    // Uses `isActive` as the last `perFanPercents` left it, which is what carries the hysteresis
    // from one sample to the next.
    const double threshold = rule.isActive ? rule.temperatureLimit - hysteresis : rule.temperatureLimit;
    // Strictly above: a reading equal to the threshold is idle.
    return *reading.value > threshold ? AutoBoostRuleStatus::triggered : AutoBoostRuleStatus::idle;
}

// True for `sensorUnavailable` as well as `triggered`.
bool isTriggered(const AutoBoostRule& rule, const AutoBoostContext& ctx) { return requestsCooling(status(rule, ctx)); }

std::map<int64_t, double> perFanPercents(const AutoBoostRuleList& rules, const AutoBoostContext& ctx,
                                         int64_t fanCount) {
    // Whole percents are collected first and only turned into fractions once every rule has been
    // seen.
    std::map<int64_t, int64_t> percents;
    // A fan's first request is kept only when it is 0 or more; later requests replace it only when
    // larger. So −10 alone leaves no entry, −10 followed by 30 gives 30, a lower request after a
    // higher one is ignored, and 0 makes an entry of 0.0.
    const auto request = [&](int64_t fan, int64_t percent) {
        const auto it = percents.find(fan);
        if (it == percents.end()) {
            if (percent >= 0) percents.emplace(fan, percent);
        } else if (percent > it->second) {
            it->second = percent;
        }
    };

    for (const auto& rule : rules) {
        // Empty entries are skipped and request nothing.
        if (!rule) continue;
        // The status comes from the previous `isActive`, and only then is `isActive` updated. The
        // order keeps the hysteresis, and it also clears a stale active flag on rules that request
        // nothing now.
        rule->status = status(*rule, ctx);
        rule->isActive = requestsCooling(rule->status);
        if (!rule->isActive) continue;
        // `configFan` 0 asks for every fan 0 … fanCount − 1, and n in 1 … fanCount asks for fan n
        // − 1. Any other value, negative or past the fan count, requests nothing.
        if (rule->configFan == 0) {
            for (int64_t fan = 0; fan < fanCount; ++fan) request(fan, rule->percent);
        } else if (rule->configFan >= 1 && rule->configFan <= fanCount) {
            request(rule->configFan - 1, rule->percent);
        }
    }

    std::map<int64_t, double> fractions;
    // Clamped before dividing, so 150 gives 1.0. Entries stored at 0 stay 0.0.
    for (const auto& [fan, percent] : percents) fractions[fan] = double(std::clamp<int64_t>(percent, 0, 100)) / 100.0;
    return fractions;
}

bool isAnyActive(const AutoBoostRuleList& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const auto& rule) { return rule && rule->isActive; });
}

// Every fan index below `fanCount` is considered, so a `fanCount` of 0 gives an empty map.
std::map<int64_t, std::string> reasons(const AutoBoostRuleList& rules, const std::map<int64_t, double>& requested,
                                       int64_t fanCount) {
    std::map<int64_t, std::string> texts;
    for (int64_t fan = 0; fan < fanCount; ++fan) {
        std::vector<const AutoBoostRule*> applicable;
        // A rule applies to this fan when its `configFan` is 0 or fan + 1, whatever its status.
        for (const auto& rule : rules)
            if (rule && appliesTo(*rule, fan)) applicable.push_back(rule.get());

        // The printed percent is the caller's fraction, not a rule's percent, so a fan with a
        // fraction gets a text even when no rule requests it.
        const auto fraction = requested.find(fan);
        if (fraction != requested.end()) {
            // Among the requesting rules with the highest percent: when every
            // one of them is only holding on for a lost sensor, say so.
            std::optional<int64_t> highest;
            for (const auto* rule : applicable)
                if (requestsCooling(rule->status) && (!highest || rule->percent > *highest)) highest = rule->percent;
            // False when no applicable rule requests cooling, which gives the ordinary text.
            // Example: 30 triggered, 60 unavailable and 90 idle make 60 the highest, held only by
            // a lost sensor, so the text says the sensor is unavailable.
            const bool onlyUnavailable =
                highest && std::all_of(applicable.begin(), applicable.end(), [&](const AutoBoostRule* rule) {
                    return !requestsCooling(rule->status) || rule->percent != *highest ||
                           rule->status == AutoBoostRuleStatus::sensorUnavailable;
                });
            texts[fan] = std::string(onlyUnavailable ? "Rule sensor unavailable; requesting" : "Temperature boost requests") +
                         " " + std::to_string(roundedPercent(fraction->second)) + "%";
        } else if (std::any_of(applicable.begin(), applicable.end(), [](const AutoBoostRule* rule) {
                       return rule->status == AutoBoostRuleStatus::needsSensor;
                   })) {
            texts[fan] = std::string(needsSensorReason);
        }
    }
    return texts;
}

}  // namespace AutoBoostEngine
}  // namespace zel
