// The configuration pages over a real store and control adapter on the
// virtual-time loop: the Rules page's draft and its footing, the editor
// sheet, the profiles and curves pages' confirmations, and the profile menu.
#include <gtest/gtest.h>

#include "ZelApp/Core/Control/tests/support/ControlTestEnvironment.h"
#include "ZelApp/Views/Dashboard/Model/ConfigurationPagesModel.h"

using namespace zel;
using namespace zel::testing;
using Kind = ControlMutation::Kind;

namespace {

// Fixture over the control test environment: each test gets a configuration host built on the
// fixture's store, so every page and editor below reads and writes the same settings as adapter().
struct Pages : ControlTest {
    std::unique_ptr<ConfigurationHost> host;

    // ready() must run before the host is made, because the host is built over *store;
    // EditorOnAComputerWithoutABattery repeats this order after resetting the store.
    void SetUp() override {
        ControlTest::SetUp();
        ready();
        host = makeStoreConfigurationHost(*store);
    }
    // Drops the host built over *store at the end of each test.
    void TearDown() override { host.reset(); }

    // A change made elsewhere (another window, a remote command).
    void changeElsewhere() {
        // Each call saves a curve with a new number: the first makes curve(101), the next
        // curve(102), so every call is a real change that raises the settings revision and makes
        // an edited page stale.
        adapter().applyLocalConfiguration({.kind = Kind::saveCurve, .curve = curve(++changes + 100)});
    }
    // Counter for changeElsewhere; it starts at 0 and is incremented before use.
    int changes = 0;
    // Saves through the adapter directly, not through any page model, so no page question or
    // refusal is involved.
    void saveProfile(const FanProfile& p) { adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = p}); }
};

}  // namespace

// profileFromSettings clamps each fan's manual target into that fan's own range, and keeps battery
// rules only when its last argument is true.
TEST(ConfigurationDrafts, TargetsPerFanAndBatteryRules) {
    ControlSettings settings;
    settings.manualRPMs = {9000};
    settings.batteryRules = {ControlRule{"any", std::nullopt, 60, 50, true}};
    const std::vector<FanCapability> fans{{0, "Left", 1200, 6000}, {1, "Right", 1300, 6500}, {2, "Odd", 3000, 2000}};
    auto p = profileFromSettings(uuid(1), "P", settings, fans, false);
    // Traced: fan 0 gets 9000 cut to its maximum 6000; fan 1 has no entry and gets its minimum
    // 1300; fan 2's minimum 3000 lies above its maximum 2000 and the minimum wins.
    EXPECT_EQ(p.manualRPMs, (std::vector<int64_t>{6000, 1300, 3000}));
    EXPECT_TRUE(p.batteryRules.empty());
    settings.manualRPMs = {100, 2000, 2500};
    // Second pass: 100 is raised to fan 0's 1200, 2000 fits fan 1 unchanged, 2500 on the "Odd" fan
    // becomes 3000; with true the one battery rule is kept.
    p = profileFromSettings(uuid(1), "P", settings, fans, true);
    EXPECT_EQ(p.manualRPMs, (std::vector<int64_t>{1200, 2000, 3000}));
    EXPECT_EQ(p.batteryRules.size(), 1u);
    // The fixed choices come first, then each name as "sensor:<name>" in byte order, which puts
    // "Z" before "a" and "b".
    EXPECT_EQ(configurationSensors({"b", "Z", "a"}),
              (std::vector<std::string>{"always", "any", "cpu.average", "cpu.highest", "sensor:Z", "sensor:a",
                                        "sensor:b"}));
}

