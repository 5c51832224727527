#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace zel {

// An SMC's decoded reading of a key; absent when it cannot be read.
using SMCReading = std::function<std::optional<double>(std::string_view key)>;

// A fan's usable speed range, from its minimum and maximum readings. The
// helper writes no speed outside it, and the application offers none.
struct FanLimits {
    double minimum = 0;
    double maximum = 0;

    // A range only when both readings are present and finite,
    // 0 <= minimum <= maximum, maximum > 0 and maximum < 100000.
    static std::optional<FanLimits> make(std::optional<double> minimum, std::optional<double> maximum);
    // Fan `fan`'s range from its minimum and maximum keys.
    static std::optional<FanLimits> read(const SMCReading& number, int fan);
    // Both ends included.
    bool accepts(int64_t rpm) const;

    bool operator==(const FanLimits&) const = default;
};

// The number of fans an "FNum" reading stands for: a whole number 0...10,
// anything else counts as no fans.
int fanCount(std::optional<double> reading);
// The same, read from the SMC.
int readFanCount(const SMCReading& number);

}  // namespace zel
