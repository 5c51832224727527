// The dashboard's model and actions over a real store on the virtual-time
// loop: what the pages are given after each sample and what their actions do.
#include <gtest/gtest.h>

#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Views/Dashboard/Model/DashboardModel.h"

using namespace zel;
using namespace zel::testing;

namespace {

struct StoreDashboard : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;

    StoreDashboard() {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu),
                                   sensor("TB1T", "Battery 1", SensorCategory::battery)};
        sensors.temps = {{"Tp01", 50}, {"Tg0f", 45}};
        store = std::make_unique<Store>(makeModel(), StoreSeams{});
    }
    ~StoreDashboard() override { store.reset(); }
    void sample() {
        const auto before = store->model().sampleNumber();
        store->model().update();
        ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == before + 1; }));
    }
};

}  // namespace

TEST_F(StoreDashboard, PagesFollowTheSamples) {
    auto first = dashboardModel(*store);
    EXPECT_TRUE(first.isLoading);
    EXPECT_TRUE(first.temperatures.groups.empty());
    EXPECT_EQ(pageWarning(DashboardPage::temperatures, first.attention), std::nullopt);

    sample();
    auto d = dashboardModel(*store);
    EXPECT_FALSE(d.isLoading);
    EXPECT_TRUE(d.hasFans);
    ASSERT_EQ(d.fans.fans.size(), 2u);
    EXPECT_EQ(d.fans.fans[1].fanNumber, FanNumber(1));
    EXPECT_EQ(d.fans.fans[1].maxRPM, FanRPM(6500));
    EXPECT_EQ(d.fans.modeExplanation, "The system is in control of the fans.");
    EXPECT_FALSE(d.fans.showsSliders);
    ASSERT_EQ(d.temperatures.groups.size(), 2u);  // no battery reading, no battery card
    EXPECT_EQ(d.temperatures.groups[0].rows[0].reading.display, "50°");
    EXPECT_TRUE(d.attention.hasInternalBattery);
    EXPECT_EQ(d.attention.diagnostics, store->diagnostics());

    appSettings().set(PlistValue(int64_t{1}), settingsKey::tempUnit);
    EXPECT_EQ(dashboardModel(*store).temperatures.groups[0].rows[0].reading.display, "122°");
}

// Every page that shows readings says when they are the last ones: the
// window under its sidebar, Temperatures in place of "Live readings…", the
// fans' speeds and the Overview's readings without their colours.
TEST_F(StoreDashboard, EveryPageSaysWhileTheReadingsArePaused) {
    const auto paused = [](const DashboardModel& d) {
        std::vector<bool> said{d.readingsPaused, d.temperatures.readingsPaused, d.fans.readingsPaused,
                               d.overview.readingsPaused};
        for (const auto& tile : d.overview.tiles) said.push_back(!tile.tint);
        for (const auto& group : d.overview.groups) said.push_back(!group.tint);
        return said;
    };
    store->model().start();
    ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == 1; }));
    auto d = dashboardModel(*store);
    ASSERT_FALSE(d.overview.groups.empty());
    EXPECT_EQ(paused(d), std::vector<bool>(paused(d).size(), false));

    sensors.hold();
    for (int tick = 0; tick <= AppModel::pausedAfterMissedTicks; ++tick) loop.advance(std::chrono::seconds(2));
    d = dashboardModel(*store);
    EXPECT_EQ(paused(d), std::vector<bool>(paused(d).size(), true));
    // The readings themselves stay as last read.
    EXPECT_EQ(d.overview.tiles[0].reading.display, "50°");
    sensors.release();
    ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == 2; }));
    d = dashboardModel(*store);
    EXPECT_EQ(paused(d), std::vector<bool>(paused(d).size(), false));
}

// Started while the machine does not answer: no fans are known yet, and the
// fan pages say the readings are paused instead of calling the Mac fanless;
// the machine's first answer brings its fans.
TEST_F(StoreDashboard, FansNotYetAnsweredForAreNotCalledMissing) {
    auto answering = std::make_shared<std::atomic<bool>>(false);
    auto env = environment();
    env.smc = nullptr;
    env.hardware = HardwareInfo{};
    env.machineStartWait = std::chrono::milliseconds(0);
    env.openSMC = [this, answering] {
        return std::make_shared<SMC>(std::make_unique<SilentWhileStopped>(fans.fake().transport(), answering));
    };
    store.reset();
    store = std::make_unique<Store>(std::make_unique<AppModel>(std::move(env)), StoreSeams{});
    store->model().start();
    ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == 1; }));
    auto d = dashboardModel(*store);
    EXPECT_FALSE(d.hasFans);
    EXPECT_FALSE(d.fansKnown);
    EXPECT_FALSE(d.fans.fansKnown);
    // Nothing to attend to: the window says the readings are paused.
    for (const auto page : {DashboardPage::fans, DashboardPage::rules, DashboardPage::profiles, DashboardPage::curves})
        EXPECT_EQ(pageWarning(page, d.attention), std::nullopt) << rawValue(page);

    *answering = true;
    loop.advance(std::chrono::seconds(2));
    ASSERT_TRUE(loop.runUntil([&] { return store->model().machineKnown(); }));
    d = dashboardModel(*store);
    EXPECT_TRUE(d.hasFans);
    EXPECT_TRUE(d.fansKnown);
    EXPECT_TRUE(d.fans.fansKnown);
    EXPECT_EQ(pageWarning(DashboardPage::fans, d.attention), "Fan control needs setup. Enable the background helper.");
}

TEST_F(StoreDashboard, ResetMaximumsCountsFromNow) {
    sample();
    sensors.temps = {{"Tp01", 40}, {"Tg0f", 45}};
    sample();
    EXPECT_EQ(store->sensors()[0].max, 50);
    dashboardActions(*store).resetMaximums();
    EXPECT_EQ(store->sensors()[0].max, 40);
    auto row = dashboardModel(*store).temperatures.groups[0].rows[0];
    EXPECT_EQ(row.maxDisplay(), "max 40°");
    // The reading before the reset no longer counts.
    sensors.temps = {{"Tp01", 38}, {"Tg0f", 45}};
    sample();
    EXPECT_EQ(store->sensors()[0].max, 38);
    sensors.temps = {{"Tp01", 36}, {"Tg0f", 45}};
    sample();
    EXPECT_EQ(store->sensors()[0].max, 38);
}

TEST_F(StoreDashboard, TheRememberedPageLivesInTheSettings) {
    auto actions = dashboardActions(*store);
    EXPECT_EQ(rememberedDashboardPage(actions.readStoredPage()), DashboardPage::overview);
    actions.storePage("Fan Curves");
    EXPECT_EQ(appSettings().string(settingsKey::dashboardPage), "Fan Curves");
    EXPECT_EQ(rememberedDashboardPage(actions.readStoredPage()), DashboardPage::curves);
}
