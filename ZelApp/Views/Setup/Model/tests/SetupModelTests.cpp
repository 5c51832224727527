// The first-run setup's steps and what they show for each status, its
// actions over a real store on the virtual-time loop with scripted desktop
// services, and the fan access notice in every combination of its
// conditions.
#include <gtest/gtest.h>

#include <atomic>

#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Views/Setup/Model/SetupModel.h"
#include "ZelApp/Views/Setup/Model/tests/support/FakeSetupServices.h"
#include "ZelCore/Settings/SettingsKeys.h"

using namespace zel;
using namespace zel::testing;
using S = HelperInstaller::State;
using K = SetupItem::Kind;
using NS = NotificationAuthorizationStatus;

namespace {

// Every content function below takes these names; the second name is the one the header "Set up
// Veltrix" shows, and only the path differs from the renamed host used further down.
const HostAppName plainName("/opt/zel/bin/ZelApp", "Veltrix", "Quorvane");

// A step's content in short: one line per item, "kind:text", with
// buttons as "[title]" and a disabled one as "[title -]".
std::vector<std::string> outline(const std::vector<SetupItem>& items) {
    // Flattening a step to strings lets a whole step be compared with one EXPECT_EQ, and a failing
    // comparison prints every line on both sides. Tone and font are dropped, so they are checked
    // on the raw items instead.
    std::vector<std::string> lines;
    for (const auto& item : items) {
        switch (item.kind) {
            // Only labels carry their symbol, in parentheses after the text, as in
            // "label:Notifications are allowed (checkmark.circle.fill)". Other kinds keep their
            // text alone.
            case K::label: lines.push_back("label:" + item.text + " (" + item.symbol + ")"); break;
            case K::text: lines.push_back("text:" + item.text); break;
            case K::progress: lines.push_back("progress:" + item.text); break;
            case K::command: lines.push_back("command:" + item.text); break;
            // A toggle records its state, so an allowed step with alerts switched off reads
            // "toggle:Send temperature and hardware alerts off".
            case K::toggle: lines.push_back(std::string("toggle:") + item.text + (item.on ? " on" : " off")); break;
            case K::buttons: {
                std::string row = "buttons:";
                // All buttons of one item go on one row in order. For example, Copy Command
                // enabled and Check Again disabled give "buttons:[Copy Command][Check Again -]".
                for (const auto& b : item.buttons) row += "[" + b.title + (b.enabled ? "" : " -") + "]";
                lines.push_back(row);
                break;
            }
        }
    }
    return lines;
}

// These lines recur across several fan-step rows. They are written already in outline form so they
// drop straight into the expected vectors.
const std::string helperIntro =
    "text:The helper needs administrator access to the fan hardware. Temperature monitoring does not need this "
    "permission.";
const std::string monitoringHint = "text:Continue to use monitoring without fan control.";
const std::string approveStep = "text:1. Approve the helper with the machine’s control tool:";
// The approval command names the helper's registered plist and not the program path. The
// renamed-host check below depends on this.
const std::string approvalCommand = "command:zel-machine-ctl daemon approve com.brennick.Zel.Helper.plist";
const std::string returnStep = "text:2. Return here to check the connection.";

}  // namespace

