/*
 * Starts programs for tests and collects what they print. startProgram launches a program on
 * chosen standard descriptors, through posix_spawn or, for another user, through fork and execve;
 * runProgram builds on it with two pipes, drains them together and waits for the exit status.
 * environmentWith and execPointers produce the environment and argument arrays both of them take,
 * and processState reads a process's state from /proc.
 */
#include "Platform/Testing/Program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Testing/Files.h"

extern char** environ;

namespace zel::testing {

// The pointers point into the strings' own buffers, so the strings must not be resized or
// destroyed before exec has used the array.
std::vector<char*> execPointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

char processState(pid_t pid) {
    // The stat line reads "pid (comm) state …". The name may itself hold spaces or ')', so the
    // last ')' is searched for and the state is two characters after it; "42 (a) b) S 1" gives
    // 'S'. A file that can no longer be read is empty and gives '?'.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

pid_t startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int input,
                   int output, int error, std::optional<RunAs> as) {
    if (argv.empty()) return -1;
    // These are copies, because execPointers needs non-const char* into strings it may point at.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    auto argp = execPointers(args);
    auto envp = execPointers(env);
    const int standard[3] = {input, output, error};
    if (!as) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int i = 0; i < 3; ++i)
            if (standard[i] >= 0) posix_spawn_file_actions_adddup2(&actions, standard[i], i);
        pid_t pid = -1;
        // argp[0] is used as the path, so there is no PATH search. Each dup2 file action clears
        // close-on-exec on its copy, so pipes made with O_CLOEXEC reach the child only as 0, 1 and
        // 2.
        const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here on: this child of a threaded process
        // may not take locks. Each call acts on this one thread, which is
        // all there is.
        for (int i = 0; i < 3; ++i)
            if (standard[i] >= 0 && ::dup2(standard[i], i) < 0) ::_exit(126);
        // Groups are dropped first and the uid is changed last, because once the uid is
        // unprivileged neither the groups nor the gid can be changed. 126 marks a setup failure
        // and 127 an execve failure.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, as->gid, as->gid, as->gid) != 0 ||
            ::syscall(SYS_setresuid, as->uid, as->uid, as->uid) != 0)
            ::_exit(126);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    // In the parent this is the child's pid, or -1 when fork failed.
    return pid;
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      std::optional<RunAs> as) {
    ProgramRun run;
    if (argv.empty()) return run;

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    // The parent closes its write ends right after the start, so each read end sees end of file
    // once the child and anything it left running have closed theirs.
    const pid_t pid = startProgram(argv, environment, -1, out[1], err[1], as);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }

    // Both pipes are read as data comes, so a program that fills one while
    // we wait on the other cannot stall.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal yields -1, not a status derived from the signal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Inherited entries whose name matches any given variable are dropped, and then every given
// variable is appended. For example, PATH=/bin with {"PATH","x"} leaves "PATH=x" at the end of the
// list.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& variables) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [n, v] : variables) replaced = replaced || n == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
    return env;
}

}  // namespace zel::testing
