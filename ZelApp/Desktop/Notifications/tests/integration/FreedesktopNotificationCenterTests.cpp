// The notification centre against a notification service of the test's own
// on a private session bus: what the service shows, replacing and
// withdrawing, clicks and dismissals, and a bus without any service.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>

#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Json.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Desktop.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Desktop/Notifications/FreedesktopNotificationCenter.h"
#include "Platform/Testing/ChildProcess.h"

using namespace zel;

namespace {

// One private bus for the whole program: the session connection of Qt is
// made once per process.
struct PrivateBus {
    // The folder holds the bus log and the fake service's log.
    zel::testing::TempFolder folder{"zel-notify-bus."};
    zel::testing::PrivateSessionBus daemon{folder / "bus.log"};
};

// Made on first use and kept for the rest of the program.
PrivateBus& bus() {
    static PrivateBus instance;
    return instance;
}

// argc and argv are static because QCoreApplication keeps references to them for its lifetime.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "notification-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop in 20 ms slices so the centre's asynchronous replies and signals are
// handled, checking the condition after each slice; gives up after 20 seconds and returns false.
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
    }
    return false;
}

class FakeService {
public:
    // Starts the fake service script under python3 and waits up to 20 seconds for its "ready"
    // line, throwing if that line does not come.
    explicit FakeService(bool markup = true) {
        std::vector<std::string> argv{"/usr/bin/python3", ZEL_FAKE_NOTIFICATION_SERVER};
        // Makes the service one that does not list body-markup among its capabilities.
        if (!markup) argv.push_back("--no-markup");
        process_.emplace(argv, std::map<std::string, std::string>{}, bus().folder / "service.log");
        if (process_->readLine(std::chrono::seconds(20)) != "ready") throw std::runtime_error("no fake service");
    }
    ~FakeService() {
        process_.reset();
        // Wait until the bus has let the name go, so the next test starts clean.
        waitFor([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.Notifications"));
        });
    }

    // The notifications the service currently shows, as JSON objects with the fields the tests
    // read: id, summary, body and app.
    Json shown() const { return list("Shown"); }
    // The summaries of the notifications closed at a client's asking, in order.
    Json closed() const { return list("Closed"); }
    // Blocking calls on the service's test interface that make it act as if the user clicked or
    // dismissed that notification.
    void click(uint id) const { QDBusConnection::sessionBus().call(test("Click") << id); }
    void dismiss(uint id) const { QDBusConnection::sessionBus().call(test("Dismiss") << id); }

private:
    static Json list(const char* method) {
        QDBusMessage reply = QDBusConnection::sessionBus().call(test(method));
        // A failed call reads as an empty list.
        if (reply.type() != QDBusMessage::ReplyMessage) return Json::array();
        return Json::parse(reply.arguments().first().toString().toStdString());
    }
    // Builds a call to the test interface on the same service name and object path the centre
    // uses.
    static QDBusMessage test(const char* method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.zel.TestNotifications"), QString::fromUtf8(method));
    }
    std::optional<zel::testing::ChildProcess> process_;
};

class DesktopNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        // Both are made before any test touches the session connection.
        bus();
        application();
    }
    // Every response the centre reports is appended to `responses`, and its log goes to the
    // capturing sink.
    std::unique_ptr<FreedesktopNotificationCenter> makeCenter() {
        return std::make_unique<FreedesktopNotificationCenter>(
            "Veltrix", [this](const std::string& category, bool click) { responses.emplace_back(category, click); },
            log);
    }

    CapturingLogSink logSink;
    DiagnosticLog log{logSink.sink()};
    std::vector<std::pair<std::string, bool>> responses;
};

// update1 and update2 share one identifier, so either one replaces the other.
const NotificationRequest update1{"com.brennick.Zel.update-available", "Veltrix 2.1 is available", "Click",
                                  "SoftwareUpdate"};
