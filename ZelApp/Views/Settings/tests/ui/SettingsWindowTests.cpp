// The settings window on the offscreen platform: its tabs, and the General
// tab's controls writing the settings and running their work, with a
// scripted login-item service.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QScrollArea>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <map>

#include "FanUI/Views/Gallery.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelApp/Views/Settings/SettingsWindow.h"
#include "ZelCore/Settings/SettingsKeys.h"
#include "FanUI/tests/support/OffscreenApplication.h"

void registerSettingsWindowGalleryStates(zel::Gallery& gallery);

using namespace zel;
using zel::testing::app;

namespace {

class FakeLoginItem : public LoginItemService {
public:
    bool needsApproval = false;
    bool refuse = false;
    Status current = Status::notRegistered;
    bool set(bool enabled) override {
        if (refuse) return false;
        current = !enabled ? Status::notRegistered : needsApproval ? Status::requiresApproval : Status::enabled;
        return true;
    }
    Status status() const override { return current; }
};

class GeneralTab : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    zel::testing::TempFolder folder;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {});
    AppSettings settings{defaults};
    FakeLoginItem login;
    std::vector<std::string> calls;
    std::vector<QString> opened;

    std::unique_ptr<GeneralSettingsView> make() {
        GeneralSettingsView::Services s;
        s.model.settings = &settings;
        s.model.loginItem = &login;
        s.model.names = HostAppName("/opt/Veltrix", "Veltrix", "Quorvane");
        s.model.hasDelegate = [] { return true; };
        s.model.scheduleTimer = [this] { calls.push_back("scheduleTimer"); };
        s.model.sampleNow = [this] { calls.push_back("sample"); };
        s.model.setupLogging = [this] { calls.push_back("setupLogging"); };
        s.model.showSetup = [this] { calls.push_back("showSetup"); };
        s.model.openDashboard = [this] { calls.push_back("openDashboard"); };
        s.openURL = [this](const QString& address) { opened.push_back(address); };
        auto view = std::make_unique<GeneralSettingsView>(std::move(s));
        ViewEnvironment::apply(view.get(), ViewEnvironment{});
        view->resize(settingsWindowWidth, settingsWindowHeight);
        view->show();
        return view;
    }
};

}  // namespace

TEST_F(GeneralTab, TheWindowHasFiveTabsAndTakesTheirViews) {
    SettingsWindow window;
    EXPECT_EQ(window.size(), QSize(580, 560));
    ASSERT_EQ(window.tabs()->count(), 5);
    QStringList titles;
    for (int i = 0; i < 5; ++i) titles << window.tabs()->tabText(i);
    EXPECT_EQ(titles, (QStringList{"General", "Tray", "Fan Control", "Alerts", "Logging"}));
    EXPECT_EQ(window.tabContent(SettingsTab::alerts), nullptr);

    auto* first = new QWidget;
    window.setTabContent(SettingsTab::alerts, first);
    EXPECT_EQ(window.tabContent(SettingsTab::alerts), first);
    QPointer<QWidget> replaced = first;
    auto* second = new QWidget;
    window.setTabContent(SettingsTab::alerts, second);
    EXPECT_TRUE(replaced.isNull()) << "the window owns what it shows";
    EXPECT_TRUE(window.tabs()->widget(3)->isAncestorOf(second));
}

// Every tab stays within the bar at every text size: where the titles cannot
// all fit, the bar turns compact (symbols, the chosen tab's title beside its
// symbol) instead of hiding tabs behind scroll arrows; the symbols grow with
// the text.
// The window opens without a ring on its first tab (the focus came by no
// key), a click on a tab rings nothing, the keyboard's focus does; Ctrl+W
// (the desktop's close) and Esc close it.
TEST_F(GeneralTab, TheWindowClosesFromTheKeyboardAndRingsOnlyForIt) {
    SettingsWindow window;
    window.setTabContent(SettingsTab::general, make().release());
    ViewEnvironment::apply(&window, ViewEnvironment{});
    QTabBar* bar = window.tabs()->tabBar();
    bool first = true;
    for (const QKeySequence& key : {QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)}) {
        SCOPED_TRACE(key.toString().toStdString());
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        if (first) {
            bar->setFocus(Qt::ActiveWindowFocusReason);
            EXPECT_FALSE(showsKeyboardFocus(bar)) << "the window opened: no key moved the focus";
            first = false;
        }
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
        EXPECT_FALSE(showsKeyboardFocus(bar)) << "a click";
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
        EXPECT_TRUE(showsTabFocus(bar)) << "the keyboard's focus shows";
        QTest::keyClick(bar, Qt::Key_Right);
        EXPECT_TRUE(showsKeyboardFocus(bar)) << "and stays with the arrows";
        QTest::keySequence(bar, key);  // where the focus is
        EXPECT_FALSE(window.isVisible());
    }
}

