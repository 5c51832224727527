#include "ZelApp/Core/Store/Store.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <map>
#include <mutex>

#include "RemoteControl/ControlFailure.h"

namespace zel {

namespace {
Store* sharedStore = nullptr;
std::unique_ptr<Store> sharedOwner;
std::atomic<uint64_t> ticksInsideChangeCount{0};

// A service-manager handle whose requests the store can end from its own
// thread while the helper queue waits on them.
class TrackedDaemonService final : public platform::DaemonService {
public:
    explicit TrackedDaemonService(std::shared_ptr<platform::DaemonService> inner) : inner_(std::move(inner)) {}
    platform::DaemonStatus status() override { return inner_->status(); }
    std::optional<platform::DaemonStatus> answeredStatus() override { return inner_->answeredStatus(); }
    std::optional<bool> mayChangeRegistration() const override { return inner_->mayChangeRegistration(); }
    void registerService() override { inner_->registerService(); }
    void unregister() override { inner_->unregister(); }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<platform::DaemonService> inner_;
};
}  // namespace

struct Store::OpenDaemonServices {
    std::mutex mutex;
    bool closed = false;
    std::vector<std::weak_ptr<platform::DaemonService>> services;

    std::unique_ptr<platform::DaemonService> track(std::unique_ptr<platform::DaemonService> made) {
        if (!made) return nullptr;
        std::shared_ptr<platform::DaemonService> service = std::move(made);
        const std::lock_guard lock(mutex);
        if (closed) service->close();
        std::erase_if(services, [](const auto& weak) { return weak.expired(); });
        services.push_back(service);
        return std::make_unique<TrackedDaemonService>(std::move(service));
    }
    void close() {
        const std::lock_guard lock(mutex);
        closed = true;
        for (const auto& weak : services)
            if (const auto service = weak.lock()) service->close();
    }
};

// --- Observation ---

StoreSubscription::~StoreSubscription() { cancel(); }

void StoreSubscription::cancel() {
    if (auto list = list_.lock()) {
        std::erase_if(*list, [this](const auto& entry) { return entry.first == id_; });
    }
    list_.reset();
}

Store::Subscription Store::observe(Observer observer) {
    const uint64_t id = nextObserverId_++;
    observers_->emplace_back(id, std::move(observer));
    return Subscription(observers_, id);
}

void Store::notify(Property property) {
    // A copy: an observer may subscribe or cancel while it is told.
    const auto observers = *observers_;
    for (const auto& [id, observer] : observers) observer(property);
}

// --- Life ---

Store::Store(std::unique_ptr<AppModel> model, StoreSeams seams) : model_(std::move(model)), seams_(std::move(seams)) {
    auto& settings = model_->settings();
    showSetup_ = !(settings.boolValue(settingsKey::setupCompleted) || settings.boolValue(settingsKey::setupDeferred) ||
                   settings.boolValue(settingsKey::noHelper));
    helperQueue_ = std::make_unique<rt::SerialQueue>(helperQueueLabel, model_->mainLoop().clocks());
    if (seams_.daemonService) {
        openDaemonServices_ = std::make_shared<OpenDaemonServices>();
        seams_.daemonService = [make = std::move(seams_.daemonService), open = openDaemonServices_] {
            return open->track(make());
        };
    }

    std::weak_ptr<bool> weak = alive_;
    model_->helper().setOnInterrupted([weak, this] {
        if (weak.lock()) helperInterrupted();
    });
    helperHealthTimer_ = model_->mainLoop().repeating(rt::fromSeconds(helperHealthInterval), rt::Duration::zero(),
                                                      [weak, this] {
                                                          if (weak.lock()) refreshHelper(false);
                                                      });
    model_->onUpdate = [weak, this] {
        if (weak.lock()) tick();
    };
}

Store::~Store() {
    *alive_ = false;
    manualWritePause_.cancel();
    owedTick_.cancel();
    // The agent goes first: it holds the store weakly, through its host.
    remote_.reset();
    control_.reset();
    helperHealthTimer_.cancel();
    reconnectCheck_.cancel();
    presenceCheck_.cancel();
    model_->onUpdate = nullptr;
    model_->helper().setOnInterrupted(nullptr);
    if (openDaemonServices_) openDaemonServices_->close();
    helperQueue_.reset();
    if (sharedStore == this) sharedStore = nullptr;
}

Store& Store::shared() {
    if (!sharedStore) throw std::logic_error("the store is used before the application built it");
    return *sharedStore;
}

bool Store::hasShared() { return sharedStore != nullptr; }

Store& Store::makeShared(rt::Executor& mainLoop, std::function<std::unique_ptr<StoreControl>(Store&)> makeControl,
                         std::function<std::unique_ptr<StoreRemote>(Store&)> makeRemote) {
    if (sharedStore) return *sharedStore;
    StoreSeams seams;
    seams.makeControl = std::move(makeControl);
    seams.makeRemote = std::move(makeRemote);
    seams.daemonService = [] { return platform::DaemonService::daemon(HelperInstaller::plistName()); };
    seams.openJournal = [&mainLoop]() -> std::unique_ptr<SettingsJournal> {
        return std::make_unique<CommandJournalLink>(
            std::make_shared<CommandJournal>(CommandJournal::standardURL(), mainLoop));
    };
    sharedOwner = std::make_unique<Store>(std::make_unique<AppModel>(AppModelEnvironment::machine(mainLoop)),
                                          std::move(seams));
    sharedStore = sharedOwner.get();
    return *sharedStore;
}

void Store::destroyShared() { sharedOwner.reset(); }

// --- Per sample ---

uint64_t Store::ticksInsideChange() { return ticksInsideChangeCount.load(); }

void Store::tickAfterChange(rt::Duration wait) {
    std::weak_ptr<bool> weak = alive_;
    owedTick_ = model_->mainLoop().postAfter(wait, [weak, this] {
        if (!weak.lock()) return;
        // A change never stays open from one turn of the loop to the next;
        // should one, the update waits on rather than spin.
        if (model_->controller().changeOpen()) tickAfterChange(rt::fromSeconds(owedTickRetry));
        else tick();
    });
}

void Store::tick() {
    if (model_->controller().changeOpen()) {
        // What the controller holds now is half of a change: recorded or
        // shown, a remote peer or a view would see a state the fans never
        // take. The tick comes once the change is over.
        ticksInsideChangeCount.fetch_add(1);
        model_->log().error("store", "A sample's update came inside a change of the fans; it follows the change");
        if (!owedTick_.pending()) tickAfterChange(rt::Duration::zero());
        return;
    }
    // Another program may have changed the override flags in the file:
    // looked at once a sample (and wherever the settings are read for the
    // journal, see followStoredOverrides).
    if (model_->sampleNumber() != lastSampleNumber_) followStoredOverrides();
    observeControlSettings();
    setRevision(revision_ + 1);

    const auto& catalog = model_->catalog();
    const auto& temps = model_->temps();
    const auto& names = model_->sensorDisplayNames();
    std::vector<SensorRow> rows;
    for (const auto& sensor : catalog.sensors) {
        const auto t = temps.find(sensor.key);
        if (t == temps.end()) continue;
        const auto name = names.find(sensor.key);
        const auto max = model_->maxTemps.find(sensor.key);
        rows.push_back(SensorRow{sensor.key, name != names.end() ? name->second : sensor.name,
                                 sensor.category.group(), t->second,
                                 max != model_->maxTemps.end() ? max->second : t->second});
    }
    if (rows != sensors_) {
        sensors_ = std::move(rows);
        notify(Property::sensors);
    }

    std::vector<GroupSummary> summaries;
    for (const auto group : catalog.groups()) {
        std::optional<GroupSummary> summary;
        for (const auto& row : sensors_) {
            if (row.group != group) continue;
            if (!summary) summary = GroupSummary{group, row.temp, 0};
            else if (row.temp > summary->hottest) summary->hottest = row.temp;
            ++summary->count;
        }
        if (summary) summaries.push_back(*summary);
    }
    groups_ = std::move(summaries);
    notify(Property::groups);

    if (model_->sampleNumber() != lastSampleNumber_) {
        lastSampleNumber_ = model_->sampleNumber();
        notify(Property::lastSampleNumber);
        Sample sample{revision_, model_->mainLoop().clocks().wall(), model_->averageCPU(), model_->highestSensor(), {}};
        for (const auto& fan : model_->controller().fans()) sample.fanRPM.push_back(fan->actualRPM);
        history_.push_back(std::move(sample));
        if (history_.size() > historyLimit)
            history_.erase(history_.begin(), history_.begin() + static_cast<ptrdiff_t>(history_.size() - historyLimit));
        notify(Property::history);
    }
}

SettingsJournal* Store::settingsJournal() {
    if (!settingsJournal_) {
        std::unique_ptr<SettingsJournal> journal;
        try {
            if (seams_.openJournal) journal = seams_.openJournal();
        } catch (...) {
            // Remembered as absent; remote commands then say the journal is unavailable.
        }
        settingsJournal_ = std::move(journal);
    }
    return settingsJournal_->get();
}

SettingsJournal& Store::requireJournal() {
    auto* journal = settingsJournal();
    if (!journal) throw ControlFailure(failureCode::commandJournalUnavailable);
    return *journal;
}

void Store::observeControlSettings() {
    auto* adapter = control();
    if (!adapter && !seams_.readSettings) return;
    ControlSettings settings = adapter ? adapter->readSettings() : seams_.readSettings();
    if (auto* journal = settingsJournal()) {
        try {
            const auto snapshot = journal->observe(settings);
            setSettingsRevision(snapshot.revision);
        } catch (...) {
            // A journal that can no longer write still counts changes in
            // memory: following that count keeps drafts made before a change
            // from applying over it.
            if (const auto revision = journal->revisionInMemory()) setSettingsRevision(*revision);
        }
        return;
    }
    // Without a journal the revision still has to move on every change, or
    // a draft made before a change would apply over it.
    if (!lastObservedSettings_ || *lastObservedSettings_ != settings) {
        lastObservedSettings_ = std::move(settings);
        setSettingsRevision(settingsRevision_ + 1);
    }
}

void Store::controlChanged() {
    observeControlSettings();
    bumpRevision();
}

// --- Control adapter ---

std::shared_ptr<CommandProcessor> Store::makeCommandProcessor(CommandAuthorization authorization,
                                                              std::function<bool()> enabled) {
    auto* journal = settingsJournal();
    auto durable = journal ? journal->commandJournal() : nullptr;
    if (!durable) throw ControlFailure(failureCode::commandJournalUnavailable);
    control();
    auto settingsControl = std::dynamic_pointer_cast<SettingsControl>(control_);
    if (!settingsControl) throw std::logic_error("the store was built without the control adapter");
    control_->setRemoteAuthorization(enabled);
    return std::make_shared<CommandProcessor>(std::move(settingsControl), std::move(durable),
                                              std::move(authorization), std::move(enabled));
}

StoreControl* Store::control() {
    if (!control_ && seams_.makeControl) control_ = seams_.makeControl(*this);
    return control_.get();
}

StoreRemote* Store::remote() {
    if (!remote_ && seams_.makeRemote) remote_ = seams_.makeRemote(*this);
    return remote_.get();
}

void Store::shutDownRemote(const StoreRemote::RunUntil& runUntil, std::chrono::steady_clock::time_point deadline) {
    if (remote_) remote_->shutDown(runUntil, deadline);
}

void Store::finishWrites(std::chrono::steady_clock::time_point deadline) {
    const auto left = [&] {
        const auto rest = deadline - std::chrono::steady_clock::now();
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(rest), std::chrono::milliseconds(1));
    };
    model_->helper().finish(std::chrono::duration<double>(left()).count());
    if (settingsJournal_ && *settingsJournal_)
        if (const auto journal = (*settingsJournal_)->commandJournal()) journal->waitUntilWritten(left());
}

