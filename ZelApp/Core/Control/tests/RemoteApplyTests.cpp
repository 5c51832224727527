// A verified remote command applied under the helper's lease, on the
// virtual-time loop with a scripted helper: the lease taken and renewed,
// the read-back, the return to the system when anything fails, and a local
// change winning at every wait.
#include <gtest/gtest.h>

#include <random>

#include "RemoteControl/ControlFailure.h"
#include "ZelApp/Core/Control/tests/support/ControlTestEnvironment.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;
using Kind = ControlMutation::Kind;

namespace {

struct Outcome {
    bool done = false;
    std::optional<int64_t> appliedAt;
    std::string code;
};

struct RemoteApplyTest : ControlTest {
    bool remoteOn = true;
    // How the scripted helper answers: it reports the fans as the fan
    // controller drives them, with these distortions.
    bool grantsLease = true;
    double targetOffset = 0;
    std::optional<double> reportedMode;  // every fan reported in this mode
    // Once the fans were handed back: every fan reported in this mode.
    std::optional<double> modeOnceRecovered;

    void SetUp() override {
        ControlTest::SetUp();
        ready();
        adapter().remoteAuthorizationValid = [this] { return remoteOn; };
        settings().setUserSetMinRPMs({2000, 2500});
        helper->status = [this](std::optional<int64_t>) {
            HelperControlStatus status;
            status.version = 4;
            status.leaseActive = grantsLease;
            const bool manual = controller().fanControlType() == FanControlType::manual;
            const auto calls = helperCalls();
            const bool recovered = std::find(calls.begin(), calls.end(), "recover") != calls.end();
            for (const auto& fan : controller().fans()) {
                HelperControlStatus::Fan f;
                f.id = fan->fanNumber;
                f.mode = reportedMode ? *reportedMode : (manual || fan->enableT2Mode ? 1 : 0);
                if (recovered && modeOnceRecovered) f.mode = modeOnceRecovered;
                f.targetRPM = static_cast<double>(fan->userSetMinRPM()) + targetOffset;
                status.fans.push_back(f);
            }
            return std::optional<HelperControlStatus>(status);
        };
    }
    void TearDown() override {
        // Ends a running renewal before the loop goes.
        store.reset();
        loop.runUntilIdle();
    }

    int64_t nowSeconds() {
        return std::chrono::duration_cast<std::chrono::seconds>(loop.clocks().wall().time_since_epoch()).count();
    }
    // Starts the command and runs it as far as it goes without time passing.
    std::shared_ptr<Outcome> start(ControlMutation mutation, std::optional<int64_t> expiresAt = std::nullopt) {
        auto outcome = std::make_shared<Outcome>();
        auto run = [](MacControlAdapter& a, ControlMutation m, int64_t e, std::shared_ptr<Outcome> out) -> rt::Task<void> {
            try {
                out->appliedAt = co_await a.apply(std::move(m), e);
            } catch (const ControlFailure& f) {
                out->code = f.code();
            }
            out->done = true;
        };
        rt::spawn(loop, run(adapter(), std::move(mutation), expiresAt.value_or(nowSeconds() + 600), outcome));
        loop.runUntilIdle();
        return outcome;
    }
    // Runs it to its end, time passing as its waits need. A command that
    // never ends fails here, saying what it was still waiting on, rather than
    // holding the test program until its time-out.
    void finish(const Outcome& outcome) {
        // Longer than any of its waits: the command's own expiry is 600 s.
        constexpr auto longest = std::chrono::minutes(11);
        const auto began = loop.now();
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!outcome.done && loop.now() - began < longest && std::chrono::steady_clock::now() < giveUp)
            loop.advance(10ms);
        if (outcome.done) return;
        std::string calls;
        for (const auto& call : helperCalls()) calls += " " + call;
        ADD_FAILURE() << "the command did not finish after "
                      << std::chrono::duration_cast<std::chrono::seconds>(loop.now() - began).count()
                      << " s of loop time; the helper was asked:" << calls;
    }
    Outcome apply(ControlMutation mutation, std::optional<int64_t> expiresAt = std::nullopt) {
        auto outcome = start(std::move(mutation), expiresAt);
        finish(*outcome);
        return *outcome;
    }
    // The calls in `expected` were made in that order (others between them).
    bool calledInOrder(const std::vector<std::string>& expected) {
        const auto calls = helperCalls();
        auto at = calls.begin();
        for (const auto& call : expected) {
            at = std::find(at, calls.end(), call);
            if (at == calls.end()) return false;
            ++at;
        }
        return true;
    }
    size_t count(const std::string& call) {
        const auto calls = helperCalls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    // Remote Manual taken and read back.
    void takeManual() {
        const auto outcome = apply(setMode(ControlMode::manual));
        ASSERT_EQ(outcome.code, "");
        ASSERT_TRUE(adapter().remoteOwnsControl());
        // The sample the switch asked for lands now, not at some moment of
        // the time a test lets pass after (the interlock goes by its age).
        ASSERT_TRUE(loop.runUntil([&] { return !model().isSampling(); }));
    }
    // Time passing with fresh samples, so the interlock holds.
    void pass(double seconds) {
        for (double t = 0; t < seconds; t += 1) {
            loop.advance(1s);
            sample();
        }
    }
};

// Storing that the remote side holds the fans fails while `unwritable` is set.
struct UnsavedSessionTest : RemoteApplyTest {
    bool unwritable = false;
    void SetUp() override {
        RemoteApplyTest::SetUp();
        adapter().beginRemoteControlSession = [this] {
            return !unwritable && settings().beginRemoteControlSession();
        };
    }
};

// The remote side takes the fans only once it is stored that it holds them,
// so that a crash hands them back at the next start. When that cannot be
// stored nothing is applied and the lease goes; a hold the remote side
// already has is kept.
TEST_F(UnsavedSessionTest, ASessionThatCannotBeStoredIsRefused) {
    unwritable = true;
    clearHelperCalls();
    auto outcome = apply(setMode(ControlMode::manual));
    EXPECT_EQ(outcome.code, "remote_session_persistence_failed");
    EXPECT_TRUE(calledInOrder({"status lease 15", "release"}));
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::automatic);
    EXPECT_FALSE(adapter().remoteOwnsControl());
    EXPECT_FALSE(adapter().leaseMaintenanceRunning());

