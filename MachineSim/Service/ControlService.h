#pragma once

#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "MachineSim/Service/ControlCommands.h"
#include "MachineSim/Service/SmcService.h"
#include "MachineSim/Service/UnixListener.h"

namespace zel::machine::sim {

// The operator's socket: one JSON request per line, one JSON reply per line.
// Only a peer running as the daemon's own user or as root is served.
class ControlService {
public:
    ControlService(asio::io_context& context, ControlCommands& commands, std::string path, LogLine log);

    const std::string& path() const { return listener_.path(); }

    static constexpr size_t kMaxLine = 64 * 1024;

private:
    ControlCommands& commands_;
    LogLine log_;
    UnixListener listener_;
};

}  // namespace zel::machine::sim
