// What the menu bar costs the main thread per sample, on the offscreen
// platform with real fonts: building the readout's content for a large
// machine, drawing its image, and refreshing the panel's views in place.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/MenuBar/MenuBarViews.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"

#include <QElapsedTimer>

using namespace zel;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "MenuBarBench";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // A high-density screen: every pixel of the panel is painted twice over.
        qputenv("QT_SCALE_FACTOR", "2");
        return new QApplication(argc, argv);
    }();
    return *instance;
}


// A desktop-sized catalogue: 120 sensors in every category, two fans.
FanTileState fanState(int number, std::string name, int actual, int min, int max, int target) {
    return {FanNumber(number), std::move(name), FanRPM(actual), FanRPM(min), FanRPM(max), FanRPM(target)};
}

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
    NoCoolingControls controls;
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    std::vector<FanTile*> tiles;
    for (int i = 0; i < 2; ++i) {
        tiles.push_back(new FanTile(controls, fanState(i, "Fan", 2400, 1200, 6000, 2400), true));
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
            tiles[static_cast<std::size_t>(i)]->setFan(fanState(i, "Fan", 2400 + sample % 50, 1200, 6000, 2400), true);
        switcher->setSelected(sample % 2 ? ControlMode::manual : ControlMode::maximum);
        for (std::size_t g = 0; g < groups.size(); ++g)
            groups[g]->setSummary(SensorCategory::allGroups[g], 50 + sample % 30, TempUnit::celsius);
        if (paint) root.render(&canvas);
        QApplication::processEvents();
    }
}
BENCHMARK(panelPartsRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The panel as the largest simulated machine fills it (two fans in Manual,
// about thirty sensors in eight groups), one sample later every `sample`.
MenuPanelState largestProfilePanel(int sample) {
    MenuPanelState s;
    const double drift = sample % 7;
    s.hottest = 71.6 + drift;
    s.hottestName = "CPU Performance Core 8";
    s.averageCPU = 61.2 + drift / 2;
    s.averageComputer = 44.8 + drift / 3;
    s.fans = {fanState(0, "Left Side", 2400 + sample % 50, 1200, 5800, 2400),
              fanState(1, "Right Side", 2300 + sample % 50, 1200, 5800, 2400)};
    s.selectedMode = ControlMode::manual;
    s.showsSliders = true;
    s.helperRunning = true;
    for (std::size_t g = 0; g < 8; ++g) s.groups.push_back({SensorCategory::allGroups[g], 40 + 4.0 * g + drift});
    for (int i = 0; i < 32; ++i)
        s.sensors.push_back({"T" + std::to_string(i), "Sensor " + std::to_string(i), 38 + (i % 30) + drift, 75});
    s.canCheckForUpdates = true;
    return s;
}

// Counts the panel's paints, so a measurement waits for the one it needs.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct PanelWindow {
    NoCoolingControls controls;
    MemorySettingsStore settings;
    QWidget popup{nullptr, Qt::Popup};
    MenuPanel* panel;
    PaintCounter counter;
    PanelWindow() {
        auto* layout = new QVBoxLayout(&popup);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        panel = new MenuPanel(controls, settings, {});
        layout->addWidget(panel);
        ViewEnvironment::apply(&popup, ViewEnvironment{});
        panel->installEventFilter(&counter);
    }
    // Runs the loop until the panel has painted once more.
    void painted() {
        const int before = counter.paints;
        for (int i = 0; i < 100 && counter.paints == before; ++i) QApplication::processEvents();
    }
};

// Opening the panel as the program does: the panel already exists; it is
// read from the store, sized, shown and painted once.
void panelOpen(benchmark::State& state) {
    app();
    PanelWindow w;
    w.panel->setState(largestProfilePanel(0));
    int sample = 0;
    for (auto _ : state) {
        w.panel->setState(largestProfilePanel(++sample));
        w.popup.adjustSize();
        w.popup.show();
        w.painted();
        state.PauseTiming();
        w.popup.hide();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(panelOpen)->Unit(benchmark::kMillisecond);

// The first opening: the panel is made, filled, shown and painted.
void panelOpenFirst(benchmark::State& state) {
    app();
    for (auto _ : state) {
        auto w = std::make_unique<PanelWindow>();
        w->panel->setState(largestProfilePanel(1));
        w->popup.adjustSize();
        w->popup.show();
        w->painted();
        state.PauseTiming();
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(panelOpenFirst)->Unit(benchmark::kMillisecond);

// One sample reaching the open panel: the refresh in place and the paint
// of what it changed. Argument 1: with every sensor listed.
void panelRefresh(benchmark::State& state) {
    app();
    PanelWindow w;
    w.panel->setShowsAllSensors(state.range(0) != 0);
    w.panel->setState(largestProfilePanel(0));
    w.popup.adjustSize();
    w.popup.show();
    w.painted();
    int sample = 0;
    for (auto _ : state) {
        w.panel->setState(largestProfilePanel(++sample));
        w.painted();
    }
}
BENCHMARK(panelRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
