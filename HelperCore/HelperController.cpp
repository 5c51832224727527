#include "HelperCore/HelperController.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "HelperShared/HelperProtocol.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Runtime/Clock.h"
#include "SMCKit/FanKey.h"
#include "SMCKit/SMCCodec.h"
#include "SMCKit/SMCKeys.h"

namespace zel {

namespace {

constexpr int maxFanIndex = 9;
constexpr int maskBits = 16;
// A recovered minimum read back within this many RPM counts as restored:
// the fixed-point form only holds quarter RPM.
constexpr double minimumTolerance = 2;

// Request values are unsigned; anything past the signed range is as good as
// the largest signed value for every comparison made with it.
int64_t clampToSigned(uint64_t value) {
    return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
}

std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// Shortest form that reads back the same: "1200", "2160.25".
std::string rpmText(double rpm) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, rpm).ptr;
    return std::string(buffer, end) + " rpm";
}

std::optional<double> finite(std::optional<double> value) {
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

}  // namespace

double HelperController::systemUptime() { return rt::Clocks::system().uptimeSeconds(); }

HelperController::HelperController(std::unique_ptr<HelperSMC> smc, DiagnosticLog& log, Clock now,
                                   std::shared_ptr<OriginalLimitsStore> store)
    : HelperController(StartLater{}, log, std::move(now), std::move(store)) {
    start(std::move(smc));
}

HelperController::HelperController(StartLater, DiagnosticLog& log, Clock now,
                                   std::shared_ptr<OriginalLimitsStore> store)
    : log_(log),
      now_(now ? std::move(now) : Clock(systemUptime)),
      store_(std::move(store)),
      safety_([this] { return restoreAutomatic(); }) {}

void HelperController::start(std::unique_ptr<HelperSMC> smc) {
    if (started_) return;
    started_ = true;
    smc_ = std::move(smc);
    if (smc_ && learnMachine(true)) return;
    log_.error(category, smc_ ? notAnswering : "SMC unavailable; fan writes are disabled");
    log_.notice(category, startingText());
}

void HelperController::attach(std::unique_ptr<HelperSMC> smc) {
    if (smc_ || !smc) return;
    smc_ = std::move(smc);
    if (!learnMachine(false)) log_.error(category, notAnswering);
}

std::string HelperController::machineText() const {
    return std::string("float=") + (usesFloat_ ? "true" : "false") + ", fans=" + std::to_string(originalLimits_.size());
}

std::string HelperController::startingText() const {
    return "Helper " + std::to_string(HelperProtocol::helperVersion) + " starting (" + machineText() + ")";
}

// A question the SMC did not answer tells nothing: a time-out read as "no
// such key" would make float targets fixed-point ones for the whole run. So
// the machine is taken only from answers, all of them together.
std::optional<HelperController::MachineFacts> HelperController::readMachine() {
    HelperSMC& smc = *smc_;
    const uint64_t before = smc.unansweredCalls();
    const auto answered = [&] { return smc.unansweredCalls() == before; };
    MachineFacts facts;
    const auto has = [&](const std::string& key) {
        if (smc.keyType(key)) facts.keys.insert(key);
    };
    const auto on = [&](const std::string& key) {
        if (!facts.keys.contains(key)) return false;
        const auto value = smc.number(key);
        return value && *value != 0;
    };

    facts.usesFloat = smc.keyType(fanKey(0, FanKey::target)) == SMCCodec::floatType;
    if (!answered()) return std::nullopt;
    facts.fanCount = readFanCount(reading());
    for (int i = 0; i < facts.fanCount && answered(); ++i) {
        if (auto bounds = FanLimits::read(reading(), i)) facts.limits.emplace(i, *bounds);
        for (const auto suffix : {FanKey::mode, FanKey::modeLowerCase}) {
            has(fanKey(i, suffix));
            facts.forced = on(fanKey(i, suffix)) || facts.forced;
        }
    }
    for (const auto key : {SMCKey::fanTestMode, SMCKey::forcedFanMask}) {
        has(std::string(key));
        facts.forced = on(std::string(key)) || facts.forced;
    }
    if (!answered()) return std::nullopt;
    return facts;
}

bool HelperController::learnMachine(bool atStart) {
    auto facts = readMachine();
    if (!facts) return false;
    const bool forced = facts->forced;
    adopt(std::move(*facts));
    log_.notice(category, atStart ? startingText() : "SMC available; fan writes are enabled (" + machineText() + ")");
    handBackOrphanedFans(forced);
    return true;
}

