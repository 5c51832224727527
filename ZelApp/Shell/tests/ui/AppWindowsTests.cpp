// The Qt side under a virtual display with a tray host: Qt's event loop as
// the main loop, the tray icon's tooltip following the samples, the windows
// the later views fill, and the store's changes arriving as one refresh.
#include <gtest/gtest.h>

#include <functional>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <QListWidget>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <QGuiApplication>
#include <QKeyEvent>
#include <xcb/xcb.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "FanUI/Views/Alerts.h"
#include "FanUI/Views/Sheets.h"
#include "ZelApp/Shell/AppControl.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/Dashboard/ConfigurationPages.h"
#include "ZelApp/Views/Setup/SetupViews.h"

#include "RemoteControl/AppBrand.h"
#include "FanUI/Views/Alerts.h"
#include "ZelApp/Shell/AppControl.h"
#include "ZelApp/Shell/AppWindows.h"
#include "ZelApp/Shell/QtMainLoop.h"
#include "Platform/Testing/Program.h"
#include "ZelApp/Shell/tests/support/QtDesktop.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Views/Dashboard/DashboardPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"
#include "ZelApp/Views/Settings/SettingsWindow.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Updates/AppUpdater.h"
#include "ZelApp/Core/Updates/tests/support/FakeUpdaterController.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

// A virtual display with a tray host, without a session bus.
const auto* const desktop = ::testing::AddGlobalTestEnvironment(new QtDesktop({.trayHost = true}));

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
    const int stopped = fired;
    processUntil([] { return false; }, 100ms);
    EXPECT_EQ(fired, stopped);
}

// At the program's end the loop runs what is posted already, then until a
// condition holds or its deadline passes, and once closed takes nothing
// more: a late completion through its handle (a blocking job still running)
// finds it gone.
TEST(QtMainLoopTest, TheEndRunsWhatIsPostedAndTheClosedLoopTakesNothingMore) {
    QtMainLoop loop;
    const auto in = [](std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; };
    int ran = 0;
    loop.post([&] { ++ran; });
    EXPECT_TRUE(loop.runUntil([] { return true; }, in(5s)));
    EXPECT_EQ(ran, 1);
    bool later = false;
    loop.postAfter(30ms, [&] { later = true; });
    EXPECT_TRUE(loop.runUntil([&] { return later; }, in(30s)));
    EXPECT_FALSE(loop.runUntil([] { return false; }, in(20ms)));

    const auto handle = loop.handle();
    loop.close();
    EXPECT_FALSE(handle.post([&] { ++ran; }));
    loop.post([&] { ++ran; });
    processUntil([] { return false; }, 50ms);
    EXPECT_EQ(ran, 1);
}

struct AppWindowsTest : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;

    std::unique_ptr<AppModel> makeQtModel() { return makeModel(&QtMainLoop::shared()); }
    void SetUp() override {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 61.4}};
        store = std::make_unique<Store>(makeQtModel(), StoreSeams{});
    }

    // A store that drives the fans through the control adapter, as the
    // program's does; `prepare` runs before any window is made.
    void useControllingStore(const std::function<void()>& prepare = {}) {
        StoreSeams seams;
        seams.makeControl = MacControlAdapter::factory();
        store = std::make_unique<Store>(makeQtModel(), std::move(seams));
        if (prepare) prepare();
    }
};

// The windows with the tray, its mode menu and the real alerts, as the
// program puts them together, past the tray's showing and the first sample.
struct LiveShell {
    explicit LiveShell(Store& store) : windows(store), shell(windows), alerts(shell), modes(store) {
        store.setAlertPresenter(&alerts);
        modes.beforeManual = [this] { windows.showMenuBarPanel(); };
        windows.setTrayMenu(modes.menu());
    }

    ::testing::AssertionResult ready(Store& store) {
        if (!processUntil([&] { return windows.tray()->geometry().isValid(); }))
            return ::testing::AssertionFailure() << "the tray icon never showed";
        store.model().update();
        if (!processUntil([&] { return store.model().sampleNumber() == 1; }))
            return ::testing::AssertionFailure() << "no first sample";
        return ::testing::AssertionSuccess();
    }

    AppWindows windows;
    QtAppShell shell;
    ShellAlertPresenter alerts;
    ModeMenu modes;
};

