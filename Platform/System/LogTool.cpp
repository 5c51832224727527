/*
 * Returns $ZEL_LOG_TOOL when it is set and non-empty; otherwise it returns the path compiled in as
 * ZEL_BUILT_LOG_TOOL.
 */
#include "Platform/System/LogTool.h"

#include <cstdlib>

#ifndef ZEL_BUILT_LOG_TOOL
#error "ZEL_BUILT_LOG_TOOL must name the simulated machine's log tool"
#endif

namespace zel::platform {

std::string logToolPath() {
    const char* path = std::getenv("ZEL_LOG_TOOL");
    if (path && *path) return path;
    return ZEL_BUILT_LOG_TOOL;
}

}  // namespace zel::platform
