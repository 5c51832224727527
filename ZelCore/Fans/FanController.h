#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Runtime/Executor.h"
#include "ZelCore/Fans/FanControlType.h"
#include "ZelCore/Fans/FanModel.h"
#include "ZelCore/Fans/FanNumber.h"
#include "ZelCore/Hardware/HardwareInfo.h"
#include "ZelCore/Helper/FanHardwareClient.h"

namespace zel {

class SMC;

// Finds the fans through the SMC, keeps one FanModel per fan and turns the
// application's cooling decisions (System, Manual, Max, Rules, linked speeds,
// sleep and wake) into helper requests. It reads SMC keys itself and writes
// nothing: every write goes to the FanHardwareClient, which drops what it
// cannot deliver; verifyAndRepair() sends again what did not arrive.
//
// Main loop only, and it never waits on the SMC there: the application
// reads the keys it needs (readPlan) on its sampling queue and hands the
// readings over (takeReadings, verifyAndRepair(readings)); test mode and
// forced-mode decisions between samples go by the last readings taken.
// The preferences are plain: setting them changes nothing
// until updateSystemOverrideForT2Models() and updateHardwareForSystemOverride()
// are called; only setFanControlType() acts by itself.
//
// Each operation sends its own writes as it goes. A caller that runs several
// of them as one change of the fan state (a mode switch, a configuration
// change) opens a Change around them, so the helper receives only the state
// they end in, once.
class FanController {
public:
    // How the application wants the fans driven; the settings hold them.
    struct Preferences {
        // A manual speed change of one fan moves the others to the same
        // fraction of their ranges.
        bool linkFanSpeeds = true;
        // With `manual`: true is Manual, false is Max.
        bool useManualInsteadOfMax = false;
        // With `autoBoost` on float machines: true applies the requested
        // fractions, false runs every requested fan at full speed.
        bool useAutoBoostInsteadOfAutoMax = false;
        // Hand the fans back to the system before the machine sleeps.
        bool turnOffFanControlForSleep = true;
        // Sent with every forced-mode request: the helper then writes the
        // lower-case mode key.
        bool useLCMode = false;
        bool operator==(const Preferences&) const = default;
    };

    // One change of the fan state. While any Change is open the controller
    // keeps its helper requests back and remembers only the last word for
    // each key: the test mode, each fan's forced mode, the forced-mode flags,
    // each fan's speed, whether the lease was released and whether the fans
    // were handed back. When the outermost Change ends, that goes to the
    // helper in one burst: the remote side's give-way (takeBackFromRemote),
    // the lease release, test mode, forced modes, flags,
    // then speeds. A hand-back goes whole (it sets the modes and flags
    // itself), after the speeds asked before it, which may restore a
    // minimum, and before anything asked after it. Everything else (the
    // fans' requested speeds and flags, the debug lines) happens at once as
    // without a Change. For a stretch of work on the main loop that does not
    // wait in between; nests.
    class Change {
    public:
        explicit Change(FanController& controller);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        FanController& controller_;
    };

    // What one applyAutoBoost() call changed: the fans that got their first
    // request (in whole percent) and those whose request ended.
    struct AutoBoostTransition {
        struct Boost {
            int64_t fan = 0;
            int64_t percent = 0;
            bool operator==(const Boost&) const = default;
        };
        std::vector<Boost> boosted;
        std::vector<int64_t> released;
        bool operator==(const AutoBoostTransition&) const = default;
    };

    static constexpr std::string_view fansCategory = "fans";
    static constexpr std::string_view rulesCategory = "rules";

    // Without fans and without reading anything: the fans come with
    // adopt(). `mainLoop` runs the fans' ramps. The loop, the helper and
    // the log must outlive the controller. Two-fan machines whose model
    // identifier contains an entry of `twoFanModelsToRename` (or any Apple
    // silicon machine) name their fans by side.
    struct DiscoverLater {};
    FanController(rt::Executor& mainLoop, DiscoverLater, FanHardwareClient& helper, HardwareInfo hardware,
                  DiagnosticLog& log, std::vector<std::string> twoFanModelsToRename);
    // The same, with the list of the model resources.
    FanController(rt::Executor& mainLoop, DiscoverLater, FanHardwareClient& helper, HardwareInfo hardware,
                  DiagnosticLog& log);
    ~FanController();
    FanController(const FanController&) = delete;
    FanController& operator=(const FanController&) = delete;

