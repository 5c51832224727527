#pragma once

#include <string>

namespace zel::platform {

// The system log tool the application runs (with "show", "--predicate", a
// predicate, "--last" and a time window) to read the system log: the program
// $ZEL_LOG_TOOL names when it is set, otherwise the simulated machine's log
// tool as it was built with this program.
std::string logToolPath();

}  // namespace zel::platform