TEST_F(AppWindowsTest, TheTrayShowsTheReadoutAndTheWindowsWaitForTheirViews) {
    AppWindows windows(*store);
    ASSERT_TRUE(processUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    EXPECT_TRUE(windows.tray()->isVisible());
    EXPECT_FALSE(windows.tray()->icon().isNull());
    auto lines = [&] { return windows.tray()->toolTip().split(QLatin1Char('\n')); };
    EXPECT_EQ(lines().value(0).toStdString(), std::string(AppBrand::name));
    EXPECT_EQ(lines().value(1), QStringLiteral("Highest: Unavailable")) << "before the first sample";

    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 1; }));
    ASSERT_TRUE(processUntil([&] { return lines().value(1) == QStringLiteral("Highest: 61°C"); }));
    // The tray host gives square slots: the icon is one reading at the
    // slot's height, the tooltip still speaks every reading.
    ASSERT_TRUE(processUntil([&] { return windows.tray()->geometry().isValid(); }));
    EXPECT_LT(windows.tray()->geometry().width(), windows.tray()->geometry().height() * 2);
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 2; }));
    processUntil([] { return false; }, 100ms);
    const QSize icon = windows.tray()->icon().availableSizes().value(0);
    EXPECT_LT(icon.width(), icon.height() * 2) << "one reading, not the whole readout";
    EXPECT_GE(lines().size(), 3) << "the tooltip keeps every reading";

    appSettings().set(PlistValue(int64_t{1}), settingsKey::tempUnit);
    sensors.temps = {{"Tp01", 70}};
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 3; }));
    ASSERT_TRUE(processUntil([&] { return lines().value(1) == QStringLiteral("Highest: 158°F"); }));

    EXPECT_EQ(windows.dashboard()->windowTitle().toStdString(), std::string(AppBrand::name));
    EXPECT_EQ(windows.dashboard()->size(), QSize(980, 680));
    EXPECT_FALSE(windows.dashboard()->isVisible());
    // The dashboard reads the store as it opens: the page it opens on has
    // its sensor-group cards.
    auto* overview = windows.dashboard()->findChild<QWidget*>(QStringLiteral("page-Overview"));
    ASSERT_NE(overview, nullptr);
    ASSERT_NE(windows.dashboard()->findChild<QWidget*>(QStringLiteral("dashboardView")), nullptr);
    const auto before = overview->findChildren<QWidget*>().size();
    windows.openDashboard();
    EXPECT_TRUE(windows.dashboard()->isVisible());
    EXPECT_GT(overview->findChildren<QWidget*>().size(), before);

    auto* view = new QWidget;
    windows.setDashboardContent(view);
    EXPECT_EQ(view->parentWidget(), windows.dashboard());
    EXPECT_EQ(windows.dashboard()->layout()->count(), 1);
}

// The dot and the spoken "Update available" come and go with the waiting
// update as the updater announces it, without waiting for a sample.
TEST_F(AppWindowsTest, TheTrayShowsAWaitingUpdate) {
    AppWindows windows(*store);
    ASSERT_TRUE(processUntil([&] { return windows.tray()->geometry().isValid(); }));
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 1; }));
    AppUpdater::Environment environment;
    environment.mainLoop = &QtMainLoop::shared();
    environment.makeController = [](update::UserDriverDelegate*) {
        return std::make_unique<zel::test::FakeUpdaterController>();
    };
    AppUpdater updater(std::move(environment));
    windows.followUpdates(updater);
    processUntil([] { return false; }, 100ms);

    const auto lastLine = [&] { return windows.tray()->toolTip().split(QLatin1Char('\n')).last(); };
    // The readout's image as the tray has it: wider for the dot in a wide
    // slot, the dot in its corner in a square one.
    const auto icon = [&] {
        const QIcon shown = windows.tray()->icon();
        return shown.pixmap(shown.availableSizes().value(0)).toImage();
    };
    EXPECT_NE(lastLine(), QStringLiteral("Update available"));
    const QImage plain = icon();

    const update::AppcastItem item{.version = "210", .displayVersion = "2.1"};
    updater.reminders().willHandleShowingUpdate(false, item);
    ASSERT_EQ(updater.pendingUpdateVersion, "2.1");
    EXPECT_EQ(lastLine(), QStringLiteral("Update available"));
    EXPECT_NE(icon(), plain) << "the dot is drawn";

    updater.reminders().didReceiveUserAttention(item);
    EXPECT_NE(lastLine(), QStringLiteral("Update available"));
    EXPECT_EQ(icon(), plain);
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
    EXPECT_EQ(panel.width(), 380);
    EXPECT_GE(panel.top(), icon.bottom()) << "under the icon of a tray at the top";
    EXPECT_LE(panel.top() - icon.bottom(), 12);
    EXPECT_LE(panel.left(), icon.right());
    EXPECT_GE(panel.right(), icon.left());
    EXPECT_EQ(windows.menuPanel()->hottestReading()->text(), QStringLiteral("61°")) << "read from the store as it opens";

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
    windows.toggleMenuBarPanel();
    EXPECT_FALSE(windows.panel()->isVisible());

    // The tray's menu opens under the icon too, not over it at the pointer.
    QMenu menu;
    menu.addAction(QStringLiteral("System"));
    windows.setTrayMenu(&menu);
    Q_EMIT windows.tray()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    QCursor::setPos(icon.center());
    Q_EMIT windows.tray()->activated(QSystemTrayIcon::Context);
    ASSERT_TRUE(processUntil([&] { return menu.isVisible(); }));
    EXPECT_FALSE(windows.panel()->isVisible()) << "one of the two at a time";
    EXPECT_GE(menu.geometry().top(), icon.bottom());
    EXPECT_FALSE(menu.geometry().intersects(icon));
    menu.hide();

    // As every tray menu of the desktop, it ends with the program's Quit
    // after a separator, and Quit ends the program.
    const auto items = menu.actions();
    ASSERT_GE(items.size(), 3);
    EXPECT_TRUE(items[items.size() - 2]->isSeparator());
    QAction* quit = items.back();
    EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
    QTimer::singleShot(0, quit, &QAction::trigger);
    // A bound, should Quit not end the loop.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