    unwritable = false;
    takeManual();
    unwritable = true;
    clearHelperCalls();
    outcome = apply(setMode(ControlMode::maximum));
    EXPECT_EQ(outcome.code, "remote_session_persistence_failed");
    EXPECT_EQ(count("release"), 0u) << "the lease the remote side holds stays";
    EXPECT_TRUE(adapter().remoteOwnsControl());
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::manual);
}

TEST_F(RemoteApplyTest, ManualIsTakenUnderALeaseReadBackAndRenewed) {
    clearHelperCalls();
    const auto before = nowSeconds();
    const auto outcome = apply(setMode(ControlMode::manual));
    EXPECT_EQ(outcome.code, "");
    EXPECT_EQ(outcome.appliedAt, before);
    // Any old lease released first, then a 15-second one taken, the state
    // the change ends in sent once, then polls.
    const std::vector<std::string> first = {"release",   "status lease 15", "mode 0 on", "mode 1 on",
                                            "forced 11", "F0Tg 2000",       "F1Tg 2500", "status"};
    const auto calls = helperCalls();
    ASSERT_GE(calls.size(), first.size());
    EXPECT_EQ(std::vector(calls.begin(), calls.begin() + std::ssize(first)), first);
    EXPECT_TRUE(adapter().remoteOwnsControl());
    EXPECT_TRUE(settings().boolValue(settingsKey::remoteOwnsFanControl));
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::manual);
    EXPECT_EQ(adapter().leasedSettings(), adapter().readSettings().hardwareControlSignature());
    EXPECT_TRUE(adapter().leaseMaintenanceRunning());

    clearHelperCalls();
    pass(3);
    EXPECT_EQ(count("status lease 15"), 0u);
    pass(1);
    EXPECT_EQ(count("status lease 15"), 1u);
    pass(4);
    EXPECT_EQ(count("status lease 15"), 2u);
    EXPECT_TRUE(adapter().remoteOwnsControl());
}

TEST_F(RemoteApplyTest, AutomaticWhileOwnedTakesNoLeaseAndEndsTheHold) {
    takeManual();
    clearHelperCalls();
    const auto outcome = apply(setMode(ControlMode::automatic));
    EXPECT_EQ(outcome.code, "");
    EXPECT_EQ(count("status lease 15"), 0u);
    EXPECT_GE(count("status"), 1u);
    EXPECT_FALSE(adapter().remoteOwnsControl());
    EXPECT_FALSE(adapter().leaseMaintenanceRunning());
    EXPECT_FALSE(settings().boolValue(settingsKey::remoteOwnsFanControl));
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::automatic);
    // The cancelled renewal never asks again.
    clearHelperCalls();
    pass(8);
    EXPECT_EQ(count("status lease 15"), 0u);
}

