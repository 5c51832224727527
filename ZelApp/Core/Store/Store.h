#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Executor.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Services/DaemonService.h"
#include "RemoteControl/Commands/CommandJournal.h"
#include "RemoteControl/Commands/CommandProcessor.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/FanProfile.h"
#include "RemoteControl/RemoteCommand.h"
#include "ZelApp/Core/Store/AlertPresenter.h"
#include "ZelApp/Core/Store/AppModel.h"
#include "ZelApp/Core/Store/StoreControl.h"
#include "ZelApp/Core/Store/StoreRemote.h"
#include "ZelApp/Core/Store/StoreValues.h"
#include "ZelCore/Fans/FanNumber.h"
#include "ZelCore/Sensors/SensorCategory.h"

namespace zel {

// What the store needs of the command journal: record the settings, get
// the revision back. Throws when the record cannot be kept.
class SettingsJournal {
public:
    virtual ~SettingsJournal() = default;
    virtual ControlSnapshot observe(const ControlSettings& settings) = 0;
    // The revision the journal counts in memory, also after observe()
    // failed; none when it keeps no such count.
    virtual std::optional<uint64_t> revisionInMemory() const { return std::nullopt; }
    // The durable journal behind it, for the command processor; none for a
    // journal that only records settings.
    virtual std::shared_ptr<CommandJournal> commandJournal() { return nullptr; }
};

// The command journal as the store records settings in it.
class CommandJournalLink final : public SettingsJournal {
public:
    explicit CommandJournalLink(std::shared_ptr<CommandJournal> journal) : journal_(std::move(journal)) {}
    ControlSnapshot observe(const ControlSettings& settings) override { return journal_->observe(settings); }
    std::optional<uint64_t> revisionInMemory() const override { return journal_->revision(); }
    std::shared_ptr<CommandJournal> commandJournal() override { return journal_; }

private:
    std::shared_ptr<CommandJournal> journal_;
};

class Store;

// The parts of the store that other parts of the application plug in as
// they come: until one is given, the store runs without it.
struct StoreSeams {
    // Opens the command journal; called once, a throw or null is remembered
    // as no journal for the rest of the process.
    std::function<std::unique_ptr<SettingsJournal>()> openJournal;
    // The whole cooling setup as the control adapter reads it.
    std::function<ControlSettings()> readSettings;
    // The helper's daemon at the service manager (a fresh one per call).
    std::function<std::unique_ptr<platform::DaemonService>()> daemonService;
    // The control adapter's remote ownership of the fans, and ending it
    // (with or without cancelling its maintenance) for a local change.
    std::function<bool()> remoteOwnsControl;
    std::function<void(bool cancelMaintenance)> localControlChanged;
    // Creates the control adapter over the store, on first use. When given,
    // the adapter answers for the three seams above.
    std::function<std::unique_ptr<StoreControl>(Store&)> makeControl;
    // Creates the remote agent over the store, on first use.
    std::function<std::unique_ptr<StoreRemote>(Store&)> makeRemote;
};

// The one object every window, the menu bar and the remote side share: it
// owns the model, turns each sample into what the views draw, keeps the
// settings revision and watches the helper. Main loop only.
//
// Views observe it property by property: an assignment of a value equal to
// the current one notifies nobody, except for the history and the groups.
class Store {
public:
    using SensorRow = StoreSensorRow;
    using GroupSummary = StoreGroupSummary;
    using Sample = StoreSample;
    using DiagnosticRow = StoreDiagnosticRow;
    using Property = StoreProperty;
    using Observer = StoreObserver;
    using Subscription = StoreSubscription;

    static constexpr size_t historyLimit = 300;
    static constexpr double helperHealthInterval = 10;  // seconds
    // Once a running helper's connection is lost, or a helper approved just
    // now does not answer yet, the check is repeated this often until it
    // answers, so the mode is taken at once; for as long as the service
    // manager may take to (re)start it, then the health timer goes on alone.
    static constexpr double helperReconnectInterval = 0.25;  // seconds
    static constexpr double helperReconnectWindow = 30;      // seconds
    // While the helper runs and lets this user change nothing (another
    // account is at the Mac, or it has not learned the machine yet), it is
    // asked this often (a ping on the kept connection) whether that has
    // changed, so that the return is seen (and remote commands are taken,
    // the mode sent) at once.
    static constexpr double presenceCheckInterval = 0.5;  // seconds
    static constexpr const char* helperQueueLabel = "com.brennick.Zel.helperSetup";