// Each of the three steps is built with a default second argument and no error, and its frame is
// compared against one row.
TEST(SetupSteps, FrameOfEachStep) {
    struct Row {
        int step;
        std::string counter;
        int capsules;
        bool back;
        std::string primary, title, symbol;
    };
    // The filled capsules count is the step plus one, so step 2 fills 3. Back shows from the
    // second step on, and only the last step's primary reads Open Dashboard.
    const Row rows[] = {
        {0, "1 of 3", 1, false, "Continue", "Make your Mac comfortable", "fanblades.fill"},
        {1, "2 of 3", 2, true, "Continue", "Know when it gets hot", "bell.badge.fill"},
        {2, "3 of 3", 3, true, "Open Dashboard", "Ready when you are", "sunrise.fill"},
    };
    for (const auto& r : rows) {
        const auto page = setupPage(r.step, {}, std::nullopt, plainName);
        // The header is the same on every step and uses the second name.
        EXPECT_EQ(page.header, "Set up Veltrix");
        EXPECT_EQ(page.counter, r.counter);
        EXPECT_EQ(page.filledCapsules, r.capsules) << r.step;
        EXPECT_EQ(page.showsBack, r.back) << r.step;
        EXPECT_EQ(page.primaryTitle, r.primary);
        EXPECT_EQ(page.title, r.title);
        EXPECT_EQ(page.symbol, r.symbol);
    }
    EXPECT_EQ(SetupText::description(2),
              "Start Veltrix when you sign in, so temperatures are always a glance away in your tray. You can also "
              "open it yourself whenever you need it.");
    // Any other step reads as the last.
    EXPECT_EQ(SetupText::description(7), SetupText::description(2));
    // The first step promises fan control only to an account that may have it.
    EXPECT_EQ(SetupText::description(0),
              "See temperatures right away. To change fan speeds, allow a small background helper. The system manages "
              "your fans until you choose another mode.");
    // The trailing true changes only the first step's description. The next check shows step 1
    // still matching its plain text with the same flag set.
    EXPECT_EQ(setupPage(0, {}, std::nullopt, plainName, true).description,
              "See temperatures and fan speeds right away. Fan control stays with the user at this Mac.");
    EXPECT_EQ(setupPage(1, {}, std::nullopt, plainName, true).description, SetupText::description(1));
    // Titles clamp the same way descriptions do: step 7 reads as step 2.
    EXPECT_EQ(SetupText::title(7), SetupText::title(2));
}

