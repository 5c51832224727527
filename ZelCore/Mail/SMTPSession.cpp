/*
 * Implements the blocking Session on top of a non-blocking socket. Each read or write is attempted
 * first, and on would-block the code polls until the socket is ready or a deadline passes; the
 * deadline is renewed at the start of each write, each expect and the handshake. Plain bytes go
 * through recv and send. After startTLS, an SSL object runs over a custom BIO that calls the same
 * socket helpers, and readSome and writeSome choose the path by whether ssl_ is set. readLine
 * gathers lines in buffer_ and expect groups them into multi-line replies, with size limits on
 * both.
 */
#include "ZelCore/Mail/SMTPSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Utf8.h"

namespace zel {
namespace {

// Limit on bytes buffered without a finished reply; it is checked after each chunk read and again
// after each line.
constexpr size_t kMaxUnread = 1024 * 1024;
// The most lines one reply may have before it counts as too large.
constexpr size_t kMaxReplyLines = 100;
constexpr size_t kReadChunk = 4096;

const char* const kTimedOutWaiting = "Timed out waiting for the mail server";
const char* const kTimedOutSending = "Timed out sending to the mail server";
const char* const kClosed = "The mail server closed the connection";
const char* const kTooLarge = "Mail server response is too large";
const char* const kNoTLS = "The connection could not enable TLS.";

// This is the GNU strerror_r, which returns a char pointer that may point into buffer or at a
// static text.
std::string errnoText(int code) {
    char buffer[256];
    return ::strerror_r(code, buffer, sizeof buffer);
}

// True for a literal IPv4 or IPv6 address; startTLS uses the result to decide whether the
// certificate is matched by IP or by DNS name.
bool isIPAddress(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// One recv or send, retried when a signal interrupts it: the byte count
// (0 from recv: the peer closed), or -1 and the errno value.
struct SocketResult {
    ssize_t bytes;
    int error;
    // Only EAGAIN or EWOULDBLOCK from a failed call means the non-blocking socket has nothing
    // ready; any other error is a real failure.
    bool wouldBlock() const { return bytes < 0 && (error == EAGAIN || error == EWOULDBLOCK); }
};

SocketResult socketRead(int fd, char* data, size_t length) {
    for (;;) {
        const ssize_t n = ::recv(fd, data, length, 0);
        // EINTR is retried; errno is captured at once, before anything else can overwrite it.
        if (n >= 0 || errno != EINTR) return {n, n < 0 ? errno : 0};
    }
}

// MSG_NOSIGNAL: a server that hung up gives EPIPE, not a SIGPIPE that would
// end the whole process.
SocketResult socketWrite(int fd, const char* data, size_t length) {
    for (;;) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return {n, n < 0 ? errno : 0};
    }
}

// The TLS layer reads and writes the socket through these rather than a
// descriptor BIO, which would write with plain write(2) and raise SIGPIPE.
using Link = smtp_detail::SocketLink;

// OpenSSL's write callback returns 1 with the count on progress, or 0 with a retry flag on
// would-block, which SSL reports as want-write. Other errors are kept in lastErrno for tlsOutcome
// to report.
int linkWrite(BIO* bio, const char* data, size_t length, size_t* written) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    // Clearing the flags first keeps a stale retry flag from an earlier call from turning a real
    // failure into a retry.
    BIO_clear_retry_flags(bio);
    const SocketResult r = socketWrite(link->fd, data, length);
    if (r.bytes >= 0) {
        *written = static_cast<size_t>(r.bytes);
        return 1;
    }
    if (r.wouldBlock())
        BIO_set_retry_write(bio);
    else
        link->lastErrno = r.error;
    return 0;
}

// The read side works the same way, except that a zero-byte recv sets atEnd and no retry flag, so
// SSL sees the end of the stream.
int linkRead(BIO* bio, char* data, size_t length, size_t* read) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const SocketResult r = socketRead(link->fd, data, length);
    if (r.bytes > 0) {
        *read = static_cast<size_t>(r.bytes);
        return 1;
    }
    if (r.bytes == 0)
        link->atEnd = true;
    else if (r.wouldBlock())
        BIO_set_retry_read(bio);
    else
        link->lastErrno = r.error;
    return 0;
}

// Only flush and end-of-file are answered. Flush succeeds because writes go straight to the
// socket, and every other control returns 0.
long linkControl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return static_cast<Link*>(BIO_get_data(bio))->atEnd ? 1 : 0;
        default:
            return 0;
    }
}

