#include "Platform/IPC/Listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Platform/IPC/PeerCredentials.h"
#include "Platform/IPC/ServerTransport.h"
#include "Platform/Machine/MachineEndpoint.h"
#include "Platform/Runtime/AsioLoop.h"

namespace zel::ipc {

namespace fs = std::filesystem;

std::string serviceSocketPath(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        throw std::invalid_argument("not a service name: \"" + std::string(name) + "\"");
    return machine::machineDirectory() + "/services/" + std::string(name) + ".sock";
}

namespace {

// Whether a listener holds `path` right now. Asked without waiting: a
// listener that takes no connects (stopped, or busy) with its queue full
// would hold a waiting connect, and the start asking it, for as long as it
// does not take them; the full queue says it is there all the same.
bool someoneListens(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const bool listens =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
    ::close(fd);
    return listens;
}

// Connects waiting to be taken. A client waits behind every connect in the
// queue, which under a flood of connects is always full, so the queue is
// kept short: a connect finding it full waits in the kernel (as a blocking
// one does, and as ClientConnection does) and is let in, in turn with the
// others waiting, as soon as a place is free.
constexpr int listenBacklog = 64;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

struct Listener::Impl : std::enable_shared_from_this<Listener::Impl> {
    Impl(rt::AsioLoop& loop, std::string path, ConnectionHandler onConnection, ConnectionLimits limits,
         Screen screen)
        : loop(loop),
          path(std::move(path)),
          onConnection(std::move(onConnection)),
          screen(std::move(screen)),
          limits(limits),
          acceptor(loop.context()),
          retry(loop.context()) {}

    void bind() {
        std::error_code ec;
        const fs::path parent = fs::path(path).parent_path();
        if (!parent.empty()) fs::create_directories(parent, ec);
        if (ec) fail(ec.value(), "cannot create " + parent.string());

        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0) {
            // Only a socket nobody serves any more is ours to replace.
            if (!S_ISSOCK(st.st_mode)) fail(EEXIST, path + " exists and is not a socket");
            if (someoneListens(path)) fail(EADDRINUSE, "another listener serves " + path);
            ::unlink(path.c_str());
        }
        acceptor.open();
        // Inherited by every accepted socket from its first moment, so the
        // kernel records the writer of every byte any client sends.
        enableCredentialPassing(acceptor.native_handle());
        acceptor.bind(asio::local::stream_protocol::endpoint(path));
        acceptor.listen(listenBacklog);
        acceptor.non_blocking(true);
        // Anyone may knock: each connection is vetted by the owner from the
        // credentials the kernel reports, not by the file's mode.
        ::chmod(path.c_str(), 0666);
        if (::lstat(path.c_str(), &st) == 0) {
            device = st.st_dev;
            inode = st.st_ino;
        }
    }

    // Waits until the listen queue holds a connection, then takes what it
    // holds in one go.
    void waitForClients() {
        acceptor.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](const std::error_code& ec) {
            if (self->stopped || ec == asio::error::operation_aborted) return;
            self->acceptWaiting();
        });
    }

    // A connect waits behind every one queued before it, so the queue is
    // emptied in a tight loop; a batch at a time, so that between batches
    // the loop serves the clients already let in.
    void acceptWaiting() {
        constexpr int batch = 32;
        for (int taken = 0; taken < batch; ++taken) {
            const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    waitForClients();
                    return;
                }
                // Out of descriptors or memory: try again shortly rather than spin.
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([self = shared_from_this()](const std::error_code& e) {
                    if (!e && !self->stopped) self->acceptWaiting();
                });
                return;
            }
            offer(fd);
            if (stopped) return;
        }
        asio::post(loop.context(), [self = shared_from_this()] {
            if (!self->stopped) self->acceptWaiting();
        });
    }

    void offer(int fd) {
        auto peer = peerCredentials(fd, false);
        if (!peer) {
            ::close(fd);
            return;
        }
        if (screen) {
            resolveExecutablePath(*peer);
            if (!screen(*peer)) {
                ::close(fd);
                return;
            }
        }
        // Held from here on, the process cannot be confused with one given
        // its pid later. Its executable is read once it is held, and counts
        // only if the process still runs then.
        const int process = peerProcessHandle(fd, peer->pid);
        resolveExecutable(*peer);
        if (process >= 0 && processEnded(process)) peer->executablePath.clear();
        LocalSocket socket(loop.context());
        std::error_code ec;
        socket.assign(asio::local::stream_protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            if (process >= 0) ::close(process);
            return;
        }
        auto transport = std::make_shared<ServerTransport>(loop.context(), loop, std::move(socket), Uuid::random(),
                                                           std::move(*peer), process, limits);
        onConnection(ServerConnection(std::move(transport)));
    }

    void stop() {
        stopped = true;
        std::error_code ignored;
        acceptor.close(ignored);
        retry.cancel();
        // Remove the socket only if it is still the one we made.
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) ::unlink(path.c_str());
    }

    rt::AsioLoop& loop;
    const std::string path;
    ConnectionHandler onConnection;
    Screen screen;
    const ConnectionLimits limits;
    asio::local::stream_protocol::acceptor acceptor;
    asio::steady_timer retry;
    dev_t device = 0;
    ino_t inode = 0;
    bool stopped = false;
};

Listener::Listener(rt::AsioLoop& loop, std::string socketPath, ConnectionHandler onConnection, ConnectionLimits limits,
                   Screen screen)
    : impl_(std::make_shared<Impl>(loop, std::move(socketPath), std::move(onConnection), limits, std::move(screen))) {
    impl_->bind();
    impl_->waitForClients();
}

Listener::~Listener() { impl_->stop(); }

const std::string& Listener::socketPath() const { return impl_->path; }

}  // namespace zel::ipc
