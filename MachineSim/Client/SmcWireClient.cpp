/*
 * Connects to the SMC service over a Unix stream socket and exchanges fixed 80-byte blocks with
 * it. The constructor opens the connection and throws ConnectionError when it fails, and the
 * destructor closes it. Each call sends one whole block, then waits until exactly one whole block
 * comes back. connectUnixSocket and sendAll are helpers that other code can use too.
 * connectUnixSocket reports failure as -1 with errno set, which the constructor turns into the
 * error text.
 */
#include "MachineSim/Client/SmcWireClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "MachineSim/Client/ControlClient.h"

namespace zel::machine::sim {

int connectUnixSocket(const std::string& path) {
    sockaddr_un address{};
    // The path is copied with its terminating NUL, so a path as long as sun_path itself leaves no
    // room and is refused before any socket is made.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, so the connect error is saved and restored for the caller to
        // report.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

void sendAll(int fd, const void* data, size_t size, const char* what) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, so it surfaces as a ConnectionError.
        const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        // A send interrupted by a signal is simply retried. A return of zero or an error ends the
        // loop with an exception.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ConnectionError(std::string(what) + " could not be sent: " + std::strerror(errno));
        sent += static_cast<size_t>(n);
    }
}

SmcWireClient::SmcWireClient(const std::string& socketPath) : fd_(connectUnixSocket(socketPath)) {
    if (fd_ < 0) throw ConnectionError("SMC service at " + socketPath + ": " + std::strerror(errno));
}

SmcWireClient::~SmcWireClient() {
    if (fd_ >= 0) ::close(fd_);
}

SmcWireClient::Block SmcWireClient::call(const Block& in) {
    sendAll(fd_, in.data(), in.size(), "SMC call");
    Block out{};
    size_t received = 0;
    // recv may deliver the answer in pieces, so the loop runs until all 80 bytes are in. A return
    // of zero part-way means the service hung up mid-answer.
    while (received < out.size()) {
        const ssize_t n = ::recv(fd_, out.data() + received, out.size() - received, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) throw ConnectionError("SMC service closed the connection");
        if (n < 0) throw ConnectionError(std::string("SMC answer could not be read: ") + std::strerror(errno));
        received += static_cast<size_t>(n);
    }
    return out;
}

}  // namespace zel::machine::sim
