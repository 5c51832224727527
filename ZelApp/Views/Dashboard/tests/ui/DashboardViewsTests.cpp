// The dashboard's content offscreen: page memory, attention marks, and the
// pages refreshing in place without disturbing what the user is doing.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <chrono>
#include <map>
#include <memory>

#include "FanUI/Views/Gallery.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/Dashboard/DashboardPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/Controls/ReadingsPausedNotice.h"
#include "FanUI/tests/support/OffscreenApplication.h"

void registerDashboardGalleryStates(zel::Gallery&);

using namespace zel;
using zel::testing::app;

namespace {

using G = SensorCategory::Group;

DashboardModel model(bool manual, size_t fans) {
    DashboardModel m;
    m.isLoading = false;
    m.hasFans = fans > 0;
    m.attention.isLoading = false;
    m.attention.sensorsEmpty = false;
    m.attention.hasFans = fans > 0;
    m.attention.helperRunning = true;
    m.attention.anyRuleEnabled = true;
    m.fans.showsSliders = manual;
    m.fans.modeExplanation = fansModeExplanation(manual ? FanControlType::manual : FanControlType::system, true, false);
    for (size_t i = 0; i < fans; ++i)
        m.fans.fans.push_back({FanNumber(static_cast<int64_t>(i)), "Fan " + std::to_string(i + 1), FanRPM(1200),
                               FanRPM(6500), FanRPM(2000), FanRPM(2500)});
    m.temperatures = temperaturesPageModel({{"TC0P", "CPU Proximity", G::cpu, 50, 100}, {"TB0T", "Battery", G::battery, 30, 30}},
                                           {{G::cpu, 50, 1}, {G::battery, 30, 1}}, false);
    return m;
}

// Forty sensors: a Temperatures page taller than the window.
DashboardModel withLongSensorList(DashboardModel m) {
    std::vector<Store::SensorRow> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({"T" + std::to_string(i), "Sensor " + std::to_string(i), G::cpu, 50, 60});
    m.temperatures = temperaturesPageModel(rows, {{G::cpu, 50, 40}}, false);
    return m;
}

struct Recorder {
    // Where the view's cooling controls send the user's picks: (fan, rpm).
    struct Controls final : CoolingControls {
        void selectControlMode(ControlMode mode) override { modes.push_back(mode); }
        void setManualRPM(FanNumber fan, FanRPM target) override { rpms.emplace_back(fan.value, target.value); }
        void applyOverrideSettings() override {}
        std::vector<std::pair<int64_t, int64_t>>& rpms;
        std::vector<ControlMode>& modes;
        Controls(std::vector<std::pair<int64_t, int64_t>>& r, std::vector<ControlMode>& m) : rpms(r), modes(m) {}
    };
    std::optional<std::string> stored;
    std::vector<std::string> writes;
    std::vector<std::pair<int64_t, int64_t>> rpms;
    std::vector<ControlMode> modes;
    int resets = 0;

    DashboardActions actions() {
        DashboardActions a;
        a.readStoredPage = [this] { return stored; };
        a.storePage = [this](const std::string& page) { writes.push_back(page); };
        a.resetMaximums = [this] { ++resets; };
        a.controls = std::make_shared<Controls>(rpms, modes);
        return a;
    }
};

std::unique_ptr<DashboardView> shown(Recorder& recorder, const DashboardModel& m) {
    auto view = std::make_unique<DashboardView>(recorder.actions());
    view->setModel(m);
    ViewEnvironment::apply(view.get(), ViewEnvironment{});
    view->resize(980, 680);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
    return view;
}

class Dashboard : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

}  // namespace

TEST_F(Dashboard, OpensOnTheRememberedPageAndStoresEveryChange) {
    Recorder r;
    r.stored = "Fan Curves";
    auto view = shown(r, model(false, 2));
    EXPECT_EQ(view->selectedPage(), DashboardPage::curves);
    EXPECT_TRUE(r.writes.empty());  // showing it is no change

    QListWidget* list = view->sidebar();
    const QRect temperatures = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, temperatures.center());
    EXPECT_EQ(view->selectedPage(), DashboardPage::temperatures);
    EXPECT_EQ(r.writes, std::vector<std::string>{"Temperatures"});
    EXPECT_TRUE(view->temperaturesPage()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->fansPage()->isVisibleTo(view.get()));
    EXPECT_EQ(view->titleText()->text(), "Temperatures");

    // Below the last row: the page stays selected.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 5));
    EXPECT_EQ(view->selectedPage(), DashboardPage::temperatures);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(r.writes.size(), 1u);

    Recorder unknown;
    unknown.stored = "fans";
    EXPECT_EQ(shown(unknown, model(false, 2))->selectedPage(), DashboardPage::overview);
}

