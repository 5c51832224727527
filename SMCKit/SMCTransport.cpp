#include "SMCKit/SMCTransport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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
    // A service that stops taking calls must not hang the caller forever
    // (answers are waited for by poll, against each call's own limit).
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ioTimeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ioTimeout.count() % 1000) * 1000);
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
    : path_(std::move(path)),
      ioTimeout_(ioTimeout),
      check_(std::move(check)),
      fd_(fd),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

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
    if (wake_ >= 0) ::close(wake_);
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

void SocketSMCTransport::lastCallsBy(Clock::time_point deadline) {
    lastDeadline_ = deadline.time_since_epoch().count();
    finishing_ = true;
    // A full counter already wakes the wait: nothing to do when this fails.
    const uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) return;
}

SocketSMCTransport::Clock::time_point SocketSMCTransport::answerLimit(Clock::time_point began) const {
    const Clock::time_point own = began + ioTimeout_;
    if (!finishing_) return own;
    return std::min(own, Clock::time_point(Clock::duration(lastDeadline_.load())));
}

bool SocketSMCTransport::awaitAnswer(Clock::time_point began) {
    for (;;) {
        const auto left = answerLimit(began) - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        // Rounded up, so that a wait never ends just short of its limit.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int n = ::poll(fds, wake_ >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(ms, 60'000)));
        if (n < 0 && errno == EINTR) continue;
        // An error, a hang-up or data: the receive says which.
        if (n < 0 || fds[0].revents != 0) return true;
        if (wake_ >= 0 && (fds[1].revents & POLLIN)) {
            // The limit may have moved: look at it again (an empty counter
            // read by nobody else cannot fail but for that).
            uint64_t count = 0;
            if (::read(wake_, &count, sizeof count) < 0) continue;
        }
    }
}

int32_t SocketSMCTransport::call(const SMCBlock& input, SMCBlock& output) {
    auto fail = [this](int32_t status) {
        setSocket(-1);
        owed_ = 0;
        return closed_ ? SMCStatus::notOpen : status;
    };
    if (closed_) return SMCStatus::notOpen;
    const Clock::time_point began = Clock::now();
    // Reads `size` bytes into `into` (dropped when it is null); at the call's
    // limit what is still missing is owed and the socket kept.
    auto receive = [&](uint8_t* into, size_t size) -> int32_t {
        uint8_t dropped[sizeof(SMCBlock)];
        size_t received = 0;
        while (received < size) {
            if (!awaitAnswer(began)) {
                owed_ += size - received;
                return SMCStatus::timeout;
            }
            const size_t wanted = into ? size - received : std::min(sizeof dropped, size - received);
            const ssize_t n = ::recv(fd_, into ? into + received : dropped, wanted, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return fail(ioStatus(errno));
            }
            if (n == 0) return fail(SMCStatus::notOpen);
            received += static_cast<size_t>(n);
        }
        return 0;
    };
    // Answers still owed come first on the stream. Normally they are waited
    // for before anything more is sent; at the end the call goes out behind
    // them, and they are read before its own.
    const bool behind = finishing_;
    if (fd_ >= 0 && owed_ > 0 && !behind) {
        if (const int32_t status = receive(nullptr, std::exchange(owed_, 0)); status != 0 && fd_ >= 0) return status;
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
    if (owed_ > 0) {
        if (const int32_t status = receive(nullptr, std::exchange(owed_, 0)); status != 0) {
            if (status == SMCStatus::timeout) owed_ += output.size();
            return status;
        }
    }
    return receive(output.data(), output.size());
}

}  // namespace zel