bool Store::remoteOwnsControl() const {
    if (control_) return control_->remoteOwnsControl();
    return seams_.remoteOwnsControl && seams_.remoteOwnsControl();
}

void Store::localControlChanged(bool cancelMaintenance) {
    if (auto* adapter = control()) adapter->localControlChanged(cancelMaintenance);
    else if (seams_.localControlChanged) seams_.localControlChanged(cancelMaintenance);
}

// --- Helper ---

bool Store::helperCheckRunning() const { return helperOperation_ != HelperOperation::none; }

void Store::refreshHelper(bool install) {
    if (model_->settings().boolValue(settingsKey::noHelper)) return;
    if (helperOperation_ != HelperOperation::none) return;
    const uint64_t token = ++helperOperationToken_;
    helperOperation_ = HelperOperation::check;
    checkInterrupted_ = false;
    checkInstalls_ = install || helperUpgradePending_;
    notify(Property::helperOperations);

    AppHelper* helper = &model_->helper();
    rt::Executor* main = &model_->mainLoop();
    auto makeService = seams_.daemonService;
    const bool upgradePending = helperUpgradePending_;
    std::weak_ptr<bool> weak = alive_;
    helperQueue_->async([=, this] {
        const auto result = HelperInstaller::check(*helper, install, upgradePending, makeService);
        main->post([weak, this, token, result] {
            if (!weak.lock()) return;
            // A question nobody answered is no news of the helper: what was
            // last known of it stands (not "not set up").
            helperCheckFinished(token, result.answered ? result.state : model_->helperState, result.upgradeSeen);
        });
    });
}

