#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "Platform/Foundation/Uuid.h"
#include "Platform/IPC/ConnectionTypes.h"
#include "Platform/IPC/Message.h"

namespace zel::rt {
class Executor;
}

namespace zel::ipc {

// For a client program installed set-group-ID to the group a service admits
// (and so run in the loader's secure-execution mode, which no one can attach
// to): moves that group out of the effective set, keeping it as the saved
// group only. Client connections still vouch for it with everything they
// write, while programs this one starts run with the user's own group and
// cannot claim it (exec makes the saved group the effective one). It also
// drops the environment variables that name folders libraries load code
// from (see `codeLoadingVariables`): the loader ignores its own in this mode,
// but Qt reads its plugin folders from the environment in any process, and
// libraries that judge by comparing the effective group with the real one
// would take this process for an ordinary one once the group is set aside.
// Call it first thing in main(), before any thread starts; does nothing for
// a program not started that way. False when the group could not be set
// aside.
bool confineInstalledGroup();

inline constexpr const char* codeLoadingVariables[] = {
    "QT_PLUGIN_PATH",    "QT_QPA_PLATFORM_PLUGIN_PATH", "GTK_MODULES",     "GTK3_MODULES",
    "GTK_PATH",          "GTK_IM_MODULE_FILE",          "GIO_EXTRA_MODULES", "GIO_MODULE_DIR",
    "LIBGL_DRIVERS_PATH", "GBM_BACKENDS_PATH",          "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_VENDOR_LIBRARY_FILENAMES", "SASL_PATH",
};

// The client's end of a service connection, for programs whose own loop is
// not Asio: socket work runs on a thread of its own, and every event and
// reply is delivered on `target`, in the order they happened; the error
// event comes at most once and nothing follows it, and every reply handler
// is called exactly once, with the reply or with the error that ended the
// connection.
//
// resume() connects to `socketPath` and accepts the service only when the
// process listening there runs as `expectedServiceUid`; otherwise the
// connection ends as `invalid` before anything is sent. Nothing is written
// before the service has greeted the connection (its admission; messages
// sent before that wait for it), and a service that says anything else
// first ends it as `invalid`. Everything written carries this process's
// credentials, its group being the saved one (see confineInstalledGroup()).
// A connect the kernel refuses for the moment (the service's listen queue
// full, its socket not yet listening, no buffer space) is tried again for
// up to a second, in the kernel's queue of waiting connects while the
// listen queue is full. Once connected it never reconnects: after the error
// event, make a new one.
class ClientConnection {
public:
    ClientConnection(std::string socketPath, uid_t expectedServiceUid, rt::Executor& target);
    // Cancels the connection (outstanding reply handlers still get their
    // error, on `target`) and ends its thread. `target` must outlive the
    // handlers posted to it.
    ~ClientConnection();

    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    void setMessageHandler(MessageHandler handler);
    void setErrorHandler(ErrorHandler handler);
    void resume();
    // Sending on an ended connection does nothing, except that a reply
    // handler is then called with the error that ended it. Throws
    // FrameLimitExceeded (and sends nothing) for a message that breaks the
    // frame limits.
    void send(const Dictionary& message);
    void send(const Dictionary& message, ReplyHandler onReply);
    // Closes the connection. No message or error event is delivered after
    // this; outstanding reply handlers get an `invalid` error.
    void cancel();
    // Blocks the calling thread until what was sent before has been written
    // to the socket, where it reaches the service even after cancel(); false
    // when the connection ended first or `limit` passed (a service that does
    // not greet this client, or does not read).
    bool waitUntilWritten(std::chrono::milliseconds limit);

    const Uuid& id() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zel::ipc
