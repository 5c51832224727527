/*
 * Tracks the named daemons through registration and approval, and runs a process for each while
 * wanted() holds. Each change to the registered or approved flags goes through reconcile, which
 * compares that against pid, stopping and the restart timer and then starts or stops. childExited,
 * fed with reaped children, clears the pid and either restarts at once or schedules a restart with
 * doubling back-off. The flags are read from the registrations file in the constructor and
 * rewritten after every change; resume() starts the daemons they make wanted. shutDown sends
 * SIGTERM and blocks every restart, and killRemaining then sends SIGKILL.
 */
#include "MachineSim/Service/ServiceManager.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Runtime/Clock.h"

namespace zel::machine::sim {

// The final return covers values outside the listed enumerators.
std::string_view statusName(DaemonStatus status) {
    switch (status) {
        case DaemonStatus::notRegistered:
            return "not registered";
        case DaemonStatus::enabled:
            return "enabled";
        case DaemonStatus::requiresApproval:
            return "requires approval";
        case DaemonStatus::notFound:
            return "not found";
    }
    return "not found";
}

// Examples: exit code 3 gives "exit 3", death by signal 9 gives "signal 9", and anything else
// gives the raw status.
std::string describeWaitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return "exit " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) return "signal " + std::to_string(WTERMSIG(waitStatus));
    return "status " + std::to_string(waitStatus);
}

// The platform reports these failures with the system's error texts.
DaemonFailure ServiceManager::approvalRequired() { return {1, "Operation not permitted"}; }
DaemonFailure ServiceManager::notFound() { return {2, "No such file or directory"}; }
DaemonFailure ServiceManager::notRegistered() { return {3, "No such process"}; }
DaemonFailure ServiceManager::notPermitted() { return {13, "Permission denied"}; }

// Names must be unique; a duplicate throws. Registrations are read only after the map is full, so
// entries can be matched by name, and nothing is started here.
ServiceManager::ServiceManager(rt::Executor& executor, ProcessLauncher& launcher, std::vector<DaemonDefinition> daemons,
                               Options options, LogLine log)
    : executor_(executor), launcher_(launcher), options_(options), log_(std::move(log)) {
    for (auto& definition : daemons) {
        const std::string name = definition.name;
        Daemon d;
        d.definition = std::move(definition);
        d.nextDelay = options_.restartDelay;
        if (!daemons_.emplace(name, std::move(d)).second)
            throw std::invalid_argument("daemon \"" + name + "\" is defined twice");
    }
    readRegistrations();
}

void ServiceManager::readRegistrations() {
    if (options_.registrationsPath.empty()) return;
    std::ifstream file(options_.registrationsPath);
    if (!file) return;  // none kept yet
    std::stringstream text;
    text << file.rdbuf();
    try {
        const Json kept = json::parse(text.str());
        // The expected shape is {"daemons":[{"name","registered","approved"}]}. at() throws on a
        // missing key and get() throws on a wrong type, and either throw resets every daemon.
        for (const auto& entry : kept.at("daemons")) {
            Daemon* d = find(entry.at("name").get<std::string>());
            if (!d) continue;  // a daemon this machine no longer knows
            d->registered = entry.at("registered").get<bool>();
            d->approved = entry.at("approved").get<bool>();
        }
    } catch (const std::exception& e) {
        // Nothing half-read stands: every daemon starts unregistered.
        for (auto& [name, d] : daemons_) d.registered = d.approved = false;
        log_("kept registrations in " + options_.registrationsPath + " not read (" + e.what() + "); none restored");
    }
}

// Rewrites the whole list on each change. A failed write is only logged, so the in-memory change
// stands.
void ServiceManager::keepRegistrations() {
    if (options_.registrationsPath.empty()) return;
    Json list = Json::array();
    for (const auto& [name, d] : daemons_)
        list.push_back(Json{{"name", name}, {"registered", d.registered}, {"approved", d.approved}});
    try {
        writeFileAtomically(options_.registrationsPath, json::dump(Json{{"daemons", list}}) + "\n", 0644);
    } catch (const std::exception& e) {
        log_(std::string("registrations not kept: ") + e.what());
    }
}

// Starts what the kept registrations make wanted; the constructor never starts anything.
void ServiceManager::resume() {
    for (auto& [name, d] : daemons_)
        if (wanted(d)) {
            log_("registered and approved before: " + name);
            reconcile(d);
        }
}