void Store::refreshHelperIfApproved() {
    if (approvalRead_ || helperOperation_ != HelperOperation::none || !seams_.daemonService) return;
    if (model_->helperState.kind() != HelperInstaller::State::Kind::requiresApproval) return;
    approvalRead_ = true;
    rt::Executor* main = &model_->mainLoop();
    auto makeService = seams_.daemonService;
    std::weak_ptr<bool> weak = alive_;
    helperQueue_->async([=, this] {
        auto service = makeService();
        const auto status = service ? service->answeredStatus() : std::nullopt;
        // Without an answer it still waits: the next read asks again.
        const bool waiting = service && (!status || *status == platform::DaemonStatus::requiresApproval);
        main->post([weak, this, waiting] {
            if (!weak.lock()) return;
            approvalRead_ = false;
            if (!waiting) refreshHelper(false);
        });
    });
}

void Store::helperCheckFinished(uint64_t token, HelperInstaller::State state, bool upgradeSeen) {
    if (helperOperation_ == HelperOperation::none || token != helperOperationToken_) return;
    helperOperation_ = HelperOperation::none;
    notify(Property::helperOperations);
    const auto now = model_->mainLoop().clocks().uptime();
    // An installation drops the connection itself and may wait for a helper
    // just started, whose connects fail until it listens: the answer it ends
    // with is the news, not the connections lost on the way to it.
    const bool installed = checkInstalls_ || upgradeSeen;
    if (std::exchange(checkInterrupted_, false) && state.isRunning() && !installed) {
        // It answered, then its connection was lost: whatever the mode
        // would be sent over is gone. Ask again shortly, over a new one.
        state = HelperInstaller::State::failed(std::string(HelperInstaller::disconnectedText));
        reconnectUntil_ = now + rt::fromSeconds(helperReconnectWindow);
    }
    if (model_->helperState.kind() == HelperInstaller::State::Kind::requiresApproval &&
        state.kind() == HelperInstaller::State::Kind::failed) {
        // Approved just now: the service manager is starting the helper,
        // which may not answer yet. Ask again shortly, as after its restart.
        reconnectUntil_ = now + rt::fromSeconds(helperReconnectWindow);
    }
    if (state.isRunning()) reconnectUntil_.reset();
    else if (state.kind() == HelperInstaller::State::Kind::failed && reconnectUntil_ && now < *reconnectUntil_)
        scheduleReconnectCheck();
    const bool wasRunning = model_->helperState.isRunning();
    const bool mightChange = model_->helperState.mayChangeFans();
    bool pending = helperUpgradePending_;
    if (state.isRunning() && state.version() >= 4) pending = false;
    else if (upgradeSeen) pending = true;
    if (pending != helperUpgradePending_) {
        helperUpgradePending_ = pending;
        notify(Property::helperUpgradePending);
    }
    // Only a helper that knows the machine says who is at it: one still
    // waiting for the SMC ends nothing.
    if (state.anotherAccountAtTheMac() && remoteOwnsControl()) endRemoteControlForAbsence();
    model_->helperState = state;
    // The helper's verbose log tells the user at the machine what was done
    // to their fans: switching it is theirs, as a fan change is, and the
    // helper refuses it from anyone else. It goes once this account may.
    if (state.mayChangeFans() && (!wasRunning || !mightChange))
        model_->helper().setDebugOutput(model_->settings().boolValue(settingsKey::enableDebugOutput));
    if (state.isRunning() && !wasRunning) {
        model_->applyInitialMode();
    } else if (state.isRunning() && state.mayChangeFans() != mightChange) {
        // The user came to the machine or left it while the helper ran, or
        // the helper learned the machine: the mode and targets go out again.
        model_->applyInitialMode();
    }
    if (state.isRunning() && !state.mayChangeFans()) schedulePresenceCheck();
    bumpRevision();
}

