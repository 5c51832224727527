#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/ControlValues.h"
#include "RemoteControl/FanCurve.h"
#include "RemoteControl/FanProfile.h"

namespace zel {

// The whole cooling configuration of the computer as one value. Its equality
// decides what counts as a change of the settings.
struct ControlSettings {
    ControlMode mode = ControlMode::automatic;
    std::vector<int64_t> manualRPMs{};  // indexed by fan id
    PreferenceMap preferences{};
    std::vector<ControlRule> batteryRules{};
    std::vector<ControlRule> powerRules{};
    std::vector<FanProfile> profiles{};
    std::vector<FanCurve> fanCurves{};
    std::optional<Uuid> activeProfileID{};
    std::optional<Uuid> selectedProfileID{};

    bool operator==(const ControlSettings&) const = default;

    // The selected profile when there is one, else the active one.
    std::optional<Uuid> currentProfileID() const;

    // Every curve of the configuration once per id: the live curves first,
    // then those of each profile in order; the first copy of an id wins.
    std::vector<FanCurve> curveLibrary() const;

    // The settings reduced to what decides the fans' behaviour: two settings
    // with equal signatures drive the fans alike.
    ControlSettings hardwareControlSignature() const;
};

}  // namespace zel