TEST_F(RemoteApplyTest, AChangeTheFansDoNotSeeIsNeitherLeasedNorReadBack) {
    takeManual();
    clearHelperCalls();
    const auto outcome = start({.kind = Kind::updatePreferences,
                                .preferences = PreferenceMap{{"showAppIcon", SettingValue::boolean(false)}}});
    EXPECT_TRUE(outcome->done);
    EXPECT_EQ(outcome->code, "");
    EXPECT_TRUE(helperCalls().empty());
    EXPECT_TRUE(adapter().remoteOwnsControl());
    EXPECT_FALSE(settings().boolValue(settingsKey::showAppIcon));
}

TEST_F(RemoteApplyTest, ALeaseNotGrantedChangesNothing) {
    struct Case {
        const char* name;
        double delay;  // 3 s: past the request's time-out
        bool granted;
    };
    for (const auto& c : {Case{"timed out", 3, true}, Case{"refused", 0, false}}) {
        SCOPED_TRACE(c.name);
        helper->statusDelay = c.delay;
        grantsLease = c.granted;
        clearHelperCalls();
        const auto started = loop.clocks().wall();
        const auto outcome = apply(setMode(ControlMode::manual));
        EXPECT_EQ(outcome.code, "remote_lease_unavailable");
        if (c.delay > 2) {
            EXPECT_LE(loop.clocks().wall() - started, 2100ms);
        }
        EXPECT_EQ(adapter().readSettings().mode, ControlMode::automatic);
        EXPECT_FALSE(adapter().remoteOwnsControl());
        EXPECT_FALSE(settings().boolValue(settingsKey::remoteOwnsFanControl));
        // A request that timed out may be granted late: it is released.
        EXPECT_EQ(calledInOrder({"status lease 15", "release"}), c.delay > 2);
    }
}

TEST_F(RemoteApplyTest, ALocalChangeDuringTheLeaseRequestWins) {
    helper->statusDelay = 1;
    const auto outcome = start(setMode(ControlMode::manual));
    ASSERT_FALSE(outcome->done);
    store->selectControlMode(ControlMode::maximum);
    clearHelperCalls();
    loop.advance(1s);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->code, "superseded_by_local_change");
    EXPECT_EQ(count("release"), 1u);
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::maximum);
    EXPECT_FALSE(adapter().remoteOwnsControl());
}

TEST_F(RemoteApplyTest, TheDeadlinePassingDuringTheLeaseRequestExpires) {
    helper->statusDelay = 1.5;
    const auto outcome = start(setMode(ControlMode::manual), nowSeconds() + 1);
    clearHelperCalls();
    loop.advance(1500ms);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->code, "expired");
    EXPECT_EQ(helperCalls(), std::vector<std::string>{"release"});
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::automatic);
    EXPECT_FALSE(settings().boolValue(settingsKey::remoteOwnsFanControl));
}

