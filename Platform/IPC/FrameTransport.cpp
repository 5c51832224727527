#include "Platform/IPC/FrameTransport.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <optional>

namespace zel::ipc {

namespace {
// However the peer reads, what waits for it never takes more memory than this.
constexpr size_t maxQueuedBytes = size_t{8} << 20;
// Frames gathered into one write.
constexpr size_t framesPerWrite = 64;
// A timer that fires while what it waits for has already come but has not
// been read yet (the loop was busy) looks again this much later.
constexpr auto busyLoopGrace = std::chrono::milliseconds(50);
// Frames handled for one connection before the others get a turn: a client
// that floods must not hold up another's close (and the hand-back behind it).
constexpr int framesPerTurn = 8;

// Newer than some C library headers.
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif

std::string secondsText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

FrameTransport::FrameTransport(asio::io_context& io, rt::Executor& target, Uuid id,
                               std::unique_ptr<LocalSocket> socket, ConnectionLimits limits)
    : id(id),
      io(io),
      target(target),
      limits(limits),
      socket_(std::move(socket)),
      frameTimer_(std::make_unique<asio::steady_timer>(io)),
      readerTimer_(std::make_unique<asio::steady_timer>(io)) {}

FrameTransport::~FrameTransport() = default;

void FrameTransport::setMessageHandler(MessageHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onMessage_ = std::move(handler);
}

void FrameTransport::setErrorHandler(ErrorHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onError_ = std::move(handler);
}

void FrameTransport::resume() {
    asio::dispatch(io, [self = shared_from_this()] {
        if (self->closed_ || self->resumed_) return;
        self->resumed_ = true;
        self->start();
    });
}

void FrameTransport::sendMessage(const Dictionary& message) {
    enqueue(encodeFrame(Frame{FrameKind::message, 0, message}));
}

void FrameTransport::sendRequest(const Dictionary& message, ReplyHandler onReply) {
    const uint64_t serial = nextSerial_++;
    enqueueRequest(serial, encodeFrame(Frame{FrameKind::request, serial, message}), std::move(onReply));
}

void FrameTransport::sendReply(const Reply& reply) {
    enqueue(encodeFrame(Frame{FrameKind::reply, reply.serial(), reply.dictionary}));
}

void FrameTransport::cancel() {
    cancelled_ = true;
    asio::dispatch(io, [self = shared_from_this()] {
        self->close({ConnectionError::Kind::invalid, "cancelled"}, false);
    });
}

bool FrameTransport::waitUntilWritten(std::chrono::steady_clock::duration limit) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<bool> written;
    };
    auto wait = std::make_shared<Wait>();
    auto settle = [wait](bool written) {
        {
            std::lock_guard lock(wait->mutex);
            if (!wait->written) wait->written = written;
        }
        wait->settled.notify_all();
    };
    // Behind every send made before (each reaches the io thread as a post
    // too), and so behind the flush each of them asks for.
    asio::post(io, [self = shared_from_this(), settle]() mutable {
        if (self->closed_) return settle(false);
        if (self->writable_ && self->outbox_.empty()) return settle(true);
        self->drainWaiters_.push_back(std::move(settle));
    });
    std::unique_lock lock(wait->mutex);
    wait->settled.wait_for(lock, limit, [&] { return wait->written.has_value(); });
    return wait->written.value_or(false);
}

void FrameTransport::drained(bool written) {
    for (auto& waiter : std::exchange(drainWaiters_, {})) waiter(written);
}

void FrameTransport::noteWriter(size_t, const std::optional<ucred>&, int) {}

std::optional<MessageSender> FrameTransport::takeSender(size_t) { return std::nullopt; }

bool FrameTransport::backlogged() const { return false; }

void FrameTransport::flushed() {}

const ucred* FrameTransport::writerCredentials() const { return nullptr; }

void FrameTransport::allowWrites() {
    writable_ = true;
    flush();
}

void FrameTransport::queueFirst(std::vector<uint8_t> frame) {
    outboxBytes_ += frame.size();
    outbox_.push_front(std::move(frame));
}