// Each row is a FanStepFacts in brace order: fans present, helper state, work running, and a
// fourth flag. The fourth flag is left at its default except in the two rows where the machine has
// not answered yet. Each row also holds the whole outline the step shows for those facts.
TEST(SetupSteps, FanStepByHelperStateAndWork) {
    struct Row {
        const char* name;
        FanStepFacts facts;
        std::vector<std::string> expected;
    };
    // Fanless rows come first. With no fans the step shows the same two lines whatever the helper
    // state, even a failure with a check running.
    const std::vector<Row> rows = {
        {"no fans, whatever the helper", {false, S::failed("gone"), true},
         {"label:This Mac has no controllable fans. (info.circle)",
          "text:You can still monitor temperatures and hardware health."}},
        // Not answered yet: not called fanless, nor monitoring promised, and
        // Continue still leads on.
        {"fans not known yet", {false, S::notRegistered(), false, false},
         {"label:Readings paused — your Mac is not answering. (pause.circle)",
          "text:Readings resume by themselves when your Mac answers."}},
        {"fans not known yet, checking", {false, S::requiresApproval(), true, false},
         {"label:Readings paused — your Mac is not answering. (pause.circle)",
          "text:Readings resume by themselves when your Mac answers."}},
        {"old helper", {true, S::running(3), false},
         {"label:A fan helper update is available (arrow.down.circle)",
          "text:Local fan control still works. Update the helper for verified remote commands and automatic recovery.",
          "buttons:[Update Fan Helper]"}},
        {"old helper, updating", {true, S::running(3), true},
         {"label:A fan helper update is available (arrow.down.circle)",
          "text:Local fan control still works. Update the helper for verified remote commands and automatic recovery.",
          "buttons:[Update Fan Helper -]", "progress:Updating fan helper…"}},
        {"current helper", {true, S::running(4), true},
         {"label:Fan control is ready (checkmark.circle.fill)", "text:The background helper is already approved."}},
        // Another account than the one at the machine: the helper it would
        // refuse is not offered as ready for this one.
        {"current helper, another account at the Mac", {true, S::running(4, false), false},
         {"label:Fan control is ready for the user at this Mac (info.circle)",
          "text:This account can watch temperatures and fan speeds. Only the user at this Mac can change them."}},
        // A helper that has not heard the machine answer yet says nothing
        // of who is at it: the machine is waited for.
        {"current helper, machine not answering it yet", {true, S::running(4, HelperFanAccess{false, false}), false},
         {"label:Readings paused — your Mac is not answering. (pause.circle)",
          "text:Readings resume by themselves when your Mac answers."}},
        {"registration refused to this account",
         {true, S::failed("Only the user at this Mac, or an administrator, can enable fan control."), false},
         {"label:Needed only for changing fan speeds (lock.shield)", helperIntro, "buttons:[Enable Fan Control]",
          "text:Only the user at this Mac, or an administrator, can enable fan control.", monitoringHint}},
        // Not registered, and the service manager would refuse this account:
        // told who can and what it can do, from the start.
        {"not registered, another account at the Mac", {true, S::notRegistered(false), false},
         {"label:Only the user at this Mac, or an administrator, can enable fan control. (info.circle)",
          "text:This account can watch temperatures and fan speeds. Only the user at this Mac can change them."}},
        {"not registered", {true, S::notRegistered(), false},
         {"label:Needed only for changing fan speeds (lock.shield)", helperIntro, "buttons:[Enable Fan Control]",
          monitoringHint}},
        {"failed, checking", {true, S::failed("The fan helper is registered but did not respond."), true},
         {"label:Needed only for changing fan speeds (lock.shield)", helperIntro, "buttons:[Enable Fan Control -]",
          "progress:Checking fan helper…", "text:The fan helper is registered but did not respond.", monitoringHint}},
        {"requires approval", {true, S::requiresApproval(), false},
         {"label:Needed only for changing fan speeds (lock.shield)", helperIntro, approveStep, approvalCommand,
          returnStep, "buttons:[Copy Command][Check Again]", monitoringHint}},
        {"requires approval, checking", {true, S::requiresApproval(), true},
         {"label:Needed only for changing fan speeds (lock.shield)", helperIntro, approveStep, approvalCommand,
          returnStep, "buttons:[Copy Command][Check Again -]", "progress:Checking fan helper…", monitoringHint}},
    };
    // The row's name is streamed with each comparison, so a failure tells which case broke.
    for (const auto& r : rows) EXPECT_EQ(outline(fanStepContent(r.facts, plainName)), r.expected) << r.name;

    // The failure is orange and small; the ready mark green.
    auto failed = fanStepContent({true, S::failed("x"), false}, plainName);
    EXPECT_EQ(failed[3].tone, SetupTone::orange);
    EXPECT_EQ(failed[3].font, SetupFont::caption);
    // Only the first item, the ready label, is checked for green.
    EXPECT_EQ(fanStepContent({true, S::running(4), false}, plainName)[0].tone, SetupTone::green);
    // The helper is approved by its registered name, whatever the program is called.
    const HostAppName renamed("/Applications/Fans.app", "Veltrix", "Quorvane");
    EXPECT_EQ(outline(fanStepContent({true, S::requiresApproval(), false}, renamed))[3], approvalCommand);
}

// Judging by the rows, the two flags are a request in progress, which disables Enable
// Notifications, and whether alerts are set to send, which sets the toggle.
TEST(SetupSteps, NotificationStepByStatus) {
    const std::vector<std::string> ask = {
        "label:Get a heads-up without watching the dashboard (thermometer.high)",
        "text:Alerts appear as the desktop’s notifications. Choose Enable Notifications to receive them.",
        "buttons:[Enable Notifications]"};
    const std::vector<std::string> allowed = {"label:Notifications are allowed (checkmark.circle.fill)",
                                              "toggle:Send temperature and hardware alerts on"};
    const std::vector<std::string> off = {
        "label:Notifications are off (bell.slash)",
        "text:To enable them later, open the desktop’s notification settings.",
        "buttons:[Open Notification Settings]"};
    // notDetermined and ephemeral both ask; authorized and provisional both count as allowed.
    EXPECT_EQ(outline(notificationStepContent(NS::notDetermined, false, true, plainName)), ask);
    EXPECT_EQ(outline(notificationStepContent(NS::ephemeral, false, true, plainName)), ask);
    EXPECT_EQ(outline(notificationStepContent(NS::authorized, false, true, plainName)), allowed);
    EXPECT_EQ(outline(notificationStepContent(NS::provisional, false, true, plainName)), allowed);
    // With denied, the request flag does not disable the settings button; the off step keeps it
    // enabled.
    EXPECT_EQ(outline(notificationStepContent(NS::denied, true, true, plainName)), off);
    EXPECT_EQ(outline(notificationStepContent(NS::notDetermined, true, true, plainName)).back(),
              "buttons:[Enable Notifications -]");
    EXPECT_EQ(outline(notificationStepContent(NS::authorized, false, false, plainName)).back(),
              "toggle:Send temperature and hardware alerts off");
}

