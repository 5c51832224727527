/*
 * Tests for FanModel that drive it on a virtual-time loop and check every minimum-speed value it
 * sends through its onSetMinimumRPM callback, together with when each one is sent. The
 * construction tests check the warning levels, clamping and display strings. The fixture tests
 * cover direct writes, immediate and gradual auto-boost, and stopping a ramp. MergedTargets checks
 * how each fan's stored speed is placed by fan number. In the looping fixture tests, writes and
 * start are reset for each case because the loop's clock keeps running across cases.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "Platform/Runtime/VirtualLoop.h"
#include "ZelCore/Fans/FanModel.h"

using namespace zel;
using namespace std::chrono_literals;

namespace {

// Used both as requested fractions and as ramp times, to check that non-finite input starts
// nothing or falls back to an immediate write.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One callback invocation; the defaulted equality lets whole sequences be compared exactly, times
// included, which works because virtual time lands on exact step instants.
struct Write {
    double at;  // seconds since the fixture started
    int64_t rpm;
    bool operator==(const Write&) const = default;
};

// Lets gtest print a Write when an expectation on it fails.
std::ostream& operator<<(std::ostream& os, const Write& w) { return os << w.rpm << "@" << w.at << "s"; }

// Drops the times for tests where only the order of values matters.
std::vector<int64_t> rpms(const std::vector<Write>& writes) {
    std::vector<int64_t> out;
    for (const auto& w : writes) out.push_back(w.rpm);
    return out;
}

// A fan on a virtual-time loop whose speed callback records every value with
// the time it was sent.
struct FanFixture : ::testing::Test {
    rt::VirtualLoop loop;
    // Captured when the fixture is built, so elapsed() counts from here until a test reassigns it.
    rt::Duration start = loop.now();
    std::vector<Write> writes;

    std::unique_ptr<FanModel> makeFan(int64_t minRPM, int64_t maxRPM, int64_t number = 0) {
        auto fan = std::make_unique<FanModel>(loop, number, "Fan 1", minRPM, maxRPM);
        // Each value reaching the callback is logged with its elapsed time; tests can replace this
        // lambda, as the re-entrancy test does.
        fan->onSetMinimumRPM = [this](FanModel&, int64_t rpm) { writes.push_back({elapsed(), rpm}); };
        return fan;
    }
    double elapsed() const { return rt::toSeconds(loop.now() - start); }
    // Timers due within d fire during advance, in virtual time only.
    void runFor(rt::Duration d) { loop.advance(d); }
};

TEST(FanModelConstruction, LimitsGiveTheStartingSpeedAndTheWarningLevels) {
    struct Case {
        int64_t minRPM, maxRPM, warning, critical;
    };
    // The expected levels equal three quarters and nine tenths of the maximum, truncated toward
    // zero: 5999 gives 4499.25 and 5399.1, so 4499 and 5399; -1001 gives -750.75 and -900.9, so
    // -750 and -900.
    const Case cases[] = {{1200, 6000, 4500, 5400}, {1200, 5999, 4499, 5399}, {0, 0, 0, 0}, {-100, -1001, -750, -900}};
    rt::VirtualLoop loop;
    for (const auto& c : cases) {
        FanModel fan(loop, 1, "Fan 2", c.minRPM, c.maxRPM);
        EXPECT_EQ(fan.userSetMinRPM(), c.minRPM);
        EXPECT_EQ(fan.warningRPM, c.warning) << c.maxRPM;
        EXPECT_EQ(fan.criticalRPM, c.critical) << c.maxRPM;
    }
    FanModel fan(loop, 1, "Fan 2", 1200, 6000);
    EXPECT_EQ(fan.longName, "Fan 2");
    fan.name = "Right Side";
    // longName keeps the constructor's name after name is changed.
    EXPECT_EQ(fan.longName, "Fan 2");
    EXPECT_FALSE(fan.isAutoBoostEnabled());
    EXPECT_FALSE(fan.isAutoBoostSteppingActive());
    EXPECT_EQ(fan.autoBoostSpeedType, AutoBoostSpeedType::gradual);
    EXPECT_EQ(fan.speedSlowTimeSecs, 1.0);
    EXPECT_EQ(fan.maxRPMAsString(), "6000 RPM");
    EXPECT_EQ(fan.minRPMAsString(), "1200 RPM");
    EXPECT_EQ(fan.actualRPMAsString(), "0 RPM");
}

TEST(FanModelConstruction, ValidatedRPMClampsAndCrossedLimitsYieldTheMaximum) {
    rt::VirtualLoop loop;
    FanModel fan(loop, 0, "Main Fan", 1200, 6000);
    // Minimum above maximum: every case below expects 2000, the maximum.
    FanModel crossed(loop, 0, "Main Fan", 3000, 2000);
    const std::tuple<int64_t, int64_t, int64_t> cases[] = {
        {1199, 1200, 2000}, {1200, 1200, 2000}, {3000, 3000, 2000}, {6001, 6000, 2000},
        {std::numeric_limits<int64_t>::min(), 1200, 2000}, {std::numeric_limits<int64_t>::max(), 6000, 2000},
    };
    for (const auto& [rpm, expected, expectedCrossed] : cases) {
        EXPECT_EQ(fan.validatedRPM(rpm), expected) << rpm;
        EXPECT_EQ(crossed.validatedRPM(rpm), expectedCrossed) << rpm;
    }
}

TEST(FanModelConstruction, AtMaxWithinOnePercentOfTheMaximum) {
    rt::VirtualLoop loop;
    FanModel fan(loop, 0, "Main Fan", 1200, 6000);
    // One percent of 6000 is 60, so the band is 5940 to 6060 inclusive.
    const std::pair<int64_t, bool> cases[] = {{5939, false}, {5940, true}, {6000, true}, {6060, true}, {6061, false}};
    for (const auto& [actual, atMax] : cases) {
        fan.actualRPM = actual;
        EXPECT_EQ(fan.isAtMaxRPM(), atMax) << actual;
    }
    // 1200 + 0.25 × (6000 − 1200) = 2400.
    EXPECT_DOUBLE_EQ(fan.minRPMToUse(0.25), 2400.0);
    EXPECT_DOUBLE_EQ(fan.minRPMToUse(1.5), 8400.0);  // not clamped
}

TEST_F(FanFixture, DirectWritesClampAndReportButLoadedTargetsDoNeither) {
    auto fan = makeFan(1200, 6000);
    fan->setUserSetMinRPM(9000);
    fan->setUserSetMinRPM(100);
    EXPECT_EQ(rpms(writes), (std::vector<int64_t>{6000, 1200}));
    // delegateSetMinRPM stores 9000 above the 6000 maximum and does not invoke the callback, so
    // the count stays at two.
    fan->delegateSetMinRPM(9000);
    EXPECT_EQ(fan->userSetMinRPM(), 9000);
    EXPECT_EQ(writes.size(), 2u);
}

TEST_F(FanFixture, SwitchingUserControlOffReturnsToTheMinimumOnce) {
    auto fan = makeFan(1200, 6000);
    fan->setIsUserControlEnabled(false);  // was already off
    EXPECT_TRUE(writes.empty());
    fan->setIsUserControlEnabled(true);
    fan->setUserSetMinRPM(4000);
    // Turning control off writes the 1200 minimum once; the earlier call with control already off
    // wrote nothing.
    fan->setIsUserControlEnabled(false);
    EXPECT_FALSE(fan->isUserControlEnabled);
    EXPECT_EQ(rpms(writes), (std::vector<int64_t>{4000, 1200}));
}

TEST_F(FanFixture, ImmediateRequestsSetTheSpeedAtOnce) {
    struct Case {
        double request;
        std::vector<int64_t> written;
    };
    // 0.5 gives 1200 + 0.5 × 4800 = 3600; 1.7 gives 9360, clamped to 6000; −0.3 gives −240,
    // clamped to 1200. NaN and infinity write nothing and leave boost off.
    const Case cases[] = {{0.5, {3600}}, {1.7, {6000}}, {-0.3, {1200}}, {nan, {}}, {inf, {}}};
    for (const auto& c : cases) {
        writes.clear();
        auto fan = makeFan(1200, 6000);
        fan->autoBoostSpeedType = AutoBoostSpeedType::immediate;
        fan->turnAutoBoostOn(c.request);
        EXPECT_EQ(rpms(writes), c.written) << c.request;
        EXPECT_EQ(fan->isAutoBoostEnabled(), !c.written.empty()) << c.request;
        EXPECT_FALSE(fan->isAutoBoostSteppingActive());
    }

    writes.clear();
    auto fan = makeFan(1200, 6000);
    fan->autoBoostSpeedType = AutoBoostSpeedType::immediate;
    // An infinite ramp time also blocks an immediate request: nothing is written and boost stays
    // off.
    fan->speedSlowTimeSecs = inf;
    fan->turnAutoBoostOn(0.5);
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(fan->isAutoBoostEnabled());
}

TEST_F(FanFixture, GradualRequestStepsOncePerSecondAndLandsOnTheGoal) {
    struct Case {
        int64_t maxRPM;
        std::vector<int64_t> steps;
    };
    // Goal 3600 from 1200 over ten one-second steps is 240 per step.
    const Case cases[] = {
        {6000, {1440, 1680, 1920, 2160, 2400, 2640, 2880, 3120, 3360, 3600}},
        // 2405 to go: the first steps round 240.5 and its successors up, and
        // the last one still lands exactly on the goal.
        {6010, {1441, 1682, 1923, 2164, 2405, 2645, 2885, 3125, 3365, 3605}},
    };
    for (const auto& c : cases) {
        writes.clear();
        start = loop.now();
        auto fan = makeFan(1200, c.maxRPM);
        fan->speedSlowTimeSecs = 10;
        fan->turnAutoBoostOn(0.5);
        EXPECT_TRUE(fan->isAutoBoostEnabled());
        EXPECT_TRUE(fan->isAutoBoostSteppingActive());
        // The first step is one full interval after the request, so nothing is written at 999 ms.
        runFor(999ms);
        EXPECT_TRUE(writes.empty());
        runFor(20s);
        std::vector<Write> expected;
        for (size_t i = 0; i < c.steps.size(); ++i) expected.push_back({double(i + 1), c.steps[i]});
        EXPECT_EQ(writes, expected);
        EXPECT_FALSE(fan->isAutoBoostSteppingActive());
        EXPECT_TRUE(fan->isAutoBoostEnabled());
        // After landing on the goal no timer remains armed.
        EXPECT_EQ(loop.pendingTimers(), 0u);
    }
}

TEST_F(FanFixture, RampTimeDecidesStepCountAndSpacing) {
    struct Case {
        double rampTime;
        size_t steps;
        double firstAt, lastAt;
    };
    // The expected counts fit a step count of the whole seconds in the ramp time, at least 1 and
    // at most 120, spaced evenly: 2.9 gives 2 steps 1.45 s apart, and 200 gives 120 steps 1.667 s
    // apart.
    const Case cases[] = {
        {0.5, 1, 0.5, 0.5},
        {2.9, 2, 1.45, 2.9},
        {200, 120, 200.0 / 120, 200},
    };
    for (const auto& c : cases) {
        writes.clear();
        start = loop.now();
        // A 1.0 request sets the goal to the 13000 maximum, which the last step must hit.
        auto fan = makeFan(1000, 13000);
        fan->speedSlowTimeSecs = c.rampTime;
        fan->turnAutoBoostOn(1.0);
        runFor(300s);
        ASSERT_EQ(writes.size(), c.steps) << c.rampTime;
        EXPECT_NEAR(writes.front().at, c.firstAt, 1e-6) << c.rampTime;
        EXPECT_NEAR(writes.back().at, c.lastAt, 1e-6) << c.rampTime;
        EXPECT_EQ(writes.back().rpm, 13000) << c.rampTime;
    }
}

TEST_F(FanFixture, RampTimeWithoutUsableIntervalAppliesTheGoalAtOnce) {
    // A zero or negative ramp time writes 3600 at once and arms no timer.
    for (double rampTime : {0.0, -5.0}) {
        writes.clear();
        auto fan = makeFan(1200, 6000);
        fan->speedSlowTimeSecs = rampTime;
        fan->turnAutoBoostOn(0.5);
        EXPECT_EQ(rpms(writes), (std::vector<int64_t>{3600})) << rampTime;
        EXPECT_TRUE(fan->isAutoBoostEnabled());
        EXPECT_FALSE(fan->isAutoBoostSteppingActive());
        EXPECT_EQ(loop.pendingTimers(), 0u);
    }
}

// A second identical request while rising does not restart the ramp, so the step times are
// unchanged. After landing, a further identical request is a no-op.
TEST_F(FanFixture, RepeatedRequestWhileRisingOrHoldingStartsNothingNew) {
    auto fan = makeFan(1200, 6000);
    fan->speedSlowTimeSecs = 10;
    fan->turnAutoBoostOn(0.5);
    runFor(3s);
    fan->turnAutoBoostOn(0.5);
    runFor(10s);
    EXPECT_EQ(rpms(writes), (std::vector<int64_t>{1440, 1680, 1920, 2160, 2400, 2640, 2880, 3120, 3360, 3600}));
    writes.clear();
    fan->turnAutoBoostOn(0.5);  // holding
    runFor(10s);
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(fan->isAutoBoostSteppingActive());
}

TEST_F(FanFixture, NewRequestWithTheSameRampTimeRetargetsTheRunningRamp) {
    auto fan = makeFan(1200, 6000);
    fan->speedSlowTimeSecs = 10;
    fan->turnAutoBoostOn(0.5);
    runFor(4s);  // 1440, 1680, 1920, 2160
    // The ramp time is unchanged, so the running ramp keeps its schedule and only changes its
    // goal.
    fan->turnAutoBoostOn(1.0);
    runFor(20s);
    // 3840 left over the six remaining steps: 640 each, still ending at 10 s.
    EXPECT_EQ(writes, (std::vector<Write>{{1, 1440}, {2, 1680}, {3, 1920}, {4, 2160}, {5, 2800}, {6, 3440},
                                          {7, 4080}, {8, 4720}, {9, 5360}, {10, 6000}}));
}

TEST_F(FanFixture, ChangedRampTimeRestartsTheRampFromTheCurrentSpeed) {
    auto fan = makeFan(1200, 6000);
    fan->speedSlowTimeSecs = 10;
    fan->turnAutoBoostOn(0.5);
    runFor(4s);  // at 2160
    // With a two-second ramp, the remaining 1440 (3600 − 2160) is split into two steps of 720, at
    // 5 s and 6 s.
    fan->speedSlowTimeSecs = 2;
    fan->turnAutoBoostOn(0.5);  // same request, new ramp time
    runFor(10s);
    EXPECT_EQ(writes, (std::vector<Write>{{1, 1440}, {2, 1680}, {3, 1920}, {4, 2160}, {5, 2880}, {6, 3600}}));
}

TEST_F(FanFixture, ReleasingRampsDownOrReturnsToTheMinimumAtOnce) {
    struct Case {
        AutoBoostSpeedType type;
        double rampTime;
        std::vector<int64_t> down;
    };
    const Case cases[] = {
        {AutoBoostSpeedType::gradual, 10, {3360, 3120, 2880, 2640, 2400, 2160, 1920, 1680, 1440, 1200}},
        {AutoBoostSpeedType::gradual, 0, {1200}},
        {AutoBoostSpeedType::gradual, nan, {1200}},
        {AutoBoostSpeedType::gradual, inf, {1200}},
        {AutoBoostSpeedType::immediate, 10, {1200}},
    };
    for (const auto& c : cases) {
        auto fan = makeFan(1200, 6000);
        // Ramp time 0 jumps to 3600 at once, so each case starts falling from the same speed.
        fan->speedSlowTimeSecs = 0;
        fan->turnAutoBoostOn(0.5);  // at 3600 at once
        fan->autoBoostSpeedType = c.type;
        fan->speedSlowTimeSecs = c.rampTime;
        writes.clear();
        // Gradual release with 10 s falls 240 per second to 1200. A zero, NaN or infinite ramp
        // time, or immediate type, writes 1200 at once.
        fan->turnAutoBoostOff();
        EXPECT_FALSE(fan->isAutoBoostEnabled());
        runFor(30s);
        EXPECT_EQ(rpms(writes), c.down) << c.rampTime;
        EXPECT_EQ(fan->userSetMinRPM(), 1200);
        EXPECT_FALSE(fan->isAutoBoostSteppingActive());
        writes.clear();
        fan->turnAutoBoostOff();  // nothing requested any more
        EXPECT_TRUE(writes.empty());
    }
}

// The release is interrupted at 2880. The new request rises to 3600 over a fresh ten-step ramp,
// 720 / 10 = 72 per step.
TEST_F(FanFixture, RequestWhileFallingStartsANewRiseFromTheCurrentSpeed) {
    auto fan = makeFan(1200, 6000);
    fan->speedSlowTimeSecs = 0;
    fan->turnAutoBoostOn(0.5);  // 3600
    fan->speedSlowTimeSecs = 10;
    fan->turnAutoBoostOff();
    runFor(3s);  // 3360, 3120, 2880
    EXPECT_TRUE(fan->isAutoBoostSteppingActive());
    fan->turnAutoBoostOn(0.5);  // the same fraction as before the release
    runFor(20s);
    // The leading 3600 is the instant jump from the ramp-time-0 request.
    const std::vector<int64_t> expected{3600, 3360, 3120, 2880, 2952, 3024, 3096, 3168,
                                        3240, 3312, 3384, 3456, 3528, 3600};
    EXPECT_EQ(rpms(writes), expected);
    EXPECT_TRUE(fan->isAutoBoostEnabled());
}

TEST_F(FanFixture, ImmediateRequestEndsAFallingRamp) {
    auto fan = makeFan(1200, 6000);
    fan->speedSlowTimeSecs = 0;
    fan->turnAutoBoostOn(0.5);
    fan->speedSlowTimeSecs = 10;
    fan->turnAutoBoostOff();
    runFor(2s);
    fan->autoBoostSpeedType = AutoBoostSpeedType::immediate;
    // 1200 + 0.75 × 4800 = 4800, written once; the falling ramp stops there.
    fan->turnAutoBoostOn(0.75);
    runFor(20s);
    EXPECT_EQ(rpms(writes), (std::vector<int64_t>{3600, 3360, 3120, 4800}));
    EXPECT_EQ(fan->userSetMinRPM(), 4800);
    EXPECT_FALSE(fan->isAutoBoostSteppingActive());
}

TEST_F(FanFixture, StoppingARampEarly) {
    struct Case {
        bool minRPMReset;
        std::vector<int64_t> written;
        int64_t speedAfter;
    };
    // Without the reset the fan stays at the last step it reached (1680); with the reset it also
    // writes the 1200 minimum.
    const Case cases[] = {{false, {1440, 1680}, 1680}, {true, {1440, 1680, 1200}, 1200}};
    for (const auto& c : cases) {
        writes.clear();
        auto fan = makeFan(1200, 6000);
        fan->speedSlowTimeSecs = 10;
        fan->turnAutoBoostOn(0.5);
        runFor(2s);
        fan->turnAutoBoostOffImmediately(c.minRPMReset);
        runFor(20s);
        EXPECT_EQ(rpms(writes), c.written);
        EXPECT_EQ(fan->userSetMinRPM(), c.speedAfter);
        EXPECT_FALSE(fan->isAutoBoostEnabled());
        EXPECT_FALSE(fan->isAutoBoostSteppingActive());
        EXPECT_EQ(loop.pendingTimers(), 0u);
    }

    // Nothing requested and nothing ramping: nothing to stop.
    writes.clear();
    auto idle = makeFan(1200, 6000);
    // Even with the reset flag, an idle fan writes nothing.
    idle->turnAutoBoostOffImmediately(true);
    EXPECT_TRUE(writes.empty());

    // Resetting to the default also ends a ramp.
    auto fan = makeFan(1200, 6000);
    fan->speedSlowTimeSecs = 10;
    fan->turnAutoBoostOn(0.5);
    runFor(1s);
    writes.clear();
    // Ends the ramp one step in and writes 1200; no later steps follow.
    fan->resetMinRPMToDefault();
    runFor(20s);
    EXPECT_EQ(rpms(writes), (std::vector<int64_t>{1200}));
}

TEST_F(FanFixture, CallbackThatEndsTheRampDuringAStepIsNotOverruled) {
    auto fan = makeFan(1200, 6000);
    fan->speedSlowTimeSecs = 10;
    // Re-entrant stop from inside a step's callback. The expected sequence shows that the step in
    // progress does not write or schedule anything after the stop.
    fan->onSetMinimumRPM = [this](FanModel& f, int64_t rpm) {
        writes.push_back({elapsed(), rpm});
        if (rpm == 1680) f.turnAutoBoostOffImmediately(true);
    };
    fan->turnAutoBoostOn(0.5);
    runFor(20s);
    EXPECT_EQ(rpms(writes), (std::vector<int64_t>{1440, 1680, 1200}));
    EXPECT_EQ(fan->userSetMinRPM(), 1200);
}

TEST_F(FanFixture, EveryReportedSpeedStaysWithinCrossedLimits) {
    // Crossed limits again: every value that reaches the callback, from ramps, release, direct
    // writes and reset, must clamp to the 2000 maximum.
    auto fan = makeFan(3000, 2000);
    EXPECT_EQ(fan->userSetMinRPM(), 3000);  // the constructor's value, never sent
    fan->speedSlowTimeSecs = 3;
    fan->turnAutoBoostOn(0.2);
    runFor(5s);
    fan->turnAutoBoostOff();
    runFor(5s);
    fan->setUserSetMinRPM(2500);
    fan->resetMinRPMToDefault();
    ASSERT_FALSE(writes.empty());
    for (const auto& w : writes) EXPECT_EQ(w.rpm, 2000) << w;
}

TEST_F(FanFixture, HugeRampTimeStillRamps) {
    auto fan = makeFan(1200, 6000);
    // 1e300 seconds spread over at most 120 steps still leaves a step interval far beyond an hour,
    // yet the ramp is marked active.
    fan->speedSlowTimeSecs = 1e300;
    fan->turnAutoBoostOn(1.0);
    EXPECT_TRUE(fan->isAutoBoostSteppingActive());
    runFor(1h);
    EXPECT_TRUE(writes.empty());
}

TEST_F(FanFixture, DestroyingAFanStopsItsRamp) {
    auto fan = makeFan(1200, 6000);
    fan->speedSlowTimeSecs = 10;
    fan->turnAutoBoostOn(1.0);
    runFor(2s);
    // Destroying the fan after two steps must cancel its timer: no later writes and nothing
    // pending.
    fan.reset();
    runFor(20s);
    EXPECT_EQ(writes.size(), 2u);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(FanModelMergedTargets, EachFanLandsAtItsOwnNumber) {
    rt::VirtualLoop loop;
    auto fans = [&](std::vector<std::pair<int64_t, int64_t>> numbersAndSpeeds) {
        std::vector<std::unique_ptr<FanModel>> out;
        for (auto [number, speed] : numbersAndSpeeds) {
            // Limits 0 to 10000 and delegateSetMinRPM store each speed without reporting it.
            out.push_back(std::make_unique<FanModel>(loop, number, "Fan", 0, 10000));
            out.back()->delegateSetMinRPM(speed);
        }
        return out;
    };
    struct Case {
        std::vector<std::pair<int64_t, int64_t>> fans;
        std::vector<int64_t> stored, merged;
    };
    // Each fan's speed goes to the index equal to its number, padding with zeros and keeping
    // stored entries it doesn't cover. Numbers 12 and −1 leave the list {4} unchanged, while
    // number 9 extends an empty list to ten entries.
    const Case cases[] = {
        {{{0, 2000}, {1, 2500}}, {100}, {2000, 2500}},
        {{{0, 2000}, {1, 2500}}, {1, 2, 3}, {2000, 2500, 3}},
        {{{3, 700}}, {}, {0, 0, 0, 700}},
        {{{12, 700}, {-1, 5}}, {4}, {4}},
        {{{9, 1}}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(FanModel::mergedTargets(fans(c.fans), c.stored), c.merged);
}

}  // namespace