    Store(std::unique_ptr<AppModel> model, StoreSeams seams);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The process's store, once makeShared() has built it.
    static Store& shared();
    static bool hasShared();
    // Builds the process's store over the machine; once, before shared().
    // `makeControl` creates the control adapter, which lives above the core.
    // `makeRemote` creates the remote agent, which lives above it as well.
    static Store& makeShared(rt::Executor& mainLoop,
                             std::function<std::unique_ptr<StoreControl>(Store&)> makeControl = {},
                             std::function<std::unique_ptr<StoreRemote>(Store&)> makeRemote = {});
    // Ends the process's store as the program stops, before its main loop goes.
    static void destroyShared();

    AppModel& model() { return *model_; }
    const AppModel& model() const { return *model_; }

    [[nodiscard]] Subscription observe(Observer observer);

    // --- Per sample ---
    // Never inside an open change of the fan controller: one that finds a
    // change open is counted, logged and taken once the change has ended,
    // so that no half-made change is recorded or shown.
    void tick();
    // Ticks of every store of the process that found a change open; stays 0
    // while every road to the fans keeps its updates outside its change.
    static uint64_t ticksInsideChange();
    void observeControlSettings();
    // A change made outside a sample (the control adapter's): the settings
    // recorded and the views told, once.
    void controlChanged();

    // --- Helper checks ---
    // Starts a status check (with install, a registration first when the
    // daemon is not registered); dropped while another runs.
    void refreshHelper(bool install);
    bool helperCheckRunning() const;
    // While the helper awaits an approval given outside the application:
    // reads the service manager's status alone, which shows nothing, and
    // starts a check once the approval is given. Dropped while a check or
    // another such read runs.
    void refreshHelperIfApproved();
    bool approvalReadRunning() const { return approvalRead_; }

    // --- Observable values ---
    uint64_t settingsRevision() const { return settingsRevision_; }
    int64_t revision() const { return revision_; }
    // +1 after a local change the model does not report itself.
    void bumpRevision() { setRevision(revision_ + 1); }
    const std::vector<Sample>& history() const { return history_; }
    const std::vector<SensorRow>& sensors() const { return sensors_; }
    const std::vector<GroupSummary>& groups() const { return groups_; }
    bool showSetup() const { return showSetup_; }
    void setShowSetup(bool show);
    bool helperUpgradePending() const { return helperUpgradePending_; }

    const std::optional<FanProfile>& coolingDraft() const { return coolingDraft_; }
    void setCoolingDraft(std::optional<FanProfile> draft);
    const std::optional<ControlSettings>& coolingBaseline() const { return coolingBaseline_; }
    void setCoolingBaseline(std::optional<ControlSettings> baseline);
    std::optional<uint64_t> coolingDraftRevision() const { return coolingDraftRevision_; }
    void setCoolingDraftRevision(std::optional<uint64_t> revision);
    const std::string& coolingDraftName() const { return coolingDraftName_; }
    void setCoolingDraftName(std::string name);

    std::vector<DiagnosticRow> diagnostics() const;
    // Manual mode: the fan sliders are shown.
    bool showsFanSliders() const;

    // The journal, opened on first use; null when it could not be opened.
    SettingsJournal* settingsJournal();
    // The processor of remote commands over the control adapter and the
    // journal; remote access is on while `enabled` says so, for the
    // processor and the adapter alike. Throws ControlFailure
    // "command_journal_unavailable" without a journal.
    std::shared_ptr<CommandProcessor> makeCommandProcessor(CommandAuthorization authorization,
                                                           std::function<bool()> enabled);
    // Throws ControlFailure "command_journal_unavailable" without a journal.
    SettingsJournal& requireJournal();

    // The control adapter's side: whether the remote side holds the fans,
    // and ending that for a local change. Inert until the adapter exists.
    bool remoteOwnsControl() const;
    void localControlChanged(bool cancelMaintenance);

    // The remote agent, created on first use; null without a factory.
    StoreRemote* remote();

    // --- The program's end (AppDelegate::applicationWillTerminate) ---
    // The remote agent, if there is one, stops for good and its work ends by
    // `deadline`, the main loop running through `runUntil` meanwhile.
    void shutDownRemote(const StoreRemote::RunUntil& runUntil, std::chrono::steady_clock::time_point deadline);
    // What the helper was sent is written and its connection dropped, and
    // the journal's writes are done, each by `deadline`. Last before the
    // store goes, which then only frees.
    void finishWrites(std::chrono::steady_clock::time_point deadline);

