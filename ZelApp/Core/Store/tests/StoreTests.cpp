// The store on the virtual-time loop: what each tick derives from the model,
// which assignments notify, the settings revision with and without a
// journal, the first-run decision and the helper checks.
#include <condition_variable>
#include <gtest/gtest.h>

#include "RemoteControl/ControlFailure.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Store/tests/support/NoTickInsideChange.h"
#include "ZelApp/Core/Store/tests/support/ScriptedAlerts.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;
using P = Store::Property;

namespace {

class FakeDaemon final : public platform::DaemonService {
public:
    struct Shared {
        std::mutex mutex;
        platform::DaemonStatus status = platform::DaemonStatus::enabled;
        // The service manager gives no answer at all (a stopped machine).
        bool silent = false;
        // Closed by its owner: a held question ends.
        bool closed = false;
        int asking = 0;  // questions under way
        int registrations = 0;
        // While set, a check waits in status(): the test decides when it
        // ends, not the scheduler.
        bool hold = false;
        std::condition_variable released;
        void setHold(bool on) {
            {
                std::lock_guard lock(mutex);
                hold = on;
            }
            released.notify_all();
        }
    };
    explicit FakeDaemon(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    platform::DaemonStatus status() override {
        std::unique_lock lock(s_->mutex);
        ++s_->asking;
        s_->released.notify_all();
        // Bounded only so that a test that fails cannot hang.
        s_->released.wait_for(lock, 60s, [&] { return !s_->hold || s_->closed; });
        --s_->asking;
        return s_->status;
    }
    void close() override {
        {
            std::lock_guard lock(s_->mutex);
            s_->closed = true;
        }
        s_->released.notify_all();
    }
    std::optional<platform::DaemonStatus> answeredStatus() override {
        const auto answer = status();
        std::lock_guard lock(s_->mutex);
        if (s_->silent) return std::nullopt;
        return answer;
    }
    void registerService() override {
        std::lock_guard lock(s_->mutex);
        ++s_->registrations;
        s_->status = platform::DaemonStatus::requiresApproval;
    }
    void unregister() override {}

private:
    std::shared_ptr<Shared> s_;
};

class RecordingJournal final : public SettingsJournal {
public:
    uint64_t revision = 41;
    std::optional<ControlSettings> last;
    bool fail = false;
    ControlSnapshot observe(const ControlSettings& settings) override {
        if (fail) throw std::runtime_error("write failed");
        if (!last || *last != settings) ++revision;
        last = settings;
        return {revision, settings};
    }
};

struct StoreTest : ::testing::Test, NoTickInsideChange, CoreTestEnvironment {
    std::shared_ptr<FakeDaemon::Shared> daemon = std::make_shared<FakeDaemon::Shared>();
    StoreSeams seams;
    std::unique_ptr<Store> store;
    std::vector<P> notified;
    Store::Subscription subscription;

    StoreTest() {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu),
                                   sensor("TB1T", "Battery 1", SensorCategory::battery)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 60}, {"Tg0f", 45}};
        seams.daemonService = [d = daemon] { return std::make_unique<FakeDaemon>(d); };
    }
    ~StoreTest() override {
        subscription.cancel();
        store.reset();
    }
    Store& make() {
        store = std::make_unique<Store>(makeModel(), seams);
        subscription = store->observe([this](P p) { notified.push_back(p); });
        return *store;
    }
    // A sample read after whatever the caller changed (see ControlTestEnvironment).
    void sample() {
        ASSERT_TRUE(loop.runUntil([&] { return !store->model().isSampling(); }));
        const auto before = store->model().sampleNumber();
        store->model().update();
        ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == before + 1; }));
    }
    size_t count(P p) const { return static_cast<size_t>(std::count(notified.begin(), notified.end(), p)); }
    void finishHelperCheck() {
        ASSERT_TRUE(loop.runUntil([&] { return !store->helperCheckRunning(); }));
    }
    // One check against a service manager that says `status` (or nothing,
    // `silent`) and a helper that answers with `version`: the state it leaves.
    HelperInstaller::State checkHelper(platform::DaemonStatus status, std::optional<uint64_t> version, bool install,
                                       bool silent = false) {
        {
            std::lock_guard lock(daemon->mutex);
            daemon->status = status;
            daemon->silent = silent;
        }
        {
            std::lock_guard lock(helper->mutex);
            helper->version = version;
        }
        store->refreshHelper(install);
        finishHelperCheck();
        return store->model().helperState;
    }
};

