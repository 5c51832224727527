#include "Platform/IPC/Connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <asio/write.hpp>
#include <filesystem>

#include "Platform/IPC/ConnectionImpl.h"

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

// Newer than some C library headers; the kernel ignores what it lacks.
#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif
constexpr long pidfsMagic = 0x50494446;

// Whether two pidfds stand for the same process; absent when the kernel
// cannot tell (process handles that are not pidfs inodes).
std::optional<bool> sameProcess(int a, int b) {
    struct statfs fa{}, fb{};
    if (::fstatfs(a, &fa) != 0 || ::fstatfs(b, &fb) != 0) return std::nullopt;
    if (static_cast<long>(fa.f_type) != pidfsMagic || static_cast<long>(fb.f_type) != pidfsMagic) return std::nullopt;
    struct stat sa{}, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return std::nullopt;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The group a client vouches for with what it writes: the saved one, which is
// the effective one of an ordinary process and the installed group of a
// set-group-ID program that keeps it out of its effective set.
gid_t savedGroup() {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0) return ::getegid();
    return saved;
}

std::vector<uint8_t> greeting() { return encodeFrame(Frame{FrameKind::admitted, 0, {}}); }

int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

std::string secondsText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

int severity(MessageSender::Origin origin) {
    switch (origin) {
    case MessageSender::Origin::peer: return 0;
    case MessageSender::Origin::unverified: return 1;
    case MessageSender::Origin::otherProcess: return 2;
    }
    return 2;
}

}  // namespace

// With this on, the kernel also never mixes two writers' bytes in one read.
void enableCredentialPassing(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on);
}

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
    PeerCredentials peer{cred.pid, cred.uid, cred.gid, {}, 0, 0};
    resolveExecutable(peer);
    return peer;
}

int peerProcessHandle(int fd, pid_t pid) {
    int handle = -1;
    socklen_t length = sizeof handle;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &handle, &length) == 0 && length == sizeof handle && handle >= 0)
        return handle;
    // Older kernels: by pid, right after the credentials were taken (a pid
    // freed and given out again within that moment would be mistaken).
    if (pid <= 0) return -1;
    const long opened = ::syscall(SYS_pidfd_open, pid, 0);
    return opened < 0 ? -1 : static_cast<int>(opened);
}

void resolveExecutable(PeerCredentials& peer) {
    peer.executablePath.clear();
    peer.executableDevice = 0;
    peer.executableInode = 0;
    const std::string link = "/proc/" + std::to_string(peer.pid) + "/exe";
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(link, ec);
    struct stat st{};
    if (ec || ::stat(link.c_str(), &st) != 0) return;
    peer.executablePath = exe.string();
    peer.executableDevice = st.st_dev;
    peer.executableInode = st.st_ino;
}

bool processEnded(int processHandle) {
    pollfd p{processHandle, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n != 0;  // readable once it has exited; an error counts as ended
}

Connection::Impl::Impl(asio::io_context& io, rt::Executor& target, LocalSocket socket, Uuid id, PeerCredentials peer,
                       int peerProcess, ConnectionLimits limits)
    : io(io),
      target(target),
      id(id),
      peer(std::move(peer)),
      credentialed(true),
      lastMessage(steadyNow()),
      socket_(std::make_unique<LocalSocket>(std::move(socket))),
      limits_(limits),
      frameTimer_(std::make_unique<asio::steady_timer>(io)),
      readerTimer_(std::make_unique<asio::steady_timer>(io)) {
    if (peerProcess >= 0) {
        this->peerProcess.emplace(io, peerProcess);
        peerHandle = peerProcess;
    }
    enableCredentialPassing(socket_->native_handle());
}

Connection::Impl::Impl(asio::io_context& io, rt::Executor& target, Dial dial)
    : io(io),
      target(target),
      id(Uuid::random()),
      credentialed(false),
      lastMessage(steadyNow()),
      dial_(std::move(dial)),
      socket_(std::make_unique<LocalSocket>(io)),
      limits_(),
      frameTimer_(std::make_unique<asio::steady_timer>(io)),
      readerTimer_(std::make_unique<asio::steady_timer>(io)) {}

Connection::Impl::~Impl() = default;

void Connection::Impl::resume() {
    asio::dispatch(io, [self = shared_from_this()] {
        if (self->closed_ || self->resumed_) return;
        self->resumed_ = true;
        self->lastMessage = steadyNow();
        if (self->dial_) self->connect();
        else self->admit();
    });
}

// The owner has let the client in. Whatever it wrote before that was
// written before it was judged (perhaps by another program that then became
// this one), so such a connection ends unread; a client keeps to the
// protocol by writing only once greeted.
void Connection::Impl::admit() {
    int waiting = 0;
    if (::ioctl(socket_->native_handle(), SIOCINQ, &waiting) != 0 || waiting > 0) {
        close({ConnectionError::Kind::invalid, "the peer wrote before it was admitted"}, true);
        return;
    }
    // Ahead of anything the owner queued before letting the client in.
    auto hello = greeting();
    outboxBytes_ += hello.size();
    outbox_.push_front(std::move(hello));
    writable_ = true;
    flush();
    if (!closed_) read();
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
    // Close-on-exec: a program this one starts must not hold the service
    // connection open after this process has gone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::error_code assigned;
    if (fd >= 0) socket_->assign(asio::local::stream_protocol(), fd, assigned);
    if (fd < 0 || assigned) {
        const std::string why = fd < 0 ? std::strerror(errno) : assigned.message();
        if (fd >= 0 && assigned) ::close(fd);
        close({ConnectionError::Kind::invalid, "cannot reach " + dial_->path + ": " + why}, true);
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
        // Everything this client writes says who wrote it, with the group it
        // holds; the kernel refuses a group the process does not hold.
        self->ownCredentials_ = ucred{::getpid(), ::geteuid(), savedGroup()};
        // Nothing goes out before the service's greeting.
        self->read();
    });
}

