#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zel::testing {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it could not start or did not exit normally
    std::string out;
    std::string err;
};

// Runs a program to its end, with exactly these arguments (argv[0] is the
// program's path; no shell, no PATH search) and this environment, and hands
// back its exit status and everything it wrote to standard output and error.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// This process's environment with each named variable set to its value.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& variables);

}  // namespace zel::testing
