/*
 * Tests the Diagnostics verdicts against a fake SMC, fake system services and manual clocks. Each
 * test or case builds a fresh Fixture, so no fan observation and no once-per-run request flag
 * carries over from another case. SMC tests put key bytes in the fake and check the folded integer
 * and the shutdown and sensor texts. Boot-fault tests either pass log-tool output text straight to
 * the parsers, or give a small shell script as the tool's path and record its runs and arguments
 * in files. Fan tests feed timed samples to evaluateFanStatus, and battery tests set power-source
 * snapshots and a registry cycle count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <limits>

#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/System/FakeSystemServices.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/Polling.h"
#include "SMCKit/SMC.h"
#include "SMCKit/testing/FakeSMC.h"
#include "ZelCore/Diagnostics/Diagnostics.h"
#include "support/ScriptTools.h"

namespace zel {
namespace {

using Result = Diagnostics::ShutdownResult;
using Status = Diagnostics::StatusResult;
using platform::FakeSystemServices;

// Sets only the model identifier and the battery flag. The default model is not fan-exempt and
// reads fan-fault bits in FaultBitsComeFromTheKeyOfTheMachine.
HardwareInfo machine(std::string model = "MacBookPro18,1", bool battery = true) {
    HardwareInfo info;
    info.modelIdentifier = std::move(model);
    info.hasInternalBattery = battery;
    return info;
}

// With an explicit path, alternateShutdownCause runs the test's script instead of looking up the
// platform log tool.
Diagnostics::LogToolOptions toolAt(std::string path) {
    Diagnostics::LogToolOptions options;
    options.path = std::move(path);
    return options;
}

// The Diagnostics made here holds `system` shared and `clocks` by reference, so the Fixture must
// outlive every object it makes.
struct Fixture {
    FakeSMC fake;
    std::shared_ptr<FakeSystemServices> system = std::make_shared<FakeSystemServices>();
    rt::ManualClocks clocks;

    // Diagnostics cannot be copied, so returning it by value relies on C++17 guaranteed elision.
    // Each call wraps a new SMC over the same fake transport, so keys added to `fake` beforehand
    // are what it reads.
    Diagnostics make(HardwareInfo hardware = machine(), Diagnostics::LogToolOptions tool = {}) {
        return Diagnostics(std::make_shared<SMC>(fake.transport()), std::move(hardware), system, clocks,
                           std::move(tool));
    }
};

// ---- SMC readings ----

TEST(DiagnosticsSMC, RawIntegerFoldsUpToFourBytesBigEndian) {
    // Each case stores `bytes` under MSSD and expects at most the first four bytes folded
    // big-endian. For example, six bytes 01..06 give 0x01020304, and no bytes give 0.
    struct Case {
        std::vector<uint8_t> bytes;
        int64_t expected;
    };
    const Case cases[] = {
        {{0x80}, 0x80},
        {{0x01, 0x02}, 0x0102},
        {{0x01, 0x02, 0x03}, 0x010203},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x01020304},
        {{}, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The declared data size equals the byte count, so the fake reports exactly these bytes.
        f.fake.addKey("MSSD", "ui32", c.bytes, static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(f.make().rawInteger("MSSD"), c.expected) << c.bytes.size() << " bytes";
    }
}

// Covers each way a read can return 0: a name that is not four characters, a key the fake lacks,
// calls made to fail, and no SMC at all.
TEST(DiagnosticsSMC, EveryFailureReadsAsZero) {
    Fixture f;
    f.fake.addKey("SBF ", "ui16", {0x00, 0x05});
    auto d = f.make();
    EXPECT_EQ(d.rawInteger("SBF "), 5);
    EXPECT_EQ(d.rawInteger("SBF"), 0) << "not a key code";
    EXPECT_EQ(d.rawInteger("MSSF"), 0) << "unknown key";
    f.fake.failCalls(-1);
    EXPECT_EQ(d.rawInteger("SBF "), 0) << "broken connection";

    // A null SMC is allowed and yields the neutral verdicts: code 0 "Normal" counts as good, and
    // the sensors read as working.
    Diagnostics noSMC(nullptr, machine(), f.system, f.clocks);
    EXPECT_EQ(noSMC.rawInteger("SBF "), 0);
    EXPECT_EQ(noSMC.lastShutdown(), (Result{0, "Normal", true}));
    EXPECT_EQ(noSMC.sensorStatus(), (Status{"Temperature sensors appear to be working properly.", true}));
}

TEST(DiagnosticsShutdown, CodesFromTheSMC) {
    struct Case {
        uint8_t byte;
        Result expected;
    };
    // 0x80 stored under a signed "si8 " type still yields 128, not -128, so the byte is folded as
    // unsigned. Unknown codes print uppercase hex and then decimal, as in 0x0A / 10.
    const Case cases[] = {
        {0x80, {128, "Forced - Possible issue with the memory (RAM)", false}},
        {2, {2, "Automatic - Power supply disconnected", false}},
        {9, {9, "Unknown shutdown code (0x09 / 9)", false}},
        {5, {5, "Normal - Software initiated shutdown", true}},
        {0xFF, {255, "Forced - Ninja Shutdown", false}},
        {0xB3, {179, "STOP_CAUSE_TEMP_MANUAL_CODE", false}},
        {0x0A, {10, "Unknown shutdown code (0x0A / 10)", false}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fake.addKey("MSSD", "si8 ", {c.byte});
        EXPECT_EQ(f.make().lastShutdown(), c.expected);
    }
}

// Sweeps -1 through 300. Only codes 0, 1, 3, 5 and 7 are good, and an unknown code such as -1 is
// not. The last check shows that the hex field widens past two digits for larger codes.
TEST(DiagnosticsShutdown, OnlyTheOrdinaryStopsAreGood) {
    EXPECT_EQ(Diagnostics::shutdownCauses().size(), 40u);
    for (int64_t code = -1; code <= 300; ++code) {
        const bool ordinary = code == 0 || code == 1 || code == 3 || code == 5 || code == 7;
        EXPECT_EQ(Diagnostics::shutdownCause(code).isGood, ordinary) << code;
    }
    EXPECT_EQ(Diagnostics::shutdownCause(0x1234).cause, "Unknown shutdown code (0x1234 / 4660)");
}

// ---- Boot faults in the system log ----

TEST(DiagnosticsBootFaults, Classification) {
    // The text is what follows "boot faults". The cases show that words may be split by spaces,
    // commas or semicolons ("x,uv;ov" finds "ov"), and that word order does not decide the result:
    // "sstate" wins over "btn_rst" either way round, and so does "sochot". Unknown words and empty
    // text give none, and bytes attached to "ov" stop it from matching. Stray invalid bytes
    // elsewhere do not stop "crash" from matching.
    const Result memory{-1, "Forced - Possible issue with the memory (RAM)", false};
    const Result restarted{-1, "Normal - Restarted", true};
    struct Case {
        std::string text;
        std::optional<Result> expected;
    };
    const Case cases[] = {
        {": sstate btn_rst", memory},
        {": btn_rst sstate", memory},
        {": OVER temp", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {": rst", restarted},
        {": btn_rst", Result{-1, "Normal - Power button pressed for more than 4 seconds", true}},
        {": CPU_THERM", Result{-1, "Forced - CPU temperature over limit", false}},
        {": x,uv;ov", Result{-1, "Forced - Battery failure / over voltage", false}},
        {": por", Result{-1, "Automatic - Power on reset", false}},
        {": sochot btn_rst", Result{-1, "Forced - SOC temperature over limit", false}},
        {": ov2 \xC3\xA9ov", std::nullopt},
        {": o\xCC\x81v ov\xCC\x81", std::nullopt},
        {std::string(": \xFF") + "crash\xFE", Result{-1, "Forced - Kernel panic", false}},
    };
    for (const auto& c : cases) EXPECT_EQ(Diagnostics::classifyBootFaults(c.text), c.expected) << c.text;
}

// These cases parse the tool's full output. The phrase "boot faults" matches in any letter case,
// but only with one space between the words. When several lines match, the last one decides, even
// when it names no cause: a final "none" line hides an earlier "crash". A trailing CR LF does not
// break the match.
TEST(DiagnosticsBootFaults, TheLastMatchingLineOfTheOutputWins) {
    const char* header =
        "Filtering the log data using \"processImagePath CONTAINS[c] \\\"DumpPanic\\\" AND eventMessage "
        "CONTAINS[c] \\\"boot faults\\\"\"\n"
        "Timestamp                       Thread     Type        Activity             PID    TTL  \n";
    const char* summary =
        "--------------------------------------------------------------------------------------------------------------"
        "------\nLog      - Default:          2, Info:                0, Debug:             0, Error:          0, "
        "Fault:          0\n";
    struct Case {
        std::string output;
        std::optional<Result> expected;
    };
    const Case cases[] = {
        {"x DumpPanic: boot faults: rst\ny DumpPanic: Boot Faults: crash\n",
         Result{-1, "Forced - Kernel panic", false}},
        {std::string(header) +
             "2024-05-01 10:00:21.000000+0000 0x1061     Default     0x0                  97     0    "
             "DumpPanic: boot faults: sochot\n" +
             summary,
         Result{-1, "Forced - SOC temperature over limit", false}},
        {std::string(header) + summary, std::nullopt},
        {"", std::nullopt},
        {"DumpPanic: boot faults: crash\nDumpPanic: boot faults: none\n", std::nullopt},
        {"DumpPanic: BOOT FAULTS: rst boot faults: crash", Result{-1, "Forced - Kernel panic", false}},
        {"DumpPanic: boot faults: rst\r\n\r\n", Result{-1, "Normal - Restarted", true}},
        {"\xFF\xFE boot faults: \xC0 ntc_shdn\n", Result{-1, "Forced - Ninja Shutdown", false}},
        {"boot  faults: crash\nbootfaults: crash\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Diagnostics::causeFromLogOutput(c.output), c.expected) << c.output;
}

// The script appends each argument on its own line to `args` and prints one boot-fault line. The
// boot time is set to wall time minus 3600 s plus 999,999 µs. The expected window of 3600s shows
// that the microseconds are dropped, since counting them would bring the window under 3600 s.
TEST(DiagnosticsBootFaults, RunsTheLogToolWithTheWindowSinceBoot) {
    testing::ScriptFolder dir;
    const std::string args = dir.file("args");
    const std::string tool = dir.script("log", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args +
                                                   "'; done\necho 'DumpPanic: boot faults: btn_shdn'\n");
    Fixture f;
    // Only the whole seconds of the boot time count.
    const auto wall = std::chrono::duration<double>(f.clocks.wall().time_since_epoch()).count();
    f.system->setSysctl("kern.boottime", platform::TimeValue{static_cast<int64_t>(wall) - 3600, 999'999});
    const auto d = f.make(machine(), toolAt(tool));

    // "btn_shdn" maps to a good, hardware-initiated shutdown with code -1, which marks a cause
    // from the log.
    EXPECT_EQ(d.alternateShutdownCause(), (Result{-1, "Normal - Hardware initiated shutdown", true}));
    EXPECT_EQ(testing::readLines(args),
              (std::vector<std::string>{
                  "show", "--predicate",
                  R"(processImagePath CONTAINS[c] "DumpPanic" && eventMessage CONTAINS[c] "boot faults")", "--last",
                  "3600s"}));
}

// The fake has no kern.boottime, so the query returns none before it starts the tool, as the
// missing marker file shows.
TEST(DiagnosticsBootFaults, NoBootTimeMeansNoQuery) {
    testing::ScriptFolder dir;
    const std::string ran = dir.file("ran");
    const std::string tool = dir.script("log", "touch '" + ran + "'\necho 'boot faults: crash'\n");
    Fixture f;
    EXPECT_EQ(f.make(machine(), toolAt(tool)).alternateShutdownCause(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(ran));
}

// The second request returns false and the tool runs only once, since `runs` ends up with one
// line. The Diagnostics object is destroyed before the loop runs, and the answer still arrives on
// the loop thread.
TEST(DiagnosticsBootFaults, AskedAtMostOnceAndAnsweredOnTheMainLoop) {
    testing::ScriptFolder dir;
    const std::string runs = dir.file("runs");
    const std::string tool = dir.script("log", "echo run >> '" + runs + "'\necho 'boot faults: gpu_therm'\n");
    Fixture f;
    f.system->setSysctl("kern.boottime", platform::TimeValue{1'700'000'000, 0});
    rt::VirtualLoop loop;
    rt::BlockingPool pool(1);
    // The outer optional records whether `done` was called at all. The inner optional is the
    // answer itself, which may be none.
    std::optional<std::optional<Result>> answer;
    bool answeredOnLoop = false;
    {
        auto d = f.make(machine(), toolAt(tool));
        auto record = [&](std::optional<Result> r) {
            answeredOnLoop = loop.isCurrent();
            answer = std::move(r);
        };
        EXPECT_TRUE(d.requestAlternateShutdownCause(loop, record, pool));
        EXPECT_FALSE(d.requestAlternateShutdownCause(loop, record, pool));
    }  // the object may go before the answer comes
    // runUntil drives the virtual loop until the answer arrives, so the pool's result is delivered
    // through the loop.
    ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(answeredOnLoop);
    EXPECT_EQ(*answer, (Result{-1, "Forced - GPU temperature over limit", false}));
    EXPECT_EQ(testing::readLines(runs).size(), 1u);
}

// The script marks that it has started and then blocks until the gate file exists. This lets the
// test destroy the object, its clocks and the loop while the tool is still running.
TEST(DiagnosticsBootFaults, AQueryThatOutlivesTheMainLoopAndTheClocksIsDropped) {
    testing::ScriptFolder dir;
    const std::string started = dir.file("started");
    const std::string gate = dir.file("gate");
    const std::string tool = dir.script(
        "log", "touch '" + started + "'\nwhile [ ! -e '" + gate + "' ]; do sleep 0.01; done\necho 'boot faults: crash'\n");
    rt::BlockingPool pool(1);
    bool called = false;
    {
        auto f = std::make_unique<Fixture>();
        f->system->setSysctl("kern.boottime", platform::TimeValue{1'700'000'000, 0});
        rt::VirtualLoop loop;
        auto d = f->make(machine(), toolAt(tool));
        ASSERT_TRUE(d.requestAlternateShutdownCause(loop, [&](std::optional<Result>) { called = true; }, pool));
        // Polling for `started` makes sure the query is already running on the pool before the
        // scope ends.
        ASSERT_TRUE(zel::testing::eventually([&] { return std::filesystem::exists(started); }));
    }  // the object, its clocks and the main loop go while the tool still runs
    // Opening the gate lets the tool finish. The pool has one thread, so the task posted
    // afterwards runs only after the query's task is done, and `drained` shows that the query has
    // completed.
    zel::testing::writeFile(gate, "");
    std::promise<void> drained;
    pool.post([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The loop was gone when the result came, so `done` was dropped without a call.
    EXPECT_FALSE(called);
}

// ---- Fans ----

// What the application reports about its fans after a sample.
struct FanCase {
    // FanCase works as a builder of values. Each modifier copies the case and changes the copy, so
    // a base case such as `stalled` can be reused as the start of other cases.
    explicit FanCase(std::vector<Diagnostics::Fan> list = {}) : fans(std::move(list)) {}
    FanCase request(int64_t fan, int64_t rpm) const {
        return with([&](FanCase& c) { c.requested[fan] = rpm; });
    }
    FanCase unreadable(int64_t fan) const {
        return with([&](FanCase& c) { c.unavailable.insert(fan); });
    }
    FanCase pressure(int state, std::optional<double> hottestReading = std::nullopt) const {
        return with([&](FanCase& c) {
            c.thermalState = state;
            c.hottest = hottestReading;
        });
    }
    FanCase faults(int64_t bits) const {
        return with([&](FanCase& c) { c.faultBits = bits; });
    }

    std::vector<Diagnostics::Fan> fans;
    std::map<int64_t, int64_t> requested;
    std::set<int64_t> unavailable;
    int thermalState = 0;
    std::optional<double> hottest;
    int64_t faultBits = 0;

private:
    template <class F>
    FanCase with(F&& change) const {
        FanCase c = *this;
        change(c);
        return c;
    }
};

// The default gap of 30 s is the maxSampleGap passed to evaluateFanStatus: a longer pause between
// samples restarts a run.
Status evaluate(Diagnostics& d, const FanCase& c, double t, double gap = 30) {
    return d.evaluateFanStatus(c.fans, c.faultBits, c.requested, c.unavailable, c.thermalState, c.hottest, t, gap);
}

const Diagnostics::Fan left{"Left Side", "Left Fan", 0, 0};
const Diagnostics::Fan right{"Right Side", "Right Fan", 1, 0};
// The text reported while a concern is being watched but not yet confirmed. The status counts as
// good during that time.
const std::string checking = "Checking fan response and speed readings\u2026";
const std::string stalledLeft =
    "Fans remain at 0 RPM despite a requested speed: Left Side. Check fan control and the background helper.";

// Each step: sample time, the expected text (empty: still checking).
void runSamples(Diagnostics& d, const FanCase& c, const std::vector<std::pair<double, std::string>>& steps,
                double gap = 30) {
    for (const auto& [t, text] : steps) {
        const auto status = evaluate(d, c, t, gap);
        const std::string expected = text.empty() ? checking : text;
        EXPECT_EQ(status.text, expected) << "t = " << t;
        EXPECT_EQ(status.isGood, text.empty()) << "t = " << t;
    }
}

// A concern is confirmed only with at least three samples spanning at least 10 s. At t=8 there are
// five samples but only 8 s; at t=10 both limits are met.
TEST(DiagnosticsFans, AConcernIsConfirmedAfterThreeSamplesAndTenSeconds) {
    Fixture f;
    auto d = f.make();
    const auto stalled = FanCase({left}).request(0, 2000);
    runSamples(d, stalled, {{0, ""}, {2, ""}, {4, ""}, {6, ""}, {8, ""}, {10, stalledLeft}});
}

TEST(DiagnosticsFans, RunsRestartAndRepeatsDoNotCount) {
    const auto stalled = FanCase({left}).request(0, 2000);
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::string>> steps;
    };
    // Traces: 10 then 10 again counts as one sample, so the third sample comes at 11. A jump from
    // 4 to 35 (31 s) restarts the run at 35, and it is confirmed at 45. Going back from 108 to 50
    // restarts the run at 50, and it is confirmed at 60. A gap of exactly 30 s continues the run,
    // so 0, 30, 31 is confirmed.
    const Case cases[] = {
        {"the same sample twice counts once", {{0, ""}, {10, ""}, {10, ""}, {11, stalledLeft}}},
        {"a gap longer than the limit restarts",
         {{0, ""}, {2, ""}, {4, ""}, {35, ""}, {36, ""}, {44, ""}, {45, stalledLeft}}},
        {"time going backwards restarts", {{100, ""}, {104, ""}, {108, ""}, {50, ""}, {55, ""}, {60, stalledLeft}}},
        {"a gap of exactly the limit continues", {{0, ""}, {30, ""}, {31, stalledLeft}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto d = f.make();
        runSamples(d, stalled, c.steps);
    }
}

// A fan at 1500 RPM at t=6 ends the run, so the stall starts again at 7 and is confirmed at 17 (10
// s, four samples). Switching to thermal pressure at 18 starts a new run.
TEST(DiagnosticsFans, ObservationsEndWhenTheFanRecoversChangesConcernOrGoes) {
    Fixture f;
    auto d = f.make();
    const auto stalled = FanCase({left}).request(0, 2000);
    runSamples(d, stalled, {{0, ""}, {5, ""}});

    FanCase spinning = stalled;
    spinning.fans[0].actualRPM = 1500;
    EXPECT_EQ(evaluate(d, spinning, 6).text, "The fan appears to be working properly.");
    runSamples(d, stalled, {{7, ""}, {12, ""}, {16, ""}, {17, stalledLeft}});

    const auto hot = stalled.pressure(2);
    runSamples(d, hot, {{18, ""}, {20, ""}});

    // Leaving the list ends the run: the same concern afterwards starts anew.
    const FanCase gone({right});
    // If the left fan's absence had not ended its run, the thermal concern from 18 would have been
    // confirmed at 28. Instead it restarts at 22 and is confirmed at 32.
    EXPECT_EQ(evaluate(d, gone, 21).text, "Idle under system control: Right Side. Zero RPM can be normal at low load.");
    runSamples(
        d, hot,
        {{22, ""}, {28, ""}, {32, "Fans remain at 0 RPM while the system reports high thermal pressure: Left Side."}});
}

TEST(DiagnosticsFans, Verdicts) {
    Diagnostics::Fan spinningLeft = left, spinningRight = right;
    spinningLeft.actualRPM = 1800;
    spinningRight.actualRPM = 2000;
    struct Case {
        const char* name;
        FanCase input;
        Status expected;
    };
    // Thermal states 2 and 3 count as high pressure and 1 does not. A reading of 97.4 shows as 97
    // °C, while NaN and 0.0 leave the temperature out. Thermal pressure outranks a request, and a
    // request of 0 is ignored. Fault bit n names the fan numbered n, and a bit with no listed fan
    // gives the plain fault text. Fans numbered -1 and 64 have no bit, even with every bit set.
    const Case cases[] = {
        {"thermal pressure with the hottest reading",
         FanCase({left, right}).pressure(3, 97.4),
         {"Fans remain at 0 RPM while the system reports high thermal pressure (hottest sensor 97 \u00B0C): Left Side, "
          "Right Side.",
          false}},
        {"thermal pressure without a usable reading",
         FanCase({left}).pressure(2, std::numeric_limits<double>::quiet_NaN()),
         {"Fans remain at 0 RPM while the system reports high thermal pressure: Left Side.", false}},
        {"thermal pressure wins over a request",
         FanCase({left}).request(0, 3000).pressure(3, 0.0),
         {"Fans remain at 0 RPM while the system reports high thermal pressure: Left Side.", false}},
        {"fair pressure is no concern",
         FanCase({left}).pressure(1),
         {"Idle under system control: Left Side. Zero RPM can be normal at low load.", true}},
        {"a request of 0 is no request",
         FanCase({left, spinningRight}).request(0, 0),
         {"Idle under system control: Left Side. Zero RPM can be normal at low load.", true}},
        {"a request and a missing reading",
         FanCase({left, spinningRight}).request(0, 1200).unreadable(1),
         {stalledLeft + " Fan speed readings are unavailable: Right Side. A missing reading does not confirm a "
                        "stopped fan.",
          false}},
        {"one fan working", FanCase({spinningLeft}), {"The fan appears to be working properly.", true}},
        {"two fans working", FanCase({spinningLeft, spinningRight}), {"Fans appear to be working properly.", true}},
        {"no fans", FanCase(), {"Unavailable - No fans were detected.", true}},
        {"no fans with fault bits", FanCase().faults(1), {"The hardware reports a fan fault.", false}},
        {"fault bit of fan 1",
         FanCase({spinningLeft, spinningRight}).faults(0b10),
         {"The hardware reports a fan fault: Right Fan.", false}},
        {"fault bit of no listed fan",
         FanCase({spinningLeft, spinningRight}).faults(0b100),
         {"The hardware reports a fan fault.", false}},
        {"fault bits override concerns",
         FanCase({left}).request(0, 2000).faults(1),
         {"The hardware reports a fan fault: Left Fan.", false}},
        {"fan numbers outside 0...63 have no bit",
         FanCase({{"A", "Fan A", -1, 900}, {"B", "Fan B", 64, 900}}).faults(-1),
         {"The hardware reports a fan fault.", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto d = f.make();
        // Confirm whatever concern the case holds: samples over 10 s.
        for (double t : {0.0, 5.0}) evaluate(d, c.input, t);
        EXPECT_EQ(evaluate(d, c.input, 10), c.expected);
    }
}

// While fault bits are set, the fault text is reported, but the stall is still counted. Samples at
// 0, 4 and 8 already form the run, so once the bits clear at 10 the stall is reported at once.
TEST(DiagnosticsFans, FaultBitsDoNotStopTheObservations) {
    Fixture f;
    auto d = f.make();
    auto stalled = FanCase({left}).request(0, 2000).faults(1);
    for (double t : {0.0, 4.0, 8.0})
        EXPECT_EQ(evaluate(d, stalled, t).text, "The hardware reports a fan fault: Left Fan.");
    stalled.faultBits = 0;
    EXPECT_EQ(evaluate(d, stalled, 10).text, stalledLeft);
}

TEST(DiagnosticsFans, FaultBitsComeFromTheKeyOfTheMachine) {
    struct Case {
        std::string model;
        bool usesTerminatorChip;
        std::string expected;
    };
    const std::string fault = "The hardware reports a fan fault: Left Fan.";
    const std::string fine = "The fan appears to be working properly.";
    const Case cases[] = {
        {"MacBookPro18,1", true, fault},  // "FBAD" reads 1
        {"MacBookPro11,4", false, fine},  // "MSSF" reads 0
        {"Mac14,2", true, fine},          // exempt: nothing read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Fixture f;
        // Only FBAD has a bit set, so the resulting text shows which key was read. Calls are
        // cleared after make(), so callCount counts only fanStatus's reads, and it is zero exactly
        // for the exempt model.
        f.fake.addKey("FBAD", "ui16", {0x00, 0x01});
        f.fake.addKey("MSSF", "ui16", {0x00, 0x00});
        auto d = f.make(machine(c.model));
        f.fake.clearCalls();
        const auto status =
            d.fanStatus({{"Left Side", "Left Fan", 0, 1500}}, c.usesTerminatorChip, {}, {}, 0, std::nullopt, 1, 30);
        EXPECT_EQ(status.text, c.expected);
        EXPECT_EQ(f.fake.callCount() == 0, Diagnostics::fanDiagnosticExemptModels().contains(c.model));
    }
}

// ---- Sensors ----

TEST(DiagnosticsSensors, FailureBitsNameTheGroups) {
    struct Case {
        std::vector<uint8_t> bits;
        Status expected;
    };
    const std::string prefix = "These sensors may not be working properly: ";
    // Bits 0 to 5 of the 16-bit value name sensor groups 0 to 5. Bit 6 alone still gives a verdict
    // that is not good, but it names no group. The 0x01 in the high byte adds no name.
    const Case cases[] = {
        {{0x00, 0x00}, {"Temperature sensors appear to be working properly.", true}},
        {{0x00, 0b101}, {prefix + "sensor group 0, sensor group 2", false}},
        {{0x00, 0x40}, {prefix, false}},
        {{0x01, 0x3F},
         {prefix + "sensor group 0, sensor group 1, sensor group 2, sensor group 3, sensor group 4, sensor group 5",
          false}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fake.addKey("SBF ", "ui16", c.bits);
        EXPECT_EQ(f.make().sensorStatus(), c.expected);
    }
}

// ---- Battery ----

TEST(DiagnosticsBattery, TextFromItsParts) {
    struct Case {
        std::optional<std::string> health, condition;
        std::optional<std::vector<std::string>> failures;
        int64_t cycles;
        std::string expected;
    };
    // Parts are joined with " , ". A "Good" health hides failure modes, the cycle count is left
    // out when it is 0, and the condition stands in for an absent health. Empty strings and an
    // empty list give "Unavailable".
    const Case cases[] = {
        {"Poor", std::nullopt, std::vector<std::string>{"X"}, 500, "Condition: Poor , (X) , Charge Cycle Count: 500"},
        {"Good", std::nullopt, std::vector<std::string>{"X"}, 0, "Condition: Good"},
        {"Fair", "Service Recommended", std::nullopt, 0, "Condition: Fair - Service Recommended"},
        {std::nullopt, "Permanent Failure", std::vector<std::string>{"A", "B"}, 3,
         "Condition: Permanent Failure , (A, B) , Charge Cycle Count: 3"},
        {"", "", std::vector<std::string>{}, 0, "Condition: Unavailable"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Diagnostics::batteryString(c.health, c.condition, c.failures, c.cycles), c.expected);
}

TEST(DiagnosticsBattery, HealthFromThePowerSources) {
    const Json externalSupply = {{"Type", "UPS"}, {"BatteryHealth", "Poor"}};
    auto battery = [](Json members) {
        Json d = {{"Type", "InternalBattery"}};
        d.update(members);
        return d;
    };
    struct Case {
        const char* name;
        std::optional<std::vector<Json>> sources;
        std::optional<Json> cycleCount;
        Diagnostics::BatteryResult expected;
    };
    // The first InternalBattery entry is used, skipping null and other source types. An unknown
    // health becomes Fair when a service state is present, or Good with the condition otherwise.
    // The cycle count comes from the registry: 734.0 is accepted, but 12.5 and "12" are not.
    // Non-string health and a mixed failure-mode list count as absent, and no snapshot still gives
    // a good verdict.
    const Case cases[] = {
        {"poor with a failure mode",
         std::vector<Json>{battery({{"BatteryHealth", "Poor"}, {"BatteryFailureModes", {"X"}}})},
         Json(500),
         {"Condition: Poor , (X) , Charge Cycle Count: 500", false}},
        {"good hides failure modes",
         std::vector<Json>{battery({{"BatteryHealth", "Good"}, {"BatteryFailureModes", {"X"}}})},
         std::nullopt,
         {"Condition: Good", true}},
        {"unknown health with a service state",
         std::vector<Json>{battery({{"BatteryHealth", "Check"}, {"Battery Service State", 0}})},
         std::nullopt,
         {"Condition: Fair - Service Recommended", false}},
        {"unknown health without one keeps the condition",
         std::vector<Json>{battery({{"BatteryHealth", "Check"}, {"BatteryHealthCondition", "Normal"}})},
         std::nullopt,
         {"Condition: Good - Normal", true}},
        {"the first internal battery, after other sources",
         std::vector<Json>{nullptr, externalSupply,
                           battery({{"BatteryHealth", "Fair"}, {"BatteryHealthCondition", "Service Recommended"}}),
                           battery({{"BatteryHealth", "Good"}})},
         Json(734.0),
         {"Condition: Fair - Service Recommended , Charge Cycle Count: 734", false}},
        {"no snapshot", std::nullopt, Json(87), {"Condition: Unavailable , Charge Cycle Count: 87", true}},
        {"no internal battery listed",
         std::vector<Json>{externalSupply},
         std::nullopt,
         {"Condition: Unavailable", true}},
        {"values of other types are absent",
         std::vector<Json>{battery({{"BatteryHealth", 3},
                                    {"BatteryHealthCondition", "Service Recommended"},
                                    {"BatteryFailureModes", Json::array({"X", 1})}})},
         Json("12"),
         {"Condition: Service Recommended", true}},
        {"a fractional cycle count is absent",
         std::vector<Json>{battery({{"BatteryHealth", "Poor"}})},
         Json(12.5),
         {"Condition: Poor", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.system->setPowerSources(c.sources);
        if (c.cycleCount) f.system->setRegistry("AppleSmartBattery", "CycleCount", *c.cycleCount);
        EXPECT_EQ(f.make().batteryHealth(), c.expected);
    }
}

// hasInternalBattery false decides the verdict even though the power sources list an internal
// battery in poor health.
TEST(DiagnosticsBattery, AMachineWithoutABattery) {
    Fixture f;
    f.system->setPowerSources(std::vector<Json>{{{"Type", "InternalBattery"}, {"BatteryHealth", "Poor"}}});
    EXPECT_EQ(f.make(machine("Macmini9,1", false)).batteryHealth(),
              (Diagnostics::BatteryResult{"This Mac does not have an internal battery.", true}));
}

}  // namespace
}  // namespace zel
