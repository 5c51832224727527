/*
 * Runs the helper binary as a child process for tests and looks at it through /proc. The
 * constructor builds an environment that points the helper at a machine directory, a log file, an
 * allow-list and a state folder, forks and execs it, and can poll the kernel's table of Unix
 * sockets until the listener appears. waitForExit() caches the exit status, after which signal()
 * and the destructor do nothing. Free functions count the sockets bound to a path, add up how long
 * threads waited for a processor, and dump a process's state and stacks to diagnose stalls.
 */
#include "ZelHelper/testing/HelperProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "HelperCore/OriginalLimitsStore.h"
#include "HelperShared/HelperProtocol.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Testing/Files.h"
#include "ZelHelper/ClientAllowList.h"

extern char** environ;

#ifndef ZEL_HELPER_BINARY
#error "ZEL_HELPER_BINARY must name the helper binary"
#endif

namespace zel::helper::testing {

namespace {

constexpr auto startTimeout = std::chrono::seconds(20);
constexpr auto stopTimeout = std::chrono::seconds(10);
constexpr auto pollInterval = std::chrono::milliseconds(5);

// The kernel's table of Unix sockets: for each socket bound to `path` (a
// listener and every connection it accepted), whether it is the listener.
// Asking this way, rather than connecting, leaves no client in the helper's log.
std::vector<bool> socketsBoundTo(const std::string& path) {
    std::vector<bool> found;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, bound;
        // Lines of unnamed sockets lack the eighth field, so the extraction fails and they are
        // skipped; only an exact path match counts.
        if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> bound) || bound != path)
            continue;
        constexpr unsigned long acceptConnections = 0x10000;
        // The flags column is hex; this bit tells the listener from the accepted connections that
        // share its path.
        found.push_back((std::stoul(flags, nullptr, 16) & acceptConnections) != 0);
    }
    return found;
}

}  // namespace

bool serviceListening(const std::string& socketPath) {
    const auto sockets = socketsBoundTo(socketPath);
    return std::find(sockets.begin(), sockets.end(), true) != sockets.end();
}

size_t openServiceConnections(const std::string& socketPath) {
    const auto sockets = socketsBoundTo(socketPath);
    // Every socket bound to the path that is not the listener counts as one accepted connection.
    return static_cast<size_t>(std::count(sockets.begin(), sockets.end(), false));
}

namespace {

std::vector<std::string> childEnvironment(const HelperProcessOptions& options) {
    const std::string allowedName(ClientAllowList::environmentVariable);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        // Variables the helper reads are dropped from the inherited environment and set below from
        // the options, so the runner's own values never reach the helper.
        if (name == "ZEL_MACHINE_DIR" || name == "ZEL_LOG_STDERR" || name == allowedName ||
            name == ClientAllowList::groupVariable || name == "FAN_HELPER_DEBUG" ||
            name == OriginalLimitsStore::environmentVariable)
            continue;
        env.emplace_back(entry);
    }
    env.push_back("ZEL_MACHINE_DIR=" + options.machineDirectory);
    env.push_back("ZEL_LOG_STDERR=1");
    env.push_back(allowedName + "=" + text::join(options.allowedClients, ":"));
    env.push_back(std::string(ClientAllowList::groupVariable) + "=" +
                  options.clientGroup.value_or(std::to_string(HelperProcess::ownClientGroup())));
    // Set only when asked for, since the helper turns verbose when the variable exists, whatever
    // its value.
    if (options.debug) env.push_back("FAN_HELPER_DEBUG=" + *options.debug);
    env.push_back(std::string(OriginalLimitsStore::environmentVariable) + "=" +
                  options.stateDirectory.value_or(options.machineDirectory + "/helper-state"));
    return env;
}

}  // namespace

std::string HelperProcess::binaryPath() { return ZEL_HELPER_BINARY; }

std::string HelperProcess::socketPathIn(const std::string& machineDirectory) {
    return machineDirectory + "/services/" + std::string(HelperProtocol::machServiceName) + ".sock";
}

std::string HelperProcess::selfExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

