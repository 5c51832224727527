#include "RemoteControl/ControlMutation.h"

#include <algorithm>
#include <unordered_set>

#include "RemoteControl/ControlFailure.h"

namespace zel {

namespace {

// The optional fields, one bit each.
namespace bit {
constexpr unsigned mode = 1u << 0;
constexpr unsigned fanID = 1u << 1;
constexpr unsigned rpm = 1u << 2;
constexpr unsigned preferences = 1u << 3;
constexpr unsigned battery = 1u << 4;
constexpr unsigned rules = 1u << 5;
constexpr unsigned manualRPMs = 1u << 6;
constexpr unsigned linkFanSpeeds = 1u << 7;
constexpr unsigned profile = 1u << 8;
constexpr unsigned profileID = 1u << 9;
constexpr unsigned curve = 1u << 10;
constexpr unsigned curveID = 1u << 11;
}  // namespace bit

// Kinds with the same payload share a mask: applyCooling and saveProfile need only the profile,
// and deleteProfile and activateProfile need only the id. deactivateProfile needs none, so any
// field set on it fails the shape check.
unsigned fieldsOf(ControlMutation::Kind kind) {
    using K = ControlMutation::Kind;
    switch (kind) {
        case K::applyCooling:
        case K::saveProfile:
            return bit::profile;
        case K::setMode:
            return bit::mode;
        case K::setFanRPM:
            return bit::fanID | bit::rpm;
        case K::configureManual:
            return bit::manualRPMs | bit::linkFanSpeeds;
        case K::updatePreferences:
            return bit::preferences;
        case K::replaceRules:
            return bit::battery | bit::rules;
        case K::deleteProfile:
        case K::activateProfile:
            return bit::profileID;
        case K::deactivateProfile:
            return 0;
        case K::saveCurve:
            return bit::curve;
        case K::deleteCurve:
            return bit::curveID;
    }
    // Reached only for a value outside the listed cases; its mask of 0 then demands that no field
    // be set.
    return 0;
}

// Each optional field adds its bit when set. A setFanRPM mutation with fanID and rpm gives 2 | 4 =
// 6, which matches fieldsOf.
unsigned presentFields(const ControlMutation& m) {
    unsigned present = 0;
    const auto note = [&](bool isPresent, unsigned field) {
        if (isPresent) present |= field;
    };
    note(m.mode.has_value(), bit::mode);
    note(m.fanID.has_value(), bit::fanID);
    note(m.rpm.has_value(), bit::rpm);
    note(m.preferences.has_value(), bit::preferences);
    note(m.battery.has_value(), bit::battery);
    note(m.rules.has_value(), bit::rules);
    note(m.manualRPMs.has_value(), bit::manualRPMs);
    note(m.linkFanSpeeds.has_value(), bit::linkFanSpeeds);
    note(m.profile.has_value(), bit::profile);
    note(m.profileID.has_value(), bit::profileID);
    note(m.curve.has_value(), bit::curve);
    note(m.curveID.has_value(), bit::curveID);
    return present;
}

bool hasUnsupportedPowerSource(const FanCurve& curve) { return curve.containsUnsupportedValue(); }

}  // namespace

void ControlMutation::validateShape() const {
    // Exact equality, so a missing required field and a stray extra field both fail as an invalid
    // payload before any value is looked at.
    if (presentFields(*this) != fieldsOf(kind)) throw ControlFailure(failureCode::invalidPayload);

    // Unsupported values are looked for in the mutation's own mode, the profile's mode, a lone
    // curve's power source and every curve inside the profile.
    const bool unsupported =
        (mode && !isSupported(*mode)) || (profile && !isSupported(profile->mode)) ||
        (curve && hasUnsupportedPowerSource(*curve)) ||
        (profile && std::any_of(profile->curves.begin(), profile->curves.end(), hasUnsupportedPowerSource));
    if (unsupported) throw ControlFailure(failureCode::unsupportedValue);
}

void ControlMutation::validateManualTargets(const std::vector<FanCapability>& fans) const {
    // One failure serves every check below, so a caller cannot tell which condition failed.
    const ControlFailure failure(failureCode::unsupportedFanOrRPM);
    if (!manualRPMs) throw failure;
    const auto& targets = *manualRPMs;
    // An empty fan list fails even when the target list is empty too.
    if (fans.empty() || targets.size() != fans.size()) throw failure;

    std::unordered_set<int64_t> ids;
    for (const auto& fan : fans) {
        if (fan.maximumRPM < fan.minimumRPM) throw failure;
        // Together with the duplicate check below, ids must be distinct and within 0 to n-1. This
        // makes the n fans cover every target index exactly once.
        if (fan.id < 0 || static_cast<uint64_t>(fan.id) >= fans.size()) throw failure;
        // Targets are indexed by fan id, not by the fan's place in the list.
        const int64_t target = targets[static_cast<size_t>(fan.id)];
        if (target < fan.minimumRPM || target > fan.maximumRPM) throw failure;
        if (!ids.insert(fan.id).second) throw failure;
    }
}

}  // namespace zel
