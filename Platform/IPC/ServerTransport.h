#pragma once

// Inside the IPC layer only: the service's end of an accepted connection,
// behind a ServerConnection handle.

#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <deque>
#include <optional>
#include <utility>

#include "Platform/IPC/FrameTransport.h"
#include "Platform/IPC/PeerCredentials.h"

namespace zel::ipc {

class ServerTransport final : public FrameTransport {
public:
    // The client pinned by `peerProcess` (a pidfd it takes over; -1 for
    // none), every read's writer judged against it.
    ServerTransport(asio::io_context& io, rt::Executor& target, LocalSocket socket, Uuid id, PeerCredentials peer,
                    int peerProcess, ConnectionLimits limits);

    // From any thread.
    std::optional<PeerCredentials> peerNow() const;
    std::chrono::steady_clock::time_point lastMessageTime() const;

    const PeerCredentials peer;

private:
    void start() override;
    void noteWriter(size_t bytes, const std::optional<ucred>& credentials, int writerProcess) override;
    std::optional<MessageSender> takeSender(size_t bytes) override;
    bool backlogged() const override;
    void flushed() override;
    void handle(Frame frame, std::optional<MessageSender> sender) override;

    MessageSender judge(const std::optional<ucred>& credentials, int writerProcess) const;

    // The process that connected, held so that its pid cannot be mistaken
    // for a later process's; never replaced, so readable from any thread.
    std::optional<asio::posix::stream_descriptor> peerProcess_;
    int peerHandle_ = -1;  // peerProcess_'s descriptor
    std::atomic<std::chrono::steady_clock::rep> lastMessage_;
    // Who wrote the inbox's bytes, in order: (byte count, writer). io thread only.
    std::deque<std::pair<size_t, MessageSender>> inboxWriters_;
};

}  // namespace zel::ipc
