#include "MachineSim/Service/ProcessLauncher.h"

#include <fcntl.h>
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

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(logFd);
        ::close(nullFd);
        throw std::runtime_error(std::string("fork: ") + std::strerror(err));
    }
    if (pid == 0) {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // Dispositions the simulator chose (SIGPIPE ignored) would survive exec.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &defaultAction, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(nullFd, STDIN_FILENO) < 0 || ::dup2(logFd, STDOUT_FILENO) < 0 || ::dup2(logFd, STDERR_FILENO) < 0)
            ::_exit(127);
        closeFrom(3);
        if (::chdir("/") != 0) ::_exit(127);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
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