    // --- Control adapter, mode switching and manual speeds ---
    // The adapter, created on first use; null without a factory.
    StoreControl* control();
    // Where modal alerts go; without one every question is answered "no".
    void setAlertPresenter(AlertPresenter* alerts) { alerts_ = alerts; }
    AlertPresenter* alertPresenter() const { return alerts_; }
    // The user picked a mode: may open the setup or ask first, then switches.
    // A mode that opened the setup is taken once the setup goes away with
    // the helper running; without it, it is dropped.
    void selectControlMode(ControlMode mode);
    // Switches without questions (the control adapter's changes). With
    // `heldTargets`, Manual drives those in place of the stored targets and
    // stores none: a remote change keeps them until it is confirmed.
    void applyControlMode(ControlMode mode, const std::vector<int64_t>* heldTargets = nullptr);
    // Every fan back to the system and System saved, as one change that
    // ends any remote hold first (its maintenance cancelled or not, as for
    // localControlChanged). The remote side's own hand-back and the reset
    // to the defaults take this road too.
    void returnFansToSystem(bool cancelMaintenance);
    // The machine goes to sleep: a remote hold ends as a local change ends
    // it (System saved), then the fans go back to the system for the sleep
    // where "turnOffFanControlForSleep" says so; nothing more is sent until
    // resumeAfterSleep(), which drives the mode held again.
    void prepareForSleep();
    void resumeAfterSleep();
    // The program ends: every fan back to the system, the mode kept as
    // saved for the next start.
    void handFansBackForQuit();
    // Copies the four override flags into the controller when they differ,
    // ending any remote ownership first. In Max or Manual a changed
    // "useManualInsteadOfMax" switches as picking that mode does.
    void applyOverrideSettings();
    // The override flags as stored, also after another program changed
    // them: applied as the user's own switch applies them while the fans
    // are driven, copied silently while the system drives them. Called at
    // every sample and by every read of the settings for the journal, so a
    // remote session such a change ends is over before anyone is shown the
    // revision that records it.
    void followStoredOverrides();
    // A slider moved: written at once for the first change of a burst, then
    // the newest value of each fan at most every 0.1 s. A fan number the
    // controller does not have (the fans changed between a view's refresh
    // and the drag) is dropped.
    void setManualRPM(FanNumber fan, FanRPM rpm);
    // Drops the pending slider values and stops the writer.
    void cancelManualDrag();
    // A coalesced manual-speed write is running.
    bool manualWriteRunning() const { return manualWriteTask_.has_value(); }
    static constexpr double manualWriteInterval = 0.1;  // seconds
    // The target switching on Manual gives `fan` from the stored targets:
    // the one at its fan number, within its range; none when there is no
    // such entry, and the fan keeps the target it has.
    static std::optional<int64_t> storedManualTarget(const FanModel& fan, const std::vector<int64_t>& stored);
    // One fan's line of the Manual confirmation.
    struct ManualTarget {
        std::string fanName;
        int64_t rpm = 0;
    };
    // The informative text of the Manual confirmation: one line per fan with
    // its target, grouped as `locale` groups whole numbers.
    static std::string manualConfirmationText(const std::vector<ManualTarget>& targets, const std::locale& locale);
    static std::string groupedNumber(int64_t value, const std::locale& locale);
    // The user's locale; without one (the C or POSIX locale) numbers are
    // grouped by thousands with a comma, as the views write them.
    static std::locale userLocale();

    // --- Helper removal ---
    // Confirms with the user, then hands the fans back and removes the helper.
    void removeHelper();
    void showRemovalResult(const HelperRemoval::Outcome& outcome);
    bool helperRemovalRunning() const { return helperOperation_ == HelperOperation::removal; }

    static std::string_view symbol(SensorCategory::Group group);

private:
    enum class HelperOperation { none, check, removal };

