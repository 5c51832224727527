/*
 * Starts a child program for tests with stdin from /dev/null, stderr appended to a log file, and
 * stdout on a pipe that the parent reads line by line. Without a RunAs it uses posix_spawnp; with
 * one it hands prepared descriptors to startProgram. waitForExit reaps the child and keeps its
 * status. The destructor sends SIGTERM to any child not yet reaped, reaps it, and then closes the
 * pipe.
 */
#include "Platform/Testing/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "Platform/Testing/Program.h"

namespace zel::testing {
namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnvironment,
            const std::filesystem::path& log, int stdoutPipe) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environmentWith({extraEnvironment.begin(), extraEnvironment.end()});

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // dup2 onto descriptor 1 clears close-on-exec on the copy, so the child keeps the pipe even
    // though the pipe was made O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, stdoutPipe, STDOUT_FILENO);
    auto argp = execPointers(args);
    auto envp = execPointers(env);
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up on PATH when it has no slash; any failure is returned as pid
    // -1.
    const int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& extraEnvironment,
                           const std::filesystem::path& log, std::optional<RunAs> as) {
    int fds[2];
    // Close-on-exec keeps both ends of the pipe from leaking into this or any other child.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    if (as) {
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = startProgram(argv, environmentWith({extraEnvironment.begin(), extraEnvironment.end()}), input, fds[1],
                            errors, as);
        if (input >= 0) ::close(input);
        if (errors >= 0) ::close(errors);
    } else {
        pid_ = spawn(argv, extraEnvironment, log, fds[1]);
    }
    ::close(fds[1]);
    output_ = fds[0];
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv.front());
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        // Retries only when a signal interrupts the wait, so the child is reaped and not left as a
        // zombie.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (output_ >= 0) ::close(output_);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return exitStatus_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Clearing pid_ makes later calls return the stored status, and keeps the destructor
            // from signalling a process id that may have been reused.
            pid_ = -1;
            // A death by signal maps to 128 plus the signal number, e.g. SIGTERM (15) gives 143,
            // as shells report it.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        ::usleep(5000);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Bytes after the first newline stay in pending_ for the next call; a final line without a
        // newline is never returned.
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // Rounded up, so a fraction of a millisecond left still polls once instead of giving up,
        // e.g. 0.3 ms becomes 1.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[256];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        // End-of-file or a read error ends the wait as absent.
        if (n <= 0) return std::nullopt;
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace zel::testing
