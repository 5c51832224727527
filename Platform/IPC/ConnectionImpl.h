#pragma once

#include <sys/socket.h>

// Inside the IPC layer only: the state behind a Connection handle.

#include <array>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/FrameCodec.h"
#include "Platform/Runtime/Executor.h"

namespace zel::ipc {

using LocalSocket = asio::local::stream_protocol::socket;

// The kernel's record of the process at the other end of a connected Unix
// socket, with its executable resolved through /proc.
std::optional<PeerCredentials> peerCredentials(int fd);
// A process handle (pidfd) of the process that connected the socket, or -1
// when the kernel gives none. Close-on-exec; the caller owns it.
int peerProcessHandle(int fd, pid_t pid);
// Fills in the executable of `peer.pid` as /proc shows it now (cleared when
// it cannot be resolved).
void resolveExecutable(PeerCredentials& peer);
// Has the kernel record who wrote each read's bytes (SO_PASSCRED, and a
// process handle of the writer where the kernel has SO_PASSPIDFD).
void enableCredentialPassing(int fd);
// Whether the process behind a pidfd has ended.
bool processEnded(int processHandle);

// Socket work happens on the io_context's one thread; events go to `target`
// (straight away when that is the current thread, posted otherwise).
struct Connection::Impl : std::enable_shared_from_this<Connection::Impl> {
    // A client connection connects on resume() and is checked against the
    // user the service must run as.
    struct Dial {
        std::string path;
        uid_t expectedUid;
    };

    // An accepted connection: its peer pinned by `peerProcess` (a pidfd it
    // takes over; -1 for none), every read's writer judged against it.
    Impl(asio::io_context& io, rt::Executor& target, LocalSocket socket, Uuid id, PeerCredentials peer,
         int peerProcess, ConnectionLimits limits);
    Impl(asio::io_context& io, rt::Executor& target, Dial dial);
    ~Impl();

    // From any thread.
    void resume();
    void enqueue(std::vector<uint8_t> frame);
    void enqueueRequest(uint64_t serial, std::vector<uint8_t> frame, ReplyHandler onReply);
    void cancel();

    asio::io_context& io;
    rt::Executor& target;
    const Uuid id;
    const PeerCredentials peer;
    // Messages say who wrote them (accepted connections only).
    const bool credentialed;
    // The process that connected, held so that its pid cannot be mistaken
    // for a later process's; never replaced, so readable from any thread.
    std::optional<asio::posix::stream_descriptor> peerProcess;
    int peerHandle = -1;  // peerProcess's descriptor
    std::atomic<uint64_t> nextSerial{1};

    std::mutex handlerMutex;
    MessageHandler onMessage;
    ErrorHandler onError;
    std::atomic<std::chrono::steady_clock::rep> lastMessage{0};

private:
    // io thread only from here on.
    void admit();
    void connect();
    void read();
    void receive();
    void consume();
    MessageSender judge(const std::optional<ucred>& credentials, int writerProcess) const;
    std::optional<MessageSender> takeSender(size_t bytes);
    void handle(Frame frame, std::optional<MessageSender> sender);
    // Sends what the socket takes now; waits for room for the rest.
    void flush();
    void sent(size_t bytes);
    bool backlogged() const;
    void watchFrame(bool partial, bool fresh);
    void frameExpired(uint64_t watch);
    void watchReader();
    void readerExpired(uint64_t watch);
    // Calls `expired` with `watch` after `delay`, unless the connection is gone.
    void arm(asio::steady_timer& timer, std::chrono::steady_clock::duration delay, uint64_t watch,
             void (Impl::*expired)(uint64_t));
    void close(ConnectionError error, bool report);

    void deliver(std::function<void()> fn);
    void deliverMessage(Message message);
    void deliverReply(ReplyHandler handler, ReplyResult result);

    std::optional<Dial> dial_;
    std::unique_ptr<LocalSocket> socket_;
    // Writes may go out: an accepted connection once resumed, a client one
    // once the service has greeted it.
    bool writable_ = false;
    bool resumed_ = false;
    bool closed_ = false;
    ConnectionError endedWith_;  // what closed it, for requests sent afterwards
    std::atomic<bool> cancelled_{false};
    // What a client attaches to everything it writes (client connections).
    std::optional<ucred> ownCredentials_;

    const ConnectionLimits limits_;
    std::array<uint8_t, 16384> chunk_{};
    std::vector<uint8_t> inbox_;
    // Who wrote the inbox's bytes, in order: (byte count, writer).
    std::deque<std::pair<size_t, MessageSender>> inboxWriters_;
    // Reading stopped until the peer has taken more of what waits for it.
    bool paused_ = false;
    std::deque<std::vector<uint8_t>> outbox_;
    size_t outboxBytes_ = 0;
    size_t frontSent_ = 0;  // bytes of outbox_.front() already written
    bool writing_ = false;  // waiting for room in the socket
    bool flushPosted_ = false;
    std::map<uint64_t, ReplyHandler> pending_;
    // The frame begun in the inbox, and the peer's taking of our bytes, each
    // watched by a timer; a generation tells a timer that fired late. Freed
    // with the socket, on the io thread.
    std::unique_ptr<asio::steady_timer> frameTimer_;
    uint64_t frameWatch_ = 0;
    bool framePending_ = false;
    std::unique_ptr<asio::steady_timer> readerTimer_;
    uint64_t readerWatch_ = 0;
    bool readerWatched_ = false;
    uint64_t bytesSent_ = 0;
};

}  // namespace zel::ipc
