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
#include "HelperCore/OriginalLimitsStore.h"
#include "Platform/Log/DiagnosticLog.h"
#include "HelperShared/FanHardwareSafety.h"
#include "HelperShared/HelperControlStatus.h"
#include "Platform/Foundation/Uuid.h"
#include "SMCKit/FanLimits.h"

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

    // Without an SMC, fan writes are disabled and recoveries never verify
    // until attach() brings one. `log` must outlive the controller. With a
    // `store`, the fans' original limits are kept on disk from before the
    // first change until the fans are verified back under automatic control,
    // and limits kept by an earlier run are taken over at start.
    HelperController(std::unique_ptr<HelperSMC> smc, DiagnosticLog& log, Clock now = systemUptime,
                     std::shared_ptr<OriginalLimitsStore> store = nullptr);
    // Made before the SMC is opened (a service opens it on the queue that
    // waits for it, so that nothing else does): until start() it works as
    // one without an SMC and has said nothing.
    struct StartLater {};
    HelperController(StartLater, DiagnosticLog& log, Clock now = systemUptime,
                     std::shared_ptr<OriginalLimitsStore> store = nullptr);
    // What the first constructor does with `smc`, once.
    void start(std::unique_ptr<HelperSMC> smc);
    bool started() const { return started_; }
    HelperController(const HelperController&) = delete;
    HelperController& operator=(const HelperController&) = delete;

    // Answers only "ping" and "controlStatus"; everything else gets nothing.
    // `at` is when the request came in (now when absent): a request taken up
    // late, behind an SMC that did not answer, renews or ends a lease as of
    // the moment it was made.
    std::optional<HelperReply> handle(const HelperRequest& request, const Uuid& from,
                                      std::optional<double> at = std::nullopt);
    // The once-a-second watchdog, as of `at` (now when absent).
    void tick(std::optional<double> at = std::nullopt);
    // An SMC that was unavailable so far has answered: from now on the
    // controller works as if it had started with it. Ignored when it has one.
    void attach(std::unique_ptr<HelperSMC> smc);
    bool hasSMC() const { return smc_ != nullptr; }
    void disconnected(const Uuid& connection);
    // The client driving the fans may no longer do so (its user has left
    // the machine): the fans go back to the system as when it disconnects,
    // with `reason` in the log. Nothing happens when nobody drives them.
    void withdrawControl(std::string_view reason);
    void rejectedPeer(std::string_view peer);
    // Restores automatic control before the process exits, making up to
    // `attempts` tries (at least one) with `retryDelay` seconds of `sleep`
    // between them. Leaves the safety state alone. True when verified.
    bool terminate(int32_t signal, int64_t attempts, double retryDelay, const Sleep& sleep);
    // The attempts of terminate() without the signal's notice, for an exit
    // that no signal caused.
    bool restoreBeforeExit(int64_t attempts, double retryDelay, const Sleep& sleep);
    HelperControlStatus controlStatus();

    bool usesFloat() const { return usesFloat_; }
    const FanHardwareSafety& safety() const { return safety_; }
    const std::map<int, FanLimits>& originalLimits() const { return originalLimits_; }

    static double systemUptime();

private:
    struct Restoration {
        bool verified = false;
        std::vector<std::string> failedWrites;
    };

    // Reads the float flag and each fan's limits from the SMC (taking kept
    // minimums over), then hands back fans an earlier run left forced.
    void adoptSMC();
    void takeKeptMinimum(int fan, const OriginalLimitsStore::Loaded& kept, bool forced,
                         FanLimits& bounds);
    bool anyFanForced();
    void handBackOrphanedFans();
    void recordOriginalLimits();
    void forgetOriginalLimits();
    bool write(HelperSMC& smc, const std::string& key, std::span<const uint8_t> bytes, bool logFailure);
    bool writeRPM(HelperSMC& smc, int n, int64_t rpm, std::string_view suffix);
    // The single write a request may carry, in order of precedence; true
    // when one was made and succeeded.
    bool writeRequested(HelperSMC& smc, const HelperRequest& request);
    // The SMC's decoded readings; only while there is an SMC.
    SMCReading reading();
    int currentFanCount();
    Restoration writeAutomatic();
    bool verifyAutomatic(HelperSMC& smc, int fanCount);
    bool restoreAutomatic();
    static std::string describe(const std::vector<std::string>& failedWrites);

    std::unique_ptr<HelperSMC> smc_;
    // Whether start() has run: the SMC found at start is taken once.
    bool started_ = false;
    bool usesFloat_ = false;
    std::map<int, FanLimits> originalLimits_;
    DiagnosticLog& log_;
    Clock now_;
    std::optional<bool> lastRecoveryResult_;
    std::shared_ptr<OriginalLimitsStore> store_;
    // The store holds limits: kept from an earlier run, or saved by this one.
    bool limitsKept_ = false;
    // Fans found forced at start whose hand-back has not verified yet; no
    // client owns them, so the watchdog retries until one takes control.
    bool orphanRestorePending_ = false;
    FanHardwareSafety safety_;
};

}  // namespace zel
