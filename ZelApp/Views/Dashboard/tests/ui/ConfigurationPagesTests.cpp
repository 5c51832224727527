// The configuration pages offscreen over a real store and control adapter:
// the Rules page's draft through its buttons and its absences, the profiles
// page's confirmed activation and its editor sheet, and the profile menu
// above the pages.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "FanUI/Views/Gallery.h"
#include "FanUI/Views/ProfilePicker.h"
#include "ZelApp/Core/Control/tests/support/ControlTestEnvironment.h"
#include "ZelApp/Views/Controls/ProfileMenu.h"
#include "ZelApp/Views/Dashboard/ConfigurationPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Views/Dashboard/DashboardWindow.h"
#include "FanUI/tests/support/OffscreenApplication.h"

void registerConfigurationGalleryStates(zel::Gallery&);

using namespace zel;
using namespace zel::testing;
using Kind = ControlMutation::Kind;

namespace {

struct Pages : ControlTest {
    std::unique_ptr<ConfigurationHost> host;

    void SetUp() override {
        app();
        ControlTest::SetUp();
        ready();
        host = makeStoreConfigurationHost(*store);
    }
    void TearDown() override { host.reset(); }

    template <class W>
    std::unique_ptr<W> shown(std::unique_ptr<W> widget) {
        widget->resize(900, 700);
        widget->show();
        QApplication::processEvents();
        return widget;
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    // The store's dashboard at its usual size, shown and taking the keys.
    std::unique_ptr<QWidget> activeDashboard() {
        std::unique_ptr<QWidget> content(makeDashboardContent(*store));
        content->resize(980, 680);
        content->show();
        content->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(content.get()));
        return content;
    }
    void changeElsewhere(int n) { adapter().applyLocalConfiguration({.kind = Kind::saveCurve, .curve = curve(n)}); }
    // The active dashboard (above) on `page`; `view` null where it is none.
    struct Shown {
        std::unique_ptr<QWidget> content;
        DashboardView* view = nullptr;
    };
    Shown activeDashboardOn(DashboardPage page) {
        Shown shown{activeDashboard()};
        shown.view = qobject_cast<DashboardView*>(shown.content.get());
        if (!shown.view || !shown.content->isActiveWindow()) return {};
        shown.view->selectPage(page);
        QApplication::processEvents();
        return shown;
    }
};

}  // namespace

TEST_F(Pages, RulesPageAppliesItsDraftAndKeepsItWhileAway) {
    auto page = shown(std::make_unique<RulesPage>(*host));
    ASSERT_TRUE(page->form());
    EXPECT_EQ(page->footerText()->text(), "No unapplied changes");
    EXPECT_FALSE(page->applyButtons()[0]->isEnabled());
    EXPECT_FALSE(page->updateButton()->isVisible());
    EXPECT_EQ(page->nameField()->text(), "New Profile");

    // An edit in the form (the ramp time) makes the draft differ.
    auto* ramp = page->form()->rampSlider();
    ramp->setValue(ramp->value() + 5);
    page->refresh();
    EXPECT_EQ(page->footerText()->text(), "Unapplied changes");
    click(page->applyButtons()[1]);
    EXPECT_EQ(FanProfile::rampTimeIn(adapter().readSettings()), page->model().draft()->rampTime);
    EXPECT_EQ(page->footerText()->text(), "No unapplied changes");

    // Edited, then changed elsewhere: kept and refused.
    ramp->setValue(ramp->value() + 5);
    const auto edited = page->model().draft();
    changeElsewhere(1);
    page->refresh();
    EXPECT_TRUE(page->staleLabel()->isVisible());
    EXPECT_EQ(page->model().draft(), edited);
    EXPECT_FALSE(page->applyButtons()[0]->isEnabled());
    EXPECT_FALSE(page->saveButton()->isEnabled());

    // Away and back: the same draft, still stale; no error carried over.
    page->hide();
    EXPECT_EQ(store->coolingDraft(), edited);
    auto again = shown(std::make_unique<RulesPage>(*host));
    EXPECT_EQ(again->model().draft(), edited);
    EXPECT_TRUE(again->staleLabel()->isVisible());
    alerts.answers = {0};
    click(again->reloadButton());
    EXPECT_EQ(alerts.shown.back().message, "Discard unapplied changes?");
    EXPECT_FALSE(again->staleLabel()->isVisible());
    EXPECT_EQ(again->model().draft()->curves.size(), 1u);
}

