#include "Platform/Machine/MachineEndpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>


namespace zel::machine {

std::string machineDirectory() {
    const char* dir = std::getenv("ZEL_MACHINE_DIR");
    if (dir && *dir) return dir;
    return defaultMachineDirectory;
}

std::optional<uid_t> peerUser(int socketFd) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

std::string smcSocketPath() { return machineDirectory() + "/smc.sock"; }

std::string controlSocketPath() { return machineDirectory() + "/machine-control.sock"; }

std::string platformSocketPath() { return machineDirectory() + "/platform.sock"; }

std::string serviceManagerSocketPath() { return machineDirectory() + "/service-manager.sock"; }

std::string machineDistrustReason(int socketFd) {
    const uid_t self = ::getuid();
    const std::string folder = machineDirectory();
    if (auto reason = untrustedFolderReason(folder, {0, self}); !reason.empty())
        return "the machine folder " + folder + " " + reason;
    if (socketFd < 0) return {};
    const auto peer = peerUser(socketFd);
    if (!peer) return "the machine's peer cannot be identified";
    if (*peer != 0 && *peer != self) return "a socket in " + folder + " is served by uid " + std::to_string(*peer);
    return {};
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A hang-up still lets the caller read what was sent before it.
        return (p.revents & (events | POLLHUP)) != 0 && !(p.revents & POLLNVAL);
    }
}

}  // namespace

namespace {

enum class Outcome { answered, peerGone, failed };

FileDescriptor connectTo(const std::string& socketPath) {
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path) return FileDescriptor();
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fd;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // A Unix-socket connect either completes at once or fails (EAGAIN when
    // the server's backlog is full): nothing to wait for.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return FileDescriptor();
    return fd;
}

// One request and its reply line on a connected socket. `peerGone` when the
// peer had hung up before a single byte of the reply came: on a kept
// connection that means a peer that closed it since the last exchange.
Outcome exchangeOn(int fd, std::string_view request, Clock::time_point deadline, size_t maxReply,
                   std::string& reply, bool& extra) {
    std::string out(request);
    out += '\n';
    size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return Outcome::failed;
        } else {
            return n < 0 && (errno == EPIPE || errno == ECONNRESET) ? Outcome::peerGone : Outcome::failed;
        }
    }

    reply.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            reply.append(chunk, static_cast<size_t>(n));
            if (auto end = reply.find('\n'); end != std::string::npos) {
                extra = end + 1 < reply.size();
                reply.resize(end);
                return Outcome::answered;
            }
            if (reply.size() > maxReply) return Outcome::failed;
        } else if (n == 0 || errno == ECONNRESET) {
            // Closed before a whole line.
            return reply.empty() ? Outcome::peerGone : Outcome::failed;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline)) return Outcome::failed;
        } else {
            return Outcome::failed;
        }
    }
}

}  // namespace

std::optional<std::string> LineConnection::exchange(const std::string& socketPath, std::string_view request,
                                                    std::chrono::milliseconds timeout) {
    const std::lock_guard lock(mutex_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (closed_) return std::nullopt;
        const bool kept = fd_.valid() && path_ == socketPath;
        if (!kept) {
            setSocket(connectTo(socketPath));
            if (!fd_) return std::nullopt;
            path_ = socketPath;
            // Closed while it connected: the socket was not there to shut down.
            if (closed_) {
                setSocket(FileDescriptor());
                return std::nullopt;
            }
        }
        std::string reply;
        bool extra = false;
        const Outcome outcome = exchangeOn(fd_.get(), request, deadline, maxReply_, reply, extra);
        if (outcome == Outcome::answered && !closed_) {
            // More than one line to one request: the peer and this side no
            // longer agree on which reply is which.
            if (extra) setSocket(FileDescriptor());
            return reply;
        }
        setSocket(FileDescriptor());
        if (outcome != Outcome::peerGone || !kept) return std::nullopt;
    }
}

void LineConnection::setSocket(FileDescriptor fd) {
    const std::lock_guard guard(shutLock_);
    fd_ = std::move(fd);
}

void LineConnection::close() {
    const std::lock_guard guard(shutLock_);
    closed_ = true;
    if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

std::optional<std::string> exchangeLine(const std::string& socketPath, std::string_view request,
                                        std::chrono::milliseconds timeout, size_t maxReply) {
    LineConnection once(maxReply);
    return once.exchange(socketPath, request, timeout);
}

}  // namespace zel::machine
