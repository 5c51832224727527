/*
 * Drives the fans through an SMC reader and a helper client. discover reads the fan count and
 * speed bounds without touching controller state, and adopt turns one discovery into FanModel
 * objects exactly once. After that, control-type changes, user speeds, rule requests and sleep or
 * wake become writes through the send* methods. Each write records a per-key request counter, and
 * while a Change is open it is held in PendingWrites; the outermost Change sends them in a fixed
 * order when it ends. Readings come from readPlan, read and takeReadings, and shown() hides any
 * key asked after the readings were planned, so verifyAndRepair only resends what a reading can
 * really contradict. A float-typed target key marks the terminator-chip layout, which decides
 * between target and minimum speed keys and whether per-fan mode keys are read.
 */
#include "ZelCore/Fans/FanController.h"

#include <algorithm>
#include <cmath>

#include "SMCKit/FanKey.h"
#include "SMCKit/FanLimits.h"
#include "SMCKit/SMC.h"
#include "SMCKit/SMCCodec.h"
#include "SMCKit/SMCKeys.h"
#include "ZelCore/Fans/RPMArithmetic.h"
#include "ZelCore/Hardware/UpToDateInfo.h"

namespace zel {

namespace {

std::string modeLine(int64_t fanNumber, bool forced) {
    return "Fan " + std::to_string(fanNumber) + " " + (forced ? "forced" : "automatic") + " mode";
}

// A fan counts as rule-driven while it has a rule request or while its gradual ramp is still
// running.
bool hasRuleRequestOrRamp(const FanModel& fan) { return fan.isAutoBoostEnabled() || fan.isAutoBoostSteppingActive(); }

// A speed reading that fits a fan's actual speed: finite, 0 ≤ v < 2^63.
bool isUsableSpeed(double v) { return std::isfinite(v) && v >= 0 && v < 9223372036854775808.0; }

}  // namespace

// What the open Change was asked to send: the last word for each key.
struct FanController::PendingWrites {
    // Fan number and whether the target key (else the minimum key) is written.
    using SpeedKey = std::pair<int64_t, bool>;
    // Fan number and whether the lower-case mode key is written.
    using ModeKey = std::pair<int64_t, bool>;

