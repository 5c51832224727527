#include "MachineSim/Service/ControlService.h"

#include <unistd.h>

#include <asio/read_until.hpp>
#include <asio/write.hpp>

namespace zel::machine::sim {

namespace {

struct ControlSession : std::enable_shared_from_this<ControlSession> {
    ControlSession(UnixListener::Socket s, ControlCommands& c) : socket(std::move(s)), commands(c) {}

    UnixListener::Socket socket;
    ControlCommands& commands;
    std::string input;
    std::string output;

    void readNext() {
        asio::async_read_until(socket, asio::dynamic_buffer(input, ControlService::kMaxLine), '\n',
                               [self = shared_from_this()](const std::error_code& ec, size_t length) {
                                   if (ec) return;  // gone, or a line past the limit
                                   self->answer(length);
                               });
    }

    void answer(size_t length) {
        output = commands.handleLine(std::string_view(input).substr(0, length - 1)) + "\n";
        input.erase(0, length);
        asio::async_write(socket, asio::buffer(output), [self = shared_from_this()](const std::error_code& ec, size_t) {
            if (!ec) self->readNext();
        });
    }
};

}  // namespace

ControlService::ControlService(asio::io_context& context, ControlCommands& commands, std::string path, LogLine log)
    : commands_(commands),
      log_(std::move(log)),
      listener_(context, std::move(path), 0600, [this](UnixListener::Socket socket, const PeerCredentials& peer) {
          if (peer.uid != 0 && peer.uid != ::geteuid()) {
              log_("refused control connection from pid " + std::to_string(peer.pid) + " uid " +
                   std::to_string(peer.uid));
              return;  // closing the socket is the answer
          }
          std::make_shared<ControlSession>(std::move(socket), commands_)->readNext();
      }) {}

}  // namespace zel::machine::sim