void HelperController::adopt(MachineFacts facts) {
    std::optional<OriginalLimitsStore::Loaded> kept;
    if (store_) kept = store_->load();
    if (kept && kept->problem) log_.error(category, "Kept fan limits are unusable: " + *kept->problem);
    // Only the helper's own file in its own folder is one to replace or
    // remove; one it refused is left where it is.
    limitsKept_ = kept && kept->owned;
    // A client raises a minimum only while it drives the fans, so with no
    // fan forced the minimum read now is at least the fan's own.
    if (kept)
        for (auto& [fan, bounds] : facts.limits) takeKeptMinimum(fan, *kept, facts.forced, bounds);
    usesFloat_ = facts.usesFloat;
    learnedFanCount_ = facts.fanCount;
    originalLimits_ = std::move(facts.limits);
    handBackKeys_ = std::move(facts.keys);
    known_ = true;
}

// A run that died without handing back may have left the minimum raised;
// what it read first is the fan's own, and every hand-back writes it. So a
// kept minimum counts only when it can be a fan's own: the maximum, which no
// client writes, must be this fan's, and a minimum of 0 (a stopped fan) or
// at the maximum is no minimum at all.
void HelperController::takeKeptMinimum(int fan, const OriginalLimitsStore::Loaded& kept, bool forced,
                                       FanLimits& bounds) {
    const auto k = kept.fans.find(fan);
    if (k == kept.fans.end()) return;
    const double minimum = k->second.minimum;
    std::optional<std::string> problem;
    if (k->second.maximum != bounds.maximum)
        problem = "it was kept with a maximum of " + rpmText(k->second.maximum) + ", the fan has " +
                  rpmText(bounds.maximum);
    else if (!(minimum > 0))
        problem = "it is not above 0";
    else if (!(minimum < bounds.maximum))
        problem = "it is not below the fan's maximum of " + rpmText(bounds.maximum);
    else if (!forced && minimum > bounds.minimum)
        problem = "it is above the fan's reading while no fan is forced";
    if (!problem) {
        bounds.minimum = minimum;
        return;
    }
    log_.error(category, "Ignored the kept minimum of fan " + std::to_string(fan) + " (" + rpmText(minimum) +
                             "): " + *problem + "; using the fan's reading of " + rpmText(bounds.minimum));
}

// No client can own fans yet, so whatever an earlier run left forced (or
// with a raised minimum, which only the kept limits reveal) goes back to
// the system. The application forces them again when it sees the helper.
void HelperController::handBackOrphanedFans(bool forced) {
    if (!limitsKept_ && !forced) return;
    log_.notice(category, "Fans left under forced control by an earlier run; restoring Automatic");
    orphanRestorePending_ = !restoreAutomatic();
}

void HelperController::recordOriginalLimits() {
    if (!store_ || limitsKept_) return;
    // Marked kept even when saving fails: one error line, not one per write.
    limitsKept_ = true;
    try {
        store_->save(originalLimits_);
    } catch (const std::exception& e) {
        log_.error(category, std::string("Cannot keep the fans' original limits: ") + e.what());
    }
}

void HelperController::forgetOriginalLimits() {
    if (!store_ || !limitsKept_) return;
    limitsKept_ = false;
    try {
        store_->clear();
    } catch (const std::exception& e) {
        log_.error(category, std::string("Cannot remove the kept fan limits: ") + e.what());
    }
}

std::optional<HelperReply> HelperController::handle(const HelperRequest& request, const Uuid& from,
                                                    std::optional<double> at) {
    const double now = at ? *at : now_();
    safety_.tick(now);

    if (request.ping) return HelperReply::ping(HelperProtocol::helperVersion, usesFloat_);

    if (request.remoteLease) {
        const uint64_t seconds = *request.remoteLease;
        // Remote control needs float targets; a release always passes so the
        // application can clear the latch on any machine.
        if (seconds == 0 || usesFloat_) safety_.lease(clampToSigned(seconds), from, now);
    }
    if (request.recoverAutomatic) {
        log_.notice(category, "App requested Automatic recovery");
        safety_.recover();
    }
    if (request.controlStatus) return HelperReply::status(controlStatus());

    if (request.debugOutput) {
        log_.setVerbose(*request.debugOutput);
        return std::nullopt;
    }

    if (const char* why = writeRefusal(smc_ != nullptr, known_, safety_.recoveryLatched())) {
        log_.debug(category, [why] { return ignoredWriteLine(why); });
        return std::nullopt;
    }

    // A lease, its renewal or a hand-back alone writes nothing here, so it
    // asks nothing of the SMC either: a stalled SMC must not hold up the
    // renewal that keeps a remote session's fans.
    if (!request.writes()) return std::nullopt;

    recordOriginalLimits();
    if (writeRequested(*smc_, request)) {
        safety_.wrote(from);
        orphanRestorePending_ = false;  // the fans have an owner again
    }
    return std::nullopt;
}

