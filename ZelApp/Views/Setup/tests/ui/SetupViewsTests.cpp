// The setup sheet over a window and the fan access notice in a page's slot,
// offscreen, over a real store on the virtual-time loop with scripted
// desktop services: the whole walk through the three steps with the
// keyboard and the buttons, the ways the sheet goes, and "Set Up…".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Store/tests/support/ScriptedAlerts.h"
#include "ZelApp/Views/Setup/FanAccessNoticeView.h"
#include "ZelApp/Views/Setup/SetupViews.h"
#include "ZelApp/Views/Setup/Model/tests/support/FakeSetupServices.h"
#include "ZelCore/Settings/SettingsKeys.h"
#include "FanUI/tests/support/OffscreenApplication.h"

using namespace zel;
using namespace zel::testing;

namespace {

struct SetupSheetFlow : ::testing::Test, CoreTestEnvironment {
    std::shared_ptr<FakeSetupServices> services = std::make_shared<FakeSetupServices>();
    std::unique_ptr<Store> store;
    std::unique_ptr<QWidget> window;
    SetupSheetPresenter* presenter = nullptr;
    int windowOpens = 0;

    SetupSheetFlow() {
        app();
        store = std::make_unique<Store>(makeModel(), StoreSeams{});
        window = std::make_unique<QWidget>();
        window->resize(980, 680);
        presenter = new SetupSheetPresenter(*store, window.get(), services, [this] {
            ++windowOpens;
            window->show();
        });
    }
    ~SetupSheetFlow() override {
        window.reset();
        store.reset();
    }

    // Both loops turn until `done`, with a generous bound.
    bool settle(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            QApplication::processEvents();
            loop.runUntilIdle();
            if (done()) return true;
            QTest::qWait(5);
        }
        return done();
    }
    SetupSheet* sheet() { return presenter->sheet(); }
    SetupView* view() { return sheet() ? sheet()->view() : nullptr; }
    bool onStep(int step) {
        return settle([&] { return view() && view()->shown().step == step; });
    }
    void press(const QString& title) {
        QAbstractButton* button = nullptr;
        ASSERT_TRUE(settle([&] { return (button = view()->contentButton(title)) && button->isEnabled(); }))
            << title.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void returnKey() { QTest::keyClick(view(), Qt::Key_Return); }
    // The sheet over the window at text size `size`, on its first step with
    // "Enable Fan Control" and taking the keys; its page, or null.
    QScrollArea* activeSheetAt(TextSize size) {
        ViewEnvironment env;
        env.textSize = size;
        ViewEnvironment::apply(window.get(), env);
        window->show();
        if (!settle([&] { return sheet() && sheet()->isVisible(); })) return nullptr;
        if (!settle([&] { return view()->contentButton("Enable Fan Control") != nullptr; })) return nullptr;
        sheet()->activateWindow();
        if (!QTest::qWaitForWindowActive(sheet())) return nullptr;
        return view()->findChild<QScrollArea*>(QStringLiteral("setupPage"));
    }
    // Whether `w` stands whole in the view of `page` (or outside the page).
    static bool inView(const QScrollArea* page, QWidget* w) {
        if (!page->widget()->isAncestorOf(w)) return true;
        return page->viewport()->rect().contains(QRect(w->mapTo(page->viewport(), QPoint(0, 0)), w->size()));
    }
};

}  // namespace