TEST_F(StoreTest, FirstRunSetupIsDueUnlessCompletedDeferredOrSwitchedOff) {
    const std::string_view switches[] = {settingsKey::setupCompleted, settingsKey::setupDeferred,
                                         settingsKey::noHelper};
    for (const std::string_view key : {std::string_view(), switches[0], switches[1], switches[2]}) {
        SCOPED_TRACE(key);
        for (const auto k : switches) appSettings().set(std::nullopt, k);
        if (!key.empty()) appSettings().set(PlistValue(true), key);
        make();
        EXPECT_EQ(store->showSetup(), key.empty());
    }
}

TEST_F(StoreTest, TickBuildsRowsAndGroupSummaries) {
    auto& s = make();
    sample();
    // The battery sensor has no reading: no row, and no battery summary.
    ASSERT_EQ(s.sensors().size(), 3u);
    EXPECT_EQ(s.sensors()[0], (Store::SensorRow{"Tp01", "CPU Core 1", SensorCategory::Group::cpu, 50, 50}));
    sensors.temps = {{"Tp01", 40}, {"Tp05", 60}, {"Tg0f", 45}};
    sample();
    EXPECT_EQ(s.sensors()[0].temp, 40);
    EXPECT_EQ(s.sensors()[0].max, 50);
    s.model().maxTemps.clear();
    s.tick();
    EXPECT_EQ(s.sensors()[0].max, 40);  // no recorded maximum: the reading itself
    EXPECT_EQ(s.groups(), (std::vector<Store::GroupSummary>{{SensorCategory::Group::cpu, 60, 2},
                                                            {SensorCategory::Group::gpu, 45, 1}}));
}

TEST_F(StoreTest, HistoryKeepsTheLast300SamplesWithTheTickRevisionAsId) {
    auto& s = make();
    fans.setSpeed("F1Ac", 2222);
    sample();
    ASSERT_EQ(s.history().size(), 1u);
    EXPECT_EQ(s.history()[0].id, s.revision());
    EXPECT_EQ(s.history()[0].fanRPM, (std::vector<int64_t>{1500, 2222}));
    EXPECT_DOUBLE_EQ(s.history()[0].cpu, 55);
    EXPECT_DOUBLE_EQ(s.history()[0].hottest, 60);
    EXPECT_EQ(s.history()[0].date, loop.clocks().wall());

    // A tick without a new sample raises the revision but adds no point.
    const auto revision = s.revision();
    s.tick();
    EXPECT_EQ(s.revision(), revision + 1);
    EXPECT_EQ(s.history().size(), 1u);

    for (int i = 0; i < 300; ++i) sample();
    ASSERT_EQ(s.history().size(), 300u);
    EXPECT_EQ(s.history().back().id, s.revision());
    EXPECT_EQ(s.history().front().id, s.history().back().id - 299);
}

// The guard behind the fixtures' NoTickInsideChange: an update that comes
// while a change of the fans is open shows and records nothing of it until
// the change has ended, and is counted. (Its own fixture: it makes the
// count move on purpose.)
struct StoreTickGuardTest : ::testing::Test, CoreTestEnvironment {};

TEST_F(StoreTickGuardTest, AnUpdateInsideAChangeOfTheFansFollowsTheChangeAndIsCounted) {
    StoreSeams seams;
    seams.daemonService = [] { return std::unique_ptr<platform::DaemonService>(); };
    Store store(makeModel(), seams);
    auto& controller = store.model().controller();
    const auto counted = Store::ticksInsideChange();
    auto revision = store.revision();
    {
        const FanController::Change change(controller);
        store.tick();
        store.tick();
        EXPECT_EQ(store.revision(), revision) << "a half-made change was shown";
    }
    EXPECT_EQ(Store::ticksInsideChange(), counted + 2);
    loop.runUntilIdle();
    EXPECT_EQ(store.revision(), revision + 1) << "the update was lost, or taken twice";

    // A change held open across turns of the loop (nothing does so): the
    // update waits, the loop goes idle, and it follows the change.
    revision = store.revision();
    {
        const FanController::Change change(controller);
        store.tick();
        loop.runUntilIdle();
        loop.advance(std::chrono::milliseconds(200));
        EXPECT_EQ(store.revision(), revision);
    }
    loop.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(store.revision(), revision + 1);
    store.tick();
    EXPECT_EQ(Store::ticksInsideChange(), counted + 3) << "an update outside a change was counted";
}

