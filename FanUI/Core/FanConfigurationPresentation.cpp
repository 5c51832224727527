/*
 * Builds the English text the configuration views show: fixed explanations, mode titles, plural
 * counts, curve status lines, a profile's activation summary and the message for a failed save or
 * apply. The functions are independent of each other. The only state is the default maximum-rule
 * text, which is cached once. Locale enters only through the grouped RPM figures in the activation
 * summary.
 */
#include "FanUI/Core/FanConfigurationPresentation.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "FanUI/Core/FanReadingText.h"
#include "RemoteControl/AppBrand.h"
#include "RemoteControl/ControlFailure.h"

namespace zel::FanConfigurationPresentation {

const std::string_view profileExplanation =
    "A profile saves a copy of your mode, fan targets, rules, curves and cooling response. Save keeps it in the "
    "library; Activate applies the whole profile. Later changes do not update the saved copy.";
const std::string_view curveExplanation =
    "Curves adjust fan speed as temperature changes. They run only in Rules mode. Rules and other curves can "
    "request more cooling; the highest request wins.";
const std::string_view profileOffExplanation =
    "Restore System control and turn off the selected profile. Saved profiles, manual targets, curves and ramp "
    "time are kept.";

std::string maximumRuleExplanation(std::string_view computerName) {
    return "On " + std::string(computerName) +
           ", triggered rules request Max. Curve percentages still apply normally. Custom rule speeds can be "
           "enabled in Settings → Fan Control.";
}

const std::string& maximumRuleExplanation() {
    // Built once on first call and returned by reference, so callers may keep the reference for
    // the program's lifetime.
    static const std::string text = maximumRuleExplanation("this Mac");
    return text;
}

std::string_view modeTitle(ControlMode mode) {
    switch (mode) {
    case ControlMode::automatic: return "System";
    case ControlMode::maximum: return "Max";
    case ControlMode::manual: return "Manual";
    case ControlMode::rules: return "Rules";
    case ControlMode::unsupported: return "Unsupported";
    }
    // Reached only for a value outside the listed enumerators.
    return "Unsupported";
}

std::string count(std::int64_t n, std::string_view noun) {
    // Only exactly 1 drops the plural s: count(0, "curve") gives "0 curves" and count(-1, "rule")
    // gives "-1 rules".
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::string curveStatus(const FanCurve& curve, ControlMode mode) {
    if (!curve.enabled) return "Off";
    // A curve with no stated source is treated as running on both power sources, and only that
    // case depends on the current mode.
    const CoolingPowerSource source = curve.powerSource.value_or(CoolingPowerSource::both);
    switch (source) {
    case CoolingPowerSource::both: return mode == ControlMode::rules ? "Running in Rules" : "Waiting for Rules";
    case CoolingPowerSource::unsupported: return "Needs a newer app version";
    case CoolingPowerSource::powerAdapter: return "Enabled · Power Adapter only";
    case CoolingPowerSource::battery: return "Enabled · Battery only";
    }
    return "Off";
}

std::string profileActivationMessage(const FanProfile& profile, const std::vector<FanCapability>& fans,
                                     std::string_view locale) {
    std::string text = "Switch to " + std::string(modeTitle(profile.mode)) +
                       " and apply this profile’s saved targets, rules, curves and cooling response.";
    if (profile.rampTime) {
        // Whole seconds, truncated; a value no integer can hold is left as
        // the nearest bound rather than overflowing.
        const double seconds = std::trunc(*profile.rampTime);
        std::int64_t whole = 0;
        // Example: 2.9 gives "2 s" and -2.9 gives "-2 s", since trunc rounds toward zero; NaN or
        // an infinity leaves 0.
        if (std::isfinite(seconds))
            whole = static_cast<std::int64_t>(std::clamp(seconds, -9.2e18, 9.2e18));
        text += "\nRamp time: " + std::to_string(whole) + " s";
    }
    // Only Manual mode lists targets, one line per fan in the order of fans rather than of
    // manualRPMs.
    if (profile.mode == ControlMode::manual) {
        const auto count = static_cast<std::int64_t>(profile.manualRPMs.size());
        for (const FanCapability& fan : fans) {
            // A fan id is an index into manualRPMs, so a fan whose id has no saved target gets no
            // line.
            if (fan.id < 0 || fan.id >= count) continue;
            text += "\n" + fan.name + ": " +
                    formatGroupedInteger(profile.manualRPMs[static_cast<size_t>(fan.id)], locale) + " rpm";
        }
    }
    return text;
}

std::string validationMessage(const std::exception& error) {
    const auto* failure = dynamic_cast<const ControlFailure*>(&error);
    if (!failure) return error.what();
    const std::string& code = failure->code();
    // Tests the failure's code against a list of codes. The checks below run in order, and the
    // first match returns.
    const auto is = [&code](std::initializer_list<const char*> codes) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    using namespace failureCode;
    if (is({invalidCurvePoints})) return "Keep temperatures at least 1°C apart and fan speeds increasing or equal.";
    if (is({invalidCurve})) return "Enter a name, choose an available sensor and fan, and keep 2 to 16 points.";
    if (is({invalidProfile})) return "Enter a profile name and check its saved curves.";
    if (is({invalidManualTargets, unsupportedFan, rpmOutOfRange, unsupportedFanOrRPM}))
        return "Keep every fan target inside its displayed RPM range.";
    if (is({unsupportedRule, unsupportedRules})) return "Check rule sensors, fans, temperatures and speeds.";
    if (is({notAtTheMachine}))
        return "Only the user at this Mac can change the fans. You can still watch temperatures and fan speeds.";
    // Raised locally while the helper waits for the machine to answer.
    if (is({verifiedHardwareControlUnavailable}))
        return "Your Mac is not answering, so the fans cannot be changed now. Try again when its readings resume.";
    if (is({unsupportedMode, unsupportedValue}))
        return "This uses a setting from a newer version of " + std::string(AppBrand::name) +
               ". Update the app to edit it.";
    // An unknown code is shown as itself with underscores turned into spaces, so "a_b_c" becomes
    // "a b c".
    std::string spaced = code;
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    return spaced;
}

}  // namespace zel::FanConfigurationPresentation
