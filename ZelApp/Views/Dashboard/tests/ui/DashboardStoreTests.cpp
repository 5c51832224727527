// The dashboard over a real store on the virtual-time loop: what a click on
// its pages does to the store, and the pages following the store after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <memory>

#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Views/Controls/LinkedFanSpeedsToggle.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/Dashboard/DashboardPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Views/Dashboard/DashboardWindow.h"
#include "FanUI/tests/support/OffscreenApplication.h"

using namespace zel;
using namespace zel::testing;

namespace {

// The environment's sensors, fans, loop and appSettings are what the tests change before asking
// for a sample.
struct DashboardOverStore : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;
    std::unique_ptr<QWidget> content;
    DashboardView* view = nullptr;

    DashboardOverStore() {
        app();
        // A CPU sensor at 50 and a GPU sensor at 45; 50 is what the hottest tile reads after the
        // first sample.
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu)};
        sensors.temps = {{"Tp01", 50}, {"Tg0f", 45}};
        store = std::make_unique<Store>(makeModel(), StoreSeams{});
        content.reset(makeDashboardContent(*store));
        // qobject_cast yields null if the content is not a DashboardView, and the first test
        // asserts against that.
        view = qobject_cast<DashboardView*>(content.get());
        content->resize(980, 680);
        // Shown and laid out without appearing on screen, so isVisibleTo checks hold for the
        // pages.
        content->setAttribute(Qt::WA_DontShowOnScreen);
        content->show();
        QApplication::processEvents();
    }
    ~DashboardOverStore() override {
        // The content goes first, while the store it was made over still exists.
        content.reset();
        store.reset();
    }
    void sample() {
        const auto before = store->model().sampleNumber();
        store->model().update();
        // Waits for exactly one more sample; a failed ASSERT here returns only from this helper,
        // which skips the refresh.
        ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == before + 1; }));
        refresh();
    }
    void refresh() { refreshDashboardContent(content.get(), *store); }
    // The checks are read with the sample the click asks for, off the main
    // loop: what they found shows once that sample is in.
    void runChecks(QAbstractButton* button) {
        const auto before = store->model().sampleNumber();
        click(button);
        // Any later sample is enough (">"), since the click itself asks for one.
        ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() > before; }));
        refresh();
    }
    void click(QAbstractButton* button, std::optional<QPoint> at = std::nullopt) {
        ASSERT_TRUE(button->isVisibleTo(content.get()));
        // Clicks at the centre unless a point is given.
        QTest::mouseClick(button, Qt::LeftButton, {}, at.value_or(button->rect().center()));
    }
};

}  // namespace