gid_t HelperProcess::ownClientGroup() {
    gid_t real = 0, effective = 0, saved = 0;
    ::getresgid(&real, &effective, &saved);
    // The saved set-group ID, not the real or effective one.
    return saved;
}

gid_t HelperProcess::unusedGroup() {
    // Counts up from 61000 to the first ID for which getgrgid finds no group.
    gid_t gid = 61000;
    while (::getgrgid(gid)) ++gid;
    return gid;
}

std::vector<std::string> HelperProcess::clientEnvironment(const std::vector<std::string>& executables) {
    return {std::string(ClientAllowList::environmentVariable) + "=" + text::join(executables, ":"),
            std::string(ClientAllowList::groupVariable) + "=" + std::to_string(ownClientGroup())};
}

HelperProcess::HelperProcess(HelperProcessOptions options) : socketPath_(socketPathIn(options.machineDirectory)) {
    std::string logTemplate = options.machineDirectory + "/helper-XXXXXX.log";
    // A suffix length of 4 keeps ".log" after the six random characters; O_CLOEXEC keeps the
    // descriptor out of other children, while the copy dup2 makes in this child survives exec.
    const int logFd = ::mkostemps(logTemplate.data(), 4, O_CLOEXEC);
    if (logFd < 0) throw std::runtime_error("cannot create the helper's log file: " + std::string(std::strerror(errno)));
    logPath_ = logTemplate;

    // Everything exec needs is allocated before fork, since the child may only make
    // async-signal-safe calls.
    std::vector<std::string> env = childEnvironment(options);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = binaryPath();
    char* argv[] = {binary.data(), nullptr};

    // Taken before fork so that the child can tell whether its parent has already gone.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(logFd);
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers a parent that dies after prctl; one that died earlier has
        // left the child with another parent, caught here.
        if (::getppid() != parent) ::_exit(127);
        // The helper's stderr goes to the log file; ZEL_LOG_STDERR=1 in its environment sends its
        // log there.
        if (::dup2(logFd, STDERR_FILENO) < 0) ::_exit(127);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(logFd);

    if (!options.awaitServing) return;
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    // Polls every 5 ms for up to 20 s. A destructor does not run for a constructor that throws, so
    // a helper that never serves is killed and reaped here before the throw.
    while (!serviceListening(socketPath_)) {
        // A zero timeout still makes one non-blocking waitpid.
        if (auto status = waitForExit(std::chrono::milliseconds(0)))
            throw std::runtime_error("the helper exited with status " + std::to_string(*status) +
                                     " before serving; its log:\n" + logText());
        if (std::chrono::steady_clock::now() >= deadline) {
            signal(SIGKILL);
            waitForExit(stopTimeout);
            throw std::runtime_error("the helper did not serve " + socketPath_ + "; its log:\n" + logText());
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

HelperProcess::~HelperProcess() {
    // Once reaped, the pid may belong to another process, so nothing is signalled.
    if (exitStatus_) return;
    // SIGTERM first gives the helper its hand-back; SIGKILL only after 10 s without an exit.
    signal(SIGTERM);
    if (!waitForExit(stopTimeout)) {
        signal(SIGKILL);
        waitForExit(stopTimeout);
    }
}

std::string HelperProcess::logText() const { return zel::testing::readFile(logPath_); }

bool HelperProcess::waitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The whole file is read again on each 5 ms poll.
        if (logText().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pollInterval);
    }
}

void HelperProcess::signal(int signo) const {
    if (!exitStatus_) ::kill(pid_, signo);
}

std::optional<int> HelperProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (exitStatus_) return exitStatus_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // An exit code, or 128 plus the signal number: SIGTERM (15) gives 143, SIGKILL (9)
            // gives 137.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        // Any error but EINTR, such as a child already reaped elsewhere, is cached as -1; EINTR
        // just tries again after the poll interval.
        if (r < 0 && errno != EINTR) {
            exitStatus_ = -1;
            return exitStatus_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pollInterval);
    }
}

long HelperProcess::residentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

