#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "RemoteControl/ControlValues.h"

// Which preferences a configuration change may write, of which kind each
// value must be and in which range.
namespace zel::PreferencePolicy {

struct IntegerRange {
    int64_t lowerBound;
    int64_t upperBound;  // included
    bool contains(int64_t value) const { return value >= lowerBound && value <= upperBound; }
};

// The ramp time in seconds, written as a whole or a fractional number.
inline constexpr std::string_view rampTimeKey = "autoBoostGradualTime";

// Keys written with a Boolean value.
const std::set<std::string>& booleans();
// Keys written with an integer value, with the closed range it must lie in.
const std::map<std::string, IntegerRange>& integers();

// Throws ControlFailure "invalid_preferences" for an empty map or one of more
// than 32 entries, and "unsupported_preference:" followed by the key for the
// first entry met whose key is not writable or whose value is of the wrong
// kind or out of range. Values are never converted between kinds.
void validate(const PreferenceMap& preferences);

}  // namespace zel::PreferencePolicy
