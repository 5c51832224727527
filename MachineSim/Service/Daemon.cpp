#include "MachineSim/Service/Daemon.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "MachineSim/Core/Machine.h"
#include "MachineSim/Service/ControlService.h"
#include "MachineSim/Service/SmcService.h"
#include "Platform/Machine/MachineEndpoint.h"
#include "Platform/Runtime/AsioLoop.h"
#include "Platform/Runtime/SignalSource.h"

namespace zel::machine::sim {

const char* const kDaemonUsage =
    "usage: zel-machine [options]\n"
    "  --profile NAME|PATH   machine profile (default apple-silicon-laptop)\n"
    "  --dir DIR             socket folder (default $ZEL_MACHINE_DIR or /tmp/zel-machine)\n"
    "  --writer-exe PATH     SMC writes only from this executable\n"
    "  --writer-uid UID      SMC writes only from this user\n"
    "  --manual-time         the model moves only on the control command \"advance\"\n"
    "  --tick SECONDS        real-time step interval (default 0.1)\n"
    "  --seed N              noise seed (default 1)\n"
    "  --smc-absent          start with the SMC service away\n"
    "  --ready-fd FD         write \"ready\" to FD once serving\n"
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
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    return options;
}

int runDaemon(const DaemonOptions& options) {
    const std::string directory = options.directory.empty() ? machineDirectory() : options.directory;
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        log("cannot create " + directory + ": " + ec.message());
        return 1;
    }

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
    rt::AsioLoop loop;
    try {
        SmcService smc(loop.context(), *machine, directory + "/smc.sock", writers, log);
        if (!options.smcAbsent) smc.start();

        ControlCommands::Hooks hooks;
        hooks.smcPresent = [&smc] { return smc.running(); };
        hooks.setSmcPresent = [&smc](bool present) {
            if (present)
                smc.start();
            else
                smc.stop();
        };
        hooks.manualTime = options.manualTime;
        hooks.writers = writers.describe();
        ControlCommands commands(*machine, hooks);
        ControlService control(loop.context(), commands, directory + "/machine-control.sock", log);

        rt::SignalSource signals(loop, {SIGTERM, SIGINT, SIGHUP}, [&loop](int) { loop.stop(); });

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
        if (options.readyFd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(options.readyFd, "ready\n", 6);
            ::close(options.readyFd);
        }
        loop.run();
        log("stopping");
    } catch (const std::exception& e) {
        log(e.what());
        return 1;
    }
    return 0;
}

}  // namespace zel::machine::sim