TEST_F(SetupSheetFlow, ThroughTheThreeStepsToTheDashboard) {
    ASSERT_TRUE(store->showSetup());  // fresh settings: due
    EXPECT_EQ(sheet(), nullptr);      // not before the window shows
    window->show();
    ASSERT_TRUE(settle([&] { return sheet() && sheet()->isVisible(); }));
    EXPECT_TRUE(sheet()->isModal());
    // One size at every step (the page scrolls inside), no taller than the
    // window holds.
    EXPECT_EQ(sheet()->size(), QSize(550, 580));

    // Step 1: the helper was checked as the sheet came up.
    ASSERT_TRUE(settle([&] { return view()->contentButton("Enable Fan Control") != nullptr; }));
    EXPECT_EQ(view()->counterText()->text(), "1 of 3");
    EXPECT_EQ(view()->progress()->filled(), 1);
    EXPECT_FALSE(view()->backButton()->isVisible());
    EXPECT_EQ(services->calls.front(), "status");
    // The primary button stays where it is from step to step: the sheet
    // never shrinks while it is open.
    const QPoint primaryAt = view()->primaryButton()->mapToGlobal(QPoint(0, 0));
    returnKey();

    // Step 2: permission asked for and granted, then the alerts switched off.
    ASSERT_TRUE(onStep(1));
    EXPECT_TRUE(view()->backButton()->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(view()->primaryButton()->mapToGlobal(QPoint(0, 0)), primaryAt);
    press("Enable Notifications");
    ASSERT_TRUE(settle([&] { return view()->alertsToggle() != nullptr; }));
    EXPECT_TRUE(view()->alertsToggle()->isChecked());
    auto* toggle = view()->alertsToggle();
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    EXPECT_FALSE(appSettings().boolValue(settingsKey::useLocalNotifications));
    // A sample refreshes the sheet in place: the toggle is the same widget,
    // showing what the sample found (here a setting changed elsewhere).
    for (const bool on : {true, false}) {
        appSettings().set(PlistValue(on), settingsKey::useLocalNotifications);
        store->bumpRevision();
        ASSERT_TRUE(settle([&] { return view()->alertsToggle() && view()->alertsToggle()->isChecked() == on; }))
            << "the sheet was not refreshed after a sample";
        EXPECT_EQ(view()->alertsToggle(), toggle);
    }
    QTest::mouseClick(view()->primaryButton(), Qt::LeftButton);

    // Step 3: launch at login on, then back and forth.
    ASSERT_TRUE(onStep(2));
    EXPECT_EQ(view()->primaryButton()->text(), "Open Dashboard");
    QApplication::processEvents();
    EXPECT_EQ(view()->primaryButton()->mapToGlobal(QPoint(0, 0)).y(), primaryAt.y());
    // Back and the primary button are one height.
    EXPECT_EQ(view()->backButton()->height(), view()->primaryButton()->height());
    EXPECT_EQ(view()->progress()->filled(), 3);
    press("Enable Launch at Login");
    ASSERT_TRUE(settle([&] { return view()->contentButton("Turn Off Launch at Login") != nullptr; }));
    EXPECT_TRUE(appSettings().boolValue(settingsKey::launchOnLogin));
    QTest::mouseClick(view()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(onStep(1));
    // The stored choice survives the way back.
    EXPECT_FALSE(view()->alertsToggle()->isChecked());
    returnKey();
    ASSERT_TRUE(onStep(2));
    returnKey();

    ASSERT_TRUE(settle([&] { return sheet() == nullptr; }));
    EXPECT_TRUE(appSettings().boolValue(settingsKey::setupCompleted));
    EXPECT_TRUE(appSettings().boolValue(settingsKey::setupDeferred));
    EXPECT_FALSE(store->showSetup());
    EXPECT_TRUE(window->isVisible());
}

// The setup by keyboard alone at a large text size, where a step is taller
// than the sheet: every stop is a control (no page or scroll area), whole in
// view as it takes the focus by Tab or Shift+Tab; Return on Continue brings
// the next step with the keyboard on, ringed.
TEST_F(SetupSheetFlow, TheKeyboardWalksEachStepWithTheFocusInView) {
    QScrollArea* page = activeSheetAt(TextSize::accessibility2);
    ASSERT_TRUE(page);
    const auto inView = [&](QWidget* w) { return SetupSheetFlow::inView(page, w); };
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE("step " + std::to_string(step + 1));
        for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
            view()->primaryButton()->setFocus(Qt::TabFocusReason);
            for (int i = 0; i < 8; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
                QWidget* now = QApplication::focusWidget();
                ASSERT_TRUE(now);
                EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(now)) << now->metaObject()->className();
                EXPECT_TRUE(inView(now)) << now->accessibleName().toStdString();
            }
        }
        view()->primaryButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view()->primaryButton(), Qt::Key_Return);
        ASSERT_TRUE(onStep(step + 1));
        // The step's first control, or the footer's button where that
        // control does not show with the step's title (see below).
        QWidget* first = QApplication::focusWidget();
        ASSERT_TRUE(first);
        EXPECT_TRUE(page->widget()->isAncestorOf(first) || first == view()->primaryButton())
            << first->accessibleName().toStdString();
        EXPECT_TRUE(showsKeyboardFocus(first));
        EXPECT_TRUE(inView(first));
    }
}

