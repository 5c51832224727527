#include "ZelCore/Diagnostics/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "Platform/Foundation/FileDescriptor.h"

extern char** environ;

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

// The spawn settings: output into the pipe, errors to the null device, no
// other descriptor of this process (sockets, other children's pipes) leaked
// into the tool, and a process group of its own so that killing it reaches
// what it started too. Signal dispositions and the mask are reset because
// this process blocks or ignores some for its own handling.
class SpawnSettings {
public:
    SpawnSettings(int output, int errors) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        ok_ = posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO) == 0 &&
              posix_spawn_file_actions_adddup2(&actions_, errors, STDERR_FILENO) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ok_ = ok_ &&
              posix_spawnattr_setflags(&attributes_,
                                       POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
              posix_spawnattr_setpgroup(&attributes_, 0) == 0 && posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attributes_, &all) == 0;
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    bool ok() const { return ok_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool ok_ = false;
};

// A started child. Unless it was seen to exit, it is killed with its whole
// process group (while it is unreaped its id still names the group) and
// reaped when this goes away, on every path out.
class RunningChild {
public:
    explicit RunningChild(pid_t pid) : pid_(pid) {}
    ~RunningChild() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    // True once the child has exited and been reaped (or was reaped by
    // someone else: with SIGCHLD ignored the kernel does it).
    bool reap() {
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno == ECHILD)) {
                pid_ = -1;
                return true;
            }
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
    }

private:
    pid_t pid_;
};

int pollTimeoutMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace

std::optional<std::string> runCapturingOutput(const std::string& path, const std::vector<std::string>& arguments,
                                              const ChildProcessLimits& limits) {
    const auto deadline = Clock::now() + limits.timeLimit;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    FileDescriptor nullDevice(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!nullDevice) return std::nullopt;

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    {
        SpawnSettings settings(writeEnd.get(), nullDevice.get());
        if (!settings.ok()) return std::nullopt;
        if (::posix_spawn(&pid, path.c_str(), settings.actions(), settings.attributes(), argv.data(), environ) != 0)
            return std::nullopt;
    }
    RunningChild child(pid);
    // Only the child may hold the write end now, or the output would never end.
    writeEnd.reset();
    nullDevice.reset();

    std::string output;
    char buffer[64 * 1024];
    for (;;) {
        if (Clock::now() >= deadline) return std::nullopt;
        pollfd ready{readEnd.get(), POLLIN, 0};
        const int n = ::poll(&ready, 1, pollTimeoutMs(deadline));
        if (n < 0 && errno != EINTR) return std::nullopt;
        if (n <= 0) continue;
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        if (output.size() + static_cast<size_t>(got) > limits.outputLimit) return std::nullopt;
        output.append(buffer, static_cast<size_t>(got));
    }

    // The output has ended; the tool normally exits at the same moment, but
    // one that closes its output and lingers must not hold us either.
    for (;;) {
        if (child.reap()) return output;
        const auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(5), deadline - now));
    }
}

}  // namespace zel