TEST_F(Dashboard, EveryPageKeepsItsOwnScrollPosition) {
    // A long sensor list on Temperatures, a short Fans page.
    const auto m = withLongSensorList(model(false, 1));
    Recorder r;
    r.stored = "Temperatures";
    auto view = shown(r, m);
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 300);
    bar->setValue(300);

    view->selectPage(DashboardPage::fans);
    EXPECT_EQ(bar->value(), 0);
    view->selectPage(DashboardPage::temperatures);
    EXPECT_EQ(bar->value(), 300);
    // A page never seen opens at its top.
    view->selectPage(DashboardPage::remote);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(Dashboard, PagesEndAtTheSameEdgeAndShortRowsOfGroupsSpanIt) {
    auto m = withLongSensorList(model(false, 1));
    OverviewInputs in;
    in.isLoading = false;
    in.groups = {{G::cpu, 63, 3}, {G::gpu, 52.5, 1}};
    m.overview = overviewPageModel(in);
    Recorder r;
    r.stored = "Fans";
    auto view = shown(r, m);
    const auto rightEdge = [&](QWidget* w) { return w->mapTo(view.get(), QPoint(w->width(), 0)).x(); };
    // A short page and a long one that scrolls: the same right margin.
    const int fans = rightEdge(view->fansPage());
    view->selectPage(DashboardPage::temperatures);
    ASSERT_GT(view->scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(rightEdge(view->temperaturesPage()->row("T0")->parentWidget()), fans);
    // Two sensor groups where six would fit: they share the page's width.
    view->selectPage(DashboardPage::overview);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_EQ(view->overviewPage()->groupCards().size(), 2u);
    EXPECT_EQ(rightEdge(view->overviewPage()->groupCards().at(1)), fans);

    // The header lines up with the page, also in a window wider than it.
    for (int width : {980, 1400}) {
        view->resize(width, 800);
        QApplication::processEvents();
        QWidget* page = view->overviewPage();
        const int left = page->mapTo(view.get(), QPoint(0, 0)).x();
        EXPECT_EQ(view->titleText()->mapTo(view.get(), QPoint(0, 0)).x(), left) << width;
        EXPECT_EQ(rightEdge(view->modeSwitcherSlot()), rightEdge(page)) << width;
    }
}

TEST_F(Dashboard, FansShowNoSpeedBeforeTheFirstSample) {
    Recorder r;
    r.stored = "Fans";
    auto m = model(false, 2);
    m.isLoading = m.fans.isLoading = true;
    for (auto& fan : m.fans.fans) fan.actualRPM = FanRPM(0);
    auto view = shown(r, m);
    FanCardView* card = view->fansPage()->cards().at(0);
    EXPECT_EQ(card->speedText()->text(), "-- rpm");
    EXPECT_EQ(card->gauge()->accessibleName(), "Fan 1, Unavailable");
    // The first sample replaces the placeholder in place.
    view->setModel(model(false, 2));
    EXPECT_EQ(view->fansPage()->cards().at(0), card);
    EXPECT_EQ(card->speedText()->text(), "2000 rpm");
    EXPECT_EQ(card->gauge()->accessibleName(), "Fan 1, 2000 revolutions per minute");
}

TEST_F(Dashboard, MarksFollowTheModelAndTheToolbarSlotNeedsFans) {
    Recorder r;
    auto m = model(false, 2);
    auto view = shown(r, m);
    EXPECT_FALSE(view->navigationLabel(DashboardPage::fans)->warningMark()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->modeSwitcherSlot()->isVisibleTo(view.get()));

    auto none = model(false, 0);
    view->setModel(none);
    for (auto page : {DashboardPage::fans, DashboardPage::rules, DashboardPage::profiles, DashboardPage::curves}) {
        auto* label = view->navigationLabel(page);
        EXPECT_EQ(label->warning(), "This Mac has no controllable fans.");
        EXPECT_TRUE(label->warningMark()->isVisibleTo(view.get()));
        EXPECT_EQ(label->toolTip(), "This Mac has no controllable fans.");
        EXPECT_EQ(label->warningMark()->accessibleName(), "Needs attention: This Mac has no controllable fans.");
    }
    EXPECT_FALSE(view->modeSwitcherSlot()->isVisibleTo(view.get()));
    view->selectPage(DashboardPage::fans);
    EXPECT_TRUE(view->fansPage()->noFansView()->isVisibleTo(view->fansPage()));
    EXPECT_TRUE(view->fansPage()->cards().empty());
    EXPECT_EQ(view->navigationLabel(DashboardPage::overview)->toolTip(), "Overview");
}

// Without fans the Fans page still shows its switcher, but no mode can do
// anything there: it takes no click (which would only lead into the setup)
// and says why. A machine that has not answered yet is not called fanless:
// the page (with its own symbol) and the switcher say the readings are
// paused, and no page is marked for it. With fans it is live again.
TEST_F(Dashboard, WithoutFansTheFansPageSwitcherIsShownAndLeadsNowhere) {
    Recorder r;
    r.stored = "Fans";
    auto view = shown(r, model(false, 0));
    auto* switcher = view->fansPage()->findChild<ModeSwitcher*>();
    ASSERT_NE(switcher, nullptr);
    for (bool known : {false, true}) {
        SCOPED_TRACE(known ? "no fans" : "not answered");
        const QString text = known ? QStringLiteral("This Mac has no controllable fans.")
                                   : QStringLiteral("Readings paused — your Mac is not answering.");
        auto none = model(false, 0);
        none.fansKnown = none.attention.fansKnown = none.fans.fansKnown = known;
        view->setModel(none);
        EXPECT_TRUE(switcher->isVisibleTo(view.get()));
        EXPECT_EQ(switcher->toolTip(), text);
        for (auto* b : switcher->buttons()) {
            EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
            EXPECT_EQ(b->toolTip(), text);
            b->click();
        }
        EXPECT_TRUE(r.modes.empty()) << "no click reaches the store";
        EXPECT_EQ(view->navigationLabel(DashboardPage::rules)->warning(),
                  known ? std::optional<std::string>(text.toStdString()) : std::nullopt);
        // Not answered: the window's notice says why; the page does not say it again.
        EXPECT_EQ(view->fansPage()->noFansText()->text(),
                  known ? text : QStringLiteral("Your fans show here once your Mac answers."));
        EXPECT_EQ(view->fansPage()->noFansTitle()->isVisibleTo(view->fansPage()), known);
        EXPECT_EQ(view->fansPage()->noFansSymbol()->symbol(), known ? "fanblades.slash" : "pause.circle");
    }

    view->setModel(model(false, 2));
    for (auto* b : switcher->buttons()) EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_NE(switcher->toolTip(), "This Mac has no controllable fans.");
    switcher->button(ControlMode::maximum)->click();
    EXPECT_EQ(r.modes, std::vector<ControlMode>{ControlMode::maximum});
}

// An account that only watches sees both switchers, neither taking a click,
// each saying why; once it may change the fans they take clicks again.
TEST_F(Dashboard, AnAccountThatOnlyWatchesGetsSwitchersThatSayWhyTheyTakeNoClick) {
    Recorder r;
    r.stored = "Fans";
    auto watching = model(false, 2);
    watching.onlyWatches = true;
    auto view = shown(r, watching);
    const QString why =
        QStringLiteral("This account can watch temperatures and fan speeds. Only the user at this Mac can change them.");
    for (auto* switcher : {view->toolbarModeSwitcher(), view->fansModeSwitcher()}) {
        EXPECT_EQ(switcher->toolTip(), why);
        EXPECT_EQ(switcher->accessibleDescription(), why);
        for (auto* b : switcher->buttons()) {
            EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
            b->click();
        }
    }
    EXPECT_TRUE(view->modeSwitcherSlot()->isVisibleTo(view.get()));
    EXPECT_TRUE(r.modes.empty()) << "no click reaches the store";

    view->setModel(model(false, 2));
    view->toolbarModeSwitcher()->button(ControlMode::manual)->click();
    EXPECT_EQ(r.modes, std::vector<ControlMode>{ControlMode::manual});
}

// While the machine does not answer, every page that shows readings says
// so, and none moves for it: the window once, under its sidebar (heard as a
// notification); Temperatures no longer says "Live readings…"; every reading
// shown dimmed (Overview, Temperatures, the fans' speeds); Manual's target
// sliders wait for the machine.
TEST_F(Dashboard, PausedReadingsAreSaidOnEveryPageAndMoveNothing) {
    OverviewInputs in;
    in.isLoading = false;
    in.highest = 60;
    in.averageCPU = 50;
    in.averageComputer = 45;
    in.sensorCount = 2;
    in.groups = {{G::cpu, 60, 1}};
    auto live = model(true, 2);
    live.overview = overviewPageModel(in);
    auto paused = live;
    paused.readingsPaused = paused.fans.readingsPaused = paused.temperatures.readingsPaused = true;
    in.readingsPaused = true;
    paused.overview = overviewPageModel(in);

    Recorder r;
    auto view = shown(r, live);
    QWidget* const v = view.get();
    ReadingsPausedNotice* notice = view->readingsNotice();
    // Where each page's first readings stand, live and paused.
    const auto places = [&] {
        std::vector<QPoint> at;
        for (const auto page : {DashboardPage::overview, DashboardPage::temperatures, DashboardPage::fans}) {
            view->selectPage(page);
            QApplication::processEvents();
        }
        at.push_back(view->overviewPage()->tile(0)->mapTo(v, QPoint()));
        at.push_back(view->temperaturesPage()->row("TC0P")->mapTo(v, QPoint()));
        at.push_back(view->fansPage()->cards().front()->mapTo(v, QPoint()));
        return at;
    };
    const auto livePlaces = places();
    EXPECT_FALSE(notice->isVisibleTo(v));
    TemperaturesPage* const temperatures = view->temperaturesPage();
    EXPECT_TRUE(temperatures->explanationText()->isVisibleTo(temperatures));
    const QColor liveReading = temperatures->row("TC0P")->readingText()->currentColor();
    EXPECT_FALSE(temperatures->row("TC0P")->bar()->isPaused());
    const QColor liveSpeed = view->fansPage()->cards().front()->speedText()->currentColor();
    // Manual: the targets can be set while the machine answers, not while it does not.
    const auto slidersEnabled = [&] {
        std::vector<bool> enabled;
        for (auto* card : view->fansPage()->cards()) enabled.push_back(card->slider()->isEnabled());
        return enabled;
    };
    EXPECT_EQ(slidersEnabled(), std::vector<bool>(2, true));

    view->setModel(paused);
    EXPECT_EQ(places(), livePlaces);
    EXPECT_TRUE(notice->isVisibleTo(v));
    EXPECT_TRUE(notice->text().startsWith(qs(AppModel::readingsPausedText)));
    EXPECT_TRUE(notice->text().endsWith(qs(AppModel::readingsResumeText)));
    // The page no longer calls its readings live, and leaves the sentence to
    // the window's notice (said once on the screen).
    EXPECT_EQ(temperatures->explanationText()->text(),
              QStringLiteral("Last readings with the maximum seen since launch (marker)."));
    EXPECT_EQ(view->findChildren<ReadingsPausedNotice*>().size(), 1);
    EXPECT_NE(view->fansPage()->cards().front()->speedText()->currentColor(), liveSpeed);
    // Every reading that shows is dimmed: the rows' figures and bars too.
    TemperatureRowView* const row = temperatures->row("TC0P");
    EXPECT_TRUE(row->bar()->isPaused());
    EXPECT_NE(row->readingText()->currentColor(), liveReading);
    EXPECT_EQ(slidersEnabled(), std::vector<bool>(2, false));
    for (const auto page : allDashboardPages)
        EXPECT_EQ(view->navigationLabel(page)->warning(), std::nullopt) << rawValue(page);
    // One notification for the window; the page's own line reads as text.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(notice)->role(), QAccessible::Notification);

    view->setModel(live);
    EXPECT_FALSE(notice->isVisibleTo(v));
    EXPECT_EQ(places(), livePlaces);
    EXPECT_EQ(view->fansPage()->cards().front()->speedText()->currentColor(), liveSpeed);
    EXPECT_EQ(temperatures->row("TC0P")->readingText()->currentColor(), liveReading);
    EXPECT_FALSE(temperatures->row("TC0P")->bar()->isPaused());
    EXPECT_EQ(slidersEnabled(), std::vector<bool>(2, true));
}

// A pause never takes the keyboard off the target slider it is on: the
// slider stays focused, takes no arrow while the machine does not answer
// (saying why), and moves again once it answers.
TEST_F(Dashboard, APauseLeavesTheKeyboardOnItsSlider) {
    auto live = model(true, 2);
    auto paused = live;
    paused.readingsPaused = paused.fans.readingsPaused = true;
    Recorder r;
    auto view = shown(r, live);
    view->selectPage(DashboardPage::fans);
    // Shown as a window that takes the keyboard.
    view->hide();
    view->setAttribute(Qt::WA_DontShowOnScreen, false);
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QSlider* slider = view->fansPage()->cards().front()->slider();
    slider->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), slider);
    const int value = slider->value();

    view->setModel(paused);
    EXPECT_EQ(QApplication::focusWidget(), slider);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), value);
    EXPECT_EQ(slider->accessibleDescription(), qs(AppModel::readingsPausedText));

    view->setModel(live);
    EXPECT_EQ(QApplication::focusWidget(), slider);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_NE(slider->value(), value);
}

