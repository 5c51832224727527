#pragma once

// The application core against the simulated machine and the real helper,
// for integration tests: its environment, the store's seams and the wait
// that lets the peers run in real time.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Services/DaemonService.h"
#include "Platform/Testing/Files.h"
#include "Platform/System/SystemServices.h"
#include "SMCKit/SMC.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Store/AppModel.h"
#include "ZelApp/Core/Store/HelperInstaller.h"
#include "ZelApp/Core/Store/HelperLink.h"
#include "ZelApp/Core/Store/Store.h"
#include "HelperShared/HelperProtocol.h"
#include "ZelHelper/testing/HelperProcess.h"

namespace zel::testing {

// Reads the machine's SMC and system services and talks to the helper
// served in its folder; the log tool is absent (`folder` holds no tool).
inline AppModelEnvironment machineAppEnvironment(rt::VirtualLoop& loop, AppSettings& settings,
                                                 const machine::testing::SimulatedMachine& sim,
                                                 const std::filesystem::path& folder) {
    AppModelEnvironment env;
    env.mainLoop = &loop;
    env.settings = &settings;
    env.system = platform::SystemServices::machine();
    env.hardware = HardwareInfo::current(*env.system);
    env.smc = std::make_shared<SMC>(SocketSMCTransport::open(sim.smcSocketPath()));
    env.helper = std::make_unique<HelperClientLink>(std::make_unique<HelperClient>(
        loop, HelperClient::Options{helper::testing::HelperProcess::socketPathIn(sim.directory()), ::getuid()}));
    env.logTool.path = (folder / "no-log-tool").string();
    return env;
}

// What the helper wrote to its log in the machine, for a failed test's
// output: the machine names a daemon's log by its label, and the text is
// read whole (a missing file streamed by its buffer silences what follows).
inline std::string helperLog(const machine::testing::SimulatedMachine& sim) {
    const auto log =
        std::filesystem::path(sim.directory()) / "daemons" / (std::string(HelperProtocol::helperLabel) + ".log");
    return std::filesystem::exists(log) ? readFile(log) : std::string("(none)");
}

// The real control adapter and the machine's service manager for the helper.
inline StoreSeams machineStoreSeams() {
    StoreSeams seams;
    seams.makeControl = MacControlAdapter::factory();
    seams.daemonService = [] { return platform::DaemonService::daemon(HelperInstaller::plistName()); };
    return seams;
}

// Runs the loop until `done` holds or `limit` of real time has passed; the
// application's time moves `step` seconds per turn, so by default it follows
// the real time of the peers and a longer step hurries the app's own pauses.
template <class Predicate>
bool waitWithPeers(rt::VirtualLoop& loop, Predicate done, std::chrono::milliseconds limit, double step = 0.02) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        loop.runUntilIdle();
        loop.advance(rt::fromSeconds(step));
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    loop.runUntilIdle();
    return done();
}

}  // namespace zel::testing
