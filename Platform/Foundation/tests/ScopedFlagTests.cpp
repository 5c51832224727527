/*
 * Checks that a ScopedFlag sets the flag for its lifetime and then restores the value it found.
 * This holds when nested and when an exception leaves the scope.
 */
#include "Platform/Foundation/ScopedFlag.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zel {
namespace {

TEST(ScopedFlag, HoldsTheFlagAndPutsBackWhatItFound) {
    // Both starting values are tried: the holder restores what it found rather than simply
    // clearing the flag.
    for (const bool found : {false, true}) {
        bool flag = found;
        {
            const ScopedFlag held(flag);
            EXPECT_TRUE(flag);
        }
        EXPECT_EQ(flag, found) << "found " << found;
    }
}

TEST(ScopedFlag, AnInnerHolderLeavesTheOuterMarkInPlace) {
    bool flag = false;
    {
        const ScopedFlag outer(flag);
        {
            const ScopedFlag inner(flag);
        }
        // The inner holder found true, so it put back true.
        EXPECT_TRUE(flag) << "the inner holder cleared the outer one's mark";
    }
    EXPECT_FALSE(flag);
}

TEST(ScopedFlag, AnExceptionLeavingTheScopePutsTheValueBack) {
    bool flag = false;
    EXPECT_THROW(
        {
            const ScopedFlag held(flag);
            throw std::runtime_error("out");
        },
        std::runtime_error);
    // Unwinding from the exception ran the destructor, which restored false.
    EXPECT_FALSE(flag);
}

}  // namespace
}  // namespace zel
