// The tabs over the real store, model and application delegate on the
// virtual-time loop, reading and writing the application's settings: the
// fan-control switches reach the controller, a logging change rebuilds the
// logger and keeps the notes it had not written, and the test e-mail goes
// through the real SMTP client to a real mail server with the password from
// the secret store.
#include <gtest/gtest.h>

// The core's headers first: one of them names a member "signals", which Qt
// would take for its keyword.
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/InMemoryPasswordStore.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TestCertificates.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelCore/Mail/Keychain.h"
#include "FanUI/tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Controls/AppSettingsStore.h"
#include "ZelApp/Views/Settings/SettingsTabs.h"

using namespace zel;
using namespace zel::testing;

namespace {

struct QuietShell final : AppShell {
    int dashboards = 0;
    void activate() override {}
    void openDashboard() override { ++dashboards; }
    void openSettings() override {}
    void toggleMenuBarPanel() override {}
    void endSheets() override {}
    void setRegularApplication(bool) override {}
    int runAlert(const std::string&, const std::string&, const std::vector<std::string>&) override { return 1; }
    void terminate() override {}
};

struct RecordingDesktop final : DesktopActions {
    std::vector<std::filesystem::path> revealed, opened;
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    void open(const std::filesystem::path& file) override { opened.push_back(file); }
    std::optional<std::filesystem::path> chooseFolder() override { return std::nullopt; }
    void playSound(const std::string&) override {}
};

class StoreTabs : public ::testing::Test, public CoreTestEnvironment {
protected:
    StoreTabs() {
        app();
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu)};
        sensors.temps = {{"Tp01", 50}};
        appSettings().set(PlistValue(true), settingsKey::setupCompleted);
        appSettings().set(PlistValue((folder.path() / "logs").string()), settingsKey::logFileFolderPath);
        StoreSeams seams;
        seams.daemonService = [] { return std::unique_ptr<platform::DaemonService>(); };
        store = std::make_unique<Store>(makeModel(), seams);
    }
    ~StoreTabs() override {
        delegate.reset();
        store.reset();
    }
    void launch() {
        delegate = std::make_unique<AppDelegate>(*store, shell, nullptr, [] { return true; });
        delegate->applicationDidFinishLaunching({});
        ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == 1; }));
    }

    std::unique_ptr<Store> store;
    QuietShell shell;
    std::unique_ptr<AppDelegate> delegate;
    RecordingDesktop desktop;
};

}  // namespace

TEST_F(StoreTabs, FanControlSwitchesReachTheControllerAndSetUpOpensTheDashboard) {
    AppSettingsStore settings(appSettings());
    int dashboards = 0;
    StoreFanControlHost host(*store, [&] { ++dashboards; }, nullptr);
    FanControlSettings tab(settings, host);
    EXPECT_FALSE(store->model().controller().preferences().useAutoBoostInsteadOfAutoMax);
    tab.customRuleSpeedsToggle()->click();
    EXPECT_TRUE(appSettings().boolValue(settingsKey::useAutoBoostInsteadOfAutoMax));
    EXPECT_TRUE(store->model().controller().preferences().useAutoBoostInsteadOfAutoMax);
    tab.releaseOnSleepToggle()->click();
    EXPECT_FALSE(store->model().controller().preferences().turnOffFanControlForSleep);

    store->model().helperState = HelperInstaller::State::requiresApproval();
    tab.refresh();
    EXPECT_EQ(tab.statusDetail()->text(), QString::fromUtf8("Approve it with the machine’s control tool:"));
    EXPECT_EQ(tab.commandField()->text(),
              QStringLiteral("zel-machine-ctl daemon approve com.brennick.Zel.Helper.plist"));
    tab.setUpButton()->click();
    EXPECT_TRUE(store->showSetup());
    EXPECT_EQ(dashboards, 1);
}

