// One full sample of the largest simulated machine's catalogue, against the
// real simulator process, next to the bare SMC and HID calls that sample
// makes: what the sensor code adds is the difference.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>

#include "MachineSim/Core/MachineProfile.h"
#include "MachineSim/Core/SmcProtocol.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/System/MachineSystemServices.h"
#include "SMCKit/SMCTransport.h"
#include "ZelCore/Sensors/SensorSampler.h"

using namespace zel;
namespace sim = zel::machine::sim;

namespace {

// The simulated machine with the most temperature sensors, SMC and HID.
std::string largestProfile() {
    std::string best;
    size_t most = 0;
    for (const auto& name : sim::builtInProfileNames()) {
        const auto profile = sim::MachineProfile::load(sim::resolveProfile(name));
        const auto count = profile.thermal.sensors.size() + profile.platform.thermalServices.size();
        if (count > most) {
            most = count;
            best = name;
        }
    }
    return best;
}

// The simulator, the sensor sources over it and a catalogue built once.
struct Bench {
    machine::testing::SimulatedMachine machine;
    sim::MachineProfile profile;
    std::shared_ptr<platform::SystemServices> system;
    std::shared_ptr<SMC> smc;
    std::shared_ptr<SensorReader> reader;
    HardwareInfo hardware;
    SensorCatalog catalog;

    static machine::testing::SimulatedMachineOptions options(const std::string& profile) {
        machine::testing::SimulatedMachineOptions o;
        o.profile = profile;
        return o;
    }

    explicit Bench(const std::string& name)
        : machine(options(name)), profile(sim::MachineProfile::load(sim::resolveProfile(name))) {
        // The sources as the application finds them, under the machine folder.
        ::setenv("ZEL_MACHINE_DIR", machine.directory().c_str(), 1);
        system = std::make_shared<platform::MachineSystemServices>();
        hardware = HardwareInfo::current(*system);
        smc = std::make_shared<SMC>();
        reader = std::make_shared<SensorReader>(smc, std::make_shared<HIDThermal>(system));
        catalog = SensorSampler::standardRead(*reader, hardware, {}, true).catalog;
    }
};

Bench& bench() {
    static Bench b(largestProfile());
    return b;
}

void report(benchmark::State& state, const Bench& b) {
    state.counters["sensors"] = static_cast<double>(b.catalog.sensors.size());
    state.SetLabel(b.profile.name);
}

// The calls one sample makes, sent bare: one SMC read block per SMC sensor
// over a connection of its own, and one enumeration of the HID sensors.
class RawCalls {
public:
    explicit RawCalls(Bench& b) : bench_(b), transport_(SocketSMCTransport::open()) {
        for (const auto& sensor : b.catalog.sensors) {
            if (!SensorReader::isSMCKey(sensor.key)) continue;
            const auto code = *SMCKeyCode::fromText(sensor.key);
            SMCBlock block{};
            sim::put32(block, sim::block::key, code.raw);
            sim::put32(block, sim::block::size, b.smc->keyInfo(code).size);
            block[sim::block::command] = sim::command::readKey;
            blocks_.push_back(block);
        }
    }

    bool operator()() {
        bool ok = true;
        for (const auto& in : blocks_) {
            SMCBlock out{};
            ok = transport_->call(in, out) == 0 && out[sim::block::result] == 0 && ok;
            benchmark::DoNotOptimize(out);
        }
        auto services = bench_.system->thermalServices();
        benchmark::DoNotOptimize(services);
        return ok && services.has_value();
    }

private:
    Bench& bench_;
    std::unique_ptr<SocketSMCTransport> transport_;
    std::vector<SMCBlock> blocks_;
};

// A whole sample as the application takes one: handed to the sensor queue,
// read there, and handed back to the main loop.
class QueuedSample {
public:
    explicit QueuedSample(Bench& b) : bench_(b), sampler_(loop_, b.reader, b.hardware) {}