// A change the adapter refuses: its message shows above the form, and the
// draft, its footing and the name field stay as they were for another try.
TEST_F(Pages, RulesPageShowsARefusalAndKeepsTheDraft) {
    adapter().applyLocalConfiguration({.kind = Kind::setMode, .mode = ControlMode::rules});
    for (int n = 1; n <= 16; ++n)
        adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(n, ControlMode::rules)});
    auto page = shown(std::make_unique<RulesPage>(*host));
    ASSERT_TRUE(page->form());
    EXPECT_FALSE(page->errorText()->isVisible());
    auto* ramp = page->form()->rampSlider();
    ramp->setValue(ramp->value() + 5);
    page->nameField()->setText(QStringLiteral("Seventeenth"));
    page->refresh();
    const auto edited = page->model().draft();
    const auto baseline = page->model().baseline();
    const auto settings = adapter().readSettings();
    // In Rules mode the cooling setup drives the fans, which needs the helper.
    model().helperState = HelperInstaller::State::notRegistered();

    const struct {
        QAbstractButton* button;
        const char* message;
    } refusals[] = {
        {page->applyButtons()[0], "helper required"},
        {page->saveButton(), "profile limit"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        click(refusal.button);
        EXPECT_TRUE(page->errorText()->isVisible());
        EXPECT_EQ(page->errorText()->text().toStdString(), refusal.message);
        EXPECT_EQ(page->model().draft(), edited);
        EXPECT_EQ(page->model().baseline(), baseline);
        EXPECT_FALSE(page->staleLabel()->isVisible());
        EXPECT_EQ(page->footerText()->text(), "Unapplied changes");
        EXPECT_EQ(page->nameField()->text(), "Seventeenth");
        EXPECT_EQ(adapter().readSettings(), settings);
    }

    // The next action that goes through clears the message.
    model().helperState = HelperInstaller::State::running(4);
    click(page->applyButtons()[1]);
    EXPECT_FALSE(page->errorText()->isVisible());
    EXPECT_EQ(page->footerText()->text(), "No unapplied changes");
}

TEST_F(Pages, ProfilesPageConfirmsAndEditsInItsSheet) {
    // Empty: "New Profile" stands centred under the empty state, not at the
    // leading edge away from it.
    auto empty = shown(std::make_unique<FanConfigurationsPage>(*host, true));
    ASSERT_TRUE(empty->emptyView()->isVisible());
    const auto centre = [&](QWidget* w) { return w->mapTo(empty.get(), w->rect().center()).x(); };
    EXPECT_NEAR(centre(empty->newButton()), centre(empty->emptyView()), 2);
    empty.reset();

    adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(1, ControlMode::rules)});
    auto page = shown(std::make_unique<FanConfigurationsPage>(*host, true));
    ASSERT_EQ(page->rows().size(), 1u);
    EXPECT_LT(page->newButton()->x(), page->width() / 4) << "after rows, at their leading edge";
    EXPECT_EQ(page->rows()[0].main->text(), "Activate");
    // Each button is heard with the row it acts on.
    const struct {
        QAbstractButton* button;
        const char* heard;
    } names[] = {{page->rows()[0].main, "Activate Profile 1"},
                 {page->rows()[0].edit, "Edit Profile 1"},
                 {page->rows()[0].remove, "Delete Profile 1"}};
    for (const auto& n : names)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(n.button)->text(QAccessible::Name), n.heard);

    alerts.answers = {0};
    alerts.whileOpen = [&] { changeElsewhere(2); };
    click(page->rows()[0].main);
    EXPECT_TRUE(page->errorText()->isVisible());
    EXPECT_EQ(page->errorText()->text(), "Settings changed. Review the profile again.");
    EXPECT_FALSE(adapter().readSettings().currentProfileID());

    alerts.answers = {0};
    click(page->rows()[0].main);
    EXPECT_FALSE(page->errorText()->isVisible());
    EXPECT_EQ(page->rows()[0].main->text(), "Active");
    EXPECT_FALSE(page->rows()[0].main->isEnabled());
    ASSERT_TRUE(page->rows()[0].status);
    EXPECT_EQ(page->rows()[0].status->text(), "Active");

    // "New Profile" opens the sheet on an unsaved draft; Save stores it and closes.
    click(page->newButton());
    ASSERT_TRUE(page->editor());
    EXPECT_EQ(page->editor()->titleText()->text(), "Edit Profile");
    EXPECT_EQ(adapter().readSettings().profiles.size(), 1u);
    click(page->editor()->saveButton());
    EXPECT_FALSE(page->editor());
    const auto settings = adapter().readSettings();
    ASSERT_EQ(settings.profiles.size(), 2u);
    EXPECT_EQ(settings.profiles[1].name, "Profile 2");
    EXPECT_EQ(page->rows().size(), 2u);

    // A change elsewhere while the sheet is open disables Save.
    click(page->rows()[1].edit);
    ASSERT_TRUE(page->editor());
    EXPECT_TRUE(page->editor()->saveButton()->isEnabled());
    changeElsewhere(3);
    page->refresh();
    EXPECT_TRUE(page->editor()->staleText()->isVisible());
    EXPECT_FALSE(page->editor()->saveButton()->isEnabled());
    click(page->editor()->cancelButton());
    EXPECT_FALSE(page->editor());
}

