// One SMC read call: the floor that sampling figures are compared with.
#include <benchmark/benchmark.h>

#include "MachineSim/Client/SmcWireClient.h"
#include "MachineSim/Core/SmcProtocol.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "SMCKit/FanKey.h"

using namespace zel::machine::sim;
using zel::machine::testing::SimulatedMachine;

namespace {

CallBlock readCall(std::string_view key, uint32_t size) {
    CallBlock b{};
    put32(b, block::key, *keyCode(key));
    put32(b, block::size, size);
    b[block::command] = command::readKey;
    return b;
}

// A round trip to the real simulator process over its Unix socket: one
// 80-byte block out, one back, on a connection kept open.
void BM_SmcReadCallOverSocket(benchmark::State& state) {
    SimulatedMachine sim;
    SmcWireClient client(sim.smcSocketPath());
    const CallBlock in = readCall(zel::fanKey(0, zel::FanKey::actual), 4);
    for (auto _ : state) {
        auto out = client.call(in);
        if (out[block::result] != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SmcReadCallOverSocket)->UseRealTime();

// The same call answered in process: what the socket adds is the difference.
void BM_SmcReadCallInProcess(benchmark::State& state) {
    Machine machine(MachineProfile::load(resolveProfile("apple-silicon-laptop")));
    const CallBlock in = readCall(zel::fanKey(0, zel::FanKey::actual), 4);
    for (auto _ : state) {
        auto out = handleCall(machine, in, false);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SmcReadCallInProcess);

}  // namespace

BENCHMARK_MAIN();
