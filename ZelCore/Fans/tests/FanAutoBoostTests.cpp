#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Runtime/VirtualLoop.h"
#include "ZelCore/Fans/FanController.h"
#include "ZelCore/Fans/tests/ReadingFanController.h"
#include "ZelCore/Fans/tests/FanTestMachine.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using Transition = FanController::AutoBoostTransition;

namespace {

// A controller in Rules (or any type) over a FakeSMC machine, on virtual time.
struct RulesFixture : ::testing::Test {
    rt::VirtualLoop loop;
    RecordingHelper helper;
    DiagnosticLog log{CapturingLogSink().sink()};
    std::unique_ptr<FanMachine> machine;
    std::unique_ptr<ReadingFanController> controller;

    ReadingFanController& make(bool floatKeys, FanControlType type = FanControlType::autoBoost,
                        bool useRequestedFractions = false) {
        machine = std::make_unique<FanMachine>(floatKeys, floatKeys,
                                               std::vector<FanLimits>{{1200, 6000, 2400}, {1300, 5000, 1600}});
        HardwareInfo info;
        info.modelIdentifier = "Mac14,2";
        controller = std::make_unique<ReadingFanController>(loop, machine->connect(), helper, info, log,
                                                     std::vector<std::string>{});
        controller->setPreferences(
            {.useManualInsteadOfMax = true, .useAutoBoostInsteadOfAutoMax = useRequestedFractions});
        controller->setFanControlType(type);
        helper.take();
        return *controller;
    }
    FanModel& fan(size_t i) { return *controller->fans()[i]; }
};

TEST_F(RulesFixture, RuleAndCurveRequestsMergeWithTheHighestWinning) {
    struct Case {
        std::string what;
        bool floatKeys, useRequestedFractions;
        std::map<int64_t, double> rules, curves;
        int64_t fan0;  // the speed fan 0 lands on (ramp time 0)
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"float machines run rule-requested fans at full speed", true, false, {{0, 0.4}}, {{0, 0.6}}, 6000},
        {"unless the requested fractions are to be used", true, true, {{0, 0.4}}, {{0, 0.6}}, 4080},
        {"integer machines always use the fractions", false, false, {{0, 0.4}}, {{0, 0.6}}, 4080},
        {"a higher rule beats a curve", false, false, {{0, 0.75}}, {{0, 0.5}}, 4800},
        {"a curve over 1 counts as 1", false, false, {}, {{0, 1.4}}, 6000},
        {"a curve that is not a number counts as 0", false, false, {}, {{0, nan}}, 1200},
        {"a negative curve counts as 0", false, false, {}, {{0, -0.5}}, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& controller = make(c.floatKeys, FanControlType::autoBoost, c.useRequestedFractions);
        controller.applyAutoBoost(c.rules, 0, c.curves);
        EXPECT_EQ(fan(0).userSetMinRPM(), c.fan0);
        EXPECT_TRUE(fan(0).isAutoBoostEnabled());
        EXPECT_TRUE(fan(0).isUserControlEnabled);
        EXPECT_TRUE(controller.isAutoBoostRuleActive());
        EXPECT_TRUE(controller.isAutoBoostActive());
        EXPECT_FALSE(fan(1).isAutoBoostEnabled());
    }
}

TEST_F(RulesFixture, FirstRequestsAreReportedOnceAndEndedRequestsAsReleased) {
    auto& c = make(false);
    EXPECT_EQ(c.applyAutoBoost({{0, 1.0}}, 0, {{1, 0.625}}), (Transition{{{0, 100}, {1, 63}}, {}}));
    EXPECT_EQ(c.applyAutoBoost({{0, 0.5}}, 0, {{1, 0.625}}), Transition{});
    EXPECT_EQ(c.applyAutoBoost({{1, 0.2}}, 0, {}), (Transition{{}, {0}}));
    EXPECT_EQ(c.applyAutoBoost({}, 0, {}), (Transition{{}, {1}}));
    EXPECT_FALSE(c.isAutoBoostRuleActive());
    // A rule fraction above 1 is reported as what the fan runs at.
    EXPECT_EQ(c.applyAutoBoost({{0, 1.7}}, 0, {}), (Transition{{{0, 100}}, {}}));
    EXPECT_EQ(fan(0).userSetMinRPM(), 6000);
    c.applyAutoBoost({}, 0, {});
    // A request for a fan the machine does not have still counts as a request.
    EXPECT_EQ(c.applyAutoBoost({{7, 0.0}}, 0, {}), Transition{});
    EXPECT_TRUE(c.isAutoBoostRuleActive());
}

TEST_F(RulesFixture, OnlyRulesApplyAndNothingWhileAsleep) {
    for (FanControlType type : {FanControlType::system, FanControlType::manual}) {
        auto& c = make(true, type);
        EXPECT_EQ(c.applyAutoBoost({{0, 1.0}}, 5, {{1, 1.0}}), Transition{});
        EXPECT_TRUE(helper.calls.empty());
        EXPECT_FALSE(fan(0).isAutoBoostEnabled());
    }
    auto& c = make(true);
    c.setPreferences({.useManualInsteadOfMax = true, .turnOffFanControlForSleep = false});
    c.prepareForSleep();
    EXPECT_EQ(c.applyAutoBoost({{0, 1.0}}, 5, {}), Transition{});
    loop.advance(10s);
    EXPECT_TRUE(helper.calls.empty());
}

TEST_F(RulesFixture, OnFloatMachinesARequestForcesTheFanFromItsMeasuredSpeed) {
    auto& c = make(true, FanControlType::autoBoost, true);
    // Fan 0 turns at 2400; a request of 0.5 (3600) over 4 s starts there.
    c.applyAutoBoost({{0, 0.5}}, 4, {});
    EXPECT_EQ(helper.take(), (Calls{"test on", "mode 0 on"}));
    EXPECT_TRUE(fan(0).enableT2Mode);
    loop.advance(4s);
    EXPECT_EQ(helper.take(), (Calls{"F0Tg 2700", "F0Tg 3000", "F0Tg 3300", "F0Tg 3600"}));

    // The fan stays forced: the next request does not force it again, and
    // test mode is only asked for while "Ftst" does not read 1.
    machine->setByte("Ftst", 1);
    c.applyAutoBoost({{0, 0.75}}, 4, {});
    EXPECT_EQ(helper.take(), Calls{});
}

TEST_F(RulesFixture, AReleasedFanRampsDownForcedAndIsFreedWhenTheRampEnds) {
    auto& c = make(true, FanControlType::autoBoost, true);
    // A released fan ramps down over the ramp time of its last request.
    c.applyAutoBoost({{0, 1.0}, {1, 1.0}}, 2, {});
    loop.advance(2s);
    machine->setByte("Ftst", 1);
    helper.take();

    EXPECT_EQ(c.applyAutoBoost({{1, 1.0}}, 2, {}), (Transition{{}, {0}}));
    EXPECT_TRUE(fan(0).isAutoBoostSteppingActive());
    EXPECT_TRUE(fan(0).enableT2Mode);
    EXPECT_TRUE(fan(0).isUserControlEnabled);
    loop.advance(1s);
    // Still ramping: fan 0 keeps forced mode.
    c.applyAutoBoost({{1, 1.0}}, 2, {});
    EXPECT_EQ(helper.take(), (Calls{"F0Tg 3600"}));
    loop.advance(1s);
    EXPECT_EQ(helper.take(), (Calls{"F0Tg 1200"}));
    // The first sample after the ramp frees fan 0; fan 1 keeps the test mode.
    c.applyAutoBoost({{1, 1.0}}, 2, {});
    EXPECT_EQ(helper.take(), (Calls{"mode 0 off"}));
    EXPECT_FALSE(fan(0).isUserControlEnabled);
    EXPECT_FALSE(fan(0).enableT2Mode);
    // When no fan is requested or ramping any more, test mode goes too.
    EXPECT_EQ(c.applyAutoBoost({}, 2, {}), (Transition{{}, {1}}));
    EXPECT_FALSE(c.isAutoBoostRuleActive());
    loop.advance(2s);
    EXPECT_EQ(helper.take(), (Calls{"F1Tg 3150", "F1Tg 1300"}));
    c.applyAutoBoost({}, 2, {});
    EXPECT_EQ(helper.take(), (Calls{"mode 1 off", "test off"}));
}

TEST_F(RulesFixture, IntegerMachinesLeaveModesToTheControlTypeAndKeepVerifyingTheFan) {
    auto& c = make(false);
    c.applyAutoBoost({{0, 0.5}}, 0, {});
    EXPECT_EQ(helper.take(), (Calls{"F0Mn 3600"}));
    c.applyAutoBoost({}, 0, {});
    EXPECT_EQ(helper.take(), (Calls{"F0Mn 1200"}));
    EXPECT_TRUE(fan(0).isUserControlEnabled);
    // Rules without an active rule is not active, but the fan's speed is
    // still checked against its minimum key.
    machine->setSpeed("F0Mn", 1500);
    c.verifyAndRepair();
    EXPECT_EQ(helper.take(), (Calls{"F0Mn 1200"}));
}

TEST_F(RulesFixture, VerificationSendsAgainWhatTheSMCDoesNotShow) {
    struct Case {
        std::string what;
        std::function<void(FanMachine&)> shown;
        Calls expected;
    };
    auto forcedAt = [](double target) {
        return [target](FanMachine& m) {
            m.setByte("Ftst", 1);
            m.setByte("F0Md", 1);
            m.setByte("F1Md", 1);
            m.setSpeed("F0Tg", target);
            m.setSpeed("F1Tg", 1300);
        };
    };
    const Case cases[] = {
        {"everything in place", forcedAt(3000), {}},
        {"2 rpm off is close enough", forcedAt(2998), {}},
        {"3 rpm off is sent again", forcedAt(2997), {"F0Tg 3000"}},
        {"an unreadable target is sent again",
         [&](FanMachine& m) {
             forcedAt(3000)(m);
             m.failReads("F0Tg");
         },
         {"F0Tg 3000"}},
        {"test mode lost: on, then every speed",
         [&](FanMachine& m) {
             forcedAt(3000)(m);
             m.setByte("Ftst", 0);
         },
         {"test on", "F0Tg 3000", "F1Tg 1300"}},
        {"a fan's forced mode lost",
         [&](FanMachine& m) {
             forcedAt(3000)(m);
             m.setByte("F1Md", 0);
         },
         {"mode 1 on", "F1Tg 1300"}},
        {"an unreadable mode",
         [&](FanMachine& m) {
             forcedAt(3000)(m);
             m.failReads("F0Md");
         },
         {"mode 0 on", "F0Tg 3000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& controller = make(true, FanControlType::manual);
        controller.setPreferences({.linkFanSpeeds = false, .useManualInsteadOfMax = true});
        controller.setMinimumRPM(3000, fan(0));
        helper.take();
        c.shown(*machine);
        controller.verifyAndRepair();
        EXPECT_EQ(helper.take(), c.expected);
        // Verification never changes what the controller believes is in place.
        EXPECT_TRUE(fan(0).enableT2Mode);
    }
}

TEST_F(RulesFixture, VerificationChecksOnlyTheFansTheApplicationDrives) {
    // System: nothing, whatever the SMC shows.
    auto& system = make(true, FanControlType::system);
    system.verifyAndRepair();
    EXPECT_TRUE(helper.calls.empty());

    // Rules with one requested fan: only that fan is checked.
    auto& rules = make(true, FanControlType::autoBoost, true);
    rules.applyAutoBoost({{1, 0.5}}, 0, {});
    helper.take();
    rules.verifyAndRepair();
    // The speed sent again with the test mode is not checked against the
    // read made before it.
    EXPECT_EQ(helper.take(), (Calls{"test on", "F1Tg 3150", "mode 1 on", "F1Tg 3150"}));

    // The lower-case mode key is read when the controller uses it.
    auto& manual = make(true, FanControlType::manual);
    manual.setPreferences({.useManualInsteadOfMax = true, .useLCMode = true});
    machine->setByte("Ftst", 1);
    machine->setByte("F0Md", 1);
    machine->setByte("F1Md", 1);
    machine->setByte("F0md", 1);
    machine->setSpeed("F1Tg", 1300);
    machine->setSpeed("F0Tg", 1200);
    manual.verifyAndRepair();
    EXPECT_EQ(helper.take(), (Calls{"mode 1 on lc", "F1Tg 1300"}));
}

}  // namespace
