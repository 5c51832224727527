/*
 * Starts the simulator binary as a child process in a fresh temporary folder, waits until it
 * reports ready, and then drives it through its control socket. The constructor builds the command
 * line from the options, forks, places a pipe on descriptor 3 in the child and blocks until a line
 * starting with "ready" arrives or the wait fails. On failure it stops the child and throws. Each
 * helper for time, load, faults, keys and daemons sends one JSON command over a new ControlClient
 * connection and throws when the reply lacks a true "ok". stop() ends the child with SIGTERM and
 * then SIGKILL, and the destructor runs it as well.
 */
#include "MachineSim/Testing/SimulatedMachine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "MachineSim/Client/ControlClient.h"

#ifndef ZEL_MACHINE_BINARY
#error "ZEL_MACHINE_BINARY must name the simulator binary"
#endif

namespace zel::machine::testing {

namespace {

// The descriptor the child's end of the ready pipe is placed on, and the number passed to the
// simulator as --ready-fd.
constexpr int kReadyFd = 3;
// How long the constructor waits for the ready line; poll receives it in milliseconds.
constexpr auto kStartTimeout = std::chrono::seconds(20);
// Each of the two waits in stop() may take this long, so a child that ignores SIGTERM holds stop()
// for up to twice this.
constexpr auto kStopTimeout = std::chrono::seconds(10);

constexpr std::string_view kFolderPrefix = "zel-machine-";

// $TMPDIR, unless the socket paths under it would grow too long.
std::filesystem::path folderParent() {
    const char* tmp = std::getenv("TMPDIR");
    // The sum counts TMPDIR, a separator, the prefix and six more characters for the folder name,
    // against a limit of 60; e.g. "/tmp" gives 4 + 1 + 12 + 6 = 23, so it is used. An unset or
    // empty TMPDIR also falls back to socketParent.
    if (tmp && *tmp && std::strlen(tmp) + 1 + kFolderPrefix.size() + 6 <= 60) return tmp;
    return zel::testing::socketParent;
}

// Waits for the child to exit within `timeout`; its status, or nothing.
std::optional<int> waitFor(pid_t pid, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // The exit code for a normal exit, or 128 plus the signal number for a death by signal, so
        // a child ended by SIGKILL yields 137.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A waitpid error other than an interruption gives -1 at once instead of waiting out the
        // deadline.
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Polling every 5 ms instead of blocking in waitpid is what lets the deadline be kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::string SimulatedMachine::binaryPath() { return ZEL_MACHINE_BINARY; }

SimulatedMachine::SimulatedMachine(SimulatedMachineOptions options)
    : folder_(kFolderPrefix, folderParent()), directory_(folder_.path().string()) {
    // Built before fork so the child only has to exec; argv holds pointers into these strings, so
    // args must not change once argv is filled.
    std::vector<std::string> args{binaryPath(),
                                  "--dir",
                                  directory_,
                                  "--profile",
                                  options.profile,
                                  "--seed",
                                  std::to_string(options.seed),
                                  "--ready-fd",
                                  std::to_string(kReadyFd)};
    if (options.manualTime) args.push_back("--manual-time");
    if (options.smcAbsent) args.push_back("--smc-absent");
    if (options.writerExecutable) {
        args.push_back("--writer-exe");
        args.push_back(*options.writerExecutable);
    }
    if (options.writerUid) {
        args.push_back("--writer-uid");
        args.push_back(std::to_string(*options.writerUid));
    }
    for (const auto& [name, program] : options.daemons) {
        args.push_back("--daemon");
        args.push_back(name + "=" + program);
    }
    for (const auto& entry : options.daemonEnvironment) {
        args.push_back("--daemon-env");
        args.push_back(entry);
    }
    if (options.autoApprove) args.push_back("--auto-approve");
    if (options.daemonStopSeconds) {
        args.push_back("--daemon-stop-timeout");
        args.push_back(std::to_string(*options.daemonStopSeconds));
    }
    // Extra arguments always come last, after every option built here.
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int logFd = -1;
    if (!options.logPath.empty()) {
        // Opened close-on-exec; only the child's dup2 onto standard error carries it across exec.
        // Append mode lets several machines write to one log file.
        logFd = ::open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // Thrown before any pipe or child exists, so there is nothing to clean up.
        if (logFd < 0) throw std::runtime_error(options.logPath + ": " + std::strerror(errno));
    }
    int ready[2];
    // Both ends close-on-exec: the simulator keeps only the copy on descriptor 3, so once it exits
    // or closes that copy the parent's read sees end of file.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        const int err = errno;
        if (logFd >= 0) ::close(logFd);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(err));
    }
    // Taken before fork so the child can check that its parent is still the test process.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        const int err = errno;
        ::close(ready[0]);
        ::close(ready[1]);
        if (logFd >= 0) ::close(logFd);
        throw std::runtime_error(std::string("fork: ") + std::strerror(err));
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        // A group of its own: the machine is its test's, ended by stop() or
        // its parent's death, never by the job control of whatever shell
        // started the test run. In the run's group, a stopped machine was
        // sent SIGHUP by the kernel when that shell exited and left the
        // group orphaned.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before PR_SET_PDEATHSIG took effect, that signal would never come, so
        // the child exits here instead.
        if (::getppid() != parent) ::_exit(127);
        // The log first: it may hold the ready descriptor's number.
        if (logFd >= 0 && ::dup2(logFd, STDERR_FILENO) < 0) ::_exit(127);
        if (::dup2(ready[1], kReadyFd) < 0) ::_exit(127);  // dup2 clears close-on-exec
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    // With the parent's copies closed, the write end lives only in the child, so end of file on
    // ready[0] means the child is done with it.
    if (logFd >= 0) ::close(logFd);