TEST_F(RemoteApplyTest, TheDeadlinePassingWhileTheSessionIsSavedExpiresBeforeTheFansMove) {
    struct Case {
        const char* name;
        bool ownedBefore;
        ControlMutation mutation;
    };
    const std::vector<Case> cases = {
        {"taking the fans", false, setMode(ControlMode::manual)},
        {"while holding them", true, {.kind = Kind::setFanRPM, .fanID = 0, .rpm = 3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sample();
        if (c.ownedBefore) takeManual();
        const auto targets = settings().userSetMinRPMs();
        // The save reaches the disk only as the command's last second ends.
        adapter().beginRemoteControlSession = [this] {
            loop.manualClocks().advance(1s);
            return settings().beginRemoteControlSession();
        };
        clearHelperCalls();
        const auto outcome = apply(c.mutation, nowSeconds() + 1);
        EXPECT_EQ(outcome.code, "expired");
        EXPECT_EQ(settings().userSetMinRPMs(), targets);
        EXPECT_EQ(adapter().remoteOwnsControl(), c.ownedBefore);
        EXPECT_EQ(settings().boolValue(settingsKey::remoteOwnsFanControl), c.ownedBefore);
        EXPECT_EQ(adapter().readSettings().mode, c.ownedBefore ? ControlMode::manual : ControlMode::automatic);
        // The lease taken for it is given back; one held from before stays.
        EXPECT_EQ(calledInOrder({"status lease 15", "release"}), !c.ownedBefore);
        adapter().beginRemoteControlSession = [this] { return settings().beginRemoteControlSession(); };
    }
}

TEST_F(RemoteApplyTest, RemoteAccessEndedBeforeTheCommandRefusesIt) {
    remoteOn = false;
    clearHelperCalls();
    EXPECT_EQ(apply(setMode(ControlMode::manual)).code, "remote_authorization_ended");
    EXPECT_TRUE(helperCalls().empty());
}

TEST_F(RemoteApplyTest, AReadBackThatNeverMatchesHandsTheFansBack) {
    struct Case {
        const char* name;
        std::optional<double> modeAfterRestore;  // none: the helper reports the truth
        const char* code;
    };
    for (const auto& c : {Case{"restored", std::nullopt, "hardware_readback_failed_automatic_restored"},
                          Case{"stays forced", 1.0, "automatic_recovery_unverified"}}) {
        SCOPED_TRACE(c.name);
        // 3 RPM off: outside the tolerance.
        targetOffset = 3;
        modeOnceRecovered = c.modeAfterRestore;
        clearHelperCalls();
        const auto outcome = start(setMode(ControlMode::manual));
        // Polls for the whole read-back window, then restores.
        const auto started = loop.clocks().wall();
        std::optional<rt::WallTime> restoredAt;
        const auto giveUp = loop.now() + std::chrono::minutes(11);
        while (!outcome->done && loop.now() < giveUp) {
            loop.advance(10ms);
            if (!restoredAt && count("recover") > 0) {
                restoredAt = loop.clocks().wall();
            }
        }
        finish(*outcome);
        ASSERT_TRUE(restoredAt);
        EXPECT_GE(*restoredAt - started, 2s);
        EXPECT_GE(count("status"), 30u);
        EXPECT_EQ(outcome->code, c.code);
        EXPECT_FALSE(adapter().remoteOwnsControl());
        EXPECT_FALSE(adapter().leaseMaintenanceRunning());
        EXPECT_FALSE(settings().boolValue(settingsKey::remoteOwnsFanControl));
        EXPECT_EQ(controller().fanControlType(), FanControlType::system);
        EXPECT_TRUE(calledInOrder({"release", "recover"}));
        targetOffset = 0;
        modeOnceRecovered.reset();
        sample();
    }
}

// A speed the helper never shows (a machine that stopped answering) is
// reported as failed, and a failed change saves nothing: the stored speeds
// stay as they were, while the fans go back to the system.
TEST_F(RemoteApplyTest, ASpeedThatNeverReadsBackLeavesTheStoredSpeedsAsTheyWere) {
    takeManual();
    const auto stored = settings().userSetMinRPMs();
    targetOffset = 3;
    EXPECT_EQ(apply({.kind = Kind::setFanRPM, .fanID = 0, .rpm = 2800}).code,
              "hardware_readback_failed_automatic_restored");
    EXPECT_EQ(settings().userSetMinRPMs(), stored);
    EXPECT_EQ(adapter().readSettings().manualRPMs, stored);
    EXPECT_EQ(controller().fanControlType(), FanControlType::system);
}

TEST_F(RemoteApplyTest, ALocalChangeDuringTheReadBackWins) {
    targetOffset = 3;  // keeps it polling
    const auto outcome = start(setMode(ControlMode::manual));
    loop.advance(200ms);
    ASSERT_FALSE(outcome->done);
    ASSERT_TRUE(adapter().remoteOwnsControl());
    store->selectControlMode(ControlMode::maximum);
    finish(*outcome);
    EXPECT_EQ(outcome->code, "superseded_by_local_change");
    EXPECT_EQ(count("recover"), 0u);
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::maximum);
    EXPECT_FALSE(adapter().remoteOwnsControl());
}

// A remote speed reported failed leaves nothing stored, whatever ends it and
// wherever in its apply that lands (the lease request, the session being
// saved, the read-back, after it was confirmed); what ended it keeps what it
// set itself. Seeded: the fan, the speed, how soon the helper answers, the
// moment of the cut and the cut itself.
TEST_F(RemoteApplyTest, ASpeedCutAnywhereInItsApplyLeavesOnlyWhatTheCutStored) {
    const std::vector<int64_t> before{2000, 2500};
    // Each cut, and the targets it leaves stored over `start` (what was
    // stored when it came).
    struct Cut {
        const char* name;
        std::function<void(RemoteApplyTest&)> make;
        std::function<std::vector<int64_t>(std::vector<int64_t> start)> leaves;
    };
    const auto same = [](std::vector<int64_t> start) { return start; };
    const std::vector<Cut> cuts{
        {"slider", [](RemoteApplyTest& t) { t.store->setManualRPM(FanNumber(0), FanRPM(1700)); },
         [](std::vector<int64_t> start) {
             start[0] = 1700;
             return start;
         }},
        {"System picked", [](RemoteApplyTest& t) { t.store->selectControlMode(ControlMode::automatic); }, same},
        {"Max picked", [](RemoteApplyTest& t) { t.store->selectControlMode(ControlMode::maximum); }, same},
        {"Manual picked", [](RemoteApplyTest& t) { t.store->selectControlMode(ControlMode::manual); }, same},
        {"the remote side's hand-back", [](RemoteApplyTest& t) { t.store->returnFansToSystem(true); }, same},
        {"the machine sleeps", [](RemoteApplyTest& t) { t.store->prepareForSleep(); }, same},
        {"dashboard speeds",
         [](RemoteApplyTest& t) {
             t.adapter().applyLocalConfiguration({.kind = Kind::configureManual,
                                                  .manualRPMs = std::vector<int64_t>{2100, 2200},
                                                  .linkFanSpeeds = false});
         },
         [](std::vector<int64_t>) { return std::vector<int64_t>{2100, 2200}; }},
    };
    std::mt19937 random(91);
    std::map<std::string, int> outcomes;
    for (int round = 0; round < 60; ++round) {
        const auto speed = SeededSpeed::draw(random, 25, 30);
        const Cut& cut = cuts[std::uniform_int_distribution<size_t>(0, cuts.size() - 1)(random)];
        SCOPED_TRACE(speed.describe(round, cut.name));

        // A remote Manual session over unlinked targets, as a phone leaves it.
        settings().set(PlistValue(false), settingsKey::linkFanSpeeds);
        settings().setUserSetMinRPMs(before);
        takeManual();
        helper->statusDelay = speed.answerDelay;
        const auto outcome = start({.kind = Kind::setFanRPM, .fanID = speed.fan, .rpm = speed.rpm});
        for (auto waited = 0ms; waited < speed.cutAfter; waited += 10ms) loop.advance(10ms);
        const bool confirmedFirst = outcome->done && outcome->code.empty();
        cut.make(*this);
        loop.runUntilIdle();
        finish(*outcome);
        ++outcomes[outcome->code.empty() ? "applied" : outcome->code];

        if (outcome->code.empty()) {
            EXPECT_TRUE(confirmedFirst) << "confirmed after a local change cut it";
            EXPECT_EQ(settings().userSetMinRPMs(), cut.leaves(speed.over(before)));
        } else {
            EXPECT_EQ(outcome->code, "superseded_by_local_change");
            EXPECT_EQ(settings().userSetMinRPMs(), cut.leaves(before)) << "a command that failed stored its speed";
        }
        // What is recorded and what Manual drives agree with what is stored.
        EXPECT_EQ(adapter().readSettings().manualRPMs, settings().userSetMinRPMs());
        EXPECT_FALSE(adapter().remoteOwnsControl());

        // The next round starts awake, from System.
        if (controller().isSleeping()) store->resumeAfterSleep();
        helper->statusDelay = 0;
        store->selectControlMode(ControlMode::automatic);
        loop.advance(1s);
        sample();
        clearHelperCalls();
    }
    // The seeds reach both sides of the confirmation.
    EXPECT_GT(outcomes["applied"], 5);
    EXPECT_GT(outcomes["superseded_by_local_change"], 5);
}

// A remote change drives the fans from the fan controller alone and reaches
// the settings only once its read-back matches: at every moment before, the
// settings hold what the user had (what a kill there would leave), and one
// whose read-back never matches stores nothing at all.
TEST_F(RemoteApplyTest, ARemoteChangeIsStoredOnlyOnceItsReadBackMatches) {
    const std::vector<int64_t> before{2000, 2500};
    struct Case {
        const char* name;
        ControlMutation mutation;
        std::vector<int64_t> driven;  // the fans' targets while it runs
        std::vector<int64_t> stored;  // and stored once confirmed
        bool linked;
    };
    const std::vector<Case> cases{
        {"one fan's speed", {.kind = Kind::setFanRPM, .fanID = 1, .rpm = 3300}, {2000, 3300}, {2000, 3300}, false},
        {"both speeds, linked",
         {.kind = Kind::configureManual, .manualRPMs = std::vector<int64_t>{3100, 3200}, .linkFanSpeeds = true},
         {3100, 3200},
         {3100, 3200},
         true},
        {"linking alone",
         {.kind = Kind::updatePreferences,
          .preferences = PreferenceMap{{std::string(settingsKey::linkFanSpeeds), SettingValue::boolean(true)}}},
         before,
         before,
         true},
    };
    const auto driven = [this] {
        std::vector<int64_t> targets;
        for (const auto& fan : controller().fans()) targets.push_back(fan->userSetMinRPM());
        return targets;
    };
    for (const bool matches : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (matches ? ", read back" : ", never read back"));
            settings().set(PlistValue(false), settingsKey::linkFanSpeeds);
            settings().setUserSetMinRPMs(before);
            takeManual();
            helper->statusDelay = 0.12;
            targetOffset = matches ? 0 : 3;
            clearHelperCalls();
            const auto outcome = start(c.mutation);
            int readingBack = 0;
            while (!outcome->done) {
                EXPECT_EQ(settings().userSetMinRPMs(), before);
                EXPECT_FALSE(settings().boolValue(settingsKey::linkFanSpeeds));
                // Between the first read-back poll and the hand-back.
                if (count("status") > 0 && count("recover") == 0) {
                    EXPECT_EQ(driven(), c.driven);
                    ++readingBack;
                }
                loop.advance(10ms);
            }
            EXPECT_GT(readingBack, 5);
            if (matches) {
                EXPECT_EQ(outcome->code, "");
                EXPECT_EQ(settings().userSetMinRPMs(), c.stored);
                EXPECT_EQ(settings().boolValue(settingsKey::linkFanSpeeds), c.linked);
                EXPECT_EQ(controller().preferences().linkFanSpeeds, c.linked);
                // Held on: what it stored is what its lease covers.
                EXPECT_EQ(adapter().leasedSettings(), adapter().readSettings().hardwareControlSignature());
                pass(5);
                EXPECT_TRUE(adapter().remoteOwnsControl());
            } else {
                EXPECT_EQ(outcome->code, "hardware_readback_failed_automatic_restored");
                EXPECT_EQ(settings().userSetMinRPMs(), before);
                EXPECT_FALSE(settings().boolValue(settingsKey::linkFanSpeeds));
                EXPECT_EQ(driven(), before) << "nothing of it left for the next Manual";
            }
            helper->statusDelay = 0;
            targetOffset = 0;
            store->selectControlMode(ControlMode::automatic);
            loop.advance(1s);
            sample();
        }
    }
}