// Built once by a static initializer and never freed; if it comes out null, startTLS fails with
// kNoTLS.
BIO_METHOD* linkMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "mail server socket");
        if (!m) return m;
        BIO_meth_set_write_ex(m, linkWrite);
        BIO_meth_set_read_ex(m, linkRead);
        BIO_meth_set_ctrl(m, linkControl);
        // The create hook only marks the BIO as initialised; the link pointer is attached later
        // with BIO_set_data.
        BIO_meth_set_create(m, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

// Seconds as a steady-clock duration; a time-out that is not a positive
// number expires at once, and absurdly long ones are capped at a day.
std::chrono::steady_clock::duration timeoutDuration(double seconds) {
    // The negated test also catches NaN, which compares false with everything; 0, -3 and NaN all
    // give a zero duration.
    if (!(seconds > 0)) return {};
    seconds = std::min(seconds, 86400.0);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// The deadline is set before connecting, so the connect wait and, for tls, the handshake are both
// bounded by the timeout.
SMTPClient::Session::Session(const std::string& host, int64_t port, bool tls, double timeout,
                             const std::optional<std::filesystem::path>& certificateAuthorities)
    : host_(host), certificateAuthorities_(certificateAuthorities), timeout_(timeoutDuration(timeout)) {
    renewDeadline();
    try {
        connect(port);
        if (tls) startTLS();
    } catch (...) {
        close();
        throw;
    }
}

SMTPClient::Session::~Session() { close(); }

// Each resource is reset after it is released, so calling close again frees nothing twice.
void SMTPClient::Session::close() {
    if (ssl_) {
        // A courtesy close_notify; nothing waits for the server's answer.
        if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (context_) {
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
    if (link_.fd >= 0) {
        ::close(link_.fd);
        link_.fd = -1;
    }
    // Empties OpenSSL's per-thread error queue so that leftovers from this connection are not read
    // as the error text of a later one.
    ERR_clear_error();
}

// Tries each resolved address in turn. The first socket that connects stays in link_.fd, and each
// failed one is closed before the next is tried.
void SMTPClient::Session::connect(int64_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICSERV, the port string is never looked up as a service name.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found);
    // EAI_SYSTEM means the reason is in errno.
    if (resolved != 0) throw SMTPError(resolved == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(resolved));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);

    std::string lastError;
    bool anySocket = false;
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        // The socket is non-blocking from the start, so connect returns EINPROGRESS and the wait
        // stays bounded by the deadline.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        anySocket = true;
        link_.fd = fd;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return;
        int error = errno;
        if (error == EINPROGRESS) {
            // A time-out throws at once instead of trying the remaining addresses; the descriptor
            // is still in link_.fd, so close releases it.
            if (!waitUntilReady(Io::wantWrite)) throw SMTPError(kTimedOutWaiting);
            socklen_t length = sizeof error;
            // SO_ERROR gives the outcome of the pending connect, and 0 means it succeeded.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            if (error == 0) return;
        }
        lastError = errnoText(error);
        ::close(fd);
        link_.fd = -1;
    }
    // If no address gave a socket at all, the message names the host and port; otherwise the error
    // of the last attempt is reported.
    if (!anySocket) throw SMTPError("Unable to connect to " + host_ + ":" + std::to_string(port));
    throw SMTPError(lastError);
}

void SMTPClient::Session::startTLS() {
    // Buffered bytes arrived as plain text before the upgrade, so they are refused rather than
    // mixed with what TLS delivers.
    if (!buffer_.empty()) throw SMTPError(kNoTLS);
    ERR_clear_error();
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_) throw SMTPError(kNoTLS);
    // TLS 1.2 is the lowest version accepted.
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // SSL_VERIFY_PEER makes the handshake fail on a chain that does not verify.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // When a file is given, only its authorities are trusted; otherwise the default system paths
    // are loaded.
    const bool anchors = certificateAuthorities_
                             ? SSL_CTX_load_verify_file(context_, certificateAuthorities_->c_str()) == 1
                             : SSL_CTX_set_default_verify_paths(context_) == 1;
    if (!anchors) throw SMTPError(kNoTLS);

    ssl_ = SSL_new(context_);
    BIO* bio = linkMethod() ? BIO_new(linkMethod()) : nullptr;
    if (!ssl_ || !bio) {
        // The BIO has not been handed to ssl_ yet, so it is freed here; an ssl_ that was created
        // is freed by close.
        BIO_free(bio);
        throw SMTPError(kNoTLS);
    }
    // The BIO points at link_, which lives in the Session; after SSL_set_bio, ssl_ owns the BIO
    // and frees it with itself.
    BIO_set_data(bio, &link_);
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_connect_state(ssl_);

    // The certificate must name the host we were asked for: an address is
    // matched against the certificate's IP entries, a name against its DNS
    // entries (and only a name is sent as SNI).
    bool named;
    if (isIPAddress(host_)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str()) == 1;
    } else {
        // A wildcard is accepted only as a whole leftmost label.
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(ssl_, host_.c_str()) == 1 && SSL_set_tlsext_host_name(ssl_, host_.c_str()) == 1;
    }
    if (!named) throw SMTPError(kNoTLS);

    // The handshake gets a fresh full timeout, separate from the connect.
    renewDeadline();
    for (;;) {
        ERR_clear_error();
        // lastErrno is reset on each round so that tlsOutcome sees only a socket error from this
        // call.
        link_.lastErrno = 0;
        const int result = SSL_do_handshake(ssl_);
        if (result == 1) break;
        // Want-read or want-write waits for the socket and loops; closed, failed or a passed
        // deadline throws.
        waitOrThrow(tlsOutcome(result), kTimedOutWaiting);
    }
    // The handshake already fails on a chain or name that does not verify;
    // checked again so that nothing is ever sent over an unverified link.
    if (SSL_get_verify_result(ssl_) != X509_V_OK || !SSL_get0_peer_certificate(ssl_))
        throw SMTPError(tlsFailureText());
}

