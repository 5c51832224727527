#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "HIDThermal/HIDThermal.h"
#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Runtime/Executor.h"
#include "Platform/System/SystemServices.h"
#include "ZelApp/Core/Store/HelperInstaller.h"
#include "ZelApp/Core/Store/HelperLink.h"
#include "ZelCore/Diagnostics/Diagnostics.h"
#include "ZelCore/Fans/FanController.h"
#include "ZelCore/Hardware/HardwareInfo.h"
#include "ZelCore/Logging/CSVLogger.h"
#include "ZelCore/Sensors/SensorCatalog.h"
#include "ZelCore/Sensors/SensorReader.h"
#include "ZelCore/Sensors/SensorSampler.h"
#include "ZelCore/Settings/AppSettings.h"

namespace zel {

class SMC;
class NotificationManager;

// What the model is built from. machine() gives the program's: the machine's
// SMC, HID sensors and system services and the real helper client; tests
// put doubles in any of them.
struct AppModelEnvironment {
    rt::Executor* mainLoop = nullptr;
    AppSettings* settings = nullptr;
    HardwareInfo hardware;
    std::shared_ptr<platform::SystemServices> system;
    // Absent: no SMC connection. Without `openSMC` it is asked for the fans
    // and their speeds at once, on the thread that makes the model (tests).
    std::shared_ptr<SMC> smc;
    // Set: the machine is asked later, on the sampler's queue, never on the
    // main loop: the hardware facts from `system`, the SMC from this (it
    // may throw SMCError) and the fans through it, asked again at each tick
    // until the machine answers all of it; `hardware` and `smc` stand until
    // then. The model waits for that answer at most `machineStartWait`
    // when it is made, so that a machine that answers shows whole at once.
    std::function<std::shared_ptr<SMC>()> openSMC;
    std::chrono::milliseconds machineStartWait{1000};
    std::shared_ptr<HIDThermal> hid;
    std::unique_ptr<AppHelper> helper;
    // Empty: the standard read over the model's sensor reader.
    SensorSampler::ReadFunction read;
    Diagnostics::LogToolOptions logTool;
    DiagnosticLog* log = nullptr;
    // Where alerts go; absent: the shared manager, once start-up has
    // configured it (before that, samples raise nothing).
    NotificationManager* notifications = nullptr;

    static AppModelEnvironment machine(rt::Executor& mainLoop);
};

// The live monitoring and cooling model: it owns the hardware-facing
// services, samples on its timer and runs the fixed chain of work after
// every sample, ending in onUpdate. Plain, not observable: the store's
// revision tells views to read it again. Main loop only.
class AppModel {
public:
    // One choice of the menu-bar temperature readout; absent in a list is a separator.
    struct MenuBarTempEntry {
        enum class Kind { sensor, computerAverage, highest, averageCPU, highestCPU };
        Kind kind;
        std::optional<Sensor> sensor;
        bool operator==(const MenuBarTempEntry&) const = default;
    };

    static constexpr double diagnosticsInterval = 300;  // seconds
    static constexpr std::string_view checkingText = "Checking...";
    // Timer ticks that find the last read still running before the
    // readings count as paused.
    static constexpr int pausedAfterMissedTicks = 3;
    static constexpr std::string_view readingsPausedText = "Readings paused — your Mac is not answering.";
    // What follows it where there is room: nothing is for the user to do.
    static constexpr std::string_view readingsResumeText = "Readings resume by themselves when your Mac answers.";

    explicit AppModel(AppModelEnvironment environment);
    ~AppModel();

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // --- The services it owns ---
    AppSettings& settings() { return settings_; }
    const HardwareInfo& hardware() const { return hardware_; }
    const std::shared_ptr<SMC>& smc() const { return smc_; }
    const std::shared_ptr<HIDThermal>& hid() const { return hid_; }
    SensorReader& reader() { return *reader_; }
    AppHelper& helper() { return *helper_; }
    FanController& controller() { return *controller_; }
    Diagnostics& diagnostics() { return *diagnostics_; }
    rt::Executor& mainLoop() { return loop_; }
    DiagnosticLog& log() { return log_; }
    const std::shared_ptr<platform::SystemServices>& system() const { return system_; }

    // --- Operations ---