void Store::schedulePresenceCheck() {
    if (presenceCheck_.pending()) return;
    std::weak_ptr<bool> weak = alive_;
    presenceCheck_ = model_->mainLoop().postAfter(rt::fromSeconds(presenceCheckInterval), [weak, this] {
        if (!weak.lock()) return;
        const auto& state = model_->helperState;
        // A check under way reads the answer anyway; one that finds the user
        // still away asks again.
        if (!state.isRunning() || state.mayChangeFans() || helperOperation_ != HelperOperation::none) return;
        AppHelper* helper = &model_->helper();
        rt::Executor* main = &model_->mainLoop();
        helperQueue_->async([weak, this, helper, main] {
            const bool answered = helper->ping(HelperInstaller::pingTimeout).has_value();
            const HelperFanAccess access = helper->fanAccess();
            main->post([weak, this, answered, access] {
                if (!weak.lock()) return;
                const auto& now = model_->helperState;
                // The user is back, another account came or left, or the
                // helper learned the machine: a check takes it.
                if (answered && access != now.fanAccess()) refreshHelper(false);
                else if (now.isRunning() && !now.mayChangeFans()) schedulePresenceCheck();
            });
        });
    });
}

void Store::endRemoteControlForAbsence() {
    // Another account is at the machine and the helper has taken the fans
    // back. The remote session ends as a local change ends it, and the
    // saved mode becomes what a restart would make of a session left
    // behind (System): neither the return of this user nor the next start
    // may force the remote side's speeds again on its own.
    localControlChanged(true);
    model_->settings().setFanControlType(FanControlType::system);
}

