#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Json.h"
#include "Platform/Runtime/Executor.h"

namespace zel::machine::sim {

// A launch daemon the simulated system knows, by the name of its property
// list. The program and its environment are fixed by the simulator's
// options; a client only names the daemon.
struct DaemonDefinition {
    std::string name;                      // e.g. "com.brennick.Zel.Helper.plist"
    std::string program;                   // absolute path
    std::vector<std::string> environment;  // "NAME=value", the daemon's whole environment
    std::string logPath;                   // standard output and error, appended
};

// Starts and signals daemon processes; the real one forks, tests fake it.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // The new process's id; throws std::runtime_error when it cannot be started.
    virtual pid_t launch(const DaemonDefinition& daemon) = 0;
    virtual void signal(pid_t pid, int signo) = 0;
};

// The statuses a registering application sees.
enum class DaemonStatus : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };
std::string_view statusName(DaemonStatus status);

// Why a registration or unregistration failed, as the platform describes it.
struct DaemonFailure {
    int code = 0;
    std::string description;
};

// The launch-daemon manager: a daemon runs while it is registered and
// approved; it is started again (after a back-off that grows while it keeps
// dying young) whenever it exits, and is stopped with SIGTERM (SIGKILL when
// it will not go) once it is unregistered or its approval is withdrawn.
// Approval belongs to the user and outlives unregistering. All calls on the
// executor's thread.
class ServiceManager {
public:
    struct Options {
        bool autoApprove = false;        // registering approves
        double restartDelay = 0.5;       // first back-off after an exit
        double maxRestartDelay = 10;     // the back-off doubles up to this
        double stableAfterSeconds = 10;  // a daemon that ran this long restarts after the first back-off again
        double stopTimeoutSeconds = 5;   // SIGTERM, then SIGKILL after this
        // Where each daemon's registration and approval are kept, so that a
        // machine started again over the same file has them as a restarted
        // system does; empty: they last as long as the manager.
        std::string registrationsPath{};
    };
    using LogLine = std::function<void(const std::string&)>;

    ServiceManager(rt::Executor& executor, ProcessLauncher& launcher, std::vector<DaemonDefinition> daemons,
                   Options options, LogLine log);
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    // Starts the daemons the kept registrations want running; once, when
    // the machine serves what they need.
    void resume();

    DaemonStatus status(std::string_view name) const;
    // Absent on success.
    std::optional<DaemonFailure> registerDaemon(std::string_view name);
    std::optional<DaemonFailure> unregisterDaemon(std::string_view name);
    // The user allowing (or no longer allowing) the daemon to run. Throws
    // std::invalid_argument for a name the system does not know.
    void setApproved(std::string_view name, bool approved);

    // A child process ended (`waitStatus` as waitpid reports it). Ids that
    // are not daemons are ignored.
    void childExited(pid_t pid, int waitStatus);

    // Stops every daemon for good (SIGTERM now); childExited still records
    // their exits. The caller waits for them and may call killRemaining().
    void shutDown();
    void killRemaining();
    // The ids of the daemon processes still alive.
    std::vector<pid_t> runningProcesses() const;

    // Every daemon: name, program, status, registered, approved, state
    // ("running", "stopping", "waiting to restart", "stopped"), pid, restarts,
    // lastExit, startedAt (CLOCK_MONOTONIC seconds its running process was
    // started at), stopSignalAt (the same of its last SIGTERM).
    Json describe() const;

    // Failures as the platform words them.
    static DaemonFailure approvalRequired();
    static DaemonFailure notFound();
    static DaemonFailure notRegistered();
    // A change asked by a user who is neither the machine's nor root.
    static DaemonFailure notPermitted();

private:
    struct Daemon {
        DaemonDefinition definition;
        bool registered = false;
        bool approved = false;
        pid_t pid = 0;
        bool stopping = false;  // SIGTERM sent because it should not run
        rt::Duration startedAt{};
        rt::TimerHandle restartTimer;
        rt::TimerHandle killTimer;
        double nextDelay = 0;
        int restarts = 0;
        std::optional<int> lastExit;
        // When its process was started and when the last SIGTERM went to it,
        // in seconds of CLOCK_MONOTONIC: what a test measures its first
        // answer and a stop's hand-back from.
        double launchedAt = 0;
        std::optional<double> stopSignalAt;
    };

    Daemon* find(std::string_view name);
    const Daemon* find(std::string_view name) const;
    static bool wanted(const Daemon& d) { return d.registered && d.approved; }
    void reconcile(Daemon& d);
    void start(Daemon& d);
    void stop(Daemon& d);
    void sendStop(Daemon& d);
    void scheduleRestart(Daemon& d);
    void readRegistrations();
    void keepRegistrations();

    rt::Executor& executor_;
    ProcessLauncher& launcher_;
    Options options_;
    LogLine log_;
    std::map<std::string, Daemon, std::less<>> daemons_;
    bool shuttingDown_ = false;
};

// "exit 0", "signal 9".
std::string describeWaitStatus(int waitStatus);

}  // namespace zel::machine::sim