// At the largest text the toolbar's switcher takes more than one row; the
// toolbar grows with it instead of cutting the lower row off.
TEST_F(Dashboard, TheToolbarHoldsItsSwitcherWholeAtLargeText) {
    Recorder r;
    auto view = shown(r, model(false, 2));
    for (TextSize size : {TextSize::large, TextSize::accessibility3}) {
        ViewEnvironment env;
        env.textSize = size;
        ViewEnvironment::apply(view.get(), env);
        QApplication::processEvents();
        auto* switcher = view->modeSwitcherSlot()->findChild<ModeSwitcher*>();
        ASSERT_NE(switcher, nullptr);
        const QWidget* toolbar = view->modeSwitcherSlot()->parentWidget();
        const QRect inToolbar(switcher->mapTo(toolbar, QPoint(0, 0)), switcher->size());
        EXPECT_GE(switcher->height(), switcher->heightForWidth(switcher->width())) << name(size);
        EXPECT_TRUE(toolbar->rect().contains(inToolbar)) << name(size);
    }
}

TEST_F(Dashboard, FanSlidersAskThroughTheStoreAndADragSurvivesARefresh) {
    Recorder r;
    r.stored = "Fans";
    auto view = shown(r, model(true, 2));
    FansPage* page = view->fansPage();
    ASSERT_EQ(page->cards().size(), 2u);
    // Two fans side by side at the window's default size.
    EXPECT_EQ(page->cards()[0]->y(), page->cards()[1]->y());
    FanCardView* card = page->cards()[0];
    ASSERT_TRUE(card->slider()->isVisibleTo(view.get()));
    EXPECT_EQ(card->slider()->value(), 2500);
    EXPECT_EQ(card->speedText()->text(), "2000 rpm");
    EXPECT_TRUE(r.rpms.empty());  // showing a value writes nothing

    card->slider()->setSliderDown(true);
    card->slider()->setValue(3100);
    EXPECT_EQ(r.rpms, (std::vector<std::pair<int64_t, int64_t>>{{0, 3100}}));

    auto later = model(true, 2);
    later.fans.fans[0].actualRPM = FanRPM(2600);
    view->setModel(later);
    EXPECT_EQ(page->cards()[0], card);  // refreshed in place
    EXPECT_EQ(card->slider()->value(), 3100);
    EXPECT_EQ(card->speedText()->text(), "2600 rpm");
    card->slider()->setSliderDown(false);
    r.rpms.clear();
    view->setModel(later);
    EXPECT_EQ(card->slider()->value(), 2500);
    EXPECT_TRUE(r.rpms.empty());

    // Max mode: no sliders.
    view->setModel(model(false, 2));
    EXPECT_FALSE(card->slider()->isVisibleTo(view.get()));
    EXPECT_EQ(page->explanationText()->text(), "The system is in control of the fans.");
}

