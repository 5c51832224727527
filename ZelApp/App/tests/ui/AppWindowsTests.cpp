// The Qt side under a virtual display with a tray host: Qt's event loop as
// the main loop, the tray icon's tooltip following the samples, the windows
// the later views fill, and the store's changes arriving as one refresh.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QSystemTrayIcon>
#include <QWidget>

#include <filesystem>
#include <thread>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/App/AppWindows.h"
#include "ZelApp/App/QtMainLoop.h"
#include "ZelApp/Control/MacControlAdapter.h"
#include "ZelApp/Dashboard/DashboardViews.h"
#include "ZelApp/MenuBar/MenuPanel.h"
#include "ZelApp/SettingsWindow/SettingsWindow.h"
#include "ZelApp/Core/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Updates/AppUpdater.h"
#include "ZelApp/Updates/tests/support/FakeUpdaterController.h"

// The process environment, handed to every spawned child so each one sees the same PATH and
// DISPLAY.
extern char** environ;

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

// Starts a program found through PATH with its stdout and stderr sent to /dev/null. Returns -1
// when the spawn fails. The arguments are taken by value because argv needs non-const char
// pointers into them.
pid_t spawnQuiet(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp reports failure as a nonzero error number and leaves the pid unspecified, so it
    // is forced to -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stopChild(pid_t pid) {
    // Skipping 0 as well as -1 matters: kill(0, ...) would signal this test's whole process group.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Runs Qt's loop until `done` holds or `limit` passes.
bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count()) {
        // Each turn handles events for at most 50 ms, then sleeps 5 ms. With a predicate that is
        // always false, the call serves as a plain wait of `limit`.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(5ms);
    }
    // Checks the predicate once more, so the caller learns whether it held, not only that time ran
    // out.
    return done();
}

// One virtual display with a tray host and one application object for the program.
class DisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Xvfb picks a free display itself and tells which, so test
        // programs running side by side never race for a number.
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the children. The dup2 onto descriptor 3 gives
        // Xvfb a copy without that flag, and Xvfb writes its display number there.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        const char* xvfbArgs[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
        if (posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, const_cast<char**>(xvfbArgs), environ) != 0) xvfb_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        // Empty when Xvfb could not be spawned or exited before naming a display.
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        const std::string name = ":" + number;
        ::setenv("DISPLAY", name.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        // No session bus: the tray is the X11 one the tray host offers, and
        // libdbus keeps nothing alive past the test.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        // The tray host sits at the top right. The panel test relies on this when it expects the
        // panel to open under the icon.
        tray_ = spawnQuiet({"trayer", "--edge", "top", "--align", "right"});
        // Static, because QApplication keeps references to argc and argv for as long as it lives.
        static int argc = 1;
        static char arg0[] = "AppWindowsTests";
        static char* argv[] = {arg0, nullptr};
        app_ = new QApplication(argc, argv);
        // The tests open and hide windows, and none of that may end the application.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        // The main loop is closed while the application object still exists. The children are
        // stopped in reverse order of start, the tray host before its display.
        QtMainLoop::shared().close();
        delete app_;
        stopChild(tray_);
        stopChild(xvfb_);
    }

private:
    pid_t xvfb_ = -1;
    pid_t tray_ = -1;
    QApplication* app_ = nullptr;
};

// Registered during static initialisation, so googletest sets up the display before the first test
// runs.
const auto* const displayEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// The post from the other thread is queued before the join, so it is already waiting when events
// are processed. It comes first, then the 10 ms timer, then the 30 ms timer. The cancelled timer
// never fires even though its 10 ms pass.
TEST(QtMainLoopTest, PostsTimersAndCancellationRunOnTheGuiThread) {
    auto& loop = QtMainLoop::shared();
    EXPECT_TRUE(loop.isCurrent());
    std::vector<std::string> order;
    loop.postAfter(30ms, [&] { order.push_back("late"); });
    auto cancelled = loop.postAfter(10ms, [&] { order.push_back("cancelled"); });
    loop.postAfter(10ms, [&] { order.push_back("early"); });
    std::thread([&] { loop.post([&] { order.push_back(loop.isCurrent() ? "posted on the loop" : "elsewhere"); }); })
        .join();
    cancelled.cancel();
    ASSERT_TRUE(processUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"posted on the loop", "early", "late"}));

    int fired = 0;
    auto timer = loop.repeating(20ms, 0ms, [&] { ++fired; });
    ASSERT_TRUE(processUntil([&] { return fired >= 3; }));
    timer.cancel();
    // After cancel, a further 100 ms of event processing must add no more ticks.
    const int stopped = fired;
    processUntil([] { return false; }, 100ms);
    EXPECT_EQ(fired, stopped);
}

