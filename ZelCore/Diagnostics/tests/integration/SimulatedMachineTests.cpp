// The verdicts against the real simulated machine: its SMC keys, its power
// sources and registry over the platform socket, and its system log read by
// the machine's own log tool run as a child process.
#include <gtest/gtest.h>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/System/MachineSystemServices.h"
#include "SMCKit/SMC.h"
#include "ZelCore/Diagnostics/Diagnostics.h"

namespace zel {
namespace {

using machine::testing::SimulatedMachine;
using Result = Diagnostics::ShutdownResult;

// One simulated machine of the given profile, with system services that talk to its platform
// socket.
struct Machine {
    explicit Machine(const std::string& profile) : sim(options(profile)) {
        // The log tool finds the machine through the environment it inherits.
        sim.exportDirectory();
    }

    // Each call opens a new SMC connection, so it reads state after any commands sent to the
    // machine before it.
    Diagnostics diagnostics() {
        return Diagnostics(std::make_shared<SMC>(SocketSMCTransport::open(sim.smcSocketPath())),
                           HardwareInfo::current(*system), system);
    }

    static machine::testing::SimulatedMachineOptions options(const std::string& profile) {
        machine::testing::SimulatedMachineOptions o;
        o.profile = profile;
        return o;
    }

    SimulatedMachine sim;
    // Initialised after sim because members follow declaration order, so the platform socket path
    // is already there.
    std::shared_ptr<platform::SystemServices> system =
        std::make_shared<platform::MachineSystemServices>(sim.platformSocketPath());
};

TEST(DiagnosticsOnTheMachine, CauseFromTheSystemLogSinceThisBoot) {
    struct Case {
        std::string profile;
        std::optional<Result> expected;
    };
    // Causes taken from the log come with code -1; the bool reads as whether the shutdown was
    // normal.
    const Case cases[] = {
        {"apple-silicon-laptop", Result{-1, "Normal - Restarted", true}},
        {"fanless-laptop", Result{-1, "Forced - SOC temperature over limit", false}},
        {"apple-silicon-desktop", std::nullopt},  // its panic belongs to an earlier boot
        {"intel-laptop", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        // A new machine per profile, so no log entries or keys carry over between cases.
        Machine m(c.profile);
        EXPECT_EQ(m.diagnostics().alternateShutdownCause(), c.expected);
    }
}

TEST(DiagnosticsOnTheMachine, OnlyEntriesOfTheBootFaultReporterCount) {
    Machine m("intel-laptop");
    // This DumpPanic entry, five seconds old, is the only one that counts, even though the two
    // below are newer.
    m.sim.command({{"cmd", "log"}, {"message", "boot faults: cpu_therm"}, {"process", "DumpPanic"}, {"secondsAgo", 5}});
    // Later, but from other processes or without the marker: not the cause.
    m.sim.command({{"cmd", "log"}, {"message", "boot faults: crash"}, {"process", "kernel"}, {"secondsAgo", 1}});
    m.sim.command({{"cmd", "log"}, {"message", "panic: rst"}, {"process", "DumpPanic"}, {"secondsAgo", 1}});
    // "cpu_therm" maps to the CPU temperature text.
    EXPECT_EQ(m.diagnostics().alternateShutdownCause(), (Result{-1, "Forced - CPU temperature over limit", false}));
}

TEST(DiagnosticsOnTheMachine, ShutdownSensorAndFanKeys) {
    Machine m("apple-silicon-laptop");
    auto d = m.diagnostics();
    EXPECT_EQ(d.lastShutdown(), (Result{5, "Normal - Software initiated shutdown", true}));
    EXPECT_EQ(d.sensorStatus(),
              (Diagnostics::StatusResult{"Temperature sensors appear to be working properly.", true}));

    // The byte 0x80 = 128 comes back as shutdown code 128 with the memory text.
    m.sim.command({{"cmd", "write"}, {"key", "MSSD"}, {"bytes", "80"}});
    // 0x0005 has bits 0 and 2 set, giving sensor groups 0 and 2.
    m.sim.command({{"cmd", "write"}, {"key", "SBF "}, {"bytes", "0005"}});
    // 0x0002 has bit 1 set, which matches fan number 1, the Right Fan.
    m.sim.command({{"cmd", "write"}, {"key", "FBAD"}, {"bytes", "0002"}});
    EXPECT_EQ(d.lastShutdown(), (Result{128, "Forced - Possible issue with the memory (RAM)", false}));
    EXPECT_EQ(d.sensorStatus(),
              (Diagnostics::StatusResult{"These sensors may not be working properly: sensor group 0, sensor group 2",
                                         false}));
    // Fan numbers 0 and 1 with the names that the FBAD bits are matched against.
    const std::vector<Diagnostics::Fan> fans{{"Left Side", "Left Fan", 0, 1200}, {"Right Side", "Right Fan", 1, 1200}};
    // With this flag true, the FBAD bit is reported as a fault on Right Fan.
    EXPECT_EQ(d.fanStatus(fans, true, {}, {}, 0, std::nullopt, 1, 30),
              (Diagnostics::StatusResult{"The hardware reports a fan fault: Right Fan.", false}));
    // This machine has no "MSSF": read as no fault.
    EXPECT_EQ(d.fanStatus(fans, false, {}, {}, 0, std::nullopt, 2, 30).text, "Fans appear to be working properly.");
}

TEST(DiagnosticsOnTheMachine, BatteryHealth) {
    {
        Machine m("intel-laptop");
        // This profile's battery starts out Fair at 734 cycles, which counts as not good.
        EXPECT_EQ(
            m.diagnostics().batteryHealth(),
            (Diagnostics::BatteryResult{"Condition: Fair - Service Recommended , Charge Cycle Count: 734", false}));
    }
    {
        Machine m("fanless-laptop");
        EXPECT_EQ(m.diagnostics().batteryHealth(),
                  (Diagnostics::BatteryResult{"Condition: Good , Charge Cycle Count: 87", true}));
        // Health, failure modes and cycle count change together; failure modes appear in
        // parentheses between the condition and the count.
        m.sim.command({{"cmd", "battery"},
                       {"set", {{"BatteryHealth", "Poor"}, {"BatteryFailureModes", {"Cell Imbalance"}}}},
                       {"cycleCount", 1012}});
        EXPECT_EQ(m.diagnostics().batteryHealth(),
                  (Diagnostics::BatteryResult{"Condition: Poor , (Cell Imbalance) , Charge Cycle Count: 1012", false}));
    }
    {
        Machine m("apple-silicon-desktop");
        // A machine without a battery still counts as good.
        EXPECT_EQ(m.diagnostics().batteryHealth(),
                  (Diagnostics::BatteryResult{"This Mac does not have an internal battery.", true}));
    }
}

}  // namespace
}  // namespace zel