TEST_F(Dashboard, TemperaturesRefreshInPlaceAndResetGoesToTheOwner) {
    Recorder r;
    r.stored = "Temperatures";
    auto view = shown(r, model(false, 1));
    TemperaturesPage* page = view->temperaturesPage();
    EXPECT_EQ(page->cardCount(), 2);
    TemperatureRowView* row = page->row("TC0P");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->readingText()->text(), "50°");
    EXPECT_EQ(row->maxText()->text(), "max 100°");
    EXPECT_EQ(row->maxText()->accessibleName(), "Maximum 100°");
    EXPECT_TRUE(row->bar()->showsMarker());
    const double width = row->bar()->width();
    EXPECT_NEAR(row->bar()->markerOffset(width), width * 8 / 9 - 1, 1e-9);

    EXPECT_EQ(page->resetButton()->text(), "Reset Maximums");
    EXPECT_EQ(page->resetButton()->symbol(), "arrow.counterclockwise");
    QTest::mouseClick(page->resetButton(), Qt::LeftButton);
    EXPECT_EQ(r.resets, 1);

    auto after = model(false, 1);
    after.temperatures =
        temperaturesPageModel({{"TC0P", "CPU Proximity", G::cpu, 48, 48}, {"TB0T", "Battery", G::battery, 30, 30}},
                              {{G::cpu, 48, 1}, {G::battery, 30, 1}}, true);
    view->setModel(after);
    EXPECT_EQ(page->row("TC0P"), row);
    EXPECT_EQ(row->readingText()->text(), "118°");
    EXPECT_FALSE(row->bar()->showsMarker());

    // Before the first sample the page says it is reading, with nothing to
    // reset; a machine without readings shows the header alone.
    const auto loadingLine = [&] {
        for (auto* text : page->findChildren<TextView*>())
            if (text->text() == QString::fromUtf8(overviewLoadingText)) return text->isVisibleTo(view.get());
        return false;
    };
    EXPECT_FALSE(loadingLine());
    DashboardModel loading;
    loading.temperatures.isLoading = true;
    view->setModel(loading);
    EXPECT_EQ(page->cardCount(), 0);
    EXPECT_TRUE(loadingLine());
    EXPECT_FALSE(page->resetButton()->isEnabled());

    view->setModel(DashboardModel{});
    EXPECT_EQ(page->cardCount(), 0);
    EXPECT_FALSE(loadingLine());
    EXPECT_TRUE(page->resetButton()->isVisibleTo(view.get()));
    EXPECT_TRUE(page->resetButton()->isEnabled());
}