// The store's periodic helper check never takes the keyboard off the step's
// button: while it runs, with its progress line under the button, the
// button is the same one, focused and enabled, saying what it waits for;
// so it stays once the check has ended.
TEST_F(SetupSheetFlow, AHelperCheckLeavesTheKeyboardOnTheStepsButton) {
    ASSERT_TRUE(activeSheetAt(TextSize::large));
    ASSERT_TRUE(settle([&] { return !store->helperCheckRunning(); }));
    QAbstractButton* enable = view()->contentButton("Enable Fan Control");
    ASSERT_TRUE(enable);
    enable->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), enable);

    store->refreshHelper(false);
    ASSERT_TRUE(store->helperCheckRunning());
    QApplication::processEvents();
    EXPECT_EQ(view()->contentButton("Enable Fan Control"), enable);
    EXPECT_EQ(QApplication::focusWidget(), enable);
    EXPECT_TRUE(enable->isEnabled());
    EXPECT_EQ(enable->accessibleDescription(), QStringLiteral("Checking fan helper…"));

    ASSERT_TRUE(settle([&] { return !store->helperCheckRunning(); }));
    QApplication::processEvents();
    EXPECT_EQ(view()->contentButton("Enable Fan Control"), enable);
    EXPECT_EQ(QApplication::focusWidget(), enable);
    EXPECT_TRUE(enable->accessibleDescription().isEmpty());
}

// At every text size each step opens at its top, its title in view; the
// keyboard is on the step's first control where that shows with the title,
// else on the footer's button (one Tab from the first control), and what
// has the keyboard is in view and ringed when the keyboard brought it.
TEST_F(SetupSheetFlow, EachStepOpensAtItsTopWithTheFocusInView) {
    for (const TextSize size : {TextSize::large, TextSize::accessibility1, TextSize::accessibility3}) {
        SCOPED_TRACE(static_cast<int>(size));
        appSettings().set(PlistValue(false), settingsKey::setupCompleted);
        store->setShowSetup(true);
        QScrollArea* page = activeSheetAt(size);
        ASSERT_TRUE(page);
        const auto inView = [&](QWidget* w) { return SetupSheetFlow::inView(page, w); };
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE("step " + std::to_string(step + 1));
            QTest::qWait(60);
            QApplication::processEvents();
            EXPECT_EQ(page->verticalScrollBar()->value(), 0) << "the step opens at its top";
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused && sheet()->isAncestorOf(focused));
            EXPECT_TRUE(inView(focused)) << focused->accessibleName().toStdString();
            if (size == TextSize::large)
                EXPECT_TRUE(page->widget()->isAncestorOf(focused)) << "the first control fits with the title";
            if (focused == view()->primaryButton()) {
                // The first control stands below what the page shows with its title.
                QTest::keyClick(focused, Qt::Key_Tab);
                EXPECT_TRUE(page->widget()->isAncestorOf(QApplication::focusWidget()));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            }
            if (step == 2) break;
            view()->primaryButton()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(view()->primaryButton(), Qt::Key_Return);
            ASSERT_TRUE(onStep(step + 1));
            EXPECT_TRUE(showsKeyboardFocus(QApplication::focusWidget())) << "Return brought the step";
        }
        sheet()->reject();
        settle([&] { return sheet() == nullptr; });
        window->hide();
    }
}

// A control of the page hidden while it has the keyboard (the step's
// content changes under it) hands the focus on without moving the page:
// the page stays where the user sees it.
TEST_F(SetupSheetFlow, AControlHiddenUnderTheFocusLeavesThePageWhereItIs) {
    QScrollArea* page = activeSheetAt(TextSize::accessibility1);
    ASSERT_TRUE(page && page->verticalScrollBar()->maximum() > 0);
    QAbstractButton* enable = view()->contentButton("Enable Fan Control");
    enable->setFocus(Qt::TabFocusReason);
    page->verticalScrollBar()->setValue(0);
    enable->hide();
    QApplication::processEvents();
    EXPECT_EQ(page->verticalScrollBar()->value(), 0);
}

