// The dashboard's states for the gallery, at the window's default size.
#include <chrono>
#include <cmath>

#include "FanUI/Views/Gallery.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelCore/Diagnostics/Diagnostics.h"

using namespace zel;

namespace {

using G = SensorCategory::Group;

// Ten minutes of samples every 2 s: a warm-up and a settling, a fan that
// follows it, and one lost reading of the hottest sensor.
std::vector<Store::Sample> history(size_t fans) {
    // 300 samples 2 s apart make up the ten minutes, and the fixed start time gives every build
    // the same chart.
    std::vector<Store::Sample> samples;
    const auto start = rt::WallTime(std::chrono::seconds(1'765'720'800));
    for (int64_t i = 0; i < 300; ++i) {
        const double t = static_cast<double>(i);
        Store::Sample s;
        s.id = i;
        s.date = start + std::chrono::seconds(2 * i);
        // Two logistic steps: the first rises around sample 90 over about 12 samples, and the
        // second takes 0.55 away around sample 210. So load climbs from near 0 to near 1 and
        // settles near 0.45; at t = 90 it is about 0.5.
        const double load = 1 / (1 + std::exp(-(t - 90) / 12)) - 0.55 / (1 + std::exp(-(t - 210) / 15));
        // At full load the hottest reading centres on 74, and at the end on about 52 + 22 × 0.45 ≈
        // 62, with two small sine wobbles on top.
        s.hottest = 52 + 22 * load + 2.2 * std::sin(t / 5.0) + 0.8 * std::sin(t / 1.7);
        s.cpu = 46 + 17 * load + 1.6 * std::sin(t / 6.0 + 1);
        // Samples 150 through 153 read 0 for the hottest sensor only; the CPU and fan series go
        // on.
        if (i >= 150 && i < 154) s.hottest = 0;
        for (size_t f = 0; f < fans; ++f)
            s.fanRPM.push_back(
                static_cast<int64_t>(2300 + 1900 * load + 60 * std::sin(t / 7.0) + 140.0 * static_cast<double>(f)));
        samples.push_back(std::move(s));
    }
    return samples;
}

OverviewInputs overviewInputs(bool fahrenheit, size_t fans) {
    // The readings and group summaries match the sensors in populatedModel; the first fan is named
    // "Left Fan" and every other fan "Right Fan".
    OverviewInputs in;
    in.isLoading = false;
    in.highest = 63.0;
    in.highestName = "Performance Core 1";
    in.averageCPU = 56.2;
    in.averageComputer = 51.4;
    in.sensorCount = 8;
    in.groups = {{G::cpu, 63, 3}, {G::gpu, 52.5, 1}, {G::battery, 33.2, 2}, {G::hardDrive, 44.8, 1}, {G::wireless, 96, 1}};
    in.history = history(fans);
    for (size_t f = 0; f < fans; ++f) in.fanNames.push_back(f == 0 ? "Left Fan" : "Right Fan");
    in.unit = fahrenheit ? TempUnit::fahrenheit : TempUnit::celsius;
    in.hardware.isAppleSilicon = true;
    in.hardware.performanceCores = 8;
    in.hardware.efficiencyCores = 4;
    return in;
}

// failing changes only the Fans and Sensors rows, both their texts and their passing flags; Last
// Shutdown and Battery come from Diagnostics with fixed inputs either way.
std::vector<Store::DiagnosticRow> diagnosticRows(bool failing) {
    return {
        {"Last Shutdown", Diagnostics::shutdownCause(5).cause, true, "power"},
        {"Fans", failing ? "Right Fan reports 0 rpm although it should be spinning." : "All fans are working normally.",
         !failing, "fanblades", true},
        {"Sensors",
         failing ? "These sensors may not be working properly: sensor group 1, sensor group 3"
                 : "Temperature sensors appear to be working properly.",
         !failing, "thermometer.medium", true},
        {"Battery", Diagnostics::batteryString("Good", std::nullopt, std::nullopt, 212), true, "battery.75percent"},
    };
}

// One fan of the gallery's machine: 1200...6500 rpm.
FanCardModel fanCard(int64_t number, std::string name, int64_t actualRPM, int64_t targetRPM) {
    // Every card gets the same 1200–6500 range, so fans differ only in name, actual and target
    // rpm.
    return {FanNumber(number), std::move(name), FanRPM(1200), FanRPM(6500), FanRPM(actualRPM), FanRPM(targetRPM)};
}

// While loading, the fans show 0 rpm against a 1200 target, the overview knows only the fan names,
// and every diagnostic row shows the checking text.
DashboardModel loadingModel() {
    DashboardModel m;
    m.isLoading = true;
    m.hasFans = true;
    m.attention.hasFans = true;
    m.attention.helperRunning = true;
    m.fans.isLoading = true;
    m.temperatures.isLoading = true;
    m.fans.modeExplanation = fansModeExplanation(FanControlType::system, false, false);
    m.fans.fans = {fanCard(0, "Left Fan", 0, 1200), fanCard(1, "Right Fan", 0, 1200)};
    OverviewInputs in;
    in.fanNames = {"Left Fan", "Right Fan"};
    m.overview = overviewPageModel(in);
    const std::string checking(AppModel::checkingText);
    m.diagnostics = diagnosticsPageModel({{"Last Shutdown", checking, true, "power"},
                                          {"Fans", checking, true, "fanblades", true},
                                          {"Sensors", checking, true, "thermometer.medium", true},
                                          {"Battery", checking, true, "battery.75percent"}});
    return m;
}

// fahrenheit sets the unit for the temperatures and overview; manual turns on the sliders, the
// manual control type and the manual mode, and otherwise the model uses auto boost and rules.
DashboardModel populatedModel(bool fahrenheit, bool manual) {
    DashboardModel m;
    m.isLoading = false;
    m.hasFans = true;
    auto& a = m.attention;
    a.isLoading = false;
    a.sensorsEmpty = false;
    a.hasFans = true;
    a.helperRunning = true;
    a.anyRuleEnabled = false;
    // The sidebar's attention carries one failing Fans row, while the diagnostics page further
    // down is built from passing rows.
    a.diagnostics = {{"Fans", "Right fan reads 0 rpm while spinning", false, "fanblades", true}};
    m.fans.showsSliders = manual;
    m.fans.modeExplanation = fansModeExplanation(manual ? FanControlType::manual : FanControlType::autoBoost, manual,
                                                 false);
    m.fans.fans = {fanCard(0, "Left Fan", 2480, 2500), fanCard(1, "Right Fan", 2395, 2500)};
    // The sensors include a reading of 0 with a maximum of 0, a very long name, and a sensor at
    // 96° with a maximum of 101°.
    const std::vector<Store::SensorRow> sensors{
        {"TC0P", "CPU Proximity", G::cpu, 58.4, 71.2},
        {"Tp09", "Performance Core 1", G::cpu, 63.0, 63.0},
        {"Tp0T", "Efficiency Core 1", G::cpu, 47.6, 55.0},
        {"Tg05", "GPU Cluster", G::gpu, 52.5, 60.1},
        {"TB0T", "Battery Management Unit", G::battery, 33.2, 34.0},
        {"TB1T", "Battery Cell", G::battery, 0, 0},
        {"TH0a", "SSD Controller With A Rather Long Descriptive Name", G::hardDrive, 44.8, 49.9},
        {"TW0P", "Wireless Module", G::wireless, 96.0, 101.0},
    };
    const std::vector<Store::GroupSummary> groups{
        {G::cpu, 63, 3}, {G::gpu, 52.5, 1}, {G::battery, 33.2, 2}, {G::hardDrive, 44.8, 1}, {G::wireless, 96, 1}};
    m.temperatures = temperaturesPageModel(sensors, groups, fahrenheit);
    m.overview = overviewPageModel(overviewInputs(fahrenheit, 2));
    m.diagnostics = diagnosticsPageModel(diagnosticRows(false));
    m.mode = manual ? ControlMode::manual : ControlMode::rules;
    return m;
}

DashboardModel noFansModel() {
    // Starts from the populated model and removes everything that speaks of fans; the overview
    // gets 0 fans, so its history carries no fan series.
    auto m = populatedModel(false, false);
    m.hasFans = false;
    m.attention.hasFans = false;
    m.attention.diagnostics.clear();
    // What the fan check says of a computer without fans.
    auto rows = diagnosticRows(false);
    for (auto& row : rows)
        if (row.title == "Fans") row.text = "Unavailable - No fans were detected.";
    m.diagnostics = diagnosticsPageModel(rows);
    m.fans.fans.clear();
    m.fans.showsSliders = false;
    m.fans.modeExplanation = fansModeExplanation(FanControlType::system, false, false);
    m.mode = ControlMode::automatic;
    m.overview = overviewPageModel(overviewInputs(false, 0));
    return m;
}

// The machine stopped answering: the last readings stay, said to be paused.
DashboardModel pausedModel(bool manual) {
    auto m = populatedModel(false, manual);
    // Each submodel has its own readingsPaused flag, so all four are set; the overview and
    // diagnostics are rebuilt because they are derived from inputs.
    m.readingsPaused = m.fans.readingsPaused = m.temperatures.readingsPaused = m.attention.readingsPaused = true;
    auto in = overviewInputs(false, 2);
    in.readingsPaused = true;
    m.overview = overviewPageModel(in);
    m.diagnostics = diagnosticsPageModel(diagnosticRows(false), true);
    return m;
}

// Paused after the fan and sensor checks failed: they wait, and the sidebar
// marks nothing from before the pause.
DashboardModel pausedAfterFailingModel() {
    auto m = pausedModel(false);
    // Both the sidebar's attention rows and the diagnostics page get failing rows, still under the
    // pause.
    m.attention.diagnostics = diagnosticRows(true);
    m.diagnostics = diagnosticsPageModel(diagnosticRows(true), true);
    return m;
}

// Started while the machine did not answer: no fans yet, none said to be
// missing, and the readings paused.
DashboardModel machineNotAnsweringModel() {
    auto m = noFansModel();
    // fansKnown is cleared on all three models, while hasFans stays false from noFansModel.
    m.fansKnown = m.attention.fansKnown = m.fans.fansKnown = false;
    m.readingsPaused = m.fans.readingsPaused = m.temperatures.readingsPaused = true;
    auto in = overviewInputs(false, 0);
    in.readingsPaused = true;
    m.overview = overviewPageModel(in);
    return m;
}

// A helper restarted while the machine stalled, still learning it: Max is
// the mode held, and the switchers say why they take no click.
DashboardModel helperLearningModel() {
    auto m = pausedModel(false);
    // The mode is Maximum, while the fans page explains manual control with both flags false.
    m.mode = ControlMode::maximum;
    m.fans.modeExplanation = fansModeExplanation(FanControlType::manual, false, false);
    m.helperLearnsMachine = true;
    return m;
}

DashboardModel failingModel() {
    auto m = populatedModel(false, false);
    m.attention.diagnostics = diagnosticRows(true);
    m.diagnostics = diagnosticsPageModel(diagnosticRows(true));
    // A lost CPU average: a neutral tile.
    auto in = overviewInputs(false, 2);
    // An average of 0 stands for a lost CPU reading.
    in.averageCPU = 0;
    m.overview = overviewPageModel(in);
    return m;
}

Gallery::Builder window(DashboardModel model, DashboardPage page) {
    // The model is captured by value, so each build starts a new view from the same state.
    return [model, page] {
        DashboardActions actions;
        const std::string stored(rawValue(page));
        actions.readStoredPage = [stored] { return std::optional<std::string>(stored); };
        auto* view = new DashboardView(actions);
        view->setModel(model);
        // Fixed at 980 × 680, matching the 980 width each state is registered with.
        view->setFixedSize(980, 680);
        return static_cast<QWidget*>(view);
    };
}

}  // namespace

void registerDashboardGalleryStates(Gallery& gallery) {
    gallery.add("dashboard/fans-loading", window(loadingModel(), DashboardPage::fans), 980);
    gallery.add("dashboard/fans-rules", window(populatedModel(false, false), DashboardPage::fans), 980);
    gallery.add("dashboard/fans-manual", window(populatedModel(false, true), DashboardPage::fans), 980);
    gallery.add("dashboard/fans-no-fans", window(noFansModel(), DashboardPage::fans), 980);
    gallery.add("dashboard/fans-machine-not-answering", window(machineNotAnsweringModel(), DashboardPage::fans), 980);
    // Another account, not at the Mac: both switchers shown, taking no click.
    gallery.add("dashboard/fans-another-account", window([] {
        // Built by a lambda that runs at once; only this state sets onlyWatches and holds the
        // automatic mode.
        auto m = populatedModel(false, false);
        m.onlyWatches = true;
        // It holds System, the one mode it has.
        m.mode = ControlMode::automatic;
        m.fans.modeExplanation = fansModeExplanation(FanControlType::system, false, false);
        return m;
    }(), DashboardPage::fans), 980);
    gallery.add("dashboard/temperatures-loading", window(loadingModel(), DashboardPage::temperatures), 980);
    gallery.add("dashboard/temperatures-populated", window(populatedModel(false, false), DashboardPage::temperatures),
                980);
    gallery.add("dashboard/temperatures-fahrenheit",
                window(populatedModel(true, false), DashboardPage::temperatures), 980);
    gallery.add("dashboard/temperatures-no-fans", window(noFansModel(), DashboardPage::temperatures), 980);
    gallery.add("dashboard/temperatures-paused", window(pausedModel(false), DashboardPage::temperatures), 980);
    gallery.add("dashboard/overview-paused", window(pausedModel(false), DashboardPage::overview), 980);
    gallery.add("dashboard/fans-manual-paused", window(pausedModel(true), DashboardPage::fans), 980);
    gallery.add("dashboard/fans-max-helper-learning-the-machine", window(helperLearningModel(), DashboardPage::fans),
                980);
    gallery.add("dashboard/overview-loading", window(loadingModel(), DashboardPage::overview), 980);
    gallery.add("dashboard/overview-populated", window(populatedModel(false, false), DashboardPage::overview), 980);
    gallery.add("dashboard/overview-fahrenheit", window(populatedModel(true, false), DashboardPage::overview), 980);
    gallery.add("dashboard/overview-no-fans", window(noFansModel(), DashboardPage::overview), 980);
    gallery.add("dashboard/overview-unavailable", window(failingModel(), DashboardPage::overview), 980);
    gallery.add("dashboard/diagnostics-checking", window(loadingModel(), DashboardPage::diagnostics), 980);
    gallery.add("dashboard/diagnostics-passing", window(populatedModel(false, false), DashboardPage::diagnostics), 980);
    gallery.add("dashboard/diagnostics-failing", window(failingModel(), DashboardPage::diagnostics), 980);
    gallery.add("dashboard/diagnostics-no-fans", window(noFansModel(), DashboardPage::diagnostics), 980);
    gallery.add("dashboard/diagnostics-paused", window(pausedModel(false), DashboardPage::diagnostics), 980);
    gallery.add("dashboard/diagnostics-paused-after-failing",
                window(pausedAfterFailingModel(), DashboardPage::diagnostics), 980);
}
