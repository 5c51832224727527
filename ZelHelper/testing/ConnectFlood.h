#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Testing/Program.h"

namespace zel::helper::testing {

// Programs that are not allowed (Python's, as any the user runs), each
// connecting to the helper, writing one ping frame and hanging up, as fast
// as it can, until stop(). Run as `as` (an unprivileged user) so that the
// flood comes from another local account, as it would on a real machine.
class ConnectFlood {
public:
    ConnectFlood(const std::string& socketPath, int processes, zel::testing::RunAs as);
    // stop(), if not done.
    ~ConnectFlood();
    ConnectFlood(const ConnectFlood&) = delete;
    ConnectFlood& operator=(const ConnectFlood&) = delete;

    // Whether every process started.
    bool running() const { return started_ == processes_.size() && started_ > 0; }
    // Ends the processes and gathers what they counted.
    void stop();
    // Once stopped: connects made and written to, and those that failed
    // (the connect, or the write once the helper had hung up).
    uint64_t connected() const { return connected_; }
    uint64_t failed() const { return failed_; }

private:
    struct Process {
        pid_t pid = -1;
        int output = -1;
    };
    std::vector<Process> processes_;
    size_t started_ = 0;
    bool stopped_ = false;
    uint64_t connected_ = 0;
    uint64_t failed_ = 0;
};

}  // namespace zel::helper::testing
