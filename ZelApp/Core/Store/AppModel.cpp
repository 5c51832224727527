#include "ZelApp/Core/Store/AppModel.h"

#include <algorithm>
#include <utility>

#include "RemoteControl/SensorID.h"
#include "Platform/System/MachineSystemServices.h"
#include "SMCKit/SMC.h"
#include "ZelCore/Fans/MonotonicClock.h"
#include "ZelCore/Rules/AutoBoostRuleMigration.h"
#include "ZelCore/Sensors/SensorDatabase.h"

namespace zel {

AppModelEnvironment AppModelEnvironment::machine(rt::Executor& mainLoop) {
    AppModelEnvironment env;
    env.mainLoop = &mainLoop;
    env.settings = &AppSettings::shared();
    // The model's own connection to the machine's services, which it closes
    // as it goes, whatever else of the process still asks the machine.
    env.system = std::make_shared<platform::MachineSystemServices>();
    // What the facts fall back to when they cannot be read, until they are.
    env.hardware.modelIdentifier = "Unknown";
    env.hid = std::make_shared<HIDThermal>(env.system);
    env.helper = std::make_unique<HelperClientLink>(std::make_unique<HelperClient>(mainLoop));
    env.openSMC = [] { return std::make_shared<SMC>(); };
    env.log = &DiagnosticLog::shared();
    return env;
}

AppModel::AppModel(AppModelEnvironment env)
    : loop_(*env.mainLoop),
      settings_(*env.settings),
      log_(env.log ? *env.log : DiagnosticLog::shared()),
      hardware_(std::move(env.hardware)),
      system_(std::move(env.system)),
      smc_(env.openSMC ? nullptr : std::move(env.smc)),
      hid_(env.hid ? std::move(env.hid) : std::make_shared<HIDThermal>(system_)),
      helper_(std::move(env.helper)),
      logTool_(std::move(env.logTool)),
      read_(std::move(env.read)),
      openSMC_(std::move(env.openSMC)),
      notifications_(env.notifications) {
    reader_ = std::make_shared<SensorReader>(smc_, hid_, loop_.clocks());
    controller_ = std::make_unique<FanController>(loop_, FanController::DiscoverLater{}, *helper_, hardware_, log_);
    if (!openSMC_) {
        // An SMC given with the environment is asked at once, here.
        controller_->adopt(FanController::discover(smc_), hardware_);
        controller_->takeReadings(FanController::read(smc_.get(), controller_->readPlan()));
    }
    diagnostics_ = std::make_shared<Diagnostics>(smc_, hardware_, system_, loop_.clocks(), logTool_);
    needsRemoteStartupRecovery_ = settings_.recoverRemoteControlAtStartup();
    menuBarTempEntries_ = menuBarTempEntriesOf(catalog_);
    loadSettingsIntoController();
    if (!openSMC_) return;
    discoverMachine();
    // A machine that answers at once is whole before anything shows it; one
    // that does not holds the start no longer than this.
    std::optional<MachineFacts> facts;
    {
        std::unique_lock lock(discovery_->mutex);
        discovery_->done.wait_for(lock, env.machineStartWait, [this] { return discovery_->facts.has_value(); });
        facts = std::exchange(discovery_->facts, std::nullopt);
    }
    if (!facts) return;
    discovering_ = false;
    if (facts->answered) adoptMachine(std::move(*facts));
}

AppModel::~AppModel() {
    *alive_ = false;
    timer_.cancel();
    diagnosticsTimer_.cancel();
    // A read waiting on a machine that does not answer ends now, not at its
    // time-outs: the sampler waits for it below.
    discovery_->close();
    if (smc_) smc_->close();
    if (system_) system_->close();
    sampler_.reset();
}

void AppModel::MachineDiscovery::close() {
    const std::lock_guard lock(mutex);
    closed = true;
    if (opening) opening->close();
}

std::unique_ptr<SensorSampler> AppModel::makeSampler() const {
    return read_ ? std::make_unique<SensorSampler>(loop_, read_)
                 : std::make_unique<SensorSampler>(loop_, reader_, hardware_);
}

void AppModel::discoverMachine() {
    if (!sampler_) sampler_ = makeSampler();
    discovering_ = true;
    std::weak_ptr<bool> weak = alive_;
    sampler_->prepare([discovery = discovery_, system = system_, open = openSMC_, &loop = loop_, weak, this] {
        const uint64_t unansweredBefore = system ? system->unansweredQuestions() : 0;
        MachineFacts facts;
        if (system) facts.hardware = HardwareInfo::current(*system);
        std::shared_ptr<SMC> smc;
        bool smcAnswered = true;
        try {
            smc = open();
        } catch (const SMCError& e) {
            // No SMC service at all is an answer; one that would not let us in is not.
            smcAnswered = e.kind() == SMCError::Kind::serviceNotFound;
        }
        {
            const std::lock_guard lock(discovery->mutex);
            if (discovery->closed && smc) smc->close();
            discovery->opening = smc;
        }
        facts.fans = FanController::discover(smc);
        facts.answered = smcAnswered && (!smc || smc->unansweredCalls() == 0) &&
                         (!system || system->unansweredQuestions() == unansweredBefore);
        {
            const std::lock_guard lock(discovery->mutex);
            discovery->opening.reset();
            discovery->facts = std::move(facts);
        }
        discovery->done.notify_all();
        loop.post([weak, this] {
            if (weak.lock()) machineAnswered();
        });
    });
}

void AppModel::machineAnswered() {
    std::optional<MachineFacts> facts;
    {
        const std::lock_guard lock(discovery_->mutex);
        facts = std::exchange(discovery_->facts, std::nullopt);
    }
    // Taken already, by the wait at the start.
    if (!facts) return;
    discovering_ = false;
    // The next tick asks again.
    if (!facts->answered) return;
    if (isSampling()) {
        factsToAdopt_ = std::move(facts);
        return;
    }
    adoptMachine(std::move(*facts));
    if (timer_.active()) update();
}

void AppModel::adoptMachine(MachineFacts facts) {
    if (controller_->fansKnown()) return;
    hardware_ = std::move(facts.hardware);
    smc_ = facts.fans.smc;
    reader_ = std::make_shared<SensorReader>(smc_, hid_, loop_.clocks());
    diagnostics_ = std::make_shared<Diagnostics>(smc_, hardware_, system_, loop_.clocks(), logTool_);
    controller_->adopt(std::move(facts.fans), hardware_);
    modelSensorNames_.reset();
    // What was read before came without the SMC: the sensors it has and the
    // diagnostics are read again with the next sample.
    rebuildCatalog_ = true;
    diagnosticsDue_ = true;
    // Its reads went to the machine as it stood before; no read is in
    // flight, so it goes at once, and the next sample reads through the
    // new one.
    if (!read_) sampler_.reset();
    loadSettingsIntoController();
    // The saved mode waited for the fans.
    applyInitialMode();
    updateFanDiagnostic();
    if (onUpdate) onUpdate();
}
FanController::Preferences AppModel::storedModePreferences() const {
    auto preferences = controller_->preferences();
    preferences.useManualInsteadOfMax = settings_.useManualInsteadOfMax();
    preferences.useAutoBoostInsteadOfAutoMax = settings_.useAutoBoostInsteadOfAutoMax();
    preferences.linkFanSpeeds = settings_.linkFanSpeeds();
    return preferences;
}

FanController::Preferences AppModel::storedPreferences() const {
    auto preferences = storedModePreferences();
    preferences.turnOffFanControlForSleep = settings_.turnOffFanControlForSleep();
    return preferences;
}

void AppModel::loadSettingsIntoController() {
    auto& c = *controller_;
    c.setPreferences(storedPreferences());
    c.setDebugOutput(settings_.boolValue(settingsKey::enableDebugOutput));
    const auto targets = settings_.userSetMinRPMs();
    for (const auto& fan : c.fans()) {
        const int64_t n = fan->fanNumber;
        if (n >= 0 && n < static_cast<int64_t>(targets.size()))
            fan->delegateSetMinRPM(fan->validatedRPM(targets[static_cast<size_t>(n)]));
    }
}

// --- Timers ---

void AppModel::start() {
    diagnosticsDue_ = true;
    scheduleTimer();
    update();
    std::weak_ptr<bool> weak = alive_;
    // The next regular sample reads them: no sample of its own.
    diagnosticsTimer_ = loop_.repeating(rt::fromSeconds(diagnosticsInterval), rt::Duration::zero(), [weak, this] {
        if (weak.lock()) diagnosticsDue_ = true;
    });
}

void AppModel::scheduleTimer() {
    startTimer();
    update();
}

void AppModel::startTimer() {
    timer_.cancel();
    timerInterval_ = settings_.updateIntervalSecs();
    const double interval = static_cast<double>(timerInterval_);
    const double tolerance = std::min(interval * 0.1, 0.5);
    std::weak_ptr<bool> weak = alive_;
    timer_ = loop_.repeating(rt::fromSeconds(interval), rt::fromSeconds(tolerance), [weak, this] {
        if (weak.lock()) tick();
    });
}

void AppModel::tick() {
    // A read that outlasts several ticks is a machine that stopped
    // answering: the views say so once, then wait for the read.
    if (isSampling()) {
        tickedDuringRead_ = true;
        return missTick();
    }
    update();
}

void AppModel::missTick() {
    if (++missedTicks_ != pausedAfterMissedTicks) return;
    log_.notice("app", "Readings paused: the machine does not answer");
    if (onUpdate) onUpdate();
}

namespace {

uint64_t unansweredQuestions(const SMC* smc, const platform::SystemServices* system) {
    return (smc ? smc->unansweredCalls() : 0) + (system ? system->unansweredQuestions() : 0);
}

}  // namespace

// --- Sampling ---

void AppModel::update() {
    if (!sampler_) sampler_ = makeSampler();
    if (sampler_->isReading()) return;
    tickedDuringRead_ = false;
    if (!controller_->fansKnown() && !discovering_) discoverMachine();
    const double now = MonotonicClock::continuousSeconds(loop_.clocks());
    SensorKeySet keys;
    for (const auto& sensor : catalog_.sensors) keys.insert(sensor.key);
    const bool rebuild = catalogRefresh_.shouldRebuild(now, keys, referencedSensorKeys_) ||
                         std::exchange(rebuildCatalog_, false);
    std::weak_ptr<bool> weak = alive_;
    auto machine = std::make_shared<MachineSample>();
    // Counted on the sampler's queue right before the read, after whatever
    // else was asked there (a discovery shares the system services).
    sampler_->prepare([machine, smc = smc_, system = system_] {
        machine->unansweredBefore = unansweredQuestions(smc.get(), system.get());
    });
    sampler_->sample(
        catalog_, rebuild,
        [weak, this, machine, rebuild](SensorSampler::Snapshot snapshot) {
            if (!weak.lock()) return;
            if (machine->answered) sampleCompleted(std::move(snapshot), std::move(*machine));
            else sampleUnanswered(rebuild, *machine);
        },
        machineRead(machine, std::exchange(diagnosticsDue_, false)));
}

std::function<void()> AppModel::machineRead(std::shared_ptr<MachineSample> into, bool withDiagnosis) {
    const auto faultKey = diagnostics_->fanFaultKey(controller_->usesTerminatorChip());
    // Everything it touches is shared or outlives the sampler's queue (the
    // sampler goes first and waits for its read; the diagnostics may be
    // replaced meanwhile).
    return [into = std::move(into), plan = controller_->readPlan(), smc = smc_, system = system_,
            battery = hardware_.hasInternalBattery,
            faultKey = faultKey ? std::optional<std::string>(*faultKey) : std::nullopt,
            diagnostics = diagnostics_, withDiagnosis] {
        MachineSample& m = *into;
        m.fans = FanController::read(smc.get(), plan);
        m.fanFaultBits = faultKey ? diagnostics->rawInteger(*faultKey) : 0;
        const uint64_t systemBeforeTheEnd = system ? system->unansweredQuestions() : 0;
        if (system) {
            m.thermalState = system->thermalState();
            if (!battery) m.onBattery = false;
            else if (const auto source = system->providingPowerSourceType()) m.onBattery = *source == "Battery Power";
        } else {
            m.onBattery = false;
        }
        if (withDiagnosis)
            m.diagnosis = MachineSample::Diagnosis{diagnostics->lastShutdown(), diagnostics->sensorStatus(),
                                                   diagnostics->batteryHealth()};
        m.answered = unansweredQuestions(smc.get(), system.get()) == m.unansweredBefore;
        // Each service by its own last questions: one that answers while the
        // other still does not is no machine answering again.
        m.answeredAtTheEnd = (!smc || smc->lastCallAnswered()) &&
                             (!system || system->unansweredQuestions() == systemBeforeTheEnd);
    };
}

bool AppModel::isSampling() const { return sampler_ && sampler_->isReading(); }

void AppModel::sampleCompleted(SensorSampler::Snapshot snapshot, MachineSample machine) {
    if (std::exchange(missedTicks_, 0) >= pausedAfterMissedTicks) log_.notice("app", "Readings resumed");
    rereading_ = false;
    // What a sample sets off here (rules, alerts, the log, the store's
    // summary) reads the settings as the file stood when it began; the views
    // refresh later, in a burst of their own.
    const UserDefaults::ReadBurst burst(*settings_.defaults());
    const bool sameSensors = snapshot.catalog.sensors == catalog_.sensors;
    catalog_ = std::move(snapshot.catalog);
    if (!sameSensors) sensorsChanged();

    // Rules stored by older versions name their sensor by its place in the
    // rule menu as it was then; bind them to keys before the menu moves.
    const auto stored = settings_.stringArray(settingsKey::ruleSensorCatalog);
    const std::vector<std::string> previous = stored ? *stored : ruleSensorKeys_;
    for (const bool battery : {true, false}) {
        auto rules = settings_.autoBoostRules(battery);
        if (AutoBoostRuleMigration::bindLegacySensorKeys(rules, previous)) settings_.setAutoBoostRules(rules, battery);
    }
    if (previous != ruleSensorKeys_) {
        PlistArray keys;
        for (const auto& key : ruleSensorKeys_) keys.emplace_back(key);
        settings_.set(PlistValue(std::move(keys)), settingsKey::ruleSensorCatalog);
    }

    // The interval shown is the one sampled at, also when another program
    // changed it in the file: the next gap already takes it.
    if (timer_.active() && settings_.updateIntervalSecs() != timerInterval_) startTimer();

    isLoading_ = false;
    if (machine.onBattery) onBattery_ = *machine.onBattery;
    thermalState_ = machine.thermalState;
    fanFaultBits_ = machine.fanFaultBits;
    if (machine.diagnosis) takeDiagnosis(*machine.diagnosis);
    consume(snapshot.temperatures, machine);
    adoptMachineAnsweredMeanwhile();
}

void AppModel::sampleUnanswered(bool rebuild, const MachineSample& machine) {
    // Nothing read while the machine did not answer is a reading: what was
    // read last stays, and what this read was to do is left to the next.
    rebuildCatalog_ = rebuildCatalog_ || rebuild;
    diagnosticsDue_ = diagnosticsDue_ || machine.diagnosis.has_value();
    const bool reread = std::exchange(rereading_, false);
    const bool ticked = std::exchange(tickedDuringRead_, false);
    missTick();
    if (adoptMachineAnsweredMeanwhile()) return;
    // A machine that answered the end of the read answers again: the next
    // read goes now rather than a tick later. Once: a machine that answers
    // only part of every read is read at the timer's pace.
    if (machine.answeredAtTheEnd && !reread) {
        rereading_ = true;
        update();
        return;
    }
    // The tick this read outlasted starts the next one now. A machine that
    // does not answer holds each read for its time-outs, longer than a
    // tick: so a read always waits on it and meets it the moment it answers
    // again, where a gap until the next tick would leave the first sample up
    // to a tick late. Never faster than the timer: a read that failed at
    // once waits for its tick.
    if (ticked) update();
}

bool AppModel::adoptMachineAnsweredMeanwhile() {
    auto facts = std::exchange(factsToAdopt_, std::nullopt);
    if (!facts) return false;
    adoptMachine(std::move(*facts));
    update();
    return true;
}

void AppModel::consume(const std::map<std::string, double, std::less<>>& temperatures, const MachineSample& machine) {
    controller_->takeReadings(machine.fans);

    std::map<std::string, double, std::less<>> newTemps;
    int64_t cpuCount = 0, coreCount = 0, count = 0;
    double cpuSum = 0, coreSum = 0, sum = 0, cpuHighest = 0, highest = 0;
    std::string highestName;
    for (const auto& sensor : catalog_.sensors) {
        const auto found = temperatures.find(sensor.key);
        if (found == temperatures.end()) continue;
        const double t = found->second;
        newTemps[sensor.key] = t;
        auto [maxIt, inserted] = maxTemps.try_emplace(sensor.key, 0.0);
        maxIt->second = std::max(t, maxIt->second);
        if (sensor.category == SensorCategory::cpu) {
            ++cpuCount;
            cpuSum += t;
            cpuHighest = std::max(cpuHighest, t);
            if (sensor.name.find("Core") != std::string::npos) {
                ++coreCount;
                coreSum += t;
            }
        }
        ++count;
        sum += t;
        if (t > highest) {
            highest = t;
            highestName = sensor.name;
        }
    }

    sampledAt_ = loop_.clocks().wall();
    lastFanSampleTime_ = MonotonicClock::continuousSeconds(loop_.clocks());
    temps_ = std::move(newTemps);

    averageCPU_ = coreCount > 0 ? coreSum / static_cast<double>(coreCount)
                  : cpuCount > 0 ? cpuSum / static_cast<double>(cpuCount)
                                 : 0;
    averageComputer_ = count > 0 ? sum / static_cast<double>(count) : 0;
    highestCPU_ = cpuHighest;
    highestSensor_ = highest;
    highestSensorName_ = highestName;

    for (const auto& [key, value] : temps_) seenSensorKeys_.insert(key);
    if (!temps_.empty()) seenSensorKeys_.emplace(sensorID::any);
    if (averageCPU_ > 0) seenSensorKeys_.emplace(sensorID::cpuAverage);
    if (highestCPU_ > 0) seenSensorKeys_.emplace(sensorID::cpuHighest);

    runAutoBoost();
    controller_->verifyAndRepair(machine.fans);
    updateFanDiagnostic();
    checkAlerts();
    writeLog();
    ++sampleNumber_;
    if (onUpdate) onUpdate();
}

// --- Diagnostics ---

void AppModel::updateFanDiagnostic() {
    std::vector<Diagnostics::Fan> fans;
    std::set<int64_t> unread;
    for (const auto& fan : controller_->fans()) {
        fans.push_back({fan->name, fan->longName, fan->fanNumber, fan->actualRPM});
        if (!fan->hasRPMReading) unread.insert(fan->fanNumber);
    }
    const std::optional<double> highest = highestSensor_ > 0 ? std::optional<double>(highestSensor_) : std::nullopt;
    const double sampleTime = sampledAt_ ? lastFanSampleTime_ : 0;
    const double maxGap = std::max(2.0 * static_cast<double>(settings_.updateIntervalSecs()), 30.0);
    fanDiagnostic_ = diagnostics_->evaluateFanStatus(fans, fanFaultBits_, controller_->diagnosticRequestedRPMs(), unread,
                                                     thermalState_, highest, sampleTime, maxGap);
}

void AppModel::updateAllDiagnostics() {
    diagnosticsDue_ = true;
    update();
}

void AppModel::takeDiagnosis(const MachineSample::Diagnosis& diagnosis) {
    shutdown_ = diagnosis.shutdown;
    sensorDiagnostic_ = diagnosis.sensors;
    batteryDiagnostic_ = diagnosis.battery;
    if (shutdown_.isGood && !didCheckAlternateShutdown_) {
        didCheckAlternateShutdown_ = true;
        std::weak_ptr<bool> weak = alive_;
        diagnostics_->requestAlternateShutdownCause(loop_, [weak, this](std::optional<Diagnostics::ShutdownResult> r) {
            if (!weak.lock() || !r) return;
            alternateShutdown_ = r;
            shutdown_ = *r;
            if (onUpdate) onUpdate();
        });
    } else if (alternateShutdown_) {
        shutdown_ = *alternateShutdown_;
    }
}

// --- Fan control ---

void AppModel::applyInitialMode() {
    // No fan is written before the fans are known: taking them applies it.
    if (!helperState.isRunning() || !controller_->fansKnown()) return;
    if (!helperState.mayChangeFans()) {
        // Another account is at the machine, or the helper has not learned
        // the machine yet: the fans are not this user's to drive now, so no
        // mode is shown that is not held. The saved mode stays, and is taken
        // again (with its targets) once the helper lets this user.
        if (controller_->fanControlType() != FanControlType::system) {
            controller_->setFanControlType(FanControlType::system);
            updateFanDiagnostic();
            if (onUpdate) onUpdate();
        }
        return;
    }
    if (needsRemoteStartupRecovery_) {
        needsRemoteStartupRecovery_ = false;
        controller_->resetToSystem();
        return;
    }
    helper_->releaseRemoteLease();
    const FanControlType type = settings_.fanControlType();
    if (helperState.isRunning() && type != FanControlType::system) {
        const FanController::Change change(*controller_);
        controller_->setFanControlType(type);
        controller_->updateHardwareForSystemOverride();
        controller_->setT2ModeIfNecessaryForAllFans(type == FanControlType::manual, true);
    }
}

bool AppModel::mayDriveFansAs(FanControlType type) const {
    return type == FanControlType::system || (helperState.mayChangeFans() && controller_->fansKnown());
}

void AppModel::setFanControlType(FanControlType type) {
    if (!mayDriveFansAs(type)) return;
    settings_.setFanControlType(type);
    controller_->setFanControlType(type);
    updateFanDiagnostic();
    if (onUpdate) onUpdate();
    update();
}

void AppModel::controlApplied() {
    updateFanDiagnostic();
    update();
}

// --- Names and menu-bar helpers ---

const std::map<std::string, std::string, std::less<>>& AppModel::modelSensorNames() {
    if (!modelSensorNames_) {
        std::map<std::string, std::string, std::less<>> names;
        for (const auto& sensor : SensorDatabase::candidates(hardware_)) names.try_emplace(sensor.key, sensor.name);
        modelSensorNames_ = std::move(names);
    }
    return *modelSensorNames_;
}

std::string AppModel::sensorTitle(const std::optional<std::string>& key) {
    if (!key) return "a sensor that is not available on this Mac";
    if (*key == sensorID::any) return "any temperature sensor";
    if (*key == sensorID::cpuAverage || *key == sensorID::cpuHighest) return "the CPU temperature";
    if (auto it = displayNames_.find(*key); it != displayNames_.end()) return it->second;
    const auto& model = modelSensorNames();
    if (auto it = model.find(*key); it != model.end()) return it->second + " (" + *key + ")";
    return "sensor " + *key;
}

void AppModel::sensorsChanged() {
    ruleSensorKeys_ = catalog_.ruleMenuKeys();
    displayNames_ = catalog_.displayNames();
    menuBarTempEntries_ = menuBarTempEntriesOf(catalog_);
}

std::vector<std::optional<AppModel::MenuBarTempEntry>> AppModel::menuBarTempEntriesOf(const SensorCatalog& catalog) {
    using Kind = MenuBarTempEntry::Kind;
    std::vector<std::optional<MenuBarTempEntry>> entries{
        MenuBarTempEntry{Kind::computerAverage, std::nullopt}, MenuBarTempEntry{Kind::highest, std::nullopt},
        std::nullopt, MenuBarTempEntry{Kind::averageCPU, std::nullopt},
        MenuBarTempEntry{Kind::highestCPU, std::nullopt}};
    std::optional<SensorCategory> previous;
    for (const auto& sensor : catalog.sensors) {
        if (sensor.category == SensorCategory::cpuRelative) continue;
        if (previous && *previous != sensor.category) entries.push_back(std::nullopt);
        entries.push_back(MenuBarTempEntry{Kind::sensor, sensor});
        previous = sensor.category;
    }
    return entries;
}

double AppModel::value(const MenuBarTempEntry& entry) const {
    switch (entry.kind) {
        case MenuBarTempEntry::Kind::computerAverage: return averageComputer_;
        case MenuBarTempEntry::Kind::highest: return highestSensor_;
        case MenuBarTempEntry::Kind::averageCPU: return averageCPU_;
        case MenuBarTempEntry::Kind::highestCPU: return highestCPU_;
        case MenuBarTempEntry::Kind::sensor: {
            if (!entry.sensor) return 0;
            const auto it = temps_.find(entry.sensor->key);
            return it == temps_.end() ? 0 : it->second;
        }
    }
    return 0;
}

int64_t AppModel::menuBarFanRPM(int64_t index) const {
    const auto& fans = controller_->fans();
    if (fans.empty()) return 0;
    if (index >= 2 && index - 2 < static_cast<int64_t>(fans.size())) return fans[static_cast<size_t>(index - 2)]->actualRPM;
    int64_t sum = 0;
    for (const auto& fan : fans) sum += fan->actualRPM;
    return sum / static_cast<int64_t>(fans.size());
}

}  // namespace zel
