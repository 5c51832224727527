// A daemon for the service manager's tests: says when it starts (with what
// it was given), stays until SIGTERM and says so on the way out. Its output
// is the daemon's log. With STAND_IN_NEVER_STOPS set it never takes a
// signal it was started holding, as a daemon that never watches them.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main() {
    if (std::getenv("STAND_IN_NEVER_STOPS")) {
        std::printf("started pid %d, never stopping\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        // Not for ever: one a failed test left behind goes by itself.
        sleep(600);
        return 0;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const char* dir = std::getenv("ZEL_MACHINE_DIR");
    const char* extra = std::getenv("STAND_IN_GREETING");
    char cwd[256] = "";
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    std::printf("started pid %d dir %s greeting %s cwd %s stdin-tty %d\n", static_cast<int>(getpid()), dir ? dir : "-",
                extra ? extra : "-", cwd, isatty(STDIN_FILENO));
    std::fflush(stdout);
    int signo = 0;
    sigwait(&set, &signo);
    std::printf("stopping pid %d on signal %d\n", static_cast<int>(getpid()), signo);
    return 0;
}
