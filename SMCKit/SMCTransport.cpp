#include "SMCKit/SMCTransport.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Machine/MachineEndpoint.h"
#include "SMCKit/SMCError.h"

namespace zel {

namespace {

struct Connected {
    int fd = -1;
    int error = 0;  // errno of the failed step
};

Connected connectTo(const std::string& path, std::chrono::milliseconds ioTimeout,
                    const SocketSMCTransport::PeerCheck& check) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return {-1, ENAMETOOLONG};
    std::memcpy(address.sun_path, path.data(), path.size());

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {-1, errno};
    // A service that stops answering must not hang the caller forever.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ioTimeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ioTimeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno;
        ::close(fd);
        return {-1, e};
    }
    if (check && !check(fd)) {
        ::close(fd);
        return {-1, EPERM};
    }
    return {fd, 0};
}

int32_t connectStatus(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return SMCStatus::noDevice;
    case ENAMETOOLONG:
        return SMCStatus::badArgument;
    case EACCES:
    case EPERM:
        return SMCStatus::notPermitted;
    case ECONNREFUSED:
    case EAGAIN:
        return SMCStatus::notResponding;
    default:
        return SMCStatus::error;
    }
}

int32_t ioStatus(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) return SMCStatus::timeout;
    return SMCStatus::ioError;
}

}  // namespace

SocketSMCTransport::SocketSMCTransport(std::string path, std::chrono::milliseconds ioTimeout, PeerCheck check,
                                       int fd)
    : path_(std::move(path)), ioTimeout_(ioTimeout), check_(std::move(check)), fd_(fd) {}

std::unique_ptr<SocketSMCTransport> SocketSMCTransport::open(const std::string& path,
                                                             std::chrono::milliseconds ioTimeout, PeerCheck check) {
    Connected c = connectTo(path, ioTimeout, check);
    if (c.fd < 0) {
        if (c.error == ENOENT || c.error == ENOTDIR) throw SMCError::serviceNotFound();
        throw SMCError::openFailed(connectStatus(c.error));
    }
    return std::unique_ptr<SocketSMCTransport>(new SocketSMCTransport(path, ioTimeout, std::move(check), c.fd));
}

std::unique_ptr<SocketSMCTransport> SocketSMCTransport::open(PeerCheck check) {
    return open(machine::smcSocketPath(), defaultIOTimeout, std::move(check));
}

SocketSMCTransport::~SocketSMCTransport() {
    if (fd_ >= 0) ::close(fd_);
}

void SocketSMCTransport::setSocket(int fd) {
    const std::lock_guard guard(fdLock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void SocketSMCTransport::close() {
    const std::lock_guard guard(fdLock_);
    closed_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

int32_t SocketSMCTransport::call(const SMCBlock& input, SMCBlock& output) {
    auto fail = [this](int32_t status) {
        setSocket(-1);
        owed_ = 0;
        return closed_ ? SMCStatus::notOpen : status;
    };
    if (closed_) return SMCStatus::notOpen;
    // Reads `size` bytes into `into`; on a time-out what is still missing
    // stays owed and the socket is kept.
    auto receive = [&](uint8_t* into, size_t size) -> int32_t {
        size_t received = 0;
        while (received < size) {
            ssize_t n = ::recv(fd_, into + received, size - received, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    owed_ = size - received;
                    return SMCStatus::timeout;
                }
                return fail(ioStatus(errno));
            }
            if (n == 0) return fail(SMCStatus::notOpen);
            received += static_cast<size_t>(n);
        }
        return 0;
    };
    if (fd_ >= 0 && owed_ > 0) {
        SMCBlock late{};
        const size_t size = owed_;
        owed_ = 0;
        if (const int32_t status = receive(late.data(), size); status != 0 && fd_ >= 0) return status;
    }
    if (fd_ < 0) {
        Connected c = connectTo(path_, ioTimeout_, check_);
        if (c.fd < 0) return connectStatus(c.error);
        setSocket(c.fd);
        // Closed while it connected: the socket was not there to shut down.
        if (closed_) return fail(SMCStatus::notOpen);
    }

    size_t sent = 0;
    while (sent < input.size()) {
        ssize_t n = ::send(fd_, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ioStatus(errno));
        }
        sent += static_cast<size_t>(n);
    }
    return receive(output.data(), output.size());
}

}  // namespace zel
