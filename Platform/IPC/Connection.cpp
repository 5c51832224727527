#include "Platform/IPC/Connection.h"

#include <sys/socket.h>

#include <asio/dispatch.hpp>
#include <asio/write.hpp>
#include <filesystem>

#include "Platform/IPC/ConnectionImpl.h"

namespace zel::ipc {

namespace {
// A peer that stops reading must not make us hold its backlog forever.
constexpr size_t maxQueuedBytes = size_t{8} << 20;
}  // namespace

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
    PeerCredentials peer{cred.pid, cred.uid, cred.gid, {}};
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(cred.pid) + "/exe", ec);
    if (!ec) peer.executablePath = exe.string();
    return peer;
}

Connection::Impl::Impl(asio::io_context& io, rt::Executor& target, LocalSocket socket, Uuid id, PeerCredentials peer)
    : io(io),
      target(target),
      id(id),
      peer(std::move(peer)),
      socket_(std::make_unique<LocalSocket>(std::move(socket))),
      writable_(true) {}

Connection::Impl::Impl(asio::io_context& io, rt::Executor& target, Dial dial)
    : io(io),
      target(target),
      id(Uuid::random()),
      dial_(std::move(dial)),
      socket_(std::make_unique<LocalSocket>(io)),
      writable_(false) {}

Connection::Impl::~Impl() = default;

void Connection::Impl::resume() {
    asio::dispatch(io, [self = shared_from_this()] {
        if (self->closed_ || self->resumed_) return;
        self->resumed_ = true;
        if (self->dial_) self->connect();
        else self->read();
    });
}

void Connection::Impl::enqueue(std::vector<uint8_t> frame) {
    asio::dispatch(io, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        if (self->closed_) return;
        self->outboxBytes_ += frame.size();
        if (self->outboxBytes_ > maxQueuedBytes) {
            self->close({ConnectionError::Kind::invalid, "the peer does not read its messages"}, true);
            return;
        }
        self->outbox_.push_back(std::move(frame));
        self->write();
    });
}

void Connection::Impl::enqueueRequest(uint64_t serial, std::vector<uint8_t> frame, ReplyHandler onReply) {
    asio::dispatch(io, [self = shared_from_this(), serial, frame = std::move(frame),
                        onReply = std::move(onReply)]() mutable {
        if (self->closed_) {
            self->deliverReply(std::move(onReply), self->endedWith_);
            return;
        }
        self->pending_.emplace(serial, std::move(onReply));
        self->enqueue(std::move(frame));
    });
}

void Connection::Impl::cancel() {
    cancelled_ = true;
    asio::dispatch(io, [self = shared_from_this()] {
        self->close({ConnectionError::Kind::invalid, "cancelled"}, false);
    });
}

void Connection::Impl::connect() {
    asio::local::stream_protocol::endpoint endpoint;
    try {
        endpoint = asio::local::stream_protocol::endpoint(dial_->path);
    } catch (const std::exception& e) {
        close({ConnectionError::Kind::invalid, "cannot reach " + dial_->path + ": " + e.what()}, true);
        return;
    }
    socket_->async_connect(endpoint, [self = shared_from_this()](const std::error_code& ec) {
        if (self->closed_) return;
        if (ec) {
            self->close({ConnectionError::Kind::invalid, "cannot reach " + self->dial_->path + ": " + ec.message()},
                        true);
            return;
        }
        // Whoever listens on the socket must be the service's own user;
        // anyone else could have put a socket there.
        const auto owner = peerCredentials(self->socket_->native_handle());
        if (!owner || owner->uid != self->dial_->expectedUid) {
            const std::string found = owner ? "uid " + std::to_string(owner->uid) : "an unknown user";
            self->close({ConnectionError::Kind::invalid, "the service at " + self->dial_->path + " runs as " + found +
                                                             ", not uid " + std::to_string(self->dial_->expectedUid)},
                        true);
            return;
        }
        self->writable_ = true;
        self->read();
        self->write();
    });
}

void Connection::Impl::read() {
    socket_->async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const std::error_code& ec, size_t n) {
        if (self->closed_) return;
        if (ec) {
            const std::string reason =
                ec == asio::error::eof ? std::string("the peer closed the connection") : ec.message();
            self->close({ConnectionError::Kind::interrupted, reason}, true);
            return;
        }
        self->inbox_.insert(self->inbox_.end(), self->chunk_.begin(), self->chunk_.begin() + static_cast<ptrdiff_t>(n));
        self->consume();
        if (!self->closed_) self->read();
    });
}

