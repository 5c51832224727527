#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
    static constexpr const char* notAnswering = "SMC not answering; fan writes are disabled until it answers";

    // Without an SMC, fan writes are disabled and recoveries never verify
    // until attach() brings one; with one that does not answer, until the
    // watchdog finds it answering (see machineKnown()). `log` must outlive
    // the controller. With a `store`, the fans' original limits are kept on
    // disk from before the first change until the fans are verified back
    // under automatic control, and limits kept by an earlier run are taken
    // over at start.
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
    // The once-a-second watchdog, as of `at` (now when absent); it first
    // asks the machine again while it is not known.
    void tick(std::optional<double> at = std::nullopt);
    // An SMC that was unavailable so far can be reached: once it answers the
    // controller works as if it had started with it. Ignored when it has one.
    void attach(std::unique_ptr<HelperSMC> smc);
    bool hasSMC() const { return smc_ != nullptr; }
    // The SMC has answered every question about the machine (the format of
    // its speeds, its fans and their limits, the keys a hand-back writes):
    // only then are fan writes made. Nothing read from a question that got
    // no answer is taken; the watchdog asks again until all are answered.
    bool machineKnown() const { return known_; }
    // Why no fan write is made with or without an SMC, known or not, and a
    // latched recovery; null when writes are made.
    static const char* writeRefusal(bool hasSMC, bool known, bool latched = false);
    // The verbose line for a write refused for `why`.
    static std::string ignoredWriteLine(const char* why) { return std::string("Write ignored: ") + why; }
    void disconnected(const Uuid& connection);
    // The client driving the fans may no longer do so (its user has left
    // the machine): the fans go back to the system as when it disconnects,
    // with `reason` in the log. Nothing happens when nobody drives them.
    void withdrawControl(std::string_view reason);
    void rejectedPeer(std::string_view peer);
    // Hands the fans back before the process exits, all of it by `deadline`
    // (on the controller's clock): the writes go out first, and a call the
    // SMC does not answer waits no later than the deadline, the rest sent
    // behind it to be carried out once the SMC answers. Verified attempts
    // are made again, `exitRetryDelay` seconds of `sleep` apart (one attempt
    // without a sleep), while time remains. Leaves the safety state alone.
    // True when verified.
    bool terminate(int32_t signal, double deadline, const Sleep& sleep);
    // terminate() without the signal's notice, for an exit that no signal caused.
    bool restoreBeforeExit(double deadline, const Sleep& sleep);
    static constexpr double exitRetryDelay = 0.2;
    HelperControlStatus controlStatus();

    bool usesFloat() const { return usesFloat_; }
    const FanHardwareSafety& safety() const { return safety_; }
    const std::map<int, FanLimits>& originalLimits() const { return originalLimits_; }

    static double systemUptime();

private:
    struct Restoration {
        bool verified = false;
        std::vector<std::string> failedWrites;
        // A call got no answer: what was sent may still be carried out.
        bool unanswered = false;
    };

    // What an SMC that answered every question says of the machine.
    struct MachineFacts {
        bool usesFloat = false;
        int fanCount = 0;
        std::map<int, FanLimits> limits;
        // The keys a hand-back writes that the machine has.
        std::set<std::string> keys;
        // A fan's mode, the test mode or the mask is on.
        bool forced = false;
    };
    // Absent as soon as a question gets no answer: nothing of it is taken.
    std::optional<MachineFacts> readMachine();
    // Reads the machine and, when every question was answered, takes it as
    // this run's; then hands back fans an earlier run left forced.
    bool learnMachine(bool atStart);
    // Takes the facts as this run's, a kept minimum over the fan's reading
    // where it can be the fan's own.
    void adopt(MachineFacts facts);
    void takeKeptMinimum(int fan, const OriginalLimitsStore::Loaded& kept, bool forced,
                         FanLimits& bounds);
    void handBackOrphanedFans(bool forced);
    // "float=true, fans=2", and the start's line that carries it.
    std::string machineText() const;
    std::string startingText() const;
    void recordOriginalLimits();
    void forgetOriginalLimits();
    // `unasked`: `bytes` are the key's whole value, sent without asking the
    // SMC its size first.
    enum class Size { asked, unasked };
    bool write(HelperSMC& smc, const std::string& key, std::span<const uint8_t> bytes, bool logFailure,
               Size size = Size::asked);
    bool writeRPM(HelperSMC& smc, int n, int64_t rpm, std::string_view suffix);
    // The single write a request may carry, in order of precedence; true
    // when one was made and succeeded.
    bool writeRequested(HelperSMC& smc, const HelperRequest& request);
    // The SMC's decoded readings; only while there is an SMC.
    SMCReading reading();
    int currentFanCount();
    // The count "FNum" gives now, or the one learned when it does not answer.
    int handBackFanCount();
    // Every write that hands the fans back. On a machine not known yet,
    // only at exit and only what needs none of its facts: never verified.
    Restoration writeAutomatic(bool atExit = false);
    std::vector<int> keptFans() const;
    bool verifyAutomatic(HelperSMC& smc, int fanCount);
    bool restoreAutomatic();
    static std::string describe(const std::vector<std::string>& failedWrites);

    std::unique_ptr<HelperSMC> smc_;
    // Whether start() has run: the SMC found at start is taken once.
    bool started_ = false;
    bool known_ = false;
    bool usesFloat_ = false;
    int learnedFanCount_ = 0;
    std::map<int, FanLimits> originalLimits_;
    std::set<std::string> handBackKeys_;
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
