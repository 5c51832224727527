// The settings tabs' rules: the helper status lines, the indicator rows and
// their moves, the drop target, the logo note, source pickers, limit labels,
// sound names and the texts of outcomes.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Views/Settings/Model/SettingsTabsModel.h"

using namespace zel;
using State = HelperInstaller::State;

TEST(FanControlTab, EachHelperStateShowsItsLinesButtonsAndRemovalRow) {
    struct Case {
        State state;
        bool operation;
        bool running, setUp, removalRow, removalEnabled;
        std::string title, detail;
        std::string symbol = "";  // empty: by running
    };
    const std::string running = "Fan helper is running", unavailable = "Fan helper is not available";
    const std::vector<Case> cases{
        {State::notRegistered(), false, false, true, false, true, unavailable,
         "Install the helper to control fans. Monitoring works without it."},
        {State::requiresApproval(), false, false, true, true, true, unavailable,
         "Approve it with the machine’s control tool:"},
        {State::running(4), false, true, false, true, true, running, "Veltrix can change fan speeds."},
        // A check (not only a removal) disables the removal.
        {State::running(4), true, true, false, true, false, running, "Veltrix can change fan speeds."},
        {State::failed("Removing the fan helper…"), true, false, true, true, false, unavailable,
         "Removing the fan helper…"},
        // Running for the user at the machine; this account only watches.
        {State::running(4, false), false, true, false, false, true, "Fan control is ready for the user at this Mac",
         "This account can watch temperatures and fan speeds. Only the user at this Mac can change them.",
         "info.circle"},
        // Running, but it has not heard the machine answer yet: no word of
        // another account.
        {State::running(4, HelperFanAccess{false, false}), false, true, false, true, true, running,
         "Veltrix can change fan speeds once your Mac answers.", "info.circle"},
        // Not registered, and this account may not register it: who can,
        // what it can do, and no setup it would be refused.
        {State::notRegistered(false), false, false, false, false, true,
         "Only the user at this Mac, or an administrator, can enable fan control.",
         "This account can watch temperatures and fan speeds. Only the user at this Mac can change them.",
         "info.circle"},
    };
    for (const auto& c : cases) {
        const auto m = fanControlTabModel(c.state, c.operation, false, false);
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(m.running, c.running);
        EXPECT_EQ(m.symbol, !c.symbol.empty() ? c.symbol
                            : c.running       ? "checkmark.seal.fill"
                                              : "exclamationmark.triangle.fill");
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.detail, c.detail);
        // The command only while the helper waits for approval, whole.
        EXPECT_EQ(m.command, c.state.kind() == State::Kind::requiresApproval
                                 ? std::optional<std::string>("zel-machine-ctl daemon approve com.brennick.Zel.Helper.plist")
                                 : std::nullopt);
        EXPECT_EQ(m.showsSetUpButton, c.setUp);
        EXPECT_EQ(m.showsRemovalRow, c.removalRow);
        EXPECT_EQ(m.removalEnabled, c.removalEnabled);
        EXPECT_EQ(m.setUpEnabled, !c.operation);
        // What a press of either says while they wait.
        EXPECT_EQ(m.waitReason, !c.operation ? ""
                                : c.state.kind() == State::Kind::failed
                                    ? "The fan helper is being removed."
                                    : "The fan helper is being checked. Try again in a moment.");
        EXPECT_EQ(m.readingsPaused, c.state.waitsForMachine());
    }
}

// Without fans the status only informs, whatever the helper's state: no
// setup to offer, no mode warning; the removal row follows the helper. A
// machine that has not answered yet is not called fanless: the helper's own
// status stands (it is no less there), with the readings said to be paused.
TEST(FanControlTab, WithoutFansNothingIsOfferedToSetUp) {
    for (const bool known : {true, false}) {
        for (const State& state : {State::notRegistered(), State::requiresApproval(), State::failed("gone"),
                                   State::running(4)}) {
            const auto m = fanControlTabModel(state, false, true, true, false, known);
            const auto withFans = fanControlTabModel(state, false, true, true);
            SCOPED_TRACE(fanControlHelperDetail(state) + (known ? "" : " (not answered)"));
            EXPECT_FALSE(m.hasFans);
            EXPECT_EQ(m.readingsPaused, !known);
            if (known) {
                EXPECT_EQ(m.symbol, "info.circle");
                EXPECT_EQ(m.title, "This Mac has no controllable fans.");
                EXPECT_EQ(m.detail, "You can still monitor temperatures and hardware health.");
                EXPECT_EQ(m.command, std::nullopt);
            } else {
                EXPECT_EQ(m.title, withFans.title);
                EXPECT_EQ(m.command, withFans.command);
            }
            EXPECT_FALSE(m.showsSetUpButton);
            EXPECT_FALSE(m.showsWarning);
            EXPECT_EQ(m.showsRemovalRow, state.kind() != State::Kind::notRegistered);
        }
    }
}