const NotificationRequest update2{"com.brennick.Zel.update-available", "Veltrix 2.2 is available", "Click",
                                  "SoftwareUpdate"};

}  // namespace

TEST_F(DesktopNotifications, UpdateNotificationIsReplacedAndWithdrawn) {
    FakeService service;
    auto center = makeCenter();
    center->add(update1);
    center->add(update2);  // before the service has answered the first
    // Only 2.2 is shown: the first add was still waiting for capabilities, and the second add
    // replaced it in the waiting list.
    ASSERT_TRUE(waitFor([&] { return service.shown().size() == 1 && service.shown()[0]["summary"] == "Veltrix 2.2 is available"; }))
        << service.shown().dump();
    // Capabilities are now known and the entry has a service number, so this Notify replaces the
    // shown notification rather than adding one.
    center->add(update1);
    ASSERT_TRUE(waitFor([&] { return service.shown().size() == 1 && service.shown()[0]["summary"] == "Veltrix 2.1 is available"; }));
    // A different identifier makes a second notification.
    center->add({"A", "Fan Rules", "Left is being boosted", "FanRules"});
    ASSERT_TRUE(waitFor([&] { return service.shown().size() == 2; }));

    center->removeDelivered(update1.identifier);
    // Both removals reach the same code; the second finds nothing left to remove.
    center->removePending(update1.identifier);
    ASSERT_TRUE(waitFor([&] { return service.shown().size() == 1; }));
    EXPECT_EQ(service.shown()[0]["summary"], "Fan Rules");

    // Withdrawn before the service answered: it still goes away, and its
    // closing is no answer of the user's.
    center->add(update2);
    // The Notify has just been sent and not answered yet, so the entry is only marked withdrawn,
    // and the close follows the reply.
    center->removeDelivered(update2.identifier);
    // Two closes: the first from the removal above, the second this withdrawal.
    ASSERT_TRUE(waitFor([&] { return service.closed().size() == 2; })) << service.closed().dump();
    EXPECT_EQ(service.closed()[1], "Veltrix 2.2 is available");
    EXPECT_EQ(service.shown().size(), 1u) << service.shown().dump();
    // The service says "closed" in the order it closes: the user's dismissal
    // of the last one is heard after the withdrawal.
    service.dismiss(service.shown()[0]["id"].get<uint>());
    // The withdrawn notification's close matched no entry, so the only response is the dismissal.
    ASSERT_TRUE(waitFor([&] { return !responses.empty(); })) << "the dismissal was not heard";
    EXPECT_EQ(responses, (std::vector<std::pair<std::string, bool>>{{"FanRules", false}}));
}

TEST_F(DesktopNotifications, BodiesAreEscapedOnlyForServicesThatReadMarkup) {
    {
        FakeService service(true);
        auto center = makeCenter();
        // The body holds markup characters, so whether it arrives escaped shows whether escaping
        // happened.
        center->add({"1", "Battery Health", "<b>Poor</b> & failing", "BatteryHealth"});
        ASSERT_TRUE(waitFor([&] { return service.shown().size() == 1; }));
        EXPECT_EQ(service.shown()[0]["body"], "&lt;b&gt;Poor&lt;/b&gt; &amp; failing");
        EXPECT_EQ(service.shown()[0]["app"], "Veltrix");
    }
    FakeService service(false);
    auto center = makeCenter();
    center->add({"1", "Battery Health", "<b>Poor</b> & failing", "BatteryHealth"});
    ASSERT_TRUE(waitFor([&] { return service.shown().size() == 1; }));
    EXPECT_EQ(service.shown()[0]["body"], "<b>Poor</b> & failing");
}

