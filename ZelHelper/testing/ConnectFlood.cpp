/*
 * Starts Python processes that each loop connecting to the helper's socket and writing one ping
 * frame, counting successes and failures in memory. stop() sends every process SIGTERM, reads the
 * two counts each prints on its pipe, adds them up, then kills and reaps it. A flag makes stop()
 * run once, whether it is called directly or from the destructor.
 */
#include "ZelHelper/testing/ConnectFlood.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "Platform/IPC/FrameCodec.h"
#include "ZelHelper/testing/HelperTestClient.h"

namespace zel::helper::testing {

namespace {

// Counts in memory and says them once ended with SIGTERM.
constexpr const char* flooder =
    "import signal, socket, sys\n"
    "path, frame = sys.argv[1], bytes.fromhex(sys.argv[2])\n"
    "made = failed = 0\n"
    "def done(*_):\n"
    "    print(made, failed, flush=True)\n"
    "    sys.exit(0)\n"
    "signal.signal(signal.SIGTERM, done)\n"
    "while True:\n"
    "    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
    "    try:\n"
    "        s.connect(path)\n"
    "        s.send(frame)\n"
    "        made += 1\n"
    "    except OSError:\n"
    "        failed += 1\n"
    "    s.close()\n";

}  // namespace

ConnectFlood::ConnectFlood(const std::string& socketPath, int processes, zel::testing::RunAs as) {
    // Encoded once and handed over as hex text, which the script turns back into bytes with
    // bytes.fromhex.
    const std::string frame = hexText(ipc::encodeFrame({ipc::FrameKind::request, 1, requests::ping()}));
    for (int i = 0; i < processes; ++i) {
        int out[2];
        // A failed pipe ends the loop early, so fewer processes exist than asked and running() is
        // false.
        if (::pipe2(out, O_CLOEXEC) != 0) break;
        const pid_t pid =
            zel::testing::startProgram({"/usr/bin/python3", "-c", flooder, socketPath, frame}, {}, -1, out[1], -1, as);
        ::close(out[1]);
        // Kept even when the start failed, so stop() still closes its pipe; only started_ tells it
        // apart.
        processes_.push_back({pid, out[0]});
        if (pid > 0) ++started_;
    }
}

ConnectFlood::~ConnectFlood() { stop(); }

void ConnectFlood::stop() {
    if (stopped_) return;
    stopped_ = true;
    // All are signalled first so that they wind down together rather than one after another.
    for (const Process& p : processes_)
        if (p.pid > 0) ::kill(p.pid, SIGTERM);
    for (const Process& p : processes_) {
        std::string said;
        char chunk[128];
        pollfd readable{p.output, POLLIN, 0};
        while (::poll(&readable, 1, 5000) == 1) {
            const ssize_t n = ::read(p.output, chunk, sizeof chunk);
            if (n <= 0) break;
            said.append(chunk, static_cast<size_t>(n));
        }
        unsigned long long made = 0, failed = 0;
        // Counts are added only when both numbers parse; a process that died without printing adds
        // nothing.
        if (std::sscanf(said.c_str(), "%llu %llu", &made, &failed) == 2) {
            connected_ += made;
            failed_ += failed;
        }
        ::close(p.output);
        if (p.pid > 0) {
            ::kill(p.pid, SIGKILL);
            ::waitpid(p.pid, nullptr, 0);
        }
    }
}

}  // namespace zel::helper::testing
