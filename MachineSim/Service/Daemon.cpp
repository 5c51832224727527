#include "MachineSim/Service/Daemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "MachineSim/Core/Machine.h"
#include "MachineSim/Core/PlatformState.h"
#include "MachineSim/Service/ControlService.h"
#include "MachineSim/Service/JsonLineService.h"
#include "MachineSim/Service/ProcessLauncher.h"
#include "MachineSim/Service/ServiceManager.h"
#include "MachineSim/Service/SmcService.h"
#include "MachineSim/Service/SystemRequests.h"
#include "Platform/Machine/MachineEndpoint.h"
#include "Platform/Runtime/AsioLoop.h"
#include "Platform/Runtime/SignalSource.h"

namespace zel::machine::sim {

const char* const kDaemonUsage =
    "usage: zel-machine [options]\n"
    "  --profile NAME|PATH   machine profile (default apple-silicon-laptop)\n"
    "  --dir DIR             socket folder, owned by the user who runs the machine and\n"
    "                        written by nobody else (default $ZEL_MACHINE_DIR or\n"
    "                        /run/zel-machine)\n"
    "  --writer-exe PATH     SMC writes only from this executable\n"
    "  --writer-uid UID      SMC writes only from this user\n"
    "  --manual-time         the model moves only on the control command \"advance\"\n"
    "  --tick SECONDS        real-time step interval (default 0.1)\n"
    "  --seed N              noise seed (default 1)\n"
    "  --smc-absent          start with the SMC service away\n"
    "  --ready-fd FD         write \"ready\" to FD once serving\n"
    "  --daemon NAME=PROGRAM a launch daemon the service manager knows, by\n"
    "                        property-list name (repeatable)\n"
    "  --daemon-env VAR=VAL  put VAR into every daemon's environment (repeatable)\n"
    "  --auto-approve        registering a daemon also approves it\n"
    "  --daemon-stop-timeout SECONDS\n"
    "                        how long a daemon has to end after SIGTERM before\n"
    "                        SIGKILL (default 5)\n"
    "  --console-user NAME|UID|none\n"
    "                        the user at the machine (default: whoever starts it)\n"
    "  --keep-registrations FILE\n"
    "                        keep the daemons' registrations and approvals in\n"
    "                        FILE, so a machine started again has them\n"
    "  --list-profiles       print the built-in profiles and exit\n";

namespace {

template <class T>
T number(const std::string& option, const std::string& text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw UsageError(option + ": \"" + text + "\" is not a valid number");
    return value;
}

void log(const std::string& line) { std::cerr << "zel-machine: " << line << std::endl; }

}  // namespace

DaemonOptions parseDaemonOptions(const std::vector<std::string>& arguments) {
    DaemonOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw UsageError(arg + " needs a value");
            return arguments[++i];
        };
        if (arg == "--profile") {
            options.profile = value();
        } else if (arg == "--dir") {
            options.directory = value();
        } else if (arg == "--writer-exe") {
            const std::string& path = value();
            std::error_code ec;
            auto resolved = std::filesystem::canonical(path, ec);
            if (ec) throw UsageError("--writer-exe: " + path + ": " + ec.message());
            options.writerExecutable = resolved.string();
        } else if (arg == "--writer-uid") {
            options.writerUid = number<uid_t>(arg, value());
        } else if (arg == "--manual-time") {
            options.manualTime = true;
        } else if (arg == "--tick") {
            options.tickSeconds = number<double>(arg, value());
            if (!(options.tickSeconds >= 0.001 && options.tickSeconds <= 10))
                throw UsageError("--tick must lie in 0.001 … 10 seconds");
        } else if (arg == "--seed") {
            options.seed = number<uint64_t>(arg, value());
        } else if (arg == "--smc-absent") {
            options.smcAbsent = true;
        } else if (arg == "--ready-fd") {
            options.readyFd = number<int>(arg, value());
        } else if (arg == "--daemon") {
            const std::string& spec = value();
            const auto eq = spec.find('=');
            if (eq == std::string::npos || eq == 0) throw UsageError("--daemon takes NAME=PROGRAM");
            const std::string name = spec.substr(0, eq);
            if (name.size() <= 6 || name.substr(name.size() - 6) != ".plist" || name.find('/') != std::string::npos)
                throw UsageError("--daemon: \"" + name + "\" is not a property-list name (NAME.plist)");
            std::error_code ec;
            auto program = std::filesystem::canonical(spec.substr(eq + 1), ec);
            if (ec) throw UsageError("--daemon: " + spec.substr(eq + 1) + ": " + ec.message());
            for (const auto& d : options.daemons)
                if (d.first == name) throw UsageError("--daemon: \"" + name + "\" given twice");
            options.daemons.emplace_back(name, program.string());
        } else if (arg == "--daemon-env") {
            const std::string& entry = value();
            if (entry.find('=') == std::string::npos || entry.front() == '=')
                throw UsageError("--daemon-env takes VAR=VALUE");
            options.daemonEnvironment.push_back(entry);
        } else if (arg == "--auto-approve") {
            options.autoApprove = true;
        } else if (arg == "--daemon-stop-timeout") {
            options.daemonStopSeconds = number<double>(arg, value());
            if (!(options.daemonStopSeconds >= 0.1 && options.daemonStopSeconds <= 600))
                throw UsageError("--daemon-stop-timeout must lie in 0.1 … 600 seconds");
        } else if (arg == "--console-user") {
            try {
                options.consoleUser = parseConsoleUser(value());
            } catch (const std::invalid_argument& e) {
                throw UsageError(std::string("--console-user: ") + e.what());
            }
        } else if (arg == "--keep-registrations") {
            options.registrationsPath = value();
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    return options;
}

namespace {

std::vector<DaemonDefinition> daemonDefinitions(const DaemonOptions& options, const std::string& directory) {
    // What a service manager hands a daemon: a plain PATH, here also where
    // the machine is; the operator's additions may replace either.
    std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "ZEL_MACHINE_DIR=" + directory};
    for (const auto& entry : options.daemonEnvironment) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        environment.push_back(entry);
    }
    std::vector<DaemonDefinition> daemons;
    for (const auto& [name, program] : options.daemons) {
        const std::string label = name.substr(0, name.size() - 6);
        daemons.push_back({name, program, environment, directory + "/daemons/" + label + ".log"});
    }
    return daemons;
}