// On a computer without fans no profile and no curve bound to a fan can
// pass; the reason shown is the missing fans, never a target range or a fan
// choice the user cannot correct. A curve for all fans passes, as the
// adapter that saves it judges.
TEST(ConfigurationDrafts, WithoutFansTheProblemIsTheMissingFans) {
    const std::vector<FanCapability> twoFans{{0, "Left", 1200, 6000}, {1, "Right", 1300, 6500}};
    const std::vector<FanCapability> none;
    const auto sensors = configurationSensors({});
    ControlSettings settings;
    // Default settings with no fans give a profile with no manual targets at all.
    const FanProfile fresh = profileFromSettings(uuid(1), "Cooling Setup", settings, none, false);
    EXPECT_TRUE(fresh.manualRPMs.empty());
    // A profile with targets fails for the same reason as the empty one, not for a target out of
    // range.
    for (const FanProfile& p : {fresh, profile(2)})
        EXPECT_EQ(profileProblem(p, none, sensors), "This Mac has no controllable fans.") << p.name;
    FanCurve boundToFan = curve(1);
    boundToFan.fanID = 0;
    EXPECT_EQ(curveProblem(boundToFan, none, sensors), "This Mac has no controllable fans.");
    EXPECT_EQ(curveProblem(curve(1), none, sensors), std::nullopt);
    // A machine that has not answered yet is not called fanless.
    const std::string paused = "Readings paused — your Mac is not answering.";
    // The fourth argument false marks a machine that has not answered; the same fanless input then
    // gets the paused text instead.
    EXPECT_EQ(profileProblem(fresh, none, sensors, false), paused);
    EXPECT_EQ(curveProblem(boundToFan, none, sensors, false), paused);
    EXPECT_EQ(curveProblem(curve(1), none, sensors, false), std::nullopt);
    FanCurve unusable = curve(1);
    // Two points at the same temperature with a falling speed: the shape is still judged even when
    // no fans exist.
    unusable.points = {{60, 50}, {60, 40}};
    EXPECT_NE(curveProblem(unusable, none, sensors), std::nullopt) << "still checked for what it says";
    // With fans the same records pass.
    EXPECT_EQ(profileProblem(profile(2), twoFans, sensors), std::nullopt);
    // With fans present the not-answering flag changes nothing for a valid profile.
    EXPECT_EQ(profileProblem(profile(2), twoFans, sensors, false), std::nullopt);
    EXPECT_EQ(curveProblem(curve(1), twoFans, sensors), std::nullopt);
}

TEST_F(Pages, RulesPageEnablementFollowsTheDraftsFooting) {
    saveProfile(profile(1, ControlMode::automatic));
    adapter().applyLocalConfiguration({.kind = Kind::activateProfile, .profileID = uuid(1)});
    RulesPageModel page(*host);
    page.appear();
    ASSERT_TRUE(page.draft());
    EXPECT_EQ(page.profileName(), "Profile 1");
    EXPECT_EQ(page.updateTitle(), "Update Profile 1");
    EXPECT_EQ(page.revertTitle(), "Revert to Profile 1");

    // One expected state of the page: stale flag, footer and the four button enablements, checked
    // together by check().
    struct Row {
        const char* situation;
        bool stale;
        std::string_view footer;
        bool apply, save, update, revert;
    };
    const auto check = [&](const Row& r) {
        SCOPED_TRACE(r.situation);
        EXPECT_EQ(page.stale(), r.stale);
        EXPECT_EQ(page.footerText(), r.footer);
        EXPECT_EQ(page.canApply(), r.apply);
        EXPECT_EQ(page.canSave(), r.save);
        EXPECT_EQ(page.canUpdate(), r.update);
        EXPECT_EQ(page.canRevert(), r.revert);
    };
    // Freshly loaded draft equals the settings: nothing to apply, but saving, updating and
    // reverting are open.
    check({"just loaded", false, "No unapplied changes", false, true, true, true});
    auto edited = *page.draft();
    edited.rampTime = 30;
    page.setDraft(edited);
    check({"edited", false, "Unapplied changes", true, true, true, true});
    // A name of only blanks closes saving alone; the draft is still applicable and the current
    // profile can still be updated.
    page.setProfileName(" \t ");
    check({"blank name", false, "Unapplied changes", true, false, true, true});
    page.setProfileName("Mine");
    // An unknown sensor makes the draft invalid, which closes apply, save and update; revert stays
    // open because it does not use the draft.
    edited.powerRules.push_back(ControlRule{"sensor:Nope", std::nullopt, 60, 50, true});
    page.setDraft(edited);
    EXPECT_EQ(page.validationError(), "Check rule sensors, fans, temperatures and speeds.");
    check({"invalid", false, "Unapplied changes", false, false, false, true});
    edited.powerRules.pop_back();
    page.setDraft(edited);

    // The change elsewhere raises the revision while the draft is edited: refresh keeps the edits
    // but marks the page stale.
    changeElsewhere();
    page.refresh();
    EXPECT_EQ(page.draft(), edited);  // kept
    check({"edited, changed elsewhere", true, "Unapplied changes", false, false, false, false});
    // While stale, apply, save and revert each leave the settings exactly as they were and set no
    // error.
    const auto settingsBefore = adapter().readSettings();
    page.apply();
    page.saveProfile(false);
    page.revert(profile(1));
    EXPECT_EQ(adapter().readSettings(), settingsBefore);
    EXPECT_FALSE(page.error());
    alerts.shown.clear();  // revert asks before it looks

    // Reload asks first; "Keep Editing" keeps the edits, "Reload" takes the new settings.
    alerts.answers = {1, 0};
    page.reloadConfirmingDiscard();
    EXPECT_EQ(page.draft(), edited);
    page.reloadConfirmingDiscard();
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Reload", "Keep Editing"}));
    check({"reloaded", false, "No unapplied changes", false, true, true, true});

    // Away and back: the change made while away is not noticed, the draft comes back stale.
    page.disappear();
    changeElsewhere();
    RulesPageModel again(*host);
    again.appear();
    EXPECT_TRUE(again.stale());
    EXPECT_EQ(again.footerText(), "No unapplied changes");
    EXPECT_EQ(again.profileName(), "Profile 1");
    // An unedited draft is reloaded without a question, so the alert count stays at 2 and the
    // stale mark clears.
    again.reloadConfirmingDiscard();  // unchanged: no question
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_FALSE(again.stale());
}

