#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Runtime/Executor.h"
#include "Platform/Runtime/Task.h"
#include "ZelCore/Helper/AutomaticHandoverClient.h"
#include "ZelCore/Helper/FanHardwareClient.h"
#include "ZelCore/Helper/HelperClient.h"

namespace zel {

// What installing, checking and removing the helper need of its client:
// the hand-back, a ping and dropping the connection.
class HelperConnection : public AutomaticHandoverClient {
public:
    // The helper's protocol version, or none without an answer in time.
    // Blocks the calling thread.
    virtual std::optional<uint64_t> ping(double timeout) = 0;
    // What the last answered ping said of this user's right to change the
    // fans and of the machine (see HelperClient::fanAccess).
    virtual HelperFanAccess fanAccess() const { return {}; }
    // The next request connects anew.
    virtual void disconnect() = 0;
    // Writes what was sent (up to `timeout` seconds) and drops the
    // connection: the program's last word to the helper.
    virtual void finish(double timeout) { (void)timeout; }
};

// Everything the application asks of its one channel to the helper. The
// model owns one; the program's is the real helper client, tests use a double.
class AppHelper : public FanHardwareClient, public HelperConnection {
public:
    virtual void setDebugOutput(bool on) = 0;
    // Called on the main loop after a connection that failed was dropped.
    virtual void setOnInterrupted(std::function<void()> callback) = 0;
    // The helper's status without blocking: resumes on the main loop, with
    // none when no answer came within `timeout` seconds. With `leaseSeconds`
    // the request also takes or renews the remote lease.
    virtual rt::Task<std::optional<HelperControlStatus>> controlStatus(std::optional<int64_t> leaseSeconds,
                                                                        double timeout) = 0;
};

// The real helper client behind the application's seam.
class HelperClientLink final : public AppHelper {
public:
    explicit HelperClientLink(std::unique_ptr<HelperClient> client) : client_(std::move(client)) {}

    HelperClient& client() { return *client_; }

    void setFanRPM(int64_t rpm, int64_t fanNumber, bool target) override { client_->setFanRPM(rpm, fanNumber, target); }
    void setT2Mode(bool on, int64_t fanNumber, bool useLCMode) override { client_->setT2Mode(on, fanNumber, useLCMode); }
    void setTestMode(bool on) override { client_->setTestMode(on); }
    void setForcedModes(std::vector<bool> flags) override { client_->setForcedModes(std::move(flags)); }
    void releaseRemoteLease() override { client_->releaseRemoteLease(); }
    void recoverAutomatic() override { client_->recoverAutomatic(); }
    std::optional<HelperControlStatus> controlStatusNow(double timeout) override {
        return client_->controlStatusNow(timeout);
    }
    std::optional<uint64_t> ping(double timeout) override { return client_->ping(timeout); }
    HelperFanAccess fanAccess() const override { return client_->fanAccess(); }
    void disconnect() override { client_->disconnect(); }
    void finish(double timeout) override { client_->finish(timeout); }
    void setDebugOutput(bool on) override { client_->setDebugOutput(on); }
    void setOnInterrupted(std::function<void()> callback) override { client_->setOnInterrupted(std::move(callback)); }
    rt::Task<std::optional<HelperControlStatus>> controlStatus(std::optional<int64_t> leaseSeconds,
                                                                double timeout) override {
        return client_->controlStatus(leaseSeconds, timeout);
    }

private:
    std::unique_ptr<HelperClient> client_;
};

}  // namespace zel