void Store::helperInterrupted() {
    if (helperOperation_ == HelperOperation::removal) return;
    // Only the loss of a helper that ran opens the reconnect window; the
    // failed connections of the checks that follow do not prolong it.
    if (model_->helperState.isRunning())
        reconnectUntil_ = model_->mainLoop().clocks().uptime() + rt::fromSeconds(helperReconnectWindow);
    if (helperOperation_ == HelperOperation::check) {
        checkInterrupted_ = true;
        if (!checkInstalls_)
            model_->helperState = HelperInstaller::State::failed(std::string(HelperInstaller::disconnectedText));
        return;
    }
    model_->helperState = HelperInstaller::State::failed(std::string(HelperInstaller::disconnectedText));
    // A repeat already due makes the next check; one more now would only
    // meet the same helper that is not back yet.
    if (reconnectCheck_.pending()) return;
    refreshHelper(false);
}

void Store::scheduleReconnectCheck() {
    if (reconnectCheck_.pending()) return;
    std::weak_ptr<bool> weak = alive_;
    reconnectCheck_ = model_->mainLoop().postAfter(rt::fromSeconds(helperReconnectInterval), [weak, this] {
        if (weak.lock()) refreshHelper(false);
    });
}

// --- Values ---

void Store::setRevision(int64_t value) {
    if (value == revision_) return;
    revision_ = value;
    notify(Property::revision);
}

void Store::setSettingsRevision(uint64_t value) {
    if (value == settingsRevision_) return;
    settingsRevision_ = value;
    notify(Property::settingsRevision);
}

void Store::setShowSetup(bool show) {
    if (show == showSetup_) return;
    showSetup_ = show;
    notify(Property::showSetup);
    if (show) return;
    // The setup went away: the mode picked before it is taken now when the
    // helper runs, through the same questions as a pick of its own.
    const auto mode = std::exchange(modeAfterSetup_, std::nullopt);
    if (mode && model_->helperState.isRunning()) selectControlMode(*mode);
}

void Store::setCoolingDraft(std::optional<FanProfile> draft) {
    if (draft == coolingDraft_) return;
    coolingDraft_ = std::move(draft);
    notify(Property::coolingDraft);
}

void Store::setCoolingBaseline(std::optional<ControlSettings> baseline) {
    if (baseline == coolingBaseline_) return;
    coolingBaseline_ = std::move(baseline);
    notify(Property::coolingBaseline);
}

void Store::setCoolingDraftRevision(std::optional<uint64_t> revision) {
    if (revision == coolingDraftRevision_) return;
    coolingDraftRevision_ = revision;
    notify(Property::coolingDraftRevision);
}

void Store::setCoolingDraftName(std::string name) {
    if (name == coolingDraftName_) return;
    coolingDraftName_ = std::move(name);
    notify(Property::coolingDraftName);
}

std::vector<Store::DiagnosticRow> Store::diagnostics() const {
    const auto& m = *model_;
    return {
        {"Last Shutdown", m.shutdown().cause, m.shutdown().isGood, "power"},
        {"Fans", m.fanDiagnostic().text, m.fanDiagnostic().isGood, "fanblades", true},
        {"Sensors", m.sensorDiagnostic().text, m.sensorDiagnostic().isGood, "thermometer.medium", true},
        {"Battery", m.batteryDiagnostic().text, m.batteryDiagnostic().isGood, "battery.75percent"},
    };
}

bool Store::showsFanSliders() const {
    auto& model = const_cast<AppModel&>(*model_);
    return model.controller().fanControlType() == FanControlType::manual && model.settings().useManualInsteadOfMax();
}

std::string_view Store::symbol(SensorCategory::Group group) { return SensorCategory::symbolName(group); }

}  // namespace zel