TEST_F(DashboardOverStore, RunChecksAgainShowsWhatTheChecksFound) {
    ASSERT_NE(view, nullptr);
    view->selectPage(DashboardPage::diagnostics);
    DiagnosticsPage* page = view->diagnosticsPage();
    // Before any run all four cards are checking; the sensors card is at index 2.
    ASSERT_EQ(page->cards().size(), 4u);
    for (auto* card : page->cards()) EXPECT_EQ(card->model().state, DiagnosticState::checking);
    auto* sensorsCard = page->cards()[2];
    EXPECT_EQ(sensorsCard->statusView()->symbol(), "circle.dashed");

    // With this byte at 5, the test expects the next run to fail the sensors card for groups 0 and
    // 2; setting it back to 0 lets the card pass.
    fans.setByte("SBF ", 5);
    runChecks(page->runButton());
    // Refreshed in place, with what the checks found.
    EXPECT_EQ(page->cards()[2], sensorsCard);
    EXPECT_EQ(sensorsCard->model().state, DiagnosticState::failed);
    EXPECT_EQ(sensorsCard->detailText()->text(),
              "These sensors may not be working properly: sensor group 0, sensor group 2");
    EXPECT_EQ(sensorsCard->statusView()->symbol(), "exclamationmark.triangle.fill");
    EXPECT_TRUE(sensorsCard->detailText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_NE(page->cards()[0]->model().state, DiagnosticState::checking);
    // The sidebar carries the failure as a warning, with the card's name ("Sensors:") before its
    // text.
    const auto warning = view->navigationLabel(DashboardPage::diagnostics)->warning();
    ASSERT_TRUE(warning.has_value());
    EXPECT_NE(warning->find("Sensors: These sensors"), std::string::npos);

    // Mended: the next run finds them working again.
    fans.setByte("SBF ", 0);
    runChecks(page->runButton());
    EXPECT_EQ(sensorsCard->model().state, DiagnosticState::passed);
    EXPECT_EQ(sensorsCard->statusView()->symbol(), "checkmark.circle.fill");
}

TEST_F(DashboardOverStore, ASwitcherClickReachesTheStore) {
    sample();
    ModeSwitcher* toolbar = view->toolbarModeSwitcher();
    ASSERT_TRUE(view->modeSwitcherSlot()->isVisibleTo(content.get()));
    EXPECT_EQ(toolbar->selected(), ControlMode::automatic);

    // Without a running helper a controlled mode opens the setup instead.
    click(toolbar->button(ControlMode::rules));
    EXPECT_TRUE(store->showSetup());
    // Before the helper runs, the click leaves control with the system.
    EXPECT_EQ(store->model().controller().fanControlType(), FanControlType::system);

    store->model().helperState = HelperInstaller::State::running(4);
    view->selectPage(DashboardPage::fans);
    QApplication::processEvents();
    click(view->fansModeSwitcher()->button(ControlMode::maximum));
    // Maximum is carried out as manual control, with useManualInsteadOfMax left false.
    EXPECT_EQ(store->model().controller().fanControlType(), FanControlType::manual);
    EXPECT_FALSE(store->model().settings().useManualInsteadOfMax());
    refresh();
    // The toolbar switcher shows the new mode only after a refresh.
    EXPECT_EQ(toolbar->selected(), ControlMode::maximum);
    EXPECT_EQ(view->fansModeSwitcher()->selected(), ControlMode::maximum);
    EXPECT_EQ(view->fansPage()->explanationText()->text(), "Fans run at full speed.");
}

TEST_F(DashboardOverStore, TheLinkToggleStoresAndBringsTheControllerInLine) {
    sample();
    store->model().helperState = HelperInstaller::State::running(4);
    store->applyControlMode(ControlMode::manual);
    view->selectPage(DashboardPage::fans);
    refresh();
    QApplication::processEvents();
    QAbstractButton* toggle = view->linkToggle()->toggle();
    ASSERT_TRUE(toggle->isVisibleTo(content.get()));
    EXPECT_TRUE(toggle->isChecked());
    click(toggle, QPoint(8, toggle->height() / 2));  // on its box
    // Unchecking writes both the stored setting and the controller's preferences.
    EXPECT_FALSE(store->model().settings().linkFanSpeeds());
    EXPECT_FALSE(store->model().controller().preferences().linkFanSpeeds);

    // A change made elsewhere shows at the next refresh, and showing it
    // does nothing to the fans.
    store->model().settings().setLinkFanSpeeds(true);
    // The revision is read after the outside change, so an equal revision shows the refresh itself
    // stored nothing.
    const auto revision = store->revision();
    refresh();
    EXPECT_TRUE(toggle->isChecked());
    // The controller keeps false: showing the setting does not push it to the fans.
    EXPECT_FALSE(store->model().controller().preferences().linkFanSpeeds);
    EXPECT_EQ(store->revision(), revision);
}

TEST_F(DashboardOverStore, TheOverviewFollowsTheSamplesInPlace) {
    // Before the first sample, the loading view shows and the chart has no data.
    EXPECT_TRUE(view->overviewPage()->loadingView()->isVisibleTo(content.get()));
    EXPECT_TRUE(view->overviewPage()->temperatureChart()->model().isEmpty());
    sample();
    OverviewPage* page = view->overviewPage();
    EXPECT_FALSE(page->loadingView()->isVisibleTo(content.get()));
    OverviewTile* hottest = page->tile(0);
    EXPECT_EQ(hottest->readingText()->text(), "50°");
    EXPECT_EQ(page->temperatureChart()->model().series[0].pointCount(), 1u);
    ASSERT_TRUE(page->fanCard()->isVisibleTo(content.get()));
    // Two fan series and two group cards, with the CPU card first.
    EXPECT_EQ(page->fanChart()->model().series.size(), 2u);
    ASSERT_EQ(page->groupCards().size(), 2u);
    auto* cpuCard = page->groupCards()[0];

    // Unit 1 makes the page read in °F: 45.3 × 9/5 + 32 = 113.54, which is plotted as is and
    // rounds to 114° on the tile, since 45.3 is still the hottest reading.
    appSettings().set(PlistValue(int64_t{1}), settingsKey::tempUnit);
    sensors.temps = {{"Tp01", 45.3}, {"Tg0f", 45}};
    sample();
    // Tiles and cards are the same objects as before, updated in place.
    EXPECT_EQ(page->tile(0), hottest);
    EXPECT_EQ(page->groupCards()[0], cpuCard);
    EXPECT_EQ(hottest->readingText()->text(), "114°");
    const auto& chart = page->temperatureChart()->model();
    EXPECT_EQ(chart.yTitle, "°F");
    ASSERT_EQ(chart.series[0].pointCount(), 2u);
    EXPECT_NEAR(chart.series[0].segments.back().back().y, 113.54, 1e-9);
}