void FrameTransport::unpause() {
    paused_ = false;
    asio::post(io, [self = shared_from_this()] {
        if (!self->closed_) self->consume();
    });
}

void FrameTransport::enqueue(std::vector<uint8_t> frame) {
    asio::dispatch(io, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        if (self->closed_) return;
        self->outboxBytes_ += frame.size();
        if (self->outboxBytes_ > maxQueuedBytes) {
            self->close({ConnectionError::Kind::invalid, "the peer does not read its messages"}, true);
            return;
        }
        self->outbox_.push_back(std::move(frame));
        // Written once the current handler is done, together with whatever
        // else it queues (a turn's worth of replies goes out in one write).
        if (self->writing_ || self->flushPosted_) return;
        self->flushPosted_ = true;
        asio::post(self->io, [self] {
            self->flushPosted_ = false;
            if (!self->writing_) self->flush();
        });
    });
}

void FrameTransport::enqueueRequest(uint64_t serial, std::vector<uint8_t> frame, ReplyHandler onReply) {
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

void FrameTransport::read() {
    socket_->async_wait(LocalSocket::wait_read, [self = shared_from_this()](const std::error_code& ec) {
        if (self->closed_) return;
        if (ec) {
            self->close({ConnectionError::Kind::interrupted, ec.message()}, true);
            return;
        }
        self->receive();
    });
}

// One read, with whatever the kernel says about its writer. Descriptors a
// peer passes along are closed at once: nothing here takes them.
void FrameTransport::receive() {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) + CMSG_SPACE(16 * sizeof(int))];
    iovec vector{chunk_.data(), chunk_.size()};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket_->native_handle(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return read();
        close({ConnectionError::Kind::interrupted, std::strerror(errno)}, true);
        return;
    }

    std::optional<ucred> credentials;
    int writerProcess = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        const size_t payload = c->cmsg_len - CMSG_LEN(0);
        if (c->cmsg_type == SCM_CREDENTIALS && payload >= sizeof(ucred)) {
            ucred u{};
            std::memcpy(&u, CMSG_DATA(c), sizeof u);
            credentials = u;
        } else if (c->cmsg_type == SCM_PIDFD && payload >= sizeof(int)) {
            std::memcpy(&writerProcess, CMSG_DATA(c), sizeof(int));
        } else if (c->cmsg_type == SCM_RIGHTS) {
            for (size_t i = 0; i + sizeof(int) <= payload; i += sizeof(int)) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(c) + i, sizeof(int));
                if (passed >= 0) ::close(passed);
            }
        }
    }
    if (n > 0) noteWriter(static_cast<size_t>(n), credentials, writerProcess);
    if (writerProcess >= 0) ::close(writerProcess);

    if (n == 0) {
        close({ConnectionError::Kind::interrupted, "the peer closed the connection"}, true);
        return;
    }
    inbox_.insert(inbox_.end(), chunk_.begin(), chunk_.begin() + n);
    consume();
}

// Takes whole frames out of the inbox, a few at a time: after framesPerTurn
// the rest waits behind what other connections have queued, and nothing more
// is read from this one until its inbox is drained. The announced length is
// checked as soon as it arrives, so a frame over the limit is refused before
// its body is waited for. While the side is backlogged, nothing more is read.
void FrameTransport::consume() {
    size_t offset = 0;
    int handled = 0;
    bool yield = false;
    while (!closed_ && inbox_.size() - offset >= frameLengthBytes) {
        if (backlogged()) {
            paused_ = true;
            break;
        }
        const std::span<const uint8_t> rest(inbox_.data() + offset, inbox_.size() - offset);
        const uint32_t length = bodyLength(rest);
        FrameError error = checkBodyLength(length, limits.frames);
        if (error == FrameError::none) {
            if (rest.size() - frameLengthBytes < length) break;
            if (handled == framesPerTurn) {
                yield = true;
                break;
            }
            DecodedFrame decoded = decodeFrameBody(rest.subspan(frameLengthBytes, length), limits.frames);
            offset += frameLengthBytes + length;
            auto sender = takeSender(frameLengthBytes + length);
            if (decoded.frame) {
                handle(std::move(*decoded.frame), std::move(sender));
                ++handled;
                continue;
            }
            error = decoded.error;
        }
        close({ConnectionError::Kind::invalid, "malformed frame: " + std::string(describe(error))}, true);
        return;
    }
    if (closed_) return;
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<ptrdiff_t>(offset));
    if (!paused_ && backlogged()) paused_ = true;
    // Only a frame this side is waiting to read more of is timed.
    watchFrame(!paused_ && !yield && !inbox_.empty(), offset > 0);
    if (paused_) return;  // flushed() goes on once the peer has caught up
    if (yield)
        asio::post(io, [self = shared_from_this()] {
            if (!self->closed_) self->consume();
        });
    else
        read();
}