TEST_F(Pages, TheDashboardCarriesThePagesAndTheProfileMenu) {
    std::unique_ptr<QWidget> content(makeDashboardContent(*store));
    auto* view = qobject_cast<DashboardView*>(content.get());
    ASSERT_TRUE(view);
    EXPECT_TRUE(qobject_cast<RulesPage*>(view->pageWidget(DashboardPage::rules)));
    EXPECT_TRUE(qobject_cast<FanConfigurationsPage*>(view->pageWidget(DashboardPage::curves)));
    auto* picker = view->findChild<MacProfilePicker*>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->picker()->toolTip(), "Choose a saved profile or turn it off and restore System control.");
    EXPECT_EQ(picker->picker()->labelText()->text(), "Profiles · Off");

    adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(1, ControlMode::automatic)});
    adapter().applyLocalConfiguration({.kind = Kind::activateProfile, .profileID = uuid(1)});
    refreshDashboardContent(content.get(), *store);
    EXPECT_TRUE(picker->picker()->indicator()->isVisibleTo(picker));
    EXPECT_EQ(picker->picker()->indicator()->nameText()->text(), "Profile 1");
}

namespace {

// Presses `key` where the focus is and returns where it went.
QWidget* press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* at = QApplication::focusWidget();
    if (!at) return nullptr;
    QTest::keyClick(at, key, modifiers);
    QApplication::processEvents();
    return QApplication::focusWidget();
}

QString heard(QWidget* w) {
    if (!w) return QStringLiteral("(nothing)");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// Whether `w` stands whole in the view of the scroll area around it (its
// top at least, where it is taller than the view).
bool wholeInView(QScrollArea* scroll, QWidget* w) {
    if (!scroll->widget()->isAncestorOf(w)) return true;
    const QRect view = scroll->viewport()->rect();
    const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    return at.height() > view.height() ? view.contains(at.topLeft()) : view.contains(at);
}

}  // namespace