// With no current profile the name defaults to "New Profile", and an unedited draft follows a
// change elsewhere on refresh instead of going stale.
TEST_F(Pages, RulesPageReloadsAnUneditedDraftAndAppliesOnlyTheCoolingSetup) {
    RulesPageModel page(*host);
    page.appear();
    EXPECT_EQ(page.profileName(), "New Profile");
    EXPECT_FALSE(page.currentProfile());
    changeElsewhere();
    page.refresh();
    EXPECT_FALSE(page.stale());
    EXPECT_EQ(page.draft()->curves.size(), 1u);

    auto edited = *page.draft();
    edited.curves.clear();
    edited.rampTime = 25;
    page.setDraft(edited);
    // Applying writes the draft's curves and ramp time to the settings: the one saved curve is
    // removed and the ramp time becomes 25.
    page.apply();
    EXPECT_FALSE(page.error());
    EXPECT_EQ(page.footerText(), "No unapplied changes");
    const auto settings = adapter().readSettings();
    EXPECT_TRUE(settings.fanCurves.empty());
    EXPECT_EQ(FanProfile::rampTimeIn(settings), 25);

    // Saving keeps the draft and its edits; the new profile is not activated.
    edited = *page.draft();
    edited.rampTime = 40;
    page.setDraft(edited);
    page.setProfileName(" Quiet ");
    // False here saves without activating; the name is stored as typed, leading and trailing
    // blanks included.
    page.saveProfile(false);
    EXPECT_FALSE(page.error());
    EXPECT_EQ(page.draft(), edited);
    EXPECT_TRUE(page.canApply());
    const auto saved = adapter().readSettings();
    ASSERT_EQ(saved.profiles.size(), 1u);
    EXPECT_EQ(saved.profiles[0].name, " Quiet ");
    EXPECT_EQ(saved.profiles[0].rampTime, 40);
    EXPECT_FALSE(saved.currentProfileID());
}

// Revert asks first and checks the revision only after the answer, so a change made while the
// question is open stops it.
TEST_F(Pages, RulesPageRevertChecksTheRevisionAfterItsQuestion) {
    saveProfile(profile(1, ControlMode::rules));
    adapter().applyLocalConfiguration({.kind = Kind::activateProfile, .profileID = uuid(1)});
    RulesPageModel page(*host);
    page.appear();
    alerts.answers = {0};
    alerts.whileOpen = [&] { changeElsewhere(); };
    const auto before = adapter().readSettings();
    page.revert(*page.currentProfile());
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Activate Profile 1?");
    // Only changeElsewhere's one curve was added; the profile itself was not applied.
    EXPECT_EQ(adapter().readSettings().fanCurves.size(), before.fanCurves.size() + 1);  // only the other change

    // Reload to take the new revision before the next revert.
    page.reloadConfirmingDiscard();
    // The page is unedited, so refresh follows this mode change rather than going stale.
    adapter().applyLocalConfiguration({.kind = Kind::setMode, .mode = ControlMode::automatic});
    page.refresh();
    EXPECT_FALSE(page.stale());
    alerts.answers = {0};
    // Profile 1 has 0 saved curves, so reverting sets Rules mode and replaces the current curves
    // with none.
    page.revert(*page.currentProfile());
    EXPECT_EQ(adapter().readSettings().mode, ControlMode::rules);
    EXPECT_TRUE(adapter().readSettings().fanCurves.empty());
}