// Whatever the screen leaves the panel under the icon, it is no taller.
TEST_F(AppWindowsTest, ThePanelIsNoTallerThanTheScreenLeavesIt) {
    AppWindows windows(*store);
    ASSERT_TRUE(processUntil([&] { return windows.tray()->geometry().isValid(); }));
    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    const QRect area = windows.panel()->screen()->availableGeometry();
    EXPECT_GT(windows.menuPanel()->heightLimit(), 0);
    EXPECT_LE(windows.menuPanel()->heightLimit(), area.height());
    EXPECT_TRUE(area.contains(windows.panel()->frameGeometry()));
    windows.toggleMenuBarPanel();
}

// A screen reader that lists the application's windows finds the open
// panel (a popup, which Qt lists nowhere by itself) with its controls, each
// where it is on the screen, the list of all sensors opened too; a closed
// panel is no longer listed.
TEST_F(AppWindowsTest, TheOpenPanelIsAmongTheAccessibleWindowsWhereItIsOnTheScreen) {
    LiveShell live(*store);
    ASSERT_TRUE(live.ready(*store));
    auto& windows = live.windows;
    const auto panelInterface = []() -> QAccessibleInterface* {
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        for (int i = 0; application && i < application->childCount(); ++i)
            if (QAccessibleInterface* child = application->child(i); child && child->object() &&
                child->object()->objectName() == QStringLiteral("menuPanel"))
                return child;
        return nullptr;
    };
    EXPECT_EQ(panelInterface(), nullptr) << "closed: not listed";
    windows.menuPanel()->setShowsAllSensors(true);
    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    processUntil([] { return false; }, 300ms);
    QAccessibleInterface* panel = panelInterface();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->rect(), windows.panel()->geometry());
    int named = 0;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            if (!child) continue;
            auto* widget = qobject_cast<QWidget*>(child->object());
            if (widget && widget->isVisible() && !widget->visibleRegion().isEmpty()) {
                if (!child->text(QAccessible::Name).isEmpty()) ++named;
                // Within the widget and the panel, and over all of it that
                // is drawn (a row the list's viewport cuts, the part shown).
                const QRect whole(widget->mapToGlobal(QPoint(0, 0)), widget->size());
                const QRect drawn = widget->visibleRegion().boundingRect().translated(whole.topLeft());
                const QRect r = child->rect();
                EXPECT_TRUE(whole.contains(r) && panel->rect().contains(r) && r.contains(drawn))
                    << child->text(QAccessible::Name).toStdString() << " (" << widget->metaObject()->className()
                    << ") at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
                EXPECT_FALSE(child->state().offscreen) << child->text(QAccessible::Name).toStdString();
            }
            walk(child);
        }
    };
    walk(panel);
    EXPECT_GT(named, 10) << "its controls, by their names";
    windows.toggleMenuBarPanel();
    EXPECT_EQ(panelInterface(), nullptr) << "closed again: not listed";
}

