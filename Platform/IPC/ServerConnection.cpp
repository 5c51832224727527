#include "Platform/IPC/ServerConnection.h"

#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "Platform/IPC/ServerTransport.h"

namespace zel::ipc {

namespace {

std::vector<uint8_t> greeting() { return encodeFrame(Frame{FrameKind::admitted, 0, {}}); }

int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

int severity(MessageSender::Origin origin) {
    switch (origin) {
    case MessageSender::Origin::peer: return 0;
    case MessageSender::Origin::unverified: return 1;
    case MessageSender::Origin::otherProcess: return 2;
    }
    return 2;
}

}  // namespace

ServerTransport::ServerTransport(asio::io_context& io, rt::Executor& target, LocalSocket socket, Uuid id,
                                 PeerCredentials peer, int peerProcess, ConnectionLimits limits)
    : FrameTransport(io, target, id, std::make_unique<LocalSocket>(std::move(socket)), limits),
      peer(std::move(peer)),
      lastMessage_(steadyNow()) {
    if (peerProcess >= 0) {
        peerProcess_.emplace(io, peerProcess);
        peerHandle_ = peerProcess;
    }
    enableCredentialPassing(this->socket().native_handle());
}

// The owner has let the client in. Whatever it wrote before that was
// written before it was judged (perhaps by another program that then became
// this one), so such a connection ends unread; a client keeps to the
// protocol by writing only once greeted.
void ServerTransport::start() {
    lastMessage_ = steadyNow();
    int waiting = 0;
    if (::ioctl(socket().native_handle(), SIOCINQ, &waiting) != 0 || waiting > 0) {
        close({ConnectionError::Kind::invalid, "the peer wrote before it was admitted"}, true);
        return;
    }
    // Ahead of anything the owner queued before letting the client in.
    queueFirst(greeting());
    allowWrites();
    if (!closed()) read();
}

void ServerTransport::noteWriter(size_t bytes, const std::optional<ucred>& credentials, int writerProcess) {
    const MessageSender writer = judge(credentials, writerProcess);
    if (!inboxWriters_.empty() && inboxWriters_.back().second == writer)
        inboxWriters_.back().first += bytes;
    else
        inboxWriters_.emplace_back(bytes, writer);
}

MessageSender ServerTransport::judge(const std::optional<ucred>& credentials, int writerProcess) const {
    if (!credentials || credentials->pid <= 0) return {};
    MessageSender sender{MessageSender::Origin::unverified, credentials->pid, credentials->uid, credentials->gid};
    if (credentials->pid != peer.pid) {
        sender.origin = MessageSender::Origin::otherProcess;
        return sender;
    }
    if (!peerProcess_) {
        // A kernel without process handles: the pid is all there is.
        sender.origin = MessageSender::Origin::peer;
        return sender;
    }
    if (writerProcess >= 0) {
        if (const auto same = sameProcess(writerProcess, peerHandle_)) {
            sender.origin = *same ? MessageSender::Origin::peer : MessageSender::Origin::otherProcess;
            return sender;
        }
    }
    // Only the pid names the writer: it is the process that connected for
    // as long as that has not ended (until then nobody else can have its pid).
    sender.origin = processEnded(peerHandle_) ? MessageSender::Origin::unverified : MessageSender::Origin::peer;
    return sender;
}

// The writer of the next `bytes` bytes of the inbox: the most doubtful of
// them when a frame was written in parts by different processes.
std::optional<MessageSender> ServerTransport::takeSender(size_t bytes) {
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

// A client that sends faster than it takes its replies is read no further
// until it has taken half of them.
bool ServerTransport::backlogged() const { return queuedBytes() > limits.backlogBytes; }

void ServerTransport::flushed() {
    if (paused() && queuedBytes() <= limits.backlogBytes / 2) unpause();
}

void ServerTransport::handle(Frame frame, std::optional<MessageSender> sender) {
    if (frame.kind == FrameKind::message || frame.kind == FrameKind::request) lastMessage_ = steadyNow();
    FrameTransport::handle(std::move(frame), std::move(sender));
}

std::optional<PeerCredentials> ServerTransport::peerNow() const {
    PeerCredentials now = peer;
    resolveExecutable(now);
    // Checked after the executable was read: still running then means what
    // was read is that process's own.
    if (peerProcess_) {
        if (processEnded(peerHandle_)) return std::nullopt;
    } else if (::kill(now.pid, 0) != 0 && errno == ESRCH) {
        return std::nullopt;
    }
    return now;
}

std::chrono::steady_clock::time_point ServerTransport::lastMessageTime() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastMessage_.load()));
}

ServerConnection::ServerConnection(std::shared_ptr<ServerTransport> transport) : transport_(std::move(transport)) {}

const Uuid& ServerConnection::id() const { return transport_->id; }
const PeerCredentials& ServerConnection::peer() const { return transport_->peer; }
std::optional<PeerCredentials> ServerConnection::peerNow() const { return transport_->peerNow(); }
void ServerConnection::setMessageHandler(MessageHandler handler) { transport_->setMessageHandler(std::move(handler)); }
void ServerConnection::setErrorHandler(ErrorHandler handler) { transport_->setErrorHandler(std::move(handler)); }
void ServerConnection::resume() { transport_->resume(); }
void ServerConnection::send(const Dictionary& message) { transport_->sendMessage(message); }
void ServerConnection::send(const Reply& reply) { transport_->sendReply(reply); }
void ServerConnection::cancel() { transport_->cancel(); }
std::chrono::steady_clock::time_point ServerConnection::lastMessageTime() const {
    return transport_->lastMessageTime();
}

}  // namespace zel::ipc
