#include "MachineSim/Service/SmcService.h"

#include <algorithm>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "MachineSim/Core/SmcProtocol.h"

namespace zel::machine::sim {

struct SmcService::Session : std::enable_shared_from_this<SmcService::Session> {
    Session(UnixListener::Socket s, Machine& m, bool allowed, PeerCredentials p, LogLine l)
        : socket(std::move(s)), machine(m), writeAllowed(allowed), peer(p), log(std::move(l)) {}

    UnixListener::Socket socket;
    Machine& machine;
    bool writeAllowed;
    PeerCredentials peer;
    LogLine log;
    CallBlock in{};
    CallBlock out{};

    void readNext() {
        asio::async_read(socket, asio::buffer(in), [self = shared_from_this()](const std::error_code& ec, size_t) {
            if (ec) return;  // the client went away or the service stopped
            self->answer();
        });
    }

    void answer() {
        out = handleCall(machine, in, writeAllowed);
        if (in[block::command] == command::writeKey && !writeAllowed) {
            log("refused write of \"" + keyText(get32(in, block::key)) + "\" from pid " + std::to_string(peer.pid) +
                " uid " + std::to_string(peer.uid) + ": not an allowed writer");
        }
        asio::async_write(socket, asio::buffer(out), [self = shared_from_this()](const std::error_code& ec, size_t) {
            if (!ec) self->readNext();
        });
    }
};

SmcService::SmcService(asio::io_context& context, Machine& machine, std::string path, WriterPolicy writers, LogLine log)
    : context_(context),
      machine_(machine),
      path_(std::move(path)),
      writers_(std::move(writers)),
      log_(std::move(log)) {}

SmcService::~SmcService() { stop(); }

void SmcService::start() {
    if (listener_) return;
    listener_ = std::make_unique<UnixListener>(
        context_, path_, 0666, [this](UnixListener::Socket socket, const PeerCredentials& peer) {
            std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
            // Any account may read the SMC; none may hold so many connections
            // that the machine runs out of descriptors for the others.
            const auto held = std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& weak) {
                const auto session = weak.lock();
                return session && session->peer.uid == peer.uid;
            });
            if (static_cast<size_t>(held) >= kConnectionsPerUser) return;  // closing it is the answer
            auto session = std::make_shared<Session>(std::move(socket), machine_, writers_.allows(peer), peer, log_);
            sessions_.push_back(session);
            session->readNext();
        });
}

void SmcService::stop() {
    if (!listener_) return;
    listener_.reset();
    for (auto& weak : sessions_) {
        if (auto session = weak.lock()) {
            std::error_code ignored;
            session->socket.shutdown(asio::socket_base::shutdown_both, ignored);
            session->socket.close(ignored);
        }
    }
    sessions_.clear();
}

}  // namespace zel::machine::sim
