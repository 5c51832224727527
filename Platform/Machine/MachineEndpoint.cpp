#include "Platform/Machine/MachineEndpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/Foundation/FileDescriptor.h"

namespace zel::machine {

std::string machineDirectory() {
    const char* dir = std::getenv("ZEL_MACHINE_DIR");
    if (dir && *dir) return dir;
    return "/tmp/zel-machine";
}

std::string smcSocketPath() { return machineDirectory() + "/smc.sock"; }

std::string controlSocketPath() { return machineDirectory() + "/machine-control.sock"; }

std::string platformSocketPath() { return machineDirectory() + "/platform.sock"; }

std::string serviceManagerSocketPath() { return machineDirectory() + "/service-manager.sock"; }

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

std::optional<std::string> exchangeLine(const std::string& socketPath, std::string_view request,
                                        std::chrono::milliseconds timeout, size_t maxReply) {
    const auto deadline = Clock::now() + timeout;
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path) return std::nullopt;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // A Unix-socket connect either completes at once or fails (EAGAIN when
    // the server's backlog is full): nothing to wait for.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;

    std::string out(request);
    out += '\n';
    size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(fd.get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd.get(), POLLOUT, deadline)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }

    std::string reply;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            reply.append(chunk, static_cast<size_t>(n));
            if (auto end = reply.find('\n'); end != std::string::npos) {
                reply.resize(end);
                return reply;
            }
            if (reply.size() > maxReply) return std::nullopt;
        } else if (n == 0) {
            return std::nullopt;  // closed before a whole line
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd.get(), POLLIN, deadline)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
}

}  // namespace zel::machine