    bool operator()() {
        std::optional<SensorSampler::Snapshot> snapshot;
        sampler_.sample(bench_.catalog, false, [&](SensorSampler::Snapshot s) { snapshot = std::move(s); });
        return loop_.runUntil([&] { return snapshot.has_value(); }) &&
               snapshot->temperatures.size() == bench_.catalog.sensors.size();
    }

private:
    Bench& bench_;
    rt::VirtualLoop loop_;
    SensorSampler sampler_;
};

void BM_RawCallsOfOneSample(benchmark::State& state) {
    RawCalls raw(bench());
    for (auto _ : state)
        if (!raw()) state.SkipWithError("a call failed");
    report(state, bench());
}
BENCHMARK(BM_RawCallsOfOneSample)->UseRealTime();

// The same calls made from a queue of their own, as the sampler makes them:
// the floor for a sample that may not block the main loop.
void BM_RawCallsOnAQueue(benchmark::State& state) {
    RawCalls raw(bench());
    rt::SerialQueue queue(SensorSampler::queueLabel);
    for (auto _ : state)
        if (!queue.sync([&] { return raw(); })) state.SkipWithError("a call failed");
    report(state, bench());
}
BENCHMARK(BM_RawCallsOnAQueue)->UseRealTime();

// The sampler's read of the catalogue, on the calling thread.
void BM_StandardRead(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        auto snapshot = SensorSampler::standardRead(*b.reader, b.hardware, b.catalog, false);
        if (snapshot.temperatures.size() != b.catalog.sensors.size()) state.SkipWithError("a sensor did not read");
        benchmark::DoNotOptimize(snapshot);
    }
    report(state, b);
}
BENCHMARK(BM_StandardRead)->UseRealTime();

void BM_SampleThroughTheQueue(benchmark::State& state) {
    QueuedSample sample(bench());
    for (auto _ : state)
        if (!sample()) state.SkipWithError("no full hand-back");
    report(state, bench());
}
BENCHMARK(BM_SampleThroughTheQueue)->UseRealTime();

// CPU time of this whole process (every thread, the sensor queue's too).
std::chrono::nanoseconds processCPU() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The bare calls, the read on this thread and the sample through the queue
// in turn, so that a busy machine slows them alike. The counters are each
// one's wall time per sample and the process CPU time it cost, and the
// read's and the sample's figures over the bare calls' ones. Wall time
// includes waking the sensor queue and the main loop, which on a virtual
// machine with idle cores is most of the difference; CPU time is what the
// sampling code itself costs.
void BM_SampleOverRawCalls(benchmark::State& state) {
    Bench& b = bench();
    RawCalls raw(b);
    QueuedSample sample(b);
    using Clock = std::chrono::steady_clock;
    Clock::duration rawTime{}, readTime{}, sampleTime{};
    std::chrono::nanoseconds rawCPU{}, readCPU{}, sampleCPU{};
    for (auto _ : state) {
        const auto c0 = processCPU();
        const auto t0 = Clock::now();
        bool ok = raw();
        const auto t1 = Clock::now();
        const auto c1 = processCPU();
        ok = SensorSampler::standardRead(*b.reader, b.hardware, b.catalog, false).temperatures.size() ==
                 b.catalog.sensors.size() && ok;
        const auto t2 = Clock::now();
        const auto c2 = processCPU();
        ok = sample() && ok;
        const auto t3 = Clock::now();
        const auto c3 = processCPU();
        if (!ok) state.SkipWithError("a read failed");
        rawTime += t1 - t0;
        readTime += t2 - t1;
        sampleTime += t3 - t2;
        rawCPU += c1 - c0;
        readCPU += c2 - c1;
        sampleCPU += c3 - c2;
    }
    const auto us = [&](auto d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["raw_us"] = us(rawTime);
    state.counters["read_us"] = us(readTime);
    state.counters["sample_us"] = us(sampleTime);
    state.counters["read_ratio"] = us(readTime) / us(rawTime);
    state.counters["sample_ratio"] = us(sampleTime) / us(rawTime);
    state.counters["raw_cpu_us"] = us(rawCPU);
    state.counters["sample_cpu_us"] = us(sampleCPU);
    state.counters["read_cpu_ratio"] = us(readCPU) / us(rawCPU);
    state.counters["sample_cpu_ratio"] = us(sampleCPU) / us(rawCPU);
    report(state, b);
}
BENCHMARK(BM_SampleOverRawCalls)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
