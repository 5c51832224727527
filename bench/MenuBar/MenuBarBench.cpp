// What the menu bar costs the main thread per sample, on the offscreen
// platform with real fonts: building the readout's content for a large
// machine, drawing its image, and refreshing the panel's views in place.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include "ZelApp/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/MenuBar/MenuBarViews.h"

using namespace zel;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "MenuBarBench";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

class NoControls : public CoolingControls {
public:
    void selectControlMode(ControlMode) override {}
    void setManualRPM(std::int64_t, std::int64_t) override {}
    void applyOverrideSettings() override {}
};

// A desktop-sized catalogue: 120 sensors in every category, two fans.
MenuBarSnapshot largeMachine(double offset) {
    std::vector<MenuBarSensorValue> sensors;
    for (int i = 0; i < 120; ++i) {
        const auto category = SensorCategory::allCases[static_cast<std::size_t>(i) % SensorCategory::allCases.size()];
        sensors.push_back({"T" + std::to_string(i), "Sensor " + std::to_string(i), category, 40 + (i % 50) + offset});
    }
    MenuBarSnapshot m;
    m.tempEntries = menuBarTempEntries(48 + offset, 88 + offset, 61 + offset, 79 + offset, sensors);
    m.fans = {{0, "Left Side", 2400 + static_cast<std::int64_t>(offset)},
              {1, "Right Side", 2300 + static_cast<std::int64_t>(offset)}};
    return m;
}

std::vector<MenuBarIndicator> extras() {
    return {{Uuid::random(), MenuBarIndicator::Kind::temperature, "sensor:T77", true},
            {Uuid::random(), MenuBarIndicator::Kind::fanSpeed, "fan:1", true},
            {Uuid::random(), MenuBarIndicator::Kind::temperature, "highestCPU", false}};
}

void readoutContent(benchmark::State& state) {
    const auto machine = largeMachine(0);
    const auto indicators = extras();
    MemoryBytes order;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            makeMenuBarReadoutContent({}, machine, indicators, MenuBarIndicatorOrder(order), true));
}
BENCHMARK(readoutContent);

void readoutImage(benchmark::State& state) {
    app();
    MemoryBytes order;
    auto settings = MenuBarReadoutSettings{};
    settings.showLogo = true;
    const auto content = makeMenuBarReadoutContent(settings, largeMachine(0), extras(), MenuBarIndicatorOrder(order), true);
    for (auto _ : state) benchmark::DoNotOptimize(renderMenuBarReadout(content, Qt::black, 2.0));
}
BENCHMARK(readoutImage)->Unit(benchmark::kMicrosecond);

// The panel's live parts refreshed in place from one sample to the next:
// two fan tiles, the switcher and twelve group lines; with the argument 1
// also painted (at twice the pixels, as on a high-density screen).
void panelPartsRefresh(benchmark::State& state) {
    const bool paint = state.range(0) != 0;
    app();
    NoControls controls;
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    std::vector<FanTile*> tiles;
    for (int i = 0; i < 2; ++i) {
        tiles.push_back(new FanTile(controls, {i, "Fan", 2400, 1200, 6000, 2400}, true));
        layout->addWidget(tiles.back());
    }
    auto* switcher = new ModeSwitcher(controls);
    layout->addWidget(switcher);
    std::vector<GroupLine*> groups;
    for (auto group : SensorCategory::allGroups) {
        groups.push_back(new GroupLine(group, 50, TempUnit::celsius));
        layout->addWidget(groups.back());
    }
    ViewEnvironment::apply(&root, ViewEnvironment{});
    grabWidget(&root, 352, 2.0);
    QImage canvas(704, root.height() * 2, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2.0);
    int sample = 0;
    for (auto _ : state) {
        ++sample;
        for (int i = 0; i < 2; ++i)
            tiles[static_cast<std::size_t>(i)]->setFan({i, "Fan", 2400 + sample % 50, 1200, 6000, 2400}, true);
        switcher->setSelected(sample % 2 ? ControlMode::manual : ControlMode::maximum);
        for (std::size_t g = 0; g < groups.size(); ++g)
            groups[g]->setSummary(SensorCategory::allGroups[g], 50 + sample % 30, TempUnit::celsius);
        if (paint) root.render(&canvas);
        QApplication::processEvents();
    }
}
BENCHMARK(panelPartsRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
