// Leaves a stopped simulated machine in a process group that its start
// then orphans, as a test run started from a background shell job that
// exits does. Run it as a program: it makes a group of its own (the group
// a test run would be in) and forks the keeper, which holds a stopped
// plain process beside a stopped machine. Once both are stopped the
// keeper writes "KEEPER MACHINE PLAIN" (pids) on standard output and
// this first process exits, orphaning the group: the kernel sends SIGHUP
// and SIGCONT to every process in it. When standard input says something
// or closes, the keeper continues the machine, stops it as its owner
// (SIGTERM) and writes the machine's exit status. The machine's own lines
// go to standard error.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Testing/Program.h"

namespace {

using zel::testing::processState;

bool stopped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (processState(pid) != 'T') {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int keep(int toStarter) {
    const pid_t plain = ::fork();
    if (plain < 0) return 1;
    if (plain == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::kill(plain, SIGSTOP);
    // The orphaned group's hang-up reaches the keeper too.
    ::signal(SIGHUP, SIG_IGN);
    int status = 1;
    {
        zel::machine::testing::SimulatedMachine machine;
        machine.signal(SIGSTOP);
        if (!stopped(plain) || !stopped(machine.pid())) return 1;
        std::printf("%d %d %d\n", static_cast<int>(::getpid()), static_cast<int>(machine.pid()),
                    static_cast<int>(plain));
        std::fflush(stdout);
        [[maybe_unused]] const ssize_t told = ::write(toStarter, "k", 1);
        ::close(toStarter);

        char go = 0;
        [[maybe_unused]] const ssize_t heard = ::read(STDIN_FILENO, &go, 1);
        machine.signal(SIGCONT);
        status = machine.stop();
    }
    ::kill(plain, SIGKILL);
    ::waitpid(plain, nullptr, 0);
    std::printf("%d\n", status);
    return 0;
}

}  // namespace

int main() {
    if (::setpgid(0, 0) != 0) return 1;
    int kept[2];
    if (::pipe(kept) != 0) return 1;
    const pid_t keeper = ::fork();
    if (keeper < 0) return 1;
    if (keeper == 0) {
        ::close(kept[0]);
        return keep(kept[1]);
    }
    ::close(kept[1]);
    // Gone once the keeper holds both stopped (or gave up).
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(kept[0], &byte, 1);
    return 0;
}