void Connection::Impl::read() {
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
void Connection::Impl::receive() {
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
    std::optional<MessageSender> writer;
    if (n > 0 && credentialed) writer = judge(credentials, writerProcess);
    if (writerProcess >= 0) ::close(writerProcess);

    if (n == 0) {
        close({ConnectionError::Kind::interrupted, "the peer closed the connection"}, true);
        return;
    }
    if (writer) {
        if (!inboxWriters_.empty() && inboxWriters_.back().second == *writer)
            inboxWriters_.back().first += static_cast<size_t>(n);
        else
            inboxWriters_.emplace_back(static_cast<size_t>(n), *writer);
    }
    inbox_.insert(inbox_.end(), chunk_.begin(), chunk_.begin() + n);
    consume();
}

MessageSender Connection::Impl::judge(const std::optional<ucred>& credentials, int writerProcess) const {
    if (!credentials || credentials->pid <= 0) return {};
    MessageSender sender{MessageSender::Origin::unverified, credentials->pid, credentials->uid, credentials->gid};
    if (credentials->pid != peer.pid) {
        sender.origin = MessageSender::Origin::otherProcess;
        return sender;
    }
    if (!peerProcess) {
        // A kernel without process handles: the pid is all there is.
        sender.origin = MessageSender::Origin::peer;
        return sender;
    }
    const int pinned = peerHandle;
    if (writerProcess >= 0) {
        if (const auto same = sameProcess(writerProcess, pinned)) {
            sender.origin = *same ? MessageSender::Origin::peer : MessageSender::Origin::otherProcess;
            return sender;
        }
    }
    // Only the pid names the writer: it is the process that connected for
    // as long as that has not ended (until then nobody else can have its pid).
    sender.origin = processEnded(pinned) ? MessageSender::Origin::unverified : MessageSender::Origin::peer;
    return sender;
}

// The writer of the next `bytes` bytes of the inbox: the most doubtful of
// them when a frame was written in parts by different processes.
std::optional<MessageSender> Connection::Impl::takeSender(size_t bytes) {
    if (!credentialed) return std::nullopt;
    std::optional<MessageSender> worst;
    while (bytes > 0 && !inboxWriters_.empty()) {
        auto& [count, writer] = inboxWriters_.front();
        if (!worst || severity(writer.origin) > severity(worst->origin)) worst = writer;
        const size_t taken = std::min(count, bytes);
        count -= taken;
        bytes -= taken;
        if (count == 0) inboxWriters_.pop_front();
    }
    return worst ? worst : MessageSender{};
}

// Takes whole frames out of the inbox, a few at a time: after framesPerTurn
// the rest waits behind what other connections have queued, and nothing more
// is read from this one until its inbox is drained. The announced length is
// checked as soon as it arrives, so a frame over the limit is refused before
// its body is waited for. While the client has not taken enough of what was
// written to it, nothing more is read (see ConnectionLimits::backlogBytes).
void Connection::Impl::consume() {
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
        FrameError error = checkBodyLength(length, limits_.frames);
        if (error == FrameError::none) {
            if (rest.size() - frameLengthBytes < length) break;
            if (handled == framesPerTurn) {
                yield = true;
                break;
            }
            DecodedFrame decoded = decodeFrameBody(rest.subspan(frameLengthBytes, length), limits_.frames);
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
    if (paused_) return;  // flush() goes on once the client has caught up
    if (yield)
        asio::post(io, [self = shared_from_this()] {
            if (!self->closed_) self->consume();
        });
    else
        read();
}

bool Connection::Impl::backlogged() const { return !dial_ && outboxBytes_ > limits_.backlogBytes; }

// `partial`: the inbox ends inside a frame; `fresh`: that frame began in the
// latest read. A frame keeps the time it started with until it is complete.
void Connection::Impl::watchFrame(bool partial, bool fresh) {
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
    arm(*frameTimer_, limits_.frameTimeout, ++frameWatch_, &Impl::frameExpired);
}

void Connection::Impl::arm(asio::steady_timer& timer, std::chrono::steady_clock::duration delay, uint64_t watch,
                           void (Impl::*expired)(uint64_t)) {
    timer.expires_after(delay);
    timer.async_wait([weak = weak_from_this(), watch, expired](const std::error_code& ec) {
        if (auto self = weak.lock(); self && !ec) (self.get()->*expired)(watch);
    });
}

void Connection::Impl::frameExpired(uint64_t watch) {
    if (closed_ || watch != frameWatch_) return;
    int waiting = 0;
    if (::ioctl(socket_->native_handle(), SIOCINQ, &waiting) == 0 && waiting > 0) {
        // More has come and waits to be read (the loop was busy): the read
        // goes first, and the frame keeps the time it started with.
        arm(*frameTimer_, busyLoopGrace, watch, &Impl::frameExpired);
        return;
    }
    close({ConnectionError::Kind::invalid, "a frame was not finished within " + secondsText(limits_.frameTimeout)},
          true);
}

void Connection::Impl::handle(Frame frame, std::optional<MessageSender> sender) {
    // A client hears nothing from the service before its greeting, and
    // writes nothing before it either.
    if (dial_ && !writable_ && frame.kind != FrameKind::admitted) {
        close({ConnectionError::Kind::invalid, "the service did not admit this client"}, true);
        return;
    }
    switch (frame.kind) {
    case FrameKind::message:
        lastMessage = steadyNow();
        deliverMessage(Message(std::move(frame.body), std::nullopt, sender));
        break;
    case FrameKind::request:
        lastMessage = steadyNow();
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
        if (!dial_ || writable_) {
            close({ConnectionError::Kind::invalid, "malformed frame: an unexpected greeting"}, true);
            return;
        }
        writable_ = true;
        flush();
        break;
    }
}

// Gathers what waits into as few writes as the socket takes now (a client's
// carrying its credentials), then waits for room for the rest. Every byte
// the peer takes restarts the watch on it.
void Connection::Impl::flush() {
    if (closed_ || !writable_) return;
    size_t progress = 0;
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
        if (ownCredentials_) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&header);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_CREDENTIALS;
            c->cmsg_len = CMSG_LEN(sizeof(ucred));
            std::memcpy(CMSG_DATA(c), &*ownCredentials_, sizeof(ucred));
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
    if (paused_ && outboxBytes_ <= limits_.backlogBytes / 2) {
        paused_ = false;
        asio::post(io, [self = shared_from_this()] {
            if (!self->closed_) self->consume();
        });
    }
}

void Connection::Impl::sent(size_t bytes) {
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

void Connection::Impl::watchReader() {
    readerWatched_ = true;
    arm(*readerTimer_, limits_.unreadTimeout, ++readerWatch_, &Impl::readerExpired);
}

void Connection::Impl::readerExpired(uint64_t watch) {
    if (closed_ || watch != readerWatch_) return;
    // Room may have come while the loop was busy: what goes out now counts.
    const uint64_t before = bytesSent_;
    flush();
    if (closed_ || bytesSent_ != before || outbox_.empty()) return;
    close({ConnectionError::Kind::invalid, "the peer does not read its messages"}, true);
}

void Connection::Impl::close(ConnectionError error, bool report) {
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

std::optional<PeerCredentials> Connection::peerNow() const {
    if (!impl_->credentialed) return std::nullopt;
    PeerCredentials now = impl_->peer;
    resolveExecutable(now);
    // Checked after the executable was read: still running then means what
    // was read is that process's own.
    if (impl_->peerProcess) {
        if (processEnded(impl_->peerHandle)) return std::nullopt;
    } else if (::kill(now.pid, 0) != 0 && errno == ESRCH) {
        return std::nullopt;
    }
    return now;
}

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

std::chrono::steady_clock::time_point Connection::lastMessageTime() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(impl_->lastMessage.load()));
}

}  // namespace zel::ipc