TEST_F(Dashboard, ComponentsFollowTheirRules) {
    ViewEnvironment still;
    still.reduceMotion = true;
    TemperatureBarView bar(TemperatureBarStyle::row());
    ViewEnvironment::apply(&bar, still);
    bar.resize(180, 12);
    bar.setAttribute(Qt::WA_DontShowOnScreen);
    bar.show();
    bar.setReading(65, 50);
    EXPECT_DOUBLE_EQ(bar.displayedFraction(), 0.5);  // no animation with reduced motion
    EXPECT_FALSE(bar.showsMarker());

    FanGauge gauge(84);
    gauge.setReading(1800, 0, "Left Fan");
    EXPECT_EQ(gauge.fraction(), 0);
    EXPECT_EQ(gauge.accessibleName(), "Left Fan, 1800 revolutions per minute");
    gauge.setReading(7000, 6000, "Left Fan");
    EXPECT_EQ(gauge.fraction(), 1);

    SectionLabel label(QStringLiteral("Hard Drive"));
    EXPECT_EQ(label.titleText()->text(), "HARD DRIVE");
    EXPECT_FALSE(label.symbolView()->isVisibleTo(&label));
}

// A sample moves most readings by a fraction of a pixel: that is drawn at
// once, and only a move the eye can follow glides.
TEST_F(Dashboard, BarsAndRingsGlideOnlyAMoveTheEyeCanSee) {
    ViewEnvironment still;
    still.reduceMotion = true;
    TemperatureBarView bar(TemperatureBarStyle::row());
    FanGauge gauge(84);
    for (QWidget* w : std::initializer_list<QWidget*>{&bar, &gauge}) {
        ViewEnvironment::apply(w, still);
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->show();
    }
    bar.resize(180, 12);
    bar.setReading(50, 60);
    gauge.setReading(3000, 6000, "Left Fan");
    ViewEnvironment::apply(&bar, ViewEnvironment{});
    ViewEnvironment::apply(&gauge, ViewEnvironment{});

    bar.setReading(50.2, 60);  // under half a pixel
    EXPECT_DOUBLE_EQ(bar.displayedFraction(), bar.fraction());
    gauge.setReading(3020, 6000, "Left Fan");  // under a pixel along the ring
    EXPECT_DOUBLE_EQ(gauge.displayedFraction(), gauge.fraction());

    bar.setReading(70, 70);
    EXPECT_LT(bar.displayedFraction(), bar.fraction());  // on its way
    gauge.setReading(4500, 6000, "Left Fan");
    EXPECT_LT(gauge.displayedFraction(), gauge.fraction());
}

