#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Log/DiagnosticLog.h"
#include "HelperShared/HelperControlStatus.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/Task.h"
#include "ZelCore/Helper/AutomaticHandoverClient.h"
#include "ZelCore/Helper/FanHardwareClient.h"

namespace zel {

// What the last answered ping said of this client's hold on the fans.
struct HelperFanAccess {
    // This client's user may change the fans now (the helper lets only the
    // user at the machine and root).
    bool mayChangeFans = true;
    // The helper has learned the machine from an SMC that answers. Until
    // then it changes nothing for anyone: a refusal then says nothing of
    // who is at the machine.
    bool machineKnown = true;
    bool operator==(const HelperFanAccess&) const = default;
};

namespace ipc {
class ClientConnection;
class Dictionary;
}  // namespace ipc

// The application's only channel to the privileged fan helper: one service
// connection, every fan-control request as one message, and the helper's two
// answers (ping and status).
//
// All connection work runs on the client's own serial queue. One-way writes
// never connect: without a connection they are dropped, and the next sample's
// verification sends them again. The client never reconnects by itself; a
// lost connection is reported once, on the main loop, and the next ping,
// status or recovery request makes a new one.
//
// The blocking calls (ping, controlStatusNow, and connect, which every
// request makes first) wait on the client queue, so calling them from that
// queue throws rt::QueueMisuse instead of dead-locking.
class HelperClient final : public FanHardwareClient, public AutomaticHandoverClient {
public:
    static constexpr std::string_view queueLabel = "com.brennick.Zel.helperclient";

    struct Options {
        // Empty: the helper's service socket under the machine folder.
        std::string socketPath;
        // The user the helper runs as (root, for the privileged daemon). A
        // socket served by any other user is refused before anything is sent.
        uid_t helperUid = 0;
    };

    // `mainLoop` receives the interruption callback and the results of
    // controlStatus(); `log` must outlive the client.
    HelperClient(rt::Executor& mainLoop, Options options, DiagnosticLog& log = DiagnosticLog::shared());
    // The helper's own socket, served by root.
    explicit HelperClient(rt::Executor& mainLoop);
    ~HelperClient() override;

    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    // Makes a connection when there is none. Always true: whether the helper
    // is there shows in the first answer, or in the interruption.
    bool connect();
    // Drops the connection without reporting an interruption.
    void disconnect();
    // Writes what was sent so far, waiting up to `timeout` seconds for a
    // helper that does not take it, then drops the connection as
    // disconnect() does: the program's last word to the helper (a hand-back,
    // a lease released just before) is not lost with it. Every request still
    // out has its answer (none) posted to the main loop when this returns.
    void finish(double timeout);
    // The destructor's wait for what is still unwritten.
    static constexpr double finishOnDestruction = 0.25;  // seconds
    // A connection object exists; says nothing about whether the helper answered.
    bool isConnected() const;
    // Called on the main loop once for each connection that fails; never
    // after the main loop or the client is gone.
    void setOnInterrupted(std::function<void()> callback);

    // One-way writes. Speed and mode requests for a fan number outside 0...9
    // are dropped; a negative speed is sent as 0.
    void setFanRPM(int64_t rpm, int64_t fanNumber, bool target) override;
    void setT2Mode(bool on, int64_t fanNumber, bool useLCMode) override;
    void setTestMode(bool on) override;
    void setForcedModes(std::vector<bool> flags) override;
    void releaseRemoteLease() override;
    void setDebugOutput(bool on);

    // Connects, then asks the helper to restore automatic control.
    void recoverAutomatic() override;
    // The helper's version, or none without an answer within `timeout` seconds.
    std::optional<uint64_t> ping(double timeout);
    // What the last answered ping said: whether this user may change the
    // fans (only the user at the machine and root may, every user reads
    // them) and whether the helper knows the machine yet. Both true until a
    // helper says otherwise, and read together.
    HelperFanAccess fanAccess() const;
    std::optional<HelperControlStatus> controlStatusNow(double timeout) override;
    // The status without blocking a thread: completes on the main loop. With
    // `leaseSeconds`, the request also takes (or renews) the remote lease,
    // clamped to 0...15 s.
    rt::Task<std::optional<HelperControlStatus>> controlStatus(std::optional<int64_t> leaseSeconds, double timeout);

private:
    // Everything the client's closures and connection events reach. They
    // hold it weakly (or, while they run, strongly), never the client
    // itself, so none of them depends on the order things are destroyed in.
    struct State;

    void sendOneWay(ipc::Dictionary message);
    // Sends `request` from the calling thread and waits for its answer.
    template <class T, class Decode>
    std::optional<T> requestAndWait(const ipc::Dictionary& request, double timeout, Decode decode);

    rt::Executor& main_;
    std::shared_ptr<State> state_;
};

}  // namespace zel