    // What the SMC tells of the fans: read anywhere (it waits on the SMC),
    // taken on the main loop.
    struct Discovery {
        struct Fan {
            int64_t number = 0;
            int64_t minRPM = 0;
            int64_t maxRPM = 0;
            bool operator==(const Fan&) const = default;
        };
        std::shared_ptr<SMC> smc;
        bool usesTerminatorChip = false;
        bool testModeSupported = false;
        int64_t count = 0;  // as the SMC reports it, usable or not
        std::vector<Fan> fans;
        std::vector<int64_t> unavailableFanBounds;
        bool operator==(const Discovery&) const = default;
    };
    // May run on any thread and waits on the SMC, so never on one that must
    // answer. Without an SMC: no fans.
    static Discovery discover(std::shared_ptr<SMC> smc);
    // Takes the fans found, once (later calls change nothing), with the machine's
    // facts read meanwhile. No fan's speed is known until the next readings.
    void adopt(Discovery discovery, HardwareInfo hardware);
    // False until adopt().
    bool fansKnown() const { return fansKnown_; }

    // In fan-number order; fixed once known.
    const std::vector<std::unique_ptr<FanModel>>& fans() const { return fans_; }
    // Fan numbers whose limits were unusable; those fans are not in fans().
    const std::vector<int64_t>& unavailableFanBounds() const { return unavailableFanBounds_; }
    // The machine's fan keys take floating-point values ("F0Tg" is "flt ").
    bool usesTerminatorChip() const { return usesTerminatorChip_; }
    // The machine has the fan test-mode key "Ftst".
    bool testModeSupported() const { return testModeSupported_; }
    const HardwareInfo& hardware() const { return hardware_; }

    const Preferences& preferences() const { return preferences_; }
    // Stored only; see the class comment.
    void setPreferences(const Preferences& preferences) { preferences_ = preferences; }

    FanControlType fanControlType() const { return fanControlType_; }
    // A different type changes the control type; the same one does nothing.
    void setFanControlType(FanControlType type);

    // Everything one local change asks of the fans, worked out once by the
    // caller: the control type they end in, every preference, the manual
    // targets to load (taken as they are) and whether every fan goes back
    // to the system.
    struct Control {
        FanControlType type = FanControlType::system;
        Preferences preferences;
        std::map<FanNumber, FanRPM> targets;
        bool handBack = false;
    };
    // Takes `control` as one Change: the preferences and the float
    // machines' overrides, the control type, the targets, the flags and
    // speeds it leads to (Max's maxima), then the hand-back.
    void apply(const Control& control);
    // A Change is open: what is asked now goes out when it ends.
    bool changeOpen() const { return openChanges_ > 0; }
    // A local change takes the fans back from the remote side: its lease
    // ends ahead of everything else the open Change sends (a hand-back in
    // it ends the lease once more, as part of itself), or at once.
    void takeBackFromRemote();
    bool debugOutput() const { return debugOutput_; }
    // Also switches the log's debug lines.
    void setDebugOutput(bool on);

    // Between prepareForSleep() and resumeAfterSleep(): nothing is sent.
    bool isSleeping() const { return isSleeping_; }
    // In Rules, at least one fan has a rule or curve request.
    bool isAutoBoostRuleActive() const { return isAutoBoostRuleActive_; }

    bool hasFans() const { return !fans_.empty(); }
    bool isManualFanControlEnabled() const { return fanControlType_ == FanControlType::manual; }
    bool isMaxBoostModeEnabled() const { return isManualFanControlEnabled() && !preferences_.useManualInsteadOfMax; }
    bool isAutoBoostActive() const { return fanControlType_ == FanControlType::autoBoost && isAutoBoostRuleActive_; }
    // Fan number → requested speed of the fans the application drives now.
    std::map<int64_t, int64_t> diagnosticRequestedRPMs() const;