// Cancels the timers whose callbacks capture `this`.
ServiceManager::~ServiceManager() {
    for (auto& [name, d] : daemons_) {
        d.restartTimer.cancel();
        d.killTimer.cancel();
    }
}

ServiceManager::Daemon* ServiceManager::find(std::string_view name) {
    auto it = daemons_.find(name);
    return it == daemons_.end() ? nullptr : &it->second;
}

const ServiceManager::Daemon* ServiceManager::find(std::string_view name) const {
    auto it = daemons_.find(name);
    return it == daemons_.end() ? nullptr : &it->second;
}

DaemonStatus ServiceManager::status(std::string_view name) const {
    const Daemon* d = find(name);
    if (!d) return DaemonStatus::notFound;
    if (!d->registered) return DaemonStatus::notRegistered;
    return d->approved ? DaemonStatus::enabled : DaemonStatus::requiresApproval;
}

// Registering an already registered daemon changes nothing. It still returns approvalRequired
// while the daemon is unapproved, including right after the first registration.
std::optional<DaemonFailure> ServiceManager::registerDaemon(std::string_view name) {
    Daemon* d = find(name);
    if (!d) return notFound();
    if (!d->registered) {
        d->registered = true;
        if (options_.autoApprove) d->approved = true;
        log_("registered " + d->definition.name + (d->approved ? "" : " (waiting for approval)"));
        keepRegistrations();
        reconcile(*d);
    }
    // Registered but not allowed to run: the registration stands, and the
    // caller learns that the user still has to approve it.
    if (!d->approved) return approvalRequired();
    return std::nullopt;
}

std::optional<DaemonFailure> ServiceManager::unregisterDaemon(std::string_view name) {
    Daemon* d = find(name);
    if (!d) return notFound();
    if (!d->registered) return notRegistered();
    d->registered = false;
    log_("unregistered " + d->definition.name);
    keepRegistrations();
    reconcile(*d);
    return std::nullopt;
}

// Unlike register, this throws on an unknown name. An unchanged value neither logs nor writes.
void ServiceManager::setApproved(std::string_view name, bool approved) {
    Daemon* d = find(name);
    if (!d) throw std::invalid_argument("no daemon \"" + std::string(name) + "\"");
    if (d->approved == approved) return;
    d->approved = approved;
    log_(std::string(approved ? "approved " : "approval withdrawn for ") + d->definition.name);
    keepRegistrations();
    reconcile(*d);
}

// While shutting down, only childExited and the shutdown calls touch processes.
void ServiceManager::reconcile(Daemon& d) {
    if (shuttingDown_) return;
    // Not wanted: the pending restart and its back-off are dropped, and a running process gets
    // SIGTERM unless it is already stopping.
    if (!wanted(d)) {
        d.restartTimer.cancel();
        d.nextDelay = options_.restartDelay;
        if (d.pid > 0 && !d.stopping) stop(d);
        return;
    }
    // Wanted: a process on its way out is started again once it has gone,
    // a pending restart keeps its back-off.
    if (d.pid == 0 && !d.restartTimer.pending()) start(d);
}

void ServiceManager::start(Daemon& d) {
    try {
        // launchedAt is system uptime, reported by describe(). startedAt is on the executor's
        // clock and only measures how long the run lasted.
        d.launchedAt = rt::Clocks::system().uptimeSeconds();
        d.pid = launcher_.launch(d.definition);
        d.startedAt = executor_.clocks().uptime();
        d.stopping = false;
        log_("started " + d.definition.name + " (pid " + std::to_string(d.pid) + ")");
    } catch (const std::exception& e) {
        // A failed launch goes through the same back-off as a crash.
        d.pid = 0;
        log_("cannot start " + d.definition.name + ": " + e.what());
        scheduleRestart(d);
    }
}

void ServiceManager::sendStop(Daemon& d) {
    d.stopping = true;
    d.stopSignalAt = rt::Clocks::system().uptimeSeconds();
    launcher_.signal(d.pid, SIGTERM);
}

void ServiceManager::stop(Daemon& d) {
    sendStop(d);
    log_("stopping " + d.definition.name + " (pid " + std::to_string(d.pid) + ")");
    const std::string name = d.definition.name;
    const pid_t pid = d.pid;
    // The callback captures the name and pid, not the daemon. If the daemon has exited and started
    // again under another pid, the new process is not killed; childExited also cancels this timer.
    d.killTimer = executor_.postAfter(rt::fromSeconds(options_.stopTimeoutSeconds), [this, name, pid] {
        Daemon* daemon = find(name);
        if (daemon && daemon->pid == pid) {
            log_(name + " did not stop on SIGTERM; killing pid " + std::to_string(pid));
            launcher_.signal(pid, SIGKILL);
        }
    });
}

