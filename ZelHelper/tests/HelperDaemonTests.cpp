// The real fan helper as the simulated machine's launch daemon: registered
// through the platform layer as the application registers it, approved by
// the operator, started, killed and started again by the service manager.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "HelperShared/HelperProtocol.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Services/MachineDaemonService.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/Polling.h"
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
// listens) gets more. The time it and this test waited for a processor is
// not counted against it, so a loaded machine does not fail it; a helper
// that answers or starts late for any other reason does.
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
    // within the machine's grace of 5 s, as a service manager gives it
    // (with the SMC answering, its hand-back takes milliseconds), or is
    // killed. One still there 4 s after the signal is looked at before then.
    const pid_t second = pid();
    service.unregister();
    EXPECT_EQ(service.status(), DaemonStatus::notRegistered);
    auto stopped = [&] { return sim.daemons().at(0).at("state") == "stopped"; };
    const std::string late = eventually(stopped, 4s) ? std::string() : evidence(second);
    ASSERT_TRUE(eventually(stopped, 20s)) << late;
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