struct AppWindowsTest : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;

    // The model runs on Qt's main loop, so its sampling work advances only while processUntil
    // processes events. The log tool's path points inside the test folder at a name this code
    // never creates.
    std::unique_ptr<AppModel> makeQtModel() {
        AppModelEnvironment env;
        env.mainLoop = &QtMainLoop::shared();
        env.settings = &appSettings();
        env.hardware = hardware;
        env.system = system;
        env.smc = fans.connect();
        env.helper = std::make_unique<FakeAppHelper>(helper);
        env.read = sensors.function();
        env.logTool.path = (folder.path() / "no-log-tool").string();
        return std::make_unique<AppModel>(std::move(env));
    }
    void SetUp() override {
        // Two CPU readings, 50 and 61.4. The expected tooltip line "Highest: 61°C" and the panel's
        // "61°" both show 61.4 as 61.
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 61.4}};
        // Default seams, with no control adapter. The access-notice test builds its own store with
        // MacControlAdapter::factory.
        store = std::make_unique<Store>(makeQtModel(), StoreSeams{});
    }
};

TEST_F(AppWindowsTest, TheTrayShowsTheReadoutAndTheWindowsWaitForTheirViews) {
    AppWindows windows(*store);
    ASSERT_TRUE(processUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    EXPECT_TRUE(windows.tray()->isVisible());
    EXPECT_FALSE(windows.tray()->icon().isNull());
    auto lines = [&] { return windows.tray()->toolTip().split(QLatin1Char('\n')); };
    EXPECT_EQ(lines().value(0).toStdString(), std::string(AppBrand::name));
    EXPECT_EQ(lines().value(1), QStringLiteral("Highest: Unavailable")) << "before the first sample";

    // Each update gives one more sample, and sampleNumber counts them from 1.
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 1; }));
    ASSERT_TRUE(processUntil([&] { return lines().value(1) == QStringLiteral("Highest: 61°C"); }));
    // The tray host gives square slots: the icon is one reading at the
    // slot's height, the tooltip still speaks every reading.
    ASSERT_TRUE(processUntil([&] { return windows.tray()->geometry().isValid(); }));
    // A width under twice the height means the host gave the icon a near-square slot.
    EXPECT_LT(windows.tray()->geometry().width(), windows.tray()->geometry().height() * 2);
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 2; }));
    // A short wait after the second sample gives the icon time to be redrawn at the slot's size.
    processUntil([] { return false; }, 100ms);
    const QSize icon = windows.tray()->icon().availableSizes().value(0);
    EXPECT_LT(icon.width(), icon.height() * 2) << "one reading, not the whole readout";
    // At least three lines: the product name, the highest reading, and one or more further
    // readings.
    EXPECT_GE(lines().size(), 3) << "the tooltip keeps every reading";

    // With tempUnit set to 1, the test expects Fahrenheit: 70 × 9/5 + 32 = 158.
    appSettings().set(PlistValue(int64_t{1}), "tempUnit");
    sensors.temps = {{"Tp01", 70}};
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 3; }));
    ASSERT_TRUE(processUntil([&] { return lines().value(1) == QStringLiteral("Highest: 158°F"); }));

    EXPECT_EQ(windows.dashboard()->windowTitle().toStdString(), std::string(AppBrand::name));
    EXPECT_EQ(windows.dashboard()->size(), QSize(980, 680));
    EXPECT_FALSE(windows.dashboard()->isVisible());
    // The dashboard reads the store as it opens: the temperatures page has
    // its sensor cards.
    auto* temperatures = windows.dashboard()->findChild<QWidget*>(QStringLiteral("page-Temperatures"));
    ASSERT_NE(temperatures, nullptr);
    ASSERT_NE(windows.dashboard()->findChild<QWidget*>(QStringLiteral("dashboardView")), nullptr);
    // Child widgets are counted before opening, because the cards are built only when the
    // dashboard reads the store as it opens.
    const auto before = temperatures->findChildren<QWidget*>().size();
    windows.openDashboard();
    EXPECT_TRUE(windows.dashboard()->isVisible());
    EXPECT_GT(temperatures->findChildren<QWidget*>().size(), before);

    auto* view = new QWidget;
    windows.setDashboardContent(view);
    EXPECT_EQ(view->parentWidget(), windows.dashboard());
    // One layout item after the call shows that the content replaced the placeholder instead of
    // being added beside it.
    EXPECT_EQ(windows.dashboard()->layout()->count(), 1);
}