// No forced mode without a speed the helper knows how to write.
const char* HelperController::writeRefusal(bool hasSMC, bool known, bool latched) {
    if (!hasSMC) return "no SMC";
    if (!known) return "the SMC has not answered yet";
    if (latched) return "recovery latched until local handover";
    return nullptr;
}

bool HelperController::writeRequested(HelperSMC& smc, const HelperRequest& request) {
    const int count = currentFanCount();
    const auto inRange = [count](uint64_t n) { return n <= maxFanIndex && n < static_cast<uint64_t>(count); };

    if (request.forcedModes) {
        // The application sends the mask on every machine (each hand-back
        // ends with it); only some have one, and on the others the SMC would
        // refuse it every time.
        if (!smc.keyType(SMCKey::forcedFanMask)) {
            log_.debug(category, [] { return "Forced-mode mask not written: this machine has no \"FS! \" key"; });
            return false;
        }
        unsigned mask = 0;
        const auto& modes = *request.forcedModes;
        for (size_t i = 0; i < modes.size() && i < maskBits; ++i) {
            const int fan = static_cast<int>(i);
            if (modes[i] && fan < count && originalLimits_.contains(fan)) mask |= 1u << fan;
        }
        const uint8_t bytes[] = {static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask & 0xFF)};
        return write(smc, std::string(SMCKey::forcedFanMask), bytes, true);
    }

    const auto speed = [&](uint64_t rpm, std::string_view suffix) {
        const uint64_t n = *request.fanNumber;
        if (!inRange(n)) return false;
        return writeRPM(smc, static_cast<int>(n), clampToSigned(rpm), suffix);
    };
    if (request.fanMinRPM && request.fanNumber) return speed(*request.fanMinRPM, FanKey::minimum);
    if (request.fanTargetRPM && request.fanNumber) return speed(*request.fanTargetRPM, FanKey::target);

    if (request.t2Mode) {
        const bool forced = *request.t2Mode != 0;
        const uint64_t n = request.fanNumber.value_or(0);
        if (!inRange(n)) return false;
        // Handing a fan back to automatic is always allowed; forcing one
        // needs a known range.
        if (forced && !originalLimits_.contains(static_cast<int>(n))) return false;
        // Sent on every machine too; those driven through each fan's minimum
        // have no mode key.
        const std::string key = fanKey(n, request.useLCMode == 0 ? FanKey::mode : FanKey::modeLowerCase);
        if (!smc.keyType(key)) {
            log_.debug(category, [&] { return "Fan mode not written: this machine has no \"" + key + "\" key"; });
            return false;
        }
        const uint8_t bytes[] = {static_cast<uint8_t>(forced ? 1 : 0)};
        return write(smc, key, bytes, true);
    }

    if (request.useTM) {
        const bool on = *request.useTM;
        if (on && originalLimits_.empty()) return false;
        const uint8_t bytes[] = {static_cast<uint8_t>(on ? 1 : 0)};
        return write(smc, std::string(SMCKey::fanTestMode), bytes, true);
    }
    return false;
}

bool HelperController::write(HelperSMC& smc, const std::string& key, std::span<const uint8_t> bytes, bool logFailure,
                             Size size) {
    try {
        if (size == Size::unasked)
            smc.writeWithoutAsking(key, bytes);
        else
            smc.write(key, bytes);
    } catch (const std::exception& e) {
        if (logFailure) log_.error(category, key + " write failed: " + e.what());
        return false;
    }
    log_.debug(category, [&] { return "Set " + key + " = " + hex(bytes); });
    return true;
}

bool HelperController::writeRPM(HelperSMC& smc, int n, int64_t rpm, std::string_view suffix) {
    const auto bounds = originalLimits_.find(n);
    if (bounds != originalLimits_.end() && bounds->second.accepts(rpm))
        return write(smc, fanKey(n, suffix), SMCCodec::encodeRPM(rpm, usesFloat_), true);
    log_.debug(category, [&] {
        return "Rejected " + fanKey(n, suffix) + " = " + std::to_string(rpm) + " rpm: outside the fan's range";
    });
    return false;
}

