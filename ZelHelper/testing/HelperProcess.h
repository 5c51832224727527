#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::helper::testing {

struct HelperProcessOptions {
    // ZEL_MACHINE_DIR of the helper: where it finds the SMC and serves its socket.
    std::string machineDirectory;
    // ZEL_HELPER_ALLOWED_CLIENTS: the executables admitted besides the
    // build-time client.
    std::vector<std::string> allowedClients;
    // FAN_HELPER_DEBUG; absent leaves the variable unset.
    std::optional<std::string> debug;
    // ZEL_HELPER_STATE_DIR; absent means "helper-state" in the machine
    // folder, so a helper started again on the same machine finds what the
    // one before it kept.
    std::optional<std::string> stateDirectory = std::nullopt;
    // ZEL_HELPER_CLIENT_GROUP; absent means the group this process vouches
    // for, so that it is served as a client.
    std::optional<std::string> clientGroup = std::nullopt;
    // Whether the constructor waits until the helper serves its socket (and
    // throws when it does not); false returns once it is started.
    bool awaitServing = true;
};

// The real helper binary, started for integration tests and benchmarks. Its
// standard error (the log, ZEL_LOG_STDERR being set) goes to a file in the
// machine folder. Construct it on a thread that outlives it: the helper is
// killed when that thread ends. Throws std::runtime_error when the helper
// does not come up serving its socket.
class HelperProcess {
public:
    explicit HelperProcess(HelperProcessOptions options);
    // SIGTERM, as a service manager stops it; SIGKILL if it will not go.
    ~HelperProcess();

    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& socketPath() const { return socketPath_; }
    // Everything logged so far.
    std::string logText() const;
    // Waits until the log holds `text`; false when it did not come in time.
    bool waitForLog(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    void signal(int signo) const;
    // The exit status (128 + the signal for a killed process), or absent
    // when it is still running after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Resident memory (VmRSS) in kilobytes.
    long residentKilobytes() const;

    // The helper binary this library was built with.
    static std::string binaryPath();
    // Where a helper started with ZEL_MACHINE_DIR = `machineDirectory` listens.
    static std::string socketPathIn(const std::string& machineDirectory);
    // This process's own executable, to allow it as a client.
    static std::string selfExecutable();
    // The group this process's messages carry (its saved group).
    static gid_t ownClientGroup();
    // A group number no group on this system has, for a client group of a
    // test's own.
    static gid_t unusedGroup();
    // The variables of a helper that admits `executables` with
    // ownClientGroup(), for a helper the simulated machine's service
    // manager starts.
    static std::vector<std::string> clientEnvironment(const std::vector<std::string>& executables);

private:
    std::string socketPath_;
    std::string logPath_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// How many client connections the service listening at `socketPath` holds
// open, as the kernel lists them: a close it has handled no longer counts.
size_t openServiceConnections(const std::string& socketPath);
// Whether a service listens at `socketPath`, as the kernel lists its sockets.
bool serviceListening(const std::string& socketPath);

// What a process that does not answer is doing, for a failed test's output
// (the only thing CI keeps of a rare failure): the kernel's view of it and of
// each of its threads (state, pending, blocked and caught signals, where
// each sleeps, and the kernel's stack where it may be read) and, where gdb
// can attach, every thread's stack. Attaching stops the process meanwhile.
std::string processSnapshot(pid_t pid);

// Seconds the threads of a process that did a path's work have waited for a
// processor, as the kernel counts them: what a time measured on a loaded
// machine does not hold against the process. The path is the process's main
// thread (the helper's queue, the machine's loop) and the threads named
// `alsoNamed` (as the kernel keeps a name: its first 15 bytes). The other
// threads' waits are not the path's: counting them too let a late path pass.
double waitedForProcessor(pid_t pid, std::initializer_list<std::string_view> alsoNamed = {});
// The same of the calling thread.
double thisThreadWaitedForProcessor();
// The name of the helper's thread that makes every SMC call.
inline constexpr std::string_view smcThreadName = "com.brennick.Zel.helper.smc";
// Seconds of CLOCK_MONOTONIC, the clock the machine's trace tells.
double monotonicSeconds();

}  // namespace zel::helper::testing
