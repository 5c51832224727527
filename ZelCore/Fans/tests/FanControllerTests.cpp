/*
 * Tests FanController over a simulated SMC machine: fan discovery, speed readings, linked manual
 * speeds, control-type switches, the hand-back to System, batched Change scopes, sleep and wake,
 * forced-mode requests, preferences and debug logging. Each test builds a ReadingFanController on
 * a VirtualLoop and compares the exact strings the RecordingHelper records. helper.take() returns
 * and clears them, so each check sees only the writes since the previous take. Table-driven cases
 * run under SCOPED_TRACE and rebuild machine and controller per case, so no state carries from one
 * case into the next.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Platform/Runtime/VirtualLoop.h"
#include "ZelCore/Fans/FanController.h"
#include "ZelCore/Fans/tests/ReadingFanController.h"
#include "ZelCore/Fans/tests/FanTestMachine.h"

using namespace zel;
using namespace zel::testing;
using Calls = std::vector<std::string>;

namespace {

// Only the model identifier and the silicon flag vary across these tests; together with the
// renamed list they decide how discovered fans are named.
HardwareInfo machineInfo(std::string model, bool appleSilicon) {
    HardwareInfo info;
    info.modelIdentifier = std::move(model);
    info.isAppleSilicon = appleSilicon;
    return info;
}

// A controller over a FakeSMC machine, on a virtual-time loop, writing to a
// recording helper.
struct ControllerFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the loop and helper handed to the controller
    // outlive the controller built from them.
    rt::VirtualLoop loop;
    RecordingHelper helper;
    CapturingLogSink logged;
    // Built from logged's sink, so logged must be declared above it: members are initialized in
    // declaration order.
    DiagnosticLog log{logged.sink()};
    std::unique_ptr<FanMachine> machine;
    std::unique_ptr<ReadingFanController> controller;

    // Replaces any earlier machine and controller, so a test may call it once per case; the
    // returned reference is valid only until the next call.
    ReadingFanController& make(bool floatKeys, bool testMode, std::vector<FanLimits> fans,
                        HardwareInfo info = machineInfo("Mac14,2", true), std::vector<std::string> renamed = {}) {
        machine = std::make_unique<FanMachine>(floatKeys, testMode, fans);
        controller = std::make_unique<ReadingFanController>(loop, machine->connect(), helper, info, log, renamed);
        return *controller;
    }
    // Two fans on a float machine with test mode, as on Apple silicon.
    ReadingFanController& floatMachine() { return make(true, true, {{1200, 6000, 1500}, {1300, 5000, 1600}}); }
    // Two fans with fixed-point keys and no test mode, as on Intel machines.
    ReadingFanController& integerMachine() { return make(false, false, {{2000, 6000}, {2000, 5000}}, machineInfo("MacBookPro11,4", false)); }
    // Indexes fans in the order controller->fans() lists them; the index is not checked, so it
    // must be below the fan count.
    FanModel& fan(size_t i) { return *controller->fans()[i]; }
};

// Every case starts from fans 1200...6000 and 1300.4...5999.6 (three 1200...6000 fans when
// fanCount is 3), applies its adjustment, then compares names, long names, whole-number limits and
// the unavailable list.
TEST(FanDiscovery, LimitsNameAndPlaceEachFan) {
    struct Case {
        std::string what;
        std::function<void(FanMachine&)> adjust;
        size_t fanCount;
        HardwareInfo info;
        std::vector<std::string> renamed;
        std::vector<std::string> names, longNames;
        std::vector<std::pair<int64_t, int64_t>> limits;
        std::vector<int64_t> unavailable;
    };
    // Leaves the machine exactly as built.
    const auto keep = [](FanMachine&) {};
    // The expected limits show fractional limits rounded inward (1300.4 becomes 1301, 5999.6
    // becomes 5999); a dropped fan's number goes to unavailableFanBounds while the fans kept still
    // carry their own numbers in their names, as "Fan 2" and "Fan 3" show.
    const Case cases[] = {
        {"fractional limits, not Apple silicon", keep, 2, machineInfo("MacBookPro11,4", false), {},
         {"Fan 1", "Fan 2"}, {"Fan 1", "Fan 2"}, {{1200, 6000}, {1301, 5999}}, {}},
        {"Apple silicon names by side", keep, 2, machineInfo("Mac14,2", true), {},
         {"Left Side", "Right Side"}, {"Fan 1", "Fan 2"}, {{1200, 6000}, {1301, 5999}}, {}},
        {"a listed model names by side", keep, 2, machineInfo("MacBookPro16,1", false), {"Nothing", "BookPro16"},
         {"Left Side", "Right Side"}, {"Fan 1", "Fan 2"}, {{1200, 6000}, {1301, 5999}}, {}},
        {"the list is matched case-sensitively", keep, 2, machineInfo("MacBookPro16,1", false), {"bookpro16"},
         {"Fan 1", "Fan 2"}, {"Fan 1", "Fan 2"}, {{1200, 6000}, {1301, 5999}}, {}},
        {"one fan", [](FanMachine& m) { m.setByte("FNum", 1); }, 2, machineInfo("Mac14,2", true), {},
         {"Main Fan"}, {"Main Fan"}, {{1200, 6000}}, {}},
        {"eleven fans is none", [](FanMachine& m) { m.setByte("FNum", 11); }, 2, machineInfo("Mac14,2", true), {},
         {}, {}, {}, {}},
        {"no whole speed between the limits",
         [](FanMachine& m) {
             // Rounded inward these give 3001 and 3000, so no whole speed fits between them and
             // fan 1 is listed unavailable and left out.
             m.setSpeed("F1Mn", 3000.25);
             m.setSpeed("F1Mx", 3000.75);
         }, 2,
         machineInfo("Mac14,2", true), {}, {"Fan 1"}, {"Fan 1"}, {{1200, 6000}}, {1}},
        {"minimum above maximum", [](FanMachine& m) { m.setSpeed("F0Mn", 7000); }, 2, machineInfo("Mac14,2", true),
         {}, {"Fan 2"}, {"Fan 2"}, {{1301, 5999}}, {0}},
        {"a missing maximum", [](FanMachine& m) { m.failReads("F1Mx"); }, 3, machineInfo("Mac14,2", true), {},
         {"Left Side", "Right Side"}, {"Fan 1", "Fan 3"}, {{1200, 6000}, {1200, 6000}}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two decimals on fan 1 make the inward rounding visible in every two-fan case.
        std::vector<FanLimits> fans = {{1200, 6000}, {1300.4, 5999.6}};
        if (c.fanCount == 3) fans = {{1200, 6000}, {1200, 6000}, {1200, 6000}};
        FanMachine machine(true, true, fans);
        c.adjust(machine);
        rt::VirtualLoop loop;
        RecordingHelper helper;
        DiagnosticLog log(CapturingLogSink().sink());
        ReadingFanController controller(loop, machine.connect(), helper, c.info, log, c.renamed);
        std::vector<std::string> names, longNames;
        std::vector<std::pair<int64_t, int64_t>> limits;
        for (const auto& fan : controller.fans()) {
            names.push_back(fan->name);
            longNames.push_back(fan->longName);
            limits.emplace_back(fan->minRPM, fan->maxRPM);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(longNames, c.longNames);
        EXPECT_EQ(limits, c.limits);
        EXPECT_EQ(controller.unavailableFanBounds(), c.unavailable);
        // Discovery only reads keys; constructing the controller writes nothing to the helper.
        EXPECT_TRUE(helper.calls.empty());
    }
}

TEST(FanDiscovery, MachineFlagsComeFromTheKeysAndNoSMCMeansNoFans) {
    rt::VirtualLoop loop;
    RecordingHelper helper;
    DiagnosticLog log(CapturingLogSink().sink());
    const HardwareInfo info = machineInfo("Mac14,2", true);

    // Float keys with test mode make both flags true; integer keys without test mode make both
    // false.
    FanMachine floats(true, true, {{1200, 6000}});
    ReadingFanController onFloats(loop, floats.connect(), helper, info, log, {});
    EXPECT_TRUE(onFloats.usesTerminatorChip());
    EXPECT_TRUE(onFloats.testModeSupported());

    FanMachine integers(false, false, {{1200, 6000}});
    ReadingFanController onIntegers(loop, integers.connect(), helper, info, log, {});
    EXPECT_FALSE(onIntegers.usesTerminatorChip());
    EXPECT_FALSE(onIntegers.testModeSupported());

    // With no SMC connection there are no fans and both flags are false; the refresh and
    // verification below must run without failing.
    ReadingFanController without(loop, nullptr, helper, info, log, {});
    EXPECT_FALSE(without.hasFans());
    EXPECT_FALSE(without.usesTerminatorChip());
    EXPECT_FALSE(without.testModeSupported());
    without.refreshActualRPMs();
    without.verifyAndRepair();
    // Writes still go to the helper.
    without.setFanControlType(FanControlType::manual);
    // With no fans the forced write carries nothing after its label.
    EXPECT_EQ(helper.take(), (Calls{"forced "}));
}

// floatMachine sets fan 0's actual speed to 1500, read when the controller is built.
TEST_F(ControllerFixture, ActualSpeedsKeepTheLastGoodReading) {
    floatMachine();
    EXPECT_EQ(fan(0).actualRPM, 1500);
    EXPECT_TRUE(fan(0).hasRPMReading);
    // A good reading of 2345.9 is kept as 2345; each later bad reading (negative, not a number,
    // 1e30, unreadable) clears hasRPMReading but leaves actualRPM at that last good value.
    const std::pair<std::function<void()>, bool> readings[] = {
        {[&] { machine->setSpeed("F0Ac", 2345.9); }, true},
        {[&] { machine->setSpeed("F0Ac", -5); }, false},
        {[&] { machine->setSpeed("F0Ac", std::nan("")); }, false},
        {[&] { machine->setSpeed("F0Ac", 1e30); }, false},
        {[&] { machine->failReads("F0Ac"); }, false},
    };
    for (const auto& [change, good] : readings) {
        change();
        controller->refreshActualRPMs();
        EXPECT_EQ(fan(0).hasRPMReading, good);
        EXPECT_EQ(fan(0).actualRPM, 2345);
    }
}

TEST_F(ControllerFixture, ManualSpeedMovesLinkedFansToTheSameFractionOfTheirRanges) {
    // Three fans 1000...5000, 2000...4000 and a rangeless 1200...1200.
    make(true, true, {{1000, 5000}, {2000, 4000}, {1200, 1200}});
    auto& c = *controller;
    c.setPreferences({.useManualInsteadOfMax = true});
    c.setFanControlType(FanControlType::manual);
    helper.take();

    // 3000 is (3000 - 1000) / (5000 - 1000) = 0.5 of fan 0's range; fan 1 gets 2000 + 0.5 × 2000 =
    // 3000 and fan 2, with no range, stays at 1200. The requesting fan is written first, then the
    // others in fan order.
    c.setMinimumRPM(3000, fan(0));
    EXPECT_EQ(helper.take(), (Calls{"F0Tg 3000", "F1Tg 3000", "F2Tg 1200"}));
    EXPECT_EQ(fan(1).userSetMinRPM(), 3000);
    EXPECT_EQ(fan(2).userSetMinRPM(), 1200);

    // Out of range requests are clamped before they are sent and linked.
    c.setMinimumRPM(9000, fan(1));
    // 9000 clamps to fan 1's maximum 4000, fraction 1, so fan 0 is moved to its maximum 5000.
    EXPECT_EQ(helper.take(), (Calls{"F1Tg 4000", "F0Tg 5000", "F2Tg 1200"}));

    // A fan without a range links nothing.
    c.setMinimumRPM(1200, fan(2));
    EXPECT_EQ(helper.take(), (Calls{"F2Tg 1200"}));

    c.setPreferences({.linkFanSpeeds = false, .useManualInsteadOfMax = true});
    c.setMinimumRPM(2000, fan(0));
    // Unlinked: only the requesting fan is written.
    EXPECT_EQ(helper.take(), (Calls{"F0Tg 2000"}));

    // sendFanRPM sends without storing the sending fan's value.
    c.setPreferences({.linkFanSpeeds = true, .useManualInsteadOfMax = true});
    c.sendFanRPM(5000, fan(0));
    EXPECT_EQ(helper.take(), (Calls{"F0Tg 5000", "F1Tg 4000", "F2Tg 1200"}));
    // sendFanRPM wrote 5000 and linked fan 1 at fraction 1 (4000), yet fan 0's stored target keeps
    // the 2000 set before.
    EXPECT_EQ(fan(0).userSetMinRPM(), 2000);

    // Rules never link.
    c.setFanControlType(FanControlType::autoBoost);
    helper.take();
    c.setMinimumRPM(3000, fan(0));
    // In Rules the same request moves only fan 0.
    EXPECT_EQ(helper.take(), (Calls{"F0Tg 3000"}));
}

TEST_F(ControllerFixture, ControlTypeChangesSendModesFlagsAndSpeeds) {
    struct Case {
        std::string what;
        bool floatKeys;
        FanControlType type;
        bool manualNotMax;
        Calls expected;
    };
    // Float machines turn test mode on ahead of the per-fan modes and write the Tg keys; integer
    // machines never touch test mode and write the Mn keys. Manual on a float machine sets
    // enableSystemOverride and sends "forced 11"; every other case sends "forced 00".
    const Case cases[] = {
        {"Manual on a float machine", true, FanControlType::manual, true,
         {"test on", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 2500", "F1Tg 2600"}},
        // Each fan's Max write links the other to its maximum too.
        {"Max on a float machine", true, FanControlType::manual, false,
         {"test on", "mode 0 on", "mode 1 on", "F0Tg 6000", "F1Tg 5000", "F1Tg 5000", "F0Tg 6000", "forced 00",
          "F0Tg 6000", "F1Tg 5000"}},
        {"Rules on a float machine", true, FanControlType::autoBoost, false,
         {"test off", "mode 0 off", "mode 1 off", "forced 00"}},
        {"Manual on an integer machine", false, FanControlType::manual, true,
         {"mode 0 on", "mode 1 on", "forced 00", "F0Mn 2500", "F1Mn 2600"}},
        {"Max on an integer machine", false, FanControlType::manual, false,
         {"mode 0 on", "mode 1 on", "F0Mn 6000", "F1Mn 5000", "F1Mn 5000", "F0Mn 6000", "forced 00", "F0Mn 6000",
          "F1Mn 5000"}},
        {"Rules on an integer machine", false, FanControlType::autoBoost, true,
         {"mode 0 off", "mode 1 off", "forced 00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.floatKeys) make(true, true, {{1200, 6000}, {1300, 5000}});
        else make(false, false, {{1200, 6000}, {1300, 5000}});
        // delegateSetMinRPM stores without the callback, so these targets reach the helper only
        // through the type change.
        fan(0).delegateSetMinRPM(2500);
        fan(1).delegateSetMinRPM(2600);
        controller->setPreferences({.useManualInsteadOfMax = c.manualNotMax, .useAutoBoostInsteadOfAutoMax = false});
        controller->setFanControlType(c.type);
        const bool manual = c.type == FanControlType::manual;
        EXPECT_EQ(helper.take(), c.expected);
        for (const auto& f : controller->fans()) {
            EXPECT_EQ(f->isUserControlEnabled, manual);
            EXPECT_EQ(f->enableT2Mode, manual);
            // enableSystemOverride is set only for Manual (not Max) on a float machine.
            EXPECT_EQ(f->enableSystemOverride, c.floatKeys && manual && c.manualNotMax);
        }
        // The same type again sends nothing.
        controller->setFanControlType(c.type);
        // Re-selecting the current type is a no-op for the helper.
        EXPECT_TRUE(helper.take().empty());
        // Back to System: modes off. A float machine's targets lapse with
        // them; an integer machine's raised minimums return to each fan's own.
        controller->setFanControlType(FanControlType::system);
        // Only an integer machine left from Manual writes Mn back to each fan's own minimum (1200,
        // 1300); Max ends the same way only through the listed writes.
        if (c.floatKeys) EXPECT_EQ(helper.take(), (Calls{"test off", "mode 0 off", "mode 1 off", "forced 00"}));
        else if (manual) EXPECT_EQ(helper.take(), (Calls{"mode 0 off", "mode 1 off", "forced 00", "F0Mn 1200", "F1Mn 1300"}));
        else EXPECT_EQ(helper.take(), (Calls{"mode 0 off", "mode 1 off", "forced 00"}));
        // Once in System the controller reports no requested speeds.
        EXPECT_EQ(controller->diagnosticRequestedRPMs(), (std::map<int64_t, int64_t>{}));
    }
}

TEST_F(ControllerFixture, LeavingRulesKeepsRuleSpeedsForManualAndDropsThemOtherwise) {
    floatMachine();
    auto& c = *controller;
    c.setPreferences({.useAutoBoostInsteadOfAutoMax = true});
    c.setFanControlType(FanControlType::autoBoost);
    c.applyAutoBoost({{0, 0.5}}, 0, {});
    // 0.5 of 1200...6000 is 1200 + 0.5 × 4800 = 3600.
    ASSERT_EQ(fan(0).userSetMinRPM(), 3600);
    EXPECT_EQ(c.diagnosticRequestedRPMs(), (std::map<int64_t, int64_t>{{0, 3600}}));
    helper.take();

    c.setPreferences({.useManualInsteadOfMax = true, .useAutoBoostInsteadOfAutoMax = true});
    c.setFanControlType(FanControlType::manual);
    // Manual keeps the rule speed but ends the rule request; fan 1, never requested, is sent its
    // minimum 1300.
    EXPECT_EQ(fan(0).userSetMinRPM(), 3600);
    EXPECT_FALSE(fan(0).isAutoBoostEnabled());
    EXPECT_EQ(helper.take(), (Calls{"test on", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 3600", "F1Tg 1300"}));
    EXPECT_EQ(c.diagnosticRequestedRPMs(), (std::map<int64_t, int64_t>{{0, 3600}, {1, 1300}}));

    // Max from Rules raises every fan from its rule speed to its maximum.
    c.setFanControlType(FanControlType::autoBoost);
    c.applyAutoBoost({{0, 0.5}}, 0, {});
    c.setPreferences({.useManualInsteadOfMax = false, .useAutoBoostInsteadOfAutoMax = true});
    // Max replaces both rule-driven and idle targets with each fan's maximum.
    c.setFanControlType(FanControlType::manual);
    EXPECT_EQ(fan(0).userSetMinRPM(), 6000);
    EXPECT_EQ(fan(1).userSetMinRPM(), 5000);

    // From Rules to System the rule-driven fan returns to its minimum first
    // (and, with linked speeds, so does the other).
    c.setFanControlType(FanControlType::autoBoost);
    c.applyAutoBoost({{0, 0.5}}, 0, {});
    helper.take();
    // The rule-driven fan is returned to 1200, and linked fan 1 to 1300, before test mode and
    // modes are turned off.
    c.setFanControlType(FanControlType::system);
    EXPECT_EQ(fan(0).userSetMinRPM(), 1200);
    EXPECT_EQ(helper.take(),
              (Calls{"F0Tg 1200", "F1Tg 1300", "test off", "mode 0 off", "mode 1 off", "forced 00"}));
}

TEST_F(ControllerFixture, ResetToSystemHandsEverythingBackEvenWhileAsleep) {
    floatMachine();
    auto& c = *controller;
    c.setPreferences({.useManualInsteadOfMax = true});
    c.setFanControlType(FanControlType::manual);
    fan(0).delegateSetMinRPM(4000);
    helper.take();
    // The hand-back: lease release, test mode off, each mode off, override cleared, and test mode
    // off once more at the end.
    const Calls handBack = {"release", "test off", "mode 0 off", "mode 1 off", "forced 00", "test off"};

    // resetToSystem clears the flags but keeps the control type and the stored target, so a later
    // return to Manual resends 4000.
    c.resetToSystem();
    EXPECT_EQ(helper.take(), handBack);
    EXPECT_EQ(c.fanControlType(), FanControlType::manual);
    EXPECT_EQ(fan(0).userSetMinRPM(), 4000);
    EXPECT_FALSE(fan(0).enableSystemOverride);
    EXPECT_FALSE(fan(0).enableT2Mode);

    // Sleeping sends the same hand-back, and a hand-back while asleep is still sent in full and
    // leaves the controller asleep.
    c.prepareForSleep();
    EXPECT_EQ(helper.take(), handBack);
    EXPECT_TRUE(c.isSleeping());
    c.resetToSystem();
    EXPECT_EQ(helper.take(), handBack);
    EXPECT_TRUE(c.isSleeping());
}

// Within a Change nothing reaches the helper; when it ends, the state its
// steps end in goes out once: a lease release, test mode, forced modes,
// flags, speeds, and a hand-back whole, after the speeds asked before it and
// before what was asked after it. A float machine with test mode, fans
// 1200...6000 and 1300...5000.
TEST_F(ControllerFixture, AChangeSendsOnlyTheStateItEndsIn) {
    using Steps = std::function<void(FanController&)>;
    // Leaves the controller as floatMachine built it: System, with fan targets at their minimums.
    const Steps none = [](FanController&) {};
    const Steps manual = [](FanController& c) {
        c.setPreferences({.useManualInsteadOfMax = true});
        c.setFanControlType(FanControlType::manual);
    };
    // Rules with fan 0 requested at 0.5 and no ramp time, so fan 0 is at 3600 when the change
    // begins.
    const Steps requesting = [](FanController& c) {
        c.setPreferences({.useAutoBoostInsteadOfAutoMax = true});
        c.setFanControlType(FanControlType::autoBoost);
        c.applyAutoBoost({{0, 0.5}}, 0, {});
    };
    const struct {
        std::string what;
        Steps before, steps;
        Calls expected;
    } cases[] = {
        {"Max, then Manual by the preference", none,
         [](FanController& c) {
             // Max under default preferences, then Manual by preference: only the final Manual
             // state leaves, with test mode and both modes on, "forced 11" and the maxima Max set
             // within the change.
             c.setFanControlType(FanControlType::manual);
             c.setPreferences({.useManualInsteadOfMax = true});
             c.updateSystemOverrideForT2Models();
             c.updateHardwareForSystemOverride();
         },
         {"test on", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 6000", "F1Tg 5000"}},
        {"System, then handed back: the hand-back overtakes the modes and flags", manual,
         [](FanController& c) {
             // The System switch's mode-off writes fold into the hand-back rather than being sent
             // twice.
             c.setFanControlType(FanControlType::system);
             c.resetToSystem();
         },
         {"release", "test off", "mode 0 off", "mode 1 off", "forced 00", "test off"}},
        {"rule speeds returned to the minimum go ahead of the hand-back", requesting,
         [](FanController& c) {
             // The rule speeds return to the minimums before the hand-back, as outside a change.
             c.setFanControlType(FanControlType::system);
             c.resetToSystem();
         },
         {"F0Tg 1200", "F1Tg 1300", "release", "test off", "mode 0 off", "mode 1 off", "forced 00", "test off"}},
        {"forced again after a hand-back", manual,
         [](FanController& c) {
             // The hand-back goes out whole first, then the full forcing of the later Manual.
             c.resetToSystem();
             c.setFanControlType(FanControlType::system);
             c.setFanControlType(FanControlType::manual);
         },
         {"release", "test off", "mode 0 off", "mode 1 off", "forced 00", "test off", "test on", "mode 0 on",
          "mode 1 on", "forced 11", "F0Tg 1200", "F1Tg 1300"}},
        {"the lease release of a wake goes first", manual,
         [](FanController& c) {
             // Both lease releases, from sleep and from wake, lead; then the hand-back, then the
             // forcing that wake restores.
             c.prepareForSleep();
             c.resumeAfterSleep();
         },
         {"release", "release", "test off", "mode 0 off", "mode 1 off", "forced 00", "test off", "test on",
          "mode 0 on", "mode 1 on", "forced 11", "F0Tg 1200", "F1Tg 1300"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        floatMachine();
        c.before(*controller);
        helper.take();
        {
            // Writes are held until this Change is destroyed at the closing brace.
            const FanController::Change change(*controller);
            c.steps(*controller);
            // Checked while the change is still open: nothing may have reached the helper yet.
            EXPECT_TRUE(helper.calls.empty());
        }
        EXPECT_EQ(helper.take(), c.expected);
    }

    // Nested changes send once, when the outermost ends; leaving it by an
    // exception loses nothing.
    floatMachine();
    // The inner change ending sends nothing; the outer one sends when it is destroyed during
    // unwinding, so the throw loses no writes.
    try {
        const FanController::Change outer(*controller);
        {
            const FanController::Change inner(*controller);
            manual(*controller);
        }
        EXPECT_TRUE(helper.calls.empty());
        throw std::runtime_error("refused");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(helper.take(), (Calls{"test on", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 1200", "F1Tg 1300"}));
}

TEST_F(ControllerFixture, NothingIsSentWhileAsleepAndWakeSendsTheModeAgain) {
    floatMachine();
    auto& c = *controller;
    // turnOffFanControlForSleep false: sleep hands nothing back here, so the helper stays empty
    // through every call while asleep.
    c.setPreferences({.useManualInsteadOfMax = true, .turnOffFanControlForSleep = false});
    c.setFanControlType(FanControlType::manual);
    helper.take();

    c.prepareForSleep();
    c.setMinimumRPM(3000, fan(0));
    c.setFanControlType(FanControlType::system);
    c.setFanControlType(FanControlType::manual);
    c.resendAllUserMinimumRPMs();
    c.updateHardwareForSystemOverride();
    c.setT2ModeIfNecessaryForAllFans(true, true);
    c.verifyAndRepair();
    EXPECT_TRUE(helper.take().empty());
    EXPECT_EQ(fan(0).userSetMinRPM(), 3000);  // stored, not sent

    c.resumeAfterSleep();
    EXPECT_FALSE(c.isSleeping());
    // Wake releases the lease, forces the modes again and sends the target stored while asleep.
    EXPECT_EQ(helper.take(),
              (Calls{"release", "test on", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 3000", "F1Tg 1300"}));
}

TEST_F(ControllerFixture, SleepInRulesDropsRequestsAndWakeWaitsForTheNextSample) {
    floatMachine();
    auto& c = *controller;
    c.setPreferences({.useAutoBoostInsteadOfAutoMax = true});
    c.setFanControlType(FanControlType::autoBoost);
    // A 0.5 request with ten seconds of ramp time; three seconds in, fan 0 is part way to 3600.
    c.applyAutoBoost({{0, 0.5}}, 10, {});
    loop.advance(std::chrono::seconds(3));
    const int64_t speed = fan(0).userSetMinRPM();
    helper.take();

    // Sleep ends the request and the ramp but keeps the speed reached, while the rule still counts
    // as active.
    c.prepareForSleep();
    EXPECT_FALSE(fan(0).isAutoBoostEnabled());
    EXPECT_FALSE(fan(0).isAutoBoostSteppingActive());
    EXPECT_EQ(fan(0).userSetMinRPM(), speed);
    EXPECT_TRUE(c.isAutoBoostRuleActive());
    loop.advance(std::chrono::seconds(20));
    // Twenty seconds of virtual time bring no ramp steps, only the hand-back sent at sleep.
    EXPECT_EQ(helper.take(), (Calls{"release", "test off", "mode 0 off", "mode 1 off", "forced 00", "test off"}));
    // Requests made while asleep change nothing and report no transition.
    EXPECT_EQ(c.applyAutoBoost({{0, 0.5}}, 10, {}), FanController::AutoBoostTransition{});

    // The rule was still active when the machine slept, so wake forces the fans.
    c.resumeAfterSleep();
    // Wake forces the fans because the rule was active, but sends no speed until the next sample
    // applies one.
    EXPECT_EQ(helper.take(), (Calls{"release", "test on", "mode 0 on", "mode 1 on", "forced 11"}));
}

TEST_F(ControllerFixture, ForcedModeRequestsSkipWhatIsAlreadyInPlace) {
    struct Case {
        std::string what;
        std::optional<uint8_t> testModeReading;  // none: unreadable
        bool on, forceSet, fansAlreadyOn;
        Calls expected;
    };
    // Test mode is skipped only when Ftst read 1 and a fan flag already matches; an unreadable
    // Ftst counts as off when turning on and is left alone when turning off, unless forceSet sends
    // everything.
    const Case cases[] = {
        {"already on", 1, true, false, true, {}},
        {"test mode off, fans on", 0, true, false, true, {"test on"}},
        {"fans off", 1, true, false, false, {"mode 0 on", "mode 1 on"}},
        {"forced", 1, true, true, true, {"test on", "mode 0 on", "mode 1 on"}},
        {"unreadable, on", std::nullopt, true, false, true, {"test on"}},
        {"unreadable, off", std::nullopt, false, false, false, {}},
        {"unreadable, off, forced", std::nullopt, false, true, false, {"test off", "mode 0 off", "mode 1 off"}},
        {"off from on", 1, false, false, true, {"test off", "mode 0 off", "mode 1 off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        floatMachine();
        if (c.testModeReading) machine->setByte("Ftst", *c.testModeReading);
        else machine->failReads("Ftst");
        controller->refreshActualRPMs();  // a sample's read: what the decision goes by
        // Sets the controller's belief about each fan's mode without any write.
        for (const auto& f : controller->fans()) f->enableT2Mode = c.fansAlreadyOn;
        controller->setT2ModeIfNecessaryForAllFans(c.on, c.forceSet);
        EXPECT_EQ(helper.take(), c.expected);
        // Whatever was sent, every fan ends flagged as requested.
        for (const auto& f : controller->fans()) EXPECT_EQ(f->enableT2Mode, c.on);
    }
}

TEST_F(ControllerFixture, PreferenceChangesTakeEffectWhenApplied) {
    floatMachine();
    auto& c = *controller;
    c.setPreferences({.useManualInsteadOfMax = true});
    c.setFanControlType(FanControlType::manual);
    helper.take();

    // Manual → Max by the preference: nothing until it is applied.
    c.setPreferences({.useManualInsteadOfMax = false});
    EXPECT_TRUE(helper.calls.empty());
    c.updateSystemOverrideForT2Models();
    c.updateHardwareForSystemOverride();
    EXPECT_FALSE(fan(0).enableSystemOverride);
    // Max writes each maximum, links the other fan to its maximum too, clears the override and
    // sends the maxima once more.
    EXPECT_EQ(helper.take(), (Calls{"F0Tg 6000", "F1Tg 5000", "F1Tg 5000", "F0Tg 6000", "forced 00", "F0Tg 6000",
                                    "F1Tg 5000"}));

    c.resendAllUserMinimumRPMs();
    // In Max the resend sends each maximum once; in System it sends nothing.
    EXPECT_EQ(helper.take(), (Calls{"F0Tg 6000", "F1Tg 5000"}));
    c.setFanControlType(FanControlType::system);
    helper.take();
    c.resendAllUserMinimumRPMs();
    EXPECT_TRUE(helper.calls.empty());
}

TEST_F(ControllerFixture, IntegerMachinesWriteTheMinimumKey) {
    integerMachine();
    auto& c = *controller;
    c.setPreferences({.useManualInsteadOfMax = true});
    c.setFanControlType(FanControlType::manual);
    helper.take();
    c.setMinimumRPM(4000, fan(0));
    // 4000 is 0.5 of 2000...6000; linked fan 1 gets 2000 + 0.5 × 3000 = 3500 on its Mn key.
    EXPECT_EQ(helper.take(), (Calls{"F0Mn 4000", "F1Mn 3500"}));
    EXPECT_FALSE(fan(0).enableSystemOverride);

    // Handing back (quit, sleep) takes the raised minimums back too, ahead of
    // the modes; the user's speeds stay for the return to Manual.
    c.resetToSystem();
    // Raised minimums are written back to 2000 ahead of the release and modes, while the stored
    // 4000 stays.
    EXPECT_EQ(helper.take(), (Calls{"F0Mn 2000", "F1Mn 2000", "release", "mode 0 off", "mode 1 off", "forced 00"}));
    EXPECT_EQ(fan(0).userSetMinRPM(), 4000);

    // Leaving Manual for Rules, before any rule asks for more.
    c.setFanControlType(FanControlType::autoBoost);
    // Leaving Manual for Rules turns modes off, then returns Mn to each minimum until a rule asks
    // for more.
    EXPECT_EQ(helper.take(), (Calls{"mode 0 off", "mode 1 off", "forced 00", "F0Mn 2000", "F1Mn 2000"}));
}

TEST_F(ControllerFixture, DebugOutputSwitchesTheLogAndDescribesEachWrite) {
    floatMachine();
    auto& c = *controller;
    c.setDebugOutput(true);
    // Debug output makes the diagnostic log verbose, and each mode, target and hand-back write is
    // logged at debug level.
    EXPECT_TRUE(log.verbose());
    c.setPreferences({.linkFanSpeeds = false, .useManualInsteadOfMax = true});
    c.setFanControlType(FanControlType::manual);
    c.setMinimumRPM(3000, fan(0));
    c.resetToSystem();
    using L = DiagnosticLog::Level;
    EXPECT_TRUE(logged.contains(L::debug, "Fan 0 forced mode"));
    EXPECT_TRUE(logged.contains(L::debug, "Left Side (fan 0) target 3000 rpm"));
    EXPECT_TRUE(logged.contains(L::debug, "Returning fans to System control"));
    EXPECT_TRUE(logged.contains(L::debug, "Fan 1 automatic mode"));

    c.setDebugOutput(false);
    EXPECT_FALSE(log.verbose());
}

}  // namespace