SMCReading HelperController::reading() {
    return [this](std::string_view key) { return smc_->number(key); };
}

int HelperController::currentFanCount() { return smc_ ? readFanCount(reading()) : 0; }

int HelperController::handBackFanCount() {
    const uint64_t before = smc_->unansweredCalls();
    const int count = readFanCount(reading());
    return smc_->unansweredCalls() == before ? count : learnedFanCount_;
}

HelperController::Restoration HelperController::writeAutomatic(bool atExit) {
    // While the helper runs, a machine not known yet is handed back once the
    // watchdog learns it (an earlier run's kept limits say to).
    if (!smc_ || (!known_ && !atExit)) return {};
    HelperSMC& smc = *smc_;
    const uint64_t before = smc.unansweredCalls();
    Restoration result;

    // At exit a machine not known yet may have fans forced (an earlier
    // run's, or one the run before a crash left): every key a hand-back
    // writes is sent, whether the machine has it or not, since a write of 0
    // forces nothing.
    const auto writeIfPresent = [&](const std::string& key, std::span<const uint8_t> bytes) {
        if (known_ ? handBackKeys_.contains(key) && !write(smc, key, bytes, false)
                   : !write(smc, key, bytes, false, Size::unasked))
            result.failedWrites.push_back(key);
    };
    static constexpr uint8_t zero[] = {0};
    static constexpr uint8_t zeroMask[] = {0, 0};

    // What hands every fan back at once goes first, then each fan's mode:
    // against an SMC that stops answering, the first calls are the ones
    // carried out soonest once it answers.
    writeIfPresent(std::string(SMCKey::fanTestMode), zero);
    writeIfPresent(std::string(SMCKey::forcedFanMask), zeroMask);
    const int count = known_ ? handBackFanCount() : 0;
    std::vector<int> fans = known_ ? std::vector<int>() : keptFans();
    for (int i = 0; i < count; ++i) fans.push_back(i);
    for (const int i : fans) {
        writeIfPresent(fanKey(i, FanKey::mode), zero);
        writeIfPresent(fanKey(i, FanKey::modeLowerCase), zero);
    }
    // A write that got no answer may still be carried out: reading back
    // now would tell nothing.
    result.unanswered = smc.unansweredCalls() != before;
    // The minimums and the check need the machine's facts: its fans, its
    // limits and how it encodes a speed.
    if (!known_) return result;

    // A minimum raised through the helper would outlive its client: the
    // mode keys do not take it back, so it returns to what it was at start.
    for (int i = 0; i < count; ++i) {
        if (auto bounds = originalLimits_.find(i); bounds != originalLimits_.end()) {
            const std::string key = fanKey(i, FanKey::minimum);
            const auto bytes = SMCCodec::encodeRPM(static_cast<int64_t>(bounds->second.minimum), usesFloat_);
            if (!write(smc, key, bytes, false)) result.failedWrites.push_back(key);
        }
    }
    result.unanswered = smc.unansweredCalls() != before;
    result.verified = !result.unanswered && verifyAutomatic(smc, count);
    return result;
}

// The fans named by the limits an earlier run kept: that run forced no
// other, and a machine not known yet tells none.
std::vector<int> HelperController::keptFans() const {
    std::vector<int> fans;
    if (!store_) return fans;
    if (const auto kept = store_->load())
        for (const auto& [fan, limits] : kept->fans)
            if (fan >= 0 && fan <= maxFanIndex) fans.push_back(fan);
    return fans;
}

// Judged only by what the SMC reads back, never by the write results.
bool HelperController::verifyAutomatic(HelperSMC& smc, int fanCount) {
    for (int i = 0; i < fanCount; ++i) {
        const auto bounds = originalLimits_.find(i);
        if (usesFloat_) {
            const auto mode = smc.number(fanKey(i, FanKey::mode));
            if (!mode || *mode != 0) return false;
        } else if (bounds == originalLimits_.end()) {
            return false;
        }
        if (bounds != originalLimits_.end()) {
            const auto minimum = smc.number(fanKey(i, FanKey::minimum));
            // Written so that a NaN reading fails too.
            if (!minimum || !(std::fabs(*minimum - bounds->second.minimum) <= minimumTolerance)) return false;
        }
    }
    // Fans that were there at start and are gone now cannot be checked.
    if (fanCount == 0 && !originalLimits_.empty()) return false;

    const auto offOrAbsent = [&](std::string_view key) {
        const auto value = smc.number(key);
        return !value || *value == 0;
    };
    return offOrAbsent(SMCKey::fanTestMode) && offOrAbsent(SMCKey::forcedFanMask);
}

