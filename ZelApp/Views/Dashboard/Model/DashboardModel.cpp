/*
 * Builds the dashboard's plain view models from the store and its model: page titles and symbols,
 * the sidebar's attention text, and the fans, temperatures, overview and diagnostics page models.
 * dashboardModel reads the store once per call. It fills DashboardAttention first, then reuses its
 * flags and its copy of the diagnostic rows for the pages. overviewPageModel builds both history
 * charts from the store's samples. dashboardActions binds the user's actions back to the store
 * through a captured pointer, so the store must outlive the returned functions and controls.
 */
#include "ZelApp/Views/Dashboard/Model/DashboardModel.h"

#include <cmath>

#include "ZelApp/Core/Store/Store.h"
#include "ZelCore/Fans/FanController.h"
#include "ZelCore/Sensors/SensorCategory.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

namespace {

// One row per page: its enum value, the title that is also its stored key, and its symbol name.
struct PageInfo {
    DashboardPage page;
    std::string_view raw;
    std::string_view symbol;
};

// info() indexes this table by the enum's underlying value, so the rows must stay in the enum's
// order and cover all eight pages.
constexpr std::array<PageInfo, 8> pageInfo{{
    {DashboardPage::overview, "Overview", "gauge.with.dots.needle.33percent"},
    {DashboardPage::temperatures, "Temperatures", "thermometer.medium"},
    {DashboardPage::fans, "Fans", "fanblades"},
    {DashboardPage::rules, "Rules", "wand.and.stars"},
    {DashboardPage::profiles, "Profiles", "rectangle.stack"},
    {DashboardPage::curves, "Fan Curves", "chart.xyaxis.line"},
    {DashboardPage::diagnostics, "Diagnostics", "stethoscope"},
    {DashboardPage::remote, "Remote", "antenna.radiowaves.left.and.right"},
}};

// Nothing checks the index; only the enum's eight values are in range.
const PageInfo& info(DashboardPage page) { return pageInfo[static_cast<size_t>(page)]; }

}  // namespace

std::string_view rawValue(DashboardPage page) { return info(page).raw; }
std::string_view symbol(DashboardPage page) { return info(page).symbol; }

// A linear search over the eight titles where the first match wins, so titles must stay distinct.
std::optional<DashboardPage> dashboardPage(std::string_view raw) {
    for (const auto& p : pageInfo)
        if (p.raw == raw) return p.page;
    return std::nullopt;
}

// A stored string that matches no title, such as "overview" in lower case, also falls back to
// Overview.
DashboardPage rememberedDashboardPage(const std::optional<std::string>& stored) {
    if (!stored) return DashboardPage::overview;
    return dashboardPage(*stored).value_or(DashboardPage::overview);
}

// Checks run in order and the first one that returns decides, so moving a check changes which
// warning a page shows.
std::optional<std::string> pageWarning(DashboardPage page, const DashboardAttention& a) {
    switch (page) {
        case DashboardPage::overview:
        case DashboardPage::temperatures:
            // Loading outranks missing sensors, so no page is marked before the first sample
            // arrives.
            if (a.isLoading) return std::nullopt;
            if (a.sensorsEmpty) return "Sensor readings are unavailable.";
            return std::nullopt;
        case DashboardPage::fans:
        case DashboardPage::rules:
        case DashboardPage::profiles:
        case DashboardPage::curves:
            // A machine that has not answered yet wants nothing done: the
            // window says readings are paused, and no page is marked.
            if (!a.hasFans && !a.fansKnown) return std::nullopt;
            // Reached once the machine has said which fans it has and none is controllable.
            if (!a.hasFans) return "This Mac has no controllable fans.";
            // Only for an account that can set it up.
            if (!a.helperOperationRunning && !a.helperRunning && !a.helperOnlyByOthers)
                return "Fan control needs setup. Enable the background helper.";
            // Reached only when the helper is running, busy being checked or removed, or can be
            // set up only by another account.
            if (page == DashboardPage::rules && !a.anyRuleEnabled)
                return "No enabled rules for the current power source. Add or enable a rule.";
            return std::nullopt;
        // Joins every failing row into one line with single spaces between them, e.g. "Fans: …
        // Sensors: …". The battery row is matched by its exact title "Battery".
        case DashboardPage::diagnostics: {
            std::string text;
            for (const auto& row : a.diagnostics) {
                if (row.good) continue;
                if (row.title == "Battery" && !a.hasInternalBattery) continue;
                // Waiting, as the page says: no verdict from before the pause.
                if (a.readingsPaused && row.ofLiveReadings) continue;
                if (!text.empty()) text += ' ';
                text += row.title + ": " + diagnosticShownText(row.text);
            }
            if (text.empty()) return std::nullopt;
            return text;
        }
        case DashboardPage::remote:
            // The remote page's error passes through unchanged; none means no mark.
            return a.remoteError;
    }
    // Reached only for a value outside the enum.
    return std::nullopt;
}