// A slider moved on one fan cuts a remote speed on the other, unlinked fan:
// that fan is sent back to what the user had at once, not at the next
// sample's repair.
TEST_F(RemoteApplyTest, ACutRemoteSpeedLeavesTheFanAtOnce) {
    settings().set(PlistValue(false), settingsKey::linkFanSpeeds);
    takeManual();
    helper->statusDelay = 0.12;
    const auto outcome = start({.kind = Kind::setFanRPM, .fanID = 1, .rpm = 3600});
    loop.advance(200ms);  // the lease granted, the speed sent, its read-back under way
    ASSERT_FALSE(outcome->done);
    ASSERT_EQ(controller().fans().at(1)->userSetMinRPM(), 3600);
    clearHelperCalls();
    store->setManualRPM(FanNumber(0), FanRPM(1700));
    loop.runUntilIdle();  // no time passes: no sample
    EXPECT_EQ(count("F1Tg 2500"), 1u);
    EXPECT_EQ(count("F0Tg 1700"), 1u);
    EXPECT_EQ(controller().fans().at(1)->userSetMinRPM(), 2500);
    finish(*outcome);
    EXPECT_EQ(outcome->code, "superseded_by_local_change");
    EXPECT_EQ(settings().userSetMinRPMs(), (std::vector<int64_t>{1700, 2500}));
}