// The tray hint is always the last line. requiresApproval inserts a text line before its button,
// which moves the button from index 1 to index 2.
TEST(SetupSteps, LoginStepByStatus) {
    const std::string menuBarHint =
        "text:The app appears in the tray. Open its temperature reading there to see the dashboard and settings.";
    EXPECT_EQ(outline(loginStepContent(LoginItemStatus::notRegistered, plainName)),
              (std::vector<std::string>{"label:Launch at login is optional (menubar.rectangle)",
                                        "buttons:[Enable Launch at Login]", menuBarHint}));
    // notFound is treated as notRegistered and offers the same Enable button.
    EXPECT_EQ(outline(loginStepContent(LoginItemStatus::notFound, plainName))[1], "buttons:[Enable Launch at Login]");
    EXPECT_EQ(outline(loginStepContent(LoginItemStatus::enabled, plainName)),
              (std::vector<std::string>{"label:Launch at login is on (checkmark.circle.fill)",
                                        "buttons:[Turn Off Launch at Login]", menuBarHint}));
    EXPECT_EQ(outline(loginStepContent(LoginItemStatus::requiresApproval, plainName)),
              (std::vector<std::string>{
                  "label:Launch at login is optional (menubar.rectangle)",
                  "text:Allow Veltrix to open at login in the desktop’s startup applications.",
                  "buttons:[Open Startup Folder]", menuBarHint}));
    // The Turn Off button of the enabled step is the large one.
    EXPECT_TRUE(loginStepContent(LoginItemStatus::enabled, plainName)[1].buttons[0].large);
}

// ------------------------------------------------------------ over a store

namespace {

// CoreTestEnvironment supplies makeModel, appSettings, sensors and the virtual loop that the tests
// here use unqualified.
struct SetupOverStore : ::testing::Test, CoreTestEnvironment {
    FakeSetupServices services;
    std::unique_ptr<Store> store;
    std::unique_ptr<SetupModel> setup;
    // These count calls to the model's dismiss and changed callbacks, which make installs.
    int dismissed = 0;
    int changes = 0;

    // Each test calls make before touching store or setup. A default StoreSeams means no seams are
    // replaced, and CountedDaemon passes its own instead.
    void make(StoreSeams seams = {}) {
        store = std::make_unique<Store>(makeModel(), std::move(seams));
        setup = std::make_unique<SetupModel>(*store, services);
        setup->dismiss = [this] { ++dismissed; };
        setup->changed = [this] { ++changes; };
    }
    // The setup is dropped before the store, the reverse of creation, so it never outlives the
    // store it was built over.
    ~SetupOverStore() override {
        setup.reset();
        store.reset();
    }
};

}  // namespace

TEST_F(SetupOverStore, EveryStepCanBeSkippedAndFinishingIsStored) {
    make();
    store->setShowSetup(true);
    EXPECT_EQ(setup->page().counter, "1 of 3");
    setup->back();  // nothing before the first
    EXPECT_EQ(setup->step(), 0);
    // Making the login change fail drives the error path on the third step.
    services.loginChangeWorks = false;
    // Two presses of Continue reach the login step without enabling anything, which shows each
    // step can be skipped.
    setup->primary();
    setup->primary();
    setup->perform(SetupAction::toggleLoginItem);
    // ASSERT is used because the following check that Back clears the error means nothing unless
    // an error was set.
    ASSERT_EQ(setup->page().error, std::string(SetupText::loginItemFailed));
    setup->back();
    EXPECT_EQ(setup->step(), 1);
    EXPECT_EQ(setup->page().error, std::nullopt);  // Back clears it
    setup->primary();
    EXPECT_EQ(setup->page().primaryTitle, "Open Dashboard");
    EXPECT_EQ(dismissed, 0);
    // Continue on the last step stores completion, hides the setup and calls dismiss exactly once.
    setup->primary();
    EXPECT_TRUE(appSettings().boolValue(settingsKey::setupCompleted));
    EXPECT_FALSE(store->showSetup());
    EXPECT_EQ(dismissed, 1);
}

