// The real fan helper as the simulated machine's launch daemon: registered
// through the platform layer as the application registers it, approved by
// the operator, started, killed and started again by the service manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "HelperShared/HelperProtocol.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Machine/MachineEndpoint.h"
#include "Platform/Services/MachineDaemonService.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/Polling.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelHelper/testing/HelperProcess.h"
#include "ZelHelper/testing/HelperTestClient.h"

using namespace zel;
using namespace zel::platform;
using namespace std::chrono_literals;
using zel::helper::testing::HelperProcess;
using zel::helper::testing::HelperTestClient;
using zel::helper::testing::monotonicSeconds;
using zel::helper::testing::processSnapshot;
using zel::helper::testing::thisThreadWaitedForProcessor;
using zel::helper::testing::waitedForProcessor;
using zel::testing::eventually;
using zel::testing::readFile;
using zel::machine::testing::SimulatedMachine;
using zel::machine::testing::SimulatedMachineOptions;

namespace {

const std::string kPlist = std::string(HelperProtocol::helperLabel) + ".plist";

// The helper answers a ping over its socket: it runs and serves. The
// service manager starts it in a session of its own, which the kernel
// schedules as a group of its own: on two cores kept busy its threads have
// waited seconds for a processor, so an answer is waited for as long as a
// loaded machine needs (a helper that does not listen is told at once).
std::optional<uint64_t> ping(const std::string& socketPath) {
    try {
        HelperTestClient client(socketPath);
        return client.ping(30s);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// How long the helper may take of its own: the application takes one that
// does not answer a ping within 2 s for one that did not respond; a start
// (the program loaded, up to 0.5 s for who is at the machine, then it
// listens) gets more. The time its queue (which starts it and answers) and
// this test waited for a processor is not counted against it, so a loaded
// machine does not fail it; a helper that answers or starts late for any
// other reason does.
constexpr double answerBound = 2;
constexpr double startBound = 5;

// A ping's answer and the seconds it took of the helper's own.
struct TimedAnswer {
    std::optional<uint64_t> version;
    double ownSeconds = 0;
};
TimedAnswer timedPing(const std::string& socketPath, pid_t helper) {
    const double helperWaited = waitedForProcessor(helper), selfWaited = thisThreadWaitedForProcessor();
    const double asked = monotonicSeconds();
    const auto version = ping(socketPath);
    const double took = monotonicSeconds() - asked;
    return {version, took - (waitedForProcessor(helper) - helperWaited) - (thisThreadWaitedForProcessor() - selfWaited)};
}

// Waits up to a minute for the helper the machine runs to answer; the
// seconds of its own from its start to its first answer, none without one.
std::optional<double> startAnswered(SimulatedMachine& sim, const std::string& socketPath) {
    const double selfWaited = thisThreadWaitedForProcessor();
    if (!eventually([&] { return ping(socketPath).has_value(); }, 60s)) return std::nullopt;
    const double answeredAt = monotonicSeconds();
    const Json daemon = sim.daemons().at(0);
    if (!daemon.at("pid").is_number()) return std::nullopt;
    return answeredAt - daemon.at("startedAt").get<double>() - waitedForProcessor(daemon.at("pid").get<pid_t>()) -
           (thisThreadWaitedForProcessor() - selfWaited);
}

}  // namespace

TEST(HelperDaemon, RegisteredApprovedStartedKilledAndStartedAgain) {
    const std::string helper = std::filesystem::canonical(HelperProcess::binaryPath()).string();
    SimulatedMachineOptions options;
    options.writerExecutable = helper;
    options.daemons = {{kPlist, helper}};
    options.daemonEnvironment = HelperProcess::clientEnvironment({HelperProcess::selfExecutable()});
    options.daemonEnvironment.push_back("ZEL_LOG_STDERR=1");
    constexpr double grace = 5;
    options.daemonStopSeconds = 60;
    SimulatedMachine sim(options);
    const std::string socket = HelperProcess::socketPathIn(sim.directory());
    const std::string log = sim.daemons().at(0).at("log");
    auto pid = [&] {
        const Json p = sim.daemons().at(0).at("pid");
        return p.is_number() ? p.get<pid_t>() : 0;
    };
    // A helper that does not answer is looked at before the machine stops
    // it: its log, and what it and each of its threads is doing.
    auto evidence = [&](pid_t helperPid) {
        return readFile(log) + (helperPid > 0 ? processSnapshot(helperPid) : "No helper runs\n");
    };

    MachineDaemonService service(kPlist, sim.serviceManagerSocketPath());
    EXPECT_EQ(service.status(), DaemonStatus::notRegistered);
    EXPECT_THROW(service.registerService(), DaemonServiceError);
    EXPECT_EQ(service.status(), DaemonStatus::requiresApproval);

    // Started at once, and answering soon after, less what a loaded
    // machine kept it waiting.
    const auto expectStartsSoon = [&] {
        const auto started = startAnswered(sim, socket);
        ASSERT_TRUE(started) << evidence(pid());
        RecordProperty("startSeconds", std::to_string(*started));
        EXPECT_LE(*started, startBound) << evidence(pid());
        const auto answer = timedPing(socket, pid());
        EXPECT_EQ(answer.version, 4u) << evidence(pid());
        RecordProperty("pingSeconds", std::to_string(answer.ownSeconds));
        EXPECT_LE(answer.ownSeconds, answerBound) << evidence(pid());
    };

    sim.daemon("approve", kPlist);
    EXPECT_EQ(service.status(), DaemonStatus::enabled);
    ASSERT_NO_FATAL_FAILURE(expectStartsSoon());
    const pid_t first = pid();
    ASSERT_GT(first, 0);

    ::kill(first, SIGKILL);
    ASSERT_TRUE(eventually([&] {
        const pid_t now = pid();
        return now != 0 && now != first;
    })) << readFile(log);
    ASSERT_NO_FATAL_FAILURE(expectStartsSoon());
    EXPECT_EQ(sim.daemons().at(0).at("restarts"), 1);

    // Unregistering stops it with SIGTERM: it hands the fans back and goes
    // within the 5 s grace a service manager gives it (with the SMC
    // answering, its hand-back takes milliseconds). One still there once
    // the grace is over is looked at then: this machine kills it only
    // later, so that looking (which pauses it) never turns a helper that
    // ends in time into one killed.
    const pid_t second = pid();
    service.unregister();
    EXPECT_EQ(service.status(), DaemonStatus::notRegistered);
    auto stopped = [&] { return sim.daemons().at(0).at("state") == "stopped"; };
    const bool inGrace = eventually(stopped, std::chrono::milliseconds(static_cast<int>(grace * 1000)));
    const std::string late = inGrace ? std::string() : evidence(second);
    EXPECT_TRUE(inGrace) << late;
    ASSERT_TRUE(eventually(stopped, 60s)) << late;
    EXPECT_EQ(sim.daemons().at(0).at("lastExit"), "exit 0") << (late.empty() ? readFile(log) : late);
    EXPECT_NE(::kill(second, 0), 0);
    EXPECT_FALSE(ping(socket));

    // Registered again, it needs no new approval. When the machine shuts
    // down it stops the helper first, while the SMC still serves the
    // helper's hand-back.
    service.registerService();
    ASSERT_NO_FATAL_FAILURE(expectStartsSoon());
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(readFile(log).find("Automatic restored before exit"), std::string::npos) << readFile(log);
}

namespace {

// When `pid` runs `program` (CLOCK_MONOTONIC seconds, seen within
// microseconds of the exec); none when it does not within a loaded
// machine's time.
std::optional<double> execedAt(pid_t pid, const std::string& program) {
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const double giveUpAt = monotonicSeconds() + 30;
    std::array<char, 4096> target{};
    while (monotonicSeconds() < giveUpAt) {
        const ssize_t n = ::readlink(exe.c_str(), target.data(), target.size());
        if (n > 0 && std::string_view(target.data(), static_cast<size_t>(n)) == program) return monotonicSeconds();
        if (n < 0 && errno == ENOENT) return std::nullopt;  // gone before it ran the helper
    }
    return std::nullopt;
}

}  // namespace

// A stop can come at any instant of a helper's start: sent by whoever may
// stop it, or by the service manager itself (the approval withdrawn, an
// unregister, the machine's shutdown) as soon as it started the helper. One
// that comes before the helper's main has watched its stop signals, while
// the program is still being loaded, waits for it and is handed back and
// logged like any other. Each case starts from fans an earlier run left
// forced; the machine outlives every stop but its own shutdown.
TEST(HelperDaemon, AStopInTheFirstMillisecondsAfterTheExecHandsTheFansBack) {
    const std::string helper = std::filesystem::canonical(HelperProcess::binaryPath()).string();
    const zel::testing::TempFolder logs("zel-early-stop-");
    struct Stop {
        const char* name;
        int told;  // the signal the helper gets
        std::function<void(SimulatedMachine&, pid_t)> send;
        bool machineEnds = false;
    };
    const auto askServiceManager = [](SimulatedMachine& sim, const std::string& op) {
        EXPECT_TRUE(zel::machine::exchangeLine(sim.serviceManagerSocketPath(),
                                               R"({"op":")" + op + R"(","name":")" + kPlist + R"("})", 10s));
    };
    const auto kill = [](int signo) { return [signo](SimulatedMachine&, pid_t pid) { ::kill(pid, signo); }; };
    const std::vector<Stop> stops{
        {"SIGTERM", SIGTERM, kill(SIGTERM)},
        {"SIGINT", SIGINT, kill(SIGINT)},
        {"SIGHUP", SIGHUP, kill(SIGHUP)},
        {"revoke", SIGTERM, [](SimulatedMachine& sim, pid_t) { sim.daemon("revoke", kPlist); }},
        {"unregister", SIGTERM, [&](SimulatedMachine& sim, pid_t) { askServiceManager(sim, "unregister"); }},
        {"shutdown", SIGTERM, [](SimulatedMachine& sim, pid_t) { sim.signal(SIGTERM); }, true},
    };
    std::string outcomes;
    for (const auto& stop : stops) {
        for (const int delayMs : {0, 1, 2, 5}) {
            const std::string name = std::string(stop.name) + "+" + std::to_string(delayMs) + "ms";
            SCOPED_TRACE(name);
            SimulatedMachineOptions options;
            options.writerExecutable = helper;
            options.daemons = {{kPlist, helper}};
            options.daemonEnvironment = HelperProcess::clientEnvironment({HelperProcess::selfExecutable()});
            options.daemonEnvironment.push_back("ZEL_LOG_STDERR=1");
            options.autoApprove = true;
            // Whether the helper ends by itself is checked here, not how soon.
            options.daemonStopSeconds = 60;
            options.logPath = (logs / (name + ".log")).string();
            SimulatedMachine sim(options);
            const std::string log = sim.daemons().at(0).at("log");
            // What an earlier run left: every fan forced, one to a speed.
            for (const auto& [key, value] : {std::pair{"Ftst", 1.0}, {"F0Md", 1.0}, {"F1Md", 1.0}, {"F0Tg", 4000.0}})
                sim.write(key, value);
            ASSERT_EQ(sim.fans().at(0).at("mode"), "forced");

            sim.daemon("register", kPlist);
            const Json started = sim.daemons().at(0).at("pid");
            ASSERT_TRUE(started.is_number()) << sim.daemons().dump();
            const pid_t pid = started.get<pid_t>();
            const auto execAt = execedAt(pid, helper);
            ASSERT_TRUE(execAt) << readFile(options.logPath);
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(*execAt + delayMs / 1000.0))));
            stop.send(sim, pid);

            std::string lastExit;
            if (stop.machineEnds) {
                EXPECT_EQ(sim.stop(), 0);
                const std::string ended = "(pid " + std::to_string(pid) + ") ended: ";
                const std::string machineLog = readFile(options.logPath);
                const auto at = machineLog.find(ended);
                if (at != std::string::npos)
                    lastExit = machineLog.substr(at + ended.size(), machineLog.find('\n', at) - at - ended.size());
            } else {
                ASSERT_TRUE(eventually([&] { return !sim.daemons().at(0).at("lastExit").is_null(); }, 60s))
                    << readFile(log);
                // Read before the service manager starts it again (the
                // signals), which would hand back what this one left.
                const Json fans = sim.fans();
                lastExit = sim.daemons().at(0).at("lastExit");
                for (size_t fan = 0; fan < 2; ++fan)
                    EXPECT_EQ(fans.at(fan).at("mode"), "automatic") << fan << " " << readFile(log);
                EXPECT_EQ(sim.read("Ftst").at("value"), 0.0);
                EXPECT_TRUE(sim.request({{"cmd", "status"}}).value("ok", false)) << readFile(options.logPath);
            }
            EXPECT_EQ(lastExit, "exit 0") << readFile(options.logPath);
            const std::string helperLog = readFile(log);
            EXPECT_NE(helperLog.find("Signal " + std::to_string(stop.told) + ": restoring Automatic before exit"),
                      std::string::npos)
                << helperLog;
            EXPECT_NE(helperLog.find("Automatic restored before exit"), std::string::npos) << helperLog;
            EXPECT_EQ(readFile(options.logPath).find("zel-machine: stopping (") != std::string::npos,
                      stop.machineEnds)
                << readFile(options.logPath);
            outcomes += name + ": " + (lastExit.empty() ? "no exit seen" : lastExit) +
                        (helperLog.find("Automatic restored before exit") != std::string::npos ? ", handed back\n"
                                                                                                : ", not handed back\n");
        }
    }
    if (HasFailure()) std::cerr << outcomes;
}
