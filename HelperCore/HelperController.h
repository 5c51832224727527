#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HelperCore/HelperRequest.h"
#include "HelperCore/HelperSMC.h"
#include "HelperShared/DiagnosticLog.h"
#include "HelperShared/FanHardwareSafety.h"
#include "HelperShared/HelperControlStatus.h"
#include "Platform/Foundation/Uuid.h"

namespace zel {

// Carries out the application's requests against the SMC: never writes a
// speed outside the limits read at start, tracks which connection drives the
// fans, grants remote leases and hands the fans back to the system when the
// safety rules say so. Every entry point runs on the helper's one serial queue.
class HelperController {
public:
    // Seconds on a clock that stops while the machine sleeps.
    using Clock = std::function<double()>;
    // Blocks the calling thread for the given seconds.
    using Sleep = std::function<void(double)>;

    static constexpr std::string_view category = "helper";

    // Without an SMC, fan writes are disabled and recoveries never verify.
    // `log` must outlive the controller.
    HelperController(std::unique_ptr<HelperSMC> smc, DiagnosticLog& log, Clock now = systemUptime);
    HelperController(const HelperController&) = delete;
    HelperController& operator=(const HelperController&) = delete;

    // Answers only "ping" and "controlStatus"; everything else gets nothing.
    std::optional<HelperReply> handle(const HelperRequest& request, const Uuid& from);
    // The once-a-second watchdog.
    void tick();
    void disconnected(const Uuid& connection);
    void rejectedPeer(std::string_view peer);
    // Restores automatic control before the process exits, making up to
    // `attempts` tries (at least one) with `retryDelay` seconds of `sleep`
    // between them. Leaves the safety state alone. True when verified.
    bool terminate(int32_t signal, int64_t attempts, double retryDelay, const Sleep& sleep);
    HelperControlStatus controlStatus();

    bool usesFloat() const { return usesFloat_; }
    const FanHardwareSafety& safety() const { return safety_; }
    const std::map<int, FanHardwareSafety::Bounds>& originalBounds() const { return originalBounds_; }

    static double systemUptime();

private:
    struct Restoration {
        bool verified = false;
        std::vector<std::string> failedWrites;
    };

    bool write(HelperSMC& smc, const std::string& key, std::span<const uint8_t> bytes, bool logFailure);
    bool writeRPM(HelperSMC& smc, int n, int64_t rpm, std::string_view suffix);
    // The single write a request may carry, in order of precedence; true
    // when one was made and succeeded.
    bool writeRequested(HelperSMC& smc, const HelperRequest& request);
    int currentFanCount();
    Restoration writeAutomatic();
    bool verifyAutomatic(HelperSMC& smc, int fanCount);
    bool restoreAutomatic();
    static std::string describe(const std::vector<std::string>& failedWrites);

    std::unique_ptr<HelperSMC> smc_;
    bool usesFloat_ = false;
    std::map<int, FanHardwareSafety::Bounds> originalBounds_;
    DiagnosticLog& log_;
    Clock now_;
    std::optional<bool> lastRecoveryResult_;
    FanHardwareSafety safety_;
};

}  // namespace zel