    // The simulator writes one line once every socket answers; end of file
    // first means it gave up (its reason is on standard error).
    pollfd pfd{ready[0], POLLIN, 0};
    const int timeoutMs = static_cast<int>(std::chrono::milliseconds(kStartTimeout).count());
    int polled;
    do {
        polled = ::poll(&pfd, 1, timeoutMs);
    } while (polled < 0 && errno == EINTR);
    char buffer[16] = {};
    // A timeout (0) or a poll error counts as no data; reading one byte less than the buffer
    // leaves a terminating zero for the string comparison.
    const ssize_t n = polled > 0 ? ::read(ready[0], buffer, sizeof buffer - 1) : 0;
    ::close(ready[0]);
    // Start-up fails on end of file, a read error, a timeout, or a first chunk that does not begin
    // with "ready".
    if (n <= 0 || std::string(buffer).rfind("ready", 0) != 0) {
        // Called explicitly because a throwing constructor never runs the destructor; the status
        // it returns goes into the message.
        const int status = stop();
        throw std::runtime_error("the simulator did not start (exit status " + std::to_string(status) + ")");
    }
}

SimulatedMachine::~SimulatedMachine() { stop(); }

// pid_ is -1 after stop(), so no signal is sent then.
bool SimulatedMachine::signal(int signo) { return pid_ > 0 && ::kill(pid_, signo) == 0; }

int SimulatedMachine::stop() {
    // Already stopped or never started: it returns 0 and signals nothing, so the destructor after
    // an explicit stop() does nothing.
    if (pid_ <= 0) return 0;
    ::kill(pid_, SIGTERM);
    auto status = waitFor(pid_, kStopTimeout);
    // No exit within the timeout: SIGKILL and a second wait reap the child, and the result is -1
    // whatever that wait finds. A waitpid error from the first wait also comes back as -1.
    if (!status) {
        ::kill(pid_, SIGKILL);
        waitFor(pid_, kStopTimeout);
        status = -1;
    }
    // Cleared so that later calls to stop() and signal() leave the old pid alone.
    pid_ = -1;
    return *status;
}

void SimulatedMachine::exportDirectory() const { ::setenv("ZEL_MACHINE_DIR", directory_.c_str(), 1); }

std::string SimulatedMachine::smcSocketPath() const { return directory_ + "/smc.sock"; }

std::string SimulatedMachine::controlSocketPath() const { return sim::ControlClient::socketPath(directory_); }

std::string SimulatedMachine::platformSocketPath() const { return directory_ + "/platform.sock"; }

std::string SimulatedMachine::serviceManagerSocketPath() const { return directory_ + "/service-manager.sock"; }

Json SimulatedMachine::request(const Json& command) {
    // A fresh connection for each request; none is kept between calls.
    sim::ControlClient client(controlSocketPath());
    return client.request(command);
}

Json SimulatedMachine::command(const Json& command) {
    Json reply = request(command);
    // A reply without "ok" counts as refused, and a missing "error" becomes "no reason given".
    if (!reply.value("ok", false))
        throw std::runtime_error("simulator refused " + json::dump(command) + ": " +
                                 reply.value("error", std::string("no reason given")));
    return reply;
}

void SimulatedMachine::advance(double seconds) { command({{"cmd", "advance"}, {"seconds", seconds}}); }

void SimulatedMachine::setLoad(double load) { command({{"cmd", "load"}, {"value", load}}); }

void SimulatedMachine::setAmbient(double celsius) { command({{"cmd", "ambient"}, {"value", celsius}}); }

void SimulatedMachine::setConsoleUser(std::optional<uid_t> uid) {
    // An absent uid is sent as JSON null, meaning nobody at the console.
    command({{"cmd", "consoleUser"}, {"uid", uid ? Json(*uid) : Json(nullptr)}});
}

// Only the "fans" member of a successful reply is returned; daemons() and smcWrites() do the same
// with their own members.
Json SimulatedMachine::fans() { return command({{"cmd", "fans"}})["fans"]; }

Json SimulatedMachine::status() { return command({{"cmd", "status"}}); }

void SimulatedMachine::write(const std::string& key, double value) {
    command({{"cmd", "write"}, {"key", key}, {"value", value}});
}

Json SimulatedMachine::read(const std::string& key) { return command({{"cmd", "read"}, {"key", key}}); }

void SimulatedMachine::inject(Json fault) {
    // Overwrites any "cmd" the caller put in fault, so it always goes out as a fault command.
    fault["cmd"] = "fault";
    command(fault);
}

void SimulatedMachine::clearFaults() { command({{"cmd", "clear"}}); }

Json SimulatedMachine::daemons() { return command({{"cmd", "daemons"}})["daemons"]; }

Json SimulatedMachine::smcWrites() { return command({{"cmd", "smcWrites"}})["writes"]; }

void SimulatedMachine::daemon(const std::string& action, const std::string& name) {
    command({{"cmd", "daemon"}, {"action", action}, {"name", name}});
}

}  // namespace zel::machine::testing