TEST_F(StoreTest, EqualValuesNotifyNobodyExceptHistoryAndGroups) {
    auto& s = make();
    sample();
    EXPECT_EQ(count(P::sensors), 1u);
    EXPECT_EQ(count(P::history), 1u);
    notified.clear();
    s.tick();  // same readings, same sample
    EXPECT_EQ(count(P::sensors), 0u);
    EXPECT_EQ(count(P::groups), 1u);
    EXPECT_EQ(count(P::revision), 1u);
    EXPECT_EQ(count(P::history), 0u);

    notified.clear();
    s.setShowSetup(s.showSetup());
    s.setCoolingDraftName("New Profile");
    s.setCoolingDraftRevision(std::nullopt);
    EXPECT_TRUE(notified.empty());
    s.setCoolingDraftName("Quiet");
    s.setShowSetup(!s.showSetup());
    EXPECT_EQ(notified, (std::vector<P>{P::coolingDraftName, P::showSetup}));
}

TEST_F(StoreTest, WithoutAJournalTheRevisionStillMovesOnEveryChange) {
    ControlSettings settings;
    seams.readSettings = [&] { return settings; };
    int opens = 0;
    seams.openJournal = [&]() -> std::unique_ptr<SettingsJournal> {
        ++opens;
        throw std::runtime_error("unreadable journal");
    };
    auto& s = make();
    s.observeControlSettings();
    EXPECT_EQ(s.settingsRevision(), 1u);
    s.observeControlSettings();
    EXPECT_EQ(s.settingsRevision(), 1u);
    settings.mode = ControlMode::manual;
    s.tick();
    EXPECT_EQ(s.settingsRevision(), 2u);
    for (int i = 0; i < 2; ++i) {
        try {
            s.requireJournal();
            FAIL() << "no journal, yet one was handed out";
        } catch (const ControlFailure& failure) {
            EXPECT_EQ(failure.code(), "command_journal_unavailable");
        }
    }
    EXPECT_EQ(opens, 1);
}

TEST_F(StoreTest, TheJournalGivesTheRevisionAndAFailedRecordKeepsIt) {
    ControlSettings settings;
    seams.readSettings = [&] { return settings; };
    auto* journal = new RecordingJournal;
    seams.openJournal = [journal] { return std::unique_ptr<SettingsJournal>(journal); };
    auto& s = make();
    s.observeControlSettings();
    EXPECT_EQ(s.settingsRevision(), 42u);
    EXPECT_EQ(&s.requireJournal(), journal);
    journal->fail = true;
    settings.mode = ControlMode::rules;
    s.observeControlSettings();
    EXPECT_EQ(s.settingsRevision(), 42u);
    journal->fail = false;
    s.observeControlSettings();
    EXPECT_EQ(s.settingsRevision(), 43u);
}

TEST_F(StoreTest, TheHealthTimerChecksEvery10SecondsAndRunningAppliesTheSavedModeOnce) {
    appSettings().setFanControlType(FanControlType::manual);
    auto& s = make();
    EXPECT_EQ(s.model().helperState, HelperInstaller::State::notRegistered());
    loop.advance(9s);
    EXPECT_FALSE(s.helperCheckRunning());
    daemon->setHold(true);
    loop.advance(1s);
    EXPECT_TRUE(s.helperCheckRunning());
    s.refreshHelper(false);  // dropped while the first runs
    daemon->setHold(false);
    finishHelperCheck();
    EXPECT_EQ(s.model().helperState, HelperInstaller::State::running(4));
    EXPECT_EQ(s.model().controller().fanControlType(), FanControlType::manual);
    auto calls = helperCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ping"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "debug off"), 1);

    loop.advance(10s);
    finishHelperCheck();
    calls = helperCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ping"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release"), 1);  // already running: not applied again
}