// The dot and the spoken "Update available" come and go with the waiting
// update as the updater announces it, without waiting for a sample.
TEST_F(AppWindowsTest, TheTrayShowsAWaitingUpdate) {
    AppWindows windows(*store);
    // The tray needs a geometry and the model a first sample, so that the icon has its normal
    // width before it is measured.
    ASSERT_TRUE(processUntil([&] { return windows.tray()->geometry().isValid(); }));
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 1; }));
    AppUpdater::Environment environment;
    environment.mainLoop = &QtMainLoop::shared();
    // A fake controller stands in for the real updater backend, so no network is involved.
    environment.makeController = [](update::UserDriverDelegate*) {
        return std::make_unique<zel::test::FakeUpdaterController>();
    };
    AppUpdater updater(std::move(environment));
    windows.followUpdates(updater);
    processUntil([] { return false; }, 100ms);

    const auto lastLine = [&] { return windows.tray()->toolTip().split(QLatin1Char('\n')).last(); };
    const auto iconWidth = [&] { return windows.tray()->icon().availableSizes().value(0).width(); };
    EXPECT_NE(lastLine(), QStringLiteral("Update available"));
    const int plain = iconWidth();

    // pendingUpdateVersion is expected to take the display version "2.1", not "210".
    const update::AppcastItem item{.version = "210", .displayVersion = "2.1"};
    // No events are processed between this call and the checks, so the tooltip and the icon must
    // change synchronously when the update is announced.
    updater.reminders().willHandleShowingUpdate(false, item);
    ASSERT_EQ(updater.pendingUpdateVersion, "2.1");
    EXPECT_EQ(lastLine(), QStringLiteral("Update available"));
    EXPECT_GT(iconWidth(), plain) << "the dot takes its room";

    // Once the user has seen the update, the last line and the icon width return to how they were
    // before.
    updater.reminders().didReceiveUserAttention(item);
    EXPECT_NE(lastLine(), QStringLiteral("Update available"));
    EXPECT_EQ(iconWidth(), plain);
}

TEST_F(AppWindowsTest, ThePanelOpensUnderTheTrayIconAndItsButtonsOpenTheWindows) {
    AppWindows windows(*store);
    ASSERT_TRUE(processUntil([&] { return windows.tray()->geometry().isValid(); }));
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 1; }));

    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    const QRect icon = windows.tray()->geometry();
    const QRect panel = windows.panel()->frameGeometry();
    // frameGeometry includes any window frame. The panel must start at most 12 px below the icon's
    // bottom and overlap the icon horizontally.
    EXPECT_EQ(panel.width(), 380);
    EXPECT_GE(panel.top(), icon.bottom()) << "under the icon of a tray at the top";
    EXPECT_LE(panel.top() - icon.bottom(), 12);
    EXPECT_LE(panel.left(), icon.right());
    EXPECT_GE(panel.right(), icon.left());
    EXPECT_EQ(windows.menuPanel()->hottestReading()->text(), QStringLiteral("61°")) << "read from the store as it opens";

    // The button hides the panel and opens the settings window without any event processing in
    // between.
    windows.menuPanel()->settingsButton()->click();
    EXPECT_FALSE(windows.panel()->isVisible());
    EXPECT_TRUE(windows.settings()->isVisible());
    ASSERT_NE(windows.generalSettings(), nullptr);
    EXPECT_EQ(windows.settingsWindow()->tabContent(SettingsTab::general), windows.generalSettings());
    for (auto tab : {SettingsTab::fanControl, SettingsTab::menuBar, SettingsTab::logging})
        EXPECT_NE(windows.settingsWindow()->tabContent(tab), nullptr) << static_cast<int>(tab);

    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    windows.menuPanel()->dashboardButton()->click();
    EXPECT_FALSE(windows.panel()->isVisible());
    EXPECT_TRUE(windows.dashboard()->isVisible());

    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    // Toggling while the panel is shown hides it at once.
    windows.toggleMenuBarPanel();
    EXPECT_FALSE(windows.panel()->isVisible());
}

