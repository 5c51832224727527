/*
 * Drives FanHardwareSafety directly, using plain numbers as the clock and a scripted restore.
 * After each step the fixture checks all four observable fields. The tests cover which lease
 * lengths are accepted, expiry exactly at the deadline, retries of an unverified recovery, the
 * latch, and which connection's close triggers recovery.
 */
#include <gtest/gtest.h>

#include <limits>

#include "HelperShared/FanHardwareSafety.h"

using namespace zel;

namespace {

// A safety object whose restore answers from a script and counts its calls.
struct SafetyFixture : ::testing::Test {
    int restoreCalls = 0;
    bool restoreResult = true;
    // restoreCalls counts every restore. A test can flip restoreResult partway through to model a
    // hand-back that fails until the hardware answers.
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
    // Each rejected count, both int64 extremes included, leaves the object fully idle; min()
    // exercises the cast of a negative value.
    for (int64_t seconds : {16LL, -1LL, static_cast<long long>(std::numeric_limits<int64_t>::min()),
                            static_cast<long long>(std::numeric_limits<int64_t>::max())}) {
        safety.lease(seconds, a, 100);
        expectState(std::nullopt, std::nullopt, false, std::nullopt);
    }
    safety.lease(15, a, 100);
    // The deadline is now + seconds: 100 + 15 = 115.
    expectState(a, 115.0, false, std::nullopt);
    safety.lease(1, b, 101);  // a new lease replaces a running one, whoever held it
    // The renewal replaces both the owner and the deadline: 101 + 1 = 102.
    expectState(b, 102.0, false, std::nullopt);
    EXPECT_EQ(restoreCalls, 0);
}

TEST_F(SafetyFixture, ExpiryRecoversAtTheDeadlineItself) {
    safety.lease(15, a, 100);
    // Just before the deadline nothing changes; the tick at 115 satisfies now >= deadline and
    // recovers.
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
    // Three calls: one from recover, then one per tick, because each restore still returns false.
    EXPECT_EQ(restoreCalls, 3);
    restoreResult = true;
    safety.tick(3);
    EXPECT_EQ(safety.recoveryVerified(), true);
    safety.tick(4);
    safety.tick(5);
    // The tick at 3 makes the fourth call and verifies; the later ticks make no more calls.
    EXPECT_EQ(restoreCalls, 4);
}

TEST_F(SafetyFixture, ExpiryTickDoesNothingElse) {
    restoreResult = false;
    safety.lease(5, a, 0);
    safety.tick(5);  // recovers once; the retry waits for the next tick
    EXPECT_EQ(restoreCalls, 1);
    safety.tick(6);
    // The retry comes on the next tick after expiry, making the second restore call.
    EXPECT_EQ(restoreCalls, 2);
}

TEST_F(SafetyFixture, LatchRefusesLeasesUntilReleased) {
    safety.wrote(a);
    safety.recover();
    // The latch set by recover refuses this lease, so no owner or deadline appears.
    safety.lease(5, a, 10);
    expectState(std::nullopt, std::nullopt, true, true);

    safety.lease(0, a, 11);  // the release leaves the last result standing
    expectState(std::nullopt, std::nullopt, false, true);

    safety.lease(5, b, 12);
    // Once the latch is released, leases work again: 12 + 5 = 17.
    expectState(b, 17.0, false, std::nullopt);
}

TEST_F(SafetyFixture, ReleaseKeepsTheOwnerSoItsCloseStillRecovers) {
    safety.lease(10, a, 0);
    safety.lease(0, a, 1);
    // The release clears only the deadline; owner a stays, so its disconnect below still hands the
    // fans back.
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
    // After b's write, a no longer owns the fans, so a's disconnect restores nothing.
    safety.disconnected(a);
    EXPECT_EQ(restoreCalls, 0);
    safety.disconnected(b);
    expectState(std::nullopt, std::nullopt, true, true);
}

TEST(FanHardwareSafetyWithoutRestore, RecoveryIsUnverified) {
    // Built with a null restore, recover still latches but reports the result as unverified.
    FanHardwareSafety safety{nullptr};
    safety.recover();
    EXPECT_EQ(safety.recoveryVerified(), false);
    EXPECT_TRUE(safety.recoveryLatched());
}

}  // namespace