// Ctrl+Tab to another tab and back hands each page's focus back with no
// reason of its own: the keyboard moved it, so it shows its ring, on a
// switch as on a button; a click on a tab does not.
TEST_F(GeneralTab, FocusTheKeyboardBringsBackShowsItsRing) {
    SettingsWindow window;
    auto* first = new QWidget;
    auto* toggle = new FormToggle(QStringLiteral("Show units"));
    (new QVBoxLayout(first))->addWidget(toggle);
    auto* second = new QWidget;
    auto* button = new FanButton(QStringLiteral("Record Shortcut"), FanDesign::ButtonKind::tinted);
    (new QVBoxLayout(second))->addWidget(button);
    window.setTabContent(SettingsTab::general, first);
    window.setTabContent(SettingsTab::menuBar, second);
    ViewEnvironment::apply(&window, ViewEnvironment{});
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.tabs()->setCurrentIndex(1);
    button->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    const QImage plain = button->grab().toImage();
    window.tabs()->setCurrentIndex(0);
    toggle->setFocus(Qt::TabFocusReason);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(window.tabs()->currentIndex(), 1);
    ASSERT_EQ(QApplication::focusWidget(), button);
    EXPECT_TRUE(showsKeyboardFocus(button));
    EXPECT_NE(button->grab().toImage(), plain) << "the button draws its ring";
    QTest::keyClick(button, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(window.tabs()->currentIndex(), 0);
    ASSERT_EQ(QApplication::focusWidget(), toggle);
    EXPECT_TRUE(showsKeyboardFocus(toggle));

    QTabBar* bar = window.tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QApplication::processEvents();
    EXPECT_FALSE(showsKeyboardFocus(QApplication::focusWidget())) << "a click";
}

// The two recorders are heard apart, each with the shortcut it records,
// whatever it shows (the call to record, the recording, the shortcut).
TEST_F(GeneralTab, EachShortcutRecorderIsHeardWithWhatItRecords) {
    struct Registrar : HotKeyRegistrar {
        bool canGrab() const override { return true; }
        std::string unavailableReason() const override { return {}; }
        void installHandler(Handler) override {}
        std::optional<Ref> registerHotKey(uint32_t, uint32_t, uint32_t, uint32_t) override { return 1; }
        void unregisterHotKey(Ref) override {}
    };
    rt::VirtualLoop loop;
    HotKeyCenter center(loop, settings, std::make_shared<Registrar>());
    GeneralSettingsView::Services s;
    s.model.settings = &settings;
    s.model.loginItem = &login;
    s.hotKeys = &center;
    GeneralSettingsView view(std::move(s));
    std::vector<QString> heard;
    for (auto* recorder : view.findChildren<ShortcutRecorderButton*>())
        heard.push_back(QAccessible::queryAccessibleInterface(recorder)->text(QAccessible::Name));
    EXPECT_EQ(heard, (std::vector<QString>{QStringLiteral("Record Shortcut for Open dashboard"),
                                           QStringLiteral("Record Shortcut for Show tray panel")}));
    auto* first = view.findChildren<ShortcutRecorderButton*>().front();
    first->click();
    EXPECT_EQ(first->accessibleName(), QStringLiteral("Type shortcut… for Open dashboard"));
}

TEST_F(GeneralTab, TheTabBarChangesItsFormRatherThanHidingTabs) {
    std::map<TextSize, int> heights;
    struct Case {
        TextSize size;
        int width;  // 0: the window's own
        bool compact;
    };
    for (const auto& [size, width, compact] :
         {Case{TextSize::large, 0, false}, Case{TextSize::accessibility1, 0, false},
          Case{TextSize::accessibility5, 0, true}, Case{TextSize::accessibility1, 300, true}}) {
        SCOPED_TRACE(static_cast<int>(size));
        SettingsWindow window;
        if (width) {
            window.setMinimumSize(0, 0);
            window.resize(width, 400);
        }
        ViewEnvironment env;
        env.textSize = size;
        ViewEnvironment::apply(&window, env);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        QApplication::processEvents();
        EXPECT_EQ(window.tabView()->isCompact(), compact);
        QTabBar* bar = window.tabs()->tabBar();
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab(bar->mapTo(&window, bar->tabRect(i).topLeft()), bar->tabRect(i).size());
            EXPECT_TRUE(window.rect().contains(tab)) << bar->tabText(i).toStdString();
            EXPECT_EQ(bar->tabToolTip(i), bar->tabText(i));
        }
        // The chosen tab keeps its title in either form.
        window.tabs()->setCurrentIndex(4);
        QApplication::processEvents();
        const QRect logging(bar->mapTo(&window, bar->tabRect(4).topLeft()), bar->tabRect(4).size());
        EXPECT_TRUE(window.rect().contains(logging));
        if (!width) heights[size] = bar->tabRect(0).height();
    }
    EXPECT_GT(heights[TextSize::accessibility1], heights[TextSize::large]);
}