namespace {

// The lines of /proc/…/status that tell whether a process runs, is stopped
// or waits, and which signals it holds back or has not taken yet.
std::string statusLines(const std::string& folder) {
    static const std::vector<std::string_view> keys{"Name:",   "State:",  "TracerPid:", "SigQ:",
                                                    "SigPnd:", "ShdPnd:", "SigBlk:",    "SigIgn:",
                                                    "SigCgt:", "voluntary_ctxt_switches:",
                                                    "nonvoluntary_ctxt_switches:"};
    std::istringstream status(zel::testing::readFile(folder + "/status"));
    std::string line, out;
    while (std::getline(status, line))
        if (std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return line.starts_with(key); }))
            out += "  " + line + "\n";
    return out;
}

std::string withoutNewline(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

namespace {

// The second field of a thread's schedstat, in nanoseconds.
double waitedForProcessor(const std::filesystem::path& schedstat) {
    std::ifstream in(schedstat);
    uint64_t ran = 0, waited = 0;
    in >> ran >> waited;
    // A missing file leaves `waited` at zero; for example 1500000000 ns gives 1.5 s.
    return static_cast<double>(waited) / 1e9;
}

}  // namespace

double waitedForProcessor(pid_t pid, std::initializer_list<std::string_view> alsoNamed) {
    double sum = 0;
    std::error_code ec;
    // Through the error code, a process that has gone yields no tasks and a sum of zero.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        // The main thread's task ID equals the process ID.
        const bool main = task.path().filename() == std::to_string(pid);
        const std::string name = withoutNewline(zel::testing::readFile(task.path() / "comm"));
        const bool named = std::any_of(alsoNamed.begin(), alsoNamed.end(),
                                       [&](std::string_view n) { return !name.empty() && n.substr(0, 15) == name; });
        if (main || named) sum += waitedForProcessor(task.path() / "schedstat");
    }
    return sum;
}

double thisThreadWaitedForProcessor() { return waitedForProcessor(std::filesystem::path("/proc/thread-self/schedstat")); }

double monotonicSeconds() {
    // Steady-clock seconds, comparable only with other readings of the same clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string processSnapshot(pid_t pid) {
    namespace fs = std::filesystem;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string out = "Process " + std::to_string(pid) + ":\n";
    std::error_code ec;
    if (!fs::exists(folder, ec)) return out + "  gone\n";
    out += statusLines(folder) + "  wchan: " + zel::testing::readFile(folder + "/wchan") + "\n";
    std::vector<fs::path> threads;
    for (const auto& entry : fs::directory_iterator(folder + "/task", ec)) threads.push_back(entry.path());
    // Sorted by path, so threads appear in a fixed order (by text, not by number).
    std::sort(threads.begin(), threads.end());
    for (const auto& thread : threads) {
        out += "Thread " + thread.filename().string() + " (" +
               withoutNewline(zel::testing::readFile((thread / "comm").string())) + "):\n";
        out += statusLines(thread.string()) + "  wchan: " + zel::testing::readFile((thread / "wchan").string()) +
               "\n  syscall: " + withoutNewline(zel::testing::readFile((thread / "syscall").string())) +
               // Nanoseconds on a processor, waiting for one while runnable, and timeslices.
               "\n  schedstat: " + withoutNewline(zel::testing::readFile((thread / "schedstat").string())) + "\n";
        // The kernel's side of the wait, readable by root only.
        if (const auto stack = zel::testing::readFile((thread / "stack").string()); !stack.empty())
            out += "  kernel stack:\n" + stack;
    }
    // Bounded: a process in uninterruptible sleep can hold the debugger too.
    const std::string command = "timeout -s KILL 60 gdb -p " + std::to_string(pid) +
                                " -batch -nx -ex 'thread apply all bt' 2>&1 </dev/null";
    // stderr is merged into the pipe, so a missing or failing gdb still leaves its message in the
    // dump.
    if (FILE* gdb = ::popen(command.c_str(), "r")) {
        out += "Stacks (gdb):\n";
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, gdb)) > 0) out.append(buffer, n);
        ::pclose(gdb);
    }
    return out;
}

}  // namespace zel::helper::testing