TEST_F(StoreTest, HelperStatesFromTheServiceManager) {
    auto& s = make();
    const auto check = [&](platform::DaemonStatus status, std::optional<uint64_t> version, bool install) {
        return checkHelper(status, version, install);
    };
    using S = HelperInstaller::State;
    using D = platform::DaemonStatus;
    EXPECT_EQ(check(D::requiresApproval, 4, false), S::requiresApproval());
    EXPECT_EQ(check(D::notRegistered, 4, false), S::notRegistered());
    EXPECT_EQ(check(D::enabled, std::nullopt, false), S::failed("The fan helper is registered but did not respond."));
    // An outdated helper is replaced: handed back, unregistered and
    // registered again (this service manager then waits for approval).
    EXPECT_EQ(check(D::enabled, 3, false), S::requiresApproval());
    EXPECT_TRUE(s.helperUpgradePending());
    EXPECT_EQ(daemon->registrations, 1);
    EXPECT_EQ(check(D::enabled, 4, false), S::running(4));
    EXPECT_FALSE(s.helperUpgradePending());
    EXPECT_EQ(check(D::notRegistered, 4, true), S::requiresApproval());
    EXPECT_EQ(daemon->registrations, 2);

    appSettings().set(PlistValue(true), settingsKey::noHelper);
    s.refreshHelper(false);
    EXPECT_FALSE(s.helperCheckRunning());
}

// A status question the service manager leaves unanswered is no news of
// the helper: each state stays as the last answer left it (a running helper
// is not "not set up", nor is a registration waiting for approval), and the
// mode driven meanwhile is not touched. An answer changes it again.
TEST_F(StoreTest, AnUnansweredStatusQuestionKeepsTheLastKnownHelperState) {
    make();
    const auto answer = [&](platform::DaemonStatus status, bool silent) { return checkHelper(status, 4, false, silent); };
    using S = HelperInstaller::State;
    using D = platform::DaemonStatus;
    for (const auto& [status, known] : std::vector<std::pair<D, S>>{{D::enabled, S::running(4)},
                                                                   {D::requiresApproval, S::requiresApproval()},
                                                                   {D::notRegistered, S::notRegistered()}}) {
        ASSERT_EQ(answer(status, false), known);
        clearHelperCalls();
        for (int check = 0; check < 3; ++check) EXPECT_EQ(answer(D::notFound, true), known);
        EXPECT_EQ(helperCalls(), std::vector<std::string>{});
    }
    EXPECT_EQ(answer(D::enabled, false), S::running(4));
    EXPECT_EQ(answer(D::notFound, false), S::notRegistered());
}

// The store goes (the program quits) while a status question waits on a
// service manager that does not answer: the question is ended, not waited
// for, so the helper queue's join returns.
TEST_F(StoreTest, GoingAwayEndsAStatusQuestionUnderWay) {
    make();
    daemon->setHold(true);
    store->refreshHelper(false);
    {
        std::unique_lock lock(daemon->mutex);
        ASSERT_TRUE(daemon->released.wait_for(lock, 30s, [&] { return daemon->asking > 0; }));
    }
    subscription.cancel();
    store.reset();
    std::lock_guard lock(daemon->mutex);
    EXPECT_TRUE(daemon->closed);
    EXPECT_EQ(daemon->asking, 0);
}

TEST_F(StoreTest, AnInterruptionShowsReconnectingUntilTheNextCheck) {
    auto& s = make();
    s.refreshHelper(false);
    finishHelperCheck();
    ASSERT_TRUE(s.model().helperState.isRunning());
    {
        std::lock_guard lock(helper->mutex);
        helper->version = std::nullopt;
    }
    interruptHelper();
    EXPECT_EQ(s.model().helperState, HelperInstaller::State::failed("Fan helper disconnected. Reconnecting…"));
    EXPECT_TRUE(s.helperCheckRunning());
    finishHelperCheck();
    EXPECT_EQ(s.model().helperState.text(), "The fan helper is registered but did not respond.");
}