void ServiceManager::scheduleRestart(Daemon& d) {
    const double delay = d.nextDelay;
    // Example with restartDelay 1 and maxRestartDelay 60: the waits run 1, 2, 4, 8, 16, 32, 60, 60
    // seconds.
    d.nextDelay = std::min(d.nextDelay * 2, options_.maxRestartDelay);
    const std::string name = d.definition.name;
    d.restartTimer = executor_.postAfter(rt::fromSeconds(delay), [this, name] {
        Daemon* daemon = find(name);
        // The state is checked again when the timer fires, since unregistering, shutting down or a
        // start may have come in between.
        if (!daemon || shuttingDown_ || !wanted(*daemon) || daemon->pid != 0) return;
        ++daemon->restarts;
        start(*daemon);
    });
}

void ServiceManager::childExited(pid_t pid, int waitStatus) {
    auto it = std::find_if(daemons_.begin(), daemons_.end(), [pid](const auto& e) { return e.second.pid == pid; });
    // Pids that belong to no daemon are ignored.
    if (pid <= 0 || it == daemons_.end()) return;
    Daemon& d = it->second;
    // Read before `stopping` is cleared just below.
    const bool expected = d.stopping;
    d.pid = 0;
    d.stopping = false;
    d.killTimer.cancel();
    d.lastExit = waitStatus;
    log_(d.definition.name + " (pid " + std::to_string(pid) + ") ended: " + describeWaitStatus(waitStatus));
    if (shuttingDown_ || !wanted(d)) return;
    if (expected) {
        // Stopped on purpose, then wanted again before it had gone.
        start(d);
        return;
    }
    // A run that lasted at least stableAfterSeconds resets the back-off, so the next wait is
    // restartDelay again rather than the doubled value.
    if (rt::toSeconds(executor_.clocks().uptime() - d.startedAt) >= options_.stableAfterSeconds)
        d.nextDelay = options_.restartDelay;
    scheduleRestart(d);
}

// Only SIGTERM is sent here, with no kill timer; processes still running afterwards are left to
// killRemaining.
void ServiceManager::shutDown() {
    shuttingDown_ = true;
    for (auto& [name, d] : daemons_) {
        d.restartTimer.cancel();
        d.killTimer.cancel();
        if (d.pid > 0 && !d.stopping) sendStop(d);
    }
}

// Reaches every pid not yet reaped, including those already sent SIGTERM.
void ServiceManager::killRemaining() {
    for (auto& [name, d] : daemons_)
        if (d.pid > 0) launcher_.signal(d.pid, SIGKILL);
}

std::vector<pid_t> ServiceManager::runningProcesses() const {
    std::vector<pid_t> pids;
    for (const auto& [name, d] : daemons_)
        if (d.pid > 0) pids.push_back(d.pid);
    return pids;
}

// The state follows this order: with a pid it is running or stopping, without one it is waiting to
// restart while a restart is pending, and otherwise it is stopped. startedAt is shown only while
// running, but stopSignalAt stays after the exit.
Json ServiceManager::describe() const {
    Json list = Json::array();
    for (const auto& [name, d] : daemons_) {
        const DaemonStatus s = status(name);
        std::string state = "stopped";
        if (d.pid > 0)
            state = d.stopping ? "stopping" : "running";
        else if (d.restartTimer.pending())
            state = "waiting to restart";
        Json entry{{"name", name},
                   {"program", d.definition.program},
                   {"status", static_cast<int>(s)},
                   {"statusText", statusName(s)},
                   {"registered", d.registered},
                   {"approved", d.approved},
                   {"state", state},
                   {"pid", d.pid > 0 ? Json(d.pid) : Json(nullptr)},
                   {"restarts", d.restarts},
                   {"lastExit", d.lastExit ? Json(describeWaitStatus(*d.lastExit)) : Json(nullptr)},
                   {"startedAt", d.pid > 0 ? Json(d.launchedAt) : Json(nullptr)},
                   {"stopSignalAt", d.stopSignalAt ? Json(*d.stopSignalAt) : Json(nullptr)},
                   {"log", d.definition.logPath}};
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace zel::machine::sim
