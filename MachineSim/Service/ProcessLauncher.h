#pragma once

#include <signal.h>

#include <array>
#include <functional>

#include "MachineSim/Service/ServiceManager.h"

namespace zel::machine::sim {

// The signals that stop a daemon, held (blocked) when it starts: it takes
// them once it watches them, so one sent in its first instants is not the
// default action.
inline constexpr std::array kDaemonStopSignals{SIGTERM, SIGINT, SIGHUP};

// Starts daemons the way a service manager does: in a session of their own,
// in "/", with standard input from /dev/null and standard output and error
// appended to the daemon's log, every disposition the default one, the stop
// signals held (kDaemonStopSignals) and no other, no inherited descriptors,
// and told to end (SIGTERM) should the simulator die first. No signal sent
// to a daemon while it is being started reaches the simulator's handlers.
class ForkExecLauncher final : public ProcessLauncher {
public:
    pid_t launch(const DaemonDefinition& daemon) override;
    void signal(pid_t pid, int signo) override;
};

// Collects every child that has ended, without waiting.
void reapChildren(const std::function<void(pid_t pid, int waitStatus)>& ended);

}  // namespace zel::machine::sim