// The helper dies under a running app: the check is repeated every 0.25 s
// until the one the service manager restarts answers, and the mode is taken
// again with that answer, not at the next 10-second health check.
TEST_F(StoreTest, ALostHelperIsCheckedAgainUntilItsRestartAnswersThenTheModeIsTakenAgain) {
    auto& s = make();
    s.refreshHelper(false);
    finishHelperCheck();
    s.model().setFanControlType(FanControlType::manual);  // Max
    const auto answers = [&](std::optional<uint64_t> version) {
        std::lock_guard lock(helper->mutex);
        helper->version = version;
    };
    const auto pings = [&] {
        const auto calls = helperCalls();
        return std::count(calls.begin(), calls.end(), "ping");
    };
    // The saved mode applied anew: the lease released, then every fan forced
    // (the samples' own repairs force them too, but release nothing).
    const auto retaken = [&] {
        const auto calls = helperCalls();
        const auto release = std::find(calls.begin(), calls.end(), "release");
        return std::find(release, calls.end(), "mode 0 on") != calls.end();
    };
    answers(std::nullopt);
    clearHelperCalls();
    interruptHelper();
    // Down for 1.1 s: each check's failed connection interrupts again,
    // as the real client's does, without starting checks of its own.
    for (int ms = 0; ms < 1100; ms += 10) {
        finishHelperCheck();
        if (!s.helperCheckRunning() && !s.model().helperState.isRunning() && ms % 250 == 0) interruptHelper();
        loop.advance(10ms);
    }
    finishHelperCheck();
    EXPECT_EQ(pings(), 5);  // at 0, 0.25, 0.5, 0.75 and 1.0 s
    EXPECT_FALSE(retaken());

    answers(4);  // restarted
    int ms = 0;
    for (; !retaken() && ms < 1000; ms += 10) {
        loop.advance(10ms);
        finishHelperCheck();
    }
    EXPECT_TRUE(s.model().helperState.isRunning());
    EXPECT_TRUE(retaken());
    EXPECT_LE(ms, 250);
    // Answered: no more repeats, only the health timer.
    const auto after = pings();
    loop.advance(8s);
    finishHelperCheck();
    EXPECT_EQ(pings(), after);
}

TEST_F(StoreTest, TheRepeatedChecksEndWithTheReconnectWindow) {
    auto& s = make();
    s.refreshHelper(false);
    finishHelperCheck();
    {
        std::lock_guard lock(helper->mutex);
        helper->version = std::nullopt;
    }
    const auto pings = [&] {
        const auto calls = helperCalls();
        return std::count(calls.begin(), calls.end(), "ping");
    };
    const auto runFor = [&](std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 50ms) {
            finishHelperCheck();
            loop.advance(50ms);
        }
        finishHelperCheck();
    };
    interruptHelper();
    runFor(35s);
    const auto pastTheWindow = pings();
    EXPECT_GE(pastTheWindow, 100);
    runFor(20s);
    // Past the window only the 10-second health timer checks (at 40 and 50 s).
    EXPECT_EQ(pings() - pastTheWindow, 2);
}

TEST_F(StoreTest, AModePickedBeforeTheHelperRunsIsTakenWhenTheSetupEndsWithIt) {
    auto& s = make();
    const auto type = [&] { return s.model().controller().fanControlType(); };
    s.selectControlMode(ControlMode::maximum);
    EXPECT_TRUE(s.showSetup());
    EXPECT_EQ(type(), FanControlType::system);

    // The setup put off without the helper: the pick is dropped, also for later.
    s.setShowSetup(false);
    EXPECT_EQ(type(), FanControlType::system);
    s.model().helperState = HelperInstaller::State::running(4);
    s.setShowSetup(true);
    s.setShowSetup(false);
    EXPECT_EQ(type(), FanControlType::system);

    // Picked, then the helper was enabled in the setup and the setup finished.
    s.model().helperState = HelperInstaller::State::notRegistered();
    s.selectControlMode(ControlMode::maximum);
    s.model().helperState = HelperInstaller::State::running(4);
    s.setShowSetup(false);
    EXPECT_EQ(type(), FanControlType::manual);
    EXPECT_FALSE(appSettings().useManualInsteadOfMax());

    // A later pick replaces the one waiting: System chosen meanwhile stays.
    s.selectControlMode(ControlMode::automatic);
    s.model().helperState = HelperInstaller::State::notRegistered();
    s.selectControlMode(ControlMode::maximum);
    s.model().helperState = HelperInstaller::State::running(4);
    s.selectControlMode(ControlMode::automatic);
    s.setShowSetup(false);
    EXPECT_EQ(type(), FanControlType::system);
}

