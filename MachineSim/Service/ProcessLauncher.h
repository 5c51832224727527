#pragma once

#include <functional>

#include "MachineSim/Service/ServiceManager.h"

namespace zel::machine::sim {

// Starts daemons the way a service manager does: in a session of their own,
// in "/", with standard input from /dev/null and standard output and error
// appended to the daemon's log, with a clean signal state and no inherited
// descriptors, and told to end (SIGTERM) should the simulator die first.
class ForkExecLauncher final : public ProcessLauncher {
public:
    pid_t launch(const DaemonDefinition& daemon) override;
    void signal(pid_t pid, int signo) override;
};

// Collects every child that has ended, without waiting.
void reapChildren(const std::function<void(pid_t pid, int waitStatus)>& ended);

}  // namespace zel::machine::sim