TEST_F(SetupOverStore, AppearingReadsNotificationsFirstThenChecksTheHelper) {
    make();
    // Held answers stay queued in the fake until answerAll. This is what makes it observable that
    // the helper check waits for the notification reply.
    services.holdAnswers = true;
    setup->appeared();
    EXPECT_FALSE(store->helperCheckRunning());  // waits for the notification status
    // The status is changed before the release, so the queued status request answers provisional.
    services.notification = NS::provisional;
    services.answerAll();
    EXPECT_TRUE(store->helperCheckRunning());
    EXPECT_EQ(setup->notificationStatus(), NS::provisional);
    // While the check runs the fan step says so and holds its button.
    const auto busy = outline(setup->page().content);
    // Index 2 is the fan step's button row, disabled while the check started by appeared runs.
    EXPECT_EQ(busy[2], "buttons:[Enable Fan Control -]");
    EXPECT_EQ(busy[3], "progress:Checking fan helper…");
    // runUntil advances the virtual loop and returns false if the check never ends.
    ASSERT_TRUE(loop.runUntil([&] { return !store->helperCheckRunning(); }));
    EXPECT_EQ(outline(setup->page().content)[2], "buttons:[Enable Fan Control]");
}

TEST_F(SetupOverStore, NotificationPermissionAnswers) {
    make();
    // Continue moves to the notification step.
    setup->primary();
    services.holdAnswers = true;

    // Refused: stored as off, then shown as off.
    services.requestAnswer = {false, {}};
    setup->perform(SetupAction::enableNotifications);
    EXPECT_TRUE(setup->requestingNotifications());
    setup->perform(SetupAction::enableNotifications);  // the button is held meanwhile
    // The second press added no request: one answer is still held.
    EXPECT_EQ(services.heldAnswers(), 1u);
    services.answerAll();
    EXPECT_FALSE(setup->requestingNotifications());
    EXPECT_FALSE(appSettings().boolValue(settingsKey::useLocalNotifications));
    EXPECT_EQ(outline(setup->page().content)[0], "label:Notifications are off (bell.slash)");
    EXPECT_GE(changes, 2);

    // A failed request leaves the setting alone and says why.
    appSettings().set(PlistValue(true), settingsKey::useLocalNotifications);
    services.notification = NS::notDetermined;
    // No grant value plus a message models a request that failed rather than one that was refused.
    services.requestAnswer = {std::nullopt, "The notification service did not answer."};
    setup->perform(SetupAction::enableNotifications);
    services.answerAll();
    EXPECT_TRUE(appSettings().boolValue(settingsKey::useLocalNotifications));
    EXPECT_EQ(setup->page().error, "The notification service did not answer.");
    // Each request was followed by a status read, across both requests so far.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"request", "status", "request", "status"}));

    // Granted: the toggle shows and writes the setting, sampling at once.
    services.requestAnswer = {true, {}};
    setup->perform(SetupAction::enableNotifications);
    services.answerAll();
    ASSERT_EQ(outline(setup->page().content)[1], "toggle:Send temperature and hardware alerts on");
    // Reads are counted before the toggle. Turning alerts off must cause exactly one more sensor
    // read on the loop.
    const auto reads = sensors.reads();
    setup->setSendAlerts(false);
    EXPECT_FALSE(appSettings().boolValue(settingsKey::useLocalNotifications));
    EXPECT_TRUE(loop.runUntil([&] { return sensors.reads() == reads + 1; }));
}