// Picks the most specific text: a failed certificate verification first, then a finished handshake
// with no peer certificate, then the reason of the latest queued OpenSSL error if there is one.
// The queue is cleared afterwards.
std::string SMTPClient::Session::tlsFailureText() {
    const long verified = ssl_ ? SSL_get_verify_result(ssl_) : X509_V_OK;
    std::string text;
    if (verified != X509_V_OK) {
        text = std::string("The certificate of the mail server was not accepted: ") +
               X509_verify_cert_error_string(verified);
    } else if (ssl_ && SSL_is_init_finished(ssl_) && !SSL_get0_peer_certificate(ssl_)) {
        text = "The mail server sent no certificate";
    } else {
        const unsigned long code = ERR_peek_last_error();
        const char* reason = code ? ERR_reason_error_string(code) : nullptr;
        text = std::string("The secure connection to the mail server failed") + (reason ? ": " : "") +
               (reason ? reason : "");
    }
    ERR_clear_error();
    return text;
}

SMTPClient::Session::IoResult SMTPClient::Session::tlsOutcome(int result) {
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ:
            return {Io::wantRead};
        case SSL_ERROR_WANT_WRITE:
            return {Io::wantWrite};
        case SSL_ERROR_ZERO_RETURN:
            return {Io::closed};
        case SSL_ERROR_SYSCALL:
            // SSL_ERROR_SYSCALL with a stored errno is a socket failure; with an empty error queue
            // it is taken as the server closing.
            if (link_.lastErrno != 0) return {Io::failed, 0, errnoText(link_.lastErrno)};
            if (ERR_peek_error() == 0) return {Io::closed};
            return {Io::failed, 0, tlsFailureText()};
        case SSL_ERROR_SSL:
            // An unexpected EOF is reported as a close, the same as a hang-up on the plain socket.
            if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return {Io::closed};
            }
            return {Io::failed, 0, tlsFailureText()};
        default:
            return {Io::failed, 0, tlsFailureText()};
    }
}

// A plain read maps recv's 0 to closed and would-block to wantRead; with TLS, the SSL_read_ex call
// is handed to tlsTransfer instead.
SMTPClient::Session::IoResult SMTPClient::Session::readSome(char* into, size_t capacity) {
    if (ssl_) return tlsTransfer([&](size_t* got) { return SSL_read_ex(ssl_, into, capacity, got); });
    const SocketResult r = socketRead(link_.fd, into, capacity);
    if (r.bytes > 0) return {Io::done, static_cast<size_t>(r.bytes)};
    if (r.bytes == 0) return {Io::closed};
    if (r.wouldBlock()) return {Io::wantRead};
    return {Io::failed, 0, errnoText(r.error)};
}

SMTPClient::Session::IoResult SMTPClient::Session::writeSome(const char* from, size_t length) {
    if (ssl_) return tlsTransfer([&](size_t* written) { return SSL_write_ex(ssl_, from, length, written); });
    const SocketResult r = socketWrite(link_.fd, from, length);
    if (r.bytes >= 0) return {Io::done, static_cast<size_t>(r.bytes)};
    if (r.wouldBlock()) return {Io::wantWrite};
    return {Io::failed, 0, errnoText(r.error)};
}

