#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/ControlValues.h"
#include "RemoteControl/FanCurve.h"
#include "RemoteControl/FanProfile.h"

namespace zel {

// One requested change of the cooling configuration: the kind says what to
// change, and exactly the fields that kind needs carry the new values.
struct ControlMutation {
    enum class Kind {
        applyCooling,
        setMode,
        setFanRPM,
        configureManual,
        updatePreferences,
        replaceRules,
        saveProfile,
        deleteProfile,
        activateProfile,
        deactivateProfile,
        saveCurve,
        deleteCurve,
    };

    Kind kind = Kind::applyCooling;
    std::optional<ControlMode> mode{};
    std::optional<int64_t> fanID{};
    std::optional<int64_t> rpm{};
    std::optional<std::vector<int64_t>> manualRPMs{};  // indexed by fan id
    std::optional<bool> linkFanSpeeds{};
    std::optional<PreferenceMap> preferences{};
    std::optional<bool> battery{};  // replaceRules: true the battery rules, false the power-adapter rules
    std::optional<std::vector<ControlRule>> rules{};
    std::optional<FanProfile> profile{};
    std::optional<Uuid> profileID{};
    std::optional<FanCurve> curve{};
    std::optional<Uuid> curveID{};

    bool operator==(const ControlMutation&) const = default;

    // The fields present are exactly those of the kind ("invalid_payload")
    // and nothing carries a value this version does not know
    // ("unsupported_value"). No range is tested here.
    void validateShape() const;

    // `manualRPMs` holds one target per fan, each within its fan's range, and
    // the fans' ids are 0 to n-1 ("unsupported_fan_or_rpm").
    void validateManualTargets(const std::vector<FanCapability>& fans) const;
};

template <>
struct EnumTexts<ControlMutation::Kind> {
    static constexpr std::array<std::string_view, 12> texts{
        "applyCooling", "setMode",       "setFanRPM",       "configureManual",   "updatePreferences", "replaceRules",
        "saveProfile",  "deleteProfile", "activateProfile", "deactivateProfile", "saveCurve",         "deleteCurve",
    };
    static constexpr std::optional<ControlMutation::Kind> unknown = std::nullopt;
};

}  // namespace zel