// Takes every whole frame out of the inbox. The announced length is checked
// as soon as it arrives, so a frame over the limit is refused before its
// body is waited for.
void Connection::Impl::consume() {
    size_t offset = 0;
    while (!closed_ && inbox_.size() - offset >= frameLengthBytes) {
        const std::span<const uint8_t> rest(inbox_.data() + offset, inbox_.size() - offset);
        const uint32_t length = bodyLength(rest);
        FrameError error = checkBodyLength(length);
        if (error == FrameError::none) {
            if (rest.size() - frameLengthBytes < length) break;
            DecodedFrame decoded = decodeFrameBody(rest.subspan(frameLengthBytes, length));
            offset += frameLengthBytes + length;
            if (decoded.frame) {
                handle(std::move(*decoded.frame));
                continue;
            }
            error = decoded.error;
        }
        close({ConnectionError::Kind::invalid, "malformed frame: " + std::string(describe(error))}, true);
        return;
    }
    if (!closed_) inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<ptrdiff_t>(offset));
}

void Connection::Impl::handle(Frame frame) {
    switch (frame.kind) {
    case FrameKind::message:
        deliverMessage(Message(std::move(frame.body)));
        break;
    case FrameKind::request:
        deliverMessage(Message(std::move(frame.body), frame.serial));
        break;
    case FrameKind::reply:
        // A reply nobody waits for (answered twice, or never asked) is dropped.
        if (auto it = pending_.find(frame.serial); it != pending_.end()) {
            ReplyHandler handler = std::move(it->second);
            pending_.erase(it);
            deliverReply(std::move(handler), std::move(frame.body));
        }
        break;
    }
}

void Connection::Impl::write() {
    if (closed_ || !writable_ || writing_ || outbox_.empty()) return;
    writing_ = true;
    asio::async_write(*socket_, asio::buffer(outbox_.front()),
                      [self = shared_from_this()](const std::error_code& ec, size_t) {
                          self->writing_ = false;
                          if (self->closed_) return;
                          if (ec) {
                              self->close({ConnectionError::Kind::interrupted, ec.message()}, true);
                              return;
                          }
                          self->outboxBytes_ -= self->outbox_.front().size();
                          self->outbox_.pop_front();
                          self->write();
                      });
}

void Connection::Impl::close(ConnectionError error, bool report) {
    if (closed_) return;
    closed_ = true;
    endedWith_ = error;
    if (socket_) {
        std::error_code ignored;
        socket_->shutdown(LocalSocket::shutdown_both, ignored);
        socket_->close(ignored);
        // Frees the socket here, on its io_context's thread: delivery
        // closures may keep this object alive after the io_context is gone.
        socket_.reset();
    }
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [serial, handler] : pending) deliverReply(std::move(handler), error);
    // The last event: after it the handlers are let go, since they often
    // hold the connection itself.
    deliver([self = shared_from_this(), error, report] {
        ErrorHandler handler;
        {
            std::lock_guard lock(self->handlerMutex);
            handler = std::move(self->onError);
            self->onError = nullptr;
            self->onMessage = nullptr;
        }
        if (report && handler && !self->cancelled_) handler(error);
    });
}

void Connection::Impl::deliver(std::function<void()> fn) {
    if (target.isCurrent()) fn();
    else target.post(std::move(fn));
}

void Connection::Impl::deliverMessage(Message message) {
    deliver([self = shared_from_this(), message = std::move(message)]() mutable {
        if (self->cancelled_) return;
        MessageHandler handler;
        {
            std::lock_guard lock(self->handlerMutex);
            handler = self->onMessage;
        }
        if (handler) handler(std::move(message));
    });
}

void Connection::Impl::deliverReply(ReplyHandler handler, ReplyResult result) {
    if (!handler) return;
    deliver([handler = std::move(handler), result = std::move(result)]() mutable { handler(std::move(result)); });
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

const Uuid& Connection::id() const { return impl_->id; }

const PeerCredentials& Connection::peer() const { return impl_->peer; }

void Connection::setMessageHandler(MessageHandler handler) {
    std::lock_guard lock(impl_->handlerMutex);
    impl_->onMessage = std::move(handler);
}

void Connection::setErrorHandler(ErrorHandler handler) {
    std::lock_guard lock(impl_->handlerMutex);
    impl_->onError = std::move(handler);
}

void Connection::resume() { impl_->resume(); }

void Connection::send(const Dictionary& message) {
    impl_->enqueue(encodeFrame(Frame{FrameKind::message, 0, message}));
}

void Connection::send(const Dictionary& message, ReplyHandler onReply) {
    const uint64_t serial = impl_->nextSerial++;
    impl_->enqueueRequest(serial, encodeFrame(Frame{FrameKind::request, serial, message}), std::move(onReply));
}

void Connection::send(const Reply& reply) {
    impl_->enqueue(encodeFrame(Frame{FrameKind::reply, reply.serial(), reply.dictionary}));
}

void Connection::cancel() { impl_->cancel(); }

}  // namespace zel::ipc