// `partial`: the inbox ends inside a frame; `fresh`: that frame began in the
// latest read. A frame keeps the time it started with until it is complete.
void FrameTransport::watchFrame(bool partial, bool fresh) {
    if (!partial) {
        if (framePending_) {
            framePending_ = false;
            ++frameWatch_;
            frameTimer_->cancel();
        }
        return;
    }
    if (framePending_ && !fresh) return;
    framePending_ = true;
    arm(*frameTimer_, limits.frameTimeout, ++frameWatch_, &FrameTransport::frameExpired);
}

void FrameTransport::arm(asio::steady_timer& timer, std::chrono::steady_clock::duration delay, uint64_t watch,
                         void (FrameTransport::*expired)(uint64_t)) {
    timer.expires_after(delay);
    timer.async_wait([weak = weak_from_this(), watch, expired](const std::error_code& ec) {
        if (auto self = weak.lock(); self && !ec) (self.get()->*expired)(watch);
    });
}

void FrameTransport::frameExpired(uint64_t watch) {
    if (closed_ || watch != frameWatch_) return;
    int waiting = 0;
    if (::ioctl(socket_->native_handle(), SIOCINQ, &waiting) == 0 && waiting > 0) {
        // More has come and waits to be read (the loop was busy): the read
        // goes first, and the frame keeps the time it started with.
        arm(*frameTimer_, busyLoopGrace, watch, &FrameTransport::frameExpired);
        return;
    }
    close({ConnectionError::Kind::invalid, "a frame was not finished within " + secondsText(limits.frameTimeout)},
          true);
}

void FrameTransport::handle(Frame frame, std::optional<MessageSender> sender) {
    switch (frame.kind) {
    case FrameKind::message:
        deliverMessage(Message(std::move(frame.body), std::nullopt, sender));
        break;
    case FrameKind::request:
        deliverMessage(Message(std::move(frame.body), frame.serial, sender));
        break;
    case FrameKind::reply:
        // A reply nobody waits for (answered twice, or never asked) is dropped.
        if (auto it = pending_.find(frame.serial); it != pending_.end()) {
            ReplyHandler handler = std::move(it->second);
            pending_.erase(it);
            deliverReply(std::move(handler), std::move(frame.body));
        }
        break;
    case FrameKind::admitted:
        close({ConnectionError::Kind::invalid, "malformed frame: an unexpected greeting"}, true);
        break;
    }
}