// An account the service manager would refuse the helper is told why a mode
// is refused, as one the running helper refuses, not led into the setup that
// ends in that refusal; an account that may set the helper up is (the
// control beside it).
TEST_F(StoreTest, AnAccountThatMayNotRegisterTheHelperIsToldWhyAModeIsRefusedNotLedIntoTheSetup) {
    ScriptedAlerts alerts;
    appSettings().set(PlistValue(true), settingsKey::setupCompleted);
    auto& s = make();
    ASSERT_FALSE(s.showSetup());
    s.setAlertPresenter(&alerts);
    const auto type = [&] { return s.model().controller().fanControlType(); };
    s.model().helperState = HelperInstaller::State::notRegistered(false);
    std::size_t told = 0;
    for (const auto mode : {ControlMode::maximum, ControlMode::manual, ControlMode::rules}) {
        s.selectControlMode(mode);
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_FALSE(s.showSetup());
        EXPECT_EQ(type(), FanControlType::system);
        ASSERT_EQ(alerts.shown.size(), ++told);
        EXPECT_EQ(alerts.shown.back().message, "Only the user at this Mac can change the fans");
    }
    s.model().helperState = HelperInstaller::State::notRegistered(true);
    s.selectControlMode(ControlMode::manual);
    EXPECT_TRUE(s.showSetup());
    EXPECT_EQ(alerts.shown.size(), told);
}

// The helper lets only the user at the machine change the fans. Another
// account's application holds and shows no mode but Automatic, says why
// where a mode is picked, keeps the saved mode and takes it once its user
// is back at the machine: the helper closes its connection when that
// changes, and the check that follows reads the new answer.
TEST_F(StoreTest, AnAccountNotAtTheMachineShowsOnlyTheModeItHoldsAndSaysWhyOthersAreRefused) {
    ScriptedAlerts alerts;
    appSettings().setFanControlType(FanControlType::manual);
    appSettings().set(PlistValue(true), settingsKey::setupCompleted);
    const auto atTheMachine = [&](bool at) {
        std::lock_guard lock(helper->mutex);
        helper->mayChangeFans = at;
    };
    const auto forced = [&] {
        const auto calls = helperCalls();
        return std::find(calls.begin(), calls.end(), "mode 0 on") != calls.end();
    };
    atTheMachine(false);
    auto& s = make();
    s.setAlertPresenter(&alerts);
    s.refreshHelper(false);
    finishHelperCheck();
    EXPECT_EQ(s.model().helperState, HelperInstaller::State::running(4, false));
    const auto type = [&] { return s.model().controller().fanControlType(); };
    EXPECT_EQ(type(), FanControlType::system);
    for (const auto mode : {ControlMode::maximum, ControlMode::manual, ControlMode::rules}) {
        s.selectControlMode(mode);
        EXPECT_EQ(type(), FanControlType::system) << static_cast<int>(mode);
        ASSERT_FALSE(alerts.shown.empty());
        EXPECT_EQ(alerts.shown.back().message, "Only the user at this Mac can change the fans");
        EXPECT_EQ(alerts.shown.back().informative,
                  "Another account is signed in at this Mac’s screen, or nobody is. You can still watch "
                  "temperatures and fan speeds; the fans stay under the control of the user at the Mac.");
    }
    EXPECT_EQ(alerts.shown.size(), 3u) << "no confirmation was asked for a mode that cannot be taken";
    EXPECT_FALSE(s.showSetup());
    EXPECT_FALSE(forced());
    EXPECT_EQ(appSettings().fanControlType(), FanControlType::manual) << "the saved mode is kept";

    atTheMachine(true);
    interruptHelper();
    finishHelperCheck();
    EXPECT_EQ(type(), FanControlType::manual);
    EXPECT_TRUE(forced());

    atTheMachine(false);
    interruptHelper();
    finishHelperCheck();
    EXPECT_EQ(type(), FanControlType::system);
    // Seen by a plain check too, without the connection going.
    atTheMachine(true);
    s.refreshHelper(false);
    finishHelperCheck();
    EXPECT_EQ(type(), FanControlType::manual);

    // The return is seen within the presence interval, without the
    // connection going and long before the next health check: the helper
    // is asked (a ping) while another account is at the machine.
    atTheMachine(false);
    s.refreshHelper(false);
    finishHelperCheck();
    EXPECT_EQ(type(), FanControlType::system);
    const auto pings = [&] {
        const auto calls = helperCalls();
        return std::count(calls.begin(), calls.end(), "ping");
    };
    const auto before = pings();
    const auto timers = loop.pendingTimers();
    loop.advance(rt::fromSeconds(Store::presenceCheckInterval));
    // The ping runs on the helper's queue and its answer comes back in its
    // own time; the next question is set only once it has (an idle loop
    // does not say so).
    ASSERT_TRUE(loop.runUntil([&] { return pings() > before && loop.pendingTimers() >= timers; }));
    EXPECT_EQ(type(), FanControlType::system) << "still away";
    atTheMachine(true);
    loop.advance(rt::fromSeconds(Store::presenceCheckInterval));
    ASSERT_TRUE(loop.runUntil([&] { return type() == FanControlType::manual; }));
    EXPECT_TRUE(s.model().helperState.mayChangeFans());
}