bool HelperController::restoreAutomatic() {
    const Restoration result = writeAutomatic();
    // Retries run every second; only a change of outcome is worth a line.
    if (lastRecoveryResult_ != result.verified) {
        if (result.verified)
            log_.notice(category, "Automatic recovery verified");
        else
            log_.error(category,
                       "Automatic recovery not verified" + describe(result.failedWrites) + "; retrying every second");
    }
    lastRecoveryResult_ = result.verified;
    if (result.verified) forgetOriginalLimits();
    return result.verified;
}

std::string HelperController::describe(const std::vector<std::string>& failedWrites) {
    if (failedWrites.empty()) return {};
    return " (failed writes: " + text::join(failedWrites, ", ") + ")";
}

HelperControlStatus HelperController::controlStatus() {
    HelperControlStatus status;
    status.version = HelperProtocol::helperVersion;
    if (smc_ && known_) {
        const int count = currentFanCount();
        for (int i = 0; i < count; ++i) {
            status.fans.push_back(HelperControlStatus::Fan{
                i,
                finite(smc_->number(fanKey(i, FanKey::mode))),
                finite(smc_->number(fanKey(i, FanKey::target))),
                finite(smc_->number(fanKey(i, FanKey::actual))),
            });
        }
    }
    status.leaseActive = safety_.leaseDeadline().has_value();
    status.recoveryVerified = safety_.recoveryVerified();
    return status;
}

void HelperController::tick(std::optional<double> at) {
    if (smc_ && !known_) learnMachine(false);
    safety_.tick(at ? *at : now_());
    if (orphanRestorePending_ && !safety_.owner() && !safety_.recoveryLatched())
        orphanRestorePending_ = !restoreAutomatic();
}

void HelperController::disconnected(const Uuid& connection) {
    if (safety_.owner() == connection) log_.notice(category, "Controlling connection closed; restoring Automatic");
    safety_.disconnected(connection);
}

void HelperController::withdrawControl(std::string_view reason) {
    if (!safety_.owner()) return;
    log_.notice(category, std::string(reason) + "; restoring Automatic");
    safety_.recover();
}

void HelperController::rejectedPeer(std::string_view peer) {
    log_.error(category, "Rejected XPC peer " + std::string(peer) + ": code signature requirement not met");
}

bool HelperController::terminate(int32_t signal, double deadline, const Sleep& sleep) {
    log_.notice(category, "Signal " + std::to_string(signal) + ": restoring Automatic before exit");
    return restoreBeforeExit(deadline, sleep);
}

// The service manager kills a helper that takes too long to go, so the
// hand-back has one deadline. Writes the SMC does not answer are sent all
// the same, in order, and it carries them out once it answers, the helper
// gone or not; the next helper's start hands back whatever is still forced
// (the kept limits say so).
bool HelperController::restoreBeforeExit(double deadline, const Sleep& sleep) {
    const double began = now_();
    if (smc_) smc_->lastCallsBy(std::chrono::steady_clock::now() + rt::fromSeconds(std::max(deadline - began, 0.0)));
    Restoration last;
    int attempts = 0;
    for (;;) {
        ++attempts;
        last = writeAutomatic(true);
        // A machine this run never learned: what needed none of its facts is
        // sent; once the SMC answers that, it is asked the rest (within the
        // deadline, as every call now) and the hand-back is made whole.
        if (!known_ && smc_ && !last.unanswered)
            if (auto facts = readMachine()) {
                adopt(std::move(*facts));
                last = writeAutomatic(true);
            }
        if (last.verified) {
            log_.notice(category, "Automatic restored before exit (attempt " + std::to_string(attempts) + ")");
            forgetOriginalLimits();
            return true;
        }
        // Writes without an answer wait with the SMC: more would only queue
        // behind them.
        if (last.unanswered || !known_ || !sleep || now_() + exitRetryDelay >= deadline) break;
        sleep(exitRetryDelay);
    }
    if (last.unanswered) {
        log_.error(category, "Could not restore Automatic before exit: the SMC did not answer before the deadline" +
                                 describe(last.failedWrites));
    } else {
        log_.error(category, "Automatic recovery before exit could not be verified after " +
                                 std::to_string(attempts) + " attempts" + describe(last.failedWrites));
    }
    return false;
}

}  // namespace zel