// The dashboard by keyboard alone: on every page Tab goes from the sidebar
// through the toolbar, the profile chip and then the page's controls in the
// order they stand, each whole in view as it takes the focus, and comes
// back round; Shift+Tab walks the same way back. No scroll area is a stop.
TEST_F(Pages, TheKeyboardWalksEveryPageInReadingOrder) {
    adapter().applyLocalConfiguration({.kind = Kind::saveCurve, .curve = curve(1)});
    adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(1, ControlMode::automatic)});
    adapter().applyLocalConfiguration({.kind = Kind::setMode, .mode = ControlMode::manual});
    std::unique_ptr<QWidget> content = activeDashboard();
    auto* view = qobject_cast<DashboardView*>(content.get());
    ASSERT_TRUE(view && content->isActiveWindow());
    QScrollArea* scroll = view->scrollArea();
    // Where a stop stands: the sidebar, the toolbar, the chip, the page.
    const auto region = [&](QWidget* w) {
        return w == view->sidebar()                        ? 0
               : view->modeSwitcherSlot()->isAncestorOf(w) ? 1
               : view->profilePickerSlot()->isAncestorOf(w) ? 2
                                                            : 3;
    };
    for (DashboardPage page : allDashboardPages) {
        view->selectPage(page);
        QApplication::processEvents();
        SCOPED_TRACE(std::string(rawValue(page)));
        view->sidebar()->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> forth{view->sidebar()};
        for (int i = 0; i < 300; ++i) {
            QWidget* next = press(Qt::Key_Tab);
            ASSERT_TRUE(next);
            if (next == view->sidebar()) break;
            forth.push_back(next);
            EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(next)) << next->metaObject()->className();
            EXPECT_TRUE(wholeInView(scroll, next))
                << heard(next).toStdString() << " at " << next->mapTo(scroll->viewport(), QPoint(0, 0)).y() << "+"
                << next->height() << " in " << scroll->viewport()->height();
        }
        ASSERT_EQ(QApplication::focusWidget(), view->sidebar()) << "Tab comes round";
        ASSERT_GE(forth.size(), 3u) << "the toolbar and the chip at least";
        for (std::size_t i = 1; i < forth.size(); ++i) {
            QWidget* a = forth[i - 1];
            QWidget* b = forth[i];
            const std::string trace = heard(b).toStdString() + " after " + heard(a).toStdString();
            ASSERT_LE(region(a), region(b)) << trace;
            if (region(a) != 3 || region(b) != 3) continue;
            const QRect ra(a->mapTo(scroll->widget(), QPoint(0, 0)), a->size());
            const QRect rb(b->mapTo(scroll->widget(), QPoint(0, 0)), b->size());
            // Below the one before, or beside it on its right.
            EXPECT_TRUE(rb.top() >= ra.top() || rb.left() >= ra.right()) << trace;
        }
        EXPECT_EQ(region(forth[1]), 1) << "the toolbar first";
        std::vector<QWidget*> back{view->sidebar()};
        for (std::size_t i = 1; i < forth.size(); ++i) {
            QWidget* previous = press(Qt::Key_Tab, Qt::ShiftModifier);
            back.push_back(previous);
            EXPECT_TRUE(wholeInView(scroll, previous)) << heard(previous).toStdString();
        }
        EXPECT_EQ(std::vector<QWidget*>(back.rbegin(), back.rend() - 1),
                  std::vector<QWidget*>(forth.begin() + 1, forth.end()));
    }
}

