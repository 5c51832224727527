// The platform layer's clients against the real simulator: the machine's
// facts, the system log tool and the service manager, as the application
// reaches them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Services/MachineDaemonService.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/Program.h"
#include "Platform/System/LogTool.h"
#include "Platform/System/MachineSystemServices.h"
#include "Platform/Testing/Polling.h"

#ifndef ZEL_STAND_IN_DAEMON
#error "ZEL_STAND_IN_DAEMON must name the stand-in daemon program"
#endif

using namespace zel;
using namespace zel::platform;
using zel::machine::testing::SimulatedMachine;
using zel::machine::testing::SimulatedMachineOptions;
using namespace std::chrono_literals;
using zel::testing::eventually;
using zel::testing::readFile;

namespace {

// The label the service manager knows the daemon by; options.daemons maps it to a program, and a
// label not listed answers notFound.
constexpr const char* kDaemon = "com.example.StandIn.plist";

struct ToolRun {
    // Stays -1 unless the run fills it in.
    int status = -1;
    std::string out;
};

// Runs a program with exactly these arguments and ZEL_MACHINE_DIR, as the
// application starts the log tool, and collects its standard output.
ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments, const std::string& machineDir) {
    // argv[0] is the program path, followed by the caller's arguments in order.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto run = zel::testing::runProgram(argv, {"ZEL_MACHINE_DIR=" + machineDir});
    return {run.status, run.out};
}

// What follows "boot faults" in the last output line that mentions it, the
// way the application reads the tool's answer.
std::string lastBootFaults(const std::string& output) {
    std::istringstream lines(output);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        std::string lower = line;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Searches a lowercased copy but slices the original line; 11 is the length of "boot
        // faults", so "Boot faults: rst" yields ": rst". A later match overwrites an earlier one,
        // and no match at all yields an empty string.
        if (const auto at = lower.find("boot faults"); at != std::string::npos) last = line.substr(at + 11);
    }
    return last;
}

// Signal 0 only tests that the process exists; pid <= 0 is excluded because kill addresses process
// groups for 0 and negative values.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

pid_t daemonPid(SimulatedMachine& sim) {
    const Json pid = sim.daemons().at(0).at("pid");
    // A non-number pid, as reported for a daemon that is not running, becomes 0, which these tests
    // read as "no process".
    return pid.is_number() ? pid.get<pid_t>() : 0;
}

}  // namespace

