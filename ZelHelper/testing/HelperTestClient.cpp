/*
 * Implements the blocking test client on top of ipc::ClientConnection, along with plain-socket
 * helpers and the request builders. The constructor installs an error handler that records how the
 * connection ended in the shared Ended record, and waitForEnd blocks on that record. request pairs
 * each send with a promise that the reply handler fulfils, then waits on its future for a bounded
 * time; answer, ping and status narrow that result. connectRaw and readFrame speak the frame
 * format directly on a file descriptor. fromStep turns colon-separated script steps into the same
 * dictionaries the builders make.
 */
#include "ZelHelper/testing/HelperTestClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <future>

#include "HelperShared/HelperProtocol.h"

namespace zel::helper::testing {

namespace Key = HelperProtocol::Key;

HelperTestClient::HelperTestClient(std::string socketPath, uid_t serviceUid)
    : queue_("com.brennick.Zel.helperclient.test"), connection_(std::move(socketPath), serviceUid, queue_) {
    // The handler captures the shared_ptr by value rather than this, so an error that arrives
    // after the client is gone still writes into a live record.
    connection_.setErrorHandler([ended = ended_](const ipc::ConnectionError& error) {
        std::lock_guard lock(ended->mutex);
        ended->error = error;
        ended->changed.notify_all();
    });
    connection_.resume();
}

HelperTestClient::~HelperTestClient() = default;

namespace {
// One function-local static serves every client in the process; an empty function means no hook
// runs.
std::function<void()>& sendHook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void HelperTestClient::onEverySend(std::function<void()> hook) { sendHook() = std::move(hook); }

// Only one-way sends run the hook; request and its wrappers bypass it.
void HelperTestClient::send(const ipc::Dictionary& message) {
    if (const auto& hook = sendHook()) hook();
    connection_.send(message);
}

std::optional<ipc::ReplyResult> HelperTestClient::request(const ipc::Dictionary& message,
                                                          std::chrono::milliseconds timeout) {
    // Shared with the handler, which may still come after a time-out.
    auto promise = std::make_shared<std::promise<ipc::ReplyResult>>();
    auto future = promise->get_future();
    // The lambda's copy of the shared_ptr keeps the promise alive, so a reply that arrives after
    // the future was abandoned still has somewhere to go.
    connection_.send(message, [promise](ipc::ReplyResult result) { promise->set_value(std::move(result)); });
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

std::optional<ipc::Dictionary> HelperTestClient::answer(const ipc::Dictionary& message,
                                                        std::chrono::milliseconds timeout) {
    auto result = request(message, timeout);
    if (!result) return std::nullopt;
    // A result holding anything other than a Dictionary, such as the connection's end, is reported
    // as absent, the same as a time-out.
    auto* reply = std::get_if<ipc::Dictionary>(&*result);
    if (!reply) return std::nullopt;
    return std::move(*reply);
}

std::optional<uint64_t> HelperTestClient::ping(std::chrono::milliseconds timeout) {
    const auto reply = answer(requests::ping(), timeout);
    // A reply without a version key is treated the same as no reply.
    if (!reply || !reply->contains(Key::version)) return std::nullopt;
    return reply->getUInt64(Key::version);
}

std::optional<HelperControlStatus> HelperTestClient::status(std::chrono::milliseconds timeout) {
    const auto reply = answer(requests::controlStatus(), timeout);
    if (!reply) return std::nullopt;
    return HelperControlStatus::decode(reply->getString(Key::statusJSON));
}

std::optional<ipc::ConnectionError> HelperTestClient::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(ended_->mutex);
    // An error recorded before this call satisfies the predicate at once; on a time-out the
    // still-empty error is returned.
    ended_->changed.wait_for(lock, timeout, [&] { return ended_->error.has_value(); });
    return ended_->error;
}

namespace {

// read can return fewer bytes than asked, so this loops; end of stream (0) and any failed read, an
// interrupted one included, give false.
bool readAll(int fd, uint8_t* into, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n <= 0) return false;
        into += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string hexText(const std::vector<uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        // The three-byte buffer holds two digits and the terminator; for example, byte 10 becomes
        // "0a".
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

std::optional<ipc::Frame> readFrame(int fd) {
    uint8_t prefix[ipc::frameLengthBytes];
    if (!readAll(fd, prefix, sizeof prefix)) return std::nullopt;
    std::vector<uint8_t> body(ipc::bodyLength(prefix));
    // A declared length above the codec's limit is reported as absent, like a frame that is cut
    // short.
    if (body.size() > ipc::FrameLimits{}.maxBodyBytes || !readAll(fd, body.data(), body.size())) return std::nullopt;
    return ipc::decodeFrameBody(body).frame;
}

int connectRaw(const std::string& socketPath, bool admitted, bool closeOnExec) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | (closeOnExec ? SOCK_CLOEXEC : 0), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes leaves the zero-initialised last byte as the terminator; a
    // longer path is cut to fit.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Without admission, the socket is returned as soon as it connects; otherwise the first
        // frame must be of kind admitted, or the socket is closed and -1 returned.
        if (!admitted) return fd;
        const auto greeting = readFrame(fd);
        if (greeting && greeting->kind == ipc::FrameKind::admitted) return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
}

namespace requests {

namespace {
ipc::Dictionary with(std::string_view key, ipc::Value value) {
    ipc::Dictionary d;
    d.set(std::string(key), std::move(value));
    return d;
}
}  // namespace

ipc::Dictionary ping() { return with(Key::ping, true); }
ipc::Dictionary controlStatus() { return with(Key::controlStatus, true); }
ipc::Dictionary testMode(bool on) { return with(Key::useTM, on); }
ipc::Dictionary fanMode(uint64_t fan, bool forced) {
    return with(Key::t2Mode, uint64_t{forced ? 1u : 0u}).setUInt64(std::string(Key::fanNumber), fan);
}
ipc::Dictionary target(uint64_t fan, uint64_t rpm) {
    return with(Key::fanTargetRPM, rpm).setUInt64(std::string(Key::fanNumber), fan);
}
ipc::Dictionary lease(uint64_t seconds) { return with(Key::remoteLease, seconds); }
ipc::Dictionary recoverAutomatic() { return with(Key::recoverAutomatic, true); }

// Example: for "mode:1:1", the colon is at 4; fields "1" and "1" give numbers [1, 1], so the
// result is fanMode(1, true). "recover" has no colon, so the loop never runs. An empty field
// ("lease:") or trailing text ("lease:5s") fails the from_chars check and gives absent.
std::optional<ipc::Dictionary> fromStep(std::string_view step) {
    std::vector<uint64_t> numbers;
    const auto colon = step.find(':');
    const std::string_view name = step.substr(0, colon);
    for (size_t at = colon; at != std::string_view::npos;) {
        const size_t next = step.find(':', at + 1);
        const auto field = step.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
        uint64_t n = 0;
        const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
        if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
        numbers.push_back(n);
        at = next;
    }
    // Both the name and the count of numbers must match; a known name with the wrong count also
    // gives absent.
    if (name == "test" && numbers.size() == 1) return testMode(numbers[0] != 0);
    if (name == "mode" && numbers.size() == 2) return fanMode(numbers[0], numbers[1] != 0);
    if (name == "target" && numbers.size() == 2) return target(numbers[0], numbers[1]);
    if (name == "lease" && numbers.size() == 1) return lease(numbers[0]);
    if (name == "recover" && numbers.empty()) return recoverAutomatic();
    if (name == "debug" && numbers.size() == 1) return with(Key::debugOutputEnabled, numbers[0] != 0);
    return std::nullopt;
}

}  // namespace requests

}  // namespace zel::helper::testing