    // Once, at launch: the sampling timer (which samples at once), the
    // diagnostics and their 300-second timer.
    void start();
    // Replaces the sampling timer with one of "updateIntervalSecs" and samples now.
    void scheduleTimer();
    // One sampling tick; skipped while the previous read is still running.
    void update();
    // The diagnostics are read with the next sample, which this asks for.
    void updateAllDiagnostics();
    // Once the helper runs: releases its lease and latch and applies the
    // saved mode, or hands the fans back after a remote session that did
    // not end cleanly.
    void applyInitialMode();
    // Refused (silently) for any type but system unless the helper runs.
    void setFanControlType(FanControlType type);
    // Whether the fans may be driven as `type` now: System always, any
    // other once the fans are known and the helper lets this user.
    bool mayDriveFansAs(FanControlType type) const;
    // The store changed the fan control on the controller: the fan
    // diagnostic follows, and a sample is asked for (its onUpdate tells).
    void controlApplied();
    // The controller's preferences with "useManualInsteadOfMax",
    // "useAutoBoostInsteadOfAutoMax" and "linkFanSpeeds" as stored; the
    // others stay the controller's (a mode change leaves the sleep flag to
    // the override settings).
    FanController::Preferences storedModePreferences() const;
    // The same with "turnOffFanControlForSleep" as stored too.
    FanController::Preferences storedPreferences() const;
    // As the last sample read it (false before the first, and without an
    // internal battery); a power source that could not be read keeps it.
    bool isOnBattery() const { return onBattery_; }
    // The operating system's thermal pressure as the last sample read it.
    int thermalState() const { return thermalState_; }
    // The machine has not answered for several ticks: what is shown is the
    // last sample's. Sampling goes on by itself once the read comes back.
    bool readingsPaused() const { return missedTicks_ >= pausedAfterMissedTicks; }
    // The rules and curves of the current sample; also run after a change
    // of rules, curves or profiles.
    void runAutoBoost();

    // The readout's temperature choices: the summaries, then the sensors by
    // kind, a separator between kinds.
    static std::vector<std::optional<MenuBarTempEntry>> menuBarTempEntriesOf(const SensorCatalog& catalog);
    const std::vector<std::optional<MenuBarTempEntry>>& menuBarTempEntries() const { return menuBarTempEntries_; }
    double value(const MenuBarTempEntry& entry) const;
    int64_t menuBarFanRPM(int64_t index) const;

    // --- State read by the store and the views ---
    const SensorCatalog& catalog() const { return catalog_; }
    const std::vector<std::string>& ruleSensorKeys() const { return ruleSensorKeys_; }
    // Each sensor's name as shown, told apart where two share one.
    const std::map<std::string, std::string, std::less<>>& sensorDisplayNames() const { return displayNames_; }
    const std::map<std::string, double, std::less<>>& temps() const { return temps_; }
    // A view may clear it (the temperatures page's reset).
    std::map<std::string, double, std::less<>> maxTemps;
    double averageCPU() const { return averageCPU_; }
    double averageComputer() const { return averageComputer_; }
    double highestCPU() const { return highestCPU_; }
    double highestSensor() const { return highestSensor_; }
    const std::string& highestSensorName() const { return highestSensorName_; }
    const std::string& currentGPUName() const { return currentGPUName_; }
    const std::set<std::string, std::less<>>& seenSensorKeys() const { return seenSensorKeys_; }
    const std::map<int64_t, std::string>& coolingReasons() const { return coolingReasons_; }
    const std::optional<std::string>& ruleSensorWarning() const { return ruleSensorWarning_; }
    const SensorKeySet& referencedSensorKeys() const { return referencedSensorKeys_; }
    const std::set<int64_t>& boostedFans() const { return boostedFans_; }
    bool hadBoost() const { return hadBoost_; }
    const Diagnostics::ShutdownResult& shutdown() const { return shutdown_; }
    const Diagnostics::StatusResult& fanDiagnostic() const { return fanDiagnostic_; }
    const Diagnostics::StatusResult& sensorDiagnostic() const { return sensorDiagnostic_; }
    const Diagnostics::BatteryResult& batteryDiagnostic() const { return batteryDiagnostic_; }
    bool needsRemoteStartupRecovery() const { return needsRemoteStartupRecovery_; }
    int64_t sampleNumber() const { return sampleNumber_; }
    // A read is under way (its readings may predate a change made meanwhile).
    bool isSampling() const;
    std::optional<rt::WallTime> sampledAt() const { return sampledAt_; }
    bool isLoading() const { return isLoading_; }
    double lastFanSampleTime() const { return lastFanSampleTime_; }
    bool hasSampler() const { return sampler_ != nullptr; }
    // The machine's facts and fans are known (at once unless the model asks
    // for them later; see AppModelEnvironment::openSMC).
    bool machineKnown() const { return controller_->fansKnown(); }
    const rt::RepeatingTimer* timer() const { return timer_.active() ? &timer_ : nullptr; }
    const rt::RepeatingTimer* diagnosticsTimer() const { return diagnosticsTimer_.active() ? &diagnosticsTimer_ : nullptr; }