// A saved rule's row on the Rules page: a stop of its own, heard as an
// expandable button with its state, that Space, Enter and the arrows open
// and close; the open rule's controls come next.
TEST_F(Pages, ARuleRowOpensAndClosesFromTheKeyboard) {
    const Shown shown = activeDashboardOn(DashboardPage::rules);
    DashboardView* view = shown.view;
    ASSERT_TRUE(view);
    auto* page = qobject_cast<RulesPage*>(view->pageWidget(DashboardPage::rules));
    ASSERT_TRUE(page && page->form());
    QAbstractButton* add = nullptr;
    for (auto* b : page->form()->findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("Add Temperature Rule")) add = b;
    ASSERT_TRUE(add && add->isEnabled());
    add->setFocus(Qt::TabFocusReason);
    QTest::keyClick(add, Qt::Key_Space);
    QApplication::processEvents();
    ConfigurationDisclosureGroup* rule = nullptr;
    for (auto* g : page->findChildren<ConfigurationDisclosureGroup*>())
        if (g->title() == QStringLiteral("Rule 1") && g->isVisible()) rule = g;
    ASSERT_TRUE(rule);
    QWidget* header = rule->header();
    EXPECT_EQ(heard(header), "Rule 1");
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(header);
    EXPECT_EQ(told->role(), QAccessible::Button);
    EXPECT_TRUE(told->state().expandable);

    // From the control before it, Tab lands on the row.
    QWidget* before = nullptr;
    header->setFocus(Qt::TabFocusReason);
    before = press(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_NE(before, header);
    EXPECT_EQ(press(Qt::Key_Tab), header);

    const auto inside = [&](QWidget* w) { return w && rule->isAncestorOf(w) && w != header; };
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool open;
        const char* lands;  // "header", "inside" or "after"
    } steps[] = {
        {Qt::Key_Space, {}, true, "header"},          {Qt::Key_Tab, {}, true, "inside"},
        {Qt::Key_Tab, Qt::ShiftModifier, true, "header"}, {Qt::Key_Left, {}, false, "header"},
        {Qt::Key_Tab, {}, false, "after"},             {Qt::Key_Tab, Qt::ShiftModifier, false, "header"},
        {Qt::Key_Right, {}, true, "header"},           {Qt::Key_Return, {}, false, "header"},
        {Qt::Key_Enter, {}, true, "header"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.key) + (step.modifiers != Qt::NoModifier ? " shifted" : ""));
        QWidget* now = press(step.key, step.modifiers);
        EXPECT_EQ(rule->isExpanded(), step.open);
        EXPECT_EQ(told->state().expanded, step.open);
        EXPECT_EQ(told->state().collapsed, !step.open);
        const std::string lands = step.lands;
        if (lands == "header") { EXPECT_EQ(now, header) << heard(now).toStdString(); }
        if (lands == "inside") { EXPECT_TRUE(inside(now)) << heard(now).toStdString(); }
        if (lands == "after") {
            EXPECT_TRUE(now != header && !inside(now) && now != before) << heard(now).toStdString();
        }
    }
}

// Keys that scroll a page while the profile chip (or another control) has
// the keyboard scroll it, and the keyboard never stays on a control out of
// sight: it goes on at a control in view, or at the page itself, named and
// ringed, where the next keys go on scrolling.
TEST_F(Pages, KeysThatScrollAPageNeverLeaveTheFocusOutOfSight) {
    for (int i = 0; i < 3; ++i) adapter().applyLocalConfiguration({.kind = Kind::saveCurve, .curve = curve(i + 1)});
    std::unique_ptr<QWidget> content = activeDashboard();
    auto* view = qobject_cast<DashboardView*>(content.get());
    ASSERT_TRUE(view && content->isActiveWindow());
    QScrollArea* scroll = view->scrollArea();
    for (DashboardPage page : {DashboardPage::overview, DashboardPage::rules}) {
        SCOPED_TRACE(std::string(rawValue(page)));
        view->selectPage(page);
        QApplication::processEvents();
        QWidget* chip = view->profilePickerSlot()->findChild<FanProfilePicker*>();
        ASSERT_TRUE(chip);
        chip->setFocus(Qt::TabFocusReason);
        const int top = scroll->verticalScrollBar()->value();
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Down, Qt::Key_PageDown}) {
            QWidget* now = press(key);
            ASSERT_TRUE(now);
            if (now == scroll) {
                EXPECT_EQ(heard(now), QString::fromUtf8(rawValue(page).data()));
                EXPECT_TRUE(showsKeyboardFocus(now));
            } else {
                EXPECT_TRUE(wholeInView(scroll, now)) << heard(now).toStdString();
            }
        }
        if (scroll->verticalScrollBar()->maximum() > 0) { EXPECT_GT(scroll->verticalScrollBar()->value(), top); }
        if (page == DashboardPage::rules)
            EXPECT_NE(QApplication::focusWidget(), scroll) << "a control in view takes the keyboard";
        else
            EXPECT_EQ(QApplication::focusWidget(), scroll) << "nothing but charts below the chip";
    }
}

