// The real helper binary serving the real simulated machine: what a client
// waits for a reply, how soon a fan write lands in the SMC, and what the
// idle helper keeps resident.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "SMCKit/SMC.h"
#include "ZelHelper/testing/HelperProcess.h"
#include "ZelHelper/testing/HelperTestClient.h"

using namespace zel;
using namespace zel::helper::testing;
using zel::machine::testing::SimulatedMachine;
using Clock = std::chrono::steady_clock;

namespace {

// The simulator (in manual time, so nothing but the helper moves its keys)
// and the helper, which admits this program as its client.
struct Rig {
    SimulatedMachine sim;
    HelperProcess helper;

    Rig()
        : sim(options()),
          helper(HelperProcessOptions{sim.directory(), {HelperProcess::selfExecutable()}, std::nullopt}) {}

    static machine::testing::SimulatedMachineOptions options() {
        machine::testing::SimulatedMachineOptions o;
        o.writerExecutable = std::filesystem::canonical(HelperProcess::binaryPath()).string();
        return o;
    }
};

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// A "ping" sent expecting a reply, until the reply is handed to the
// client's own queue, as the application's client receives it.
void BM_PingRoundTrip(benchmark::State& state) {
    Rig rig;
    HelperTestClient client(rig.helper.socketPath());
    if (!client.ping()) state.SkipWithError("the helper does not answer");
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!client.ping()) state.SkipWithError("no reply");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

// A target write, from the moment the client sends it until the fan's target
// key reads the new value at the simulator. The benchmark reads the key over
// an SMC connection of its own, back to back, so the figure is an upper
// bound by at most one read.
void BM_WriteReachesSimulator(benchmark::State& state) {
    Rig rig;
    HelperTestClient client(rig.helper.socketPath());
    client.send(requests::testMode(true));
    client.send(requests::fanMode(0, true));
    if (!client.ping()) state.SkipWithError("the helper does not answer");
    SMC smc(SocketSMCTransport::open(rig.sim.smcSocketPath()));

    std::vector<double> micros;
    uint64_t rpm = 3000;
    for (auto _ : state) {
        rpm = rpm == 3000 ? 3100 : 3000;
        const auto start = Clock::now();
        client.send(requests::target(0, rpm));
        const auto deadline = start + std::chrono::seconds(5);
        while (smc.number("F0Tg") != static_cast<double>(rpm)) {
            if (Clock::now() > deadline) {
                state.SkipWithError("the write never arrived");
                break;
            }
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_WriteReachesSimulator)->UseRealTime();

// VmRSS of the helper once it has started, served one client and sat idle
// through a few watchdog ticks.
void BM_IdleHelperResidentMemory(benchmark::State& state) {
    Rig rig;
    {
        HelperTestClient client(rig.helper.socketPath());
        if (!client.ping()) state.SkipWithError("the helper does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    long kilobytes = 0;
    for (auto _ : state) kilobytes = rig.helper.residentKilobytes();
    state.counters["VmRSS_kB"] = static_cast<double>(kilobytes);
}
BENCHMARK(BM_IdleHelperResidentMemory)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
