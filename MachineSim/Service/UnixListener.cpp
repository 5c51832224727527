/*
 * Binds a Unix stream socket at a path and accepts connections on the io_context in a loop,
 * handing each one, with its peer's credentials, to the handler. The acceptor, handler and closed
 * flag live in a shared State; every pending accept and retry timer holds a reference to it, so
 * completions stay valid after the UnixListener is gone. The constructor rejects a path that is
 * too long or already served, removes a stale file, binds, listens and sets the mode, and only
 * then starts accepting. close() sets the flag, closes the acceptor and unlinks the path.
 */
#include "MachineSim/Service/UnixListener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <asio/steady_timer.hpp>

namespace zel::machine::sim {

struct UnixListener::State {
    explicit State(asio::io_context& context) : acceptor(context) {}
    asio::local::stream_protocol::acceptor acceptor;
    Handler handler;
    bool closed = false;

    static void acceptNext(const std::shared_ptr<State>& self) {
        // The pending accept keeps the state alive, so closing the listener
        // from a handler never leaves the completion with a dangling owner.
        self->acceptor.async_accept([self](const std::error_code& ec, Socket socket) {
            // The flag is checked first, so a completion already queued when close() ran never
            // reaches the handler.
            if (self->closed || ec == asio::error::operation_aborted) return;
            if (!ec) {
                // A connection whose credentials cannot be read is dropped as the socket goes out
                // of scope, and accepting goes on.
                if (auto peer = peerCredentials(socket.native_handle())) self->handler(std::move(socket), *peer);
                acceptNext(self);
                return;
            }
            // Out of descriptors and the like: try again shortly rather
            // than spin on an accept that keeps failing.
            auto timer =
                std::make_shared<asio::steady_timer>(self->acceptor.get_executor(), std::chrono::milliseconds(100));
            timer->async_wait([self, timer](const std::error_code&) {
                if (!self->closed) acceptNext(self);
            });
        });
    }
};

namespace {

// True when a server answers at the path; a file nobody listens on is stale.
bool someoneListens(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps a terminating null because at most size − 1 characters are copied.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

}  // namespace

UnixListener::UnixListener(asio::io_context& context, ListenPath path, mode_t mode, Handler handler)
    : path_(std::move(path)), state_(std::make_shared<State>(context)) {
    const std::string& shown = path_.shown;
    const std::string& reach = path_.reach;
    // The limit is ">=" because sun_path must also hold the terminating null.
    if (reach.size() >= sizeof(sockaddr_un{}.sun_path)) throw std::runtime_error("socket path too long: " + shown);
    if (someoneListens(reach)) throw std::runtime_error("another server already answers at " + shown);
    ::unlink(reach.c_str());
    state_->handler = std::move(handler);
    std::error_code ec;
    state_->acceptor.open(asio::local::stream_protocol(), ec);
    if (!ec) state_->acceptor.bind(asio::local::stream_protocol::endpoint(reach), ec);
    if (!ec) state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot listen at " + shown + ": " + ec.message());
    // On failure, close() removes the socket file that bind just created, before the error is
    // thrown.
    if (::chmod(reach.c_str(), mode) != 0) {
        const int err = errno;
        close();
        throw std::runtime_error("cannot set the mode of " + shown + ": " + std::strerror(err));
    }
    State::acceptNext(state_);
}

UnixListener::~UnixListener() { close(); }

void UnixListener::close() {
    // close() is called again by the destructor, so a second call must do nothing.
    if (state_->closed) return;
    state_->closed = true;
    std::error_code ignored;
    state_->acceptor.close(ignored);
    ::unlink(path_.reach.c_str());
}

}  // namespace zel::machine::sim