    // Which fan keys a sample reads, chosen on the main loop: every fan's
    // actual speed, the test mode where there is one and, outside System,
    // what verification compares. `requestsMade` tells a reading made before
    // a later request from one that shows the machine lost it.
    struct ReadPlan {
        std::vector<std::string> keys;
        uint64_t requestsMade = 0;
        bool operator==(const ReadPlan&) const = default;
    };
    // What such a read found: key → the number read, none where it failed.
    struct Readings {
        std::map<std::string, std::optional<double>, std::less<>> values;
        uint64_t requestsMade = 0;
        bool operator==(const Readings&) const = default;
    };
    ReadPlan readPlan() const;
    // Reads the plan's keys; may run on any thread and waits on the SMC, so
    // never on one that must answer. Without an SMC every read fails.
    static Readings read(SMC* smc, const ReadPlan& plan);
    // A sample's readings: every fan's actual speed, and what later
    // decisions go by until the next.
    void takeReadings(Readings readings);
    // Sets the fan's requested speed (clamped) and sends it, linking the others.
    void setMinimumRPM(int64_t rpm, FanModel& fan);
    // Sends `rpm` for the fan (and links the others) without storing it.
    void sendFanRPM(int64_t rpm, FanModel& fan);
    // In Manual or Max and awake: every fan's requested speed once more.
    void resendAllUserMinimumRPMs();
    // Float machines: every fan's forced-mode flag follows the control type.
    void updateSystemOverrideForT2Models();
    // Applies Max, sends the forced-mode flags and the manual speeds.
    void updateHardwareForSystemOverride();
    // Test mode and each fan's forced mode, skipping what is already in place
    // unless `forceSet`.
    void setT2ModeIfNecessaryForAllFans(bool on, bool forceSet);

    // Per sample, in Rules: the rule requests (fan number → fraction) merged
    // with the curve requests, the highest winning, become per-fan ramps of
    // `gradualTime` seconds.
    AutoBoostTransition applyAutoBoost(const std::map<int64_t, double>& perFan, double gradualTime,
                                       const std::map<int64_t, double>& curvePercents);
    // Per sample: sends again the test mode, forced modes and speeds that
    // the readings show missing. A key the readings cannot tell of (not
    // read, or asked for again after they were planned) is left for the
    // next sample.
    void verifyAndRepair(const Readings& readings);

    // Hands every fan back to the system, even while sleeping. The control
    // type and the requested speeds stay: callers set the type themselves.
    void resetToSystem();
    void prepareForSleep();
    void resumeAfterSleep();

private:
    struct PendingWrites;

    // The speed callback of every fan: send, then link the others.
    void speedChanged(FanModel& fan, int64_t rpm);
    void linkOtherFans(const FanModel& fan, int64_t rpm);
    bool targetFlag(const FanModel& fan) const;
    void writeSpeed(const FanModel& fan, int64_t rpm);
    void writeMode(FanModel& fan, bool forced);
    // Every request to the helper goes through these: straight to it, or
    // into the open Change.
    void sendSpeed(int64_t fanNumber, int64_t rpm, bool target);
    void sendMode(int64_t fanNumber, bool forced);
    void sendTestMode(bool on);
    void sendForcedModes(std::vector<bool> flags);
    void sendRelease();
    void sendHandBack();
    void handBackNow();
    void endChange();
    std::vector<bool> forcedModeFlags() const;
    bool overrideValue(FanControlType type) const;
    void changeControlType(FanControlType from, FanControlType to);
    // Each fan's minimum back to its own, on machines driven through it.
    void returnMinimums();
    // What `readings` show of `key`: absent when they cannot tell; else the
    // number read, none where the read failed.
    std::optional<std::optional<double>> shown(const Readings& readings, std::string_view key) const;
    // The test mode as the last readings show it or, when it was asked for
    // since they were planned, as asked; absent when unreadable.
    std::optional<double> lastTestMode() const;
    void noteRequest(std::string key);

    rt::Executor& loop_;
    std::shared_ptr<SMC> smc_;
    FanHardwareClient& helper_;
    HardwareInfo hardware_;
    DiagnosticLog& log_;
    const std::vector<std::string> twoFanModelsToRename_;
    bool fansKnown_ = false;
    std::vector<std::unique_ptr<FanModel>> fans_;
    std::vector<int64_t> unavailableFanBounds_;
    bool usesTerminatorChip_ = false;
    bool testModeSupported_ = false;
    FanControlType fanControlType_ = FanControlType::system;
    Preferences preferences_;
    bool debugOutput_ = false;
    bool isSleeping_ = false;
    bool isAutoBoostRuleActive_ = false;
    int openChanges_ = 0;
    std::unique_ptr<PendingWrites> pending_;
    Readings latest_;
    std::optional<bool> testModeAsked_;
    uint64_t requestsMade_ = 0;
    std::map<std::string, uint64_t, std::less<>> lastRequest_;  // key → the request count when last asked
};

}  // namespace zel