    // Written from outside: the store's per-sample callback, the helper
    // checks and the logging set-up.
    std::function<void()> onUpdate;
    HelperInstaller::State helperState = HelperInstaller::State::notRegistered();
    std::shared_ptr<CSVLogger> csvLogger;

private:
    // What a sample reads of the machine besides the temperatures, on the
    // sampler's queue, so nothing on the main loop waits on the machine.
    struct MachineSample {
        FanController::Readings fans;
        int64_t fanFaultBits = 0;
        std::optional<bool> onBattery;  // none: the power source could not be read
        int thermalState = 0;
        struct Diagnosis {
            Diagnostics::ShutdownResult shutdown;
            Diagnostics::StatusResult sensors;
            Diagnostics::BatteryResult battery;
        };
        std::optional<Diagnosis> diagnosis;  // when the diagnostics were due
        // Questions the machine left unanswered before the read began; and
        // whether it answered every question of the read, temperatures
        // included.
        uint64_t unansweredBefore = 0;
        bool answered = true;
        // Whether it answered the read's last questions: the SMC its last
        // call, the system services the questions of the machine's state
        // (and the diagnostics') that close the read. A machine answering
        // again at the end of a read it left partly unanswered, wherever in
        // the read it came back.
        bool answeredAtTheEnd = true;
    };

    // What the machine told of itself, read on the sampler's queue. Shared
    // with that read, which may still run when the model goes: closing it
    // ends the read's wait on an SMC the model has not taken yet.
    struct MachineFacts {
        HardwareInfo hardware;
        FanController::Discovery fans;
        bool answered = false;  // every question had its answer
    };
    struct MachineDiscovery {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<MachineFacts> facts;  // once read, until taken
        std::shared_ptr<SMC> opening;       // the SMC being asked
        bool closed = false;
        void close();
    };

    // A new sampling timer of the stored interval, without a sample.
    void startTimer();
    std::unique_ptr<SensorSampler> makeSampler() const;
    // Asks the machine of itself on the sampler's queue (the sampler made
    // first when there is none), ahead of the next read.
    void discoverMachine();
    // On the main loop once the discovery has read: takes its facts when
    // the machine answered them all, now or once the read in flight ends.
    void machineAnswered();
    void adoptMachine(MachineFacts facts);
    void tick();
    // A tick's worth of the machine not answering; said once, as the
    // readings turn paused.
    void missTick();
    // The read of `into`, made on the main loop to run on the sampler's queue.
    std::function<void()> machineRead(std::shared_ptr<MachineSample> into, bool withDiagnosis);
    void sampleCompleted(SensorSampler::Snapshot snapshot, MachineSample machine);
    // A read during which the machine left a question unanswered.
    void sampleUnanswered(bool rebuild, const MachineSample& machine);
    // The facts a discovery brought while the read ran, taken now (and a
    // read asked for with them): true when there were any.
    bool adoptMachineAnsweredMeanwhile();
    void takeDiagnosis(const MachineSample::Diagnosis& diagnosis);
    void consume(const std::map<std::string, double, std::less<>>& temperatures, const MachineSample& machine);
    void updateFanDiagnostic();
    void loadSettingsIntoController();
    std::string sensorTitle(const std::optional<std::string>& key);

    // The steps of runAutoBoost (AppModelRules.cpp). What the rules and
    // curves of one sample ask of the fans:
    struct CoolingRequests {
        std::map<int64_t, double> rulePercents;   // fan number → the rules' fraction
        std::map<int64_t, double> curvePercents;  // fan number → the curves' fraction
        std::map<int64_t, double> requested;      // fan number → the request the reason speaks of
        std::map<int64_t, std::string> reasons;   // fan number → why it is driven
        std::vector<std::string> waiting;         // titles of sensors not reported since launch
        SensorKeySet referenced;                  // keys of the sensors rules and curves name
    };
    // Outside Rules: nothing of a previous Rules session stays.
    void clearAutoBoost();
    // The rules' requests; records each rule's status in it.
    CoolingRequests ruleRequests(const AutoBoostRuleList& rules);
    // The enabled curves of the current power source, each raising the
    // requests of its fans; a curve whose sensor never reported waits.
    void addCurveRequests(CoolingRequests& requests);
    // A curve's reading of a sensor key or built-in sensor id; none without one.
    std::optional<double> curveReading(std::string_view key) const;
    // The warning about the sensors waited for (each named once); none when none.
    static std::optional<std::string> waitingWarning(std::vector<std::string> waiting);
    // Fans newly boosted and released, as alerts when they are on.
    void announceBoosts(const FanController::AutoBoostTransition& transition);
    const std::map<std::string, std::string, std::less<>>& modelSensorNames();