// An editor is stale until appear records the revision; any later change, even a mode switch,
// closes saving.
TEST_F(Pages, EditorSavesOnlyWhileCurrentAndStaysOpenOnARefusal) {
    ConfigurationEditorModel editor(*host, std::nullopt, curve(1));
    EXPECT_EQ(editor.title(), "Edit Curve");
    EXPECT_TRUE(editor.stale());  // until it appears
    editor.appear();
    EXPECT_TRUE(editor.canSave());
    EXPECT_EQ(editor.curveNote(), ConfigurationEditorModel::curveKeepsModeNote);
    adapter().applyLocalConfiguration({.kind = Kind::setMode, .mode = ControlMode::rules});
    EXPECT_FALSE(editor.canSave());  // the mode change raised the revision
    // In Rules mode the curve note switches to the one that says the curve takes effect.
    EXPECT_EQ(editor.curveNote(), ConfigurationEditorModel::curveAppliesNote);
    EXPECT_FALSE(editor.save());
    EXPECT_TRUE(adapter().readSettings().fanCurves.empty());

    // A new editor appearing after the mode change takes the current revision and may save.
    ConfigurationEditorModel reopened(*host, std::nullopt, curve(1));
    reopened.appear();
    // 50 and 50.5 °C are less than 1 °C apart, so the points are refused.
    reopened.curve()->points = {{50, 50}, {50.5, 60}};
    EXPECT_EQ(reopened.validationError(), "Keep temperatures at least 1°C apart and fan speeds increasing or equal.");
    reopened.curve() = curve(1);
    EXPECT_TRUE(reopened.save());
    EXPECT_EQ(adapter().readSettings().fanCurves.size(), 1u);

    // An editor with neither a profile nor a curve still reports a successful save.
    ConfigurationEditorModel empty(*host, std::nullopt, std::nullopt);
    empty.appear();
    EXPECT_TRUE(empty.save());

    // A Manual profile needs the helper; the refusal is shown and the sheet stays.
    model().helperState = HelperInstaller::State::notRegistered();
    auto p = profile(2);
    ConfigurationEditorModel profileEditor(*host, p, std::nullopt);
    EXPECT_EQ(profileEditor.title(), "Edit Profile");
    profileEditor.appear();
    profileEditor.profile()->name = "  ";
    EXPECT_EQ(profileEditor.validationError(), "Enter a profile name and check its saved curves.");
    profileEditor.profile()->name = "Two";
    EXPECT_TRUE(profileEditor.save());  // saving a profile does not touch the fans
    EXPECT_EQ(adapter().readSettings().profiles.size(), 1u);
}

// The store is rebuilt after marking the hardware battery-less, and the host after it, in the same
// order as SetUp.
TEST_F(Pages, EditorOnAComputerWithoutABattery) {
    hardware.hasInternalBattery = false;
    store.reset();
    ready();
    host = makeStoreConfigurationHost(*store);
    ConfigurationEditorModel editor(*host, std::nullopt, [] {
        auto c = curve(1);
        c.powerSource = CoolingPowerSource::battery;
        return c;
    }());
    EXPECT_FALSE(editor.hasBattery());
    editor.appear();
    // A battery curve on a Mac without one is refused with the general rule message and nothing is
    // stored.
    EXPECT_FALSE(editor.save());
    EXPECT_EQ(editor.error(), "Check rule sensors, fans, temperatures and speeds.");
    EXPECT_TRUE(adapter().readSettings().fanCurves.empty());

    // The stored battery rules stay out of the Rules page's draft, and do not count as an edit.
    ASSERT_FALSE(adapter().readSettings().batteryRules.empty());
    RulesPageModel page(*host);
    page.appear();
    EXPECT_TRUE(page.draft()->batteryRules.empty());
    EXPECT_EQ(page.footerText(), "No unapplied changes");
}

