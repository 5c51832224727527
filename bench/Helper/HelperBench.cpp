// The real helper binary serving the real simulated machine: what a client
// waits for a reply, how soon a fan write lands in the SMC, how soon the fans
// are back under automatic control after their client dies while another
// floods the helper, how soon the allowed client is served while a refused
// program knocks thousands of times a second (from this user, and from
// processes of another user that write before they hang up), and what the
// idle helper keeps resident.
#include <benchmark/benchmark.h>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Testing/Program.h"
#include "Platform/IPC/FrameCodec.h"
#include "SMCKit/FanKey.h"
#include "SMCKit/SMC.h"
#include "SMCKit/SMCKeys.h"
#include "ZelHelper/testing/ConnectFlood.h"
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
        while (smc.number(fanKey(0, FanKey::target)) != static_cast<double>(rpm)) {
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

// An allowed client that writes one-way requests as fast as the helper takes
// them: a blocking socket, so the flood runs exactly at the helper's pace.
class Flood {
public:
    Flood(const std::string& socketPath, const ipc::Dictionary& request) {
        fd_ = connectRaw(socketPath);
        if (fd_ < 0) return;
        std::vector<uint8_t> burst;
        for (int i = 0; i < 64; ++i) {
            const auto frame = ipc::encodeFrame({ipc::FrameKind::message, 0, request});
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        thread_ = std::thread([this, burst] {
            while (!stop_) {
                if (::send(fd_, burst.data(), burst.size(), MSG_NOSIGNAL) < 0) break;
                sent_ += 64;
            }
        });
    }
    ~Flood() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    uint64_t sent() const { return sent_; }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// From the moment a client that forced a fan closes its connection until
// the simulator reads the fans back under automatic control (the test mode
// switched off, the last step of the hand-back), while another client floods
// the helper: argument 0 no flood, 1 one-way pings, 2 one-way status requests
// (each reads every fan's keys from the SMC). Pings of the dying client in
// the same flood are timed too.
void BM_RestoreAfterClientDeathUnderFlood(benchmark::State& state) {
    Rig rig;
    SMC smc(SocketSMCTransport::open(rig.sim.smcSocketPath()));
    std::unique_ptr<Flood> flood;
    if (state.range(0) != 0) {
        ipc::Dictionary request;
        request.setBool(state.range(0) == 1 ? "ping" : "controlStatus", true);
        flood = std::make_unique<Flood>(rig.helper.socketPath(), request);
    }
    std::vector<double> restoreMicros, pingMicros;
    const uint64_t floodBefore = flood ? flood->sent() : 0;
    const auto floodStart = Clock::now();
    for (auto _ : state) {
        auto owner = std::make_unique<HelperTestClient>(rig.helper.socketPath());
        owner->send(requests::lease(0));  // the previous round's recovery latched
        owner->send(requests::testMode(true));
        owner->send(requests::fanMode(0, true));
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            if (!owner->ping()) state.SkipWithError("no ping reply");
            pingMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        if (smc.number(SMCKey::fanTestMode) != 1.0) {
            state.SkipWithError("the fan was not forced");
            break;
        }
        const auto start = Clock::now();
        owner.reset();
        const auto deadline = start + std::chrono::seconds(5);
        while (smc.number(SMCKey::fanTestMode) != 0.0) {
            if (Clock::now() > deadline) {
                state.SkipWithError("the fans were not handed back");
                break;
            }
        }
        restoreMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (flood) {
        const double seconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
        state.counters["flood_per_s"] = static_cast<double>(flood->sent() - floodBefore) / seconds;
    }
    std::sort(restoreMicros.begin(), restoreMicros.end());
    if (!restoreMicros.empty()) {
        state.counters["restore_median_ms"] = restoreMicros[restoreMicros.size() / 2] / 1000;
        state.counters["restore_max_ms"] = restoreMicros.back() / 1000;
    }
    std::sort(pingMicros.begin(), pingMicros.end());
    if (!pingMicros.empty()) {
        state.counters["ping_median_ms"] = pingMicros[pingMicros.size() / 2] / 1000;
        state.counters["ping_max_ms"] = pingMicros.back() / 1000;
    }
}
BENCHMARK(BM_RestoreAfterClientDeathUnderFlood)->Arg(0)->Arg(1)->Arg(2)->Iterations(30)->UseRealTime();

// Each iteration, from connect until the first reply of an allowed client
// that connects anew (the helper must admit it and answer a ping); the
// median and worst of those times, and how many connects got no answer.
void timeConnects(benchmark::State& state, const std::string& socketPath) {
    std::vector<double> micros;
    int failures = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            HelperTestClient client(socketPath);
            if (client.ping())
                micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            else
                ++failures;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["connect_median_ms"] = micros[micros.size() / 2] / 1000;
        state.counters["connect_max_ms"] = micros.back() / 1000;
    }
    state.counters["connect_failures"] = failures;
}

// A program that is not allowed (Python's, as any the user runs) connecting
// and hanging up at a steady rate for `seconds`; it prints how many connects
// it made and how many failed.
constexpr const char* knocker =
    "import socket, sys, time\n"
    "path, rate, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])\n"
    "made = failed = 0\n"
    "start = time.monotonic()\n"
    "while time.monotonic() - start < seconds:\n"
    "    due = start + made / rate\n"
    "    now = time.monotonic()\n"
    "    if now < due: time.sleep(due - now)\n"
    "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
    "    try: s.connect(path)\n"
    "    except OSError: failed += 1\n"
    "    s.close()\n"
    "    made += 1\n"
    "print(made, failed)\n";

// From connect until the first reply of an allowed client that connects
// anew each time (the helper must admit it and answer a ping), while a
// refused program knocks at the rate given (connects per second; 0 none).
// Also counts the helper's refusal lines in the log meanwhile.
void BM_ConnectUnderRefusedFlood(benchmark::State& state) {
    Rig rig;
    const double rate = static_cast<double>(state.range(0));
    constexpr double floodSeconds = 6;
    zel::testing::ProgramRun knocks;
    std::thread flood;
    if (rate > 0) {
        flood = std::thread([&] {
            knocks = zel::testing::runProgram({"/usr/bin/python3", "-c", knocker, rig.helper.socketPath(),
                                               std::to_string(rate), std::to_string(floodSeconds)},
                                              {});
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    timeConnects(state, rig.helper.socketPath());
    if (flood.joinable()) flood.join();
    if (rate > 0) {
        long made = 0, failed = 0;
        std::sscanf(knocks.out.c_str(), "%ld %ld", &made, &failed);
        state.counters["refused_per_s"] = static_cast<double>(made) / floodSeconds;
        state.counters["refused_connect_failures"] = static_cast<double>(failed);
    }
    const std::string log = rig.helper.logText();
    size_t lines = 0;
    for (size_t at = log.find("Rejected XPC peer"); at != std::string::npos; at = log.find("Rejected XPC peer", at + 1))
        ++lines;
    state.counters["refusal_log_lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ConnectUnderRefusedFlood)->Arg(0)->Arg(10000)->Iterations(80)->UseRealTime();

// From connect until the first reply of the allowed client, connecting anew
// 20 times (as the application does after either side restarted), while the
// number of flooding processes given (0: none) run as another, unprivileged
// user (nobody), each connecting, writing a ping and hanging up as fast as it
// can. Failures are connects that ended without an answer.
void BM_ConnectUnderForeignUserFlood(benchmark::State& state) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) {
        state.SkipWithError("needs root and the user nobody, to flood as another user");
        return;
    }
    Rig rig;
    // The socket's folder is open to every user, as on a real machine.
    std::filesystem::permissions(rig.sim.directory(), std::filesystem::perms(0711));
    const int processes = static_cast<int>(state.range(0));
    std::unique_ptr<ConnectFlood> flood;
    if (processes > 0) {
        flood = std::make_unique<ConnectFlood>(rig.helper.socketPath(), processes,
                                               zel::testing::RunAs{nobody->pw_uid, nobody->pw_gid});
        if (!flood->running()) state.SkipWithError("the flood did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const auto floodStart = Clock::now();
    timeConnects(state, rig.helper.socketPath());
    if (flood) {
        const double seconds = std::chrono::duration<double>(Clock::now() - floodStart).count() + 0.5;
        flood->stop();
        state.counters["flood_per_s_each"] = static_cast<double>(flood->connected()) / seconds / processes;
        state.counters["flood_errors"] = static_cast<double>(flood->failed());
    }
    const std::string log = rig.helper.logText();
    state.counters["log_lines"] = static_cast<double>(std::count(log.begin(), log.end(), '\n'));
}
BENCHMARK(BM_ConnectUnderForeignUserFlood)->Arg(0)->Arg(1)->Arg(4)->Iterations(20)->UseRealTime();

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