// An account that only watches is offered nothing it cannot use: no setup,
// no removal the service manager would refuse it, no switches of how the
// fans are driven and no warning about modes it cannot pick; the account at
// the Mac, with the same flags, gets them all (the control).
TEST(FanControlTab, AnAccountThatOnlyWatchesIsOfferedNothingItCannotUse) {
    const struct {
        State state;
        bool offered;
    } cases[] = {{State::running(4, false), false}, {State::notRegistered(false), false}, {State::running(4), true}};
    for (const auto& c : cases) {
        const auto m = fanControlTabModel(c.state, false, true, true);
        SCOPED_TRACE(m.title);
        EXPECT_FALSE(m.showsSetUpButton);
        EXPECT_EQ(m.showsRemovalRow, c.offered);
        EXPECT_EQ(m.showsFanSwitches, c.offered);
        EXPECT_EQ(m.showsWarning, c.offered);
    }
    // Without fans no account gets the switches.
    EXPECT_FALSE(fanControlTabModel(State::running(4), false, false, false, false).showsFanSwitches);
}

// While the Mac does not answer, the helper's status promises nothing of
// it: no fan speeds changed now, no monitoring that goes on without it, no
// installation the tab offers no button for. The helper's own wording for
// waiting on the Mac serves every way of waiting: the Mac not answered yet
// (fans not known), and the readings paused mid-session.
TEST(FanControlTab, WhileTheMacDoesNotAnswerNothingIsPromised) {
    struct Case {
        State state;
        std::string symbol, detail;
        // Mid-session, where the fans are known and the setup is offered.
        std::string detailMidSession = "";  // empty: as `detail`
    };
    const std::string waiting = "Veltrix can change fan speeds once your Mac answers.";
    const std::vector<Case> cases{
        {State::notRegistered(), "exclamationmark.triangle.fill", "Fan control can be set up once your Mac answers.",
         "Install the helper to control fans."},
        {State::running(4), "info.circle", waiting},
        {State::running(4, HelperFanAccess{false, false}), "info.circle", waiting},
        {State::requiresApproval(), "exclamationmark.triangle.fill", "Approve it with the machine’s control tool:"},
        {State::failed("gone"), "exclamationmark.triangle.fill", "gone"},
        {State::notRegistered(false), "info.circle",
         "This account can watch temperatures and fan speeds. Only the user at this Mac can change them."},
    };
    for (const bool midSession : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.detail + (midSession ? " (mid-session)" : ""));
            const auto m = midSession ? fanControlTabModel(c.state, false, false, false, true, true, true)
                                      : fanControlTabModel(c.state, false, false, false, false, false);
            EXPECT_TRUE(m.readingsPaused);
            EXPECT_EQ(m.symbol, c.symbol);
            EXPECT_EQ(m.detail, midSession && !c.detailMidSession.empty() ? c.detailMidSession : c.detail);
            EXPECT_EQ(m.detail.find("Monitoring"), std::string::npos);
            EXPECT_TRUE(m.detail == waiting || m.detail.find("can change fan speeds") == std::string::npos);
            // Installing is asked for only where a button does it.
            if (m.detail.find("Install") != std::string::npos) EXPECT_TRUE(m.showsSetUpButton);
        }
    }
    // A fanless Mac stays one while its readings pause.
    const auto fanless = fanControlTabModel(State::running(4), false, false, false, false, true, true);
    EXPECT_TRUE(fanless.readingsPaused);
    EXPECT_EQ(fanless.title, "This Mac has no controllable fans.");
    // The helper learning the machine while the application knows the fans
    // says the same.
    EXPECT_EQ(fanControlTabModel(State::running(4, HelperFanAccess{false, false}), false, false, false).detail,
              waiting);
}

