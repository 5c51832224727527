/*
 * Serves the control socket through a JsonLineService at mode 0600, admitting only its owner or
 * root, and passes each line to ControlCommands::handleLine.
 */
#include "MachineSim/Service/ControlService.h"

namespace zel::machine::sim {

// The handler captures commands by reference, so commands must outlive this service. Peer
// credentials go unused once a peer is admitted.
ControlService::ControlService(asio::io_context& context, ControlCommands& commands, ListenPath path, LogLine log)
    : service_(
          context, std::move(path), 0600, "control", JsonLineService::ownerOrRoot,
          [&commands](std::string_view line, const PeerCredentials&) { return commands.handleLine(line); },
          std::move(log)) {}

}  // namespace zel::machine::sim
