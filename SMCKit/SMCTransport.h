#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zel {

// The fixed block exchanged with the SMC for every operation.
using SMCBlock = std::array<uint8_t, 80>;

// The seam between the SMC library and whatever carries its call blocks: the
// machine's SMC service, or a fake in tests.
class SMCTransport {
public:
    virtual ~SMCTransport() = default;
    // One call: `input` goes out, `output` (handed in zeroed) is filled with
    // the answer. Returns 0 on success, otherwise the failure status.
    virtual int32_t call(const SMCBlock& input, SMCBlock& output) = 0;
    // Ends the call under way at once and fails every later one, from any
    // thread: for an owner going away while another thread may be waiting
    // on a machine that does not answer. Nothing to end by default.
    virtual void close() {}
    // For the last calls before the process ends, from any thread: from now
    // on every call, the one under way included, waits for its answer no
    // later than `deadline`, and a call is sent even while an earlier one's
    // answer is still owed, behind it on the same connection. The SMC then
    // carries out, in the order they were made, the calls asked before the
    // end, also once their caller is gone (as the system completes a call it
    // has begun). Nothing to do by default.
    virtual void lastCallsBy(std::chrono::steady_clock::time_point /*deadline*/) {}
};

// Statuses of a failed open or call. They take the 32-bit form of the
// platform's I/O return codes (system 0x38 in the top bits, then the code),
// because that is what the error texts print and what people search for;
// each stands for the socket failure noted beside it.
namespace SMCStatus {
inline constexpr int32_t error = static_cast<int32_t>(0xE00002BCu);          // anything not listed below
inline constexpr int32_t noDevice = static_cast<int32_t>(0xE00002C0u);       // socket gone when reconnecting
inline constexpr int32_t badArgument = static_cast<int32_t>(0xE00002C2u);    // path too long for a socket address
inline constexpr int32_t ioError = static_cast<int32_t>(0xE00002CAu);        // send or receive failed (EPIPE, ECONNRESET, …)
inline constexpr int32_t notOpen = static_cast<int32_t>(0xE00002CDu);        // the service closed the connection mid-call
inline constexpr int32_t timeout = static_cast<int32_t>(0xE00002D6u);        // no answer within the I/O time limit
inline constexpr int32_t notPermitted = static_cast<int32_t>(0xE00002E2u);   // EACCES / EPERM on connect
inline constexpr int32_t notResponding = static_cast<int32_t>(0xE00002EDu);  // socket there, nobody accepting
}  // namespace SMCStatus

// The machine's SMC service: a Unix stream socket carrying one 80-byte block
// each way per call, many calls per connection.
class SocketSMCTransport final : public SMCTransport {
public:
    static constexpr std::chrono::milliseconds defaultIOTimeout{5000};
    // Judges each connection once it is made (the connected socket): false
    // and it is closed unused, as a connect refused with notPermitted.
    using PeerCheck = std::function<bool(int socketFd)>;

    // Connects to `path`. No socket file: SMCError::serviceNotFound; any other
    // connect failure: SMCError::openFailed with a status of SMCStatus.
    static std::unique_ptr<SocketSMCTransport> open(const std::string& path,
                                                    std::chrono::milliseconds ioTimeout = defaultIOTimeout,
                                                    PeerCheck check = nullptr);
    // The simulated machine's SMC service ($ZEL_MACHINE_DIR/smc.sock).
    static std::unique_ptr<SocketSMCTransport> open(PeerCheck check = nullptr);

    ~SocketSMCTransport() override;
    SocketSMCTransport(const SocketSMCTransport&) = delete;
    SocketSMCTransport& operator=(const SocketSMCTransport&) = delete;

    // A broken exchange leaves the stream out of step, so the socket is
    // closed and the next call connects afresh: a failed call never makes
    // the SMC object unusable. A call that timed out was sent and may still
    // be carried out: its answer is awaited (and dropped) before anything
    // more is sent, so that calls take effect in the order they were made;
    // until it comes, each call fails with SMCStatus::timeout unsent (after
    // lastCallsBy() it is sent behind it instead).
    int32_t call(const SMCBlock& input, SMCBlock& output) override;
    // Shuts the socket down (the blocked receive returns at once) and
    // connects no more: each call from then on fails with
    // SMCStatus::notOpen.
    void close() override;
    void lastCallsBy(std::chrono::steady_clock::time_point deadline) override;

private:
    using Clock = std::chrono::steady_clock;

    // Replaces the socket (closing the one held); under fdLock_, so that
    // close() never shuts down a number already reused.
    void setSocket(int fd);
    // When a call begun at `began` stops waiting for its answer.
    Clock::time_point answerLimit(Clock::time_point began) const;
    // Waits until the socket can be read or the call's limit passes (false).
    bool awaitAnswer(Clock::time_point began);

    SocketSMCTransport(std::string path, std::chrono::milliseconds ioTimeout, PeerCheck check, int fd);

    std::string path_;
    std::chrono::milliseconds ioTimeout_;
    PeerCheck check_;
    int fd_;
    std::mutex fdLock_;  // held only to change fd_ or shut it down, never across I/O
    std::atomic<bool> closed_{false};
    // Set by lastCallsBy(), which wakes a wait under way through `wake_` so
    // that it looks at the new limit.
    std::atomic<bool> finishing_{false};
    std::atomic<Clock::rep> lastDeadline_{0};
    int wake_ = -1;
    // Bytes of the answers to timed-out calls still to be read.
    size_t owed_ = 0;
};

}  // namespace zel