// Wherever fans are shown or controlled, the dashboard says that it only
// monitors while the helper does not run, and stops saying so once it runs.
TEST_F(AppWindowsTest, EveryFanPageShowsTheAccessNoticeWhileTheHelperDoesNotRun) {
    // With the control adapter, as in the program: the configuration pages are there.
    StoreSeams seams;
    // The control adapter adds the configuration pages, which the fan pages below need.
    seams.makeControl = MacControlAdapter::factory();
    store = std::make_unique<Store>(makeQtModel(), std::move(seams));
    AppWindows windows(*store);
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 1; }));
    ASSERT_FALSE(store->model().helperState.isRunning());
    windows.openDashboard();
    auto* view = windows.dashboard()->findChild<DashboardView*>();
    ASSERT_NE(view, nullptr);
    const auto notice = [&](DashboardPage page) {
        view->selectPage(page);
        // Selecting a page may build it; processing events lets that happen before the notice is
        // looked for.
        QCoreApplication::processEvents();
        return view->pageWidget(page)->findChild<QWidget*>(QStringLiteral("monitoringOnlyNotice"));
    };
    const DashboardPage fanPages[] = {DashboardPage::overview, DashboardPage::fans, DashboardPage::rules,
                                      DashboardPage::profiles, DashboardPage::curves};
    for (const auto page : fanPages) {
        auto* card = notice(page);
        ASSERT_NE(card, nullptr) << rawValue(page);
        EXPECT_TRUE(card->isVisible()) << rawValue(page);
    }
    // The temperatures and diagnostics pages neither show nor control fans, so they have no
    // notice.
    for (const auto page : {DashboardPage::temperatures, DashboardPage::diagnostics})
        EXPECT_EQ(notice(page), nullptr) << rawValue(page);

    store->model().helperState = HelperInstaller::State::running(4);
    // bumpRevision is what tells the views that helperState changed. Each notice is then expected
    // to hide after events are processed.
    store->bumpRevision();
    for (const auto page : fanPages) {
        auto* card = notice(page);
        ASSERT_TRUE(processUntil([&] { return !card->isVisible(); })) << rawValue(page);
    }
}

TEST_F(AppWindowsTest, ManyChangesInOneTurnBecomeOneRefresh) {
    StoreSignals signals(*store);
    int refreshes = 0, changes = 0;
    QObject::connect(&signals, &StoreSignals::refresh, [&] { ++refreshes; });
    QObject::connect(&signals, &StoreSignals::changed, [&](int) { ++changes; });
    // The tick and two setters each report their changes at once, and the test expects at least
    // four change signals in all. The single refresh is held until the event loop runs.
    store->tick();
    store->setShowSetup(!store->showSetup());
    store->setCoolingDraftName("Quiet");
    EXPECT_EQ(refreshes, 0);
    processUntil([&] { return refreshes > 0; });
    // An extra 50 ms of processing would catch a second refresh if one had been queued.
    processUntil([] { return false; }, 50ms);
    EXPECT_EQ(refreshes, 1);
    EXPECT_GE(changes, 4);
}

}  // namespace