// Live, the step's content changes under the open sheet ("Enable Fan
// Control" brings the approval step): the sheet keeps its height, so the
// footer and "Continue" stay put, and the page scrolls to what it adds.
TEST_F(SetupSheetFlow, TheSheetKeepsItsHeightAndThePageScrollsLive) {
    ViewEnvironment env;
    env.textSize = TextSize::xxLarge;
    ViewEnvironment::apply(window.get(), env);
    window->show();
    ASSERT_TRUE(settle([&] { return sheet() && sheet()->isVisible(); }));
    ASSERT_TRUE(settle([&] { return view()->contentButton("Enable Fan Control") != nullptr; }));
    const QSize first = sheet()->size();
    const QPoint primaryAt = view()->primaryButton()->mapToGlobal(QPoint(0, 0));

    store->model().helperState = HelperInstaller::State::requiresApproval();
    store->bumpRevision();
    ASSERT_TRUE(settle([&] { return view()->contentButton("Check Again") != nullptr; }));
    QApplication::processEvents();
    auto* page = view()->findChild<QScrollArea*>(QStringLiteral("setupPage"));
    ASSERT_TRUE(page);
    EXPECT_EQ(sheet()->size(), first);
    EXPECT_EQ(view()->primaryButton()->mapToGlobal(QPoint(0, 0)), primaryAt);
    bool last = false;
    for (auto* text : view()->findChildren<TextView*>()) {
        if (text->text() != QStringLiteral("Continue to use monitoring without fan control.")) continue;
        last = true;
        page->ensureWidgetVisible(text, 0, 0);
        QApplication::processEvents();
        const QRect visible(page->viewport()->mapTo(view(), QPoint(0, 0)), page->viewport()->size());
        EXPECT_TRUE(visible.contains(QRect(text->mapTo(view(), QPoint(0, 0)), text->size())));
    }
    EXPECT_TRUE(last);
}

// A window with less room than the sheet's height: the sheet ends at the
// window's bottom edge and its page scrolls.
TEST_F(SetupSheetFlow, TheSheetIsNoTallerThanItsWindow) {
    window->resize(980, 460);
    window->show();
    ASSERT_TRUE(settle([&] { return sheet() && sheet()->isVisible(); }));
    EXPECT_EQ(sheet()->size(), QSize(550, 460));
    window->resize(980, 700);
    ASSERT_TRUE(settle([&] { return sheet()->height() == 580; }));
}

// The approval step, with its checking line, at the sheet's size for every
// text size: the sheet is as tall as the step needs (up to a screen), so
// both buttons and the checking line show whole without scrolling, inside
// the card, above the footer.
TEST(SetupSheetLayout, TheApprovalStepShowsWholeAtEveryTextSize) {
    app();
    const HostAppName names("/opt/zel/bin/ZelApp", "Veltrix", "Quorvane");
    std::map<TextSize, int> heights;
    for (const TextSize size : {TextSize::large, TextSize::xxxLarge, TextSize::accessibility1, TextSize::accessibility3}) {
        SCOPED_TRACE(static_cast<int>(size));
        SetupView view(nullptr, nullptr);
        ViewEnvironment env;
        env.textSize = size;
        ViewEnvironment::apply(&view, env);
        view.showPage(setupPage(0, fanStepContent({true, HelperInstaller::State::requiresApproval(), true}, names),
                                std::nullopt, names));
        const int height = std::max(setupHeight, view.fittingHeight(setupWidth));
        heights[size] = height;
        view.resize(setupWidth, height);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        QApplication::processEvents();
        auto* page = view.findChild<QScrollArea*>(QStringLiteral("setupPage"));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->verticalScrollBar()->maximum(), 0) << "nothing left to scroll to";
        const QRect visible(page->viewport()->mapTo(&view, QPoint(0, 0)), page->viewport()->size());
        const int footerTop = view.primaryButton()->mapTo(&view, QPoint(0, 0)).y();
        for (const QString& title : {QStringLiteral("Copy Command"), QStringLiteral("Check Again")}) {
            QAbstractButton* button = view.contentButton(title);
            ASSERT_TRUE(button) << title.toStdString();
            const QRect r(button->mapTo(&view, QPoint(0, 0)), button->size());
            EXPECT_TRUE(visible.contains(r)) << title.toStdString();
            EXPECT_LT(r.bottom(), footerTop) << title.toStdString();
            EXPECT_GE(r.width(), button->sizeHint().width()) << title.toStdString();
        }
        // The checking line: its text whole, not cut in half.
        bool checking = false;
        for (auto* text : view.findChildren<TextView*>()) {
            if (text->text() != QStringLiteral("Checking fan helper…")) continue;
            checking = true;
            const QRect r(text->mapTo(&view, QPoint(0, 0)), text->size());
            EXPECT_TRUE(visible.contains(r));
            EXPECT_GE(r.height(), text->heightForWidth(r.width()));
        }
        EXPECT_TRUE(checking);
    }
    EXPECT_GE(heights[TextSize::large], setupHeight);
    EXPECT_GT(heights[TextSize::accessibility3], heights[TextSize::accessibility1]);
}