std::string warningSpokenLabel(const std::string& warning) { return "Needs attention: " + warning; }

// No maximum, or a maximum equal to the reading, hides the marker.
bool temperatureBarShowsMarker(double celsius, std::optional<double> maximum) {
    return maximum && celsius < *maximum;
}

// The ratio is clamped to [0, 1]. For example, 3000 of 6000 gives 0.5, 7000 of 6000 gives 1, and a
// maximum below 1 gives 0 before any division happens.
double fanGaugeFraction(int64_t actualRPM, int64_t maximumRPM) {
    if (maximumRPM < 1) return 0;
    const double f = static_cast<double>(actualRPM) / static_cast<double>(maximumRPM);
    return f < 0 ? 0 : (f >= 1 ? 1 : f);
}

std::string fanGaugeSpokenLabel(const std::string& name, int64_t actualRPM) {
    return name + ", " + std::to_string(actualRPM) + " revolutions per minute";
}

std::string fansModeExplanation(FanControlType type, bool useManualInsteadOfMax, bool autoBoostActive) {
    switch (type) {
        case FanControlType::system: return "The system is in control of the fans.";
        case FanControlType::manual:
            return useManualInsteadOfMax
                       ? "Fans hold the speeds you set. The system will not raise them when the Mac heats up."
                       : "Fans run at full speed.";
        case FanControlType::autoBoost:
            return autoBoostActive ? "A rule is active: fans are boosted until its sensor cools down."
                                   : "Watching your rules. The system controls the fans until a rule triggers.";
    }
    return {};
}

std::string fanRangeText(int64_t minimum, int64_t maximum) {
    return "Range " + std::to_string(minimum) + " to " + std::to_string(maximum) + " rpm";
}

// NaN and infinities ask for 0; 1234.9 asks for 1234 and -0.5 for 0.
int64_t sliderRequest(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int64_t>(std::trunc(value));
}

const char* TemperaturesPageModel::explanation() const {
    return readingsPaused ? temperaturesPausedExplanation : temperaturesExplanation;
}

// For each group summary this scans every sensor, so cards follow the groups' order and rows
// follow the sensors' order.
TemperaturesPageModel temperaturesPageModel(const std::vector<Store::SensorRow>& sensors,
                                            const std::vector<Store::GroupSummary>& groups, bool fahrenheit) {
    TemperaturesPageModel model;
    for (const auto& summary : groups) {
        TemperatureGroupModel card{summary.group, std::string(SensorCategory::rawValue(summary.group)),
                                   std::string(Store::symbol(summary.group)), {}};
        for (const auto& s : sensors) {
            if (s.group != summary.group) continue;
            card.rows.push_back({s.id, s.name, s.temp, s.max, FanReadingText::temperature(s.temp, fahrenheit),
                                 FanReadingText::temperature(s.max, fahrenheit)});
        }
        // The store lists only groups with rows; a card is never empty all the same.
        if (!card.rows.empty()) model.groups.push_back(std::move(card));
    }
    return model;
}

std::optional<double> temperatureTint(double celsius) { return FanReadingText::tint(celsius); }

std::string cpuAverageSubtitle(const HardwareInfo& hardware) {
    if (!hardware.isAppleSilicon) return "Processor cores";
    return hardware.efficiencyCores > 0 ? "Performance and efficiency cores" : "Performance cores";
}

