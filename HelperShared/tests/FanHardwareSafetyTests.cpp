#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "HelperShared/FanHardwareSafety.h"

using namespace zel;
using Bounds = FanHardwareSafety::Bounds;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(FanHardwareSafetyBounds, RangeNeedsTwoFiniteOrderedReadingsBelowTheCeiling) {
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
        const auto bounds = Bounds::make(c.minimum, c.maximum);
        EXPECT_EQ(bounds.has_value(), c.valid) << c.minimum.value_or(-42) << "..." << c.maximum.value_or(-42);
        if (bounds) {
            EXPECT_EQ(*bounds, (Bounds{*c.minimum, *c.maximum}));
        }
    }
}

TEST(FanHardwareSafetyBounds, AcceptsBothEndsOnly) {
    const Bounds b = *Bounds::make(1200, 6000);
    EXPECT_TRUE(b.accepts(1200));
    EXPECT_TRUE(b.accepts(6000));
    EXPECT_FALSE(b.accepts(1199));
    EXPECT_FALSE(b.accepts(6001));
    EXPECT_FALSE(b.accepts(std::numeric_limits<int64_t>::max()));
    EXPECT_FALSE(b.accepts(std::numeric_limits<int64_t>::min()));
}

TEST(FanHardwareSafety, FanCountIsAWholeReadingUpToTen) {
    const std::pair<std::optional<double>, int> cases[] = {
        {2.0, 2}, {0.0, 0}, {10.0, 10}, {2.5, 0}, {11.0, 0}, {-1.0, 0}, {nan, 0}, {inf, 0}, {std::nullopt, 0},
    };
    for (const auto& [reading, count] : cases)
        EXPECT_EQ(FanHardwareSafety::fanCount(reading), count) << reading.value_or(-42);
}

// A safety object whose restore answers from a script and counts its calls.
struct SafetyFixture : ::testing::Test {
    int restoreCalls = 0;
    bool restoreResult = true;
    FanHardwareSafety safety{[this] {
        ++restoreCalls;
        return restoreResult;
    }};
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();

    void expectState(std::optional<Uuid> owner, std::optional<double> deadline, bool latched,
                     std::optional<bool> verified) {
        EXPECT_EQ(safety.owner(), owner);
        EXPECT_EQ(safety.leaseDeadline(), deadline);
        EXPECT_EQ(safety.recoveryLatched(), latched);
        EXPECT_EQ(safety.recoveryVerified(), verified);
    }
};

TEST_F(SafetyFixture, StartsIdle) { expectState(std::nullopt, std::nullopt, false, std::nullopt); }

TEST_F(SafetyFixture, LeaseOfOneToFifteenSecondsIsGrantedOthersIgnored) {
    for (int64_t seconds : {16LL, -1LL, static_cast<long long>(std::numeric_limits<int64_t>::min()),
                            static_cast<long long>(std::numeric_limits<int64_t>::max())}) {
        safety.lease(seconds, a, 100);
        expectState(std::nullopt, std::nullopt, false, std::nullopt);
    }
    safety.lease(15, a, 100);
    expectState(a, 115.0, false, std::nullopt);
    safety.lease(1, b, 101);  // a new lease replaces a running one, whoever held it
    expectState(b, 102.0, false, std::nullopt);
    EXPECT_EQ(restoreCalls, 0);
}

TEST_F(SafetyFixture, ExpiryRecoversAtTheDeadlineItself) {
    safety.lease(15, a, 100);
    safety.tick(114.999);
    expectState(a, 115.0, false, std::nullopt);
    safety.tick(115);
    expectState(std::nullopt, std::nullopt, true, true);
    EXPECT_EQ(restoreCalls, 1);
    safety.tick(116);  // verified: no more restoring
    EXPECT_EQ(restoreCalls, 1);
}

TEST_F(SafetyFixture, UnverifiedRecoveryIsRetriedEachTickUntilVerified) {
    restoreResult = false;
    safety.recover();
    expectState(std::nullopt, std::nullopt, true, false);
    safety.tick(1);
    safety.tick(2);
    EXPECT_EQ(restoreCalls, 3);
    restoreResult = true;
    safety.tick(3);
    EXPECT_EQ(safety.recoveryVerified(), true);
    safety.tick(4);
    safety.tick(5);
    EXPECT_EQ(restoreCalls, 4);
}

TEST_F(SafetyFixture, ExpiryTickDoesNothingElse) {
    restoreResult = false;
    safety.lease(5, a, 0);
    safety.tick(5);  // recovers once; the retry waits for the next tick
    EXPECT_EQ(restoreCalls, 1);
    safety.tick(6);
    EXPECT_EQ(restoreCalls, 2);
}

TEST_F(SafetyFixture, LatchRefusesLeasesUntilReleased) {
    safety.wrote(a);
    safety.recover();
    safety.lease(5, a, 10);
    expectState(std::nullopt, std::nullopt, true, true);

    safety.lease(0, a, 11);  // the release leaves the last result standing
    expectState(std::nullopt, std::nullopt, false, true);

    safety.lease(5, b, 12);
    expectState(b, 17.0, false, std::nullopt);
}

TEST_F(SafetyFixture, ReleaseKeepsTheOwnerSoItsCloseStillRecovers) {
    safety.lease(10, a, 0);
    safety.lease(0, a, 1);
    expectState(a, std::nullopt, false, std::nullopt);
    safety.disconnected(a);
    expectState(std::nullopt, std::nullopt, true, true);
    EXPECT_EQ(restoreCalls, 1);
}

TEST_F(SafetyFixture, OnlyTheOwnersCloseRecovers) {
    safety.lease(10, a, 0);
    safety.disconnected(b);
    expectState(a, 10.0, false, std::nullopt);
    EXPECT_EQ(restoreCalls, 0);

    safety.wrote(b);  // a write takes ownership but leaves the lease running
    expectState(b, 10.0, false, std::nullopt);
    safety.disconnected(a);
    EXPECT_EQ(restoreCalls, 0);
    safety.disconnected(b);
    expectState(std::nullopt, std::nullopt, true, true);
}

TEST(FanHardwareSafetyWithoutRestore, RecoveryIsUnverified) {
    FanHardwareSafety safety{nullptr};
    safety.recover();
    EXPECT_EQ(safety.recoveryVerified(), false);
    EXPECT_TRUE(safety.recoveryLatched());
}

}  // namespace