TEST_F(SetupSheetFlow, ClosingPutsItOffAndARequestOpensTheWindow) {
    window->show();
    ASSERT_TRUE(settle([&] { return sheet() && sheet()->isVisible(); }));
    sheet()->reject();  // Escape or the window's close button
    ASSERT_TRUE(settle([&] { return sheet() == nullptr; }));
    EXPECT_TRUE(appSettings().boolValue(settingsKey::setupDeferred));
    EXPECT_FALSE(appSettings().boolValue(settingsKey::setupCompleted));
    EXPECT_FALSE(store->showSetup());

    // Asked for while the window is closed: the window opens with it, on
    // the first step again.
    window->hide();
    store->setShowSetup(true);
    EXPECT_EQ(windowOpens, 1);
    ASSERT_TRUE(settle([&] { return sheet() && sheet()->isVisible(); }));
    EXPECT_EQ(view()->shown().step, 0);

    // Withdrawn elsewhere: the sheet goes.
    store->setShowSetup(false);
    EXPECT_TRUE(settle([&] { return sheet() == nullptr; }));
}

// A mode picked before the helper was set up is taken, through its
// question, as the setup ends. The question runs a loop of its own, in which
// the closed sheet can be deleted (here it is: the click comes from outside
// any event's delivery); finishing reads nothing of it afterwards.
TEST_F(SetupSheetFlow, AModePickedBeforeTheSetupIsAskedForAsItEnds) {
    ScriptedAlerts alerts;
    alerts.answers = {1};  // "Cancel"
    alerts.whileOpen = [] {
        QEventLoop question;
        QTimer::singleShot(0, &question, &QEventLoop::quit);
        question.exec();
    };
    store->setAlertPresenter(&alerts);
    window->show();
    ASSERT_TRUE(settle([&] { return sheet() && sheet()->isVisible(); }));
    store->setShowSetup(false);
    ASSERT_TRUE(settle([&] { return sheet() == nullptr; }));
    store->selectControlMode(ControlMode::manual);  // no helper yet: the setup instead
    ASSERT_TRUE(settle([&] { return sheet() && sheet()->isVisible(); }));
    ASSERT_TRUE(onStep(0));
    store->model().helperState = HelperInstaller::State::running(4);

    for (const int step : {1, 2}) {
        view()->primaryButton()->click();
        ASSERT_TRUE(onStep(step));
    }
    view()->primaryButton()->click();
    ASSERT_TRUE(settle([&] { return sheet() == nullptr; }));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Enable Manual fan control?");
    EXPECT_TRUE(appSettings().boolValue(settingsKey::setupCompleted));
    store->setAlertPresenter(nullptr);
}

// Asked for while another sheet (an editor) is open, the setup waits for it
// in plain sight: the window comes forward, the editor says what follows,
// and the setup shows once the editor ends; a request withdrawn meanwhile
// takes the note away.
TEST_F(SetupSheetFlow, ASetupThatWaitsForAnEditorSaysSo) {
    store->setShowSetup(false);
    window->show();
    ASSERT_TRUE(settle([&] { return sheet() == nullptr; }));
    auto* editor = new FanSheet(window.get());
    editor->setPreferredSize(QSize(580, 400));
    ASSERT_TRUE(editor->present());
    ASSERT_TRUE(settle([&] { return editor->isVisible(); }));
    const int opensBefore = windowOpens;
    const int heightBefore = editor->height();

    store->setShowSetup(true);
    ASSERT_TRUE(settle([&] { return !editor->note().isEmpty(); }));
    EXPECT_EQ(editor->note().toStdString(), SetupText::waitingForSheet);
    EXPECT_EQ(windowOpens, opensBefore + 1) << "the window comes forward";
    EXPECT_GT(editor->height(), heightBefore) << "the note adds to the sheet, not over its content";
    EXPECT_EQ(sheet(), nullptr) << "one sheet at a time";

    // Withdrawn: the note goes; asked again: it comes back.
    store->setShowSetup(false);
    ASSERT_TRUE(settle([&] { return editor->note().isEmpty(); }));
    EXPECT_EQ(editor->height(), heightBefore);
    store->setShowSetup(true);
    ASSERT_TRUE(settle([&] { return !editor->note().isEmpty(); }));

    editor->reject();
    ASSERT_TRUE(settle([&] { return sheet() && sheet()->isVisible(); })) << "the setup follows the editor";
    delete editor;
}

