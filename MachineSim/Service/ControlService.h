#pragma once

#include <string>

#include <asio/io_context.hpp>

#include "MachineSim/Service/ControlCommands.h"
#include "MachineSim/Service/JsonLineService.h"

namespace zel::machine::sim {

// The operator's socket: one JSON request per line, one JSON reply per line.
// Only a peer running as the daemon's own user or as root is served.
class ControlService {
public:
    ControlService(asio::io_context& context, ControlCommands& commands, ListenPath path, LogLine log);

    const std::string& path() const { return service_.path(); }

    static constexpr size_t kMaxLine = JsonLineService::kMaxLine;

private:
    JsonLineService service_;
};

}  // namespace zel::machine::sim
