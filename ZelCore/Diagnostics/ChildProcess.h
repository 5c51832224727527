#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// Limits on one run of an outside program whose output is read.
struct ChildProcessLimits {
    // From the start until its output has ended and it has exited.
    std::chrono::milliseconds timeLimit{10'000};
    // More output than this is not trusted to be complete.
    size_t outputLimit = 4 * 1024 * 1024;
};

// Runs the program at `path` with `arguments` (no shell, no search path:
// each argument reaches the program as it is), standard output into a pipe,
// standard error to the null device, standard input and the environment
// inherited. Blocks until the output has ended and the program has exited,
// and returns the output; the exit status is not looked at.
//
// Absent when the program cannot be started, when it outlives the time limit
// or writes more than the output limit: it is then killed together with
// whatever it started, and reaped, so a tool that hangs or never stops
// writing costs at most the time limit.
std::optional<std::string> runCapturingOutput(const std::string& path, const std::vector<std::string>& arguments,
                                              const ChildProcessLimits& limits = {});

}  // namespace zel