TEST_F(SetupSheetFlow, NoticeJoinsItsSlotAndSetUpBringsTheSetup) {
    store->setShowSetup(false);
    QWidget page;
    auto* stack = new QVBoxLayout(&page);
    stack->setSpacing(16);
    auto* slot = new QWidget;
    new QVBoxLayout(slot);
    stack->addWidget(slot);
    page.show();
    int dashboards = 0;
    auto* notice = installFanAccessNotice(slot, *store, {}, [&] {
        ++dashboards;
        window->show();
    });

    // Not running, two fans: the card only, in the slot's own stack.
    EXPECT_EQ(notice->shownItems(), std::vector<FanAccessItem>{FanAccessItem::monitoringOnly});
    EXPECT_TRUE(slot->isVisible());
    EXPECT_TRUE(notice->monitoringCard()->isVisible());
    EXPECT_FALSE(notice->recoveryRow()->isVisible());
    EXPECT_EQ(notice->monitoringCard()->parentWidget(), slot);

    QTest::mouseClick(notice->setUpButton(), Qt::LeftButton);
    EXPECT_TRUE(store->showSetup());
    EXPECT_EQ(dashboards, 1);
    ASSERT_TRUE(settle([&] { return sheet() && sheet()->isVisible(); }));

    // Once a running helper is delivered the notice takes no room at all.
    store->model().helperState = HelperInstaller::State::running(3);
    store->bumpRevision();
    ASSERT_TRUE(settle([&] { return notice->shownItems().empty(); }));
    EXPECT_FALSE(slot->isVisible());
}

// Every dashboard page holds a notice: one out of sight lets the samples
// pass, and is current again by the time it shows.
TEST_F(SetupSheetFlow, ANoticeOutOfSightCatchesUpAsItShows) {
    store->setShowSetup(false);
    QWidget page;
    auto* stack = new QVBoxLayout(&page);
    auto* slot = new QWidget;
    new QVBoxLayout(slot);
    stack->addWidget(slot);
    page.show();
    auto* notice = installFanAccessNotice(slot, *store, {}, {});
    ASSERT_EQ(notice->shownItems(), std::vector<FanAccessItem>{FanAccessItem::monitoringOnly});

    page.hide();
    store->model().helperState = HelperInstaller::State::running(3);
    store->bumpRevision();
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        loop.runUntilIdle();
    }
    EXPECT_EQ(notice->shownItems(), std::vector<FanAccessItem>{FanAccessItem::monitoringOnly}) << "not read while hidden";

    page.show();
    EXPECT_TRUE(notice->shownItems().empty()) << "current as it shows";
    EXPECT_FALSE(slot->isVisible());

    // In sight, it follows the store again.
    store->model().helperState = HelperInstaller::State::notRegistered();
    store->bumpRevision();
    EXPECT_TRUE(settle([&] { return !notice->shownItems().empty(); }));
}

TEST(FanAccessNoticeLayout, WrappedTextsGetTheirHeightInANarrowStack) {
    app();
    QWidget page;
    auto* stack = new QVBoxLayout(&page);
    auto* notice = new FanAccessNoticeView(stack, 0, nullptr, {});
    notice->setFacts({true, false, false, true});
    page.resize(320, 600);
    page.show();
    const auto tallEnough = [](const TextView* text) { return text->height() >= text->heightForWidth(text->width()); };
    const auto fits = [&] {
        auto* recovery = notice->recoveryRow()->findChild<TextView*>();
        const auto texts = notice->monitoringCard()->findChildren<TextView*>();
        // The layout settles over a few turns of the event loop.
        QElapsedTimer waited;
        waited.start();
        while (!(tallEnough(recovery) && std::all_of(texts.begin(), texts.end(), tallEnough)) &&
               waited.elapsed() < 10000)
            QTest::qWait(5);
        for (auto* text : texts) EXPECT_TRUE(tallEnough(text)) << text->text().toStdString();
        EXPECT_TRUE(tallEnough(recovery)) << recovery->text().toStdString();
    };
    fits();
    // And again once the text grows.
    ViewEnvironment large;
    large.textSize = TextSize::accessibility1;
    ViewEnvironment::apply(&page, large);
    fits();
}
