/*
 * Implements the blocking client of the simulator's control socket. The constructor connects or
 * throws, and the destructor closes the descriptor. request writes one JSON line, then reads until
 * a whole newline-ended reply is buffered. Bytes after that newline stay in buffer_ for the next
 * call, which keeps replies paired with requests in order.
 */
#include "MachineSim/Client/ControlClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "MachineSim/Client/SmcWireClient.h"

namespace zel::machine::sim {

ControlClient::ControlClient(const std::string& socketPath) : fd_(connectUnixSocket(socketPath)) {
    // A negative descriptor means the connection failed; the message adds strerror(errno) to the
    // path.
    if (fd_ < 0) throw ConnectionError("simulator control at " + socketPath + ": " + std::strerror(errno));
}

ControlClient::~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
}

std::string ControlClient::socketPath(const std::string& machineDirectory) {
    return machineDirectory + "/machine-control.sock";
}

Json ControlClient::request(const Json& command) {
    // The newline frames the request, just as it frames each reply read below.
    const std::string line = json::dump(command) + "\n";
    sendAll(fd_, line.data(), line.size(), "control request");
    for (;;) {
        // A complete reply already in the buffer is used before reading more, so nothing that
        // arrived early is lost.
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            const std::string reply = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            try {
                return json::parse(reply);
            } catch (const json::Error& e) {
                throw ConnectionError(std::string("unreadable reply: ") + e.what());
            }
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means the peer closed; any partial reply in the buffer is abandoned with the
        // error.
        if (n == 0) throw ConnectionError("the simulator closed the control connection");
        if (n < 0) throw ConnectionError(std::string("reply could not be read: ") + std::strerror(errno));
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace zel::machine::sim