TEST(FanControlTab, TheWarningFollowsEitherFlag) {
    for (auto [manual, custom, shown] : std::vector<std::tuple<bool, bool, bool>>{
             {false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}})
        EXPECT_EQ(fanControlTabModel(State::running(4), false, manual, custom).showsWarning, shown);
}

namespace {
MenuBarIndicator indicator(MenuBarIndicator::Kind kind, bool enabled = true) {
    MenuBarIndicator i;
    i.id = Uuid::random();
    i.kind = kind;
    i.source = std::string(MenuBarIndicator::defaultSource(kind));
    i.isEnabled = enabled;
    return i;
}
}  // namespace

TEST(MenuBarTab, RowIdsAndTitlesFollowTheFansAndTheStoredIndicators) {
    const auto temp = indicator(MenuBarIndicator::Kind::temperature);
    const auto fan = indicator(MenuBarIndicator::Kind::fanSpeed, false);
    const std::vector<MenuBarIndicator> extras{temp, fan};
    EXPECT_EQ(menuBarIndicatorIDs(true, extras),
              (std::vector<std::string>{"temperature", "secondTemperature", "fanSpeed", temp.orderID(), fan.orderID()}));
    EXPECT_EQ(menuBarIndicatorIDs(false, {}), (std::vector<std::string>{"temperature", "secondTemperature"}));
    EXPECT_EQ(menuBarIndicatorTitle("secondTemperature", extras), "Second temperature");
    EXPECT_EQ(menuBarIndicatorTitle(temp.orderID(), extras), "Temperature");
    EXPECT_EQ(menuBarIndicatorTitle(fan.orderID(), extras), "Fan speed");
    EXPECT_EQ(menuBarIndicatorTitle("extra:00000000-0000-0000-0000-000000000000", extras), "Indicator");
}

TEST(MenuBarTab, MovesSwapWithTheNeighbourAndStopAtTheEnds) {
    const std::vector<std::string> ids{"a", "b", "c"};
    struct Case {
        std::string id;
        int offset;
        std::optional<std::string> target;
    };
    for (const auto& c : std::vector<Case>{{"a", -1, std::nullopt},
                                           {"a", 1, "b"},
                                           {"b", -1, "a"},
                                           {"c", 1, std::nullopt},
                                           {"x", 1, std::nullopt}})
        EXPECT_EQ(indicatorMoveTarget(ids, c.id, c.offset), c.target) << c.id << c.offset;
}

TEST(MenuBarTab, TheDropGoesToTheNearestCentreWithinTheGrownArea) {
    // Three rows 30 high, stacked from y = 10; a frame of a row that has gone
    // lies far below and is ignored.
    const std::map<std::string, IndicatorRect> frames{{"a", {0, 10, 300, 30}},
                                                      {"b", {0, 40, 300, 30}},
                                                      {"c", {0, 70, 300, 30}},
                                                      {"gone", {0, 400, 300, 30}}};
    const std::vector<std::string> ids{"a", "b", "c"};
    struct Case {
        double x, y;
        std::optional<std::string> target;
    };
    for (const auto& c : std::vector<Case>{
             {150, 25, "a"},
             {150, 85, "c"},
             {150, 56, "b"},
             {150, -1, "a"},            // 11 above the area: still inside the margin
             {150, -3, std::nullopt},   // 13 above: outside
             {311, 55, "b"},            // 11 right of the area
             {313, 55, std::nullopt},
             {150, 415, std::nullopt},  // on the frame of a row that is gone
         })
        EXPECT_EQ(indicatorDropTarget(frames, ids, c.x, c.y), c.target) << c.x << "," << c.y;
    EXPECT_EQ(indicatorDropTarget({}, ids, 0, 0), std::nullopt);
}

TEST(MenuBarTab, TheLogoNoteAppearsOnlyWhenNothingButTheLogoWouldShow) {
    MenuBarReadoutSettings none;
    none.showTemperature = none.showSecondTemperature = none.showFanSpeed = false;
    EXPECT_TRUE(menuBarLogoNoteVisible(none, true, {}));
    auto logo = none;
    logo.showLogo = true;
    EXPECT_FALSE(menuBarLogoNoteVisible(logo, true, {}));
    auto fan = none;
    fan.showFanSpeed = true;
    EXPECT_FALSE(menuBarLogoNoteVisible(fan, true, {}));
    EXPECT_TRUE(menuBarLogoNoteVisible(fan, false, {}));  // no fans: the fan switch shows nothing
    EXPECT_TRUE(menuBarLogoNoteVisible(none, true, {indicator(MenuBarIndicator::Kind::temperature, false)}));
    EXPECT_FALSE(menuBarLogoNoteVisible(none, true, {indicator(MenuBarIndicator::Kind::temperature, true)}));
}

