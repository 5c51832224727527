/*
 * Exercises the notification manager against recording doubles: a centre that logs its calls in
 * order, a delivery that records each MailDelivery and can throw, and a virtual main loop whose
 * posted work runs only when a test drives it. The Alerts fixture builds a manager over settings
 * in its own temporary folder, runs background work inline and reads the password from a fixture
 * field. Mails therefore appear before email() returns, while completions and sounds wait for the
 * loop. make() rebuilds the manager with another layout flag, and one test builds its own
 * environment with real threads to check the password wait.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"

using namespace zel;
using Category = NotificationManager::Category;

namespace {

// Records every request and every call in order, so tests can check both what was added and the
// sequence of add, remove and authorize.
struct RecordingCenter : NotificationCenter {
    std::vector<NotificationRequest> added;
    std::vector<std::string> calls;
    void add(const NotificationRequest& r) override {
        added.push_back(r);
        calls.push_back("add " + r.identifier);
    }
    void removeDelivered(const std::string& id) override { calls.push_back("removeDelivered " + id); }
    void removePending(const std::string& id) override { calls.push_back("removePending " + id); }
    void requestAuthorization() override { calls.push_back("authorize"); }
};

class Alerts : public ::testing::Test {
protected:
    // Starts from an installed layout, so the centre is reachable unless a test calls make(false).
    void SetUp() override { make(true); }

    void make(bool installedLayout) {
        NotificationManager::Environment e;
        e.mainLoop = &loop;
        e.settings = &settings;
        e.installedLayout = installedLayout;
        e.center = center;
        // Reads the fixture's password field at call time: set gives success, unset gives
        // item-not-found, which the mail path treats as an empty password.
        e.password = [this] {
            return Keychain::ReadResult{password ? secrets::KeychainStatus::success : secrets::KeychainStatus::itemNotFound,
                                        password, {}};
        };
        // Facts with <, & and quotes so the escaping test can check wrap().
        e.machineFacts = [] { return NotificationManager::MachineFacts{"Mac <mini>", "desk & co", "Linux \"12\""}; };
        // Runs the mail job inline, so deliveries are recorded before email() returns while the
        // completion still waits for the loop.
        e.background = [](std::function<void()> work) { work(); };
        e.deliver = [this](const MailDelivery& d) {
            mails.push_back(d);
            // Records before throwing, so a failed send still counts in mails.
            if (failWith) throw SMTPClient::SMTPError(*failWith);
        };
        e.playSound = [this](const std::string& name) { sounds.push_back(name); };
        e.log = &log;
        manager = std::make_unique<NotificationManager>(std::move(e));
        // Set after construction, as the public member would be by start-up code.
        manager->logHandler = [this](const std::string& line) { logLines.push_back(line); };
    }

    void set(std::string_view key, PlistValue value) { settings.set(std::move(value), key); }
    // Just enough for alert mail to go out: mail on, user name, server, one recipient and a
    // password.
    void completeMailSettings() {
        set(settingsKey::useEmailNotifications, true);
        set(settingsKey::emailUsername, "alerts@example.com");
        set(settingsKey::emailOutgoingServer, "mail.example.com");
        set(settingsKey::emailSendTo, "ops@example.com");
        password = "pw";
    }

    zel::testing::TempFolder folder;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {});
    AppSettings settings{defaults};
    rt::VirtualLoop loop;
    std::shared_ptr<RecordingCenter> center = std::make_shared<RecordingCenter>();
    CapturingLogSink logSink;
    DiagnosticLog log{logSink.sink()};
    std::optional<std::string> password;
    std::optional<std::string> failWith;
    std::vector<MailDelivery> mails;
    std::vector<std::string> sounds;
    std::vector<std::string> logLines;
    std::unique_ptr<NotificationManager> manager;
};

}  // namespace

// Also pins allCategories to the enum's declaration order.
TEST(NotificationCategories, RawValuesInOrder) {
    std::vector<std::string> raw;
    for (auto c : NotificationManager::allCategories) raw.emplace_back(NotificationManager::rawValue(c));
    EXPECT_EQ(raw, (std::vector<std::string>{"HighestCPUTemperature", "SpecificTemperature", "BadShutdown",
                                             "BatteryHealth", "FanRules", "SoftwareUpdate"}));
}

TEST_F(Alerts, FanBoostIsAnnouncedOncePerEpisode) {
    completeMailSettings();
    manager->fanBoost(true, 70, std::string("Left Fan"));
    // The second start for the same fan is swallowed, so only the 70% boost is posted and mailed.
    manager->fanBoost(true, 80, std::string("Left Fan"));
    ASSERT_EQ(center->added.size(), 1u);
    EXPECT_EQ(center->added[0].title, "Fan Rules");
    EXPECT_EQ(center->added[0].body, "Left Fan is being boosted to 70%.");
    EXPECT_EQ(center->added[0].categoryIdentifier, "FanRules");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Veltrix - Fan Rules");
    EXPECT_TRUE(mails[0].document.starts_with("<html><head></head><body><p>Left Fan is being boosted to 70%.</p>"));

    // The end clears that fan's key, so the next start at 60% is announced again: boost, end,
    // boost makes three posts.
    manager->fanBoost(false, 0, std::string("Left Fan"));
    EXPECT_EQ(center->added.back().body, "Left Fan speed is being returned to normal.");
    manager->fanBoost(true, 60, std::string("Left Fan"));
    EXPECT_EQ(center->added.size(), 3u);
    EXPECT_EQ(logLines.front(), "Fan Rules: Left Fan is being boosted to 70%.");
}

TEST_F(Alerts, FanBoostWithoutNameAndTheEndOfAllBoosts) {
    manager->fanBoost(true, 50, std::nullopt);
    EXPECT_EQ(center->added.back().body, "Fan is being boosted to 50%.");
    // Without a name the memory key is the bare prefix.
    EXPECT_TRUE(manager->lastAlert.contains("AutoBoostEnabled-"));
    manager->fanBoost(true, 50, std::string("Right"));
    // Keys of other alerts that the end of all boosts must leave in place.
    manager->lastAlert["CPUHighest"] = manager->now();
    manager->lastAlert["sensor:TC0P"] = manager->now();

    // An end without a start is still delivered; the end of all keeps the other alerts' memory.
    manager->fanBoost(false, 0, std::string("Never Started"));
    EXPECT_EQ(center->added.back().body, "Never Started speed is being returned to normal.");
    manager->fanBoost(false, 0, std::nullopt);
    EXPECT_EQ(center->added.back().body, "Fan speeds are being returned to normal.");
    std::vector<std::string> keys;
    for (const auto& [k, v] : manager->lastAlert) keys.push_back(k);
    // The map is ordered, so the surviving keys come out sorted, uppercase before lowercase.
    EXPECT_EQ(keys, (std::vector<std::string>{"CPUHighest", "sensor:TC0P"}));
}

TEST_F(Alerts, HighestCPUAlertsAtMostEveryTenMinutes) {
    // 101.4 °C is shown rounded, as 101°C.
    manager->overlimitHighestCPU(101.4, TempFormatter(TempUnit::celsius));
    ASSERT_EQ(center->added.size(), 1u);
    EXPECT_EQ(center->added[0].title, "Highest CPU Temp is 101°C");
    EXPECT_EQ(center->added[0].body,
              "To reduce the Mac's temperature, consider quitting high CPU usage applications or adjusting the fan "
              "settings.");
    // 599 s later the window is still open, so nothing is posted.
    loop.advance(std::chrono::seconds(599));
    manager->overlimitHighestCPU(101.4, TempFormatter(TempUnit::celsius));
    EXPECT_EQ(center->added.size(), 1u);
    // At exactly 600 s the strict less-than lets the alert through; 101.4 °C shows as 215°F
    // (214.52 rounded), and without fans the advice sentence changes.
    loop.advance(std::chrono::seconds(1));
    manager->hasFans = false;
    manager->overlimitHighestCPU(101.4, TempFormatter(TempUnit::fahrenheit));
    ASSERT_EQ(center->added.size(), 2u);
    EXPECT_EQ(center->added[1].title, "Highest CPU Temp is 215°F");
    EXPECT_EQ(center->added[1].body,
              "To lower the Mac's temperature, consider quitting applications that are consuming significant CPU "
              "resources.");
    // The window restarted at 600 s, so 599 s more is again too early.
    loop.advance(std::chrono::seconds(599));
    manager->overlimitHighestCPU(101.4, TempFormatter(TempUnit::celsius));
    EXPECT_EQ(center->added.size(), 2u);
}

TEST_F(Alerts, ShutdownAndBatteryAlertOncePerRunEvenWhenNothingWentOut) {
    set(settingsKey::useLocalNotifications, false);
    // Notifications are off and no mail is configured, so nothing goes out, yet both once-per-run
    // flags are set.
    manager->badShutdown("power <loss>");
    manager->badBattery("Service & replace");
    set(settingsKey::useLocalNotifications, true);
    completeMailSettings();
    // Everything is enabled now, but the flags already block the second calls.
    manager->badShutdown("again");
    manager->badBattery("again");
    EXPECT_TRUE(center->added.empty());
    EXPECT_TRUE(mails.empty());
    // The log handler saw both, even with notifications off.
    EXPECT_EQ(logLines, (std::vector<std::string>{"Unexpected Shutdown: Shutdown occurred because of: power <loss>.",
                                                  "Battery Health: Service & replace"}));
}

TEST_F(Alerts, TextsPutIntoTheMailAreEscaped) {
    completeMailSettings();
    // Script tags, quotes and ampersands may reach the HTML only as entities.
    manager->badShutdown("<script>alert('x')</script>");
    manager->badBattery("Poor & \"failing\"");
    manager->fanBoost(true, 90, std::string("<img src=x>"));
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(mails[0].subject, "Veltrix - Unexpected Shutdown");
    EXPECT_EQ(mails[0].document,
              "<html><head></head><body><p>Unexpected shutdown occurred because of: "
              "<b>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</b>.</p>"
              "<p>Model: <b>Mac &lt;mini&gt;</b></br>Host Name: <b>desk &amp; co</b></br>OS Version: "
              "<b>Linux &quot;12&quot;</b></p></body></html>");
    EXPECT_TRUE(mails[1].document.starts_with(
        "<html><head></head><body><p>Battery health is <b>Poor &amp; &quot;failing&quot;</b>.</p>"));
    EXPECT_TRUE(mails[2].document.starts_with("<html><head></head><body><p>&lt;img src=x&gt; is being boosted"));
    // The notification keeps the plain text.
    EXPECT_EQ(center->added[0].body, "Shutdown occurred because of: <script>alert('x')</script>.");
}

TEST_F(Alerts, LocalNotificationOffStillMailsAndLogs) {
    completeMailSettings();
    set(settingsKey::useLocalNotifications, false);
    manager->badBattery("Poor");
    // The centre sees no call of any kind, while mail and the log handler still get the alert.
    EXPECT_TRUE(center->calls.empty());
    EXPECT_EQ(mails.size(), 1u);
    EXPECT_EQ(logLines.size(), 1u);
}

TEST_F(Alerts, SoundIsQueuedToTheMainLoop) {
    set(settingsKey::playSoundForNotifications, true);
    // Uses the settings' default sound name; nothing plays until the loop runs.
    manager->post("t", "b", Category::fanRules);
    EXPECT_TRUE(sounds.empty());
    loop.runUntilIdle();
    EXPECT_EQ(sounds, std::vector<std::string>{"Basso"});
    set(settingsKey::soundForNotifications, "");
    manager->post("t", "b", Category::fanRules);
    loop.runUntilIdle();
    EXPECT_EQ(sounds.size(), 1u);
}

TEST_F(Alerts, OutsideAnInstalledLayoutTheCentreIsNeverTouched) {
    // Rebuilds the manager outside an installed layout; posting, withdrawing and authorization
    // must all leave the centre untouched while mail still goes out.
    make(false);
    completeMailSettings();
    manager->badBattery("Poor");
    manager->updateAvailable("2.0");
    manager->withdrawUpdateAvailable();
    manager->requestAuthorizationIfNeeded();
    EXPECT_TRUE(center->calls.empty());
    EXPECT_EQ(mails.size(), 1u);
    EXPECT_EQ(logLines.size(), 1u);
}

TEST_F(Alerts, UpdateNotificationUsesOneIdentifier) {
    manager->updateAvailable("2.1");
    // Both requests carry the same fixed identifier, so in a real centre the second replaces the
    // first.
    manager->updateAvailable("2.2");
    ASSERT_EQ(center->added.size(), 2u);
    EXPECT_EQ(center->added[1], (NotificationRequest{"com.brennick.Zel.update-available", "Veltrix 2.2 is available",
                                                     "Click to review the update. It installs only when you choose.",
                                                     "SoftwareUpdate"}));
    manager->withdrawUpdateAvailable();
    EXPECT_EQ(std::vector<std::string>(center->calls.end() - 2, center->calls.end()),
              (std::vector<std::string>{"removeDelivered com.brennick.Zel.update-available",
                                        "removePending com.brennick.Zel.update-available"}));
    // The update notice bypasses both the log handler and mail.
    EXPECT_TRUE(logLines.empty());
    EXPECT_TRUE(mails.empty());

    // Notifications off: nothing posted, but withdrawing still happens.
    set(settingsKey::useLocalNotifications, false);
    center->calls.clear();
    manager->updateAvailable("2.3");
    manager->requestAuthorizationIfNeeded();
    manager->withdrawUpdateAvailable();
    // Just removeDelivered and removePending: the post and the authorization request were both
    // skipped.
    EXPECT_EQ(center->calls.size(), 2u);
    set(settingsKey::useLocalNotifications, true);
    manager->requestAuthorizationIfNeeded();
    EXPECT_EQ(center->calls.back(), "authorize");
}

TEST_F(Alerts, MailIsGatedUnlessItIsATestSend) {
    completeMailSettings();
    set(settingsKey::useEmailNotifications, false);
    // Alert mail off and no completion, so the send is dropped before any settings are read.
    manager->email("s", "<p>x</p>");
    EXPECT_TRUE(mails.empty());

    std::vector<std::optional<std::string>> results;
    manager->email("s", "<p>x</p>", [&](std::optional<SMTPClient::SMTPError> e) {
        results.push_back(e ? std::optional(e->message) : std::nullopt);
    });
    EXPECT_EQ(mails.size(), 1u);
    // The delivery already ran inline, but the completion waits for the main loop.
    EXPECT_TRUE(results.empty());  // comes back through the main loop
    loop.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::nullopt);

    failWith = "Connection refused.";
    manager->email("s", "<p>x</p>", [&](std::optional<SMTPClient::SMTPError> e) {
        results.push_back(e ? std::optional(e->message) : std::nullopt);
    });
    loop.runUntilIdle();
    EXPECT_EQ(results.back(), "Connection refused.");
    // A failed send is both reported to the completion and logged as an error.
    EXPECT_TRUE(logSink.contains(DiagnosticLog::Level::error, "Unable to send notification email: Connection refused."));
}

TEST_F(Alerts, IncompleteSettingsFailATestSendAtOnceAndSkipAlertsSilently) {
    set(settingsKey::useEmailNotifications, true);
    std::optional<std::string> result;
    // User name, server and recipients are missing, so the completion runs at once with the error;
    // the lambda can dereference it because this path always passes one.
    manager->email("s", "<p>x</p>", [&](std::optional<SMTPClient::SMTPError> e) { result = e->message; });
    EXPECT_EQ(result, std::string(NotificationManager::incompleteSettingsMessage));
    manager->badBattery("Poor");
    EXPECT_TRUE(mails.empty());
    // The alert's mail is skipped without any log entry.
    EXPECT_TRUE(logSink.entries().empty());
}

// The secret store is asked with the delivery, off the main loop: one that
// cannot be read holds only the mail, which waits for the store to be back
// and goes out with the password it then reads.
TEST_F(Alerts, TheMailPasswordIsReadOffTheMainLoopAndAwaitedUntilTheStoreIsBack) {
    // A hand-built environment: each background job gets its own thread, and the store answers
    // failed until storeAnswers is set.
    completeMailSettings();
    const auto mainThread = std::this_thread::get_id();
    std::mutex lock;
    std::vector<std::thread::id> readers;
    std::function<void()> storeBack;
    bool storeAnswers = false;
    std::promise<void> firstRead;
    std::vector<std::thread> workers;
    NotificationManager::Environment e;
    e.mainLoop = &loop;
    e.settings = &settings;
    // One thread per job, all joined at the end.
    e.background = [&](std::function<void()> work) { workers.emplace_back(std::move(work)); };
    e.password = [&] {
        std::lock_guard held(lock);
        readers.push_back(std::this_thread::get_id());
        // readPassword subscribes before its first read, so storeBack is already set once this
        // promise is fulfilled.
        if (readers.size() == 1) firstRead.set_value();
        return storeAnswers ? Keychain::ReadResult{secrets::KeychainStatus::success, "pw-from-store", {}}
                            : Keychain::ReadResult{secrets::KeychainStatus::failed, {}, "no answer"};
    };
    e.whenPasswordStoreReturns = [&](std::function<void()> back) {
        std::lock_guard held(lock);
        storeBack = std::move(back);
        // The token's deleter clears storeBack, so once readPassword returns the store can no
        // longer call into the finished job.
        return std::shared_ptr<void>(nullptr, [&](void*) {
            std::lock_guard held(lock);
            storeBack = nullptr;
        });
    };
    e.deliver = [&](const MailDelivery& d) { mails.push_back(d); };
    e.log = &log;
    NotificationManager silentStore(std::move(e));

    std::optional<std::optional<std::string>> result;
    silentStore.email("s", "<p>x</p>", [&](std::optional<SMTPClient::SMTPError> error) {
        result = error ? std::optional(error->message) : std::nullopt;
    });
    // Waits until the worker has hit the silent store; the loop then holds no completion because
    // the worker is still waiting.
    firstRead.get_future().wait();
    loop.runUntilIdle();
    EXPECT_FALSE(result) << "nothing is decided while the store is away";
    {
        // storeBack is called under the lock, so the worker's second password() call blocks until
        // storeAnswers is already true.
        std::lock_guard held(lock);
        storeAnswers = true;
        ASSERT_TRUE(storeBack);
        storeBack();
    }
    // Keeps driving the loop until the worker has posted the completion.
    ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(*result, std::nullopt);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].config.client.config.password, "pw-from-store");
    // Exactly two reads, the failed one and the one after the store came back, both on a worker
    // thread.
    ASSERT_EQ(readers.size(), 2u);
    for (const auto& reader : readers) EXPECT_NE(reader, mainThread);
}

TEST_F(Alerts, MailConfigurationFromTheSettings) {
    // Fields after `complete` are checked only when a configuration is expected.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string_view, PlistValue>> values;
        std::optional<std::string> password;
        bool complete;
        int64_t port = 0;
        SMTPClient::Encryption encryption = SMTPClient::Encryption::startTLS;
        std::string from = {};
        std::vector<std::string> to = {};
        bool authenticate = true;
    };
    const std::vector<Case> cases = {
        {"recipients trimmed, empty pieces dropped",
         {{settingsKey::emailSendTo, " a@x.org ,\tb@x.org ,, \t ,c@x.org\t"}},
         "pw", true, 587, SMTPClient::Encryption::startTLS, "me@x.org", {"a@x.org", "b@x.org", "c@x.org"}},
        {"no @ in the user name: the first recipient sends", {{settingsKey::emailUsername, "me"}}, "pw", true, 587,
         SMTPClient::Encryption::startTLS, "ops@x.org", {"ops@x.org"}},
        {"encryption none, port not a number",
         {{settingsKey::emailSMTPEncryptionType, 1}, {settingsKey::emailSMTPPort, "25a"}}, "pw", true, 25,
         SMTPClient::Encryption::none, "me@x.org", {"ops@x.org"}},
        {"TLS default port", {{settingsKey::emailSMTPEncryptionType, 4}}, "pw", true, 465, SMTPClient::Encryption::tls,
         "me@x.org", {"ops@x.org"}},
        {"unknown encryption is STARTTLS",
         {{settingsKey::emailSMTPEncryptionType, 3}, {settingsKey::emailSMTPPort, "+2525"}}, "pw", true, 2525,
         SMTPClient::Encryption::startTLS, "me@x.org", {"ops@x.org"}},
        {"port 0 passed on", {{settingsKey::emailSMTPPort, "0"}}, "pw", true, 0, SMTPClient::Encryption::startTLS,
         "me@x.org", {"ops@x.org"}},
        {"empty password refused", {}, std::nullopt, false},
        {"empty password allowed", {{settingsKey::emailAllowEmptyPassword, true}}, std::nullopt, true, 587,
         SMTPClient::Encryption::startTLS, "me@x.org", {"ops@x.org"}},
        {"no authentication needs no password",
         {{settingsKey::emailUseAuthentication, false}, {settingsKey::emailAllowEmptyPassword, false}}, std::nullopt,
         true, 587, SMTPClient::Encryption::startTLS, "me@x.org", {"ops@x.org"}, false},
        {"no recipients", {{settingsKey::emailSendTo, " , \t,"}}, "pw", false},
        {"no server", {{settingsKey::emailOutgoingServer, ""}}, "pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one settings store, so the optional keys are unset and the baseline
        // user, server and recipient restored before each case's overrides.
        for (const auto& k : {settingsKey::emailSMTPEncryptionType, settingsKey::emailSMTPPort,
                              settingsKey::emailUseAuthentication, settingsKey::emailAllowEmptyPassword})
            settings.set(std::nullopt, k);
        set(settingsKey::emailUsername, "me@x.org");
        set(settingsKey::emailOutgoingServer, "smtp.x.org");
        set(settingsKey::emailSendTo, "ops@x.org");
        for (const auto& [k, v] : c.values) set(k, v);
        password = c.password;
        const auto mailSettings = manager->mailSettings();
        // An unset password is tried as "", the value readPassword gives when there is no item.
        const auto config = mailSettings ? mailSettings->completed(c.password.value_or("")) : std::nullopt;
        ASSERT_EQ(config.has_value(), c.complete);
        if (!config) continue;
        EXPECT_EQ(config->client.config.host, "smtp.x.org");
        EXPECT_EQ(config->client.config.port, c.port);
        EXPECT_EQ(config->client.config.encryption, c.encryption);
        EXPECT_EQ(config->client.config.useAuthentication, c.authenticate);
        EXPECT_EQ(config->client.config.password, c.password.value_or(""));
        EXPECT_EQ(config->from, c.from);
        EXPECT_EQ(config->to, c.to);
    }
}

TEST(MailPort, OnlyASignAndDigits) {
    // Either sign is accepted; a negative port parses, and mailSettings passes it on unchanged.
    EXPECT_EQ(NotificationManager::portNumber("587"), 587);
    EXPECT_EQ(NotificationManager::portNumber("-1"), -1);
    EXPECT_EQ(NotificationManager::portNumber("+0"), 0);
    // Rejected: empty, a lone sign, surrounding spaces, hex, a decimal point, and a value beyond
    // 64 bits.
    for (const char* bad : {"", "+", " 25", "25 ", "0x19", "2.5", "99999999999999999999"})
        EXPECT_EQ(NotificationManager::portNumber(bad), std::nullopt) << bad;
}

TEST(Presenter, OnlyAClickOnTheUpdateNotificationChecks) {
    NotificationPresenter presenter;
    std::vector<std::function<void()>> queued;
    int checks = 0;
    presenter.postToMain = [&](std::function<void()> f) { queued.push_back(std::move(f)); };
    presenter.checkForUpdates = [&] { ++checks; };
    int completions = 0;
    // A click on another category and a non-click response on the update both queue nothing.
    presenter.didReceive("FanRules", true, [&] { ++completions; });
    presenter.didReceive("SoftwareUpdate", false, [&] { ++completions; });
    EXPECT_TRUE(queued.empty());
    presenter.didReceive("SoftwareUpdate", true, [&] { ++completions; });
    // Every response completes at once, whether or not anything was queued.
    EXPECT_EQ(completions, 3);
    ASSERT_EQ(queued.size(), 1u);
    // The check runs only when the queued work runs, as it would once postToMain reaches the main
    // loop.
    EXPECT_EQ(checks, 0);
    queued[0]();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(presenter.willPresent(), (NotificationPresenter::PresentationOptions{true, true, false, false}));
}
