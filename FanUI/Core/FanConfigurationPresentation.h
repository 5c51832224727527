#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "RemoteControl/ControlValues.h"
#include "RemoteControl/FanCurve.h"
#include "RemoteControl/FanProfile.h"

// What the user reads about configurations: library explanations, mode
// titles, curve status lines, counts, the activation text of a profile and
// the one message of a failed save or apply. Plain English, built by
// concatenation.
namespace zel::FanConfigurationPresentation {

extern const std::string_view profileExplanation;
extern const std::string_view curveExplanation;
extern const std::string_view profileOffExplanation;
const std::string& maximumRuleExplanation();
std::string maximumRuleExplanation(std::string_view computerName);

std::string_view modeTitle(ControlMode mode);
// "1 rule", "0 curves".
std::string count(std::int64_t n, std::string_view noun);
std::string curveStatus(const FanCurve& curve, ControlMode mode);
// Lines joined by line feeds; fan lines with the grouping of `locale`
// (empty: the user's).
std::string profileActivationMessage(const FanProfile& profile, const std::vector<FanCapability>& fans,
                                     std::string_view locale = {});
// A ControlFailure by its code; any other error by its own description.
std::string validationMessage(const std::exception& error);

}  // namespace zel::FanConfigurationPresentation