TEST_F(Dashboard, GalleryStatesRender) {
    Gallery gallery;
    registerDashboardGalleryStates(gallery);
    ASSERT_FALSE(gallery.states().empty());
    ViewEnvironment dark;
    dark.dark = true;
    for (const auto& state : gallery.states()) {
        std::unique_ptr<QWidget> page(Gallery::frame(state.build(), dark));
        const QImage image = grabWidget(page.get(), state.width, 1.0);
        EXPECT_GE(image.width(), 980) << state.name.toStdString();
        EXPECT_GE(image.height(), 680) << state.name.toStdString();
    }
}

// A check that needs attention shows it by its orange tint, symbol and
// triangle; its card keeps the hairline edge of every other card.
TEST_F(Dashboard, AFailingCheckIsTintedNotOutlined) {
    using FanDesign::Appearance;
    DiagnosticCard failing({"Fans", "Right fan stalled.", "fanblades", DiagnosticState::failed});
    const FanDesign::Palette orange(FanDesign::systemOrange(Appearance::light), FanDesign::systemOrange(Appearance::dark));
    FanCard tinted(nullptr, orange, 18);
    for (const bool dark : {false, true}) {
        ViewEnvironment environment;
        environment.dark = dark;
        ViewEnvironment::apply(&failing, environment);
        ViewEnvironment::apply(&tinted, environment);
        const QImage card = grabWidget(&failing, 400, 1.0);
        const QImage reference = grabWidget(&tinted, 400, 1.0);
        EXPECT_EQ(card.pixelColor(200, 0), reference.pixelColor(200, 0)) << dark;
        EXPECT_EQ(card.pixelColor(200, 1), reference.pixelColor(200, 1)) << dark;
    }
}

TEST_F(Dashboard, PagesBuiltElsewhereTakeTheirPlace) {
    Recorder r;
    auto view = shown(r, model(false, 2));
    auto* rules = new QWidget;
    view->setPageContent(DashboardPage::rules, rules);
    EXPECT_EQ(view->pageWidget(DashboardPage::rules), rules);
    EXPECT_FALSE(rules->isVisibleTo(view.get()));
    view->selectPage(DashboardPage::rules);
    EXPECT_TRUE(rules->isVisibleTo(view.get()));
    view->selectPage(DashboardPage::fans);
    EXPECT_FALSE(rules->isVisibleTo(view.get()));
    EXPECT_EQ(r.writes, (std::vector<std::string>{"Rules", "Fans"}));
    // The built-in pages keep their own content.
    auto* overview = view->pageWidget(DashboardPage::overview);
    view->setPageContent(DashboardPage::overview, new QWidget);
    EXPECT_EQ(view->pageWidget(DashboardPage::overview), overview);
}

