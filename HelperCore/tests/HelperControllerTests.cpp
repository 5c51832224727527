/*
 * Drives HelperController through its entry points (handle, tick, disconnected, terminate,
 * restoreBeforeExit, attach) over FakeHelperSMC machines, and checks the exact SMC writes, log
 * entries and safety state that follow. A fixture builds float or fixed-point machines and starts
 * a controller whose clock is a fixture field that the tests move by assigning to it. Every
 * message is sent as if from one connection, app. The cases cover range checks on speed writes,
 * forced-mode masks, leases and the recovery latch, and hand-back with read-back verification and
 * retries. They also cover start-up on an SMC that does not answer and the limits
 * OriginalLimitsStore keeps on disk between runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <sys/stat.h>

#include "Dictionaries.h"
#include "FakeHelperSMC.h"
#include "HelperCore/HelperController.h"
#include "Platform/Testing/TempFolder.h"

namespace zel {
// Readable failure messages for logged entries.
inline void PrintTo(const DiagnosticLog::Entry& e, std::ostream* os) {
    *os << DiagnosticLog::text(e.level) << " [" << e.category << "] " << e.message;
}
}  // namespace zel

using namespace zel;
using test::dict;
using test::FakeHelperSMC;
using Level = DiagnosticLog::Level;
using Bytes = std::vector<uint8_t>;
using Write = FakeHelperSMC::Write;

namespace {

// Wraps a number as an unsigned 64-bit dictionary value, so the tables below can write u(2000)
// wherever a request carries a count, a speed or a mode.
ipc::Value u(uint64_t v) { return ipc::Value(v); }

using Keys = std::initializer_list<std::pair<const char*, ipc::Value>>;

// One fan's limits as the machine reports them; the tables use {0, 0} and a minimum above the
// maximum for fans whose range the controller must treat as invalid.
struct Range {
    double minimum, maximum;
};

// Fans with float keys and a mode key each, as on machines whose fans take
// float targets.
std::unique_ptr<FakeHelperSMC> floatMachine(const std::vector<Range>& fans) {
    // Fan i gets the keys Fi Mn, Mx, Tg, Ac and Md; only fan keys named here exist, so a write to
    // any other key (such as F0md) fails in the fake unless a test adds it.
    auto smc = std::make_unique<FakeHelperSMC>();
    // FNum is the count the controller reads at start; the tests that change it after start check
    // what happens to fans that vanished.
    smc->setUI8("FNum", static_cast<uint8_t>(fans.size()));
    for (size_t i = 0; i < fans.size(); ++i) {
        const std::string f = "F" + std::to_string(i);
        smc->setFloat(f + "Mn", static_cast<float>(fans[i].minimum));
        smc->setFloat(f + "Mx", static_cast<float>(fans[i].maximum));
        smc->setFloat(f + "Tg", static_cast<float>(fans[i].minimum));
        // The actual speed is three above the target so the status tests can tell the two apart: a
        // status reading 1200 target and 1203 actual came from the right keys.
        smc->setFloat(f + "Ac", static_cast<float>(fans[i].minimum) + 3);
        smc->setUI8(f + "Md", 0);
    }
    // Both machine kinds carry Ftst and FS!, so hand-back writes to them reach the fake on either
    // kind; the integer machine also carries no Md keys, which is what marks it.
    smc->setUI8("Ftst", 0);
    smc->setUI16("FS! ", 0);
    return smc;
}

// Fixed-point fan keys and no mode keys.
std::unique_ptr<FakeHelperSMC> integerMachine(const std::vector<Range>& fans) {
    // Same fan layout as floatMachine but in fpe2, which setFpe2 stores as rpm times four, high
    // byte first, and with no mode keys at all.
    auto smc = std::make_unique<FakeHelperSMC>();
    smc->setUI8("FNum", static_cast<uint8_t>(fans.size()));
    for (size_t i = 0; i < fans.size(); ++i) {
        const std::string f = "F" + std::to_string(i);
        smc->setFpe2(f + "Mn", fans[i].minimum);
        smc->setFpe2(f + "Mx", fans[i].maximum);
        // Target starts at the minimum, so the only way a test sees a changed target is through a
        // write the controller made.
        smc->setFpe2(f + "Tg", fans[i].minimum);
        smc->setFpe2(f + "Ac", fans[i].minimum);
    }
    smc->setUI8("Ftst", 0);
    smc->setUI16("FS! ", 0);
    return smc;
}

// Fixture shared by every test: a capturing log, a fake clock the controller reads through a
// lambda, and two connection ids, of which only app sends.
class HelperControllerTest : public ::testing::Test {
protected:
    CapturingLogSink capture;
    DiagnosticLog log{capture.sink()};
    // Starts at 1000, so a lease of 5 seconds ends at 1005, as the lease tests expect.
    double clock = 1000;
    // Non-owning view into the machine the controller owns; it stays valid only while that
    // controller lives, and start or run repoint it on each restart.
    FakeHelperSMC* smc = nullptr;
    // Reassigned on every start, which destroys the previous controller and its machine after the
    // new one is built.
    std::unique_ptr<HelperController> controller;
    const Uuid app = Uuid::random();
    const Uuid other = Uuid::random();

    // Starts a controller on the machine with verbose output on, and forgets
    // what starting it logged.
    void start(std::unique_ptr<FakeHelperSMC> machine) {
        smc = machine.get();
        log.setVerbose(true);
        // The controller takes the machine; the clock lambda reads the clock field on each call,
        // so assigning to clock later moves the controller's time.
        controller = std::make_unique<HelperController>(std::move(machine), log, [this] { return clock; });
        // Clears after construction, so entries from start-up (the starting notice, any hand-back
        // of fans found forced) never show in a case's checks.
        capture.clear();
    }

    std::optional<HelperReply> send(const ipc::Dictionary& message) {
        // Every request goes through handle as if from app; tests that disconnect app therefore
        // act on the connection that owns the fans.
        return controller->handle(HelperRequest(message), app);
    }
    std::optional<HelperReply> send(Keys keys) { return send(dict(keys)); }

    bool logged(Level level, std::string_view message) const { return capture.contains(level, message); }
    // Counts entries of one level, used where a test must prove that a repeated tick added no new
    // error line.
    size_t count(Level level) const {
        size_t n = 0;
        for (const auto& e : capture.entries()) n += e.level == level;
        return n;
    }
};

// Builds each controller directly instead of through start, so its start-up lines are still in the
// capture; clock returns 0 since no time-dependent step runs.
TEST_F(HelperControllerTest, StartReadsTheMachineOnce) {
    struct Case {
        const char* name;
        std::unique_ptr<FakeHelperSMC> machine;
        const char* notice;
        bool usesFloat;
    };
    // The integer case lists three ranges but expects fans=2 to be absent: only {1200, 6000} is
    // valid, so the notice says fans=1; a null machine reports float=false and no fans.
    Case cases[] = {
        {"float, two fans", floatMachine({{1200, 6000}, {1000, 5000}}), "Helper 4 starting (float=true, fans=2)", true},
        {"integer, one invalid range", integerMachine({{1200, 6000}, {0, 0}, {2000, 1000}}),
         "Helper 4 starting (float=false, fans=1)", false},
        {"no SMC", nullptr, "Helper 4 starting (float=false, fans=0)", false},
    };
    for (auto& c : cases) {
        capture.clear();
        // Read before the move below, since moving leaves c.machine null.
        const bool hasSMC = c.machine != nullptr;
        HelperController controller(std::move(c.machine), log, [] { return 0.0; });
        EXPECT_EQ(controller.usesFloat(), c.usesFloat) << c.name;
        EXPECT_TRUE(logged(Level::notice, c.notice)) << c.name;
        // The unavailable-SMC error appears exactly when the machine is null, and never alongside
        // a working one.
        EXPECT_EQ(logged(Level::error, "SMC unavailable; fan writes are disabled"), !hasSMC) << c.name;
    }
}

TEST_F(HelperControllerTest, FanCountAboveTenMeansNoFans) {
    auto machine = floatMachine({{1200, 6000}});
    // FNum above ten makes the controller take no fans at all, though the F0 keys are still
    // present.
    machine->setUI8("FNum", 11);
    start(std::move(machine));
    EXPECT_TRUE(controller->originalLimits().empty());
    EXPECT_TRUE(controller->controlStatus().fans.empty());
}

// Ping answers with version 4 and true here because the machine is known; the lease in the same
// message is never reached.
TEST_F(HelperControllerTest, PingAnswersAtOnceAndSkipsTheLease) {
    start(floatMachine({{1200, 6000}}));
    EXPECT_EQ(send({{"ping", true}, {"remoteLease", u(10)}}), HelperReply::ping(4, true));
    EXPECT_FALSE(controller->safety().leaseDeadline());
}

TEST_F(HelperControllerTest, LeaseAndRecoveryTakeEffectBeforeTheStatus) {
    start(floatMachine({{1200, 6000}}));
    // Lease and status in one message: the lease is granted first, so the status already reports
    // it active.
    const auto leased = send({{"remoteLease", u(5)}, {"controlStatus", true}});
    ASSERT_TRUE(leased && leased->asStatus());
    // Fan 0 reads mode 0, target 1200 (the minimum) and actual 1203 (the minimum plus three from
    // floatMachine); the last field stays empty because no recovery has run.
    EXPECT_EQ(*leased->asStatus(), (HelperControlStatus{4, {{0, 0.0, 1200.0, 1203.0}}, true, std::nullopt}));
    // Deadline is the clock plus the lease: 1000 + 5 gives 1005; granting a lease also makes app
    // the owner.
    EXPECT_EQ(controller->safety().leaseDeadline(), 1005.0);
    EXPECT_EQ(controller->safety().owner(), app);

    // Recovery ends the lease before the status in the same message is built, so that status shows
    // the lease gone and the recovery verified.
    const auto recovered = send({{"recoverAutomatic", true}, {"controlStatus", true}});
    ASSERT_TRUE(recovered && recovered->asStatus());
    EXPECT_FALSE(recovered->asStatus()->leaseActive);
    EXPECT_EQ(recovered->asStatus()->recoveryVerified, true);
    EXPECT_TRUE(logged(Level::notice, "App requested Automatic recovery"));
}

// On a machine without mode keys a lease never takes effect, yet a zero lease still releases the
// latch a recovery set.
TEST_F(HelperControllerTest, IntegerMachineIgnoresLeasesButAlwaysTakesARelease) {
    start(integerMachine({{1200, 6000}}));
    send({{"remoteLease", u(5)}});
    EXPECT_FALSE(controller->safety().leaseDeadline());
    EXPECT_FALSE(controller->safety().owner());

    send({{"recoverAutomatic", true}});
    EXPECT_TRUE(controller->safety().recoveryLatched());
    send({{"remoteLease", u(0)}});
    EXPECT_FALSE(controller->safety().recoveryLatched());
}

TEST_F(HelperControllerTest, HugeLeaseIsIgnored) {
    start(floatMachine({{1200, 6000}}));
    // Both the largest unsigned value and 2^63 are past the signed 64-bit range, and neither sets
    // a deadline.
    send({{"remoteLease", u(std::numeric_limits<uint64_t>::max())}});
    send({{"remoteLease", u(uint64_t{1} << 63)}});
    EXPECT_FALSE(controller->safety().leaseDeadline());
}

// Each case restarts on fans {1200, 6000} and {0, 0}, sends one request, and checks the writes,
// the owner and the single debug line.
TEST_F(HelperControllerTest, SpeedWritesStayInsideTheRangeReadAtStart) {
    struct Case {
        const char* name;
        ipc::Dictionary request;
        std::vector<Write> writes;
        const char* debug;  // the one debug line expected, or none
    };
    // Float targets are stored as four little-endian bytes, as setFloat stores them, and the debug
    // line prints those same bytes in hex.
    const Case cases[] = {
        {"target at maximum",
         dict({{"fanNumber", u(0)}, {"fanTargetRPM", u(6000)}}),
         {{"F0Tg", {0x00, 0x80, 0xbb, 0x45}}},
         "Set F0Tg = 0080bb45"},
        {"minimum at minimum",
         dict({{"fanNumber", u(0)}, {"fanMinRPM", u(1200)}}),
         {{"F0Mn", {0x00, 0x00, 0x96, 0x44}}},
         "Set F0Mn = 00009644"},
        {"target above",
         dict({{"fanNumber", u(0)}, {"fanTargetRPM", u(6001)}}),
         {},
         "Rejected F0Tg = 6001 rpm: outside the fan's range"},
        {"minimum below",
         dict({{"fanNumber", u(0)}, {"fanMinRPM", u(1199)}}),
         {},
         "Rejected F0Mn = 1199 rpm: outside the fan's range"},
        {"beyond the signed range",
         dict({{"fanNumber", u(0)}, {"fanTargetRPM", u(std::numeric_limits<uint64_t>::max())}}),
         {},
         "Rejected F0Tg = 9223372036854775807 rpm: outside the fan's range"},
        {"fan whose range was invalid",
         dict({{"fanNumber", u(1)}, {"fanTargetRPM", u(2000)}}),
         {},
         "Rejected F1Tg = 2000 rpm: outside the fan's range"},
        {"no fan number", dict({{"fanTargetRPM", u(2500)}}), {}, nullptr},
        {"fan 10", dict({{"fanNumber", u(10)}, {"fanTargetRPM", u(2500)}}), {}, nullptr},
        {"fan not below the count", dict({{"fanNumber", u(2)}, {"fanMinRPM", u(2500)}}), {}, nullptr},
        {"minimum wins over target",
         dict({{"fanNumber", u(0)}, {"fanMinRPM", u(2000)}, {"fanTargetRPM", u(3000)}}),
         {{"F0Mn", {0x00, 0x00, 0xfa, 0x44}}},
         "Set F0Mn = 0000fa44"},
    };
    // A fresh controller per case, so ownership taken by one case never carries into the next.
    for (const auto& c : cases) {
        start(floatMachine({{1200, 6000}, {0, 0}}));
        send(c.request);
        EXPECT_EQ(smc->writes, c.writes) << c.name;
        // The owner becomes app exactly when a write reached the SMC; rejected, ignored and
        // unaddressed requests leave no owner.
        EXPECT_EQ(controller->safety().owner() == app, !c.writes.empty()) << c.name;
        const auto entries = capture.entries();
        if (c.debug) {
            // Exactly one debug line, category helper; the cases without a fan number or with fan
            // 10 or 2 must log nothing at all.
            EXPECT_EQ(entries, (std::vector<DiagnosticLog::Entry>{{Level::debug, "helper", c.debug}})) << c.name;
        } else {
            EXPECT_TRUE(entries.empty()) << c.name;
        }
    }
}

TEST_F(HelperControllerTest, IntegerMachineWritesFixedPointSpeeds) {
    // Worked example: setFpe2 stores rpm times four high byte first, so 2000 becomes 8000, which
    // is 0x1f40, and the debug line prints those two bytes.
    start(integerMachine({{1200, 6000}}));
    send({{"fanNumber", u(0)}, {"fanTargetRPM", u(2000)}});
    EXPECT_EQ(smc->writes, (std::vector<Write>{{"F0Tg", {0x1f, 0x40}}}));
    EXPECT_TRUE(logged(Level::debug, "Set F0Tg = 1f40"));
}

// FailingWrites makes the fake throw with result 130; the error line carries the key and that
// message, and ownership is only taken on success.
TEST_F(HelperControllerTest, FailedWriteIsLoggedAndTakesNoOwnership) {
    start(floatMachine({{1200, 6000}}));
    smc->failingWrites.insert("F0Tg");
    send({{"fanNumber", u(0)}, {"fanTargetRPM", u(2000)}});
    EXPECT_TRUE(logged(Level::error, "F0Tg write failed: SMC returned result 130"));
    EXPECT_FALSE(controller->safety().owner());
}

// With verbose off the second request (9000, above the maximum) is still rejected, yet no debug
// line is built for either request.
TEST_F(HelperControllerTest, DebugLinesAreNotBuiltWhileQuiet) {
    start(floatMachine({{1200, 6000}}));
    log.setVerbose(false);
    send({{"fanNumber", u(0)}, {"fanTargetRPM", u(2000)}});
    send({{"fanNumber", u(0)}, {"fanTargetRPM", u(9000)}});
    EXPECT_EQ(smc->writes.size(), 1u);
    EXPECT_TRUE(capture.entries().empty());
}

// The mask has one bit per fan index, written as a ui16 high byte first: {true, false, true} on
// three valid fans sets bits 0 and 2, giving 5.
TEST_F(HelperControllerTest, ForcedModeMaskCoversFansWithRangesOnly) {
    struct Case {
        std::vector<Range> fans;
        ipc::Array modes;
        Bytes mask;
    };
    // Rows two and three drop bit 2 because fan 2 has no valid range; entries beyond the fan count
    // are ignored, and a non-boolean entry sets no bit.
    const Case cases[] = {
        {{{1200, 6000}, {1200, 6000}, {1200, 6000}}, {true, false, true}, {0x00, 0x05}},
        {{{1200, 6000}, {1200, 6000}, {0, 0}}, {true, true, true}, {0x00, 0x03}},
        {{{1200, 6000}, {1200, 6000}, {0, 0}}, {true, false, true}, {0x00, 0x01}},
        {{{1200, 6000}}, {true, true, true, true}, {0x00, 0x01}},  // beyond the fan count
        {{{1200, 6000}}, {}, {0x00, 0x00}},
        {{{1200, 6000}}, {uint64_t{1}}, {0x00, 0x00}},
    };
    for (const auto& c : cases) {
        start(floatMachine(c.fans));
        // Only the mask is written, not the minimum sent with it, yet app still becomes the owner
        // even when the mask is zero.
        send({{"fanForcedModesEnabled", c.modes}, {"fanNumber", u(0)}, {"fanMinRPM", u(2000)}});
        EXPECT_EQ(smc->writes, (std::vector<Write>{{"FS! ", c.mask}}));
        EXPECT_EQ(controller->safety().owner(), app);
    }
}

// Each case starts fresh and adds an F0md key, so the lower-case mode write has a key to land on.
TEST_F(HelperControllerTest, FanModeAndTestModeWrites) {
    struct Case {
        const char* name;
        std::vector<Range> fans;
        ipc::Dictionary request;
        std::vector<Write> writes;
    };
    // A nonzero t2Mode writes 1, zero writes 0; forcing a fan needs a valid range while returning
    // it to automatic does not; t2Mode ends the message before useTM is read.
    const Case cases[] = {
        {"t2Mode addresses fan 0 by default", {{1200, 6000}}, dict({{"t2Mode", u(1)}}), {{"F0Md", {1}}}},
        {"lower-case mode key", {{1200, 6000}}, dict({{"t2Mode", u(1)}, {"useLCMode", u(1)}}), {{"F0md", {1}}}},
        {"any nonzero forces",
         {{1200, 6000}, {1200, 6000}},
         dict({{"t2Mode", u(7)}, {"fanNumber", u(1)}}),
         {{"F1Md", {1}}}},
        {"back to automatic without a range",
         {{1200, 6000}, {0, 0}},
         dict({{"t2Mode", u(0)}, {"fanNumber", u(1)}}),
         {{"F1Md", {0}}}},
        {"forcing needs a range", {{1200, 6000}, {0, 0}}, dict({{"t2Mode", u(1)}, {"fanNumber", u(1)}}), {}},
        {"fan above 9", {{1200, 6000}}, dict({{"t2Mode", u(0)}, {"fanNumber", u(10)}}), {}},
        {"fan not below the count", {{1200, 6000}}, dict({{"t2Mode", u(0)}, {"fanNumber", u(1)}}), {}},
        {"mode before test mode", {{1200, 6000}}, dict({{"t2Mode", u(0)}, {"useTM", true}}), {{"F0Md", {0}}}},
        {"test mode off without ranges", {{0, 0}}, dict({{"useTM", false}}), {{"Ftst", {0}}}},
        {"test mode on needs a range", {{0, 0}}, dict({{"useTM", true}}), {}},
        {"test mode on", {{1200, 6000}}, dict({{"useTM", true}}), {{"Ftst", {1}}}},
    };
    for (const auto& c : cases) {
        start(floatMachine(c.fans));
        // Added after start, so the controller's start-up reading of the machine does not see it.
        smc->setUI8("F0md", 0);
        send(c.request);
        EXPECT_EQ(smc->writes, c.writes) << c.name;
        // Each write logs one debug line and the refused cases log none, so the entry count equals
        // the write count.
        EXPECT_TRUE(capture.entries().size() == c.writes.size()) << c.name;  // only the "Set" lines
    }
}

// A debug switch ends the message: the target sent alongside it is never written.
TEST_F(HelperControllerTest, DebugSwitchEndsTheMessage) {
    start(floatMachine({{1200, 6000}}));
    send({{"debugOutputEnabled", false}, {"fanNumber", u(0)}, {"fanTargetRPM", u(2000)}});
    EXPECT_FALSE(log.verbose());
    EXPECT_TRUE(smc->writes.empty());
    send({{"debugOutputEnabled", true}});
    EXPECT_TRUE(log.verbose());
}

// Once a recovery latches, every write and lease from a client is refused until a zero lease hands
// control back locally.
TEST_F(HelperControllerTest, LatchRefusesWritesUntilTheRelease) {
    start(floatMachine({{1200, 6000}}));
    send({{"recoverAutomatic", true}});
    // The recovery's own hand-back writes and lines are cleared so only what the later messages
    // cause is checked.
    smc->writes.clear();
    capture.clear();

    send({{"fanNumber", u(0)}, {"fanTargetRPM", u(2000)}});
    // Two requests, two identical debug lines: the lease request is refused by the same latch
    // check as the speed write.
    send({{"remoteLease", u(5)}});  // nor is a lease granted; it too ends at the latch
    EXPECT_TRUE(smc->writes.empty());
    EXPECT_FALSE(controller->safety().leaseDeadline());
    EXPECT_EQ(capture.entries(),
              (std::vector<DiagnosticLog::Entry>(
                  2, {Level::debug, "helper", "Write ignored: recovery latched until local handover"})));

    // The zero lease releases the latch first, so the target later in the same message is written
    // and app becomes the owner.
    send({{"remoteLease", u(0)}, {"fanNumber", u(0)}, {"fanTargetRPM", u(2000)}});
    EXPECT_EQ(smc->writes, (std::vector<Write>{{"F0Tg", {0x00, 0x00, 0xfa, 0x44}}}));
    EXPECT_EQ(controller->safety().owner(), app);
}

TEST_F(HelperControllerTest, WithoutAnSMCOnlyPingAndStatusWork) {
    // Built without start, since start expects a machine; verbose is set afterwards, before the
    // capture is cleared.
    controller = std::make_unique<HelperController>(nullptr, log, [this] { return clock; });
    log.setVerbose(true);
    capture.clear();
    // Both ping and status answer without an SMC: ping says false and the status lists no fans.
    EXPECT_EQ(send({{"ping", true}}), HelperReply::ping(4, false));
    EXPECT_EQ(send({{"controlStatus", true}}), HelperReply::status({4, {}, false, std::nullopt}));
    send({{"fanNumber", u(0)}, {"fanTargetRPM", u(2000)}});
    // Even an empty message counts as a write attempt and logs the no-SMC line, which is why two
    // entries are expected.
    send({});
    EXPECT_EQ(capture.entries(),
              (std::vector<DiagnosticLog::Entry>(2, {Level::debug, "helper", "Write ignored: no SMC"})));
    send({{"recoverAutomatic", true}});
    // A recovery without an SMC cannot be verified; it stays pending and logs the retry error.
    EXPECT_EQ(controller->safety().recoveryVerified(), false);
    EXPECT_TRUE(logged(Level::error, "Automatic recovery not verified; retrying every second"));
}

TEST_F(HelperControllerTest, StatusLeavesOutUnreadableAndNonFiniteValues) {
    auto machine = floatMachine({{1200, 6000}, {1000, 5000}});
    // NaN and infinity are stored as float keys so the status must drop them rather than report
    // them.
    machine->setFloat("F0Tg", std::numeric_limits<float>::quiet_NaN());
    machine->setFloat("F1Ac", std::numeric_limits<float>::infinity());
    start(std::move(machine));
    // Set after start, so only the status read of fan 1's mode fails.
    smc->failingReads.insert("F1Md");
    const HelperControlStatus status = controller->controlStatus();
    // Fan 0 keeps mode and actual but loses its NaN target; fan 1 keeps only its target, losing
    // the failing mode read and the infinite actual.
    EXPECT_EQ(status,
              (HelperControlStatus{
                  4, {{0, 0.0, std::nullopt, 1203.0}, {1, std::nullopt, 1000.0, std::nullopt}}, false, std::nullopt}));
    // A status with missing values still encodes.
    EXPECT_TRUE(status.encode());
}

TEST_F(HelperControllerTest, FloatRecoveryWritesModesOffAndVerifiesByReadingBack) {
    auto machine = floatMachine({{1200, 6000}, {1000, 5000}});
    // Set before start so the key exists and start-up sees it at zero, with nothing forced.
    machine->setUI8("F0md", 0);
    start(std::move(machine));
    // Forced values are set only after start, so start-up found nothing to hand back.
    smc->setUI8("F0md", 1);
    smc->setUI8("F0Md", 1);
    smc->setUI8("Ftst", 1);
    smc->setUI16("FS! ", 3);
    // App owns nothing yet, so its disconnect writes nothing.
    controller->disconnected(app);  // not the owner: nothing
    EXPECT_TRUE(smc->writes.empty());

    // The raised minimum makes app the owner, so the next disconnect triggers a hand-back.
    send({{"fanNumber", u(0)}, {"fanMinRPM", u(2000)}});
    smc->writes.clear();
    // Order checked below: Ftst and the FS! mask first, then each mode key where the machine has
    // it (F1md does not exist), then each fan's minimum from start.
    controller->disconnected(app);
    // What hands every fan back at once first, then each fan's mode; the
    // raised minimum goes back too: the mode keys do not reset it.
    EXPECT_EQ(smc->writes, (std::vector<Write>{{"Ftst", {0}},
                                               {"FS! ", {0, 0}},
                                               {"F0Md", {0}},
                                               {"F0md", {0}},
                                               {"F1Md", {0}},
                                               {"F0Mn", {0x00, 0x00, 0x96, 0x44}},
                                               {"F1Mn", {0x00, 0x00, 0x7a, 0x44}}}));
    EXPECT_TRUE(logged(Level::notice, "Controlling connection closed; restoring Automatic"));
    EXPECT_TRUE(logged(Level::notice, "Automatic recovery verified"));
    // A verified recovery after a disconnect also latches, refusing clients until a local
    // handover.
    EXPECT_EQ(controller->safety().recoveryVerified(), true);
    EXPECT_TRUE(controller->safety().recoveryLatched());
}

TEST_F(HelperControllerTest, FailedFloatRecoveryNamesItsKeysAndRetriesQuietly) {
    start(floatMachine({{1200, 6000}, {1000, 5000}}));
    // Forcing both fans makes app the owner; the mode writes then fail so the recovery's read-back
    // finds them still at 1.
    send({{"fanNumber", u(0)}, {"t2Mode", u(1)}});
    send({{"fanNumber", u(1)}, {"t2Mode", u(1)}});
    smc->failingWrites = {"F0Md", "F1Md"};
    capture.clear();

    send({{"recoverAutomatic", true}});
    // Read-back is what the fake holds: the failed write left the forced value in place.
    EXPECT_EQ(smc->number("F0Md"), 1.0);
    EXPECT_EQ(controller->safety().recoveryVerified(), false);
    EXPECT_TRUE(
        logged(Level::error, "Automatic recovery not verified (failed writes: F0Md, F1Md); retrying every second"));

    const size_t errors = count(Level::error);
    // Two ticks with the same failure add no new error line: a repeated outcome is not logged
    // again.
    controller->tick();
    controller->tick();
    EXPECT_EQ(count(Level::error), errors);  // same outcome, no new line

    smc->failingWrites.clear();
    // The first tick after the writes succeed verifies and logs the notice; after that ticks stop
    // writing.
    controller->tick();
    EXPECT_EQ(controller->safety().recoveryVerified(), true);
    EXPECT_TRUE(logged(Level::notice, "Automatic recovery verified"));
    const size_t writes = smc->writes.size();
    controller->tick();
    EXPECT_EQ(smc->writes.size(), writes);  // verified: no more retries
}

TEST_F(HelperControllerTest, RecoveryReadsBackTestModeAndMask) {
    start(floatMachine({{1200, 6000}}));
    // A failed Ftst write leaves its 1 in place, and the error lists it.
    smc->failingWrites = {"Ftst"};
    smc->setUI8("Ftst", 1);
    send({{"recoverAutomatic", true}});
    EXPECT_TRUE(logged(Level::error, "Automatic recovery not verified (failed writes: Ftst); retrying every second"));

    // A write that fails but leaves the right value counts as restored.
    start(floatMachine({{1200, 6000}}));
    // The FS! write fails but the key already holds 0, so the read-back still verifies the
    // recovery.
    smc->failingWrites = {"FS! "};
    send({{"recoverAutomatic", true}});
    EXPECT_EQ(controller->safety().recoveryVerified(), true);
}

TEST_F(HelperControllerTest, IntegerRecoveryRestoresTheMinimumReadAtStart) {
    // Worked example: a start minimum of 1200.75 is restored as whole RPM, 1200, stored as 4800,
    // which is 0x12c0 high byte first.
    start(integerMachine({{1200.75, 6000}, {0, 0}}));
    // Stored as 3000 times four, the raised minimum the recovery must replace.
    smc->setFpe2("F0Mn", 3000);
    send({{"recoverAutomatic", true}});
    // Truncated to whole RPM, fixed point; no mode keys exist here, so none are written.
    EXPECT_EQ(smc->writes, (std::vector<Write>{{"Ftst", {0}}, {"FS! ", {0, 0}}, {"F0Mn", {0x12, 0xc0}}}));
    // Fan 1 has no range to restore, so the recovery cannot be verified.
    EXPECT_EQ(controller->safety().recoveryVerified(), false);
    EXPECT_TRUE(logged(Level::error, "Automatic recovery not verified; retrying every second"));
}

// A failed minimum write still verifies when the read-back is within two RPM of the start minimum.
TEST_F(HelperControllerTest, IntegerRecoveryAcceptsTwoRPMOfDrift) {
    struct Case {
        double readBack;
        bool failWrite;
        bool verified;
    };
    // 1202 and 1198 are two away and pass; 1202.25 (stored as 4809) is 2.25 away and fails; 1200
    // with a working write passes.
    const Case cases[] = {{1202, true, true}, {1198, true, true}, {1202.25, true, false}, {1200, false, true}};
    for (const auto& c : cases) {
        start(integerMachine({{1200, 6000}}));
        smc->setFpe2("F0Mn", c.readBack);
        if (c.failWrite) smc->failingWrites.insert("F0Mn");
        send({{"recoverAutomatic", true}});
        EXPECT_EQ(controller->safety().recoveryVerified(), c.verified) << c.readBack;
    }
}

// FNum drops to 0 after start, so the fans learned at start can no longer be read back and the
// recovery stays unverified.
TEST_F(HelperControllerTest, FansThatVanishedCannotBeVerified) {
    start(floatMachine({{1200, 6000}}));
    smc->setUI8("FNum", 0);
    send({{"recoverAutomatic", true}});
    EXPECT_EQ(controller->safety().recoveryVerified(), false);
}

// A lease of 5 ends at 1005; at 1004.5 the tick leaves it alone, at exactly 1005 it counts as
// expired.
TEST_F(HelperControllerTest, ExpiredLeaseRecoversBeforeTheRequestIsHandled) {
    start(floatMachine({{1200, 6000}}));
    send({{"remoteLease", u(5)}});
    clock = 1004.5;
    controller->tick();
    EXPECT_FALSE(controller->safety().recoveryLatched());

    clock = 1005;
    smc->writes.clear();
    // The request arrives after expiry: the recovery runs first and latches, so the target itself
    // is refused.
    send({{"fanNumber", u(0)}, {"fanTargetRPM", u(2000)}});
    EXPECT_TRUE(controller->safety().recoveryLatched());
    // The first write after the clear is Ftst, the start of a hand-back, and no F0Tg appears
    // anywhere.
    EXPECT_EQ(smc->writes.front(), (Write{"Ftst", {0}}));  // the recovery, not the target
    EXPECT_EQ(std::count_if(smc->writes.begin(), smc->writes.end(), [](const Write& w) { return w.first == "F0Tg"; }),
              0);
    EXPECT_TRUE(logged(Level::debug, "Write ignored: recovery latched until local handover"));
}

TEST_F(HelperControllerTest, LoggingOfRejectedPeers) {
    start(floatMachine({{1200, 6000}}));
    // The peer description is placed into a fixed error line, logged at error level under helper.
    controller->rejectedPeer("pid 812 uid 501");
    EXPECT_EQ(capture.entries(),
              (std::vector<DiagnosticLog::Entry>{
                  {Level::error, "helper", "Rejected XPC peer pid 812 uid 501: code signature requirement not met"}}));
}

// Before exit the hand-back has one deadline: verified attempts are made
// again, 0.2 s apart, while there is time for another.
TEST_F(HelperControllerTest, TerminateTriesAgainUntilItsDeadline) {
    // Attempts run at 0, 0.2 and 0.4 s; one more would begin at 0.6, past a 0.5 deadline, so three
    // attempts are made; a zero deadline allows only one.
    struct Case {
        double seconds;         // to the deadline
        int verifiesOnAttempt;  // 0: never
        std::vector<double> pauses;
        const char* outcome;
        Level level;
    };
    const Case cases[] = {
        {0.5,
         0,
         {0.2, 0.2},
         "Automatic recovery before exit could not be verified after 3 attempts (failed writes: F0Md)",
         Level::error},
        {0,
         0,
         {},
         "Automatic recovery before exit could not be verified after 1 attempts (failed writes: F0Md)",
         Level::error},
        {0.5, 1, {}, "Automatic restored before exit (attempt 1)", Level::notice},
        {0.5, 2, {0.2}, "Automatic restored before exit (attempt 2)", Level::notice},
    };
    for (const auto& c : cases) {
        start(floatMachine({{1200, 6000}}));
        send({{"t2Mode", u(1)}});
        smc->failingWrites.insert("F0Md");
        // Verifying on attempt 1 means the failing write is removed before terminate runs.
        if (c.verifiesOnAttempt == 1) smc->failingWrites.clear();
        capture.clear();
        std::vector<double> pauses;
        // The pause callback moves the fake clock by the pause, and clears the failure just before
        // the attempt numbered by verifiesOnAttempt.
        const bool verified = controller->terminate(15, clock + c.seconds, [&](double s) {
            pauses.push_back(s);
            clock += s;
            if (static_cast<int>(pauses.size()) + 1 == c.verifiesOnAttempt) smc->failingWrites.clear();
        });
        EXPECT_EQ(verified, c.verifiesOnAttempt != 0) << c.outcome;
        EXPECT_EQ(pauses, c.pauses) << c.outcome;
        const auto entries = capture.entries();
        // At least the signal notice and the outcome line, checked at the two ends.
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries.front(),
                  (DiagnosticLog::Entry{Level::notice, "helper", "Signal 15: restoring Automatic before exit"}));
        EXPECT_EQ(entries.back(), (DiagnosticLog::Entry{c.level, "helper", c.outcome}));
        // The exit path leaves the safety state as it was.
        EXPECT_FALSE(controller->safety().recoveryLatched());
        EXPECT_EQ(controller->safety().owner(), app);
        EXPECT_EQ(controller->safety().recoveryVerified(), std::nullopt);
    }
}

// An SMC that stops answering at exit: the writes that hand the fans back
// all go out, those that hand back every fan at once first, each waiting no
// later than the deadline; nothing is read back, no attempt follows, and the
// line says so. Their answers are for the SMC to give once it can.
TEST_F(HelperControllerTest, AtExitAnSMCThatDoesNotAnswerIsSentEveryWriteOnceByTheDeadline) {
    // Test mode on and fan 1 forced, then the SMC goes silent before terminate.
    start(floatMachine({{1200, 6000}, {1000, 5000}}));
    send({{"useTM", true}});
    send({{"fanNumber", u(1)}, {"t2Mode", u(1)}});
    smc->setSilent(true);
    capture.clear();
    std::vector<double> pauses;
    // Taken before terminate, so the deadline handed to the SMC must fall at least four seconds
    // after it.
    const auto before = std::chrono::steady_clock::now();
    // A silent SMC gets one pass and no pauses: every call fails at once and no retry is made.
    EXPECT_FALSE(controller->terminate(15, clock + 4, [&](double s) { pauses.push_back(s); }));
    EXPECT_TRUE(pauses.empty());
    // Recorded as sent because start-up read these keys, so their sizes were known; both minimums
    // go out although neither was raised.
    EXPECT_EQ(smc->unansweredWrites, (std::vector<Write>{{"Ftst", {0}},
                                                         {"FS! ", {0, 0}},
                                                         {"F0Md", {0}},
                                                         {"F1Md", {0}},
                                                         {"F0Mn", {0x00, 0x00, 0x96, 0x44}},
                                                         {"F1Mn", {0x00, 0x00, 0x7a, 0x44}}}));
    ASSERT_TRUE(smc->lastCallsDeadline);
    // lastCallsBy receives the exit deadline as a steady_clock time, at least 4 s from before.
    EXPECT_GE(*smc->lastCallsDeadline, before + std::chrono::seconds(4));
    EXPECT_EQ(capture.entries().back(),
              (DiagnosticLog::Entry{Level::error, "helper",
                                    "Could not restore Automatic before exit: the SMC did not answer before the deadline "
                                    "(failed writes: Ftst, FS! , F0Md, F1Md, F0Mn, F1Mn)"}));
}

TEST_F(HelperControllerTest, TerminateLeavesTheRecoveryLogHistoryAlone) {
    start(floatMachine({{1200, 6000}}));
    // Nothing is forced, so terminate verifies on the first attempt and needs no pause callback.
    EXPECT_TRUE(controller->terminate(2, clock + 4, nullptr));
    capture.clear();
    // The first recovery still reports its outcome: terminate did not record one.
    send({{"recoverAutomatic", true}});
    // Seen only because terminate recorded no outcome, so the first recovery's outcome is still
    // new.
    EXPECT_TRUE(logged(Level::notice, "Automatic recovery verified"));
}

TEST_F(HelperControllerTest, RestoreBeforeExitWithoutASignalStillTriesAndReports) {
    start(floatMachine({{1200, 6000}}));
    send({{"t2Mode", u(1)}});
    // Same hand-back as terminate, without the signal notice line.
    EXPECT_TRUE(controller->restoreBeforeExit(clock + 4, nullptr));
    EXPECT_EQ(smc->number("F0Md"), 0.0);
    EXPECT_EQ(capture.entries().back(),
              (DiagnosticLog::Entry{Level::notice, "helper", "Automatic restored before exit (attempt 1)"}));
    EXPECT_FALSE(capture.containsPart(Level::notice, "Signal"));
}

// A start whose questions about the machine are not all answered takes
// nothing of them, wherever the SMC stops answering: the format of speeds
// unknown, no fan's limits, no write made (above all, no forced mode without
// a speed it can write). Once it answers, the watchdog learns the machine as
// a start would have, and the client's writes are carried out in its format.
TEST_F(HelperControllerTest, NothingIsTakenFromAStartWhoseQuestionsWentUnanswered) {
    // How many calls a whole start makes on this machine.
    auto counted = floatMachine({{1200, 6000}, {1000, 5000}});
    // A budget far above what start needs; what is left after construction gives the number of
    // calls a whole start makes.
    counted->answersLeft = 1000;
    FakeHelperSMC* counter = counted.get();
    HelperController whole(std::move(counted), log, [this] { return clock; });
    // Calls used by one full start; the loop then cuts the answers off after each possible count
    // below that.
    const size_t calls = 1000 - *counter->answersLeft;
    ASSERT_GT(calls, 10u);
    log.setVerbose(true);

    // Each pass answers the first `answered` calls and then falls silent, so every point where
    // start can stop is covered.
    for (size_t answered = 0; answered < calls; ++answered) {
        SCOPED_TRACE("answered " + std::to_string(answered) + " of " + std::to_string(calls));
        auto machine = floatMachine({{1200, 6000}, {1000, 5000}});
        machine->answersLeft = answered;
        smc = machine.get();
        capture.clear();
        controller = std::make_unique<HelperController>(std::move(machine), log, [this] { return clock; });
        // Whatever was answered before the silence, the controller keeps nothing of it and reports
        // float=false and no fans.
        EXPECT_FALSE(controller->machineKnown());
        EXPECT_TRUE(logged(Level::error, "SMC not answering; fan writes are disabled until it answers"));
        EXPECT_TRUE(logged(Level::notice, "Helper 4 starting (float=false, fans=0)"));
        EXPECT_FALSE(controller->usesFloat());
        EXPECT_TRUE(controller->originalLimits().empty());
        EXPECT_EQ(send({{"ping", true}}), HelperReply::ping(4, false));
        send({{"useTM", true}});
        send({{"fanNumber", u(0)}, {"t2Mode", u(1)}});
        send({{"fanNumber", u(0)}, {"fanTargetRPM", u(4000)}});
        EXPECT_TRUE(smc->writes.empty());
        // No write was even attempted: nothing reached the fake as sent.
        EXPECT_TRUE(smc->unansweredWrites.empty());
        EXPECT_TRUE(logged(Level::debug, "Write ignored: the SMC has not answered yet"));
        EXPECT_EQ(send({{"controlStatus", true}}), HelperReply::status({4, {}, false, std::nullopt}));

        // Still silent: the tick learns nothing and adds no second error.
        controller->tick();  // still silent: nothing changes, nothing more is said
        EXPECT_FALSE(controller->machineKnown());
        EXPECT_EQ(count(Level::error), 1u);

        smc->setSilent(false);
        // The first tick with an answering SMC learns the machine as a full start would and logs
        // that writes are enabled.
        controller->tick();
        EXPECT_TRUE(controller->machineKnown());
        EXPECT_TRUE(logged(Level::notice, "SMC available; fan writes are enabled (float=true, fans=2)"));
        EXPECT_EQ(send({{"ping", true}}), HelperReply::ping(4, true));
        send({{"fanNumber", u(0)}, {"fanTargetRPM", u(4000)}});
        // The target now lands in float format.
        EXPECT_EQ(smc->writes, (std::vector<Write>{{"F0Tg", {0x00, 0x00, 0x7a, 0x45}}}));
    }
}

// Whatever a helper that died without handing back left forced, the next
// one hands back at start: no client can own those fans yet.
TEST_F(HelperControllerTest, FansFoundForcedAtStartAreHandedBackWithoutLatching) {
    // Each key that leaves a fan forced; the FS! mask value 2 marks fan 1.
    const std::vector<std::pair<const char*, uint16_t>> forcedBy = {
        {"F1Md", 1}, {"F0md", 1}, {"Ftst", 1}, {"FS! ", 2}};
    for (const auto& [key, value] : forcedBy) {
        auto machine = floatMachine({{1200, 6000}, {1000, 5000}});
        // Lets the lower-case mode key exist, so F0md forced can be detected and handed back.
        machine->setUI8("F0md", 0);
        // FS! is a ui16, every other key here a ui8.
        if (std::string(key) == "FS! ") machine->setUI16(key, value);
        else machine->setUI8(key, static_cast<uint8_t>(value));
        smc = machine.get();
        controller = std::make_unique<HelperController>(std::move(machine), log, [this] { return clock; });
        // Construction alone handed the key back to 0.
        EXPECT_EQ(smc->number(key), 0.0) << key;
        EXPECT_TRUE(logged(Level::notice, "Fans left under forced control by an earlier run; restoring Automatic"))
            << key;
        EXPECT_TRUE(logged(Level::notice, "Automatic recovery verified")) << key;
        // Not a recovery: the application forces the fans again at once.
        EXPECT_FALSE(controller->safety().recoveryLatched());
        send({{"t2Mode", u(1)}});
        EXPECT_EQ(smc->number("F0Md"), 1.0) << key;
        capture.clear();
    }

    start(floatMachine({{1200, 6000}}));
    // Nothing forced at start means no write at all.
    EXPECT_TRUE(smc->writes.empty());  // nothing forced, nothing written
}

TEST_F(HelperControllerTest, AHandBackAtStartThatFailsIsRetriedUntilAClientTakesOver) {
    auto machine = floatMachine({{1200, 6000}});
    machine->setUI8("F0Md", 1);
    machine->failingWrites = {"F0Md"};
    smc = machine.get();
    controller = std::make_unique<HelperController>(std::move(machine), log, [this] { return clock; });
    // The failing mode write leaves the start-up hand-back unverified, with its retry error.
    EXPECT_TRUE(logged(Level::error, "Automatic recovery not verified (failed writes: F0Md); retrying every second"));

    smc->failingWrites.clear();
    // Once the write works, one tick verifies; a further tick writes nothing more.
    controller->tick();
    EXPECT_EQ(smc->number("F0Md"), 0.0);
    EXPECT_TRUE(logged(Level::notice, "Automatic recovery verified"));
    const size_t writes = smc->writes.size();
    controller->tick();
    EXPECT_EQ(smc->writes.size(), writes);
}

TEST_F(HelperControllerTest, AnSMCThatAppearsLaterIsTakenUpAsAtStart) {
    log.setVerbose(true);
    // Starts without an SMC; the recovery requested next stays pending.
    controller = std::make_unique<HelperController>(nullptr, log, [this] { return clock; });
    send({{"recoverAutomatic", true}});  // pending: cannot verify without an SMC
    EXPECT_EQ(controller->safety().recoveryVerified(), false);

    auto machine = floatMachine({{1200, 6000}, {1000, 5000}});
    smc = machine.get();
    // attach learns the machine as a start would: float format, two fans' limits, and the enabled
    // notice.
    controller->attach(std::move(machine));
    EXPECT_TRUE(controller->hasSMC());
    EXPECT_TRUE(controller->usesFloat());
    EXPECT_EQ(controller->originalLimits().size(), 2u);
    EXPECT_TRUE(logged(Level::notice, "SMC available; fan writes are enabled (float=true, fans=2)"));

    // The pending recovery completes on the first tick with an SMC.
    controller->tick();  // the recovery pending through the outage completes
    EXPECT_EQ(controller->safety().recoveryVerified(), true);
    // That verified recovery latched, so the lease of zero releases it before t2Mode can force fan
    // 0.
    send({{"remoteLease", u(0)}});
    send({{"t2Mode", u(1)}});
    EXPECT_EQ(smc->number("F0Md"), 1.0);
    EXPECT_EQ(send({{"ping", true}}), HelperReply::ping(4, true));
}

// Adds a temporary folder and a limits store under its state subfolder, passed to each controller
// run starts.
struct KeptLimitsTest : HelperControllerTest {
    const zel::testing::TempFolder folder{"zel-helper-state-"};
    std::shared_ptr<OriginalLimitsStore> store =
        std::make_shared<OriginalLimitsStore>((folder / "state").string());

    // A controller on `machine` as a fresh run of the helper starts it.
    void run(std::unique_ptr<FakeHelperSMC> machine) {
        smc = machine.get();
        log.setVerbose(true);
        // Unlike start, this keeps the start-up entries, and passes the store as the fourth
        // argument.
        controller = std::make_unique<HelperController>(std::move(machine), log, [this] { return clock; }, store);
    }
    // The limits count as kept while the store's file exists.
    bool kept() const { return std::filesystem::exists(store->filePath()); }
};

TEST_F(KeptLimitsTest, ARunThatDiedWithTheMinimumRaisedLeavesTheTrueOneToTheNext) {
    auto first = integerMachine({{1200, 6000}});
    FakeHelperSMC* machine = first.get();
    run(std::move(first));
    // Start-up saves nothing; only the first raised minimum writes the file.
    EXPECT_FALSE(kept());  // nothing changed yet
    send({{"fanNumber", u(0)}, {"fanMinRPM", u(3000)}});
    ASSERT_TRUE(kept());
    EXPECT_EQ(machine->number("F0Mn"), 3000.0);

    struct stat file{}, dir{};
    ASSERT_EQ(::stat(store->filePath().c_str(), &file), 0);
    ASSERT_EQ(::stat(store->directory().c_str(), &dir), 0);
    // The file is readable and writable by its owner only, and the folder is private to its owner.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);

    // The process dies here: no restore. The next run finds the minimum
    // raised, takes the kept one as the fan's own and puts it back.
    auto second = std::make_unique<FakeHelperSMC>(*machine);
    // The first controller is destroyed before the next run starts, without terminate or a
    // restore.
    controller.reset();
    capture.clear();
    run(std::move(second));
    // The kept minimum replaces the raised one read at start, and is written back and verified.
    EXPECT_EQ(controller->originalLimits().at(0).minimum, 1200);
    EXPECT_EQ(smc->number("F0Mn"), 1200.0);
    EXPECT_TRUE(logged(Level::notice, "Automatic recovery verified"));
    // A verified hand-back removes the file.
    EXPECT_FALSE(kept());  // verified: the fans are as found again

    // A later change keeps the limits again; a verified recovery lets go.
    send({{"fanNumber", u(0)}, {"fanMinRPM", u(2500)}});
    EXPECT_TRUE(kept());
    // App owns fan 0 after the raise, so this disconnect hands back and removes the file again.
    controller->disconnected(app);
    EXPECT_EQ(smc->number("F0Mn"), 1200.0);
    EXPECT_FALSE(kept());
}

TEST_F(KeptLimitsTest, LimitsOfAnotherFanOrAnUnreadableFileAreNotTaken) {
    // A saved maximum of 9000 does not match the fan's 6000, so those limits are not taken and the
    // file is removed.
    store->save({{0, {1500, 9000}}});  // another maximum: not this fan
    run(integerMachine({{1200, 6000}}));
    EXPECT_EQ(controller->originalLimits().at(0).minimum, 1200);
    EXPECT_FALSE(kept());

    std::filesystem::create_directories(store->directory());
    {
        std::ofstream broken(store->filePath());
        // Valid JSON missing the limits: start-up logs an unusable file and removes it.
        broken << "{\"fans\": [{\"id\": 0}]}";
    }
    ::chmod(store->filePath().c_str(), 0600);
    capture.clear();
    run(integerMachine({{1200, 6000}}));
    EXPECT_EQ(controller->originalLimits().at(0).minimum, 1200);
    EXPECT_TRUE(capture.containsPart(Level::error, "Kept fan limits are unusable: "));
    EXPECT_FALSE(kept());

    // Limits in a folder others may write to are never taken, and the file
    // there is not the helper's to remove.
    store->save({{0, {0, 6000}}});
    ::chmod(store->directory().c_str(), 0777);
    capture.clear();
    // In a folder anyone may write to, the kept limits are ignored and the error names the folder
    // mode.
    run(integerMachine({{1200, 6000}}));
    EXPECT_EQ(controller->originalLimits().at(0).minimum, 1200);
    EXPECT_TRUE(capture.containsPart(Level::error, "may be written by other users (mode 0777)"));
    send({{"fanNumber", u(0)}, {"fanMinRPM", u(3000)}});
    controller->disconnected(app);
    EXPECT_EQ(smc->number("F0Mn"), 1200.0);
    // The hand-back used the fan's own 1200, but the file in that folder is left in place.
    EXPECT_TRUE(kept());
}

// A run that never learned the machine (its SMC silent since it started)
// still hands back at exit: what needs none of the machine's facts goes out
// first, unasked (a question of a key's size would get no answer and hold
// the write back), to every fan the kept limits name. Once the SMC answers
// that, the machine is learned and the hand-back made whole.
struct UnknownAtExit {
    // Case label, also used for the generated test name.
    const char* name;
    // Limits saved before the run; empty means no file.
    std::map<int, FanLimits> kept;
    // Whether the SMC answers again just before terminate.
    bool answersAtExit;
    // Writes the silent SMC must have seen sent, in order.
    std::vector<FakeHelperSMC::Write> sentUnanswered;
    // Expected last log line.
    std::string line;
};

// Lets gtest print the case by its name.
void PrintTo(const UnknownAtExit& c, std::ostream* os) { *os << c.name; }

// A parameterized form of KeptLimitsTest.
struct UnknownAtExitTest : KeptLimitsTest, ::testing::WithParamInterface<UnknownAtExit> {};

TEST_P(UnknownAtExitTest, AMachineNeverLearnedIsHandedBackAtExit) {
    const UnknownAtExit& c = GetParam();
    // The kept limits must be on disk before the run so start can read them.
    if (!c.kept.empty()) store->save(c.kept);
    // An earlier run forced fan 0 and raised its minimum.
    auto machine = floatMachine({{1200, 6000}, {1000, 5000}});
    machine->setUI8("Ftst", 1);
    machine->setUI8("F0Md", 1);
    machine->setFloat("F0Mn", 3000);
    // Silent from the first call, so the controller never learns the machine.
    machine->setSilent(true);
    run(std::move(machine));
    ASSERT_FALSE(controller->machineKnown());
    if (c.answersAtExit) smc->setSilent(false);
    capture.clear();

    // terminate succeeds only when the SMC answers at exit; otherwise every write is sent unasked
    // and fails.
    EXPECT_EQ(controller->terminate(15, clock + 4, [](double) {}), c.answersAtExit);
    EXPECT_EQ(smc->unansweredWrites, c.sentUnanswered);
    ASSERT_FALSE(capture.entries().empty());
    EXPECT_EQ(capture.entries().back().message, c.line);
    if (c.answersAtExit) {
        EXPECT_EQ(smc->number("Ftst"), 0.0);
        EXPECT_EQ(smc->number("F0Md"), 0.0);
        // The kept 1200, written once answering lets the machine's format be learned.
        EXPECT_EQ(smc->number("F0Mn"), 1200.0) << "the kept minimum, once the machine's format is known";
    }
    // The file remains after an unverified exit and goes after a verified one.
    EXPECT_EQ(kept(), !c.answersAtExit && !c.kept.empty()) << "kept until a verified hand-back";
}

// NothingKept sends only Ftst and FS!; TwoFansKept adds both mode keys for each kept fan;
// AnsweringAtExit sends nothing unanswered.
INSTANTIATE_TEST_SUITE_P(
    EachCase, UnknownAtExitTest,
    ::testing::Values(
        UnknownAtExit{"NothingKept",
                      {},
                      false,
                      {{"Ftst", {0}}, {"FS! ", {0, 0}}},
                      "Could not restore Automatic before exit: the SMC did not answer before the deadline "
                      "(failed writes: Ftst, FS! )"},
        UnknownAtExit{"TwoFansKept",
                      {{0, {1200, 6000}}, {1, {1000, 5000}}},
                      false,
                      {{"Ftst", {0}}, {"FS! ", {0, 0}}, {"F0Md", {0}}, {"F0md", {0}}, {"F1Md", {0}}, {"F1md", {0}}},
                      "Could not restore Automatic before exit: the SMC did not answer before the deadline "
                      "(failed writes: Ftst, FS! , F0Md, F0md, F1Md, F1md)"},
        UnknownAtExit{"AnsweringAtExit", {{0, {1200, 6000}}}, true, {}, "Automatic restored before exit (attempt 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeptLimitsTest, AFolderThatIsNotPrivateIsMadeSoAndAnUnwritableOneOnlyCostsALine) {
    // The folder exists beforehand with mode 0755.
    std::filesystem::create_directories(store->directory());
    ::chmod(store->directory().c_str(), 0755);
    run(floatMachine({{1200, 6000}}));
    // Forcing fan 0 makes the store save, which also sets the folder to 0700.
    send({{"t2Mode", u(1)}});
    struct stat dir{};
    ASSERT_EQ(::stat(store->directory().c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_TRUE(kept());
    controller->disconnected(app);

    // A file where the folder should be: the write still happens.
    store = std::make_shared<OriginalLimitsStore>((folder / "state" / "original-limits.json" / "x").string());
    // A plain file where the folder should be makes both reading and keeping fail.
    std::ofstream(folder / "state" / "original-limits.json") << "x";
    capture.clear();
    run(floatMachine({{1200, 6000}}));
    send({{"t2Mode", u(1)}});
    // The forced mode and the target are both carried out although the limits cannot be kept.
    send({{"fanNumber", u(0)}, {"fanTargetRPM", u(2000)}});
    EXPECT_EQ(smc->number("F0Md"), 1.0);
    // Exactly two errors: one reading the kept limits at start, one failing to keep them; later
    // writes add none.
    EXPECT_EQ(count(Level::error), 2u);
    EXPECT_TRUE(capture.containsPart(Level::error, "Kept fan limits are unusable: "));
    EXPECT_TRUE(capture.containsPart(Level::error, "Cannot keep the fans' original limits: "));
}

}  // namespace