    // The remote side giving way to a local change: first, and not
    // overtaken by a hand-back, which releases the lease once more itself.
    bool takeBack = false;
    // A plain lease release, for example the one sent on wake; unlike takeBack it is cleared by a
    // later hand-back.
    bool release = false;
    // Asked before the last hand-back: they go out ahead of it.
    std::map<SpeedKey, int64_t> speedsBeforeHandBack;
    // Once set, endChange runs handBackNow after the earlier speeds and before every later
    // test-mode, mode, flag and speed write.
    bool handBack = false;
    // Each of these keeps only the latest ask: a second write to the same key in one Change
    // overwrites the first.
    std::optional<bool> testMode;
    std::map<ModeKey, bool> modes;
    std::optional<std::vector<bool>> forcedModes;
    std::map<SpeedKey, int64_t> speeds;
};

// Changes nest: only the first one creates the pending set, and inner ones just raise the count,
// so every write is held until the outermost one ends.
FanController::Change::Change(FanController& controller) : controller_(controller) {
    if (controller_.openChanges_++ == 0) controller_.pending_ = std::make_unique<PendingWrites>();
}

// Every Change ends through endChange, but only the last one to close sends anything.
FanController::Change::~Change() { controller_.endChange(); }

FanController::~FanController() = default;

// Delegates with the model identifiers, taken from the shared up-to-date info, whose two fans get
// left and right names.
FanController::FanController(rt::Executor& mainLoop, DiscoverLater later, FanHardwareClient& helper,
                             HardwareInfo hardware, DiagnosticLog& log)
    : FanController(mainLoop, later, helper, std::move(hardware), log,
                    UpToDateInfo::shared().modelsWithTwoFansToRename()) {}

FanController::FanController(rt::Executor& mainLoop, DiscoverLater, FanHardwareClient& helper, HardwareInfo hardware,
                             DiagnosticLog& log, std::vector<std::string> twoFanModelsToRename)
    : loop_(mainLoop),
      helper_(helper),
      hardware_(std::move(hardware)),
      log_(log),
      twoFanModelsToRename_(std::move(twoFanModelsToRename)) {}

// With no SMC, the Discovery returned has no fans and no flags set.
FanController::Discovery FanController::discover(std::shared_ptr<SMC> smc) {
    Discovery found;
    found.smc = std::move(smc);
    if (!found.smc) return found;
    SMC& s = *found.smc;
    // The target key of fan 0 being float-typed marks the terminator-chip layout: speeds always go
    // to target keys, and each fan has its own mode key.
    found.usesTerminatorChip = s.keyType(fanKey(0, FanKey::target)) == SMCCodec::floatType;
    // Only the key's existence is checked, not its value.
    found.testModeSupported = s.keyType(SMCKey::fanTestMode).has_value();
    const SMCReading number = [&s](std::string_view key) { return s.number(key); };
    const int count = readFanCount(number);
    found.count = count;
    for (int n = 0; n < count; ++n) {
        const auto bounds = FanLimits::read(number, n);
        // Only whole speeds inside the reported range are usable.
        const auto minRPM = bounds ? static_cast<int64_t>(std::ceil(bounds->minimum)) : 0;
        const auto maxRPM = bounds ? static_cast<int64_t>(std::floor(bounds->maximum)) : -1;
        // An empty rounded range, for example 1200.5..1200.9 giving 1201 > 1200, gets no model at
        // all.
        if (maxRPM < minRPM) found.unavailableFanBounds.push_back(n);
        else found.fans.push_back({n, minRPM, maxRPM});
    }
    return found;
}

void FanController::adopt(Discovery discovery, HardwareInfo hardware) {
    // Only the first call takes effect, so the models and their callbacks are built once.
    if (fansKnown_) return;
    fansKnown_ = true;
    smc_ = std::move(discovery.smc);
    hardware_ = std::move(hardware);
    usesTerminatorChip_ = discovery.usesTerminatorChip;
    testModeSupported_ = discovery.testModeSupported;
    unavailableFanBounds_ = std::move(discovery.unavailableFanBounds);
    for (const auto& found : discovery.fans) {
        // A single reported fan is "Main Fan". Otherwise names are one-based, so fan number 0
        // becomes "Fan 1". The reported count includes fans left out as unavailable.
        auto fan = std::make_unique<FanModel>(loop_, found.number,
                                              discovery.count == 1 ? "Main Fan" : "Fan " + std::to_string(found.number + 1),
                                              found.minRPM, found.maxRPM);
        // The fans die with the controller, so the callback never outlives it.
        fan->onSetMinimumRPM = [this](FanModel& changed, int64_t rpm) { speedChanged(changed, rpm); };
        fans_.push_back(std::move(fan));
    }
    // Left and right names are used only when exactly two models exist and either the model
    // identifier contains any listed entry as a substring or the machine is Apple silicon.
    if (fans_.size() == 2) {
        const auto& model = hardware_.modelIdentifier;
        const bool listed = std::any_of(twoFanModelsToRename_.begin(), twoFanModelsToRename_.end(),
                                        [&](const std::string& entry) { return model.find(entry) != std::string::npos; });
        if (listed || hardware_.isAppleSilicon) {
            fans_[0]->name = "Left Side";
            fans_[1]->name = "Right Side";
        }
    }
}

FanController::ReadPlan FanController::readPlan() const {
    ReadPlan plan;
    // The request count at planning time lets shown() hide keys asked after this plan.
    plan.requestsMade = requestsMade_;
    if (!smc_) return plan;
    for (const auto& fan : fans_) plan.keys.push_back(fanKey(fan->fanNumber, FanKey::actual));
    if (testModeSupported_) plan.keys.emplace_back(SMCKey::fanTestMode);
    // Under system control only actual speeds and test mode are read. Otherwise each fan's mode
    // key (terminator chip only) and its current speed key are added.
    if (fanControlType_ == FanControlType::system) return plan;
    for (const auto& fan : fans_) {
        if (usesTerminatorChip_)
            plan.keys.push_back(fanKey(fan->fanNumber, preferences_.useLCMode ? FanKey::modeLowerCase : FanKey::mode));
        plan.keys.push_back(fanKey(fan->fanNumber, targetFlag(*fan) ? FanKey::target : FanKey::minimum));
    }
    return plan;
}

FanController::Readings FanController::read(SMC* smc, const ReadPlan& plan) {
    Readings readings;
    readings.requestsMade = plan.requestsMade;
    // Without an SMC every planned key is still present but empty, which reads as a failed
    // reading.
    for (const auto& key : plan.keys) readings.values[key] = smc ? smc->number(key) : std::nullopt;
    return readings;
}

// The outer nullopt means the key was not read, or was asked after these readings were planned.
// For example, with a plan made at count 5 and the key last asked at 6, the key is hidden. The
// inner nullopt means the read failed.
std::optional<std::optional<double>> FanController::shown(const Readings& readings, std::string_view key) const {
    const auto value = readings.values.find(key);
    if (value == readings.values.end()) return std::nullopt;
    if (const auto asked = lastRequest_.find(key); asked != lastRequest_.end() && asked->second > readings.requestsMade)
        return std::nullopt;
    return value->second;
}

std::optional<double> FanController::lastTestMode() const {
    if (const auto reading = shown(latest_, SMCKey::fanTestMode)) return *reading;
    // With no usable reading, the last asked value is assumed (1.0 or 0.0), but only once a
    // test-mode request has been noted.
    if (testModeAsked_ && lastRequest_.contains(SMCKey::fanTestMode)) return *testModeAsked_ ? 1.0 : 0.0;
    return std::nullopt;
}

// Pre-increment makes the first request 1, so each request is strictly later than any plan made
// before it.
void FanController::noteRequest(std::string key) { lastRequest_[std::move(key)] = ++requestsMade_; }

void FanController::takeReadings(Readings readings) {
    // Stored so that lastTestMode can use the newest readings later.
    latest_ = std::move(readings);
    if (!smc_) return;
    for (auto& fan : fans_) {
        const auto found = latest_.values.find(fanKey(fan->fanNumber, FanKey::actual));
        const auto actual = found == latest_.values.end() ? std::nullopt : found->second;
        // Checked before the cast, which would be undefined for NaN or for values at or above
        // 2^63. A bad reading clears hasRPMReading but leaves the old actualRPM in place.
        if (actual && isUsableSpeed(*actual)) {
            fan->actualRPM = static_cast<int64_t>(*actual);
            fan->hasRPMReading = true;
        } else {
            fan->hasRPMReading = false;
        }
    }
}

void FanController::setDebugOutput(bool on) {
    debugOutput_ = on;
    log_.setVerbose(on);
}

// Manual reports every fan; Rules reports only fans with a request or ramp; System reports none.
std::map<int64_t, int64_t> FanController::diagnosticRequestedRPMs() const {
    std::map<int64_t, int64_t> requested;
    for (const auto& fan : fans_) {
        const bool driven = fanControlType_ == FanControlType::manual ||
                            (fanControlType_ == FanControlType::autoBoost && hasRuleRequestOrRamp(*fan));
        if (driven) requested[fan->fanNumber] = fan->userSetMinRPM();
    }
    return requested;
}

// Off the terminator chip, the target key is used only while the fan's system override is on;
// otherwise the minimum key is used.
bool FanController::targetFlag(const FanModel& fan) const { return usesTerminatorChip_ || fan.enableSystemOverride; }

void FanController::writeSpeed(const FanModel& fan, int64_t rpm) { sendSpeed(fan.fanNumber, rpm, targetFlag(fan)); }

void FanController::writeMode(FanModel& fan, bool forced) {
    log_.debug(fansCategory, [&] { return modeLine(fan.fanNumber, forced); });
    sendMode(fan.fanNumber, forced);
    // Remembered so that later calls can skip sending a mode the fan already has.
    fan.enableT2Mode = forced;
}

// --- The way to the helper ---

void FanController::sendSpeed(int64_t fanNumber, int64_t rpm, bool target) {
    // Noted even when held in a Change, so readings planned earlier stop counting at once.
    noteRequest(fanKey(fanNumber, target ? FanKey::target : FanKey::minimum));
    if (pending_) pending_->speeds[{fanNumber, target}] = rpm;
    else helper_.setFanRPM(rpm, fanNumber, target);
}

void FanController::sendMode(int64_t fanNumber, bool forced) {
    noteRequest(fanKey(fanNumber, preferences_.useLCMode ? FanKey::modeLowerCase : FanKey::mode));
    // The pending key includes the useLCMode flag, so switching it within one Change gives two
    // separate writes.
    if (pending_) pending_->modes[{fanNumber, preferences_.useLCMode}] = forced;
    else helper_.setT2Mode(forced, fanNumber, preferences_.useLCMode);
}

void FanController::sendTestMode(bool on) {
    noteRequest(std::string(SMCKey::fanTestMode));
    // Kept for lastTestMode's fallback when no reading can be shown.
    testModeAsked_ = on;
    if (pending_) pending_->testMode = on;
    else helper_.setTestMode(on);
}

void FanController::sendForcedModes(std::vector<bool> flags) {
    if (pending_) pending_->forcedModes = std::move(flags);
    else helper_.setForcedModes(std::move(flags));
}

void FanController::takeBackFromRemote() {
    // Kept apart from release because endChange sends it first and a hand-back does not clear it.
    if (pending_) pending_->takeBack = true;
    else helper_.releaseRemoteLease();
}

void FanController::sendRelease() {
    if (pending_) pending_->release = true;
    else helper_.releaseRemoteLease();
}

void FanController::sendHandBack() {
    noteRequest(std::string(SMCKey::fanTestMode));
    testModeAsked_ = false;
    for (const auto& fan : fans_) {
        // Both spellings of every mode key are noted, so a reading of either cannot show a stale
        // forced value.
        noteRequest(fanKey(fan->fanNumber, FanKey::mode));
        noteRequest(fanKey(fan->fanNumber, FanKey::modeLowerCase));
    }
    if (!pending_) return handBackNow();
    // The hand-back sets the test mode, every forced mode and the flags
    // itself and releases the lease: what was asked of those before it is
    // overtaken. Speeds stay, to go out ahead of it.
    auto& p = *pending_;
    // Merged by key, so a speed asked twice keeps only its later value.
    for (const auto& [key, rpm] : p.speeds) p.speedsBeforeHandBack[key] = rpm;
    p.speeds.clear();
    p.release = false;
    p.testMode.reset();
    p.modes.clear();
    p.forcedModes.reset();
    p.handBack = true;
}

// Order: release the lease, test mode off, each fan's mode off, all forced flags false, then test
// mode off again.
void FanController::handBackNow() {
    helper_.releaseRemoteLease();
    // Test mode off on both sides of the per-fan hand-back.
    if (testModeSupported_) helper_.setTestMode(false);
    for (const auto& fan : fans_) helper_.setT2Mode(false, fan->fanNumber, preferences_.useLCMode);
    helper_.setForcedModes(std::vector<bool>(fans_.size(), false));
    if (testModeSupported_) helper_.setTestMode(false);
}

void FanController::endChange() {
    // Only the outermost Change sends.
    if (--openChanges_ > 0) return;
    const PendingWrites p = std::move(*pending_);
    // pending_ is cleared before any helper call, so anything sent from here on goes straight out.
    pending_.reset();
    if (p.takeBack) helper_.releaseRemoteLease();
    if (p.release) helper_.releaseRemoteLease();
    // Order: take-back, release, speeds from before the hand-back, the hand-back itself, then test
    // mode, modes, forced flags and finally the later speeds.
    for (const auto& [key, rpm] : p.speedsBeforeHandBack) helper_.setFanRPM(rpm, key.first, key.second);
    if (p.handBack) handBackNow();
    if (p.testMode) helper_.setTestMode(*p.testMode);
    for (const auto& [key, forced] : p.modes) helper_.setT2Mode(forced, key.first, key.second);
    if (p.forcedModes) helper_.setForcedModes(*p.forcedModes);
    for (const auto& [key, rpm] : p.speeds) helper_.setFanRPM(rpm, key.first, key.second);
}

void FanController::speedChanged(FanModel& fan, int64_t rpm) {
    // Reached from each fan's onSetMinimumRPM callback; while sleeping nothing is logged or
    // written.
    if (isSleeping_) return;
    log_.debug(fansCategory, [&] {
        return fan.name + " (fan " + std::to_string(fan.fanNumber) + ") " + (targetFlag(fan) ? "target" : "minimum") +
               " " + std::to_string(rpm) + " rpm";
    });
    writeSpeed(fan, rpm);
    // Linking applies outside Rules only.
    if (preferences_.linkFanSpeeds && fanControlType_ != FanControlType::autoBoost) linkOtherFans(fan, rpm);
}

void FanController::linkOtherFans(const FanModel& fan, int64_t rpm) {
    // Keeps the same position in each fan's range. For example, a fan at 3600 in 1200..6000 has
    // fraction 0.5; another fan with range 1000..5000 gets an offset of 2000, so it is set to
    // 3000.
    const double range = double(fan.maxRPM) - double(fan.minRPM);
    // A fan with an empty or inverted range gives no fraction and links nothing.
    if (range <= 0) return;
    const double fraction = (double(rpm) - double(fan.minRPM)) / range;
    for (auto& other : fans_) {
        if (other.get() == &fan) continue;
        const double otherRange = double(other->maxRPM) - double(other->minRPM);
        const int64_t offset = rpm::truncated(fraction * otherRange);
        int64_t v = 0;
        // If adding the offset overflows, the result is clamped to that fan's maximum or minimum,
        // and then validated.
        if (__builtin_add_overflow(other->minRPM, offset, &v)) v = offset > 0 ? other->maxRPM : other->minRPM;
        v = other->validatedRPM(v);
        // Stored without the callback, so linking does not cascade.
        other->delegateSetMinRPM(v);
        writeSpeed(*other, v);
    }
}

void FanController::setMinimumRPM(int64_t rpm, FanModel& fan) { fan.setUserSetMinRPM(rpm); }

// Writes, and links if enabled, without storing the speed in this fan's model.
void FanController::sendFanRPM(int64_t rpm, FanModel& fan) { speedChanged(fan, rpm); }

void FanController::resendAllUserMinimumRPMs() {
    // Only in Manual and only while awake.
    if (isSleeping_ || fanControlType_ != FanControlType::manual) return;
    for (const auto& fan : fans_) writeSpeed(*fan, fan->userSetMinRPM());
}

bool FanController::overrideValue(FanControlType type) const {
    switch (type) {
    case FanControlType::manual:
        // Which control types keep the system override on comes from preferences; System never
        // does.
        return preferences_.useManualInsteadOfMax;
    case FanControlType::autoBoost:
        return preferences_.useAutoBoostInsteadOfAutoMax;
    case FanControlType::system:
        return false;
    }
    return false;
}

void FanController::updateSystemOverrideForT2Models() {
    // Only the terminator-chip layout keeps the override flags in step with the control type.
    if (!usesTerminatorChip_) return;
    const bool value = overrideValue(fanControlType_);
    for (auto& fan : fans_) fan->enableSystemOverride = value;
}

std::vector<bool> FanController::forcedModeFlags() const {
    if (fans_.empty()) return {};
    int64_t highest = 0;
    for (const auto& fan : fans_) highest = std::max(highest, fan->fanNumber);
    // Indexed by fan number and sized to the highest number plus one; gaps left by unavailable
    // fans stay false. For example, fans 0 and 2 give [f0, false, f2].
    std::vector<bool> flags(static_cast<size_t>(highest) + 1, false);
    for (const auto& fan : fans_) flags[static_cast<size_t>(fan->fanNumber)] = fan->enableSystemOverride;
    return flags;
}

void FanController::updateHardwareForSystemOverride() {
    if (isSleeping_) return;
    // In max boost mode each user minimum is first raised to the fan's maximum, so the speed
    // writes below carry the maximum.
    if (isMaxBoostModeEnabled())
        for (auto& fan : fans_) fan->setUserSetMinRPM(fan->maxRPM);
    sendForcedModes(forcedModeFlags());
    if (!isSleeping_ && fanControlType_ == FanControlType::manual)
        for (const auto& fan : fans_) writeSpeed(*fan, fan->userSetMinRPM());
}

void FanController::setFanControlType(FanControlType type) {
    if (type == fanControlType_) return;
    const FanControlType old = fanControlType_;
    fanControlType_ = type;
    changeControlType(old, type);
}

void FanController::apply(const Control& control) {
    // Everything below is collected and sent together, in endChange's order, when this Change
    // ends.
    const Change change(*this);
    // Preferences come first, so that override flags and the choice of mode key follow the new
    // values.
    preferences_ = control.preferences;
    updateSystemOverrideForT2Models();
    setFanControlType(control.type);
    for (auto& fan : fans_)
        if (const auto target = control.targets.find(FanNumber(fan->fanNumber)); target != control.targets.end())
            fan->delegateSetMinRPM(target->second.value);
    updateSystemOverrideForT2Models();
    updateHardwareForSystemOverride();
    // Run last: its hand-back overtakes the test-mode, mode and flag writes collected above, but
    // the speeds go out ahead of it.
    if (control.handBack) resetToSystem();
}

void FanController::changeControlType(FanControlType from, FanControlType to) {
    // Coming from Rules into Manual, each fan keeps its current rule speed
    // as its manual speed; every other change returns rule-driven fans to
    // their minimum.
    const bool keepRuleSpeeds = from == FanControlType::autoBoost && to == FanControlType::manual;
    for (auto& fan : fans_)
        if (hasRuleRequestOrRamp(*fan)) fan->turnAutoBoostOffImmediately(!keepRuleSpeeds);
    for (auto& fan : fans_) fan->isUserControlEnabled = to == FanControlType::manual;
    if (to != FanControlType::autoBoost) isAutoBoostRuleActive_ = false;
    if (usesTerminatorChip_)
        for (auto& fan : fans_) fan->enableSystemOverride = overrideValue(to);
    // In Rules the fans are forced only while a rule is active; the flag was cleared above for
    // every other type.
    const bool forced =
        to == FanControlType::manual || (to == FanControlType::autoBoost && isAutoBoostRuleActive_);
    if (!isSleeping_) {
        if (testModeSupported_) sendTestMode(forced);
        for (auto& fan : fans_) writeMode(*fan, forced);
    }
    updateHardwareForSystemOverride();
    // Leaving Manual lowers the raised minimums, except while sleeping.
    if (from == FanControlType::manual && to != FanControlType::manual && !isSleeping_) returnMinimums();
}

void FanController::returnMinimums() {
    // Where speeds are written to each fan's minimum, Manual and Max leave it
    // raised and the mode keys do not take that back: the system would go on
    // running the fans at least that fast.
    if (usesTerminatorChip_) return;
    // Always sent to the minimum key at each fan's lowest speed, bypassing the override choice.
    for (const auto& fan : fans_) sendSpeed(fan->fanNumber, fan->minRPM, false);
}

void FanController::setT2ModeIfNecessaryForAllFans(bool on, bool forceSet) {
    if (isSleeping_) return;
    if (testModeSupported_) {
        // When test mode is known, it is resent only if it differs. When it is unknown, it is sent
        // only to turn it on, unless forceSet.
        if (const auto testMode = lastTestMode()) {
            if (forceSet || *testMode != (on ? 1.0 : 0.0)) sendTestMode(on);
        } else if (forceSet || on) {
            sendTestMode(on);
        }
    }
    for (auto& fan : fans_)
        if (forceSet || fan->enableT2Mode != on) writeMode(*fan, on);
}

void FanController::resetToSystem() {
    // Sent even while sleeping: nothing here asks isSleeping_, and stopping
    // the ramps sends nothing.
    log_.debug(fansCategory, [] { return "Returning fans to System control"; });
    // Ramps stop without keeping rule speeds.
    for (auto& fan : fans_) fan->turnAutoBoostOffImmediately(false);
    for (auto& fan : fans_) {
        // Only the local flags change here; the mode writes themselves come from the hand-back.
        if (usesTerminatorChip_) fan->enableSystemOverride = false;
        log_.debug(fansCategory, [&] { return modeLine(fan->fanNumber, false); });
        fan->enableT2Mode = false;
    }
    // Comes before the hand-back, so inside a Change these speeds land among the speeds that go
    // out ahead of it.
    returnMinimums();
    sendHandBack();
}

void FanController::prepareForSleep() {
    if (preferences_.turnOffFanControlForSleep) resetToSystem();
    // Ramps stop even when fan control stays on; the flag is set last, so the reset above still
    // goes out.
    for (auto& fan : fans_) fan->turnAutoBoostOffImmediately(false);
    isSleeping_ = true;
}

void FanController::resumeAfterSleep() {
    // Cleared first so that changeControlType's writes go out. Starting from System re-sends test
    // mode and modes for the current type, without lowering minimums or keeping rule speeds.
    isSleeping_ = false;
    sendRelease();
    changeControlType(FanControlType::system, fanControlType_);
}

FanController::AutoBoostTransition FanController::applyAutoBoost(const std::map<int64_t, double>& perFan,
                                                                 double gradualTime,
                                                                 const std::map<int64_t, double>& curvePercents) {
    AutoBoostTransition transition;
    // Outside Rules or while sleeping the transition is empty and nothing changes.
    if (isSleeping_ || fanControlType_ != FanControlType::autoBoost) return transition;

    std::map<int64_t, double> requests = perFan;
    if (usesTerminatorChip_ && !preferences_.useAutoBoostInsteadOfAutoMax)
        for (auto& [fanNumber, fraction] : requests) fraction = 1.0;
    for (const auto& [fanNumber, curve] : curvePercents) {
        // Curves are clamped into 0..1, with NaN as 0, and the larger of rule and curve wins: rule
        // 0.4 and curve 0.7 give 0.7.
        const double fraction = std::isnan(curve) ? 0.0 : std::min(std::max(curve, 0.0), 1.0);
        auto [entry, added] = requests.emplace(fanNumber, fraction);
        if (!added) entry->second = std::max(entry->second, fraction);
    }

    for (auto& fan : fans_) {
        const auto request = requests.find(fan->fanNumber);
        if (request != requests.end()) {
            const double r = request->second;
            const bool hadRequest = fan->isAutoBoostEnabled();
            if (usesTerminatorChip_) {
                if (testModeSupported_) {
                    const auto testMode = lastTestMode();
                    // An unknown test mode is not sent here.
                    if (testMode && *testMode != 1) sendTestMode(true);
                }
                if (!fan->enableT2Mode) {
                    // The ramp starts where the fan turns now.
                    if (!hasRuleRequestOrRamp(*fan)) fan->delegateSetMinRPM(fan->validatedRPM(fan->actualRPM));
                    sendMode(fan->fanNumber, true);
                    fan->enableT2Mode = true;
                }
            }
            fan->autoBoostSpeedType = AutoBoostSpeedType::gradual;
            fan->speedSlowTimeSecs = gradualTime;
            fan->isUserControlEnabled = true;
            fan->turnAutoBoostOn(r);
            if (!hadRequest) {
                // In whole percent of what the fan is asked to run at.
                const int64_t percent = rpm::rounded(std::isnan(r) ? 0.0 : std::min(std::max(r, 0.0), 1.0) * 100);
                transition.boosted.push_back({fan->fanNumber, percent});
                log_.debug(rulesCategory, [&] { return fan->name + " boosted to " + std::to_string(percent) + "%"; });
            }
        } else if (fan->isAutoBoostEnabled()) {
            log_.debug(rulesCategory, [&] { return fan->name + " released"; });
            fan->turnAutoBoostOff();
            transition.released.push_back(fan->fanNumber);
        }
    }
    // A curve alone also counts as an active rule.
    isAutoBoostRuleActive_ = !requests.empty();

    // Fans with neither request nor ramp leave user control and go back to automatic mode; a fan
    // that is still ramping stays forced until the ramp ends.
    if (usesTerminatorChip_) {
        bool anyDriven = false;
        for (auto& fan : fans_) {
            if (hasRuleRequestOrRamp(*fan)) {
                anyDriven = true;
                continue;
            }
            fan->isUserControlEnabled = false;
            if (fan->enableT2Mode) {
                sendMode(fan->fanNumber, false);
                fan->enableT2Mode = false;
            }
        }
        // Test mode is turned off only once no fan is driven, and only if it is known to be on.
        if (!anyDriven && testModeSupported_) {
            const auto testMode = lastTestMode();
            if (testMode && *testMode != 0) sendTestMode(false);
        }
    }
    return transition;
}

void FanController::verifyAndRepair(const Readings& readings) {
    // Compares the readings with the last asks and resends what differs; keys asked after the plan
    // are hidden by shown() and left alone.
    if (isSleeping_ || !smc_) return;
    const bool manualOrRules =
        fanControlType_ == FanControlType::manual || fanControlType_ == FanControlType::autoBoost;
    // Unlike manualOrRules, Rules counts here only while isAutoBoostActive() holds.
    const bool active = fanControlType_ == FanControlType::manual || isAutoBoostActive();
    auto userControlled = [this] {
        std::vector<FanModel*> driven;
        for (auto& fan : fans_)
            if (fan->isUserControlEnabled) driven.push_back(fan.get());
        return driven;
    };
    // Missing: the reading failed, or shows something else than wanted.
    auto missing = [](const std::optional<std::optional<double>>& shown, double wanted) {
        // A hidden or unread key gives false, so nothing is repaired on information older than the
        // latest ask.
        return shown && (!*shown || **shown != wanted);
    };

    if (active && testModeSupported_) {
        const auto driven = userControlled();
        // When test mode is lost, every user-controlled fan's speed is rewritten along with it.
        if (missing(shown(readings, SMCKey::fanTestMode), 1) && !driven.empty()) {
            sendTestMode(true);
            for (const FanModel* fan : driven) writeSpeed(*fan, fan->userSetMinRPM());
        }
    }
    if (active && usesTerminatorChip_) {
        for (const FanModel* fan : userControlled()) {
            const auto key = fanKey(fan->fanNumber, preferences_.useLCMode ? FanKey::modeLowerCase : FanKey::mode);
            if (missing(shown(readings, key), 1)) {
                sendMode(fan->fanNumber, true);
                // The speed always goes to the target key together with the mode.
                sendSpeed(fan->fanNumber, fan->userSetMinRPM(), true);
            }
        }
    }
    if (manualOrRules) {
        for (const FanModel* fan : userControlled()) {
            const auto value = shown(readings, fanKey(fan->fanNumber, targetFlag(*fan) ? FanKey::target : FanKey::minimum));
            if (!value) continue;
            // Allows 2 rpm of slack: wanting 2000, a reading of 2001.5 passes and 2003 is
            // rewritten. Failed or non-finite readings are always rewritten.
            if (!*value || !std::isfinite(**value) || std::abs(**value - double(fan->userSetMinRPM())) > 2)
                writeSpeed(*fan, fan->userSetMinRPM());
        }
    }
}

}  // namespace zel