    // The per-sample work filled in by the alerts and the CSV log; each
    // runs in its fixed place of consume().
    void checkAlerts();
    void writeLog();
    NotificationManager* notifications() const;

    rt::Executor& loop_;
    AppSettings& settings_;
    DiagnosticLog& log_;
    HardwareInfo hardware_;
    std::shared_ptr<platform::SystemServices> system_;
    std::shared_ptr<SMC> smc_;
    std::shared_ptr<HIDThermal> hid_;
    std::shared_ptr<SensorReader> reader_;
    std::unique_ptr<AppHelper> helper_;
    std::unique_ptr<FanController> controller_;
    // Shared with the read in flight, which may still use the one a
    // discovery replaced.
    std::shared_ptr<Diagnostics> diagnostics_;
    Diagnostics::LogToolOptions logTool_;
    SensorSampler::ReadFunction read_;
    std::function<std::shared_ptr<SMC>()> openSMC_;
    std::shared_ptr<MachineDiscovery> discovery_ = std::make_shared<MachineDiscovery>();
    bool discovering_ = false;
    std::optional<MachineFacts> factsToAdopt_;  // answered during a read, taken when it ends
    NotificationManager* notifications_ = nullptr;

    SensorCatalog catalog_;
    // Follow the sensors alone (their keys, names and kinds), not their
    // readings: made again only when the sensors change.
    void sensorsChanged();
    std::vector<std::string> ruleSensorKeys_;
    std::map<std::string, std::string, std::less<>> displayNames_;
    std::vector<std::optional<MenuBarTempEntry>> menuBarTempEntries_;
    std::map<std::string, double, std::less<>> temps_;
    double averageCPU_ = 0;
    double averageComputer_ = 0;
    std::map<int64_t, std::string> coolingReasons_;
    std::optional<std::string> ruleSensorWarning_;
    std::set<std::string, std::less<>> seenSensorKeys_;
    SensorCatalogRefresh catalogRefresh_{300, 30};
    SensorKeySet referencedSensorKeys_;
    double highestCPU_ = 0;
    double highestSensor_ = 0;
    std::string highestSensorName_;
    std::string currentGPUName_ = "GPU";
    Diagnostics::ShutdownResult shutdown_{0, std::string(checkingText), true};
    Diagnostics::StatusResult fanDiagnostic_{std::string(checkingText), true};
    Diagnostics::StatusResult sensorDiagnostic_{std::string(checkingText), true};
    Diagnostics::BatteryResult batteryDiagnostic_{std::string(checkingText), true};
    bool didCheckAlternateShutdown_ = false;
    rt::RepeatingTimer diagnosticsTimer_;
    bool needsRemoteStartupRecovery_ = false;
    rt::RepeatingTimer timer_;
    int64_t timerInterval_ = 0;  // seconds
    int64_t sampleNumber_ = 0;
    std::optional<rt::WallTime> sampledAt_;
    bool isLoading_ = true;
    double lastFanSampleTime_ = 0;
    std::optional<Diagnostics::ShutdownResult> alternateShutdown_;
    std::set<int64_t> boostedFans_;
    bool hadBoost_ = false;
    std::optional<std::map<std::string, std::string, std::less<>>> modelSensorNames_;
    bool onBattery_ = false;
    int thermalState_ = 0;
    int64_t fanFaultBits_ = 0;
    // Timer ticks that found the read still running, and reads the machine
    // left unanswered, since the last read it answered whole.
    int missedTicks_ = 0;
    // The read under way was asked at once after one the machine answered
    // only at its end; such a read is not followed by another at once.
    bool rereading_ = false;
    // A tick came while the read under way ran.
    bool tickedDuringRead_ = false;
    bool diagnosticsDue_ = false;
    bool rebuildCatalog_ = false;  // the next sample builds the catalogue again

    // Callbacks that may outlive the model hold this weakly.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last: a read in flight is waited for before the rest goes.
    std::unique_ptr<SensorSampler> sampler_;
};

}  // namespace zel
