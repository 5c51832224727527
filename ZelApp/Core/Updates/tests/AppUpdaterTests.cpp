/*
 * Drives AppUpdater against a FakeUpdaterController on a VirtualLoop. The fixture's hooks record
 * calls as strings, so tests compare call sequences and controller counters. UpdateReminder is
 * checked as a pure state machine and GentleUpdateReminders as the delegate that turns framework
 * calls into events. The remaining tests cover configuration, state mirrored on later loop passes,
 * notifications and what the views show.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/VirtualLoop.h"
#include "ZelApp/Core/Updates/AppUpdater.h"
#include "ZelApp/Core/Updates/UpdateViews.h"
#include "ZelApp/Core/Updates/tests/support/FakeUpdaterController.h"

using namespace zel;
using R = UpdateReminder;

namespace {

using FakeController = test::FakeUpdaterController;

// insert_or_assign overrides any identifier the caller passed. With installed false no identifier
// is added, which the "not installed" case relies on to stay unconfigured.
MainBundle bundle(PlistDictionary info, bool installed = true) {
    MainBundle b;
    b.path = "/opt/Veltrix";
    if (installed) info.insert_or_assign("CFBundleIdentifier", PlistValue("com.brennick.Zel"));
    b.info = std::move(info);
    return b;
}

// The same address is the environment's built-in feed, so the "another feed" case differs only by
// its query.
const std::string feed = "https://veltrix.example/updates/appcast.xml";

class Updates : public ::testing::Test {
protected:
    // Each controller made is kept in `controller`, and the delegate it was given goes into
    // `delegates`. bringUpdateForward records a call and then checks, so critical updates show up
    // in the controller's check count.
    std::unique_ptr<AppUpdater> make(MainBundle b) {
        AppUpdater::Environment e;
        e.mainLoop = &loop;
        e.bundle = std::move(b);
        e.builtInFeed = feed;
        e.makeController = [this](update::UserDriverDelegate* delegate) {
            delegates.push_back(delegate);
            auto c = std::make_unique<FakeController>();
            controller = c.get();
            return c;
        };
        e.activate = [this] { calls.push_back("activate"); };
        e.notifyUpdateAvailable = [this](const std::string& v) { calls.push_back("notify " + v); };
        e.withdrawUpdateNotification = [this] { calls.push_back("withdraw"); };
        auto updater = std::make_unique<AppUpdater>(std::move(e));
        updater->bringUpdateForward = [this, u = updater.get()] {
            calls.push_back("bring forward");
            u->checkForUpdates();
        };
        return updater;
    }
    std::unique_ptr<AppUpdater> configured() {
        return make(bundle({{"ZelFeedURL", feed}, {"ZelPublicEDKey", "a2V5"}}));
    }

    rt::VirtualLoop loop;
    FakeController* controller = nullptr;
    std::vector<update::UserDriverDelegate*> delegates;
    std::vector<std::string> calls;
};

}  // namespace

// Each row gives an event, the expected effect and the pending version afterwards. In Found the
// first flag is shownByUpdater and the second critical. A report the updater shows changes
// nothing; an unshown one notifies once per version. A new critical version replaces the old with
// an urgent notice. Attention or finishing withdraws only while something is pending.
TEST(UpdateReminderStates, Transitions) {
    struct Step {
        R::Event event;
        R::Effect effect;
        std::optional<std::string> pending;
    };
    const std::vector<Step> steps = {
        {R::Attended{}, R::NoChange{}, std::nullopt},                       // nothing pending: nothing withdrawn
        {R::Found{"2.1", true, false}, R::NoChange{}, std::nullopt},        // the updater shows it itself
        {R::Found{"2.1", false, false}, R::Notify{"2.1"}, "2.1"},
        {R::Found{"2.1", false, false}, R::NoChange{}, "2.1"},              // announced once
        {R::Found{"2.1", true, false}, R::NoChange{}, "2.1"},
        {R::Found{"2.2", false, true}, R::NotifyUrgently{"2.2"}, "2.2"},   // another version replaces it
        {R::Attended{}, R::Withdraw{}, std::nullopt},
        {R::Found{"2.2", false, false}, R::Notify{"2.2"}, "2.2"},           // after attention: again
        {R::Finished{}, R::Withdraw{}, std::nullopt},
        {R::Finished{}, R::NoChange{}, std::nullopt},
    };
    UpdateReminder reminder;
    for (size_t i = 0; i < steps.size(); ++i) {
        // Labels each failure with its row index.
        SCOPED_TRACE(i);
        EXPECT_EQ(reminder.handle(steps[i].event), steps[i].effect);
        EXPECT_EQ(reminder.pendingVersion, steps[i].pending);
    }
}

// The first report comes before onEvent is set and is dropped without error.
// shouldHandleShowingScheduledUpdate simply returns immediateFocus, and only the three later calls
// produce events.
TEST(GentleReminders, PassTheFrameworksCallsOnAsEvents) {
    GentleUpdateReminders reminders;
    update::AppcastItem item{.version = "210", .displayVersion = "2.1", .critical = true};
    reminders.willHandleShowingUpdate(false, item);  // no callback yet: nothing happens
    std::vector<R::Event> events;
    reminders.onEvent = [&](const R::Event& e) { events.push_back(e); };
    EXPECT_TRUE(reminders.supportsGentleScheduledUpdateReminders());
    EXPECT_TRUE(reminders.shouldHandleShowingScheduledUpdate(item, true));
    EXPECT_FALSE(reminders.shouldHandleShowingScheduledUpdate(item, false));
    reminders.willHandleShowingUpdate(false, item);
    reminders.didReceiveUserAttention(item);
    reminders.willFinishUpdateSession();
    ASSERT_EQ(events.size(), 3u);
    const auto& found = std::get<R::Found>(events[0]);
    EXPECT_EQ(found.version, "2.1");
    EXPECT_FALSE(found.shownByUpdater);
    EXPECT_TRUE(found.critical);
    EXPECT_TRUE(std::holds_alternative<R::Attended>(events[1]));
    EXPECT_TRUE(std::holds_alternative<R::Finished>(events[2]));
}

// The feed must equal the built-in one exactly, and both feed and key must be strings. Starting
// twice shows the controller starts at most once, and never when unconfigured.
TEST_F(Updates, ConfiguredOnlyInAnInstalledLayoutNamingTheFeedAndAKey) {
    struct Case {
        const char* name;
        MainBundle bundle;
        bool configured;
    };
    for (auto& c : std::vector<Case>{
             {"everything", bundle({{"ZelFeedURL", feed}, {"ZelPublicEDKey", "a2V5"}}), true},
             {"not installed", bundle({{"ZelFeedURL", feed}, {"ZelPublicEDKey", "a2V5"}}, false), false},
             {"another feed", bundle({{"ZelFeedURL", feed + "?x"}, {"ZelPublicEDKey", "a2V5"}}), false},
             {"no key", bundle({{"ZelFeedURL", feed}}), false},
             {"key not a text", bundle({{"ZelFeedURL", feed}, {"ZelPublicEDKey", 7}}), false},
             {"feed not a text", bundle({{"ZelFeedURL", PlistArray{feed}}, {"ZelPublicEDKey", "a2V5"}}), false},
         }) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the size check concerns only this case's updater.
        delegates.clear();
        auto updater = make(c.bundle);
        EXPECT_EQ(updater->isConfigured(), c.configured);
        // The controller exists either way, with the reminders as its windows' delegate.
        ASSERT_EQ(delegates.size(), 1u);
        EXPECT_EQ(delegates[0], &updater->reminders());
        updater->start();
        updater->start();
        EXPECT_EQ(controller->starts, c.configured ? 1 : 0);
    }
}

// Even with the controller able to check, nothing is checked, forwarded or activated.
TEST_F(Updates, NotConfiguredNeverChecksNorChangesTheSetting) {
    auto updater = make(bundle({}, false));
    controller->can = true;
    updater->checkForUpdates();
    updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(controller->checks, 0);
    EXPECT_TRUE(controller->automaticSets.empty());
    EXPECT_TRUE(calls.empty());
}

// Mirrored flags change only on a loop pass: before runUntilIdle canCheckForUpdates is still
// false, and one pass yields one observer call. The new setting reaches the controller at once but
// the mirrored value lags until the next pass.
TEST_F(Updates, StatesAreMirroredOnALaterPass) {
    auto updater = configured();
    int changes = 0;
    updater->observe([&] { ++changes; });
    controller->can = true;
    controller->automatic = true;
    EXPECT_FALSE(updater->canCheckForUpdates);
    loop.runUntilIdle();
    EXPECT_TRUE(updater->canCheckForUpdates);
    EXPECT_TRUE(updater->automaticallyChecksForUpdates);
    EXPECT_EQ(changes, 1);

    updater->setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(controller->automaticSets, std::vector<bool>{false});
    EXPECT_TRUE(updater->automaticallyChecksForUpdates);
    loop.runUntilIdle();
    EXPECT_FALSE(updater->automaticallyChecksForUpdates);
}

// No loop pass happens here, so the check reads the controller's own state rather than the
// mirrored flag; a check that goes ahead first activates the application.
TEST_F(Updates, ChecksOnlyWhenTheUpdaterCan) {
    auto updater = configured();
    updater->checkForUpdates();
    EXPECT_EQ(controller->checks, 0);
    EXPECT_TRUE(calls.empty());
    controller->can = true;
    updater->checkForUpdates();
    EXPECT_EQ(controller->checks, 1);
    EXPECT_EQ(calls, std::vector<std::string>{"activate"});
}

// A repeated unshown report notifies once, and a report the updater shows leaves 2.1 pending.
// Attention withdraws the notice, and finishing with nothing pending makes no call.
TEST_F(Updates, RemindersBecomeTheNotificationAndTheBadge) {
    auto updater = configured();
    update::AppcastItem item{.version = "210", .displayVersion = "2.1"};
    updater->reminders().willHandleShowingUpdate(false, item);
    updater->reminders().willHandleShowingUpdate(false, item);
    EXPECT_EQ(updater->pendingUpdateVersion, "2.1");
    EXPECT_EQ(calls, std::vector<std::string>{"notify 2.1"});

    updater->reminders().willHandleShowingUpdate(true, update::AppcastItem{.version = "220", .displayVersion = "2.2"});
    EXPECT_EQ(updater->pendingUpdateVersion, "2.1");
    updater->reminders().didReceiveUserAttention(item);
    EXPECT_EQ(updater->pendingUpdateVersion, std::nullopt);
    EXPECT_EQ(calls.back(), "withdraw");
    calls.clear();
    updater->reminders().willFinishUpdateSession();
    EXPECT_TRUE(calls.empty());

    // Critical: announced, then brought forward, which checks only when it can.
    item.critical = true;
    updater->reminders().willHandleShowingUpdate(false, item);
    EXPECT_EQ(calls, (std::vector<std::string>{"notify 2.1", "bring forward"}));
    EXPECT_EQ(controller->checks, 0);
    controller->can = true;
    // A new critical version while the controller can check brings it forward, and this time the
    // check counts.
    updater->reminders().willHandleShowingUpdate(false, update::AppcastItem{.version = "230", .displayVersion = "2.3", .critical = true});
    EXPECT_EQ(controller->checks, 1);
}

// The short version falls back to "Development", and the build appears in parentheses only when it
// is a string; the integer values in the fourth case are ignored.
TEST_F(Updates, VersionLine) {
    struct Case {
        PlistDictionary info;
        const char* line;
    };
    for (const auto& c : {Case{{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "210"}}, "Version 2.1 (210)"},
                          Case{{{"CFBundleShortVersionString", "2.1"}}, "Version 2.1"},
                          Case{{{"CFBundleVersion", "210"}}, "Version Development (210)"},
                          Case{{{"CFBundleShortVersionString", 2}, {"CFBundleVersion", 210}}, "Version Development"},
                          Case{{}, "Version Development"}}) {
        auto updater = make(bundle(c.info));
        EXPECT_EQ(updater->versionDescription(), c.line);
    }
    EXPECT_EQ(AppUpdater::builtInFeedURL(), "https://veltrix.example/updates/appcast.xml");
}

// The button stays disabled until a loop pass mirrors the controller. The notice appears after an
// unshown report, with Review enabled by the mirrored flag. The version line is "Version
// Development" because this bundle names no versions.
TEST_F(Updates, WhatTheViewsShow) {
    auto updater = configured();
    auto button = CheckForUpdatesButton::of(*updater);
    EXPECT_FALSE(button.enabled);
    EXPECT_EQ(button.help, "Check for a signed Veltrix update");
    EXPECT_EQ(UpdateAvailableNotice::of(*updater), std::nullopt);
    controller->can = true;
    loop.runUntilIdle();
    EXPECT_TRUE(CheckForUpdatesButton::of(*updater).enabled);

    updater->reminders().willHandleShowingUpdate(false, update::AppcastItem{.version = "210", .displayVersion = "2.1"});
    const auto notice = UpdateAvailableNotice::of(*updater);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->detail, "Veltrix 2.1 is ready. It installs only when you choose.");
    EXPECT_TRUE(notice->reviewEnabled);

    const auto settings = AppUpdateSettings::of(*updater);
    EXPECT_EQ(settings.productName, "Veltrix");
    EXPECT_EQ(settings.formerly, "Formerly Quorvane");
    EXPECT_EQ(settings.version, "Version Development");
    EXPECT_TRUE(settings.switchEnabled);

    auto unconfigured = make(bundle({}, false));
    loop.runUntilIdle();
    EXPECT_FALSE(CheckForUpdatesButton::of(*unconfigured).enabled);  // even when the updater could check
    EXPECT_FALSE(AppUpdateSettings::of(*unconfigured).switchEnabled);
    // A choice made where updates could be checked does not show as on here.
    unconfigured->automaticallyChecksForUpdates = true;
    EXPECT_FALSE(AppUpdateSettings::of(*unconfigured).automaticChecks);
}