TEST_F(StoreTabs, ALoggingChangeRebuildsTheLoggerAndKeepsItsUnwrittenNotes) {
    AppSettingsStore settings(appSettings());
    StoreLoggingHost host(*store, desktop);
    {
        // Before the application has launched there is no logger to show.
        LoggingSettings early(settings, host);
        EXPECT_EQ(early.location()->text(), QStringLiteral("--"));
    }
    launch();
    auto first = store->model().csvLogger;
    ASSERT_TRUE(first);
    // No row has been written yet, so the note waits in the logger for a file.
    first->logNote("Fan boost: Left Side");
    LoggingSettings tab(settings, host);
    EXPECT_EQ(tab.location()->text().toStdString(), first->currentFileURL().string());
    EXPECT_EQ(store->model().csvLogger, first);  // showing rebuilt nothing

    // Switched on (the columns cannot change while it is off), then a column
    // off: each rebuilds the logger once, and the note goes along each time.
    tab.recordToggle()->click();
    auto between = store->model().csvLogger;
    ASSERT_NE(between, first);
    tab.toggle(qs(settingsKey::logFanSpeeds))->click();
    auto second = store->model().csvLogger;
    ASSERT_NE(second, between);
    EXPECT_FALSE(appSettings().boolValue(settingsKey::logFanSpeeds));
    // A new file for the new logger ("Each launch"), and the note with it.
    EXPECT_NE(second->currentFileURL(), first->currentFileURL());
    EXPECT_EQ(tab.location()->text().toStdString(), second->currentFileURL().string());
    second->flush();
    EXPECT_NE(second->takePendingNotes().find("Fan boost: Left Side"), std::string::npos);

    // Reveal asks whatever exists; open only a file that does.
    tab.revealButton()->click();
    tab.openButton()->click();
    EXPECT_EQ(desktop.revealed, std::vector<std::filesystem::path>{second->currentFileURL()});
    EXPECT_TRUE(desktop.opened.empty());
}

namespace {

// A secret store that stops answering, as one stopped with SIGSTOP does:
// every question waits until it runs again; then those who asked to be told
// hear that it is back.
class StoppableStore final : public secrets::GenericPasswordStore {
public:
    Found find(std::string_view service, std::string_view account) override {
        held();
        return items.find(service, account);
    }
    secrets::KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) override {
        held();
        return items.update(service, account, data);
    }
    secrets::KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) override {
        held();
        return items.add(service, account, data);
    }
    secrets::KeychainStatus remove(std::string_view service, std::string_view account) override {
        held();
        return items.remove(service, account);
    }
    std::shared_ptr<void> whenBack(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        const int id = nextId_++;
        handlers_[id] = std::move(handler);
        return std::shared_ptr<void>(nullptr, [this, id](void*) {
            std::lock_guard lock(mutex_);
            handlers_.erase(id);
        });
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    void resume() {
        std::vector<std::function<void()>> told;
        {
            std::lock_guard lock(mutex_);
            stopped_ = false;
            for (const auto& [id, handler] : handlers_) told.push_back(handler);
        }
        running_.notify_all();
        for (const auto& handler : told) handler();
    }
    // Questions waiting for the store to run.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    secrets::InMemoryPasswordStore items;

private:
    void held() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        running_.wait(lock, [this] { return !stopped_; });
        --waiting_;
    }

    mutable std::mutex mutex_;
    std::condition_variable running_;
    bool stopped_ = false;
    int waiting_ = 0;
    int nextId_ = 0;
    std::map<int, std::function<void()>> handlers_;
};

const std::string kUser = "alerts@example.com";
const std::string kPassword = "fixture-pw-Tabs-7";

class TestEmail : public StoreTabs {
protected:
    void SetUp() override {
        std::filesystem::create_directories(mailDir);
        server.emplace(std::vector<std::string>{"/usr/bin/python3", ZEL_SMTP_TEST_SERVER, "--mode", "starttls",
                                                "--mail-dir", mailDir.string(), "--cert",
                                                certificates.localhostCertificate.string(), "--key",
                                                certificates.localhostKey.string(), "--user", kUser},
                       std::map<std::string, std::string>{{"ZEL_TEST_SMTP_PASSWORD", kPassword}},
                       mailDir / "server.log");
        const auto line = server->readLine(std::chrono::seconds(20));
        ASSERT_TRUE(line) << zel::testing::readFile(mailDir / "server.log");
        auto& s = appSettings();
        s.set(PlistValue(kUser), settingsKey::emailUsername);
        s.set(PlistValue("localhost"), settingsKey::emailOutgoingServer);
        s.set(PlistValue(*line), settingsKey::emailSMTPPort);
        s.set(PlistValue("ops@example.com, oncall@example.com"), settingsKey::emailSendTo);
        s.set(PlistValue(true), settingsKey::useEmailNotifications);

        NotificationManager::Environment e;
        e.mainLoop = &loop;
        e.settings = &s;
        e.password = [this] { return Keychain::read("emailPassword", secrets); };
        e.whenPasswordStoreReturns = [this](std::function<void()> back) { return secrets.whenBack(std::move(back)); };
        e.machineFacts = [] { return NotificationManager::MachineFacts{"Mac mini (2023)", "bench", "Debian 12"}; };
        e.mailCertificateAuthorities = certificates.authority;
        e.log = &log;
        manager.emplace(std::move(e));
    }

    std::vector<Json> delivered() const {
        std::vector<Json> out;
        for (const auto& entry : std::filesystem::directory_iterator(mailDir))
            if (entry.path().extension() == ".json") out.push_back(Json::parse(zel::testing::readFile(entry.path())));
        return out;
    }

