#pragma once

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ZelCore/Mail/SMTPClient.h"

namespace zel {

namespace smtp_detail {
// The socket as the TLS layer sees it.
struct SocketLink {
    int fd = -1;
    int lastErrno = 0;
    bool atEnd = false;
};

// Text that may hold credentials, wiped from memory when it goes away.
struct SecretText {
    std::string value;
    SecretText() = default;
    explicit SecretText(std::string text) : value(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { OPENSSL_cleanse(value.data(), value.size()); }
};
}  // namespace smtp_detail

// One connection to the mail server for one delivery: a non-blocking socket,
// optionally wrapped in TLS, read and written line by line with a deadline
// on every wait. Closed when destroyed.
class SMTPClient::Session {
public:
    using Clock = std::chrono::steady_clock;

    // Connects (and with `tls`, completes the TLS handshake) or throws.
    Session(const std::string& host, int64_t port, bool tls, double timeout,
            const std::optional<std::filesystem::path>& certificateAuthorities);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Switches the connection to TLS, verifying the server's certificate and
    // host name. Fails when the server already sent anything after the reply
    // that agreed to it: such bytes were never protected, and reading them
    // as if they were would let a man in the middle inject replies.
    void startTLS();
    // Sends one line, adding CRLF unless it ends with one.
    void write(std::string_view line);
    // Reads one (possibly multi-line) reply and returns its text when its
    // code is `code` or one of `alternatives`.
    std::string expect(int code, std::initializer_list<int> alternatives = {});

private:
    enum class Io { done, wantRead, wantWrite, closed, failed };
    struct IoResult {
        IoResult(Io s, size_t n = 0, std::string e = {}) : state(s), bytes(n), error(std::move(e)) {}
        Io state;
        size_t bytes;
        std::string error;
    };

    void connect(int64_t port);
    void close();
    std::string readLine();
    IoResult readSome(char* into, size_t capacity);
    IoResult writeSome(const char* from, size_t length);
    IoResult tlsOutcome(int result);
    template <class Call>
    IoResult tlsTransfer(Call call) {
        ERR_clear_error();
        link_.lastErrno = 0;
        size_t bytes = 0;
        const int result = call(&bytes);
        if (result == 1) return {Io::done, bytes};
        return tlsOutcome(result);
    }
    // For any outcome but `done`: waits until the socket is ready (throwing
    // `timedOut` past the deadline), or throws what went wrong.
    void waitOrThrow(const IoResult& outcome, const char* timedOut);
    std::string tlsFailureText();
    // Waits until the socket can do what `want` asks; false once the deadline passed.
    bool waitUntilReady(Io want);
    void renewDeadline() { deadline_ = Clock::now() + timeout_; }

    std::string host_;
    std::optional<std::filesystem::path> certificateAuthorities_;
    smtp_detail::SocketLink link_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    Clock::time_point deadline_;
    Clock::duration timeout_;
    std::string buffer_;
};

}  // namespace zel