// What a screen reader lists as showing lies inside its window, at the
// scale the display has and at 1.75: the windows' widgets, and the parts Qt
// lists that are no widgets (the dashboard's sidebar pages, the settings'
// tabs); a closed pop-up's list is no part of it. Qt takes its scale once
// per process: each scale but this process's own runs in a child of this
// program.
TEST_F(AppWindowsTest, AtEveryScaleWhatShowsIsInsideItsWindow) {
    static const char* const childMark = "ZEL_TEST_SCALED_CHILD";
    if (!std::getenv(childMark))
        for (const char* scale : {"1.75"}) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            const auto run = runProgram(
                {"/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                environmentWith({{"QT_SCALE_FACTOR", scale}, {childMark, "1"}}));
            EXPECT_EQ(run.status, 0) << "at scale " << scale << ":\n" << run.out << run.err;
        }
    AppWindows windows(*store);
    store->setShowSetup(false);
    ASSERT_TRUE(processUntil([&] { return windows.tray()->geometry().isValid(); }));
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 1; }));
    const std::string scale = std::getenv("QT_SCALE_FACTOR") ? std::getenv("QT_SCALE_FACTOR") : "1";
    const struct {
        const char* name;
        std::function<void()> open;
        QWidget* window;
        bool hasParts;  // lists parts that are no widgets among what shows
    } cases[] = {
        {"dashboard", [&] { windows.openDashboard(); }, windows.dashboard(), true},
        {"settings", [&] { windows.openSettings(); }, windows.settings(), true},
        {"panel", [&] { windows.toggleMenuBarPanel(); }, windows.panel(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at scale " + scale);
        c.open();
        ASSERT_TRUE(processUntil([&] { return c.window->isVisible(); }));
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(c.window);
        ASSERT_NE(window, nullptr);
        const qreal ratio = c.window->windowHandle()->devicePixelRatio();
        // What the window reports follows its placement on the display, which
        // comes when the display's answer does.
        EXPECT_TRUE(processUntil([&] {
            return c.window->isVisible() && window->rect().size() == (QSizeF(c.window->size()) * ratio).toSize();
        })) << "visible " << c.window->isVisible();
        EXPECT_EQ(window->rect().size(), (QSizeF(c.window->size()) * ratio).toSize());
        // Rounding to whole pixels may reach one past the window's edge.
        const QRect inside = window->rect().adjusted(-1, -1, 1, 1);
        int showing = 0, parts = 0;
        std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
            for (int i = 0; depth < 40 && i < node->childCount(); ++i) {
                QAccessibleInterface* child = node->child(i);
                if (!child) continue;
                const QAccessible::State state = child->state();
                if (!state.invisible && !state.offscreen) {
                    ++showing;
                    if (!child->object()) ++parts;
                    const QRect r = child->rect();
                    EXPECT_TRUE(inside.contains(r))
                        << child->text(QAccessible::Name).toStdString() << " ("
                        << (child->object() ? child->object()->metaObject()->className() : "a part") << ", role "
                        << child->role() << ") at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                        << ", window " << inside.x() << "," << inside.y() << " " << inside.width() << "x"
                        << inside.height();
                }
                walk(child, depth + 1);
            }
        };
        walk(window, 0);
        EXPECT_GT(showing, 10);
        if (c.hasParts) EXPECT_GT(parts, 0) << "the sidebar's pages or the tabs";
        c.window->hide();
        // The next window opens once this one has given up the focus: a
        // pop-up opened before that closes as the focus leaves.
        processUntil([&] { return QApplication::activeWindow() == nullptr; }, 2s);
    }
}

// The Manual question, asked from the panel's switcher and from the tray
// menu, opens over the panel, which stays open behind it and after it; with
// the question answered, nothing of it is left: the panel closes and opens
// again, and so does the tray menu.
TEST_F(AppWindowsTest, TheManualQuestionOpensOverThePanelWhichStaysOpen) {
    useControllingStore([&] { store->model().helperState = HelperInstaller::State::running(4); });
    LiveShell live(*store);
    ASSERT_TRUE(live.ready(*store));
    auto& windows = live.windows;
    auto& modes = live.modes;

    // While the question is open: where it is, and whether the panel is.
    struct Seen {
        QRect alert, panel;
        bool panelShown = false;
        // Among the application's accessible children, where a screen
        // reader lists the windows.
        bool panelListed = false, alertListed = false;
    };
    const auto listed = [](QWidget* window) {
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        for (int i = 0; application && i < application->childCount(); ++i)
            if (QAccessibleInterface* child = application->child(i); child && child->object() == window)
                return application->indexOfChild(child) == i;
        return false;
    };
    const auto answerWhenAsked = [&](std::optional<Seen>& seen) {
        auto* timer = new QTimer(windows.panel());
        QObject::connect(timer, &QTimer::timeout, [&seen, &windows, timer, &listed] {
            FanAlert* alert = FanAlert::current();
            if (!alert || !alert->isVisible()) return;
            seen = Seen{alert->frameGeometry(), windows.panel()->frameGeometry(), windows.panel()->isVisible(),
                        listed(windows.panel()), listed(alert->window())};
            timer->stop();
            timer->deleteLater();
            alert->finish(1);  // Cancel
        });
        timer->start(20);
    };
    const auto checkQuestion = [&](const std::optional<Seen>& seen, const char* from) {
        ASSERT_TRUE(seen) << from << ": no question";
        EXPECT_TRUE(seen->panelShown) << from << ": the panel stays open behind the question";
        EXPECT_TRUE(seen->panelListed) << from << ": the panel among the application's accessible children";
        EXPECT_TRUE(seen->alertListed) << from << ": the question among them too";
        EXPECT_TRUE(seen->panel.contains(seen->alert.center())) << from << ": over the panel";
        EXPECT_TRUE(windows.panel()->isVisible()) << from << ": the panel stays open after it";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << from;
        EXPECT_EQ(FanAlert::current(), nullptr) << from;
        // The panel closes and opens again, and the tray menu opens.
        windows.toggleMenuBarPanel();
        EXPECT_FALSE(windows.panel()->isVisible()) << from;
        windows.toggleMenuBarPanel();
        EXPECT_TRUE(processUntil([&] { return windows.panel()->isVisible(); })) << from;
        windows.toggleMenuBarPanel();
        QCursor::setPos(windows.tray()->geometry().center());
        Q_EMIT windows.tray()->activated(QSystemTrayIcon::Context);
        EXPECT_TRUE(processUntil([&] { return modes.menu()->isVisible(); })) << from;
        modes.menu()->hide();
    };

    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    std::optional<Seen> fromPanel;
    answerWhenAsked(fromPanel);
    windows.menuPanel()->modeSwitcher()->button(ControlMode::manual)->click();
    checkQuestion(fromPanel, "from the panel");

    std::optional<Seen> fromMenu;
    answerWhenAsked(fromMenu);
    for (QAction* action : modes.menu()->actions())
        if (action->text() == QStringLiteral("Manual")) action->trigger();
    ASSERT_TRUE(processUntil([&] { return fromMenu.has_value(); }));
    processUntil([] { return false; }, 100ms);
    checkQuestion(fromMenu, "from the tray menu");
    EXPECT_EQ(MacControlAdapter::of(*store).readSettings().mode, ControlMode::automatic) << "both cancelled";
}