// Each profile's facts are read through MachineSystemServices over the platform socket.
// std::nullopt means the name or property does not exist on that machine, as with the Arm and GPU
// entries of intel-laptop.
TEST(PlatformClients, ReadEachMachinesFactsAsTheProfileGivesThem) {
    struct Expected {
        const char* profile;
        const char* model;
        std::optional<int32_t> arm64;
        std::optional<int32_t> performanceCores;
        int32_t physicalCores;
        std::optional<int64_t> gpuCores;
        bool battery;
        size_t hidSensors;
    };
    const Expected machines[] = {
        {"apple-silicon-laptop", "MacBookPro18,1", 1, 8, 10, 16, true, 21},
        {"apple-silicon-desktop", "Macmini9,1", 1, 4, 8, 8, false, 9},
        {"fanless-laptop", "MacBookAir10,1", 1, 4, 8, 7, true, 11},
        {"intel-laptop", "MacBookPro11,4", std::nullopt, std::nullopt, 4, std::nullopt, true, 0},
    };
    for (const auto& e : machines) {
        SCOPED_TRACE(e.profile);
        SimulatedMachineOptions options;
        options.profile = e.profile;
        SimulatedMachine sim(options);
        MachineSystemServices system(sim.platformSocketPath());
        // Byte reads return the raw value with its terminating zero, hence the appended '\0'.
        EXPECT_EQ(system.sysctlBytes("hw.model"), std::string(e.model) + '\0');
        EXPECT_EQ(system.sysctlInt32("hw.optional.arm64"), e.arm64);
        EXPECT_EQ(system.sysctlInt32("hw.perflevel0.physicalcpu"), e.performanceCores);
        EXPECT_EQ(system.sysctlInt32("hw.physicalcpu"), e.physicalCores);
        // value_or(0) makes a missing value fail the comparison instead of throwing.
        EXPECT_GT(system.sysctlInt64("hw.memsize").value_or(0), 4'000'000'000);
        EXPECT_TRUE(system.sysctlBytes("machdep.cpu.brand_string"));
        const auto gpu = system.registryProperty("AGXAccelerator", "gpu-core-count");
        EXPECT_EQ(gpu ? std::optional(gpu->get<int64_t>()) : std::nullopt, e.gpuCores);
        EXPECT_EQ(system.registryProperty("AppleSmartBattery", "CycleCount").has_value(), e.battery);
        const auto sources = system.powerSources();
        ASSERT_TRUE(sources);
        // Battery profiles give a non-empty list; the desktop gives an empty list, not a missing
        // one.
        EXPECT_EQ(!sources->empty(), e.battery);
        const auto services = system.thermalServices();
        ASSERT_TRUE(services);
        EXPECT_EQ(services->size(), e.hidSensors);

        const auto boot = system.sysctlTimeValue("kern.boottime");
        ASSERT_TRUE(boot);
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        EXPECT_LT(boot->seconds, now - 600) << "booted well before the simulator started";
    }
}

// Operator commands sent through sim.command unplug the adapter, change the battery, set the
// thermal state and remove a sysctl name. After 60 s at full load, the client sees every change.
TEST(PlatformClients, SeeWhatTheOperatorChangesWhileTheMachineRuns) {
    SimulatedMachine sim;
    MachineSystemServices system(sim.platformSocketPath());
    EXPECT_EQ(system.providingPowerSourceType(), "AC Power");
    EXPECT_EQ(system.thermalState(), 0);
    // Baseline temperature of the first HID service, or 0 if it has none.
    const double idle = system.thermalServices()->at(0).temperature.value_or(0);

    sim.command({{"cmd", "adapter"}, {"connected", false}});
    sim.command({{"cmd", "battery"}, {"set", {{"BatteryHealth", "Poor"}}}, {"cycleCount", 1200}});
    sim.command({{"cmd", "thermalState"}, {"value", 2}});
    sim.command({{"cmd", "sysctl"}, {"name", "hw.perflevel0.physicalcpu"}, {"remove", true}});
    sim.setLoad(1);
    sim.advance(60);

    EXPECT_EQ(system.providingPowerSourceType(), "Battery Power");
    EXPECT_EQ(system.powerSources()->at(0)["BatteryHealth"], "Poor");
    EXPECT_EQ(system.registryProperty("AppleSmartBattery", "CycleCount"), Json(1200));
    EXPECT_EQ(system.thermalState(), 2);
    EXPECT_EQ(system.sysctlInt32("hw.perflevel0.physicalcpu"), std::nullopt);
    EXPECT_GT(system.thermalServices()->at(0).temperature.value_or(0), idle + 10) << "the HID sensors heat up";
}

TEST(PlatformClients, TheLogToolAnswersTheBootFaultQueryFromTheRunningMachine) {
    SimulatedMachine sim;  // apple-silicon-laptop: "rst" logged 21 s after the boot
    MachineSystemServices system(sim.platformSocketPath());
    const auto boot = system.sysctlTimeValue("kern.boottime");
    ASSERT_TRUE(boot);
    // The window covers exactly the time since boot, so entries from the boot before fall outside
    // it.
    auto query = [&] {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        char window[32];
        // Rounded to whole seconds: a gap of 5421.4 s becomes "5421s".
        std::snprintf(window, sizeof window, "%.0fs", now - static_cast<double>(boot->seconds));
        return runTool(
            logToolPath(),
            {"show", "--predicate",
             R"(processImagePath CONTAINS[c] "DumpPanic" && eventMessage CONTAINS[c] "boot faults")", "--last", window},
            sim.directory());
    };

    ToolRun run = query();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lastBootFaults(run.out), ": rst") << run.out;
    EXPECT_EQ(run.out.find("sochot"), std::string::npos) << "the boot before is outside the window";
    EXPECT_EQ(run.out.find("kernel:"), std::string::npos) << "another process's entry";

    // An injected entry is appended to the live log and becomes the last match.
    sim.command({{"cmd", "log"}, {"message", "boot faults: crash"}});
    run = query();
    EXPECT_EQ(lastBootFaults(run.out), ": crash") << run.out;

    sim.command({{"cmd", "log"}, {"clear", true}});
    run = query();
    EXPECT_EQ(run.status, 0);
    // Only the echoed filter mentions it, and nothing follows but the quotes.
    EXPECT_EQ(lastBootFaults(run.out), "\"\"") << run.out;

    const std::string folder = sim.directory();
    // The directory outlives the stopped simulator. The tool then exits 69 with no output, and a
    // --last that is not a duration exits 64.
    sim.stop();
    run = runTool(logToolPath(), {"show", "--last", "60s"}, folder);
    EXPECT_EQ(run.status, 69);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(runTool(logToolPath(), {"show", "--last", "soon"}, folder).status, 64);
}

