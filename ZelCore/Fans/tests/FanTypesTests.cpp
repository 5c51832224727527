/*
 * Checks the fan enums against their raw integers, the control type's JSON form, and that the
 * monotonic clock counts time asleep. Each table pairs a raw value with its enum or nullopt, so
 * one loop covers valid and out-of-range values.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "ZelCore/Fans/AutoBoostSpeedType.h"
#include "ZelCore/Fans/FanControlType.h"
#include "ZelCore/Fans/FanControlTypeJson.h"
#include "ZelCore/Fans/MonotonicClock.h"

using namespace zel;
using namespace std::chrono_literals;

namespace {

TEST(FanControlType, RawValuesAndJsonForm) {
    const std::pair<int64_t, std::optional<FanControlType>> cases[] = {
        {0, FanControlType::system}, {1, FanControlType::manual}, {2, FanControlType::autoBoost},
        {3, std::nullopt},           {-1, std::nullopt},
    };
    for (const auto& [raw, type] : cases) {
        EXPECT_EQ(fanControlTypeFromRaw(raw), type) << raw;
        if (type) {
            EXPECT_EQ(rawValue(*type), raw);
            EXPECT_EQ(json::dump(Json(*type)), std::to_string(raw));
            EXPECT_EQ(json::parse(std::to_string(raw)).get<FanControlType>(), *type);
        }
    }
    // Only a bare integer in range parses; a fraction, a quoted digit, a boolean and null must
    // throw, not be coerced.
    for (const char* bad : {"3", "-1", "1.5", "\"1\"", "true", "null"})
        EXPECT_THROW(json::parse(bad).get<FanControlType>(), json::Error) << bad;
}

TEST(AutoBoostSpeedType, RawValues) {
    const std::pair<int64_t, std::optional<AutoBoostSpeedType>> cases[] = {
        {1, AutoBoostSpeedType::immediate}, {2, AutoBoostSpeedType::gradual}, {0, std::nullopt}, {3, std::nullopt},
    };
    for (const auto& [raw, type] : cases) {
        EXPECT_EQ(autoBoostSpeedTypeFromRaw(raw), type) << raw;
        if (type) {
            EXPECT_EQ(rawValue(*type), raw);
        }
    }
}

TEST(MonotonicClock, KeepsCountingWhileTheMachineSleeps) {
    rt::ManualClocks clocks(100s);
    EXPECT_DOUBLE_EQ(MonotonicClock::continuousSeconds(clocks), 100.0);
    clocks.advance(1500ms);
    clocks.sleep(60s);
    // 100 s at start, 1.5 s awake and 60 s asleep give 161.5 continuous seconds, while uptime adds
    // only the awake 1.5 s to reach 101.5.
    EXPECT_DOUBLE_EQ(MonotonicClock::continuousSeconds(clocks), 161.5);
    EXPECT_DOUBLE_EQ(clocks.uptimeSeconds(), 101.5);

    // The no-argument form reads the real clock, so only a positive value and non-decreasing order
    // can be checked.
    const double a = MonotonicClock::continuousSeconds();
    const double b = MonotonicClock::continuousSeconds();
    EXPECT_GT(a, 0.0);
    EXPECT_LE(a, b);
}

}  // namespace
