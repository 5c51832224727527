/*
 * Turns hardware readings into diagnostic results for the user: a last-shutdown cause from a
 * controller integer, an alternate cause parsed from the system log, and fan, sensor and battery
 * status. rawInteger is the shared reader for controller keys and yields 0 whenever a key cannot
 * be read. The log path runs an outside tool through runCapturingOutput over a window reaching
 * back to boot, keeps the last line naming boot faults, and classifies the tokens after that
 * marker. Fan status is stateful: fanObservations_ persists between calls, so a zero-speed concern
 * is reported only after it lasts.
 */
#include "ZelCore/Diagnostics/Diagnostics.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"
#include "Platform/System/LogTool.h"
#include "SMCKit/SMC.h"
#include "SMCKit/SMCKeys.h"

namespace zel {

namespace {

// One known boot-fault token, the cause text shown for it, and whether that cause counts as an
// ordinary stop.
struct BootFault {
    std::string_view token;
    std::string_view cause;
    bool isGood;
};

// In priority order: when a line names several faults, the first listed wins.
constexpr std::array<BootFault, 23> kBootFaults{{
    {"cpu_therm", "Forced - CPU temperature over limit", false},
    {"gpu_therm", "Forced - GPU temperature over limit", false},
    {"ntc_shdn", "Forced - Ninja Shutdown", false},
    {"sochot", "Forced - SOC temperature over limit", false},
    {"ov", "Forced - Battery failure / over voltage", false},
    {"uv", "Forced - Battery failure / under voltage", false},
    {"oc", "Forced - Battery failure / over current", false},
    {"ot", "Forced - Battery failure / over temperature", false},
    {"sgpio", "Forced - Issue with SGPIO", false},
    {"vdd_hi_and_chg_pok", "Forced - Power supply failure / over voltage", false},
    {"chg_pok_fall", "Forced - Power supply failure / voltage falling", false},
    {"spmi", "Forced - Issue with SPMI", false},
    {"remote_pmic", "Forced - Power management circuit", false},
    {"crash", "Forced - Kernel panic", false},
    {"force_off", "Forced - Unknown", false},
    {"upc_reset", "Forced - UPC Reset", false},
    {"sstate", "Forced - Possible issue with the memory (RAM)", false},
    {"btn_rst", "Normal - Power button pressed for more than 4 seconds", true},
    {"btn_shdn", "Normal - Hardware initiated shutdown", true},
    {"backpow", "Normal - Back power pressed for more than 4 seconds", true},
    {"dbg_rst", "Normal - Restarted", true},
    {"rst", "Normal - Restarted", true},
    {"por", "Automatic - Power on reset", false},
}};

// Matched case-insensitively by endOfMarker. It must stay lowercase ASCII, because each folded
// code point of a line is compared with one byte of it.
constexpr std::string_view kBootFaultsMarker = "boot faults";
// Asks the log tool for messages whose image path and message text contain the two quoted strings,
// ignoring case.
constexpr const char* kLogPredicate =
    R"(processImagePath CONTAINS[c] "DumpPanic" && eventMessage CONTAINS[c] "boot faults")";

icu::UnicodeString fromUTF8(std::string_view bytes) {
    // Ill-formed sequences become U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
}

// toUTF8String appends to its argument, so the result starts from an empty string.
std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Where the first case-insensitive occurrence of "boot faults" in `line`
// ends (a UTF-16 offset), compared code point by code point after case
// folding, so the offset maps straight back into the line.
std::optional<int32_t> endOfMarker(const icu::UnicodeString& line) {
    // folded holds one case-folded code point per character, and ends[k] is the UTF-16 offset just
    // past character k. A match can then be mapped back to an offset even when surrogate pairs
    // come before it.
    std::vector<UChar32> folded;
    std::vector<int32_t> ends;
    for (int32_t i = 0; i < line.length();) {
        const UChar32 c = line.char32At(i);
        i += U16_LENGTH(c);
        folded.push_back(u_foldCase(c, U_FOLD_CASE_DEFAULT));
        ends.push_back(i);
    }
    const size_t n = kBootFaultsMarker.size();
    // Checks every start position. Example: "X Boot Faults: ov" folds to "x boot faults: ov". The
    // match starts at character 2 and spans 11 characters, so ends[12] = 13 is returned, which
    // points at the colon.
    for (size_t start = 0; start + n <= folded.size(); ++start) {
        size_t k = 0;
        while (k < n && folded[start + k] == static_cast<UChar32>(kBootFaultsMarker[k])) ++k;
        if (k == n) return ends[start + n - 1];
    }
    return std::nullopt;
}

std::optional<Diagnostics::ShutdownResult> queryLog(platform::SystemServices* system, rt::WallTime now,
                                                    const Diagnostics::LogToolOptions& options) {
    // Without system services or a boot time there is no window to ask for, so there is no result.
    if (!system) return std::nullopt;
    const auto boot = system->sysctlTimeValue("kern.boottime");
    if (!boot) return std::nullopt;
    // The window spans boot to now in whole seconds. For example, now 1000.4 s after the epoch
    // with boot at 400 gives "600s".
    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    char window[64];
    std::snprintf(window, sizeof window, "%.0fs", nowSeconds - static_cast<double>(boot->seconds));

    // An explicit tool path in the options overrides the platform default.
    const std::string tool = options.path.value_or(platform::logToolPath());
    const auto output =
        runCapturingOutput(tool, {"show", "--predicate", kLogPredicate, "--last", window}, options.limits);
    // A tool that fails to start, times out or writes past the output limit yields no result
    // rather than a partial parse.
    if (!output) return std::nullopt;
    return Diagnostics::causeFromLogOutput(*output);
}

}  // namespace

// smc and system may be null; each reader then falls back to 0, no sources or no log result.
Diagnostics::Diagnostics(std::shared_ptr<SMC> smc, HardwareInfo hardware,
                         std::shared_ptr<platform::SystemServices> system, const rt::Clocks& clocks,
                         LogToolOptions logTool)
    : smc_(std::move(smc)),
      hardware_(std::move(hardware)),
      system_(std::move(system)),
      clocks_(clocks),
      logTool_(std::move(logTool)) {}

int64_t Diagnostics::rawInteger(std::string_view key) const {
    // Every failure reads as 0, the same as a real zero value: no controller, key text that does
    // not parse, or a read that throws.
    if (!smc_) return 0;
    const auto code = SMCKeyCode::fromText(key);
    if (!code) return 0;
    std::vector<uint8_t> bytes;
    try {
        bytes = smc_->read(*code).bytes;
    } catch (const std::exception&) {
        return 0;
    }
    uint32_t value = 0;
    // Reads big-endian over at most the first four bytes. For example, {0x01, 0x02} gives 258, and
    // any bytes past the fourth are ignored.
    for (size_t i = 0; i < bytes.size() && i < 4; ++i) value = value << 8 | bytes[i];
    return value;
}

// ---- Last shutdown ----

const std::map<int64_t, std::string>& Diagnostics::shutdownCauses() {
    // Keyed by the raw code. The map is built once on first use and shared by every caller.
    static const std::map<int64_t, std::string> causes{
        {0x07, "Normal - Hardware initiated shutdown"},
        {0x05, "Normal - Software initiated shutdown"},
        {0x03, "Normal - Power button pressed for more than 4 seconds"},
        {0x02, "Automatic - Power supply disconnected"},
        {0x01, "Normal - Warm reset"},
        {0x00, "Normal"},
        {0xFE, "Forced - Power may have been lost"},
        {0xFD, "Forced - Temperature above threshold"},
        {0xFC, "Forced - Fan sensor"},
        {0xEC, "Forced - BridgeOS (T2 chip) initiated shutdown"},
        {0xE2, "Forced - Temperature over limit"},
        {0xD8, "PSU Warm Reset"},
        {0xCE, "Forced - Unknown code"},
        {0xC4, "Automatic - Battery fully drained"},
        {0xF2, "Forced - Electrical spike or surge"},
        {0xFF, "Forced - Ninja Shutdown"},
        {0xC2, "Forced - Ninja Restart"},
        {0xBA, "Forced - Palm rest temperature over limit"},
        {0xB9, "Forced - Memory temperature over limit"},
        {0xB8, "Forced - Heatpipe temperature over limit"},
        {0xB6, "Forced - Battery temperature over limit"},
        {0xB5, "Forced - Power supply communication issue"},
        {0xB3, "STOP_CAUSE_TEMP_MANUAL_CODE"},
        {0xB2, "Forced - Power current outside limit"},
        {0xB1, "Forced - Battery current outside limit"},
        {0xAF, "Forced - Thermal shutdown for over limit temperatures"},
        {0xAE, "STOP_CAUSE_TEMP_SKIN_CODE"},
        {0xAC, "STOP_CAUSE_TEMP_BACKUP_CODE"},
        {0xAB, "STOP_CAUSE_TEMP_SKIN_BOTHBAD_CODE"},
        {0xAA, "Forced - CPU ambient temperature over limit"},
        {0xA1, "Forced - CPU temperature over limit"},
        {0x9C, "Forced - Power supply temperature over limit"},
        {0x9B, "Forced - LCD temperature over limit"},
        {0x9A, "Forced - Power failure"},
        {0x99, "Forced - Battery failure / under voltage"},
        {0x98, "Unknown - May be related to the battery"},
        {0x94, "Unknown - May be related to the memory (RAM)"},
        {0x90, "Unknown - May be related to a memory (RAM) hardware failure"},
        {0x81, "Forced - Power button was held down or a hardware failure"},
        {0x80, "Forced - Possible issue with the memory (RAM)"},
    };
    return causes;
}

Diagnostics::ShutdownResult Diagnostics::shutdownCause(int64_t code) {
    // Only the codes 0, 1, 3, 5 and 7 are an ordinary stop.
    const auto unsignedCode = static_cast<uint64_t>(code);
    // Goodness depends only on the code, not on the table. Code 0x42 is absent and still not good.
    // A negative code becomes a huge unsigned value and fails the < 8 test.
    const bool isGood = unsignedCode < 8 && ((0xABu >> unsignedCode) & 1u) != 0;
    const auto& causes = shutdownCauses();
    if (const auto it = causes.find(code); it != causes.end()) return {code, it->second, isGood};
    // Unknown codes show both hex and decimal; for example, 0x42 gives "Unknown shutdown code
    // (0x42 / 66)".
    char text[96];
    std::snprintf(text, sizeof text, "Unknown shutdown code (0x%02llX / %lld)", static_cast<unsigned long long>(code),
                  static_cast<long long>(code));
    return {code, text, isGood};
}

// A failed read gives 0, which the table reports as "Normal".
Diagnostics::ShutdownResult Diagnostics::lastShutdown() const { return shutdownCause(rawInteger(SMCKey::lastShutdownCause)); }

// ---- Cause from the system log ----

std::optional<Diagnostics::ShutdownResult> Diagnostics::classifyBootFaults(std::string_view text) {
    if (text.empty()) return std::nullopt;
    icu::UnicodeString lower = fromUTF8(text);
    // Lowering uses the root locale, so no language-specific casing rules apply.
    lower.toLower(icu::Locale::getRoot());

    // Tokens are runs of letters, numbers and "_". A combining mark belongs
    // to the character before it, so "ov" with an accent is not "ov".
    std::set<std::string> tokens;
    icu::UnicodeString token;
    bool inToken = false;
    // Ends the current token. An empty token is never inserted, so marks with nothing before them
    // are dropped.
    auto finish = [&] {
        if (!token.isEmpty()) tokens.insert(toUTF8(token));
        token.remove();
        inToken = false;
    };
    for (int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        i += U16_LENGTH(c);
        const uint32_t category = U_GET_GC_MASK(c);
        // Example: "sochot, ov;rst" yields the tokens sochot, ov and rst. "dbg_rst" stays one
        // token, so it does not also match "rst".
        if (u_isalpha(c) || (category & U_GC_N_MASK) != 0 || c == '_') {
            token.append(c);
            inToken = true;
        } else if ((category & U_GC_M_MASK) != 0) {
            if (inToken) token.append(c);
        } else {
            finish();
        }
    }
    finish();

    // Table order decides, not text order. For tokens {rst, ov}, "ov" is listed first, so the
    // result is the over-voltage cause with isGood false. Code -1 marks a result that has no
    // controller code.
    for (const auto& fault : kBootFaults) {
        if (tokens.contains(std::string(fault.token)))
            return ShutdownResult{-1, std::string(fault.cause), fault.isGood};
    }
    return std::nullopt;
}

std::optional<Diagnostics::ShutdownResult> Diagnostics::causeFromLogOutput(std::string_view output) {
    const icu::UnicodeString text = fromUTF8(output);
    std::optional<icu::UnicodeString> lastLine;
    std::optional<int32_t> markerEnd;
    // Lines are split on LF only and empty lines are skipped. A CR before the LF stays in the line
    // and acts as a delimiter when tokenizing.
    for (int32_t start = 0; start < text.length();) {
        int32_t end = text.indexOf(char16_t(u'\n'), start);
        if (end < 0) end = text.length();
        if (end > start) {
            icu::UnicodeString line(text, start, end - start);
            // Each later line with the marker replaces the earlier one, so the last boot-faults
            // line in the output is the one classified.
            if (const auto at = endOfMarker(line)) {
                lastLine = std::move(line);
                markerEnd = at;
            }
        }
        start = end + 1;
    }
    if (!lastLine) return std::nullopt;
    // Only the text after the marker is tokenized, so the words of the marker itself never count
    // as tokens.
    return classifyBootFaults(toUTF8(icu::UnicodeString(*lastLine, *markerEnd)));
}

std::optional<Diagnostics::ShutdownResult> Diagnostics::alternateShutdownCause() const {
    // Runs the tool on the calling thread, blocking for up to the configured time limit.
    return queryLog(system_.get(), clocks_.wall(), logTool_);
}

bool Diagnostics::requestAlternateShutdownCause(rt::Executor& mainLoop,
                                                std::function<void(std::optional<ShutdownResult>)> done,
                                                rt::BlockingPool& pool) {
    // One request per object: later calls return false and never call done, even after the first
    // request has finished.
    if (alternateCauseRequested_) return false;
    alternateCauseRequested_ = true;
    // The work holds copies and handles only: this object, its clocks and
    // the main loop may all be gone by the time it ends. The log window is
    // taken from the wall time of the request plus the time the work waited.
    const rt::WallTime requested = clocks_.wall();
    const auto queued = std::chrono::steady_clock::now();
    pool.post([system = system_, requested, queued, options = logTool_, main = mainLoop.handle(),
               done = std::move(done)]() mutable {
        // Time spent queued is added to the request's wall time, so the window still reaches back
        // to boot when the work finally runs.
        const auto waited = std::chrono::duration_cast<rt::WallTime::duration>(std::chrono::steady_clock::now() - queued);
        auto result = queryLog(system.get(), requested + waited, options);
        // done always runs on the main loop, through its handle, whether or not a result was
        // found.
        main.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
    return true;
}

// ---- Fans ----

const std::set<std::string>& Diagnostics::fanDiagnosticExemptModels() {
    static const std::set<std::string> models{"Mac13,1", "Mac13,2", "Mac14,7", "Mac14,2"};
    return models;
}

std::optional<std::string_view> Diagnostics::fanFaultKey(bool usesTerminatorChip) const {
    if (fanDiagnosticExemptModels().contains(hardware_.modelIdentifier)) return std::nullopt;
    return usesTerminatorChip ? SMCKey::fanFaults : SMCKey::fanFaultsFixedPoint;
}

Diagnostics::StatusResult Diagnostics::fanStatus(const std::vector<Fan>& fans, bool usesTerminatorChip,
                                                 const std::map<int64_t, int64_t>& requestedRPMs,
                                                 const std::set<int64_t>& unavailableFanNumbers, int thermalState,
                                                 std::optional<double> highestTemperature, double sampleTime,
                                                 double maxSampleGap) {
    const auto faultKey = fanFaultKey(usesTerminatorChip);
    // An exempt model or an unreadable key gives 0 fault bits, so the status then rests on speed
    // observations alone.
    const int64_t faultBits = faultKey ? rawInteger(*faultKey) : 0;
    return evaluateFanStatus(fans, faultBits, requestedRPMs, unavailableFanNumbers, thermalState, highestTemperature,
                             sampleTime, maxSampleGap);
}

Diagnostics::StatusResult Diagnostics::evaluateFanStatus(const std::vector<Fan>& fans, int64_t faultBits,
                                                         const std::map<int64_t, int64_t>& requestedRPMs,
                                                         const std::set<int64_t>& unavailableFanNumbers,
                                                         int thermalState, std::optional<double> highestTemperature,
                                                         double sampleTime, double maxSampleGap) {
    // Drops observations of fans no longer in the list, so a fan that reappears starts a fresh
    // run.
    std::erase_if(fanObservations_, [&](const auto& entry) {
        for (const auto& fan : fans)
            if (fan.number == entry.first) return false;
        return true;
    });

    std::vector<std::string> thermal, requested, unavailable;
    bool stillChecking = false;
    for (const auto& fan : fans) {
        std::optional<FanConcern> concern;
        // Concern priority: a missing reading comes first; any positive speed clears the concern;
        // then thermal state 2 or 3; then a requested speed of at least 1 RPM. A fan at 0 RPM with
        // none of these has no concern.
        if (unavailableFanNumbers.contains(fan.number)) {
            concern = FanConcern::unavailable;
        } else if (fan.actualRPM > 0) {
        } else if (thermalState == 2 || thermalState == 3) {
            concern = FanConcern::thermal;
        } else if (const auto it = requestedRPMs.find(fan.number); it != requestedRPMs.end() && it->second >= 1) {
            concern = FanConcern::requested;
        }
        if (!concern) {
            fanObservations_.erase(fan.number);
            continue;
        }

        // A new run starts with a new concern, or when samples went backwards
        // or paused too long; the same sample judged again is not counted twice.
        const auto it = fanObservations_.find(fan.number);
        // Example with maxSampleGap 6: thermal samples at t = 0, 5 and 10 give counts 1, 2 and 3
        // with started 0, so the fan is reported at t = 10. A next sample at t = 17 would instead
        // start a new run with count 1.
        const bool newRun = it == fanObservations_.end() || it->second.concern != *concern ||
                            sampleTime < it->second.lastSample || sampleTime - it->second.lastSample > maxSampleGap;
        FanObservation observation = newRun ? FanObservation{*concern, sampleTime, sampleTime, 0} : it->second;
        // Repeating sample t = 10 leaves the count at 3. A new run always counts its first sample,
        // because its count starts at 0.
        const bool sameSample = !newRun && observation.count != 0 && sampleTime <= observation.lastSample;
        if (!sameSample) ++observation.count;
        observation.lastSample = sampleTime;
        fanObservations_[fan.number] = observation;

        // Needs both three distinct samples and 10 units of elapsed sample time. Until then the
        // fan only sets stillChecking.
        if (observation.count >= 3 && sampleTime - observation.started >= 10) {
            auto& list = *concern == FanConcern::thermal     ? thermal
                         : *concern == FanConcern::requested ? requested
                                                             : unavailable;
            list.push_back(fan.name);
        } else {
            stillChecking = true;
        }
    }

    // Hardware fault bits override every observation above. Bit n names the fan numbered n; for
    // example, bits 0b101 list fans 0 and 2 by long name.
    if (faultBits != 0) {
        std::vector<std::string> faulty;
        for (const auto& fan : fans) {
            // The 0 to 63 range keeps the shift within 64 bits. If no listed fan matches a set
            // bit, the generic sentence remains.
            if (fan.number >= 0 && fan.number <= 63 && ((static_cast<uint64_t>(faultBits) >> fan.number) & 1u) != 0)
                faulty.push_back(fan.longName);
        }
        std::string text = "The hardware reports a fan fault";
        text += faulty.empty() ? "." : ": " + text::join(faulty, ", ") + ".";
        return {text, false};
    }

    std::vector<std::string> sentences;
    if (!thermal.empty()) {
        std::string s = "Fans remain at 0 RPM while the system reports high thermal pressure";
        // The temperature clause appears only for a finite positive reading, rounded; for example,
        // 97.6 shows as 98 °C.
        if (highestTemperature && std::isfinite(*highestTemperature) && *highestTemperature > 0) {
            char clause[64];
            std::snprintf(clause, sizeof clause, " (hottest sensor %.0f \u00B0C)", *highestTemperature);
            s += clause;
        }
        sentences.push_back(s + ": " + text::join(thermal, ", ") + ".");
    }
    if (!requested.empty())
        sentences.push_back("Fans remain at 0 RPM despite a requested speed: " + text::join(requested, ", ") +
                            ". Check fan control and the background helper.");
    if (!unavailable.empty())
        sentences.push_back("Fan speed readings are unavailable: " + text::join(unavailable, ", ") +
                            ". A missing reading does not confirm a stopped fan.");
    // Concern sentences follow a fixed order: thermal, then requested, then unavailable, joined by
    // spaces.
    if (!sentences.empty()) return {text::join(sentences, " "), false};

    if (fans.empty()) return {"Unavailable - No fans were detected.", true};
    // stillChecking reaches the user only when no concern has matured and no fault bit is set.
    if (stillChecking) return {"Checking fan response and speed readings\u2026", true};
    std::vector<std::string> idle;
    // Zero-speed fans that get this far have no concern, so a stopped fan at low load reads as
    // idle.
    for (const auto& fan : fans)
        if (fan.actualRPM == 0) idle.push_back(fan.name);
    if (!idle.empty())
        return {"Idle under system control: " + text::join(idle, ", ") + ". Zero RPM can be normal at low load.", true};
    if (fans.size() == 1) return {"The fan appears to be working properly.", true};
    return {"Fans appear to be working properly.", true};
}

// ---- Sensors ----

Diagnostics::StatusResult Diagnostics::sensorStatus() const {
    // A failed read gives 0 and so the good result.
    const int64_t bits = rawInteger(SMCKey::batteryFlags);
    if (bits == 0) return {"Temperature sensors appear to be working properly.", true};
    std::vector<std::string> groups;
    // Only bits 0 to 5 are named; for example, bits 0b100001 give "sensor group 0, sensor group
    // 5".
    for (int n = 0; n <= 5; ++n)
        if ((bits >> n) & 1) groups.push_back("sensor group " + std::to_string(n));
    return {"These sensors may not be working properly: " + text::join(groups, ", "), false};
}

// ---- Battery ----

Diagnostics::BatteryResult Diagnostics::batteryHealth() const {
    // Without an internal battery the result is good, and no power source is consulted.
    if (!hardware_.hasInternalBattery) return {"This Mac does not have an internal battery.", true};

    std::optional<std::string> health, condition;
    std::optional<std::vector<std::string>> failures;
    bool serviceStateListed = false;
    const auto sources = system_ ? system_->powerSources() : std::nullopt;
    // Only the first description typed InternalBattery is read; non-objects and other types are
    // skipped.
    for (const auto& description : sources.value_or(std::vector<Json>{})) {
        if (!description.is_object()) continue;
        const auto type = description.find("Type");
        if (type == description.end() || *type != "InternalBattery") continue;
        auto text = [&](const char* key) -> std::optional<std::string> {
            const auto it = description.find(key);
            if (it == description.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        health = text("BatteryHealth");
        condition = text("BatteryHealthCondition");
        if (const auto modes = description.find("BatteryFailureModes");
            modes != description.end() && modes->is_array()) {
            std::vector<std::string> names;
            for (const auto& mode : *modes)
                if (mode.is_string()) names.push_back(mode.get<std::string>());
            // Failure modes are kept only when every entry is a string; a single non-string entry
            // discards the whole list.
            if (names.size() == modes->size()) failures = std::move(names);
        }
        serviceStateListed = description.contains("Battery Service State");
        break;
    }

    // A health value outside Good, Fair and Poor is remapped. It becomes Fair with Service
    // Recommended when the service state key is present, otherwise Good. An absent health stays
    // absent.
    if (health && *health != "Good" && *health != "Fair" && *health != "Poor") {
        if (serviceStateListed) {
            health = "Fair";
            condition = "Service Recommended";
        } else {
            health = "Good";
        }
    }

    int64_t cycleCount = 0;
    // A missing or non-integer cycle count stays 0, which batteryString omits.
    if (const auto count = system_ ? system_->registryProperty("AppleSmartBattery", "CycleCount") : std::nullopt) {
        try {
            cycleCount = json::as<int64_t>(*count);
        } catch (const std::exception&) {
        }
    }

    // The result is good when health is Good or absent.
    return {batteryString(health, condition, failures, cycleCount), !health || *health == "Good"};
}

std::string Diagnostics::batteryString(const std::optional<std::string>& health,
                                       const std::optional<std::string>& condition,
                                       const std::optional<std::vector<std::string>>& failures, int64_t cycleCount) {
    const std::string h = health.value_or("");
    const std::string c = condition.value_or("");
    std::string text = "Condition: ";
    // Example: health Fair, condition Service Recommended, failures {X} and 412 cycles give
    // "Condition: Fair - Service Recommended , (X) , Charge Cycle Count: 412".
    if (!h.empty() && !c.empty())
        text += h + " - " + c;
    else if (!h.empty())
        text += h;
    else if (!c.empty())
        text += c;
    else
        text += "Unavailable";
    // Failure modes are listed whenever health is not Good, including when health is absent.
    if (failures && !failures->empty() && h != "Good") text += " , (" + text::join(*failures, ", ") + ")";
    if (cycleCount != 0) text += " , Charge Cycle Count: " + std::to_string(cycleCount);
    return text;
}

}  // namespace zel