// Opening the notification settings where the desktop has no settings
// program says so on the sheet; where one opens, nothing is said.
TEST_F(SetupOverStore, NotificationSettingsThatCannotOpenAreReported) {
    make();
    setup->primary();
    // The fake now reports denied, and refreshStatus reads it again. runUntilIdle lets that read
    // complete before the step is inspected.
    services.notification = NS::denied;
    setup->refreshStatus();
    loop.runUntilIdle();
    ASSERT_EQ(outline(setup->page().content)[0], "label:Notifications are off (bell.slash)");
    // The fake opens the settings by default, so no error is set.
    setup->perform(SetupAction::openNotificationSettings);
    EXPECT_EQ(setup->page().error, std::nullopt);
    // The fake now reports that the desktop has no notification settings program.
    services.notificationSettingsExist = false;
    setup->perform(SetupAction::openNotificationSettings);
    // The message names the system settings program from the model's names.
    EXPECT_EQ(setup->page().error, "Couldn’t open notification settings on this desktop. Allow notifications for " +
                                       setup->names().systemSettingsName() + " in your desktop’s settings.");
    setup->back();
    EXPECT_EQ(setup->page().error, std::nullopt) << "moving on clears it";
}

TEST_F(SetupOverStore, LaunchAtLoginIsReadBackAndStored) {
    make();
    // Two presses of Continue reach the login step. The fake's login change works by default, so
    // the first toggle enables and the second disables.
    setup->primary();
    setup->primary();
    setup->perform(SetupAction::toggleLoginItem);
    EXPECT_EQ(setup->loginStatus(), LoginItemStatus::enabled);
    EXPECT_TRUE(appSettings().boolValue(settingsKey::launchOnLogin));
    setup->perform(SetupAction::toggleLoginItem);
    EXPECT_FALSE(appSettings().boolValue(settingsKey::launchOnLogin));

    // A failure changes neither the status nor the stored value.
    services.loginChangeWorks = false;
    setup->perform(SetupAction::toggleLoginItem);
    // The status stays notRegistered from the preceding turn-off, because the failed change is not
    // applied.
    EXPECT_EQ(setup->loginStatus(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(appSettings().boolValue(settingsKey::launchOnLogin));

    // Coming back from the system's settings reads the status again.
    services.login = LoginItemStatus::requiresApproval;
    setup->refreshStatus();
    // With requiresApproval, a text line precedes the button, which puts it at index 2.
    EXPECT_EQ(outline(setup->page().content)[2], "buttons:[Open Startup Folder]");
    setup->perform(SetupAction::openLoginItemSettings);
    EXPECT_EQ(services.calls.back(), "open login items");
    // The helper's approval: its command onto the clipboard.
    setup->perform(SetupAction::copyApprovalCommand);
    // The fake records a copy as "copy " followed by the copied text, here the helper's approval
    // command.
    EXPECT_EQ(services.calls.back(), "copy zel-machine-ctl daemon approve com.brennick.Zel.Helper.plist");
}

namespace {

// The service manager's view of the helper, and how often it was read.
struct CountedDaemon {
    // Atomics let the test change the status and read the count while the store reads them,
    // without a data race.
    std::atomic<platform::DaemonStatus> status{platform::DaemonStatus::notRegistered};
    std::atomic<int> reads{0};

    struct Handle final : platform::DaemonService {
        CountedDaemon& d;
        explicit Handle(CountedDaemon& d) : d(d) {}
        // Every status read is counted. registerService leaves the helper waiting for approval,
        // and unregister returns it to notRegistered.
        platform::DaemonStatus status() override {
            ++d.reads;
            return d.status;
        }
        void registerService() override { d.status = platform::DaemonStatus::requiresApproval; }
        void unregister() override { d.status = platform::DaemonStatus::notRegistered; }
    };
    StoreSeams seams() {
        StoreSeams seams;
        // Each call makes a new Handle over the same counters, so every handle the store creates
        // shares one status and one read count.
        seams.daemonService = [this] { return std::make_unique<Handle>(*this); };
        return seams;
    }
};

}  // namespace

// The approval is given outside the application (the system's settings, or
// the control tool as the run command does): the fan step shows it within a
// second, and reads the registration that often only while it waits for it.
TEST_F(SetupOverStore, TheFanStepSeesAnApprovalGivenElsewhereWithinASecond) {
    CountedDaemon daemon;
    make(daemon.seams());
    const auto settle = [&] {
        // A fatal failure inside this lambda ends only the lambda, so the test carries on
        // afterwards.
        ASSERT_TRUE(loop.runUntil([&] { return !store->helperCheckRunning() && !store->approvalReadRunning(); }));
    };
    // The step shows no check while it only reads the registration.
    std::vector<bool> busy;
    // The running flag is recorded at each helperOperations change. An empty list afterwards means
    // no full check started, only registration reads.
    const auto watch = store->observe([&](Store::Property property) {
        if (property == Store::Property::helperOperations) busy.push_back(store->helperCheckRunning());
    });
    // Time advances in quarter-second steps, settling after each. pass(2) is eight steps.
    const auto pass = [&](double seconds) {
        for (double t = 0; t < seconds; t += 0.25) {
            loop.advance(rt::fromSeconds(0.25));
            settle();
        }
    };
    // Each span stays inside one period of the store's own check.
    ASSERT_GT(Store::helperHealthInterval, 9.5);

    // Appearing runs the first check. Enabling then registers through the counted handle, which
    // leaves the helper waiting for approval.
    setup->appeared();
    settle();
    setup->perform(SetupAction::enableFanControl);
    settle();
    ASSERT_EQ(store->model().helperState, S::requiresApproval());
    busy.clear();
    // The count is taken after settling, so only the waiting reads of the next two seconds are
    // measured. One or two allows for where the one-second ticks fall.
    int reads = daemon.reads;
    pass(2);
    EXPECT_GE(daemon.reads - reads, 1);
    EXPECT_LE(daemon.reads - reads, 2) << "at most one read a second";
    EXPECT_TRUE(busy.empty());

    setup->primary();  // on to the notifications: nothing shows the approval
    reads = daemon.reads;
    pass(2);
    // Away from the fan step, no registration read happens at all.
    EXPECT_EQ(daemon.reads, reads);

    setup->back();
    busy.clear();
    // The approval is given outside the application, and only the next registration read can
    // notice it.
    daemon.status = platform::DaemonStatus::enabled;
    pass(SetupModel::approvalCheckInterval);
    // The list holds one start and one end: the read that saw the approval led to a single full
    // check.
    EXPECT_EQ(busy, (std::vector<bool>{true, false})) << "one check, once the approval is given";
    EXPECT_TRUE(store->model().helperState.isRunning());
    EXPECT_EQ(setup->page().content.front().text, "Fan control is ready");

    reads = daemon.reads;
    // Once the helper runs, four more seconds bring no further registration reads.
    pass(4);
    EXPECT_EQ(daemon.reads, reads) << "nothing waits any more";
}

// ------------------------------------------------------------ the notice

TEST(FanAccessNotice, EveryCombinationInItsOrder) {
    using I = FanAccessItem;
    // Short names keep the sixteen rows readable.
    const auto R = I::configurationRecovery;
    const auto L = I::fanLimits;
    const auto M = I::monitoringOnly;
    struct Row {
        bool recovery, limits, running, fans;
        std::vector<I> items;
    };
    // The rows count in binary over recovery, limits, running and fans. The items keep the order
    // recovery, limits, monitoring-only. Monitoring-only appears exactly when there are fans and
    // no running helper.
    const Row rows[] = {
        {false, false, false, false, {}},       {false, false, false, true, {M}},
        {false, false, true, false, {}},        {false, false, true, true, {}},
        {false, true, false, false, {L}},       {false, true, false, true, {L, M}},
        {false, true, true, false, {L}},        {false, true, true, true, {L}},
        {true, false, false, false, {R}},       {true, false, false, true, {R, M}},
        {true, false, true, false, {R}},        {true, false, true, true, {R}},
        {true, true, false, false, {R, L}},     {true, true, false, true, {R, L, M}},
        {true, true, true, false, {R, L}},      {true, true, true, true, {R, L}},
    };
    // The four flags are streamed as digits, so a failing row is named by its combination.
    for (const auto& r : rows)
        EXPECT_EQ(fanAccessNoticeItems({r.recovery, r.limits, r.running, r.fans}), r.items)
            << r.recovery << r.limits << r.running << r.fans;
}

// "Monitoring only" offers the setup to an account that may set it up; an
// account that only watches is told who can set it up, or, with the helper
// running for the user at the Mac, what it can do, and is offered nothing.
TEST(FanAccessNotice, AnAccountThatOnlyWatchesIsToldWhyAndOfferedNoSetUp) {
    // An empty FanAccessFacts has fans and no running helper, so its notice shows and offers
    // set-up.
    const struct {
        FanAccessFacts facts;
        bool shown;
        std::string_view detail;
        bool setUp;
    } cases[] = {
        {{}, true, FanAccessNoticeText::monitoringDetail, true},
        {{.helperRunning = true}, false, FanAccessNoticeText::monitoringDetail, true},
        {{.helperOnlyByOthers = true}, true, "Only the user at this Mac, or an administrator, can enable fan control.",
         false},
        {{.helperRunning = true, .helperForAnotherAccount = true}, true,
         "This account can watch temperatures and fan speeds. Only the user at this Mac can change them.", false},
        // Without fans there is nothing to tell.
        {{.helperRunning = true, .hasFans = false, .helperForAnotherAccount = true}, false,
         "This account can watch temperatures and fan speeds. Only the user at this Mac can change them.", false},
    };
    for (const auto& c : cases) {
        // Each case's detail labels any failure inside it.
        SCOPED_TRACE(std::string(c.detail));
        EXPECT_EQ(fanAccessNoticeItems(c.facts),
                  c.shown ? std::vector<FanAccessItem>{FanAccessItem::monitoringOnly} : std::vector<FanAccessItem>{});
        EXPECT_EQ(monitoringOnlyDetail(c.facts), c.detail);
        EXPECT_EQ(monitoringOnlyOffersSetUp(c.facts), c.setUp);
    }
}

TEST_F(SetupOverStore, NoticeReadsTheStoreAndSetUpOpensTheSetup) {
    make();
    // Whatever the helper state, recovery and limits stay false and fans stay true. Of these five
    // states, only the running ones, versions 3 and 4, count as running.
    for (const auto& [state, running] : std::vector<std::pair<S, bool>>{{S::running(3), true},
                                                                         {S::running(4), true},
                                                                         {S::failed("x"), false},
                                                                         {S::requiresApproval(), false},
                                                                         {S::notRegistered(), false}}) {
        // The state is written straight into the model, so fanAccessFacts reads only what the
        // store holds.
        store->model().helperState = state;
        EXPECT_EQ(fanAccessFacts(*store), (FanAccessFacts{false, false, running, true}));
    }
    // The two accounts that only watch, each told apart.
    store->model().helperState = S::notRegistered(false);
    EXPECT_EQ(fanAccessFacts(*store), (FanAccessFacts{.hasFans = true, .helperOnlyByOthers = true}));
    store->model().helperState = S::running(4, false);
    EXPECT_EQ(fanAccessFacts(*store),
              (FanAccessFacts{.helperRunning = true, .hasFans = true, .helperForAnotherAccount = true}));
    // Saved profiles that do not decode.
    appSettings().set(PlistValue(std::string("not json")), settingsKey::fanProfilesJSON);
    EXPECT_TRUE(fanAccessFacts(*store).configurationRecoveryNeeded);

    // The setup starts hidden, so showing it publishes a showSetup change that the observer can
    // record.
    store->setShowSetup(false);
    std::vector<std::string> order;
    auto sub = store->observe([&](Store::Property p) {
        if (p == Store::Property::showSetup) order.push_back("showSetup");
    });
    // The store shows the setup first, then the activate callback runs, then the dashboard
    // callback.
    openSetupFromNotice(*store, [&] { order.push_back("activate"); }, [&] { order.push_back("dashboard"); });
    EXPECT_TRUE(store->showSetup());
    EXPECT_EQ(order, (std::vector<std::string>{"showSetup", "activate", "dashboard"}));
}