TEST_F(RemoteApplyTest, WhileOwnedAFailedRenewalOrInterlockHandsTheFansBack) {
    struct Case {
        const char* name;
        std::function<void(RemoteApplyTest&)> breakIt;
    };
    const std::vector<Case> cases = {
        {"renewal refused", [](RemoteApplyTest& t) { t.grantsLease = false; }},
        {"renewal unanswered", [](RemoteApplyTest& t) { t.helper->statusDelay = 3; }},
        {"too hot", [](RemoteApplyTest& t) { t.sensors.temps["Tp05"] = 90; }},
        {"remote access ended", [](RemoteApplyTest& t) { t.remoteOn = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        takeManual();
        c.breakIt(*this);
        sample();
        clearHelperCalls();
        loop.advance(4s);
        // The restore's checks answer as the helper does now.
        helper->statusDelay = 0;
        loop.advance(3s);
        EXPECT_FALSE(adapter().remoteOwnsControl());
        EXPECT_EQ(controller().fanControlType(), FanControlType::system);
        EXPECT_EQ(count("recover"), 1u);
        EXPECT_TRUE(model().helperState.isRunning());
        grantsLease = true;
        remoteOn = true;
        sensors.temps["Tp05"] = 60;
        sample();
    }
}

TEST_F(RemoteApplyTest, AStaleSampleEndsTheHoldAtTheNextRenewal) {
    takeManual();
    clearHelperCalls();
    // No samples: after 12 s the last one is older than the interlock allows.
    loop.advance(12s);
    EXPECT_FALSE(adapter().remoteOwnsControl());
    EXPECT_EQ(count("recover"), 1u);
    EXPECT_EQ(count("status lease 15"), 2u);
}

TEST_F(RemoteApplyTest, AnUnverifiedReturnFromTheRenewalIsShownAsTheHelperState) {
    takeManual();
    grantsLease = false;
    reportedMode = 1;  // never shows automatic
    loop.advance(4s);
    loop.advance(3s);
    EXPECT_EQ(model().helperState,
              HelperInstaller::State::failed("Automatic recovery could not be verified. The helper continues retrying."));
}

TEST_F(RemoteApplyTest, ASettingChangedOutsideTheAdapterEndsTheHoldAndStays) {
    takeManual();
    clearHelperCalls();
    // As the settings window would: straight into the stored settings.
    const bool linked = !settings().linkFanSpeeds();
    settings().setLinkFanSpeeds(linked);
    pass(4);
    EXPECT_FALSE(adapter().remoteOwnsControl());
    EXPECT_FALSE(adapter().leaseMaintenanceRunning());
    EXPECT_EQ(settings().linkFanSpeeds(), linked);
    EXPECT_EQ(controller().fanControlType(), FanControlType::manual);
    EXPECT_EQ(count("recover"), 0u);
    EXPECT_EQ(count("status lease 15"), 0u);
}

// Another account comes to the Mac while a remote session holds Manual:
// the helper takes the fans back and refuses this user's leases. Whether the
// application learns it from its check of the helper or from the failed
// renewal of the lease, the session ends as a local change ends it, and the
// state left behind is the one a restart makes of a session left behind:
// System. Back at the Mac, the application drives exactly what a restart in
// that state drives, and never the remote side's speeds on its own.
struct AbsenceTest : RemoteApplyTest {
    void SetUp() override {
        helperChecks = true;
        RemoteApplyTest::SetUp();
    }
    void atTheMac(bool at) {
        {
            std::lock_guard lock(helper->mutex);
            helper->mayChangeFans = at;
        }
        // The helper's side of it: the fans handed back, no lease for this
        // user while away.
        grantsLease = at;
        reportedMode = at ? std::nullopt : std::optional<double>(0);
    }
    // Fans driven by this application since the calls were last cleared.
    std::vector<std::string> driving() {
        std::vector<std::string> calls;
        for (const auto& call : helperCalls())
            if (call.starts_with("F") || call.ends_with(" on") || (call.starts_with("forced") && call.find('1') != std::string::npos))
                calls.push_back(call);
        return calls;
    }
};

TEST_F(AbsenceTest, EndsTheRemoteSessionAndTheReturnDrivesOnlyWhatARestartWould) {
    // A restart straight from the remote session, as the baseline: System.
    takeManual();
    store.reset();
    make();
    checkHelper();
    EXPECT_EQ(controller().fanControlType(), FanControlType::system);
    EXPECT_EQ(settings().fanControlType(), FanControlType::system);

    for (const bool renewalFirst : {false, true}) {
        SCOPED_TRACE(renewalFirst ? "the renewal fails first" : "the check sees it first");
        store.reset();
        make();
        ready();
        adapter().remoteAuthorizationValid = [this] { return remoteOn; };
        takeManual();
        ASSERT_TRUE(settings().boolValue(settingsKey::remoteOwnsFanControl));

        atTheMac(false);
        if (renewalFirst) pass(5);
        checkHelper();
        pass(5);
        EXPECT_EQ(model().helperState, HelperInstaller::State::running(4, false));
        EXPECT_FALSE(adapter().remoteOwnsControl());
        EXPECT_FALSE(adapter().leaseMaintenanceRunning());
        EXPECT_FALSE(settings().boolValue(settingsKey::remoteOwnsFanControl));
        EXPECT_EQ(settings().fanControlType(), FanControlType::system) << "as a restart would leave it";
        EXPECT_EQ(controller().fanControlType(), FanControlType::system);

        clearHelperCalls();
        atTheMac(true);
        checkHelper();
        pass(10);
        EXPECT_EQ(model().helperState, HelperInstaller::State::running(4));
        EXPECT_EQ(controller().fanControlType(), FanControlType::system);
        EXPECT_EQ(driving(), std::vector<std::string>{}) << "nothing forced on the application's own";
        const auto afterReturn = adapter().readSettings().hardwareControlSignature();

        // The same state restarted drives the same.
        store.reset();
        clearHelperCalls();
        make();
        checkHelper();
        pass(5);
        EXPECT_EQ(controller().fanControlType(), FanControlType::system);
        EXPECT_EQ(driving(), std::vector<std::string>{});
        EXPECT_EQ(adapter().readSettings().hardwareControlSignature(), afterReturn);
    }
}

// A helper that has not learned the machine yet (restarted while the SMC
// did not answer) lets nobody change the fans, which says nothing of who is
// at the Mac: the check that sees it ends no remote session and saves
// nothing, a local mode change is refused as the Mac not answering and
// saves nothing, and the helper is asked every presence interval until it
// knows the machine; then the mode and targets go out again.
TEST_F(AbsenceTest, AHelperWaitingForTheMachineIsNeitherAbsenceNorPermission) {
    takeManual();
    const auto waiting = [&](bool waits) {
        std::lock_guard lock(helper->mutex);
        helper->mayChangeFans = !waits;
        helper->machineKnown = !waits;
    };
    waiting(true);
    checkHelper();
    pass(2);
    EXPECT_TRUE(model().helperState.waitsForMachine());
    EXPECT_FALSE(model().helperState.anotherAccountAtTheMac());
    EXPECT_TRUE(adapter().remoteOwnsControl()) << "no session ended for an absence nobody saw";
    EXPECT_TRUE(settings().boolValue(settingsKey::remoteOwnsFanControl));
    EXPECT_EQ(settings().fanControlType(), FanControlType::manual);

    alerts.shown.clear();
    const bool manualNotMax = settings().useManualInsteadOfMax();
    store->selectControlMode(ControlMode::maximum);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Your Mac is not answering");
    EXPECT_EQ(alerts.shown[0].informative,
              "The fans cannot be changed until it answers. Readings resume by themselves when it does.");
    EXPECT_EQ(settings().useManualInsteadOfMax(), manualNotMax) << "Max was not taken";
    EXPECT_EQ(settings().fanControlType(), FanControlType::manual) << "nothing saved";
    EXPECT_TRUE(settings().boolValue(settingsKey::remoteOwnsFanControl));

    // It learns the machine: the next presence ping sees it, and the mode
    // the settings hold goes out again.
    clearHelperCalls();
    waiting(false);
    pass(1);
    ASSERT_TRUE(loop.runUntil([&] { return model().helperState.mayChangeFans(); }));
    EXPECT_EQ(model().helperState, HelperInstaller::State::running(4));
    pass(1);
    EXPECT_EQ(controller().fanControlType(), FanControlType::manual);
    EXPECT_NE(driving(), std::vector<std::string>{}) << "the held mode was sent again";
}

// An override flag another program changes while the remote side holds
// the fans ends the session as a local change does, and before any reader
// of the settings (the journal, and through it the remote side) sees the
// revision that records it: a command made for that revision finds the
// change taken and the session over, and the change never ends a session
// after the fact.
TEST_F(RemoteApplyTest, AnotherProgramsOverrideChangeEndsTheSessionBeforeItsRevisionIsSeen) {
    const std::string_view flags[] = {settingsKey::linkFanSpeeds, settingsKey::useManualInsteadOfMax,
                                      settingsKey::useAutoBoostInsteadOfAutoMax,
                                      settingsKey::turnOffFanControlForSleep};
    for (const auto flag : flags) {
        SCOPED_TRACE(std::string(flag));
        store.reset();
        make();
        ready();
        adapter().remoteAuthorizationValid = [this] { return remoteOn; };
        takeManual();
        const bool value = !settings().boolValue(flag);
        UserDefaults("com.brennick.Zel", folder.path(), [](std::string_view) {}).set(flag, PlistValue(value));

        // The first read, before any sample: what the journal records.
        const auto seen = adapter().readSettings();
        EXPECT_EQ(seen.preferences.at(std::string(flag)), SettingValue::boolean(value));
        EXPECT_FALSE(adapter().remoteOwnsControl());
        EXPECT_FALSE(adapter().leaseMaintenanceRunning());
        EXPECT_FALSE(settings().boolValue(settingsKey::remoteOwnsFanControl));
        EXPECT_EQ(controller().preferences(), model().storedPreferences()) << "taken, not left for the next sample";

        // A command made for what was seen takes the fans anew and keeps them.
        const auto outcome = apply({.kind = Kind::setFanRPM, .fanID = 0, .rpm = 2800});
        if (flag == settingsKey::useManualInsteadOfMax) {
            // The change chose Max: a speed of Manual is refused there.
            EXPECT_EQ(outcome.code, "unsupported_fan_or_rpm");
            continue;
        }
        EXPECT_EQ(outcome.code, "");
        EXPECT_TRUE(adapter().remoteOwnsControl());
        pass(6);
        EXPECT_TRUE(adapter().remoteOwnsControl()) << "not ended afterwards by the change it was made for";
        EXPECT_EQ(adapter().readSettings().mode, ControlMode::manual);
    }
}

}  // namespace