// Stops every daemon at the simulator's end: SIGTERM, a grace period, SIGKILL.
void stopDaemons(ServiceManager& manager, double graceSeconds) {
    manager.shutDown();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    auto reap = [&] { reapChildren([&](pid_t pid, int status) { manager.childExited(pid, status); }); };
    for (reap(); !manager.runningProcesses().empty() && std::chrono::steady_clock::now() < deadline; reap())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (manager.runningProcesses().empty()) return;
    log("killing daemons that did not stop");
    manager.killRemaining();
    for (pid_t pid : manager.runningProcesses()) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) manager.childExited(pid, status);
    }
}

// The signal and its sender, named by its command while it still runs.
std::string describeStopSignal(const rt::SignalSource::Delivery& delivery) {
    std::string text = delivery.describe();
    if (const auto sender = delivery.sender(); sender && *sender > 0) {
        std::ifstream comm("/proc/" + std::to_string(*sender) + "/comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) text += " " + name;
        if (*sender == ::getppid()) text += ", the machine's parent";
    }
    return text;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int runDaemon(const DaemonOptions& options) {
    const std::string directory = options.directory.empty() ? machineDirectory() : options.directory;
    // Every socket of the machine lives in this folder, and whoever may
    // rename or replace them there, or rename a folder on the way to it,
    // could answer in the machine's name: the machine serves only in a
    // folder of its own user that nobody else may write (its own 0755 when
    // it makes it), on a path of root's and its own user's folders, and
    // binds its sockets through the folder it checked.
    const TrustedFolder folder = openTrustedFolder(directory, {::geteuid()}, 0755);
    if (!folder.fd) {
        log("refusing to serve in " + directory + ": it " + folder.reason + "; use a folder only uid " +
            std::to_string(::geteuid()) + " owns and may write");
        return 1;
    }
    // The process's own view of the checked folder, which no rename reaches;
    // the sockets' names stay the folder's own in what is said.
    const std::string held = "/proc/self/fd/" + std::to_string(folder.fd.get());
    const auto socketAt = [&](const std::string& name) {
        return ListenPath(directory + "/" + name, held + "/" + name);
    };

    std::optional<Machine> machine;
    try {
        machine.emplace(MachineProfile::load(resolveProfile(options.profile)), options.seed);
    } catch (const std::exception& e) {
        log(e.what());
        return 1;
    }

    // A client that hangs up mid-answer must not end the simulator.
    ::signal(SIGPIPE, SIG_IGN);

    WriterPolicy writers{options.writerExecutable, options.writerUid};
    PlatformState platform(machine->profile().platform, wallSeconds());
    platform.setConsoleUser(options.consoleUser);
    rt::AsioLoop loop;
    ForkExecLauncher launcher;
    ServiceManager::Options managerOptions;
    managerOptions.autoApprove = options.autoApprove;
    managerOptions.stopTimeoutSeconds = options.daemonStopSeconds;
    managerOptions.registrationsPath = options.registrationsPath;
    ServiceManager manager(loop, launcher, daemonDefinitions(options, directory), managerOptions, log);
    try {
        SmcService smc(loop.context(), *machine, socketAt("smc.sock"), writers, log);
        if (!options.smcAbsent) smc.start();

        ControlCommands::Hooks hooks;
        hooks.smcPresent = [&smc] { return smc.running(); };
        hooks.setSmcPresent = [&smc](bool present) {
            if (present)
                smc.start();
            else
                smc.stop();
        };
        hooks.smcStalled = [&smc] { return smc.stalled(); };
        hooks.setSmcStalled = [&smc](bool stalled) { smc.setStalled(stalled); };
        hooks.smcWrites = [&smc] {
            Json writes = Json::array();
            for (const auto& w : smc.writes())
                writes.push_back(Json{{"key", w.key}, {"at", w.at}, {"stalled", w.stalled}});
            return writes;
        };
        hooks.manualTime = options.manualTime;
        hooks.writers = writers.describe();
        hooks.daemons = &manager;
        hooks.wallNow = wallSeconds;
        // Set once the platform service stands.
        std::function<void(std::optional<uid_t>)> tellConsoleUser;
        hooks.consoleUserChanged = [&tellConsoleUser](std::optional<uid_t> now) {
            if (tellConsoleUser) tellConsoleUser(now);
        };
        uint64_t consoleUserAnswers = 0;
        hooks.consoleUserAnswers = [&consoleUserAnswers] { return consoleUserAnswers; };
        ControlCommands commands(*machine, platform, hooks);
        ControlService control(loop.context(), commands, socketAt("machine-control.sock"), log);

        // Facts are public, as they are on the real system; each account
        // holds a bounded share of the connections, so none can keep root's
        // helper from an answer.
        JsonLineService platformService(
            loop.context(), socketAt("platform.sock"), 0666, "platform", nullptr,
            [&](std::string_view line, const PeerCredentials&) {
                return answerJsonLine(line, [&](const Json& request) {
                    Json reply = answerPlatformRequest(platform, *machine, request);
                    if (request.value("op", "") == "consoleUser") ++consoleUserAnswers;
                    return reply;
                });
            },
            log, JsonLineService::Bounds{});
        // Who is at the machine is told as it changes to the connections
        // that asked to watch it, as logind signals a seat's active session.
        platformService.watchWhen(watchesConsoleUser);
        tellConsoleUser = [&platformService](std::optional<uid_t> now) {
            platformService.tell(json::dump(consoleUserTold(now)));
        };
        // Every user may ask how a daemon stands, as of a real service
        // manager; registering and unregistering are for the user at the
        // machine (whose application asks for its helper there), the
        // simulator's own user and root. Approval stays the operator's.
        JsonLineService managerService(
            loop.context(), socketAt("service-manager.sock"), 0666, "service-manager", nullptr,
            [&](std::string_view line, const PeerCredentials& peer) {
                const bool atTheMachine = platform.consoleUser() == peer.uid;
                return answerJsonLine(line, [&](const Json& request) {
                    return answerServiceManagerRequest(manager, request,
                                                       atTheMachine || JsonLineService::ownerOrRoot(peer));
                });
            },
            log, JsonLineService::Bounds{});

        // Daemons are stopped while the machine still serves: the helper
        // hands the fans back through the SMC on its way out.
        bool stopping = false;
        rt::TimerHandle killTimer;
        auto finishWhenDaemonsGone = [&] {
            if (stopping && manager.runningProcesses().empty()) loop.stop();
        };
        rt::SignalSource signals(loop, {SIGTERM, SIGINT, SIGHUP}, [&](const rt::SignalSource::Delivery& delivery) {
            // Ctrl-C in a terminal and the script around it may both ask;
            // the stop is bounded anyway, so asking again changes nothing.
            if (stopping) return;
            stopping = true;
            // Who asked is said: a failed test's output may be all there is
            // to tell a stop its test asked for from a stray one.
            log("stopping (" + describeStopSignal(delivery) + ")");
            manager.shutDown();
            killTimer = loop.postAfter(rt::fromSeconds(managerOptions.stopTimeoutSeconds), [&] {
                log("killing daemons that did not stop");
                manager.killRemaining();
                loop.postAfter(rt::fromSeconds(1), [&loop] { loop.stop(); });
            });
            finishWhenDaemonsGone();
        });
        rt::SignalSource children(loop, {SIGCHLD}, [&](int) {
            reapChildren([&](pid_t pid, int status) { manager.childExited(pid, status); });
            finishWhenDaemonsGone();
        });

        rt::RepeatingTimer ticker;
        auto last = loop.clocks().uptime();
        if (!options.manualTime) {
            const auto interval = rt::fromSeconds(options.tickSeconds);
            ticker = loop.repeating(interval, rt::Duration::zero(), [&loop, &machine, &last] {
                const auto now = loop.clocks().uptime();
                // A long stall (a stopped process) is not replayed as heat.
                machine->step(std::min(rt::toSeconds(now - last), 1.0));
                last = now;
            });
        }

        log("serving profile " + machine->profile().name + " in " + directory + " (SMC writes: " + writers.describe() +
            (options.manualTime ? "; manual time" : "") + (options.smcAbsent ? "; SMC absent" : "") + ")");
        // Every socket serves: a daemon registered and approved in an earlier
        // run starts, as at a system's boot.
        manager.resume();
        if (options.readyFd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(options.readyFd, "ready\n", 6);
            ::close(options.readyFd);
        }
        loop.run();
        killTimer.cancel();
        stopDaemons(manager, managerOptions.stopTimeoutSeconds);
    } catch (const std::exception& e) {
        log(e.what());
        stopDaemons(manager, managerOptions.stopTimeoutSeconds);
        return 1;
    }
    return 0;
}

}  // namespace zel::machine::sim
