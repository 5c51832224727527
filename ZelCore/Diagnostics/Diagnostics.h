#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/BlockingPool.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Executor.h"
#include "Platform/System/SystemServices.h"
#include "ZelCore/Diagnostics/ChildProcess.h"
#include "ZelCore/Hardware/HardwareInfo.h"

namespace zel {

class SMC;

// The four health verdicts of the machine: the cause of the last shutdown,
// the fans, the temperature sensors and the internal battery. Each is a short
// text for the user and a good/not-good flag. Nothing here throws: a source
// that cannot be read gives the neutral verdict.
//
// The fan verdict keeps, per fan, the concern it is watching, so a fan is
// reported only when the concern lasts over several samples and 10 s. The
// fan operations and the once-per-run log query are main-thread calls;
// the const reads (rawInteger, lastShutdown, sensorStatus, batteryHealth,
// alternateShutdownCause) may run anywhere, and since they wait on the
// machine the application runs them on its sampling queue.
class Diagnostics final {
public:
    struct ShutdownResult {
        int64_t code = 0;  // the SMC's shutdown code, or -1 for a cause from the system log
        std::string cause;
        bool isGood = false;
        bool operator==(const ShutdownResult&) const = default;
    };
    struct StatusResult {
        std::string text;
        bool isGood = false;
        bool operator==(const StatusResult&) const = default;
    };
    struct BatteryResult {
        std::string text;
        bool isGood = false;
        bool operator==(const BatteryResult&) const = default;
    };
    // One fan as the fan controller lists it.
    struct Fan {
        std::string name;
        std::string longName;
        int64_t number = 0;
        int64_t actualRPM = 0;
    };

    // How the system log tool is run: the program (by default the platform's
    // log tool, looked up at each query) and the bounds on one run.
    struct LogToolOptions {
        std::optional<std::string> path;
        ChildProcessLimits limits;
    };

    // `smc` absent: every SMC reading is the neutral one. `system` gives the
    // boot time, the power sources and the battery's registry entry; `clocks`
    // the wall time that sets the log window. Both must outlive the object;
    // a query started with requestAlternateShutdownCause() needs neither.
    Diagnostics(std::shared_ptr<SMC> smc, HardwareInfo hardware,
                std::shared_ptr<platform::SystemServices> system = platform::SystemServices::machine(),
                const rt::Clocks& clocks = rt::Clocks::system(), LogToolOptions logTool = {});

    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    const std::shared_ptr<SMC>& smc() const { return smc_; }
    const HardwareInfo& hardware() const { return hardware_; }

    // From the SMC key "MSSD".
    ShutdownResult lastShutdown() const;
    static ShutdownResult shutdownCause(int64_t code);
    static const std::map<int64_t, std::string>& shutdownCauses();

    // The cause named by the last boot-fault entry of the system log since
    // this boot; absent when there is none or the log cannot be read. Blocks
    // while the log tool runs (at most the tool's time limit): never on the
    // main thread.
    std::optional<ShutdownResult> alternateShutdownCause() const;
    // The same from the tool's output as printed.
    static std::optional<ShutdownResult> causeFromLogOutput(std::string_view output);
    // The text that follows "boot faults" in a log line.
    static std::optional<ShutdownResult> classifyBootFaults(std::string_view text);

    // The first call runs alternateShutdownCause() on `pool` and hands the
    // result to `done` on `mainLoop`; any later call does nothing and returns
    // false, so the log is read at most once per run. The work keeps no
    // reference to this object, its clocks or the main loop: when the loop
    // is gone by then, `done` is dropped uncalled. `done` must hold what it
    // needs itself (weakly where it may be gone). Main thread only.
    bool requestAlternateShutdownCause(rt::Executor& mainLoop, std::function<void(std::optional<ShutdownResult>)> done,
                                       rt::BlockingPool& pool = rt::BlockingPool::shared());

    // Reads the fan-fault bits ("FBAD" on machines with floating-point fan
    // keys, "MSSF" on the others; none on the exempt models) and evaluates.
    StatusResult fanStatus(const std::vector<Fan>& fans, bool usesTerminatorChip,
                           const std::map<int64_t, int64_t>& requestedRPMs,
                           const std::set<int64_t>& unavailableFanNumbers, int thermalState,
                           std::optional<double> highestTemperature, double sampleTime, double maxSampleGap);
    StatusResult evaluateFanStatus(const std::vector<Fan>& fans, int64_t faultBits,
                                   const std::map<int64_t, int64_t>& requestedRPMs,
                                   const std::set<int64_t>& unavailableFanNumbers, int thermalState,
                                   std::optional<double> highestTemperature, double sampleTime, double maxSampleGap);
    static const std::set<std::string>& fanDiagnosticExemptModels();
    // The key of the fan-fault bits fanStatus reads; none on the exempt models.
    std::optional<std::string_view> fanFaultKey(bool usesTerminatorChip) const;

    // From the SMC key "SBF ".
    StatusResult sensorStatus() const;

    BatteryResult batteryHealth() const;
    static std::string batteryString(const std::optional<std::string>& health,
                                     const std::optional<std::string>& condition,
                                     const std::optional<std::vector<std::string>>& failures, int64_t cycleCount);

    // The key's first one to four bytes as a big-endian number; 0 on any failure.
    int64_t rawInteger(std::string_view key) const;

private:
    enum class FanConcern { requested, thermal, unavailable };
    struct FanObservation {
        FanConcern concern;
        double started;
        double lastSample;
        int64_t count;
    };

    const std::shared_ptr<SMC> smc_;
    const HardwareInfo hardware_;
    const std::shared_ptr<platform::SystemServices> system_;
    const rt::Clocks& clocks_;
    const LogToolOptions logTool_;
    std::map<int64_t, FanObservation> fanObservations_;
    bool alternateCauseRequested_ = false;
};

}  // namespace zel
