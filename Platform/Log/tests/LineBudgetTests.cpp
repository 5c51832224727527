#include <gtest/gtest.h>

#include "Platform/Log/LineBudget.h"

namespace zel {
namespace {

// A flood in one window: the first lines are written, the rest only counted,
// and their count is said once that window is over, never before.
TEST(LineBudget, WritesUpToItsNumberPerWindowAndCountsTheRest) {
    LineBudget budget(3, 10);
    budget.begin(100);
    int written = 0;
    for (int i = 0; i < 1000; ++i) written += budget.take(100 + i * 0.001) ? 1 : 0;
    EXPECT_EQ(written, 3);
    EXPECT_EQ(budget.unwritten(), 997u);
    EXPECT_EQ(budget.endWindow(109.9, "refused writes"), std::nullopt);
    EXPECT_EQ(budget.endWindow(110, "refused writes"),
              "997 more refused writes not logged (at most 3 are logged every 10 s)");
    // The next window starts afresh; one that wrote everything says nothing.
    EXPECT_TRUE(budget.take(111));
    EXPECT_EQ(budget.endWindow(125, "refused writes"), std::nullopt);
    EXPECT_TRUE(budget.take(125.5));
}

}  // namespace
}  // namespace zel
