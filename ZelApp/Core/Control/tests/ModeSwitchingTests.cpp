// The store's mode switching and slider writer, with the control adapter,
// scripted alerts and a recording helper on the virtual-time loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "Platform/Testing/Files.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "ZelApp/Core/Control/tests/support/ControlTestEnvironment.h"

using namespace zel;
using namespace zel::testing;
using State = HelperInstaller::State;

namespace {

// Groups thousands with a dot, whatever the machine's locales.
struct DotGrouping : std::numpunct<char> {
    // With a thousands separator of '.' and the standard grouping string "\3" (groups of three
    // digits counted from the right), 1200 prints as "1.200" and 6500 as "6.500" under this facet.
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Builds the store, reports a running helper, takes one sample and then clears the recorded helper
// calls, so each test sees only the calls its own steps cause.
struct ModeTest : ControlTest {
    void SetUp() override {
        ControlTest::SetUp();
        make();
        model().helperState = State::running(4);
        sample();
        clearHelperCalls();
    }
    // Reads the mode through the adapter's settings rather than from the store's own state.
    ControlMode mode() { return adapter().readSettings().mode; }
    // rfind with position 0 is a prefix test, so only calls starting with "F" are kept: the
    // per-fan target writes such as "F0Tg 2500".
    std::vector<std::string> speedWrites() {
        std::vector<std::string> writes;
        for (const auto& call : helperCalls())
            if (call.rfind("F", 0) == 0) writes.push_back(call);
        return writes;
    }
    // The rig's fans are used as 0 and 1; from the expected clamps below, fan 0 spans 1200…6000
    // rpm and fan 1 spans 1300…6500 rpm.
    FanModel& fan(size_t n) { return *controller().fans()[n]; }
    // Manual with unlinked fans; the sample the switch started is taken
    // before the calls are cleared, so its verification does not count.
    void manualUnlinked() {
        const auto before = model().sampleNumber();
        store->applyControlMode(ControlMode::manual);
        settings().setLinkFanSpeeds(false);
        store->applyOverrideSettings();
        ASSERT_TRUE(loop.runUntil([&] { return model().sampleNumber() > before; }));
        clearHelperCalls();
    }
};

// For each helper state that is not running, every mode except System opens the setup instead of
// switching, and the mode stays automatic.
TEST_F(ModeTest, WithoutARunningHelperTheSetupOpensInstead) {
    for (const auto& state : {State::requiresApproval(), State::notRegistered(), State::failed("x")}) {
        model().helperState = state;
        // Reset before each state, so every selection must raise the setup flag again on its own.
        store->setShowSetup(false);
        for (auto m : {ControlMode::maximum, ControlMode::manual, ControlMode::rules}) {
            store->selectControlMode(m);
            EXPECT_TRUE(store->showSetup());
            EXPECT_EQ(mode(), ControlMode::automatic);
        }
    }
    // The setup replaces the Manual confirmation: no alert is shown for any of these selections.
    EXPECT_TRUE(alerts.shown.empty());
    store->setShowSetup(false);
    store->selectControlMode(ControlMode::automatic);
    EXPECT_FALSE(store->showSetup());
}

TEST_F(ModeTest, ManualIsConfirmedWithTheTargets) {
    settings().setUserSetMinRPMs({2500});
    // Answers are button indices: 1 picks the second button, "Cancel".
    alerts.answers = {1};  // Cancel
    const auto generation = adapter().localGeneration();
    store->selectControlMode(ControlMode::manual);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Enable Manual fan control?");
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Enable Manual", "Cancel"}));
    EXPECT_TRUE(alerts.shown[0].informative.starts_with("Your current mode stays active until you confirm.\n\n"));
    EXPECT_EQ(mode(), ControlMode::automatic);
    // The generation counts local changes the adapter has taken, so an unchanged value means
    // nothing was applied.
    EXPECT_EQ(adapter().localGeneration(), generation) << "a cancelled question ends no remote ownership";

    alerts.answers = {0};
    store->selectControlMode(ControlMode::manual);
    EXPECT_EQ(mode(), ControlMode::manual);
    EXPECT_EQ(fan(0).userSetMinRPM(), 2500);
    // One confirmed switch advances the generation by exactly one and applies the stored 2500 to
    // fan 0.
    EXPECT_EQ(adapter().localGeneration(), generation + 1);

    // Already Manual: switched again at once, no question.
    store->selectControlMode(ControlMode::manual);
    // Still 2: the cancelled question and the confirmed one. Reselecting Manual while in Manual
    // adds no third alert.
    EXPECT_EQ(alerts.shown.size(), 2u);
}

TEST_F(ModeTest, ConfirmationLinesClampAndGroup) {
    // std::locale takes ownership of the facet and deletes it with the last copy, so the raw new
    // is not leaked.
    const std::locale dots(std::locale::classic(), new DotGrouping);
    EXPECT_EQ(Store::manualConfirmationText({{"Left", 1200}, {"Right", 6500}}, dots),
              "Your current mode stays active until you confirm.\n\nLeft: 1.200 rpm\nRight: 6.500 rpm");
    // The classic locale has no grouping, so the digits stay unbroken.
    EXPECT_EQ(Store::groupedNumber(1234567, std::locale::classic()), "1234567");

    // Fan number 1 ranges from 1300 to 6500, so storedManualTarget reads index 1 of each stored
    // list and clamps it.
    const FanModel right(loop, 1, "Right", 1300, 6500);
    const struct {
        std::vector<int64_t> stored;
        std::optional<int64_t> target;
    } cases[] = {
        {{}, std::nullopt}, {{2000}, std::nullopt},  // nothing stored at its number: it keeps its target
        {{0, 1000}, 1300},  {{0, 9000}, 6500},       {{0, 4000}, 4000},
    };
    // Traced cases: an empty list or {2000} has no index 1, giving nullopt. 1000 is raised to
    // 1300, 9000 is limited to 6500, and 4000 passes unchanged. The index-0 value never matters.
    // The size is streamed to tell failing cases apart.
    for (const auto& c : cases) EXPECT_EQ(Store::storedManualTarget(right, c.stored), c.target) << c.stored.size();
}

// Without a locale of its own (the C or POSIX one) the confirmation still
// groups its figures, as the panel and the dashboard write them.
TEST_F(ModeTest, WithoutALocaleTheConfirmationStillGroupsThousands) {
    // Each value sets LC_ALL only for one loop round; the scoped object restores the environment
    // when the round ends.
    for (const char* none : {"C", "POSIX", "C.UTF-8"}) {
        SCOPED_TRACE(none);
        zel::testing::ScopedEnvironment all("LC_ALL", std::string(none));
        // Even under C or POSIX, userLocale groups with a comma: 1700 becomes "1,700", while 250
        // has no separator.
        EXPECT_EQ(Store::groupedNumber(1700, Store::userLocale()), "1,700");
        EXPECT_EQ(Store::groupedNumber(250, Store::userLocale()), "250");
    }
}

// The confirmation promises exactly the targets that "Enable Manual" then
// applies, also for a fan without a stored target, which keeps its own.
TEST_F(ModeTest, TheConfirmationListsTheTargetsManualApplies) {
    // Traced: from Max with nothing stored, Manual keeps the maxima Max drove (6000 and 6500).
    // With only fan 0 stored, fan 0 gets 2500 and fan 1 keeps 6500. From System, 1000 and 9000 are
    // clamped to 1200 and 6500.
    const struct {
        const char* situation;
        ControlMode from;
        std::vector<int64_t> stored;
        int64_t left, right;
    } cases[] = {
        {"from Max, nothing stored", ControlMode::maximum, {}, 6000, 6500},
        {"from Max, the first fan stored", ControlMode::maximum, {2500}, 2500, 6500},
        {"from System, beyond the ranges", ControlMode::automatic, {1000, 9000}, 1200, 6500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        settings().setUserSetMinRPMs(c.stored);
        store->applyControlMode(c.from);
        // Alerts of the applyControlMode above are cleared, so exactly the Manual question is
        // counted.
        alerts.shown.clear();
        alerts.answers = {0};
        store->selectControlMode(ControlMode::manual);
        ASSERT_EQ(alerts.shown.size(), 1u);
        // The expected text is built with the same locale the store uses, so the test holds in
        // whatever locale it runs.
        const auto locale = Store::userLocale();
        EXPECT_EQ(alerts.shown[0].informative,
                  "Your current mode stays active until you confirm.\n\n" + fan(0).name + ": " +
                      Store::groupedNumber(c.left, locale) + " rpm\n" + fan(1).name + ": " +
                      Store::groupedNumber(c.right, locale) + " rpm");
        EXPECT_EQ(mode(), ControlMode::manual);
        EXPECT_EQ(fan(0).userSetMinRPM(), c.left);
        EXPECT_EQ(fan(1).userSetMinRPM(), c.right);
    }
}

// whileOpen changes the stored targets while the confirmation is open. The second answer dismisses
// the follow-up "Fan settings changed" alert, and neither mode nor generation moves.
TEST_F(ModeTest, SettingsMovedWhileTheQuestionWasOpen) {
    alerts.answers = {0, 0};
    alerts.whileOpen = [&] { settings().setUserSetMinRPMs({3333, 3333}); };
    const auto generation = adapter().localGeneration();
    store->selectControlMode(ControlMode::manual);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].message, "Fan settings changed");
    EXPECT_EQ(alerts.shown[1].informative, "Review the latest targets before enabling Manual.");
    EXPECT_EQ(mode(), ControlMode::automatic);
    EXPECT_EQ(adapter().localGeneration(), generation);
}

// Max drives both fans to their maxima and leaves useManualInsteadOfMax false. Manual clamps the
// stored 1000 and 9000 to 1200 and 6500 and writes the clamped values back to the settings.
TEST_F(ModeTest, MaxAndManualStoreTheirChoiceAndDriveTheFans) {
    settings().setUserSetMinRPMs({1000, 9000});
    store->applyControlMode(ControlMode::maximum);
    EXPECT_FALSE(settings().useManualInsteadOfMax());
    EXPECT_EQ(fan(0).userSetMinRPM(), 6000);
    EXPECT_EQ(fan(1).userSetMinRPM(), 6500);
    const auto writes = speedWrites();
    EXPECT_NE(std::find(writes.begin(), writes.end(), "F1Tg 6500"), writes.end());

    store->applyControlMode(ControlMode::manual);
    EXPECT_TRUE(settings().useManualInsteadOfMax());
    EXPECT_EQ(fan(0).userSetMinRPM(), 1200) << "raised to the minimum";
    EXPECT_EQ(fan(1).userSetMinRPM(), 6500) << "limited to the maximum";
    EXPECT_EQ(settings().userSetMinRPMs(), (std::vector<int64_t>{1200, 6500}));
    EXPECT_TRUE(store->showsFanSliders());

    store->applyControlMode(ControlMode::rules);
    EXPECT_EQ(controller().fanControlType(), FanControlType::autoBoost);
    store->applyControlMode(ControlMode::automatic);
    EXPECT_EQ(controller().fanControlType(), FanControlType::system);
    // System ends the helper calls with "forced 00".
    EXPECT_EQ(helperCalls().back(), "forced 00");
}

// Every helper call of one mode change picked in the panel, in order. The
// fans (float, 1200...6000 and 1300...6500) run at 2000 and 2100 rpm before
// `from` is settled (with `curve`, a fan curve asks both for half their
// range at once); `stored` are the saved manual targets at the switch.
// Whatever its steps set on the way, a switch sends the state it ends in,
// once; the first "release" is the remote side giving way before it.
TEST_F(ModeTest, EachModeChangeSendsTheseHelperCalls) {
    using M = ControlMode;
    // Worked curve case: half of each range is 1200 + (6000−1200)/2 = 3600 for fan 0 and 1300 +
    // (6500−1300)/2 = 3900 for fan 1, the targets Manual takes over when nothing is stored.
    const struct {
        M from;
        bool curve;
        M to;
        std::vector<int64_t> stored;
        std::vector<std::string> calls;
    } cases[] = {
        {M::automatic, false, M::manual, {2500, 3000},
         {"release", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 2500", "F1Tg 3000"}},
        {M::automatic, false, M::manual, {},
         {"release", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 2000", "F1Tg 2100"}},
        {M::automatic, false, M::maximum, {2500, 3000},
         {"release", "mode 0 on", "mode 1 on", "forced 00", "F0Tg 6000", "F1Tg 6500"}},
        {M::automatic, false, M::rules, {},
         {"release", "mode 0 off", "mode 1 off", "forced 00"}},
        {M::automatic, false, M::automatic, {},
         {"release", "release", "mode 0 off", "mode 1 off", "forced 00"}},
        {M::maximum, false, M::automatic, {},
         {"release", "release", "mode 0 off", "mode 1 off", "forced 00"}},
        {M::maximum, false, M::manual, {2500, 9000},
         {"release", "forced 11", "F0Tg 2500", "F1Tg 6500"}},
        {M::manual, false, M::maximum, {2500, 3000},
         {"release", "forced 00", "F0Tg 6000", "F1Tg 6500"}},
        {M::manual, false, M::manual, {2500, 3000},
         {"release", "forced 11", "F0Tg 2500", "F1Tg 3000"}},
        {M::manual, false, M::automatic, {2500, 3000},
         {"release", "release", "mode 0 off", "mode 1 off", "forced 00"}},
        {M::manual, false, M::rules, {2500, 3000},
         {"release", "mode 0 off", "mode 1 off", "forced 00"}},
        {M::rules, false, M::manual, {2500, 3000},
         {"release", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 2500", "F1Tg 3000"}},
        {M::rules, true, M::manual, {},
         {"release", "mode 0 on", "mode 1 on", "forced 11", "F0Tg 3600", "F1Tg 3900"}},
        {M::rules, true, M::maximum, {},
         {"release", "mode 0 on", "mode 1 on", "forced 00", "F0Tg 6000", "F1Tg 6500"}},
        {M::rules, true, M::automatic, {},
         {"release", "F0Tg 1200", "F1Tg 1300", "release", "mode 0 off", "mode 1 off", "forced 00"}},
    };
    // With no gradual time, curve targets do not depend on how much virtual time passes between
    // steps.
    settings().set(PlistValue(0.0), settingsKey::autoBoostGradualTime);
    // Runs a change, then waits for the sample it started, so the next step begins from a settled
    // state.
    const auto settled = [&](auto&& change) {
        const auto before = model().sampleNumber();
        change();
        ASSERT_TRUE(loop.runUntil([&] { return model().sampleNumber() > before; }));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.from) << (c.curve ? " with a curve" : "") << " -> " << int(c.to)
                                          << ", " << c.stored.size() << " stored");
        // Every case starts from System, with curves, stored targets and the fans' own targets
        // (2000 and 2100) reset. Manual adopts those fan targets when nothing is stored.
        settled([&] { store->applyControlMode(M::automatic); });
        settings().setFanCurves(c.curve ? std::vector<FanCurve>{curve(1)} : std::vector<FanCurve>{});
        settings().setUserSetMinRPMs({});
        fan(0).delegateSetMinRPM(2000);
        fan(1).delegateSetMinRPM(2100);
        settled([&] { store->applyControlMode(c.from); });
        // Set after `from` has settled, so the stored targets are not applied by the first switch.
        settings().setUserSetMinRPMs(c.stored);
        clearHelperCalls();
        // Confirms the Manual question wherever one is asked.
        alerts.answers = {0};
        settled([&] {
            store->selectControlMode(c.to);
            // Checked inside the change, before its sample runs, so the list holds only what the
            // selection itself sent.
            EXPECT_EQ(helperCalls(), c.calls);
        });
    }
}

// Ten slider changes within 50 ms: the first is written at once, the newest
// of the rest 0.1 s later, the others never; the remote side gives way once.
TEST_F(ModeTest, SliderWritesAreCoalesced) {
    // Traced: 2000 is written at once. Nine more moves follow 5 ms apart, the last being 2000 +
    // 100·9 = 2900. That 2900 is written within the following 60 ms, and the nine values between
    // are dropped.
    manualUnlinked();
    const auto generation = adapter().localGeneration();
    const auto revision = store->revision();
    store->setManualRPM(FanNumber(fan(0).fanNumber), FanRPM(2000));
    // No time passes, yet the first value is written, which shows it is not delayed.
    loop.runUntilIdle();
    EXPECT_EQ(speedWrites(), std::vector<std::string>{"F0Tg 2000"});
    for (int i = 1; i < 10; ++i) {
        loop.advance(rt::fromSeconds(0.005));
        store->setManualRPM(FanNumber(fan(0).fanNumber), FanRPM(2000 + 100 * i));
    }
    EXPECT_TRUE(store->manualWriteRunning());
    loop.advance(rt::fromSeconds(0.06));
    EXPECT_EQ(speedWrites(), (std::vector<std::string>{"F0Tg 2000", "F0Tg 2900"}));
    loop.advance(rt::fromSeconds(0.2));
    EXPECT_FALSE(store->manualWriteRunning());
    EXPECT_EQ(speedWrites().size(), 2u);
    EXPECT_EQ(adapter().localGeneration(), generation + 1);
    EXPECT_EQ(settings().userSetMinRPMs()[0], 2900);
    // At least two revisions, one per write that reached the settings.
    EXPECT_GE(store->revision(), revision + 2);
}

TEST_F(ModeTest, TwoFansMovedTogetherAreBothWritten) {
    manualUnlinked();
    store->setManualRPM(FanNumber(fan(0).fanNumber), FanRPM(2000));
    loop.runUntilIdle();
    clearHelperCalls();
    store->setManualRPM(FanNumber(fan(0).fanNumber), FanRPM(3000));
    store->setManualRPM(FanNumber(fan(1).fanNumber), FanRPM(4000));
    // Both fans changed inside one window; each fan's newest value is written, in fan order.
    loop.advance(rt::fromSeconds(0.1));
    EXPECT_EQ(speedWrites(), (std::vector<std::string>{"F0Tg 3000", "F1Tg 4000"}));
    EXPECT_EQ(settings().userSetMinRPMs(), (std::vector<int64_t>{3000, 4000}));
}

TEST_F(ModeTest, AModeChangeDropsThePendingValue) {
    manualUnlinked();
    store->setManualRPM(FanNumber(fan(0).fanNumber), FanRPM(2000));
    loop.runUntilIdle();
    store->setManualRPM(FanNumber(fan(0).fanNumber), FanRPM(5000));
    // Switching mode cancels the pending 5000 at once. Only the already written 2000 stays stored.
    store->selectControlMode(ControlMode::maximum);
    EXPECT_FALSE(store->manualWriteRunning());
    loop.advance(rt::fromSeconds(1));
    const auto writes = speedWrites();
    EXPECT_EQ(std::find(writes.begin(), writes.end(), "F0Tg 5000"), writes.end());
    EXPECT_EQ(settings().userSetMinRPMs()[0], 2000);
}

// With nothing differing, applyOverrideSettings moves neither the generation nor the revision. A
// flipped link flag advances each by exactly one.
TEST_F(ModeTest, OverridesChangeOnlyWhenTheyDiffer) {
    const auto generation = adapter().localGeneration();
    const auto revision = store->revision();
    store->applyOverrideSettings();
    EXPECT_EQ(adapter().localGeneration(), generation);
    EXPECT_EQ(store->revision(), revision);

    settings().setLinkFanSpeeds(!controller().preferences().linkFanSpeeds);
    store->applyOverrideSettings();
    EXPECT_EQ(controller().preferences().linkFanSpeeds, settings().linkFanSpeeds());
    EXPECT_EQ(adapter().localGeneration(), generation + 1);
    EXPECT_EQ(store->revision(), revision + 1);
}

TEST_F(ModeTest, ASettingsFileDamagedOrRemovedWhileManualRunsChangesNeitherWhatIsShownNorWhatIsSaved) {
    namespace fs = std::filesystem;
    settings().set(PlistValue(true), settingsKey::setupCompleted);
    settings().set(PlistValue(1), settingsKey::tempUnit);
    settings().setUserSetMinRPMs({2500, 3000});
    store->applyControlMode(ControlMode::manual);
    // The saved domain and raw file text are snapshotted after Manual, before any damage; the
    // half-cut damage uses the text.
    const PlistDictionary saved = defaults->persistentDomain();
    const std::string whole = zel::testing::readFile(defaults->path());

    const std::pair<const char*, std::function<void(const fs::path&)>> damages[] = {
        {"garbage", [](const fs::path& path) { zel::testing::writeFile(path, "\x89 garbage where the settings were"); }},
        {"cut in half", [&whole](const fs::path& path) { zel::testing::writeFile(path, whole.substr(0, whole.size() / 2)); }},
        {"removed", [](const fs::path& path) { fs::remove(path); }},
        {"replaced by an empty folder",
         [](const fs::path& path) {
             fs::remove(path);
             fs::create_directory(path);
         }},
        {"its folder removed", [](const fs::path& path) { fs::remove_all(path.parent_path()); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        damage(defaults->path());
        // What the panel, the mode switcher and the dashboard read.
        EXPECT_TRUE(store->showsFanSliders());
        EXPECT_EQ(mode(), ControlMode::manual);
        EXPECT_EQ(controller().fanControlType(), FanControlType::manual);
        // The value 1 stored above reads back as fahrenheit from memory, even though the file is
        // gone or broken.
        EXPECT_EQ(settings().tempUnit(), TempUnit::fahrenheit);

        // The next change saves every setting, not only itself.
        settings().setLinkFanSpeeds(false);
        PlistDictionary expected = saved;
        expected.insert_or_assign(std::string(settingsKey::linkFanSpeeds), false);
        // A separate UserDefaults on the same folder reads what is actually on disk, independent
        // of the store's copy.
        EXPECT_EQ(UserDefaults("com.brennick.Zel", folder.path(), [](std::string_view) {}).persistentDomain(),
                  expected);
        // Flipped back before the next damage, so the next round's setLinkFanSpeeds(false) is
        // again a change from the current value.
        settings().setLinkFanSpeeds(true);
    }
}

}  // namespace

namespace {

// Who changes an override flag: the application's own switch (the stored
// key, then applyOverrideSettings, as every toggle of the views does),
// another program writing the settings file while the application runs, or
// for "useManualInsteadOfMax" the mode switcher's Max or Manual (confirmed).
enum class Writer { ownSwitch, anotherProgram, modeSwitcher };

// What runs and what the views show after the change and one sample.
struct Aftermath {
    // Mode as the adapter reads it, whether the sliders show, and each fan's current target.
    ControlMode shownMode;
    bool sliders = false;
    std::vector<int64_t> shownTargets;
    // The helper's last word on each key (targets, modes, forced flags):
    // what the fans run.
    std::map<std::string, std::string> helperState;
    std::vector<int64_t> storedTargets;
    // True when the controller's preferences equal those the model holds as stored.
    bool flagsAsStored = false;
    // Defaulted equality compares every field, so two writers match only if everything shown, run
    // and stored agrees.
    bool operator==(const Aftermath&) const = default;
};

// Lets gtest print an Aftermath readably when an EXPECT_EQ on two of them fails.
void PrintTo(const Aftermath& a, std::ostream* out) {
    *out << "mode " << static_cast<int>(a.shownMode) << (a.sliders ? " sliders" : "") << " targets";
    for (auto t : a.shownTargets) *out << ' ' << t;
    *out << " helper";
    for (const auto& [key, value] : a.helperState) *out << " [" << key << ' ' << value << ']';
    *out << (a.flagsAsStored ? " flags as stored" : " flags differ");
}

// Each call builds a fresh rig, so the writers are compared from identical starting points:
// targets 3000/3500, the given mode, one sample.
Aftermath changeFlag(ControlMode mode, std::string_view flag, Writer writer) {
    ControlRig rig;
    rig.setUpSensors();
    rig.ready();
    auto& settings = rig.settings();
    settings.setUserSetMinRPMs({3000, 3500});
    rig.store->applyControlMode(mode);
    rig.sample();
    // The flag is always flipped from its current stored value.
    const bool value = !settings.boolValue(flag);
    switch (writer) {
        case Writer::ownSwitch:
            settings.set(PlistValue(value), flag);
            rig.store->applyOverrideSettings();
            break;
        case Writer::anotherProgram:
            // Writes the file through a separate UserDefaults and tells the store nothing; only
            // the next sample can notice it.
            UserDefaults("com.brennick.Zel", rig.folder.path(), [](std::string_view) {}).set(flag, PlistValue(value));
            break;
        case Writer::modeSwitcher:
            rig.alerts.answers = {0};
            rig.store->selectControlMode(value ? ControlMode::manual : ControlMode::maximum);
            break;
    }
    rig.sample();

    Aftermath a;
    a.shownMode = rig.adapter().readSettings().mode;
    a.sliders = rig.store->showsFanSliders();
    for (const auto& fan : rig.controller().fans()) a.shownTargets.push_back(fan->userSetMinRPM());
    // Helper calls are not cleared in the rig, so each key keeps its last value over the rig's
    // life. Splitting at the last space, "mode 0 on" becomes key "mode 0" with value "on", and
    // "F0Tg 3000" becomes "F0Tg" with "3000". Status calls are skipped.
    for (const auto& call : rig.helperCalls()) {
        const auto space = call.rfind(' ');
        if (space != std::string::npos && !call.starts_with("status")) a.helperState[call.substr(0, space)] = call.substr(space + 1);
    }
    a.storedTargets = settings.userSetMinRPMs();
    a.flagsAsStored = rig.controller().preferences() == rig.model().storedPreferences();
    return a;
}

// Whatever writes one of the four override flags, the fans run and the
// views show what the application's own switch gives.
TEST(AnOverrideFlagChanged, RunsAndShowsWhatTheUsersOwnSwitchGivesWhoeverWroteIt) {
    using M = ControlMode;
    const std::string_view flags[] = {settingsKey::useManualInsteadOfMax, settingsKey::linkFanSpeeds,
                                      settingsKey::useAutoBoostInsteadOfAutoMax,
                                      settingsKey::turnOffFanControlForSleep};
    // Four modes times four flags. The own-switch result is the reference, and it must itself
    // leave the flags as stored.
    for (const auto mode : {M::automatic, M::maximum, M::manual, M::rules}) {
        for (const auto flag : flags) {
            SCOPED_TRACE(std::string(flag) + " in mode " + std::to_string(static_cast<int>(mode)));
            const auto own = changeFlag(mode, flag, Writer::ownSwitch);
            EXPECT_TRUE(own.flagsAsStored);
            EXPECT_EQ(changeFlag(mode, flag, Writer::anotherProgram), own);
            const bool maxOrManual = mode == M::maximum || mode == M::manual;
            // The mode switcher can only write useManualInsteadOfMax, and only from Max or Manual.
            if (flag == settingsKey::useManualInsteadOfMax && maxOrManual) {
                EXPECT_EQ(changeFlag(mode, flag, Writer::modeSwitcher), own);
            }
        }
    }
    // The case as it was seen: Max, and another program chose Manual. The
    // stored targets run and are shown, as picking Manual gives them.
    const auto manual = changeFlag(M::maximum, settingsKey::useManualInsteadOfMax, Writer::anotherProgram);
    EXPECT_EQ(manual.shownMode, M::manual);
    EXPECT_TRUE(manual.sliders);
    EXPECT_EQ(manual.shownTargets, (std::vector<int64_t>{3000, 3500}));
    EXPECT_EQ(manual.helperState.at("F0Tg"), "3000");
    EXPECT_EQ(manual.helperState.at("F1Tg"), "3500");
    // And back: Max drives every fan to its maximum; the targets stay stored.
    const auto max = changeFlag(M::manual, settingsKey::useManualInsteadOfMax, Writer::anotherProgram);
    EXPECT_EQ(max.shownMode, M::maximum);
    EXPECT_FALSE(max.sliders);
    // Back to Max, the maxima 6000 and 6500 are sent, while the stored 3000 and 3500 are kept.
    EXPECT_EQ(max.helperState.at("F0Tg"), "6000");
    EXPECT_EQ(max.helperState.at("F1Tg"), "6500");
    EXPECT_EQ(max.storedTargets, (std::vector<int64_t>{3000, 3500}));
}

}  // namespace