// Rows summarise each profile; only an applied profile carries a status.
TEST_F(Pages, ProfileRowsAndConfirmedActivation) {
    saveProfile(profile(1, ControlMode::rules));
    saveProfile(profile(2, ControlMode::automatic));
    ConfigurationsPageModel page(*host, true);
    auto c = page.content();
    ASSERT_EQ(c.profiles.size(), 2u);
    EXPECT_EQ(c.profiles[0].detail, "Rules · 0 curves · 1 rule");
    EXPECT_EQ(c.profiles[0].mainTitle, "Activate");
    EXPECT_FALSE(c.profiles[0].status);

    // A change while the question is open: nothing is applied.
    alerts.answers = {0};
    alerts.whileOpen = [&] { changeElsewhere(); };
    page.confirmActivate(profile(1, ControlMode::rules));
    EXPECT_EQ(page.error(), ConfigurationsPageModel::changedText);
    EXPECT_EQ(alerts.shown[0].informative,
              "Switch to Rules and apply this profile’s saved targets, rules and 0 curves. The current curves are "
              "replaced by its saved copies.");
    EXPECT_FALSE(adapter().readSettings().currentProfileID());
    // Cancel changes nothing, the message included.
    alerts.answers = {1};
    page.confirmActivate(profile(1, ControlMode::rules));
    EXPECT_EQ(page.error(), ConfigurationsPageModel::changedText);

    // A confirmed activation with no change in between clears the error, and the row's main button
    // turns into a disabled "Active".
    alerts.answers = {0};
    page.confirmActivate(profile(1, ControlMode::rules));
    EXPECT_FALSE(page.error());
    c = page.content();
    EXPECT_EQ(c.profiles[0].status, "Active");
    EXPECT_EQ(c.profiles[0].mainTitle, "Active");
    EXPECT_FALSE(c.profiles[0].mainEnabled);
    EXPECT_EQ(c.modeText, "Current mode: Rules");

    // Changing the mode after activation marks the row Modified and turns its main button into an
    // enabled Revert.
    adapter().applyLocalConfiguration({.kind = Kind::setMode, .mode = ControlMode::maximum});
    c = page.content();
    EXPECT_EQ(c.profiles[0].status, "Modified");
    EXPECT_EQ(c.profiles[0].mainTitle, "Revert");
    EXPECT_TRUE(c.profiles[0].mainEnabled);

    // A refusal shows the code with blanks for its underscores.
    model().helperState = HelperInstaller::State::notRegistered();
    alerts.answers = {0};
    page.confirmActivate(profile(1, ControlMode::rules));
    EXPECT_EQ(page.content().errorText, "helper required");

    // Deleting the current profile keeps the fans as they are.
    alerts.answers = {1, 0};
    page.confirmDelete({.kind = Kind::deleteProfile, .profileID = uuid(1)});
    EXPECT_EQ(adapter().readSettings().profiles.size(), 2u);
    page.confirmDelete({.kind = Kind::deleteProfile, .profileID = uuid(1)});
    EXPECT_EQ(alerts.shown.back().informative, "Only the saved profile is deleted. Current fan settings are kept.");
    const auto after = adapter().readSettings();
    EXPECT_EQ(after.profiles.size(), 1u);
    EXPECT_EQ(after.mode, ControlMode::maximum);
    EXPECT_FALSE(page.error());
    for (const auto& row : page.content().profiles) EXPECT_FALSE(row.status);
}

// Sixteen profiles is the most the New button allows: it is open at 15 and closed once the 16th is
// saved.
TEST_F(Pages, NewEntriesAndTheirLimits) {
    ConfigurationsPageModel profiles(*host, true);
    auto c = profiles.content();
    EXPECT_TRUE(c.empty);
    EXPECT_EQ(c.emptyTitle, "No saved profiles");
    EXPECT_TRUE(c.newEnabled);
    for (int i = 1; i <= 15; ++i) saveProfile(profile(i));
    EXPECT_TRUE(profiles.content().newEnabled);
    // The next free name follows the count: with 15 saved, the draft is named "Profile 16".
    EXPECT_EQ(profiles.newProfileDraft().name, "Profile 16");
    saveProfile(profile(16));
    EXPECT_FALSE(profiles.content().newEnabled);

    ConfigurationsPageModel curves(*host, false);
    c = curves.content();
    EXPECT_EQ(c.emptyTitle, "No fan curves");
    // The maximum note appears only when the auto-max behaviour is in use rather than auto-boost.
    EXPECT_EQ(c.maximumNote.has_value(), !settings().useAutoBoostInsteadOfAutoMax());
    // A new curve draft is disabled, reads the highest CPU temperature and has four points, the
    // last at 80 °C.
    curves.createNew();
    ASSERT_TRUE(curves.curveDraft());
    const auto& draft = *curves.curveDraft();
    EXPECT_EQ(draft.name, "Curve 1");
    EXPECT_EQ(draft.sensor, "cpu.highest");
    EXPECT_FALSE(draft.enabled);
    EXPECT_EQ(draft.points.size(), 4u);
    EXPECT_EQ(draft.points[3].temperatureCelsius, 80);
    curves.editorClosed();
    EXPECT_FALSE(curves.curveDraft());
}

