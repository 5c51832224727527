#include "Platform/IPC/ClientConnection.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/IPC/FrameTransport.h"
#include "Platform/IPC/PeerCredentials.h"

namespace zel::ipc {

bool confineInstalledGroup() {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0) return false;
    if (effective == real) return true;
    for (const char* name : codeLoadingVariables) ::unsetenv(name);
    // The saved group stays the installed one.
    return ::setresgid(static_cast<gid_t>(-1), real, static_cast<gid_t>(-1)) == 0;
}

namespace {

// The group a client vouches for with what it writes: the saved one, which is
// the effective one of an ordinary process and the installed group of a
// set-group-ID program that keeps it out of its effective set.
gid_t savedGroup() {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0) return ::getegid();
    return saved;
}

// Dials the service on resume(), checks who serves it, and writes only once
// greeted.
class ClientTransport final : public FrameTransport {
public:
    ClientTransport(asio::io_context& io, rt::Executor& target, std::string path, uid_t expectedUid)
        : FrameTransport(io, target, Uuid::random(), std::make_unique<LocalSocket>(io), ConnectionLimits{}),
          path_(std::move(path)),
          expectedUid_(expectedUid),
          io_(io) {}

private:
    void start() override {
        if (path_.size() >= sizeof address_.sun_path) {
            close({ConnectionError::Kind::invalid, "cannot reach " + path_ + ": the path is too long"}, true);
            return;
        }
        address_.sun_family = AF_UNIX;
        std::memcpy(address_.sun_path, path_.data(), path_.size());
        // Close-on-exec: a program this one starts must not hold the service
        // connection open after this process has gone.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::error_code assigned;
        if (fd >= 0) socket().assign(asio::local::stream_protocol(), fd, assigned);
        if (fd < 0 || assigned) {
            const std::string why = fd < 0 ? std::strerror(errno) : assigned.message();
            if (fd >= 0 && assigned) ::close(fd);
            close({ConnectionError::Kind::invalid, "cannot reach " + path_ + ": " + why}, true);
            return;
        }
        giveUpAt_ = std::chrono::steady_clock::now() + connectPatience;
        dial(std::chrono::milliseconds(1));
    }

    // A service turning away a flood of other connects can have its listen
    // queue full (the kernel then refuses a connect that would not wait),
    // and one being restarted has its socket in place a moment before it
    // listens; a later connect goes through. While the queue is full this
    // client waits in the kernel, as the flooders do, so it is woken for a
    // free place as soon as they are; in short slices, so that cancelling it
    // is never held up for long.
    void dial(std::chrono::milliseconds backoff) {
        if (closed()) return;
        const int fd = socket().native_handle();
        const timeval slice{0, static_cast<suseconds_t>(waitSlice.count()) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
        const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
        const int error = result == 0 ? 0 : errno;
        const timeval none{};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        if (result == 0) {
            connected({});
            return;
        }
        const bool full = error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
        const bool notYet = error == ENOBUFS || error == ECONNREFUSED;
        const auto now = std::chrono::steady_clock::now();
        if (!(full || notYet) || now >= giveUpAt_) {
            connected(std::error_code(error, std::generic_category()));
            return;
        }
        auto self = std::static_pointer_cast<ClientTransport>(shared_from_this());
        if (full) {
            asio::post(socket().get_executor(), [self, backoff] { self->dial(backoff); });
            return;
        }
        // Held by its own wait alone: a transport can outlive its io_context.
        auto retry = std::make_shared<asio::steady_timer>(io_, backoff);
        retry->async_wait([self, backoff, retry](const std::error_code& ec) {
            if (!ec) self->dial(std::min(backoff * 2, maxBackoff));
        });
    }

    void connected(const std::error_code& ec) {
        if (closed()) return;
        if (ec) {
            close({ConnectionError::Kind::invalid, "cannot reach " + path_ + ": " + ec.message()}, true);
            return;
        }
        // Whoever listens on the socket must be the service's own user;
        // anyone else could have put a socket there.
        const auto owner = peerCredentials(socket().native_handle());
        if (!owner || owner->uid != expectedUid_) {
            const std::string found = owner ? "uid " + std::to_string(owner->uid) : "an unknown user";
            close({ConnectionError::Kind::invalid,
                   "the service at " + path_ + " runs as " + found + ", not uid " + std::to_string(expectedUid_)},
                  true);
            return;
        }
        // Everything this client writes says who wrote it, with the group it
        // holds; the kernel refuses a group the process does not hold.
        ownCredentials_ = ucred{::getpid(), ::geteuid(), savedGroup()};
        // Nothing goes out before the service's greeting.
        read();
    }

    // A client hears nothing from the service before its greeting, and
    // writes nothing before it either.
    void handle(Frame frame, std::optional<MessageSender> sender) override {
        if (!writable()) {
            if (frame.kind != FrameKind::admitted) {
                close({ConnectionError::Kind::invalid, "the service did not admit this client"}, true);
                return;
            }
            allowWrites();
            return;
        }
        FrameTransport::handle(std::move(frame), std::move(sender));
    }

    const ucred* writerCredentials() const override { return ownCredentials_ ? &*ownCredentials_ : nullptr; }

    // How long a connect that the kernel keeps refusing is tried again.
    static constexpr std::chrono::milliseconds connectPatience{1000};
    static constexpr std::chrono::milliseconds maxBackoff{16};
    static constexpr std::chrono::milliseconds waitSlice{20};

    const std::string path_;
    const uid_t expectedUid_;
    sockaddr_un address_{};
    asio::io_context& io_;
    std::chrono::steady_clock::time_point giveUpAt_;
    // What this client attaches to everything it writes, once connected.
    std::optional<ucred> ownCredentials_;
};

}  // namespace

struct ClientConnection::Impl {
    Impl(std::string path, uid_t uid, rt::Executor& target)
        : transport(std::make_shared<ClientTransport>(io, target, std::move(path), uid)) {
        thread = std::thread([this] { io.run(); });
    }
    ~Impl() {
        transport->cancel();
        work.reset();
        thread.join();
    }

    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::shared_ptr<ClientTransport> transport;
    std::thread thread;
};

ClientConnection::ClientConnection(std::string socketPath, uid_t expectedServiceUid, rt::Executor& target)
    : impl_(std::make_unique<Impl>(std::move(socketPath), expectedServiceUid, target)) {}

ClientConnection::~ClientConnection() = default;

void ClientConnection::setMessageHandler(MessageHandler handler) { impl_->transport->setMessageHandler(std::move(handler)); }
void ClientConnection::setErrorHandler(ErrorHandler handler) { impl_->transport->setErrorHandler(std::move(handler)); }
void ClientConnection::resume() { impl_->transport->resume(); }
void ClientConnection::send(const Dictionary& message) { impl_->transport->sendMessage(message); }
void ClientConnection::send(const Dictionary& message, ReplyHandler onReply) {
    impl_->transport->sendRequest(message, std::move(onReply));
}
void ClientConnection::cancel() { impl_->transport->cancel(); }
bool ClientConnection::waitUntilWritten(std::chrono::milliseconds limit) {
    return impl_->transport->waitUntilWritten(limit);
}
const Uuid& ClientConnection::id() const { return impl_->transport->id; }

}  // namespace zel::ipc