// Wherever fans are shown or controlled, the dashboard says that it only
// monitors while the helper does not run, and stops saying so once it runs.
TEST_F(AppWindowsTest, EveryFanPageShowsTheAccessNoticeWhileTheHelperDoesNotRun) {
    // With the control adapter, as in the program: the configuration pages are there.
    StoreSeams seams;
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
    for (const auto page : {DashboardPage::temperatures, DashboardPage::diagnostics})
        EXPECT_EQ(notice(page), nullptr) << rawValue(page);

    store->model().helperState = HelperInstaller::State::running(4);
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
    store->tick();
    store->setShowSetup(!store->showSetup());
    store->setCoolingDraftName("Quiet");
    // Queued behind whatever those changes queued: once it has run, every
    // refresh they asked for has come.
    bool behind = false;
    QTimer::singleShot(0, [&] { behind = true; });
    EXPECT_EQ(refreshes, 0);
    ASSERT_TRUE(processUntil([&] { return behind; }));
    EXPECT_EQ(refreshes, 1);
    EXPECT_GE(changes, 4);
}

// A minimized dashboard is out of sight like a closed one: samples pass it
// by, and it shows the latest as it comes back.
TEST_F(AppWindowsTest, AMinimizedDashboardCatchesUpAsItComesBack) {
    AppWindows windows(*store);
    windows.openDashboard();
    auto* view = windows.dashboard()->findChild<DashboardView*>(QStringLiteral("dashboardView"));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->selectedPage(), DashboardPage::overview);
    OverviewPage* overview = view->overviewPage();
    ASSERT_TRUE(overview->model().isLoading);

    // Made after the windows' own, so its refresh after the sample comes
    // after theirs: the one that would have drawn the sample.
    StoreSignals after(*store);
    bool refreshedWithTheSample = false;
    QObject::connect(&after, &StoreSignals::refresh, [&] {
        if (store->model().sampleNumber() == 1) refreshedWithTheSample = true;
    });
    windows.dashboard()->setWindowState(Qt::WindowMinimized);
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return refreshedWithTheSample; }));
    EXPECT_TRUE(overview->model().isLoading) << "minimized: no sample taken";

    windows.dashboard()->setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(overview->model().isLoading);
    EXPECT_EQ(overview->tile(0)->readingText()->text(), "61°");
}

// Whatever the user, the periodic checks and other programs do in whatever
// order, a window shows at most one sheet, only the user (or the sheet's own
// completion) ends one, and once none is open a new sheet, the panel and the
// tray menu all open again. Seeded sequences on the real windows; a failing
// sequence prints its seed (ZEL_SHEET_SEED replays one).
// Whether `upper` stands above `lower` on the display: without a window
// manager, the stacking is what the program made it.
bool standsAbove(const QWidget* upper, const QWidget* lower) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return true;
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return true;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    int upperAt = -1, lowerAt = -1;
    // Bottom-most first.
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        if (children[i] == upper->winId()) upperAt = i;
        if (children[i] == lower->winId()) lowerAt = i;
    }
    std::free(tree);
    return upperAt > lowerAt;
}

// Esc as the sheet receives it from the keyboard.
void pressEscape(QWidget* sheet) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(sheet, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(sheet, &release);
}

struct SheetSequence {
    AppWindows& windows;
    Store& store;
    QMenu& trayMenu;
    std::mt19937 random;
    std::vector<std::string> steps;

    DashboardView* view() { return windows.dashboard()->findChild<DashboardView*>(); }
    FanConfigurationsPage* page(DashboardPage which) {
        return qobject_cast<FanConfigurationsPage*>(view()->pageWidget(which));
    }
    std::vector<FanSheet*> shownSheets() {
        std::vector<FanSheet*> shown;
        for (auto* sheet : windows.dashboard()->findChildren<FanSheet*>(Qt::FindDirectChildrenOnly))
            if (sheet->isVisible()) shown.push_back(sheet);
        return shown;
    }
    FanSheet* sheet() {
        const auto shown = shownSheets();
        return shown.empty() ? nullptr : shown.back();
    }
    // The answer the next question gets, drawn with the step that may ask it.
    int answer = 0;

