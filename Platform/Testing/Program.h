#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::testing {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it could not start or did not exit normally
    std::string out;
    std::string err;
};

// Whom a test running as root runs a program as, with no supplementary
// groups: the unprivileged user of the security tests.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Runs a program to its end, with exactly these arguments (argv[0] is the
// program's path; no shell, no PATH search) and this environment, and hands
// back its exit status and everything it wrote to standard output and error.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      std::optional<RunAs> as = std::nullopt);

// Starts a program as runProgram() does, its standard input, output and
// error on the given descriptors (-1 keeps this process's); its pid, or -1.
pid_t startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int input,
                   int output, int error, std::optional<RunAs> as = std::nullopt);

// This process's environment with each named variable set to its value.
// The texts as the null-terminated array of pointers exec and posix_spawn
// take; valid while `texts` lives unchanged.
std::vector<char*> execPointers(std::vector<std::string>& texts);

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& variables);

// A process's state letter as /proc tells it ('R', 'S', 'T' for stopped,
// 'Z'...), or '?' for one that is gone.
char processState(pid_t pid);

}  // namespace zel::testing
