/*
 * Parses the daemon's options and runs it, returning runDaemon's status; a UsageError prints its
 * reason and the usage text and ends with status 2.
 */
#include <iostream>

#include "MachineSim/Core/MachineProfile.h"
#include "MachineSim/Service/Daemon.h"

using namespace zel::machine::sim;

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Help and profile listing are checked before any parsing, so they answer even beside
    // arguments that would not parse.
    for (const auto& arg : arguments) {
        if (arg == "--help" || arg == "-h") {
            std::cout << kDaemonUsage;
            return 0;
        }
        if (arg == "--list-profiles") {
            for (const auto& name : builtInProfileNames()) std::cout << name << "\n";
            return 0;
        }
    }
    try {
        return runDaemon(parseDaemonOptions(arguments));
    } catch (const UsageError& e) {
        std::cerr << "zel-machine: " << e.what() << "\n" << kDaemonUsage;
        return 2;
    }
}