    void settle() { processUntil([] { return false; }, std::chrono::milliseconds(15)); }
    bool openNew(DashboardPage which) {
        // A window under its sheet takes no click.
        if (sheet()) return false;
        view()->selectPage(which);
        settle();
        auto* button = page(which)->newButton();
        if (!button->isVisible() || !button->isEnabled()) return false;
        button->click();
        settle();
        return true;
    }
    void pickInPanel(ControlMode mode) {
        if (!windows.panel()->isVisible()) windows.toggleMenuBarPanel();
        settle();
        for (auto* button : windows.menuPanel()->modeSwitcher()->findChildren<ModeButton*>())
            if (button->mode() == mode && button->isEnabled()) {
                answer = static_cast<int>(random() % 2);
                button->click();
            }
        settle();
    }
    void pickInTrayMenu(int index) {
        const auto actions = trayMenu.actions();
        if (index >= actions.size() || actions[index]->isSeparator()) return;
        answer = static_cast<int>(random() % 2);
        actions[index]->trigger();
        settle();
    }

    void step() {
        QPointer<FanSheet> shown = sheet();
        const bool hadSheet = shown;
        switch (random() % 13) {
        case 0: steps.push_back("New Curve"); openNew(DashboardPage::curves); break;
        case 1: steps.push_back("New Profile"); openNew(DashboardPage::profiles); break;
        case 2:
            steps.push_back("setup asked for");
            store.setShowSetup(true);
            break;
        case 3:
            steps.push_back("Esc on the sheet");
            if (shown) pressEscape(shown);
            break;
        case 4:
            steps.push_back("Cancel or Save");
            for (auto which : {DashboardPage::curves, DashboardPage::profiles})
                if (auto* editor = page(which)->editor(); editor && shown && editor->window() == shown)
                    (random() % 2 ? editor->cancelButton() : static_cast<QAbstractButton*>(editor->saveButton()))->click();
            if (auto* setup = qobject_cast<SetupSheet*>(shown.data())) setup->view()->primaryButton()->click();
            break;
        case 5: steps.push_back("panel open or closed"); windows.toggleMenuBarPanel(); break;
        case 6: {
            const auto mode = static_cast<ControlMode>(random() % 4);
            steps.push_back("mode " + std::to_string(static_cast<int>(mode)) + " in the panel");
            pickInPanel(mode);
            break;
        }
        case 7: {
            const int index = static_cast<int>(random() % 4);
            steps.push_back("mode " + std::to_string(index) + " in the tray menu");
            pickInTrayMenu(index);
            break;
        }
        case 8:
            steps.push_back("another program changed the settings");
            store.model().settings().set(PlistValue(static_cast<int64_t>(random() % 2)), settingsKey::tempUnit);
            store.bumpRevision();
            break;
        case 9:
            steps.push_back("a sample");
            store.model().update();
            break;
        case 10:
            steps.push_back("the helper check");
            store.model().helperState = random() % 2 ? HelperInstaller::State::running(4)
                                                     : HelperInstaller::State::notRegistered();
            store.bumpRevision();
            break;
        case 11: steps.push_back("Dashboard from the panel");
            if (!windows.panel()->isVisible()) windows.toggleMenuBarPanel();
            settle();
            windows.menuPanel()->dashboardButton()->click();
            break;
        default:
            steps.push_back("time passes");
            processUntil([] { return false; }, std::chrono::milliseconds(60));
            break;
        }
        settle();
        if (hadSheet && (!shown || !shown->isVisible())) {
            const std::string& last = steps.back();
            const bool user = last == "Esc on the sheet" || last == "Cancel or Save";
            EXPECT_TRUE(user) << "a sheet ended by \"" << last << "\"";
        }
    }

