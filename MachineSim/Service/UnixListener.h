#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

// Asio after the standard headers: its choice of allocator depends on
// macros they define, and every file must make the same choice.
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include "MachineSim/Service/PeerCredentials.h"

namespace zel::machine::sim {

// A listening Unix stream socket at a path, handing each accepted
// connection and its peer's credentials to a handler on the io_context.
// The socket file is created with `mode` and removed again on close().
class UnixListener {
public:
    using Socket = asio::local::stream_protocol::socket;
    using Handler = std::function<void(Socket, const PeerCredentials&)>;

    // Throws std::runtime_error when the path cannot be bound, or when
    // another live server already answers there (a stale file is replaced).
    UnixListener(asio::io_context& context, std::string path, mode_t mode, Handler handler);
    ~UnixListener();

    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    const std::string& path() const { return path_; }
    void close();

private:
    struct State;
    std::string path_;
    std::shared_ptr<State> state_;
};

}  // namespace zel::machine::sim