// The three tiles always come in this order: Hottest, CPU average, All sensors.
OverviewPageModel overviewPageModel(const OverviewInputs& in) {
    const bool fahrenheit = in.unit == TempUnit::fahrenheit;
    // Last readings keep no temperature colour: nothing says they are current.
    const auto tint = [&](double celsius) { return FanReadingText::tint(celsius, in.readingsPaused); };
    const auto tile = [&](std::string title, double celsius, std::string subtitle) {
        return OverviewTileModel{std::move(title), FanReadingText::temperature(celsius, fahrenheit),
                                 std::move(subtitle), tint(celsius)};
    };
    OverviewPageModel page;
    page.isLoading = in.isLoading;
    page.readingsPaused = in.readingsPaused;
    page.tiles = {
        tile("Hottest", in.highest, in.highestName),
        tile("CPU average", in.averageCPU, cpuAverageSubtitle(in.hardware)),
        tile("All sensors", in.averageComputer, std::to_string(in.sensorCount) + " sensors"),
    };
    page.temperatureChart = temperatureHistoryChart(in.history, in.unit);
    // With no fan names the fan chart stays none, so a Mac without fans draws only the temperature
    // chart.
    if (!in.fanNames.empty()) page.fanChart = fanSpeedChart(in.history, in.fanNames);
    for (const auto& g : in.groups)
        page.groups.push_back({g.group, std::string(SensorCategory::rawValue(g.group)),
                               std::string(Store::symbol(g.group)),
                               FanReadingText::temperature(g.hottest, fahrenheit), tint(g.hottest)});
    return page;
}

// Every state has a case; the empty string is reached only for a value outside the enum.
std::string DiagnosticCardModel::statusSymbol() const {
    switch (state) {
        case DiagnosticState::checking: return "circle.dashed";
        case DiagnosticState::passed: return "checkmark.circle.fill";
        case DiagnosticState::failed: return "exclamationmark.triangle.fill";
        case DiagnosticState::waiting: return "pause.circle";
    }
    return {};
}

// Spoken counterparts of statusSymbol, kept case for case in the same order.
std::string DiagnosticCardModel::statusSpoken() const {
    switch (state) {
        case DiagnosticState::checking: return "Checking";
        case DiagnosticState::passed: return "Passed";
        case DiagnosticState::failed: return "Needs attention";
        case DiagnosticState::waiting: return "Waiting";
    }
    return {};
}

std::string diagnosticShownText(std::string text) {
    // Removes the space before each comma, so "Good , Cycle" becomes "Good, Cycle". The search
    // resumes at the erase point because the comma has shifted there.
    for (auto at = text.find(" ,"); at != std::string::npos; at = text.find(" ,", at)) text.erase(at, 1);
    return text;
}

// Paused live-reading rows become waiting cards with the fixed waiting text, whatever their stored
// verdict.
DiagnosticsPageModel diagnosticsPageModel(const std::vector<Store::DiagnosticRow>& rows, bool readingsPaused) {
    DiagnosticsPageModel page;
    for (const auto& row : rows) {
        // The last shutdown and the battery's health are facts the machine
        // told before it stopped; the fans' and sensors' state is not.
        if (readingsPaused && row.ofLiveReadings) {
            page.cards.push_back({row.title, diagnosticWaitingText, row.symbol, DiagnosticState::waiting});
            continue;
        }
        // The model's placeholder until the checks first ran is no verdict.
        const DiagnosticState state = row.text == AppModel::checkingText ? DiagnosticState::checking
                                      : row.good                         ? DiagnosticState::passed
                                                                         : DiagnosticState::failed;
        page.cards.push_back({row.title, diagnosticShownText(row.text), row.symbol, state});
    }
    return page;
}

