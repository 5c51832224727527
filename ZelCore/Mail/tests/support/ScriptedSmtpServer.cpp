#include "ScriptedSmtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zel::test {

ScriptedSmtpServer::ScriptedSmtpServer(std::string greeting, Script script)
    : greeting_(std::move(greeting)), script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(stopPipe_) != 0)
        throw std::runtime_error("scripted server: cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    // The thread starts last, after every descriptor it polls is valid.
    thread_ = std::thread([this] { serve(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
    (void)!::write(stopPipe_[1], "x", 1);
    // The join comes before the closes, so the thread never polls a descriptor that has already
    // been closed.
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::vector<std::string> ScriptedSmtpServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

size_t ScriptedSmtpServer::trailingBytes() const {
    std::lock_guard lock(mutex_);
    return trailing_;
}

void ScriptedSmtpServer::record(std::string line) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(line));
}

void ScriptedSmtpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // If poll fails, for example when interrupted, the loop simply waits again.
        if (::poll(fds, 2, -1) < 0) continue;
        // Stop is checked before accept, so a connection still waiting in the backlog at shutdown
        // is never served.
        if (fds[1].revents) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        converse(fd);
        ::close(fd);
    }
}

void ScriptedSmtpServer::converse(int fd) {
    const auto send = [fd](const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    };
    if (!send(greeting_)) return;
    std::string pending;
    bool inData = false;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero means the client closed the connection, and a negative value is a receive error.
        // Either ends the conversation.
        if (n <= 0) break;
        pending.append(chunk, static_cast<size_t>(n));
        // A line may arrive split across several chunks, so any part without a CRLF stays in
        // pending until the next recv.
        for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            record(line);
            // Message lines are recorded but not answered. Only a line that is exactly "." ends
            // the data and receives the 250 reply.
            if (inData) {
                if (line == ".") {
                    inData = false;
                    if (!send("250 2.0.0 queued\r\n")) return;
                }
                continue;
            }
            std::optional<Reply> reply = script_ ? script_(line) : std::nullopt;
            if (!reply) {
                // A line shorter than four characters becomes its own verb, so "QU" falls to the
                // 500 reply.
                const std::string verb = line.substr(0, 4);
                if (verb == "EHLO")
                    reply = Reply{"250-scripted\r\n250 8BITMIME\r\n"};
                else if (verb == "MAIL" || verb == "RCPT")
                    reply = Reply{"250 2.1.0 ok\r\n"};
                else if (verb == "DATA")
                    reply = Reply{"354 end with .\r\n"};
                else if (verb == "QUIT")
                    reply = Reply{"221 2.0.0 bye\r\n", true};
                else
                    reply = Reply{"500 5.5.1 unknown command\r\n"};
            }
            // trailing_ keeps the bytes left unconsumed when the conversation ends, for example
            // commands the client sent after QUIT.
            if (!send(reply->bytes) || reply->close) {
                std::lock_guard lock(mutex_);
                trailing_ = pending.size();
                return;
            }
            // Data mode starts only when the line is exactly "DATA" and the reply starts with 354,
            // so a script that rejects DATA keeps the server reading commands.
            if (line == "DATA" && reply->bytes.starts_with("354")) inData = true;
        }
    }
    // The same count is also stored when the client closes first or the server is stopped.
    std::lock_guard lock(mutex_);
    trailing_ = pending.size();
}

}  // namespace zel::test