    // Types the password into the tab, then sends and waits for the outcome.
    QString sendWithPassword(const QString& password) {
        AppSettingsStore settings(appSettings());
        StoreAlertsHost host(*store, *manager, desktop, {}, &secrets);
        AlertSettings tab(settings, host);
        tab.passwordField()->clear();
        QTest::keyClicks(tab.passwordField(), password);
        tab.testButton()->click();
        // The typed password is saved off the main thread first (its answer
        // comes through Qt's queue), then the mail goes out on the loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (tab.sending() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            loop.runUntil([&] { return !tab.sending(); }, std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(tab.sending());
        return tab.testResult()->text();
    }

    std::filesystem::path mailDir = folder.path() / "mail";
    TestCertificates certificates = TestCertificates::make(folder.path());
    std::optional<ChildProcess> server;
    StoppableStore secrets;
    CapturingLogSink logSink;
    DiagnosticLog log{logSink.sink()};
    std::optional<NotificationManager> manager;
};

}  // namespace

TEST_F(TestEmail, ArrivesWithThePasswordFromTheSecretStoreAndSaysWhereItWent) {
    const QString result = sendWithPassword(QString::fromStdString(kPassword));
    EXPECT_EQ(result, QStringLiteral("Sent to ops@example.com, oncall@example.com."));
    EXPECT_EQ(Keychain::string("emailPassword", secrets), kPassword);
    EXPECT_FALSE(appSettings().defaults()->object("emailPassword"));
    const auto mails = delivered();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["subject"], "Veltrix test email");
    EXPECT_EQ(mails[0]["authenticated_as"], kUser);
    EXPECT_NE(mails[0]["html"].get<std::string>().find("This is a test message"), std::string::npos);
}

TEST_F(TestEmail, ARefusedSignInShowsTheServersAnswerWithoutThePassword) {
    const QString result = sendWithPassword(QStringLiteral("wrong-pw-Tabs-3"));
    EXPECT_FALSE(result.isEmpty());
    EXPECT_FALSE(result.startsWith(QStringLiteral("Sent to")));
    EXPECT_FALSE(result.contains(QStringLiteral("wrong-pw-Tabs-3")));
    for (const auto& entry : logSink.entries()) EXPECT_EQ(entry.message.find("wrong-pw-Tabs-3"), std::string::npos);
    EXPECT_TRUE(delivered().empty());
}

// While the secret store does not answer, neither an alert e-mail nor the
// Alerts tab, opened then, holds the main thread: a probe timer keeps firing
// while both wait for the store off it. Once it answers, the field shows the
// stored password and the alert goes out signed in with it.
TEST_F(TestEmail, AStoppedSecretStoreHoldsNeitherTheAlertNorTheTabAndTheMailGoesOutOnceItAnswers) {
    ASSERT_TRUE(Keychain::set(kPassword, "emailPassword", secrets));
    secrets.stop();
    // Were the main thread held by the store, this would let it go, late,
    // and the test fail rather than hang.
    std::atomic<bool> done{false}, rescued{false};
    std::thread rescue([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) {
            rescued = true;
            secrets.resume();
        }
    });

    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(10);

    manager->badBattery("Poor");
    AppSettingsStore settings(appSettings());
    StoreAlertsHost host(*store, *manager, desktop, {}, &secrets);
    AlertSettings tab(settings, host);
    // Whatever happens, the store runs again before the tab and host go.
    struct Ending {
        std::atomic<bool>& done;
        std::thread& rescue;
        StoppableStore& store;
        ~Ending() {
            done = true;
            rescue.join();
            store.resume();
        }
    } ending{done, rescue, secrets};
    const auto processUntil = [](auto condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return condition();
    };
    const int ticksBefore = ticks;
    // The tab's read and the mail's both wait in the store, off this thread.
    ASSERT_TRUE(processUntil([&] { return rescued || (secrets.waiting() == 2 && ticks >= ticksBefore + 5); }));
    ASSERT_FALSE(rescued) << "the main thread waited on the store";
    EXPECT_TRUE(tab.readingPassword());
    EXPECT_TRUE(tab.passwordField()->text().isEmpty());
    EXPECT_TRUE(delivered().empty());

    secrets.resume();
    ASSERT_TRUE(processUntil([&] { return !tab.readingPassword() && delivered().size() == 1; }));
    EXPECT_EQ(tab.passwordField()->text(), QString::fromStdString(kPassword));
    const auto mails = delivered();
    EXPECT_EQ(mails[0]["authenticated_as"], kUser);
    EXPECT_NE(mails[0]["subject"].get<std::string>().find("Battery Health"), std::string::npos);
}