// Settings opened while the dashboard is on screen go beside it, or where
// there is no room, against the roomier side and lower down: never piled on
// its origin.
TEST_F(GeneralTab, SettingsOpenBesideTheDashboard) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize settingsSize(580, 600);
    struct Case {
        QRect dashboard;
        QPoint expected;
    };
    const std::vector<Case> cases{
        {{100, 80, 980, 680}, {1096, 80}},   // room on the right
        {{900, 80, 980, 680}, {304, 80}},    // room only on the left
        {{200, 0, 1500, 800}, {1340, 56}},   // none: the roomier right, lower down
        {{200, 600, 1500, 470}, {1340, 480}},  // none, and low on the screen: kept on it
    };
    for (const auto& c : cases) {
        const QPoint at = SettingsWindow::besidePlacement(c.dashboard, settingsSize, screen);
        EXPECT_EQ(at, c.expected);
        EXPECT_TRUE(screen.contains(QRect(at, settingsSize)));
        EXPECT_NE(at, c.dashboard.topLeft());
    }
}

// The General tab at the largest text in the window's width: no control
// reaches past the window's edge; rows that cannot fit side by side stack.
TEST_F(GeneralTab, FitsTheWindowAtTheLargestText) {
    auto view = make();
    ViewEnvironment env;
    env.textSize = TextSize::accessibility5;
    ViewEnvironment::apply(view.get(), env);
    QApplication::processEvents();
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    int controls = 0;
    for (auto* w : scroll->widget()->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(view.get()) || !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) continue;
        ++controls;
        const QRect r(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        EXPECT_LE(r.right(), scroll->viewport()->width()) << w->metaObject()->className() << " "
                                                          << w->accessibleName().toStdString();
    }
    EXPECT_GT(controls, 10);
}

TEST_F(GeneralTab, LaunchAtLoginNeedingApprovalLeavesTheToggleOffWithTheText) {
    login.needsApproval = true;
    auto view = make();
    EXPECT_FALSE(view->loginErrorText()->isVisibleTo(view.get()));
    QTest::mouseClick(view->launchToggle(), Qt::LeftButton);
    EXPECT_FALSE(view->launchToggle()->isChecked());
    EXPECT_EQ(view->loginErrorText()->text(),
              QString::fromUtf8("Allow Veltrix to open at login in the desktop’s startup applications."));
    EXPECT_TRUE(view->loginErrorText()->isVisibleTo(view.get()));

    // Approved elsewhere: becoming active again shows it, the text stays.
    login.current = LoginItemService::Status::enabled;
    view->hide();
    view->show();
    EXPECT_TRUE(view->launchToggle()->isChecked());
    EXPECT_TRUE(settings.boolValue(settingsKey::launchOnLogin) == false) << "written only by a change";

    login.needsApproval = false;
    login.refuse = true;
    QTest::mouseClick(view->launchToggle(), Qt::LeftButton);
    EXPECT_TRUE(view->launchToggle()->isChecked()) << "the system's state, not the request";
    EXPECT_EQ(view->loginErrorText()->text(),
              QString::fromUtf8("Couldn’t change launch at login. Check the desktop’s startup applications."));
}

TEST_F(GeneralTab, ControlsShowStoredValuesAndWriteChanges) {
    settings.set(PlistValue(std::int64_t{45}), settingsKey::updateIntervalSecs);
    settings.set(PlistValue(std::int64_t{2}), settingsKey::appMode);
    auto view = make();
    EXPECT_EQ(view->intervalSlider()->value(), 30);
    EXPECT_EQ(view->intervalText()->text(), QStringLiteral("30 s"));
    EXPECT_FALSE(view->dockToggle()->isChecked());
    EXPECT_EQ(calls, std::vector<std::string>{}) << "nothing runs when the tab is first shown";

    view->intervalSlider()->setValue(5);
    EXPECT_EQ(settings.intValue(settingsKey::updateIntervalSecs), 5);
    EXPECT_EQ(view->intervalText()->text(), QStringLiteral("5 s"));
    // No Dock here: the switch shows the stored value and cannot change it.
    EXPECT_FALSE(view->dockToggle()->isEnabled());
    QTest::mouseClick(view->dockToggle(), Qt::LeftButton);
    EXPECT_EQ(settings.intValue(settingsKey::appMode), 2);
    view->unitPicker()->setCurrentIndex(1);
    Q_EMIT view->unitPicker()->activated(1);
    EXPECT_EQ(settings.intValue(settingsKey::tempUnit), 1);
    view->reviewSetupButton()->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"scheduleTimer", "setupLogging", "sample", "showSetup", "openDashboard"}));

    ASSERT_EQ(view->links().size(), 4u);
    view->links().front()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened.front().endsWith(QStringLiteral("/setup")));
}

TEST_F(GeneralTab, GalleryStatesBuild) {
    Gallery gallery;
    registerSettingsWindowGalleryStates(gallery);
    for (const auto& state : gallery.states()) {
        std::unique_ptr<QWidget> w(state.build());
        EXPECT_FALSE(grabWidget(w.get(), state.width, 1.0).isNull()) << state.name.toStdString();
    }
}
