#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Testing/Program.h"

namespace zel::testing {

// A program running beside the test: its standard output is a pipe the test
// reads lines from, its standard error goes to `log`. Ended with SIGTERM when
// the object goes away. Found through PATH, unless it runs as another user
// (`as`, see RunAs), when argv[0] is its path.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnvironment,
                 const std::filesystem::path& log, std::optional<RunAs> as = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output, or nothing when none came in time or the
    // program ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }
    // Waits for the program to end by itself; its exit status (128 + the
    // signal for a killed one), or absent when it still runs after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    int output_ = -1;
    std::string pending_;
};

}  // namespace zel::testing
