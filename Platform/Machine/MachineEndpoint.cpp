#include "Platform/Machine/MachineEndpoint.h"

#include <cstdlib>

namespace zel::machine {

std::string machineDirectory() {
    const char* dir = std::getenv("ZEL_MACHINE_DIR");
    if (dir && *dir) return dir;
    return "/tmp/zel-machine";
}

std::string smcSocketPath() { return machineDirectory() + "/smc.sock"; }

std::string controlSocketPath() { return machineDirectory() + "/machine-control.sock"; }

}  // namespace zel::machine
