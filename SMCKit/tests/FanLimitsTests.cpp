/*
 * Tests how fan speed limits are built, checked and read. FanLimits::make validates a minimum and
 * a maximum reading, and accepts tests a speed against the result. fanCount turns a raw reading
 * into a fan count. readFanCount and FanLimits::read pull the same values from SMC keys through an
 * SMCReading callback.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "SMCKit/FanLimits.h"

using namespace zel;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// From the cases, both readings must be present, finite and at least zero, the minimum no greater
// than the maximum, and the maximum below 100000 and not zero. Equal ends such as 3000..3000 pass,
// while 0..0 fails.
TEST(FanLimits, RangeNeedsTwoFiniteOrderedReadingsBelowTheCeiling) {
    struct Case {
        std::optional<double> minimum, maximum;
        bool valid;
    };
    const Case cases[] = {
        {1200, 6000, true},          {0, 99999.9, true}, {3000, 3000, true},
        {0, 100000, false},          {0, 0, false},      {2000, 1000, false},
        {-1, 6000, false},           {1200, inf, false}, {std::nullopt, 6000, false},
        {1200, std::nullopt, false}, {nan, 6000, false}, {1200, nan, false},
        {-inf, 6000, false},
    };
    for (const auto& c : cases) {
        const auto limits = FanLimits::make(c.minimum, c.maximum);
        // An absent reading prints as -42, so the failing case can be told apart.
        EXPECT_EQ(limits.has_value(), c.valid) << c.minimum.value_or(-42) << "..." << c.maximum.value_or(-42);
        if (limits) {
            EXPECT_EQ(*limits, (FanLimits{*c.minimum, *c.maximum}));
        }
    }
}

TEST(FanLimits, AcceptsBothEndsOnly) {
    const FanLimits b = *FanLimits::make(1200, 6000);
    EXPECT_TRUE(b.accepts(1200));
    EXPECT_TRUE(b.accepts(6000));
    EXPECT_FALSE(b.accepts(1199));
    EXPECT_FALSE(b.accepts(6001));
    // Extreme 64-bit speeds must be rejected, not wrapped into range.
    EXPECT_FALSE(b.accepts(std::numeric_limits<int64_t>::max()));
    EXPECT_FALSE(b.accepts(std::numeric_limits<int64_t>::min()));
}

TEST(FanLimits, FanCountIsAWholeReadingUpToTen) {
    const std::pair<std::optional<double>, int> cases[] = {
        {2.0, 2}, {0.0, 0}, {10.0, 10}, {2.5, 0}, {11.0, 0}, {-1.0, 0}, {nan, 0}, {inf, 0}, {std::nullopt, 0},
    };
    // Anything but a whole number from 0 to 10 counts as zero fans, so 2.5, 11, NaN, infinity and
    // an absent reading all give 0.
    for (const auto& [reading, count] : cases) EXPECT_EQ(fanCount(reading), count) << reading.value_or(-42);
}

// The keys are the SMC's own: a reading of any other key is absent.
TEST(FanLimits, ReadFromTheFansOwnKeys) {
    // std::less<> lets find take the string_view key without building a std::string.
    const std::map<std::string, double, std::less<>> smc{
        {"FNum", 2}, {"F0Mn", 1200}, {"F0Mx", 6000}, {"F1Mn", 1500}, {"F1Mx", 1000}};
    const SMCReading number = [&](std::string_view key) -> std::optional<double> {
        const auto it = smc.find(key);
        if (it == smc.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(readFanCount(number), 2);
    EXPECT_EQ(FanLimits::read(number, 0), (FanLimits{1200, 6000}));
    // F1's limits are read as a minimum of 1500 and a maximum of 1000, so make refuses them.
    EXPECT_EQ(FanLimits::read(number, 1), std::nullopt);  // minimum above maximum
    EXPECT_EQ(FanLimits::read(number, 2), std::nullopt);  // no such fan
}

}  // namespace