TEST_F(Dashboard, StackedChartsPlotBetweenTheSameEdgesAndKeepTheLastTimeLabel) {
    // Narrow temperature labels, wide speed labels, time ticks with seconds.
    ChartModel temperatures;
    temperatures.x = timeScale(1000, 1040);
    temperatures.y = valueScale(40, 60);
    temperatures.yTitle = "°C";
    ChartModel speeds = temperatures;
    speeds.y = valueScale(0, 6500, 5, true);
    speeds.yTitle = "rpm";
    LineChartView top(200), bottom(160);
    bottom.alignWith(&top);
    for (auto* chart : {&top, &bottom}) {
        ViewEnvironment::apply(chart, ViewEnvironment{});
        chart->resize(500, chart->sizeHint().height());
    }
    top.setModel(temperatures, {});
    bottom.setModel(speeds, {});
    EXPECT_EQ(top.plotRect().left(), bottom.plotRect().left());
    EXPECT_EQ(top.plotRect().right(), bottom.plotRect().right());
    ASSERT_FALSE(temperatures.x.ticks.empty());
    const QString last = QString::fromStdString(temperatures.x.ticks.back().label);
    ASSERT_EQ(last.size(), 8);  // "hh:mm:ss"
    const double half = QFontMetricsF(fanFont(TextStyle::caption2, ViewEnvironment{})).horizontalAdvance(last) / 2;
    EXPECT_LE(top.position({temperatures.x.ticks.back().value, 50}).x() + half, top.width());
}

TEST_F(Dashboard, ChartsDrawNoLineAcrossALostReading) {
    ChartModel model;
    model.series = {{"Hottest", {{{0, 50}, {10, 50}}, {{30, 50}, {40, 50}}}}};
    model.x = ChartScale{0, 40, {}};
    model.y = valueScale(40, 60);
    model.yTitle = "°C";
    LineChartView chart(200);
    ViewEnvironment::apply(&chart, ViewEnvironment{});
    chart.setModel(model, {[](const ViewEnvironment&) { return QColor(255, 0, 0); }});
    const QImage image = grabWidget(&chart, 400, 1.0, false);
    const auto red = [&](double x) {
        const QPointF at = chart.position({x, 50});
        const QColor c = image.pixelColor(static_cast<int>(at.x()), static_cast<int>(at.y()));
        return c.red() > 200 && c.green() < 80 && c.alpha() > 200;
    };
    EXPECT_TRUE(red(5));
    EXPECT_TRUE(red(35));
    EXPECT_FALSE(red(20));
    EXPECT_GT(chart.position({0, 60}).y(), 0);  // room for the unit above the plot
}

// A sample draws the charts again, not the cards and the page beneath them:
// the chart draws the one colour that lies there itself. What the window
// shows is what drawing it whole shows.
TEST_F(Dashboard, ASampleDrawsTheChartsAndNotTheCardsBeneath) {
    OverviewInputs in;
    in.isLoading = false;
    in.highest = 60;
    in.averageCPU = 50;
    in.fanNames = {"Left", "Right"};
    const auto start = std::chrono::system_clock::now();
    for (int i = 0; i < 40; ++i)
        in.history.push_back({i, start + std::chrono::seconds(2 * i), 50.0 + i % 7, 60.0 + i % 5, {2000 + 10 * i, 2100}});
    auto m = model(false, 2);
    m.overview = overviewPageModel(in);
    Recorder r;
    auto view = std::make_unique<DashboardView>(r.actions());
    view->setModel(m);
    ViewEnvironment::apply(view.get(), ViewEnvironment{});
    view->resize(1100, 900);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QCoreApplication::processEvents();

    auto* chart = view->overviewPage()->temperatureChart();
    auto* card = qobject_cast<FanCard*>(chart->parentWidget());
    ASSERT_TRUE(card);
    struct PaintCounter : QObject {
        std::map<QObject*, int> paints;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints[watched];
            return false;
        }
    } counter;
    for (QObject* watched : {static_cast<QObject*>(chart), static_cast<QObject*>(card)}) watched->installEventFilter(&counter);
    for (int sample = 40; sample < 43; ++sample) {
        in.history.push_back({sample, start + std::chrono::seconds(2 * sample), 55.0, 66.0, {2500, 2100}});
        m.overview = overviewPageModel(in);
        view->setModel(m);
        QCoreApplication::processEvents();
    }
    EXPECT_GE(counter.paints[chart], 3);
    EXPECT_EQ(counter.paints[card], 0) << "the card was drawn again beneath its chart";
    const QImage shown = view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), whole.size());
    EXPECT_TRUE(shown == whole) << "the window differs from the same window drawn whole";
    // The chart's own background (its top right corner, beside the title)
    // is the card's face where the card draws it (in its padding).
    const QPoint onChart = chart->mapTo(view.get(), QPoint(chart->width() - 3, 2));
    const QPoint onCard = card->mapTo(view.get(), QPoint(4, card->height() / 2));
    EXPECT_EQ(shown.pixelColor(onChart), shown.pixelColor(onCard));
}

