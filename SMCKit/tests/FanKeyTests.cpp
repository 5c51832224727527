/*
 * Checks that fanKey writes "F", then the fan number, then the value name, whatever integer type
 * the number has.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "SMCKit/FanKey.h"

TEST(FanKey, FanNumberThenValueNameForEveryNumberType) {
    EXPECT_EQ(zel::fanKey(0, "Ac"), "F0Ac");
    EXPECT_EQ(zel::fanKey(int64_t{1}, "Tg"), "F1Tg");
    EXPECT_EQ(zel::fanKey(uint64_t{9}, "md"), "F9md");
    EXPECT_EQ(zel::fanKey(size_t{2}, "Mx"), "F2Mx");
}
