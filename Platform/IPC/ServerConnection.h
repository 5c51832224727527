#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "Platform/Foundation/Uuid.h"
#include "Platform/IPC/ConnectionTypes.h"
#include "Platform/IPC/Message.h"
#include "Platform/IPC/PeerCredentials.h"

namespace zel::ipc {

class ServerTransport;

// A connection a Listener accepted, as its owner (the service) sees it. A
// handle: copies refer to the same connection. Events (messages, the error)
// are delivered on the loop the listener serves, in the order they
// happened; the error event comes at most once and nothing follows it.
// Methods may be called from any thread.
//
// Nothing the client writes is read before the owner admits it with
// resume(). Every message then says who wrote it (Message::sender()), as
// the kernel recorded it with the bytes, judged against the process that
// connected, which the connection holds on to. While the client leaves
// more than ConnectionLimits::backlogBytes of replies untaken, nothing more
// is read from it; a frame must be complete within
// ConnectionLimits::frameTimeout, and a client that takes nothing for
// ConnectionLimits::unreadTimeout is cut off.
class ServerConnection {
public:
    explicit ServerConnection(std::shared_ptr<ServerTransport> transport);

    // Given when the connection was accepted; never changes.
    const Uuid& id() const;
    // The client, taken when it was accepted.
    const PeerCredentials& peer() const;
    // The same client as it is now, its executable resolved again (it may
    // have replaced its program since). Absent once that process has ended:
    // the connection holds on to the process itself, so a later process
    // given the same pid is never taken for it.
    std::optional<PeerCredentials> peerNow() const;

    // Set the handlers before resume(). A connection whose handle is dropped
    // before resume() is closed; once resumed it lives until it fails or is
    // cancelled.
    void setMessageHandler(MessageHandler handler);
    void setErrorHandler(ErrorHandler handler);
    // The owner's admission of its client: the client is greeted, may write
    // from then on, and what it writes is read. A client that wrote anything
    // before that has its connection ended (`invalid`) unread, so nothing a
    // process wrote before it was judged is ever acted on.
    void resume();

    // Sending on an ended connection does nothing. Throws FrameLimitExceeded
    // (and sends nothing) for a message that breaks the frame limits.
    void send(const Dictionary& message);
    void send(const Reply& reply);

    // Closes the connection. No message or error event is delivered after this.
    void cancel();
    // When the client last sent a whole message, or the connection was
    // resumed; for choosing among idle clients. From any thread.
    std::chrono::steady_clock::time_point lastMessageTime() const;

    bool operator==(const ServerConnection& other) const { return transport_ == other.transport_; }

private:
    std::shared_ptr<ServerTransport> transport_;
};

}  // namespace zel::ipc
