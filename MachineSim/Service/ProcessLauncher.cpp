#include "MachineSim/Service/ProcessLauncher.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zel::machine::sim {

namespace {

// Closes every descriptor from `first` on. The sockets the simulator serves
// are not close-on-exec, and a daemon holding one would keep a client's
// connection open after the simulator dropped it.
void closeFrom(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (max > 0 ? max : 1024); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

pid_t ForkExecLauncher::launch(const DaemonDefinition& daemon) {
    if (::access(daemon.program.c_str(), X_OK) != 0)
        throw std::runtime_error(daemon.program + ": " + std::strerror(errno));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(daemon.logPath).parent_path(), ec);
    const int logFd = ::open(daemon.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) throw std::runtime_error(daemon.logPath + ": " + std::strerror(errno));
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) {
        const int err = errno;
        ::close(logFd);
        throw std::runtime_error(std::string("/dev/null: ") + std::strerror(err));
    }

    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls.
    std::string program = daemon.program;
    std::vector<std::string> environment = daemon.environment;
    char* argv[] = {program.data(), nullptr};
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    sigset_t heldStopSignals;
    sigemptyset(&heldStopSignals);
    for (int signo : kDaemonStopSignals) sigaddset(&heldStopSignals, signo);

    // Every signal is held in this thread across the fork, so the child
    // starts with all of them held: one sent to it before it has put back
    // the default dispositions would otherwise run the machine's own
    // handler, whose self-pipe it shares, and end the machine.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // Dispositions the machine chose (its handlers, SIGPIPE ignored)
        // are not the daemon's.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &defaultAction, nullptr);
        // The stop signals stay held across the exec: one that comes before
        // the daemon watches them waits for it, where its default action
        // would end the daemon before it could hand anything back. A daemon
        // that never takes them is killed at the end of the stop's grace.
        ::sigprocmask(SIG_SETMASK, &heldStopSignals, nullptr);
        if (::dup2(nullFd, STDIN_FILENO) < 0 || ::dup2(logFd, STDOUT_FILENO) < 0 || ::dup2(logFd, STDERR_FILENO) < 0)
            ::_exit(127);
        closeFrom(3);
        if (::chdir("/") != 0) ::_exit(127);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        ::close(logFd);
        ::close(nullFd);
        throw std::runtime_error(std::string("fork: ") + std::strerror(forkError));
    }
    ::close(logFd);
    ::close(nullFd);
    return pid;
}

void ForkExecLauncher::signal(pid_t pid, int signo) {
    if (pid > 0) ::kill(pid, signo);
}

void reapChildren(const std::function<void(pid_t pid, int waitStatus)>& ended) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            ended(pid, status);
            continue;
        }
        if (pid < 0 && errno == EINTR) continue;
        return;  // none left that ended, or no children at all
    }
}

}  // namespace zel::machine::sim