// A watching account's start asks the helper nothing it would refuse: no
// mode, speed or verbose-log switch goes out while the helper says this
// account may not change the fans, nor while the helper still learns the
// machine. Once the account may, its saved mode and its log switch go out.
TEST_F(StoreTest, AWatchingAccountsStartSendsTheHelperNoChange) {
    appSettings().setFanControlType(FanControlType::manual);
    appSettings().set(PlistValue(true), settingsKey::setupCompleted);
    appSettings().set(PlistValue(true), settingsKey::enableDebugOutput);
    const auto changes = [&] {
        std::vector<std::string> sent;
        for (const auto& call : helperCalls())
            if (call != "ping" && call != "disconnect" && !call.starts_with("status")) sent.push_back(call);
        return sent;
    };
    const auto access = [&](bool may, bool known) {
        std::lock_guard lock(helper->mutex);
        helper->mayChangeFans = may;
        helper->machineKnown = known;
    };
    for (const bool learning : {false, true}) {
        SCOPED_TRACE(learning ? "the helper learns the machine" : "another account is at the machine");
        store.reset();
        clearHelperCalls();
        access(learning, !learning);
        auto& s = make();
        s.refreshHelper(false);
        finishHelperCheck();
        ASSERT_TRUE(s.model().helperState.isRunning());
        ASSERT_FALSE(s.model().helperState.mayChangeFans());
        sample();
        sample();
        EXPECT_EQ(changes(), std::vector<std::string>{});

        access(true, true);
        s.refreshHelper(false);
        finishHelperCheck();
        const auto sent = changes();
        EXPECT_NE(std::find(sent.begin(), sent.end(), "debug on"), sent.end());
        EXPECT_NE(std::find(sent.begin(), sent.end(), "mode 0 on"), sent.end()) << "the saved Manual is taken";
    }
}

TEST_F(StoreTest, DiagnosticsRowsAndSliders) {
    auto& s = make();
    const auto rows = s.diagnostics();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title, "Last Shutdown");
    EXPECT_EQ(rows[3].symbol, "battery.75percent");
    // The fans' and sensors' checks are drawn from the live readings; the
    // last shutdown and the battery's health are facts told once.
    for (const auto& row : rows) EXPECT_EQ(row.ofLiveReadings, row.title == "Fans" || row.title == "Sensors") << row.title;
    EXPECT_EQ(Store::symbol(SensorCategory::Group::enclosure), "macbook");

    s.model().helperState = HelperInstaller::State::running(4);
    s.model().setFanControlType(FanControlType::manual);
    EXPECT_FALSE(s.showsFanSliders());  // Max
    appSettings().set(PlistValue(true), settingsKey::useManualInsteadOfMax);
    EXPECT_TRUE(s.showsFanSliders());
    loop.runUntil([&] { return s.model().sampleNumber() == 1; });
}

}  // namespace