TEST(MenuBarTab, SourcePickersKeepPositionsAndShowNothingForUnlistedIndices) {
    MenuBarSnapshot snapshot;
    snapshot.tempEntries = menuBarTempEntries(40, 60, 50, 55, {{"TG0P", "GPU", SensorCategory::gpu, 45}});
    snapshot.fans = {{0, "Left", 2000}, {1, "Right", 2100}};
    const auto temps = temperatureSourceItems(snapshot);
    ASSERT_GE(temps.size(), 5u);
    EXPECT_EQ(temps[0], (SourceItem{0, "Computer Average"}));
    EXPECT_EQ(temps[2], (SourceItem{3, "Average CPU"}));  // position 2 is a separator
    EXPECT_EQ(sourceItemPosition(temps, 2), std::nullopt);
    EXPECT_EQ(sourceItemPosition(temps, 99), std::nullopt);
    const auto fans = fanSourceItems(snapshot);
    EXPECT_EQ(fans, (std::vector<SourceItem>{{0, "Average RPM"}, {2, "Left"}, {3, "Right"}}));
    EXPECT_EQ(sourceItemPosition(fans, 1), std::nullopt);
    EXPECT_EQ(sourceItemPosition(fans, 3), 2u);
}

TEST(AlertsTab, LimitLabelsFollowTheUnitAndShowDashesOutsideTheRange) {
    struct Case {
        std::int64_t limit;
        TempUnit unit;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{100, TempUnit::celsius, "100°"},
                                           {100, TempUnit::fahrenheit, "212°"},
                                           {40, TempUnit::fahrenheit, "104°"},
                                           {105, TempUnit::fahrenheit, "221°"},
                                           {120, TempUnit::celsius, "120°"},
                                           {150, TempUnit::celsius, "150°"},
                                           {0, TempUnit::celsius, "--"},
                                           {-5, TempUnit::celsius, "--"},
                                           {151, TempUnit::celsius, "--"}})
        EXPECT_EQ(alertLimitLabel(c.limit, c.unit), c.text) << c.limit;
}

TEST(AlertsTab, SoundNamesAreListedOnceAcrossFoldersAndFormatsInCodePointOrder) {
    zel::testing::TempFolder folder{"zel-sounds."};
    const auto a = folder / "system", b = folder / "user";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    for (auto path : {a / "Basso.aiff", a / "Glass.oga", b / "Basso.wav", b / "alarm.tar.gz", b / "Zed"})
        std::ofstream(path) << "x";
    EXPECT_EQ(systemSoundNames({a, folder / "missing", b}),
              (std::vector<std::string>{"Basso", "Glass", "Zed", "alarm.tar"}));
}

TEST(AlertsTab, OutcomeAndPermissionTexts) {
    EXPECT_EQ(testEmailSubject(), "Veltrix test email");
    EXPECT_EQ(testEmailResult(std::nullopt, "a@example.com, b@example.com"), "Sent to a@example.com, b@example.com.");
    EXPECT_EQ(testEmailResult("Timed out waiting for the mail server", "x"), "Timed out waiting for the mail server");
    EXPECT_EQ(notificationPermissionNote(NotificationPermission::allowed, true), std::nullopt);
    EXPECT_EQ(notificationPermissionNote(NotificationPermission::denied, false), std::nullopt);
    EXPECT_TRUE(notificationPermissionNote(NotificationPermission::denied, true));
    EXPECT_TRUE(notificationPermissionNote(NotificationPermission::unavailable, true));
}

TEST(LoggingTab, TheLocationIsThePlainPathOrDashes) {
    EXPECT_EQ(loggingLocationText(std::nullopt), "--");
    EXPECT_EQ(loggingLocationText(std::filesystem::path("/home/a b/Zel Log.csv")), "/home/a b/Zel Log.csv");
}
