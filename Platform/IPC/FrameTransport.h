#pragma once

#include <sys/socket.h>

// Inside the IPC layer only: what both ends of a connection share.

#include <array>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Foundation/Uuid.h"
#include "Platform/IPC/ConnectionTypes.h"
#include "Platform/IPC/FrameCodec.h"
#include "Platform/Runtime/Executor.h"

namespace zel::ipc {

using LocalSocket = asio::local::stream_protocol::socket;

// Frames over one Unix socket: reads them whole within the frame limits and
// the frame time limit, delivers messages and replies in order, matches
// replies to requests, writes what is queued in as few writes as the socket
// takes and cuts off a peer that stops taking it. Each side adds what only it
// does (ServerTransport: admission, writers' credentials, back-pressure;
// ClientTransport: dialling, the service's user and greeting, vouching for
// what it writes).
//
// Socket work happens on the io_context's one thread; events go to `target`
// (straight away when that is the current thread, posted otherwise). The
// error event comes at most once and nothing follows it; every reply handler
// is called exactly once.
class FrameTransport : public std::enable_shared_from_this<FrameTransport> {
public:
    virtual ~FrameTransport();
    FrameTransport(const FrameTransport&) = delete;
    FrameTransport& operator=(const FrameTransport&) = delete;

    // From any thread.
    void setMessageHandler(MessageHandler handler);
    void setErrorHandler(ErrorHandler handler);
    // The side's start() runs once, on the io thread.
    void resume();
    // Encoded on the caller's thread, so a message over the frame limits
    // throws FrameLimitExceeded there and nothing is sent.
    void sendMessage(const Dictionary& message);
    void sendRequest(const Dictionary& message, ReplyHandler onReply);
    void sendReply(const Reply& reply);
    void cancel();
    // Blocks the calling thread (never the io thread) until everything sent
    // before has been handed to the socket, the connection has ended or
    // `limit` has passed; whether it was all handed over. What the socket
    // holds reaches the peer even after a close.
    bool waitUntilWritten(std::chrono::steady_clock::duration limit);

    const Uuid id;

protected:
    FrameTransport(asio::io_context& io, rt::Executor& target, Uuid id, std::unique_ptr<LocalSocket> socket,
                   ConnectionLimits limits);

    // The side's hooks, io thread only.
    // What resume() starts: admitting, or dialling.
    virtual void start() = 0;
    // The kernel's word on the writer of the latest read's `bytes` bytes
    // (`writerProcess` a pidfd, -1 when none came; closed after this).
    virtual void noteWriter(size_t bytes, const std::optional<ucred>& credentials, int writerProcess);
    // Who wrote the inbox's next `bytes` bytes, for the message they make;
    // absent where the side does not know.
    virtual std::optional<MessageSender> takeSender(size_t bytes);
    // Reading waits while this holds (see unpause()).
    virtual bool backlogged() const;
    // After each flush: what waits for the peer may have gone down.
    virtual void flushed();
    // Put on everything written, when not null.
    virtual const ucred* writerCredentials() const;
    // One whole frame from the peer. Messages, requests and replies go to
    // their handlers; a greeting is refused.
    virtual void handle(Frame frame, std::optional<MessageSender> sender);

    // For the sides, io thread only.
    LocalSocket& socket() { return *socket_; }
    bool closed() const { return closed_; }
    bool writable() const { return writable_; }
    // From now on what is queued goes out.
    void allowWrites();
    // Ahead of everything queued so far.
    void queueFirst(std::vector<uint8_t> frame);
    size_t queuedBytes() const { return outboxBytes_; }
    bool paused() const { return paused_; }
    // Reading goes on after a backlog.
    void unpause();
    void read();
    void close(ConnectionError error, bool report);

    asio::io_context& io;
    rt::Executor& target;
    const ConnectionLimits limits;

private:
    void enqueue(std::vector<uint8_t> frame);
    void enqueueRequest(uint64_t serial, std::vector<uint8_t> frame, ReplyHandler onReply);
    void receive();
    void consume();
    // Sends what the socket takes now; waits for room for the rest.
    void flush();
    void sent(size_t bytes);
    void watchFrame(bool partial, bool fresh);
    void frameExpired(uint64_t watch);
    void watchReader();
    void readerExpired(uint64_t watch);
    // Calls `expired` with `watch` after `delay`, unless the connection is gone.
    void arm(asio::steady_timer& timer, std::chrono::steady_clock::duration delay, uint64_t watch,
             void (FrameTransport::*expired)(uint64_t));

    void deliver(std::function<void()> fn);
    void deliverMessage(Message message);
    void deliverReply(ReplyHandler handler, ReplyResult result);

    std::atomic<uint64_t> nextSerial_{1};
    std::mutex handlerMutex_;
    MessageHandler onMessage_;
    ErrorHandler onError_;
    std::atomic<bool> cancelled_{false};

    // io thread only from here on.
    std::unique_ptr<LocalSocket> socket_;
    bool writable_ = false;
    bool resumed_ = false;
    bool closed_ = false;
    ConnectionError endedWith_;  // what closed it, for requests sent afterwards

    std::array<uint8_t, 16384> chunk_{};
    std::vector<uint8_t> inbox_;
    // Reading stopped until the peer has taken more of what waits for it.
    bool paused_ = false;
    std::deque<std::vector<uint8_t>> outbox_;
    size_t outboxBytes_ = 0;
    size_t frontSent_ = 0;  // bytes of outbox_.front() already written
    bool writing_ = false;  // waiting for room in the socket
    bool flushPosted_ = false;
    std::map<uint64_t, ReplyHandler> pending_;
    // Told (true) once the outbox is empty, or (false) when the connection ends first.
    std::vector<std::function<void(bool)>> drainWaiters_;
    void drained(bool written);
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