TEST_F(DesktopNotifications, ClicksAndDismissalsReachThePresenter) {
    FakeService service;
    auto center = makeCenter();
    center->add(update1);
    center->add({"B", "Fan Rules", "x", "FanRules"});
    ASSERT_TRUE(waitFor([&] { return service.shown().size() == 2; }));
    // Notifications are listed in the order they were shown, so index 0 is the update and index 1
    // the fan rules.
    const uint updateID = service.shown()[0]["id"];
    const uint rulesID = service.shown()[1]["id"];
    service.click(updateID);
    service.dismiss(rulesID);
    ASSERT_TRUE(waitFor([&] { return responses.size() >= 2; }));
    // A click reports true and a dismissal false, each with the category the notification was
    // posted with.
    EXPECT_EQ(responses, (std::vector<std::pair<std::string, bool>>{{"SoftwareUpdate", true}, {"FanRules", false}}));

    // Through the presenter: only the click on the update notification checks.
    rt::VirtualLoop loop;
    int checks = 0;
    NotificationPresenter presenter;
    presenter.postToMain = [&](std::function<void()> f) { loop.post(std::move(f)); };
    presenter.checkForUpdates = [&] { ++checks; };
    // Feeding the recorded responses to the presenter makes exactly one update check.
    for (const auto& [category, click] : responses) presenter.didReceive(category, click, {});
    loop.runUntilIdle();
    EXPECT_EQ(checks, 1);
}

TEST_F(DesktopNotifications, WithoutAServiceTheLogSaysSoOnceAndNothingBreaks) {
    // No FakeService is running, so the bus is up but nothing owns the notification name, and each
    // call the centre makes fails.
    auto center = makeCenter();
    center->requestAuthorization();
    center->add(update1);
    center->add({"C", "Fan Rules", "x", "FanRules"});
    center->removeDelivered(update1.identifier);
    ASSERT_TRUE(waitFor([&] { return !logSink.entries().empty(); }));
    // The bus answers one connection's calls in order, and what answers the
    // centre's calls is handed over before the answer to this one returns:
    // once it is in and handed on, every failure the centre met is known.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
    // Delivers the failed replies still queued for the centre.
    QCoreApplication::processEvents();
    // Several calls failed, yet there is only one log line.
    ASSERT_EQ(logSink.entries().size(), 1u);
    EXPECT_TRUE(logSink.containsPart(DiagnosticLog::Level::notice, "Desktop notifications are unavailable"));
}

TEST_F(DesktopNotifications, TheManagersAlertsAndTheUpdateNoticeReachTheService) {
    FakeService service;
    zel::testing::TempFolder settingsFolder;
    AppSettings settings(std::make_shared<UserDefaults>("com.brennick.Zel", settingsFolder.path(),
                                                        [](std::string_view) {}));
    rt::VirtualLoop loop;
    NotificationManager::Environment e;
    e.mainLoop = &loop;
    e.settings = &settings;
    e.installedLayout = true;
    e.center = std::shared_ptr<FreedesktopNotificationCenter>(makeCenter());
    e.log = &log;
    NotificationManager manager(std::move(e));

    // The reason carries markup characters, which must arrive escaped in the body.
    manager.badShutdown("power <button>");
    manager.updateAvailable("2.1");
    ASSERT_TRUE(waitFor([&] { return service.shown().size() == 2; })) << service.shown().dump();
    EXPECT_EQ(service.shown()[0]["summary"], "Unexpected Shutdown");
    EXPECT_EQ(service.shown()[0]["body"], "Shutdown occurred because of: power &lt;button&gt;.");
    EXPECT_EQ(service.shown()[1]["summary"], "Veltrix 2.1 is available");

    manager.updateAvailable("2.2");
    // The newer update replaces the old one in its place instead of adding a third notification.
    ASSERT_TRUE(waitFor([&] { return service.shown().size() == 2 && service.shown()[1]["summary"] == "Veltrix 2.2 is available"; }));
    manager.withdrawUpdateAvailable();
    // Withdrawing the update notice leaves only the shutdown alert.
    ASSERT_TRUE(waitFor([&] { return service.shown().size() == 1; }));
    EXPECT_EQ(service.shown()[0]["summary"], "Unexpected Shutdown");
}