    // What must hold after every step.
    void checkInvariant() {
        ASSERT_LE(shownSheets().size(), 1u) << "two sheets on one window";
        if (FanSheet* shown = sheet()) {
            // In sight over its window, where the user can end it.
            ASSERT_TRUE(processUntil([&] { return standsAbove(shown, windows.dashboard()); },
                                     std::chrono::seconds(1)))
                << "the window covers its own sheet";
            return;
        }
        // The setup, once asked for, shows as soon as the window is free.
        if (store.showSetup() && windows.dashboard()->isVisible()) {
            ASSERT_TRUE(processUntil([&] { return sheet() != nullptr; }, std::chrono::seconds(2)))
                << "the setup asked for never shows";
            return;
        }
        // No sheet: "New Curve" opens one, which Esc ends.
        ASSERT_TRUE(openNew(DashboardPage::curves) || !page(DashboardPage::curves)->newButton()->isEnabled());
        if (page(DashboardPage::curves)->newButton()->isEnabled()) {
            ASSERT_TRUE(processUntil([&] { return sheet() != nullptr; }, std::chrono::seconds(2)))
                << "\"New Curve\" opened no sheet";
            pressEscape(sheet());
            ASSERT_TRUE(processUntil([&] { return sheet() == nullptr; }, std::chrono::seconds(2)));
            settle();
            // A sheet can be opened again once that one ended.
            ASSERT_TRUE(page(DashboardPage::curves)->editor() == nullptr);
        }
        // The panel opens and closes.
        if (windows.panel()->isVisible()) windows.toggleMenuBarPanel();
        windows.toggleMenuBarPanel();
        ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }, std::chrono::seconds(2)))
            << "the panel did not open";
        windows.toggleMenuBarPanel();
        ASSERT_FALSE(windows.panel()->isVisible());
        // The tray menu opens.
        Q_EMIT windows.tray()->activated(QSystemTrayIcon::Context);
        ASSERT_TRUE(processUntil([&] { return trayMenu.isVisible(); }, std::chrono::seconds(2)))
            << "the tray menu did not open";
        trayMenu.hide();
        settle();
    }
};

TEST_F(AppWindowsTest, SeededSequencesKeepOneSheetPerWindowAndEverythingOpening) {
    useControllingStore([&] { appSettings().set(PlistValue(true), settingsKey::setupDeferred); });
    LiveShell live(*store);
    ASSERT_TRUE(live.ready(*store));
    auto& windows = live.windows;
    auto& modes = live.modes;
    windows.openDashboard();
    ASSERT_TRUE(processUntil([&] { return windows.dashboard()->isVisible(); }));

    std::vector<unsigned> seeds;
    if (const char* replay = std::getenv("ZEL_SHEET_SEED")) seeds = {static_cast<unsigned>(std::stoul(replay))};
    else seeds = {std::random_device{}(), 2, 8};
    for (const unsigned seed : seeds) {
        SheetSequence sequence{windows, *store, *modes.menu(), std::mt19937(seed), {}};
        // Whatever asks while the sequence runs is answered as it stands
        // open: Manual's confirmation, and also the question of a mode picked
        // before the setup, which comes only as the setup ends (by a step, or
        // by the clean-up below), and "Fan settings changed" after it.
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            if (FanAlert* alert = FanAlert::current(); alert && alert->isVisible()) alert->finish(sequence.answer);
        });
        answerer.start(20);
        for (int i = 0; i < 40; ++i) {
            sequence.step();
            sequence.checkInvariant();
            if (::testing::Test::HasFailure()) {
                std::string trail;
                for (const auto& s : sequence.steps) trail += "\n  " + s;
                FAIL() << "seed " << seed << " (replay with ZEL_SHEET_SEED=" << seed << "), steps:" << trail;
            }
        }
        // Back to a plain start for the next seed.
        while (FanSheet* open = sequence.sheet()) {
            open->reject();
            processUntil([] { return false; }, std::chrono::milliseconds(20));
        }
        store->setShowSetup(false);
    }
    store->setAlertPresenter(nullptr);
}

}  // namespace


