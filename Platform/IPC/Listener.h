#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/IPC/ConnectionTypes.h"
#include "Platform/IPC/PeerCredentials.h"
#include "Platform/IPC/ServerConnection.h"

namespace zel::rt {
class AsioLoop;
}

namespace zel::ipc {

// Where the service `name` listens: <machine directory>/services/<name>.sock.
// Throws std::invalid_argument for a name that could leave that folder
// (empty, "/" or NUL inside, a leading ".").
std::string serviceSocketPath(std::string_view name);

// Accepts connections on a Unix socket and hands each to its owner on the
// loop, before anything the client sent is read.
class Listener {
public:
    // The owner vets connection.peer(), then either sets the handlers and
    // resume()s the connection or cancel()s it (dropping it unresumed closes
    // it too). Connections of clients whose credentials the kernel cannot
    // give are closed without being offered.
    using ConnectionHandler = std::function<void(ServerConnection)>;
    // Asked first, with the ids and the executable's path only (read before
    // the process is held, so never proof enough to let it in): false closes
    // the connection at once, before anything else is spent on it. Thousands
    // of refused connects a second then cost the listener little more than
    // the kernel's own work, and the listen queue stays short for the
    // clients that belong.
    using Screen = std::function<bool(const PeerCredentials&)>;

    // Binds `socketPath` (creating its folder) and starts accepting;
    // connections' events are delivered on `loop`. A socket left behind by
    // a listener that is gone is replaced. Throws std::system_error when a
    // live listener already serves the path, when something other than a
    // socket lies there, or when it cannot be bound. Create and destroy the
    // listener on the loop's thread, or while the loop is not running.
    //
    // Every message of an accepted connection says who wrote it (see
    // MessageSender). Frames must keep within `limits`; a frame announcing
    // more is refused before its body is read, so the limit also bounds
    // what one client can make the listener hold of an unfinished frame,
    // and for how long (see ConnectionLimits).
    Listener(rt::AsioLoop& loop, std::string socketPath, ConnectionHandler onConnection,
             ConnectionLimits limits = {}, Screen screen = {});
    // Stops accepting and removes the socket file; connections already
    // accepted live on.
    ~Listener();

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const std::string& socketPath() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zel::ipc