// "Use Curve" by the keyboard on a page scrolled away from it: its menu
// opens by the button, within the window, on its first item, so the first
// Return chooses it; "Create New Curve" opens the new curve in place with
// its name taking the focus with its text selected, whole in view, where
// the button it came from is pushed down the page.
TEST_F(Pages, ACurveCreatedFromTheKeyboardTakesTheFocusInView) {
    const Shown shown = activeDashboardOn(DashboardPage::rules);
    DashboardView* view = shown.view;
    ASSERT_TRUE(view);
    auto* page = qobject_cast<RulesPage*>(view->pageWidget(DashboardPage::rules));
    ASSERT_TRUE(page && page->form());
    QScrollArea* scroll = view->scrollArea();
    // Rules enough that the page scrolls well past the button.
    for (int i = 0; i < 4; ++i) page->form()->addRuleButton()->click();
    for (auto* group : page->form()->findChildren<ConfigurationDisclosureGroup*>()) group->setExpanded(true);
    QApplication::processEvents();
    QWidget* use = page->form()->useCurveButton();
    use->setFocus(Qt::TabFocusReason);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    ASSERT_FALSE(wholeInView(scroll, use)) << "the page scrolled away from the button";

    QTest::keyClick(use, Qt::Key_Return);
    QMenu* menu = page->form()->useCurveMenu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    EXPECT_TRUE(wholeInView(scroll, use));
    const QRect window(view->mapToGlobal(QPoint(0, 0)), view->size());
    EXPECT_TRUE(window.contains(menu->geometry())) << "the menu at " << menu->y() << "+" << menu->height();
    ASSERT_FALSE(menu->actions().isEmpty());
    ASSERT_EQ(menu->activeAction(), menu->actions().front()) << "opened from the keyboard, on its first item";
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible() && page->form()->curveRows().size() == 1; }));
    const auto name = [&]() -> QWidget* {
        const auto& rows = page->form()->curveRows();
        return rows.size() == 1 && rows.front().fields ? rows.front().fields->nameField() : nullptr;
    };
    ASSERT_TRUE(name());
    // The window's focus (the offscreen platform leaves the window inactive
    // once a menu has closed over it).
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->focusWidget() == name(); }))
        << heard(view->focusWidget()).toStdString();
    EXPECT_TRUE(wholeInView(scroll, name()));
    // Its made-up name selected: typing replaces it.
    auto* field = qobject_cast<QLineEdit*>(name());
    ASSERT_TRUE(field);
    EXPECT_FALSE(field->text().isEmpty());
    EXPECT_EQ(field->selectedText(), field->text());
}

// The curve editor opens on its name: the first Return saves the new curve
// as the filled button says; Cancel is reached by Shift+Tab, on purpose.
TEST_F(Pages, TheCurveEditorOpensOnItsNameAndReturnSaves) {
    const Shown shown = activeDashboardOn(DashboardPage::curves);
    DashboardView* view = shown.view;
    ASSERT_TRUE(view);
    auto* page = qobject_cast<FanConfigurationsPage*>(view->pageWidget(DashboardPage::curves));
    ASSERT_TRUE(page);
    for (bool save : {true, false}) {
        SCOPED_TRACE(save ? "Return" : "Cancel");
        page->newButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(page->newButton(), Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->editor() && page->editor()->isActiveWindow(); }));
        auto* fields = page->editor()->findChild<FanCurveFields*>();
        ASSERT_TRUE(fields);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == fields->nameField(); }))
            << heard(QApplication::focusWidget()).toStdString();
        EXPECT_EQ(fields->nameField()->selectedText(), fields->nameField()->text()) << "typing replaces it";
        if (save) {
            QTest::keyClick(fields->nameField(), Qt::Key_Return);
        } else {
            QWidget* at = fields->nameField();
            while (at && at != page->editor()->cancelButton()) at = press(Qt::Key_Tab, Qt::ShiftModifier);
            ASSERT_EQ(at, page->editor()->cancelButton());
            QTest::keyClick(at, Qt::Key_Return);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->editor(); }));
        EXPECT_EQ(adapter().readSettings().curveLibrary().size(), 1u);
    }
}

TEST(ConfigurationGallery, EveryStateRenders) {
    app();
    Gallery gallery;
    registerConfigurationGalleryStates(gallery);
    ASSERT_FALSE(gallery.states().empty());
    // A folder of this run's own: two runs at once must not write into, or
    // remove, each other's pictures.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList failures;
    const int written = gallery.render(folder.path(), {Gallery::standardVariants().front()}, {}, &failures);
    EXPECT_EQ(written, static_cast<int>(gallery.states().size()));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char(' ')).toStdString();
}