// Gathers what waits into as few writes as the socket takes now (each
// carrying the side's credentials, if it vouches with them), then waits for
// room for the rest. Every byte the peer takes restarts the watch on it.
void FrameTransport::flush() {
    if (closed_ || !writable_) return;
    size_t progress = 0;
    const ucred* credentials = writerCredentials();
    while (!outbox_.empty()) {
        std::array<iovec, framesPerWrite> parts{};
        size_t count = 0;
        for (auto it = outbox_.begin(); it != outbox_.end() && count < parts.size(); ++it, ++count) {
            const size_t skip = count == 0 ? frontSent_ : 0;
            parts[count] = iovec{it->data() + skip, it->size() - skip};
        }
        msghdr header{};
        header.msg_iov = parts.data();
        header.msg_iovlen = count;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
        if (credentials) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&header);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_CREDENTIALS;
            c->cmsg_len = CMSG_LEN(sizeof(ucred));
            std::memcpy(CMSG_DATA(c), credentials, sizeof(ucred));
        }
        const ssize_t n = ::sendmsg(socket_->native_handle(), &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            close({ConnectionError::Kind::interrupted, std::strerror(errno)}, true);
            return;
        }
        sent(static_cast<size_t>(n));
        progress += static_cast<size_t>(n);
    }
    if (outbox_.empty()) {
        drained(true);
        if (readerWatched_) {
            readerWatched_ = false;
            ++readerWatch_;
            readerTimer_->cancel();
        }
    } else {
        if (progress > 0 || !readerWatched_) watchReader();
        if (!writing_) {
            writing_ = true;
            socket_->async_wait(LocalSocket::wait_write, [self = shared_from_this()](const std::error_code& ec) {
                self->writing_ = false;
                if (self->closed_) return;
                if (ec) {
                    self->close({ConnectionError::Kind::interrupted, ec.message()}, true);
                    return;
                }
                self->flush();
            });
        }
    }
    flushed();
}

void FrameTransport::sent(size_t bytes) {
    bytesSent_ += bytes;
    outboxBytes_ -= bytes;
    while (bytes > 0) {
        const size_t left = outbox_.front().size() - frontSent_;
        if (bytes < left) {
            frontSent_ += bytes;
            return;
        }
        bytes -= left;
        frontSent_ = 0;
        outbox_.pop_front();
    }
}

void FrameTransport::watchReader() {
    readerWatched_ = true;
    arm(*readerTimer_, limits.unreadTimeout, ++readerWatch_, &FrameTransport::readerExpired);
}

void FrameTransport::readerExpired(uint64_t watch) {
    if (closed_ || watch != readerWatch_) return;
    // Room may have come while the loop was busy: what goes out now counts.
    const uint64_t before = bytesSent_;
    flush();
    if (closed_ || bytesSent_ != before || outbox_.empty()) return;
    close({ConnectionError::Kind::invalid, "the peer does not read its messages"}, true);
}

void FrameTransport::close(ConnectionError error, bool report) {
    if (closed_) return;
    closed_ = true;
    endedWith_ = error;
    ++frameWatch_;
    ++readerWatch_;
    frameTimer_.reset();
    readerTimer_.reset();
    if (socket_) {
        std::error_code ignored;
        socket_->shutdown(LocalSocket::shutdown_both, ignored);
        socket_->close(ignored);
        // Frees the socket here, on its io_context's thread: delivery
        // closures may keep this object alive after the io_context is gone.
        socket_.reset();
    }
    drained(false);
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [serial, handler] : pending) deliverReply(std::move(handler), error);
    // The last event: after it the handlers are let go, since they often
    // hold the connection itself.
    deliver([self = shared_from_this(), error, report] {
        ErrorHandler handler;
        {
            std::lock_guard lock(self->handlerMutex_);
            handler = std::move(self->onError_);
            self->onError_ = nullptr;
            self->onMessage_ = nullptr;
        }
        if (report && handler && !self->cancelled_) handler(error);
    });
}

void FrameTransport::deliver(std::function<void()> fn) {
    if (target.isCurrent()) fn();
    else target.post(std::move(fn));
}

void FrameTransport::deliverMessage(Message message) {
    deliver([self = shared_from_this(), message = std::move(message)]() mutable {
        if (self->cancelled_) return;
        MessageHandler handler;
        {
            std::lock_guard lock(self->handlerMutex_);
            handler = self->onMessage_;
        }
        if (handler) handler(std::move(message));
    });
}

void FrameTransport::deliverReply(ReplyHandler handler, ReplyResult result) {
    if (!handler) return;
    deliver([handler = std::move(handler), result = std::move(result)]() mutable { handler(std::move(result)); });
}

}  // namespace zel::ipc