TEST_F(Dashboard, OverviewAndDiagnosticsRefreshInPlace) {
    Recorder r;
    int runs = 0;
    auto actions = r.actions();
    actions.runDiagnostics = [&runs] { ++runs; };
    auto m = model(false, 2);
    OverviewInputs in;
    in.isLoading = false;
    in.highest = 60;
    in.averageCPU = -1;
    in.fanNames = {"Left", "Right"};
    m.overview = overviewPageModel(in);
    m.diagnostics = diagnosticsPageModel({{"Fans", "Right fan stalled.", false, "fanblades"}});
    auto view = std::make_unique<DashboardView>(actions);
    view->setModel(m);
    OverviewTile* cpu = view->overviewPage()->tile(1);
    EXPECT_EQ(cpu->readingText()->text(), "--");
    EXPECT_EQ(cpu->readingText()->currentColor(), foreground(FanDesign::ForegroundLevel::secondary, ViewEnvironment{}));
    view->selectPage(DashboardPage::diagnostics);
    DiagnosticCard* card = view->diagnosticsPage()->cards().at(0);
    EXPECT_EQ(card->statusView()->symbol(), "exclamationmark.triangle.fill");

    in.averageCPU = 50;
    m.overview = overviewPageModel(in);
    m.diagnostics = diagnosticsPageModel({{"Fans", "All fans are working.", true, "fanblades"}});
    view->setModel(m);
    EXPECT_EQ(view->diagnosticsPage()->cards().at(0), card);
    EXPECT_EQ(card->statusView()->symbol(), "checkmark.circle.fill");
    view->selectPage(DashboardPage::overview);
    EXPECT_EQ(view->overviewPage()->tile(1), cpu);
    EXPECT_EQ(cpu->readingText()->text(), "50°");
    view->selectPage(DashboardPage::diagnostics);
    QTest::mouseClick(view->diagnosticsPage()->runButton(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
}

// A sample costs only the page in sight: the others take the latest model
// as they come into view, and the fan access notice keeps its slot as it
// left it (a sample that showed it for a moment laid the page out twice).
TEST_F(Dashboard, OnlyThePageInSightTakesASampleAndTheNoticeSlotIsLeftAlone) {
    Recorder r;
    auto view = shown(r, model(false, 2));
    ASSERT_EQ(view->selectedPage(), DashboardPage::overview);
    std::vector<QWidget*> noticeSlots{view->overviewPage()->accessNoticeSlot(), view->fansPage()->accessNoticeSlot()};
    for (QWidget* slot : noticeSlots) {
        // As the notice leaves it with nothing to say: something in it, hidden.
        slot->layout()->addWidget(new QWidget);
        slot->hide();
    }

    auto later = model(true, 3);
    OverviewInputs in;
    in.isLoading = false;
    in.highest = 71;
    in.fanNames = {"Left", "Right", "Middle"};
    later.overview = overviewPageModel(in);
    later.diagnostics = diagnosticsPageModel({{"Fans", "All fans are working.", true, "fanblades"}});
    view->setModel(later);
    QApplication::processEvents();
    EXPECT_EQ(view->overviewPage()->tile(0)->readingText()->text(), "71°");
    EXPECT_FALSE(view->fansPage()->model() == later.fans);  // out of sight: not yet
    EXPECT_TRUE(view->diagnosticsPage()->cards().empty());
    for (QWidget* slot : noticeSlots) EXPECT_TRUE(slot->isHidden());

    view->selectPage(DashboardPage::fans);
    EXPECT_EQ(view->fansPage()->model(), later.fans);
    EXPECT_EQ(view->fansPage()->cards().size(), 3u);
    view->setModel(later);
    for (QWidget* slot : noticeSlots) EXPECT_TRUE(slot->isHidden());
    view->selectPage(DashboardPage::diagnostics);
    ASSERT_EQ(view->diagnosticsPage()->cards().size(), 1u);
    EXPECT_EQ(view->diagnosticsPage()->cards().at(0)->model().state, DiagnosticState::passed);
}

// Every stop the keyboard reaches on every page shows where it is: no scroll
// area, chart or label takes a Tab and shows nothing; the sidebar's
// selection rings while the keyboard is in it, and a click rings nothing.
TEST_F(Dashboard, EveryTabStopShowsWhereItIs) {
    Recorder r;
    auto view = std::make_unique<DashboardView>(r.actions());
    view->setModel(model(false, 2));
    ViewEnvironment::apply(view.get(), ViewEnvironment{});
    view->resize(980, 680);
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QListWidget* list = view->sidebar();
    for (int row = 0; row < list->count(); ++row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        EXPECT_FALSE(showsKeyboardFocus(list)) << "a click rings nothing";
        SCOPED_TRACE(view->titleText()->text().toStdString());
        for (QWidget* stop : tabChain(view.get())) {
            EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(stop) && stop != list, false)
                << stop->metaObject()->className();
            EXPECT_TRUE(showsTabFocus(stop)) << stop->metaObject()->className() << " "
                                             << stop->accessibleName().toStdString();
        }
    }
}
