#pragma once

#include <string>

namespace zel::machine {

// Where the simulated machine and the service stand-ins meet: every socket of
// the platform layer lives under one folder, $ZEL_MACHINE_DIR when set (tests
// give each run its own), otherwise /tmp/zel-machine.
std::string machineDirectory();

// The SMC service of the simulated machine (80-byte call blocks).
std::string smcSocketPath();

// The simulated machine's operator socket (one JSON object per line), used
// by its control tool and by tests to move the machine.
std::string controlSocketPath();

}  // namespace zel::machine
