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

// Where a listener binds. `shown` is the socket's path as messages name it;
// `reach` is what the system calls are given: the same path, or for the
// machine's own sockets a name under the folder descriptor it checked
// (/proc/self/fd/N/name), so that a folder renamed on the way after the
// check cannot move the socket elsewhere.
struct ListenPath {
    ListenPath(std::string path) : shown(path), reach(std::move(path)) {}
    ListenPath(const char* path) : ListenPath(std::string(path)) {}
    ListenPath(std::string shownPath, std::string reachPath)
        : shown(std::move(shownPath)), reach(std::move(reachPath)) {}
    std::string shown;
    std::string reach;
};

// A listening Unix stream socket at a path, handing each accepted
// connection and its peer's credentials to a handler on the io_context.
// The socket file is created with `mode` and removed again on close().
class UnixListener {
public:
    using Socket = asio::local::stream_protocol::socket;
    using Handler = std::function<void(Socket, const PeerCredentials&)>;

    // Throws std::runtime_error when the path cannot be bound, or when
    // another live server already answers there (a stale file is replaced).
    UnixListener(asio::io_context& context, ListenPath path, mode_t mode, Handler handler);
    ~UnixListener();

    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    const std::string& path() const { return path_.shown; }
    void close();

private:
    struct State;
    ListenPath path_;
    std::shared_ptr<State> state_;
};

}  // namespace zel::machine::sim
