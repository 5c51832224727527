#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/ControlValues.h"
#include "RemoteControl/FanCurve.h"

namespace zel {

struct ControlSettings;

// A named, saved copy of a whole cooling setup. Activating it applies the
// whole copy; later changes to the live setup leave the copy alone.
struct FanProfile {
    Uuid id{};
    std::string name{};
    ControlMode mode = ControlMode::automatic;
    std::vector<int64_t> manualRPMs{};  // indexed by fan id
    bool linkFanSpeeds = false;
    std::vector<ControlRule> batteryRules{};
    std::vector<ControlRule> powerRules{};
    std::vector<FanCurve> curves{};
    std::optional<double> rampTime{};        // seconds; absent: keep the current ramp time
    std::optional<bool> customRuleSpeeds{};  // absent: keep the current choice

    bool operator==(const FanProfile&) const = default;

    // True when the mode or any curve's power source is one this version
    // does not know.
    bool containsUnsupportedValue() const;

    // Sets the manual target of `fan` to `rpm` (clamped to the fan's range
    // unless `clampToRange` is false). With linked speeds every other listed
    // fan moves to the same fraction of its own range.
    void setTarget(int64_t rpm, const FanCapability& fan, const std::vector<FanCapability>& fans, bool clampToRange);

    // --- Profiles and the live configuration ---

    // A profile capturing the live configuration (its own curves, not those
    // inside other profiles); it always carries a ramp time.
    static FanProfile fromSettings(const Uuid& id, std::string name, const ControlSettings& settings);

    // The ramp time a configuration stands for: "autoBoostGradualTime" as an
    // integer or a number, else 10 s. Neither checked nor clamped.
    static double rampTimeIn(const ControlSettings& settings);

    // Throws ControlFailure with the code of the first failing check.
    void validate(const std::vector<FanCapability>& fans, const std::vector<std::string>& sensors) const;

    // True when the live configuration equals this profile's setup; an absent
    // ramp time or rule-speed choice matches anything.
    bool matches(const ControlSettings& settings) const;
};

}  // namespace zel
