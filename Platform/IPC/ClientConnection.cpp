#include "Platform/IPC/ClientConnection.h"

#include <unistd.h>

#include <cstdlib>

#include <asio/executor_work_guard.hpp>
#include <thread>

#include "Platform/IPC/ConnectionImpl.h"

namespace zel::ipc {

bool confineInstalledGroup() {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0) return false;
    if (effective == real) return true;
    for (const char* name : codeLoadingVariables) ::unsetenv(name);
    // The saved group stays the installed one.
    return ::setresgid(static_cast<gid_t>(-1), real, static_cast<gid_t>(-1)) == 0;
}

struct ClientConnection::Impl {
    Impl(std::string path, uid_t uid, rt::Executor& target)
        : connection(std::make_shared<Connection::Impl>(io, target, Connection::Impl::Dial{std::move(path), uid})) {
        thread = std::thread([this] { io.run(); });
    }
    ~Impl() {
        connection.cancel();
        work.reset();
        thread.join();
    }

    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    Connection connection;
    std::thread thread;
};

ClientConnection::ClientConnection(std::string socketPath, uid_t expectedServiceUid, rt::Executor& target)
    : impl_(std::make_unique<Impl>(std::move(socketPath), expectedServiceUid, target)) {}

ClientConnection::~ClientConnection() = default;

void ClientConnection::setMessageHandler(MessageHandler handler) { impl_->connection.setMessageHandler(std::move(handler)); }
void ClientConnection::setErrorHandler(ErrorHandler handler) { impl_->connection.setErrorHandler(std::move(handler)); }
void ClientConnection::resume() { impl_->connection.resume(); }
void ClientConnection::send(const Dictionary& message) { impl_->connection.send(message); }
void ClientConnection::send(const Dictionary& message, ReplyHandler onReply) {
    impl_->connection.send(message, std::move(onReply));
}
void ClientConnection::cancel() { impl_->connection.cancel(); }
const Uuid& ClientConnection::id() const { return impl_->connection.id(); }

}  // namespace zel::ipc
