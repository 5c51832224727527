#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Foundation/Uuid.h"
#include "Platform/IPC/FrameCodec.h"
#include "Platform/IPC/Message.h"

namespace zel::ipc {

// Who is at the other end, as the kernel reported it when the connection
// was made; executablePath is empty when it could not be resolved. The
// executable's device and inode tell a file replaced under the same path.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string executablePath;
    dev_t executableDevice = 0;
    ino_t executableInode = 0;
};

// Why a connection ended. `interrupted`: the peer went away or the link
// broke after it had worked. `invalid`: it never worked (no service, a
// service run by the wrong user) or the peer broke the protocol.
struct ConnectionError {
    enum class Kind { interrupted, invalid };
    Kind kind = Kind::invalid;
    std::string reason;
};

// What one client connection may make the service that accepted it hold,
// and for how long.
struct ConnectionLimits {
    FrameLimits frames;
    // Bytes written to the client but not yet taken by it above which
    // nothing more is read from it, until it has taken half of them: a client
    // that sends faster than it reads its replies is slowed down, never cut
    // off for it.
    size_t backlogBytes = size_t{256} << 10;
    // A frame must be complete this long after its first byte came; a client
    // that stops half-way gives its place up.
    std::chrono::milliseconds frameTimeout{3000};
    // A peer that takes none of the bytes waiting for it for this long is cut
    // off (on both ends of a connection).
    std::chrono::milliseconds unreadTimeout{10000};
};

// A reply, or the error that ended the connection before it came.
using ReplyResult = std::variant<Dictionary, ConnectionError>;
using ReplyHandler = std::function<void(ReplyResult)>;
using MessageHandler = std::function<void(Message)>;
using ErrorHandler = std::function<void(const ConnectionError&)>;

// One end of a message connection. A handle: copies refer to the same
// connection. Events (messages, the error) are delivered on the executor the
// connection was made for, in the order they happened; the error event comes
// at most once and nothing follows it. Every reply handler is called exactly
// once, with the reply or with the error that ended the connection.
// Methods may be called from any thread.
class Connection {
public:
    struct Impl;
    explicit Connection(std::shared_ptr<Impl> impl);

    // Given by this side when the connection was made; never changes.
    const Uuid& id() const;
    // An accepted connection's client, taken when it was accepted (empty on
    // the client's own side).
    const PeerCredentials& peer() const;
    // The same client as it is now, its executable resolved again (it may
    // have replaced its program since). Absent once that process has ended:
    // the connection holds on to the process itself, so a later process
    // given the same pid is never taken for it. Only for accepted connections.
    std::optional<PeerCredentials> peerNow() const;

    // Set the handlers before resume(). A connection whose handle is dropped
    // before resume() is closed; once resumed it lives until it fails or is
    // cancelled.
    void setMessageHandler(MessageHandler handler);
    void setErrorHandler(ErrorHandler handler);
    // Starts reading: no message of the peer is looked at before this. An
    // accepted connection is the owner's admission of its client: the client
    // is greeted and may write from then on. A client that wrote anything
    // before that has its connection ended (`invalid`) unread, so nothing a
    // process wrote before it was judged is ever acted on. A client
    // connection writes only once the service has greeted it.
    void resume();

    // Sending on an ended connection does nothing, except that a reply
    // handler is then called with the error that ended it. Throws FrameLimitExceeded (and
    // sends nothing) for a message that breaks the frame limits.
    void send(const Dictionary& message);
    void send(const Dictionary& message, ReplyHandler onReply);
    void send(const Reply& reply);

    // Closes the connection. No message or error event is delivered after
    // this; outstanding reply handlers get an `invalid` error.
    void cancel();
    // When the peer last sent a whole message, or the connection was resumed;
    // for an accepted connection's owner choosing among idle clients. From
    // any thread.
    std::chrono::steady_clock::time_point lastMessageTime() const;

    bool operator==(const Connection& other) const { return impl_ == other.impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zel::ipc