TEST_F(Pages, CurveRows) {
    auto bound = curve(1, "cpu.highest", true);
    bound.fanID = 1;
    auto missing = curve(2, "sensor:Tp01", false);
    missing.fanID = 7;
    // Stored by an older setup on another Mac: the adapter would not take it now.
    settings().setFanCurves({bound, missing});
    ConfigurationsPageModel page(*host, false);
    auto c = page.content();
    ASSERT_EQ(c.curves.size(), 2u);
    EXPECT_EQ(c.curves[0].sensorTitle, "Highest CPU");
    EXPECT_EQ(c.curves[0].tone, CurveTone::orange);
    // An enabled curve outside Rules mode is orange and waits; the disabled one with the missing
    // fan is secondary.
    EXPECT_EQ(c.curves[0].status, "Waiting for Rules");
    EXPECT_EQ(c.curves[1].sensorTitle, "CPU Core 1");
    EXPECT_EQ(c.curves[1].fanLine, std::string(missingFanName) + " · 2 points");
    EXPECT_EQ(c.curves[1].tone, CurveTone::secondary);
    // Once Rules mode is on, the enabled curve's tone turns green.
    adapter().applyLocalConfiguration({.kind = Kind::setMode, .mode = ControlMode::rules});
    EXPECT_EQ(page.content().curves[0].tone, CurveTone::green);

    alerts.answers = {0};
    page.confirmDelete({.kind = Kind::deleteCurve, .curveID = bound.id});
    EXPECT_EQ(alerts.shown[0].informative,
              "This removes the curve’s cooling request. Rules and remaining curves keep running in Rules mode.");
    EXPECT_EQ(page.content().curves.size(), 1u);
}

// The menu asks before acting, rechecks the settings after the answer, and reports every refusal
// in a second alert.
TEST_F(Pages, ProfileMenuConfirmsChecksAndReportsRefusals) {
    saveProfile(profile(1, ControlMode::manual));
    // Cancel: nothing, and no second alert.
    alerts.answers = {1};
    chooseProfile(*host, profile(1));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Activate Profile 1?");
    EXPECT_FALSE(adapter().readSettings().currentProfileID());

    // Changed while open.
    alerts.answers = {0};
    alerts.whileOpen = [&] { changeElsewhere(); };
    chooseProfile(*host, profile(1));
    // The question plus the refusal make two more alerts, three in all.
    ASSERT_EQ(alerts.shown.size(), 3u);
    EXPECT_EQ(alerts.shown[2].message, "Profile was not changed");
    EXPECT_EQ(alerts.shown[2].informative, "Settings changed. Review the profile again.");
    EXPECT_FALSE(adapter().readSettings().currentProfileID());

    // The helper is needed for Manual; turning off is not.
    model().helperState = HelperInstaller::State::notRegistered();
    alerts.answers = {0};
    chooseProfile(*host, profile(1));
    EXPECT_EQ(alerts.shown.back().informative, "helper required");
    model().helperState = HelperInstaller::State::running(4);
    alerts.answers = {0};
    chooseProfile(*host, profile(1));
    EXPECT_EQ(adapter().readSettings().activeProfileID, uuid(1));
    // With the helper gone again, turning the profile off still works: one question, mode back to
    // Automatic, the saved profile kept.
    model().helperState = HelperInstaller::State::notRegistered();
    const auto shown = alerts.shown.size();
    alerts.answers = {0};
    chooseProfile(*host, std::nullopt);
    EXPECT_EQ(alerts.shown.size(), shown + 1);
    EXPECT_EQ(alerts.shown.back().message, "Turn Off Profile?");
    const auto off = adapter().readSettings();
    EXPECT_EQ(off.mode, ControlMode::automatic);
    EXPECT_FALSE(off.currentProfileID());
    EXPECT_EQ(off.profiles.size(), 1u);

    // A profile deleted since the menu was drawn is ignored.
    chooseProfile(*host, profile(5));
    EXPECT_EQ(alerts.shown.size(), shown + 1);
}
