/*
 * Derived views of one ControlSettings value: the profile id currently in use, a list of every
 * curve with duplicate ids removed, and a reduced copy that keeps only what drives the fans, meant
 * to be compared with ==.
 */
#include "RemoteControl/ControlSettings.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

namespace zel {

std::optional<Uuid> ControlSettings::currentProfileID() const {
    // A selected id wins even when an active one is also set; when both are absent the result is
    // absent.
    return selectedProfileID ? selectedProfileID : activeProfileID;
}

std::vector<FanCurve> ControlSettings::curveLibrary() const {
    std::vector<FanCurve> library;
    // Curves are matched by id only, so a later curve with an id already seen is skipped even if
    // its points differ.
    std::unordered_set<Uuid> seen;
    const auto take = [&](const std::vector<FanCurve>& curves) {
        for (const auto& curve : curves)
            if (seen.insert(curve.id).second) library.push_back(curve);
    };
    take(fanCurves);
    for (const auto& profile : profiles) take(profile.curves);
    return library;
}

ControlSettings ControlSettings::hardwareControlSignature() const {
    // Only these preference keys carry over, so settings that differ only in other preferences
    // give equal signatures.
    static constexpr std::array<std::string_view, 4> behaviourKeys{"linkFanSpeeds", "useAutoBoostInsteadOfAutoMax",
                                                                   "useManualInsteadOfMax", "autoBoostGradualTime"};

    ControlSettings signature;
    signature.mode = mode;
    for (const auto& key : behaviourKeys)
        if (const auto it = preferences.find(std::string(key)); it != preferences.end())
            signature.preferences.insert(*it);

    // Keeps the enabled items in their original order. It serves both rules and curves, since each
    // has an enabled field.
    const auto enabledOnly = [](const auto& items) {
        std::remove_cvref_t<decltype(items)> kept;
        std::copy_if(items.begin(), items.end(), std::back_inserter(kept), [](const auto& i) { return i.enabled; });
        return kept;
    };
    // Data is copied only for the mode that uses it. Profiles and both profile ids are never
    // copied, so they keep their defaults in every signature.
    switch (mode) {
        case ControlMode::manual:
            signature.manualRPMs = manualRPMs;
            break;
        case ControlMode::rules:
            signature.batteryRules = enabledOnly(batteryRules);
            signature.powerRules = enabledOnly(powerRules);
            signature.fanCurves = enabledOnly(fanCurves);
            break;
        case ControlMode::automatic:
        case ControlMode::maximum:
        case ControlMode::unsupported:
            break;
    }
    return signature;
}

}  // namespace zel