// The attention fields are filled before the pages because diagnosticsPageModel reads
// a.diagnostics rather than asking the store again.
DashboardModel dashboardModel(Store& store) {
    AppModel& m = store.model();
    FanController& controller = m.controller();
    DashboardModel d;
    d.isLoading = m.isLoading();
    d.hasFans = controller.hasFans();
    d.fansKnown = m.machineKnown();
    d.readingsPaused = m.readingsPaused();
    d.onlyWatches = m.helperState.onlyWatches();

    auto& a = d.attention;
    a.isLoading = d.isLoading;
    a.sensorsEmpty = store.sensors().empty();
    a.hasFans = d.hasFans;
    a.fansKnown = d.fansKnown;
    // Either a helper check or a helper removal counts as an operation in progress.
    a.helperOperationRunning = store.helperCheckRunning() || store.helperRemovalRunning();
    a.helperRunning = m.helperState.isRunning();
    a.helperOnlyByOthers = m.helperState.registeredOnlyByOthers();
    // Null rules are skipped; one enabled rule for the current power source is enough to set the
    // flag.
    for (const auto& rule : m.settings().autoBoostRules(m.isOnBattery()))
        if (rule && rule->isEnabled) a.anyRuleEnabled = true;
    a.diagnostics = store.diagnostics();
    a.readingsPaused = d.readingsPaused;
    a.hasInternalBattery = m.hardware().hasInternalBattery;

    d.fans.showsSliders = store.showsFanSliders();
    d.fans.isLoading = d.isLoading;
    d.fans.fansKnown = d.fansKnown;
    d.fans.readingsPaused = d.readingsPaused;
    d.fans.modeExplanation = fansModeExplanation(controller.fanControlType(), m.settings().useManualInsteadOfMax(),
                                                 controller.isAutoBoostActive());
    // The controller's raw numbers are wrapped in FanNumber and FanRPM in the card's field order:
    // minimum, maximum, actual, then the user's minimum.
    for (const auto& fan : controller.fans())
        d.fans.fans.push_back(
            {FanNumber(fan->fanNumber), fan->name, FanRPM(fan->minRPM), FanRPM(fan->maxRPM), FanRPM(fan->actualRPM),
             FanRPM(fan->userSetMinRPM())});

    const TempUnit unit = m.settings().tempUnit();
    d.temperatures = temperaturesPageModel(store.sensors(), store.groups(), unit == TempUnit::fahrenheit);
    d.temperatures.isLoading = d.isLoading;
    d.temperatures.readingsPaused = d.readingsPaused;

    OverviewInputs in;
    in.isLoading = d.isLoading;
    in.readingsPaused = d.readingsPaused;
    in.highest = m.highestSensor();
    in.highestName = m.highestSensorName();
    in.averageCPU = m.averageCPU();
    in.averageComputer = m.averageComputer();
    in.sensorCount = store.sensors().size();
    in.groups = store.groups();
    // The history and groups are copied into the inputs on every call, so each rebuild costs a
    // copy of the whole sample list.
    in.history = store.history();
    for (const auto& fan : controller.fans()) in.fanNames.push_back(fan->name);
    in.unit = unit;
    in.hardware = m.hardware();
    d.overview = overviewPageModel(in);
    // Uses the same pause flag as the attention marks, so the sidebar and the diagnostics page
    // agree on which rows wait.
    d.diagnostics = diagnosticsPageModel(a.diagnostics, d.readingsPaused);
    d.mode = selectedControlMode(m);
    d.helperLearnsMachine = m.helperState.waitsForMachine();
    d.linkFanSpeeds = m.settings().linkFanSpeeds();
    return d;
}

// The tick after clearing lets the store report the change, so the next model shows the readings
// as maxima at once.
void resetMaximums(Store& store) {
    store.model().maxTemps.clear();
    store.tick();
}

// Every action captures the raw store pointer; calling any of them after the store is gone is
// undefined.
DashboardActions dashboardActions(Store& store) {
    Store* s = &store;
    DashboardActions actions;
    actions.readStoredPage = [s] { return s->model().settings().string(settingsKey::dashboardPage); };
    actions.storePage = [s](const std::string& page) {
        s->model().settings().set(PlistValue(page), settingsKey::dashboardPage);
    };
    actions.resetMaximums = [s] { resetMaximums(*s); };
    actions.runDiagnostics = [s] { s->model().updateAllDiagnostics(); };
    // The cooling controls are built from the same store and share its lifetime rule.
    actions.controls = std::make_shared<StoreCoolingControls>(store);
    actions.readLinkFanSpeeds = [s] { return s->model().settings().linkFanSpeeds(); };
    actions.storeLinkFanSpeeds = [s](bool linked) { s->model().settings().setLinkFanSpeeds(linked); };
    return actions;
}

}  // namespace zel
