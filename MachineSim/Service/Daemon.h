#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "MachineSim/Core/MachineProfile.h"

namespace zel::machine::sim {

struct DaemonOptions {
    std::string profile{kDefaultProfile};  // a built-in name or a path
    std::string directory;                 // empty: the machine folder of the environment
    std::optional<std::string> writerExecutable;
    std::optional<uid_t> writerUid;
    bool manualTime = false;   // the model moves only on "advance"
    double tickSeconds = 0.1;  // how often the model steps in real time
    uint64_t seed = 1;
    bool smcAbsent = false;  // start with the SMC service away
    int readyFd = -1;        // written "ready\n" and closed once every socket answers
    // Launch daemons by property-list name → program (absolute path).
    std::vector<std::pair<std::string, std::string>> daemons;
    // "NAME=value" added to every daemon's environment (after PATH and
    // ZEL_MACHINE_DIR, which it may replace).
    std::vector<std::string> daemonEnvironment;
    bool autoApprove = false;  // registering a daemon approves it
    double daemonStopSeconds = 5;  // SIGTERM, then SIGKILL after this
    std::string registrationsPath;  // where registrations outlive the run; empty: nowhere
    // Who is at the machine; by default the user who starts it, as on a
    // desktop where the person logged in at the screen runs everything.
    std::optional<uid_t> consoleUser = ::getuid();
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the command line (without the program name). Throws UsageError.
DaemonOptions parseDaemonOptions(const std::vector<std::string>& arguments);
extern const char* const kDaemonUsage;

// Serves the machine until SIGTERM, SIGINT or SIGHUP; returns the exit status.
int runDaemon(const DaemonOptions& options);

}  // namespace zel::machine::sim