// done returns at once. Want-read or want-write returns once the socket is ready, and the caller
// then repeats its call.
void SMTPClient::Session::waitOrThrow(const IoResult& outcome, const char* timedOut) {
    switch (outcome.state) {
        case Io::done:
            return;
        case Io::wantRead:
        case Io::wantWrite:
            if (!waitUntilReady(outcome.state)) throw SMTPError(timedOut);
            return;
        case Io::closed:
            throw SMTPError(kClosed);
        case Io::failed:
            throw SMTPError(outcome.error.empty() ? "Write failed" : outcome.error);
    }
}

// Polls in slices of at most 60 seconds and rechecks the deadline each time, returning false only
// once it has passed. For example, 2.0004 s left rounds up to a 2001 ms poll.
bool SMTPClient::Session::waitUntilReady(Io want) {
    for (;;) {
        const auto left = deadline_ - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        // Round up so the wait never ends just before the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd p{link_.fd, static_cast<short>(want == Io::wantWrite ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 60'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // let the next read or write report it
    }
}

// The deadline is renewed for each line, so the timeout bounds each line's write, not the whole
// dialogue.
void SMTPClient::Session::write(std::string_view line) {
    renewDeadline();
    // The line may carry credentials.
    smtp_detail::SecretText secret{std::string(line)};
    std::string& data = secret.value;
    // CRLF is added only when missing, so message(), which already ends in CRLF, goes out
    // unchanged.
    if (!data.ends_with("\r\n")) data += "\r\n";

    size_t offset = 0;
    // Partial writes advance offset; the loop ends only when every byte is sent or waitOrThrow
    // throws.
    while (offset < data.size()) {
        const IoResult outcome = writeSome(data.data() + offset, data.size() - offset);
        if (outcome.state == Io::done)
            offset += outcome.bytes;
        else
            waitOrThrow(outcome, kTimedOutSending);
    }
}

// Returns one line without its CRLF and with its UTF-8 repaired, leaving any later bytes in
// buffer_ for the next call.
std::string SMTPClient::Session::readLine() {
    for (;;) {
        const size_t end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            std::string line = utf8::repaired(std::string_view(buffer_).substr(0, end));
            buffer_.erase(0, end + 2);
            return line;
        }
        // Checked before every read, so a server that keeps sending bytes without a line end
        // cannot stretch the wait past the deadline.
        if (Clock::now() > deadline_) throw SMTPError(kTimedOutWaiting);
        char chunk[kReadChunk];
        const IoResult outcome = readSome(chunk, sizeof chunk);
        if (outcome.state != Io::done) {
            waitOrThrow(outcome, kTimedOutWaiting);
            continue;
        }
        buffer_.append(chunk, outcome.bytes);
        // A buffer that reaches 1 MiB without a CRLF is refused.
        if (buffer_.size() >= kMaxUnread) throw SMTPError(kTooLarge);
    }
}

// Reads one whole reply. It returns the lines joined by newlines when the last line's code is code
// or one of alternatives, and otherwise throws with the reply in the message.
std::string SMTPClient::Session::expect(int code, std::initializer_list<int> alternatives) {
    renewDeadline();
    std::vector<std::string> lines;
    for (;;) {
        lines.push_back(readLine());
        if (lines.size() > kMaxReplyLines || buffer_.size() >= kMaxUnread) throw SMTPError(kTooLarge);
        // "250-..." continues a reply; anything else ends it. Positions count
        // characters, not bytes.
        const auto scalars = utf8::decode(lines.back()).value_or(std::u32string());
        // A line shorter than four characters, such as a bare "250", ends the reply, and so does a
        // line that does not decode, which counts as empty.
        if (scalars.size() < 4 || scalars[3] != U'-') break;
    }
    std::string reply = text::join(lines, "\n");
    const std::string& last = lines.back();
    // Only the first three bytes of the last line are read as the code; a line such as "25x" gives
    // no number, and the reply becomes an error.
    const bool numeric = last.size() >= 3 && std::all_of(last.begin(), last.begin() + 3, [](char c) {
                             return c >= '0' && c <= '9';
                         });
    if (numeric) {
        // stoi only ever sees three digits here, so it cannot throw.
        const int got = std::stoi(last.substr(0, 3));
        if (got == code || std::find(alternatives.begin(), alternatives.end(), got) != alternatives.end())
            return reply;
    }
    throw SMTPError("Mail server error: " + reply);
}

}  // namespace zel