// The keyboard on the real display, through the X server as a person's keys
// come (xdotool): Ctrl+W closes the dashboard and the settings window, Esc
// the settings window; Tab walks the panel in its reading order.
TEST_F(AppWindowsTest, TheKeyboardClosesTheWindowsAndWalksThePanelLive) {
    AppWindows windows(*store);
    store->setShowSetup(false);  // no sheet over the dashboard: it takes the keys itself
    ASSERT_TRUE(processUntil([&] { return windows.tray()->geometry().isValid(); }));
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 1; }));
    const auto type = [](const std::string& keys) {
        const auto run = zel::testing::runProgram({"/usr/bin/xdotool", "key", "--clearmodifiers", keys},
                                                  zel::testing::environmentWith({}));
        ASSERT_EQ(run.status, 0) << run.err;
    };
    const auto closesWith = [&](QWidget* window, const std::function<void()>& open, const std::string& keys) {
        open();
        if (!processUntil([&] { return window->isVisible() && QApplication::activeWindow() == window; }))
            return ::testing::AssertionFailure() << "never active";
        type(keys);
        if (!processUntil([&] { return !window->isVisible(); }))
            return ::testing::AssertionFailure() << keys << " left it open";
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(closesWith(windows.dashboard(), [&] { windows.openDashboard(); }, "ctrl+w"));
    EXPECT_TRUE(closesWith(windows.settings(), [&] { windows.openSettings(); }, "ctrl+w"));
    EXPECT_TRUE(closesWith(windows.settings(), [&] { windows.openSettings(); }, "Escape"));

    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    const QList<QWidget*> chain = tabChain(windows.panel());
    ASSERT_GE(chain.size(), 3);
    // In reading order: each stop below the one before, or beside it on its
    // right; the footer's Quit last.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        const QRect a(chain[i - 1]->mapToGlobal(QPoint(0, 0)), chain[i - 1]->size());
        const QRect b(chain[i]->mapToGlobal(QPoint(0, 0)), chain[i]->size());
        EXPECT_TRUE(b.top() >= a.bottom() || (b.top() < a.bottom() && b.left() >= a.right()))
            << chain[i]->accessibleName().toStdString() << " after " << chain[i - 1]->accessibleName().toStdString();
    }
    EXPECT_EQ(chain.back(), windows.menuPanel()->quitButton());
    std::vector<QWidget*> visited;
    for (qsizetype i = 0; i < chain.size(); ++i) {
        QWidget* before = QApplication::focusWidget();
        type("Tab");
        processUntil([&] { return QApplication::focusWidget() != before; }, std::chrono::milliseconds(2000));
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, std::vector<QWidget*>(chain.begin(), chain.end()));
    type("Escape");
    EXPECT_TRUE(processUntil([&] { return !windows.panel()->isVisible(); }));

    // Opened again, the first Tab starts at the top, not where the last
    // opening left the focus.
    const auto press = [&](const std::string& key) {
        QWidget* before = QApplication::focusWidget();
        type(key);
        processUntil([&] { return QApplication::focusWidget() != before; }, std::chrono::milliseconds(2000));
        return QApplication::focusWidget();
    };
    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    EXPECT_EQ(press("Tab"), chain.front());
    // The arrows walk the modes and wrap there, never out of the switcher.
    const auto modes = windows.menuPanel()->findChildren<ModeButton*>();
    ASSERT_EQ(modes.size(), 4);
    QWidget* at = chain.front();
    while (!qobject_cast<ModeButton*>(at) && at != chain.back()) at = press("Tab");
    ASSERT_EQ(at, modes.front());
    const struct {
        const char* key;
        QWidget* lands;
    } arrows[] = {{"Left", modes[3]}, {"Left", modes[2]}, {"Right", modes[3]}, {"Right", modes[0]},
                  {"Down", modes[1]}, {"Up", modes[0]}};
    for (const auto& arrow : arrows) EXPECT_EQ(press(arrow.key), arrow.lands) << arrow.key;
    // Enter presses a focused button as Space does.
    while (at != windows.menuPanel()->settingsButton() && at != chain.back()) at = press("Tab");
    ASSERT_EQ(at, windows.menuPanel()->settingsButton());
    type("Return");
    // The keys go where the focus is: the window is active before they are typed.
    EXPECT_TRUE(processUntil(
        [&] { return windows.settings()->isVisible() && QApplication::activeWindow() == windows.settings(); }))
        << "Enter opened the settings";
    type("ctrl+w");
    ASSERT_TRUE(processUntil([&] { return !windows.settings()->isVisible(); }));

    // The windows by keys from where they open: window × keys → where the
    // focus lands, which stands whole in view in the page that scrolls it.
    const auto inView = [](QWidget* w) {
        for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(p); scroll && scroll->widget()->isAncestorOf(w))
                if (!scroll->viewport()->rect().contains(QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size())))
                    return false;
        return true;
    };
    // Made as the dashboard first opens.
    const auto dashboard = [&] { return windows.dashboard()->findChild<DashboardView*>(); };
    const struct {
        QWidget* window;
        std::function<void()> open;
        std::function<QWidget*()> start;
        const char* keys;
        std::function<bool(QWidget*)> lands;
        const char* where;
    } walks[] = {
        {windows.settings(), [&] { windows.openSettings(); },
         [&] { return windows.settingsWindow()->tabs()->tabBar(); }, "shift+Tab",
         [&](QWidget* w) { return windows.settingsWindow()->tabs()->currentWidget()->isAncestorOf(w); },
         "the page's last control"},
        {windows.dashboard(), [&] { windows.openDashboard(); }, [&] { return dashboard()->sidebar(); }, "Tab",
         [&](QWidget* w) { return dashboard()->modeSwitcherSlot()->isAncestorOf(w); }, "the toolbar"},
        {windows.dashboard(), [&] { windows.openDashboard(); }, [&] { return dashboard()->sidebar(); }, "shift+Tab",
         [&](QWidget* w) { return dashboard()->scrollArea()->widget()->isAncestorOf(w); }, "the page's last control"},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(std::string(walk.keys) + " to " + walk.where);
        walk.open();
        ASSERT_TRUE(processUntil([&] { return walk.window->isVisible() && QApplication::activeWindow() == walk.window; }));
        walk.start()->setFocus(Qt::TabFocusReason);
        type(walk.keys);
        ASSERT_TRUE(processUntil([&] { return QApplication::focusWidget() != walk.start(); }));
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now);
        EXPECT_TRUE(walk.lands(now)) << now->metaObject()->className() << " " << now->accessibleName().toStdString();
        EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(now));
        EXPECT_TRUE(inView(now)) << now->accessibleName().toStdString();
        type("ctrl+w");
        ASSERT_TRUE(processUntil([&] { return !walk.window->isVisible(); }));
    }
}