    void notify(Property property);
    // The tick a change of the fans held back, `wait` from now.
    void tickAfterChange(rt::Duration wait);
    static constexpr double owedTickRetry = 0.05;  // seconds
    void setRevision(int64_t value);
    void setSettingsRevision(uint64_t value);
    void helperInterrupted();
    // The helper no longer lets this user change the fans while a remote
    // session held them.
    void endRemoteControlForAbsence();
    // While reconnecting: the next check, unless one is due already.
    void scheduleReconnectCheck();
    // While the helper lets this user change nothing: the next ping that
    // asks whether that changed (a check follows once it has).
    void schedulePresenceCheck();
    void helperCheckFinished(uint64_t token, HelperInstaller::State state, bool upgradeSeen);
    void helperRemovalFinished(uint64_t token, HelperInstaller::State state, HelperInstaller::RemovalResult result);
    ControlSettings currentControlSettings();
    // What switching on Manual now gives every fan, `settings.manualRPMs`
    // being the stored targets: exactly what the confirmation promises.
    std::vector<ManualTarget> manualTargets(const ControlSettings& settings);
    // A local change ends the remote side's hold first, its lease released
    // ahead of the change (see localControlChanged); the adapter's own
    // changes have done so already.
    enum class GiveWay { no, cancellingMaintenance, keepingMaintenance };
    // Picking `mode`: saved, then what it asks of the fans worked out once
    // from the stored targets (or `heldTargets`, see applyControlMode) and
    // `preferences` and driven; the views are told once, at the end.
    void switchMode(ControlMode mode, FanController::Preferences preferences, GiveWay giveWay,
                    const std::vector<int64_t>* heldTargets = nullptr);
    // The store's one door to the fans: `step` run in one change of the
    // controller, after the remote side gave way as `giveWay` says (which
    // takes a remote command not yet confirmed off the fans), so that `step`
    // works from what the settings hold.
    void drive(GiveWay giveWay, const std::function<void(FanController&)>& step);
    void drive(const FanController::Control& next, GiveWay giveWay);
    // The controller's fan of that number; none when it has no such fan.
    FanModel* fan(FanNumber number);
    void commitManualRPM(FanNumber fan, FanRPM rpm);
    void manualWriterWake(uint64_t task);

    std::unique_ptr<AppModel> model_;
    StoreSeams seams_;
    std::optional<std::unique_ptr<SettingsJournal>> settingsJournal_;  // unset: not yet opened
    uint64_t settingsRevision_ = 0;
    // Without a journal the revision still moves, from these last settings.
    std::optional<ControlSettings> lastObservedSettings_;
    int64_t revision_ = 0;
    std::vector<Sample> history_;
    std::optional<FanProfile> coolingDraft_;
    std::optional<ControlSettings> coolingBaseline_;
    std::optional<uint64_t> coolingDraftRevision_;
    std::string coolingDraftName_ = "New Profile";
    bool showSetup_ = false;
    // The mode the user picked before the helper ran (see selectControlMode).
    std::optional<ControlMode> modeAfterSetup_;
    HelperOperation helperOperation_ = HelperOperation::none;
    uint64_t helperOperationToken_ = 0;
    int64_t lastSampleNumber_ = 0;
    rt::RepeatingTimer helperHealthTimer_;
    // Set when a running helper's connection was lost, until it answers
    // again or the reconnect window ends; the pending repeat of the check.
    std::optional<rt::Duration> reconnectUntil_;
    rt::TimerHandle reconnectCheck_;
    rt::TimerHandle presenceCheck_;
    // The connection was lost while a check ran, so what it found may date
    // from before the loss.
    bool checkInterrupted_ = false;
    // The running check may register the helper and wait for its start,
    // whose connects fail until it listens: only its answer tells.
    bool checkInstalls_ = false;
    bool approvalRead_ = false;
    bool helperUpgradePending_ = false;
    std::vector<SensorRow> sensors_;
    std::vector<GroupSummary> groups_;
    // The coalesced slider writer: the newest target of each fan not yet
    // written (one per fan, so a second fan moved in the same 0.1 s is not
    // lost), and the running writer's number with its pause.
    std::vector<std::pair<FanNumber, FanRPM>> pendingManualRPMs_;
    std::optional<uint64_t> manualWriteTask_;
    uint64_t lastManualWriteTask_ = 0;
    rt::TimerHandle manualWritePause_;
    rt::TimerHandle owedTick_;
    // Shared with the command processor, which holds it as its settings
    // control; still the one adapter of the process.
    std::shared_ptr<StoreControl> control_;
    std::unique_ptr<StoreRemote> remote_;
    AlertPresenter* alerts_ = nullptr;

    std::shared_ptr<std::vector<std::pair<uint64_t, Observer>>> observers_ =
        std::make_shared<std::vector<std::pair<uint64_t, Observer>>>();
    uint64_t nextObserverId_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The service-manager handles the helper queue's work holds, closed as
    // the store goes so that a question left unanswered (a stopped machine)
    // does not hold the join below.
    struct OpenDaemonServices;
    std::shared_ptr<OpenDaemonServices> openDaemonServices_;
    // Last: joined first, so queued checks finish while the rest is intact.
    std::unique_ptr<rt::SerialQueue> helperQueue_;
};

}  // namespace zel
