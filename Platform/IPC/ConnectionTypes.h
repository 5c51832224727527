#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "Platform/IPC/FrameCodec.h"
#include "Platform/IPC/Message.h"

namespace zel::ipc {

// What both ends of a message connection (ServerConnection,
// ClientConnection) report and take.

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
    // off for it. (A service's side only.)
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

}  // namespace zel::ipc
