#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "HelperShared/HelperControlStatus.h"
#include "Platform/IPC/ClientConnection.h"
#include "Platform/IPC/FrameCodec.h"
#include "Platform/Runtime/SerialQueue.h"

namespace zel::helper::testing {

// A blocking client of the helper for tests, tools and benchmarks: one
// connection, events on a serial queue of its own (as the application's
// client has), every wait bounded.
class HelperTestClient {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    // Connects at once; the service must run as `serviceUid`.
    explicit HelperTestClient(std::string socketPath, uid_t serviceUid = ::getuid());
    // Closes the connection, as a client that goes away.
    ~HelperTestClient();

    HelperTestClient(const HelperTestClient&) = delete;
    HelperTestClient& operator=(const HelperTestClient&) = delete;

    // One-way, as the application sends writes.
    void send(const ipc::Dictionary& message);
    // Called on the sending thread before every one-way message of any
    // client, so that a test can time what its writes did; none: nothing.
    static void onEverySend(std::function<void()> hook);
    // Sends and waits for the reply or the end of the connection; absent
    // after `timeout`.
    std::optional<ipc::ReplyResult> request(const ipc::Dictionary& message,
                                            std::chrono::milliseconds timeout = defaultTimeout);

    // The reply's dictionary; absent when the connection ended or nothing came in time.
    std::optional<ipc::Dictionary> answer(const ipc::Dictionary& message,
                                          std::chrono::milliseconds timeout = defaultTimeout);
    // "ping": the reply's "version", absent when no reply came.
    std::optional<uint64_t> ping(std::chrono::milliseconds timeout = defaultTimeout);
    // "controlStatus": the decoded status, absent when none came.
    std::optional<HelperControlStatus> status(std::chrono::milliseconds timeout = defaultTimeout);

    // Waits until the connection ends; what ended it, or absent.
    std::optional<ipc::ConnectionError> waitForEnd(std::chrono::milliseconds timeout = defaultTimeout);

private:
    struct Ended {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<ipc::ConnectionError> error;
    };
    std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
    rt::SerialQueue queue_;
    ipc::ClientConnection connection_;
};

// A plain socket to the helper, for clients that break the protocol or
// measure it: connected and, with `admitted`, past the helper's greeting (a
// client may write from then on). -1 when either fails.
int connectRaw(const std::string& socketPath, bool admitted = true, bool closeOnExec = true);
// The next whole frame on a plain socket; absent when the stream ends first
// or the frame is malformed.
std::optional<ipc::Frame> readFrame(int fd);

// Bytes as lower-case hexadecimal digits, to hand frames to another program.
std::string hexText(const std::vector<uint8_t>& bytes);

// Request dictionaries, keys as the helper reads them.
namespace requests {
ipc::Dictionary ping();
ipc::Dictionary controlStatus();
ipc::Dictionary testMode(bool on);
ipc::Dictionary fanMode(uint64_t fan, bool forced);
ipc::Dictionary target(uint64_t fan, uint64_t rpm);
ipc::Dictionary lease(uint64_t seconds);
ipc::Dictionary recoverAutomatic();
// One request written as a step of a test's script: "test:ON", "mode:FAN:ON",
// "target:FAN:RPM", "lease:SECONDS", "recover" or "debug:ON" (the verbose
// log); absent for anything else.
std::optional<ipc::Dictionary> fromStep(std::string_view step);
}  // namespace requests

}  // namespace zel::helper::testing
