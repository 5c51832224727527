// The menu bar's view models taken from a live model, on the virtual-time
// loop.
#include <gtest/gtest.h>

#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Views/MenuBar/MenuBarStore.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarReadout.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

struct MenuBarStoreTest : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;

    MenuBarStoreTest() {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu),
                                   sensor("TB1T", "Battery 1", SensorCategory::battery)};
        sensors.temps = {{"Tp01", 61.2}, {"Tg0f", 45}};
    }
    ~MenuBarStoreTest() override { store.reset(); }

    Store& make() {
        store = std::make_unique<Store>(makeModel(), StoreSeams{});
        const auto before = store->model().sampleNumber();
        store->model().update();
        EXPECT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() == before + 1; }));
        return *store;
    }
};

}  // namespace

TEST_F(MenuBarStoreTest, TheSnapshotIsTheModelsEntriesWithTheirValues) {
    auto& model = make().model();
    const auto snapshot = menuBarSnapshot(model);
    const auto entries = model.menuBarTempEntries();
    ASSERT_EQ(snapshot.tempEntries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(snapshot.tempEntries[i].has_value(), entries[i].has_value()) << i;
        if (entries[i]) {
            EXPECT_EQ(snapshot.tempEntries[i]->celsius, model.value(*entries[i])) << i;
        }
    }
    const auto* cpu = snapshot.entry(5);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->sourceID(), "sensor:Tp01");
    EXPECT_EQ(cpu->title(), "CPU Core 1");
    EXPECT_EQ(cpu->celsius, 61.2);

    const auto& fans = model.controller().fans();
    ASSERT_EQ(snapshot.fans.size(), fans.size());
    ASSERT_EQ(fanTileStates(model).size(), fans.size());
    for (std::size_t i = 0; i < fans.size(); ++i) {
        EXPECT_EQ(snapshot.fans[i].name, fans[i]->name);
        EXPECT_EQ(snapshot.fans[i].actualRPM, fans[i]->actualRPM);
        EXPECT_EQ(fanTileStates(model)[i].maxRPM, FanRPM(fans[i]->maxRPM));
        EXPECT_EQ(snapshot.fanRPM(static_cast<std::int64_t>(i) + 2), model.menuBarFanRPM(static_cast<std::int64_t>(i) + 2));
    }
    EXPECT_EQ(snapshot.fanRPM(0), model.menuBarFanRPM(0));

    // The readout of the default settings from it.
    MemoryBytes order;
    const auto content = makeMenuBarReadoutContent({}, snapshot, {}, MenuBarIndicatorOrder(order), false);
    ASSERT_FALSE(content.readings.empty());
    EXPECT_EQ(content.readings[0].label, "Highest: 61°C");
    EXPECT_EQ(selectedControlMode(model), ControlMode::automatic);
}

TEST_F(MenuBarStoreTest, TheReadoutFollowsTheStoredSettings) {
    auto& model = make().model();
    auto& settings = appSettings();
    EXPECT_EQ(readoutSettings(settings), MenuBarReadoutSettings{}) << "the registered defaults";

    settings.set(PlistValue(false), settingsKey::showTemp2InMenuBar);
    settings.set(PlistValue(false), settingsKey::showFanInMenuBar);
    settings.set(PlistValue(true), settingsKey::useShorterTitles);
    settings.set(PlistValue(int64_t{1}), settingsKey::tempUnit);
    UserDefaultsBytes extras(*settings.defaults(), std::string(settingsKey::menuBarExtraIndicatorsJSON));
    auto gpu = MenuBarExtraIndicators(extras).add(MenuBarIndicator::Kind::temperature);
    gpu.source = "sensor:Tg0f";
    MenuBarExtraIndicators(extras).update(gpu);

    const auto content = menuBarReadoutContent(model, true);
    EXPECT_FALSE(content.showUnits);
    EXPECT_TRUE(content.updateAvailable);
    std::vector<std::string> labels;
    for (const auto& r : content.readings) labels.push_back(r.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Highest: 142°F", "GPU 1: 113°F"}));
}

// The tray's readout is the view most people look at: while the machine does
// not answer its picture is drawn faded and what it says (tooltip, spoken
// name) ends on the paused notice, as the panel's state says it is paused.
// Both are live again with the first sample the machine answers.
TEST_F(MenuBarStoreTest, AStalledMachineMarksTheReadoutAndThePanelPaused) {
    auto& model = make().model();
    model.start();
    // A sample may be followed at once by another (the machine's facts came
    // during it): the held read below must be the next tick's, not that one.
    ASSERT_TRUE(loop.runUntil([&] { return model.sampleNumber() >= 1 && !model.isSampling(); }));
    const auto live = menuBarReadoutContent(model, false);
    EXPECT_EQ(live.pausedNotice, std::nullopt);
    EXPECT_EQ(live.toolTip().find("paused"), std::string::npos);
    EXPECT_FALSE(menuPanelState(*store, nullptr).readingsPaused);

    // The machine stops answering in the middle of the next read; a failed
    // check below must not leave that read held past the test.
    struct ReleasedAtEnd {
        decltype(sensors)& held;
        ~ReleasedAtEnd() { held.release(); }
    } releasedAtEnd{sensors};
    const auto readsBefore = sensors.reads();
    sensors.hold();
    loop.advance(2s);
    ASSERT_TRUE(loop.runUntil([&] { return sensors.reads() == readsBefore + 1; }));
    for (int tick = 1; tick <= AppModel::pausedAfterMissedTicks; ++tick) loop.advance(2s);
    ASSERT_TRUE(model.readingsPaused());
    const auto paused = menuBarReadoutContent(model, true);
    EXPECT_EQ(paused.readings, live.readings) << "the last readings stay";
    EXPECT_EQ(paused.pausedNotice, std::optional<std::string>(AppModel::readingsPausedText));
    EXPECT_EQ(paused.accessibilityLabel(),
              live.accessibilityLabel() + ", Update available, Readings paused — your Mac is not answering.");
    EXPECT_TRUE(paused.toolTip().ends_with("\nUpdate available\nReadings paused — your Mac is not answering."));
    // The square slot's readout keeps the mark.
    EXPECT_EQ(compactReadout(paused).pausedNotice, paused.pausedNotice);
    EXPECT_TRUE(menuPanelState(*store, nullptr).readingsPaused);

    sensors.release();
    ASSERT_TRUE(loop.runUntil([&] { return !model.readingsPaused(); }));
    EXPECT_EQ(menuBarReadoutContent(model, false).pausedNotice, std::nullopt);
}