// Lifecycle in order: the daemon starts unregistered, and registering without approval throws and
// leaves requiresApproval with no process. Approval starts it, and a SIGKILL brings a restart with
// a new pid. Unregister stops it with signal 15, and a second unregister throws. Re-registering
// needs no new approval, and stopping the simulator stops the running daemon.
TEST(PlatformClients, TheServiceManagerRunsARegisteredApprovedDaemonAndKeepsItRunning) {
    SimulatedMachineOptions options;
    options.daemons = {{kDaemon, ZEL_STAND_IN_DAEMON}};
    // Handed to the daemon's environment; it shows up as "greeting hello" in its log.
    options.daemonEnvironment = {"STAND_IN_GREETING=hello"};
    SimulatedMachine sim(options);
    MachineDaemonService daemon(kDaemon, sim.serviceManagerSocketPath());
    MachineDaemonService unknown("com.example.Unknown.plist", sim.serviceManagerSocketPath());
    // Path of the daemon's log file, taken from the simulator's daemon report.
    const std::string log = sim.daemons().at(0).at("log");

    EXPECT_EQ(daemon.status(), DaemonStatus::notRegistered);
    EXPECT_EQ(unknown.status(), DaemonStatus::notFound);
    try {
        daemon.registerService();
        ADD_FAILURE() << "registered without approval";
    } catch (const DaemonServiceError& e) {
        EXPECT_STREQ(e.what(), "Operation not permitted");
    }
    EXPECT_EQ(daemon.status(), DaemonStatus::requiresApproval);
    EXPECT_EQ(daemonPid(sim), 0);
    EXPECT_THROW(unknown.registerService(), DaemonServiceError);

    sim.daemon("approve", kDaemon);
    EXPECT_EQ(daemon.status(), DaemonStatus::enabled);
    // The daemon starts on its own schedule, so the log is polled until it appears.
    ASSERT_TRUE(eventually([&] { return readFile(log).find("started") != std::string::npos; })) << readFile(log);
    const pid_t first = daemonPid(sim);
    // The start line records the pid, the machine directory, the greeting from the environment,
    // "/" as working directory and a standard input that is not a terminal.
    EXPECT_NE(readFile(log).find("started pid " + std::to_string(first) + " dir " + sim.directory() +
                                 " greeting hello cwd / stdin-tty 0"),
              std::string::npos)
        << readFile(log);

    ::kill(first, SIGKILL);
    // Waits for a non-zero pid that differs from the killed one, which marks a completed restart.
    ASSERT_TRUE(eventually([&] {
        const pid_t now = daemonPid(sim);
        return now != 0 && now != first;
    }));
    const pid_t second = daemonPid(sim);
    ASSERT_TRUE(
        eventually([&] { return readFile(log).find("started pid " + std::to_string(second)) != std::string::npos; }));
    EXPECT_EQ(sim.daemons().at(0).at("restarts"), 1);
    EXPECT_EQ(sim.daemons().at(0).at("lastExit"), "signal 9");

    daemon.unregister();
    EXPECT_EQ(daemon.status(), DaemonStatus::notRegistered);
    ASSERT_TRUE(eventually([&] {
        return readFile(log).find("stopping pid " + std::to_string(second) + " on signal 15") != std::string::npos;
    })) << readFile(log);
    ASSERT_TRUE(eventually([&] { return sim.daemons().at(0).at("state") == "stopped"; }));
    try {
        daemon.unregister();
        ADD_FAILURE() << "unregistered twice";
    } catch (const DaemonServiceError& e) {
        EXPECT_STREQ(e.what(), "No such process");
    }

    // Approval stays; a daemon still running when the simulator stops is stopped with it.
    daemon.registerService();
    // Registration is enough here because the earlier approval is kept.
    ASSERT_TRUE(eventually([&] { return daemonPid(sim) != 0; }));
    const pid_t third = daemonPid(sim);
    ASSERT_TRUE(
        eventually([&] { return readFile(log).find("started pid " + std::to_string(third)) != std::string::npos; }));
    // stop() returns 0 and signals the still-running daemon with 15 before returning, so the pid
    // is gone afterwards.
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(readFile(log).find("stopping pid " + std::to_string(third) + " on signal 15"), std::string::npos);
    EXPECT_FALSE(alive(third));
}

// With autoApprove, registering enables the daemon and starts it with no approve call.
TEST(PlatformClients, AutoApprovalStartsADaemonAsItRegisters) {
    SimulatedMachineOptions options;
    options.daemons = {{kDaemon, ZEL_STAND_IN_DAEMON}};
    options.autoApprove = true;
    SimulatedMachine sim(options);
    MachineDaemonService daemon(kDaemon, sim.serviceManagerSocketPath());
    daemon.registerService();
    EXPECT_EQ(daemon.status(), DaemonStatus::enabled);
    EXPECT_TRUE(eventually([&] { return alive(daemonPid(sim)); }));
}
