#pragma once

#include <sys/socket.h>

// Inside the IPC layer only: the state behind a Connection handle.

#include <array>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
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
         int peerProcess, FrameLimits limits);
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

private:
    // io thread only from here on.
    void connect();
    void read();
    void receive();
    void consume();
    MessageSender judge(const std::optional<ucred>& credentials, int writerProcess) const;
    std::optional<MessageSender> takeSender(size_t bytes);
    void handle(Frame frame, std::optional<MessageSender> sender);
    void write();
    void close(ConnectionError error, bool report);

    void deliver(std::function<void()> fn);
    void deliverMessage(Message message);
    void deliverReply(ReplyHandler handler, ReplyResult result);

    std::optional<Dial> dial_;
    std::unique_ptr<LocalSocket> socket_;
    bool writable_;
    bool resumed_ = false;
    bool closed_ = false;
    ConnectionError endedWith_;  // what closed it, for requests sent afterwards
    std::atomic<bool> cancelled_{false};

    const FrameLimits limits_;
    std::array<uint8_t, 16384> chunk_{};
    std::vector<uint8_t> inbox_;
    // Who wrote the inbox's bytes, in order: (byte count, writer).
    std::deque<std::pair<size_t, MessageSender>> inboxWriters_;
    std::deque<std::vector<uint8_t>> outbox_;
    size_t outboxBytes_ = 0;
    bool writing_ = false;
    std::map<uint64_t, ReplyHandler> pending_;
};

}  // namespace zel::ipc
