#pragma once

#include <compare>
#include <cstdint>

namespace zel {

// A fan by its number, as the controller counts its fans.
struct FanNumber {
    constexpr explicit FanNumber(std::int64_t number) : value(number) {}
    std::int64_t value;
    auto operator<=>(const FanNumber&) const = default;
};

// A fan speed in revolutions per minute. Its own type beside FanNumber, so
// a call that hands a target where a fan is meant does not compile.
struct FanRPM {
    constexpr explicit FanRPM(std::int64_t rpm) : value(rpm) {}
    std::int64_t value;
    auto operator<=>(const FanRPM&) const = default;
};

}  // namespace zel
