#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FanUI/Core/FanReadingText.h"
#include "RemoteControl/ControlValues.h"
#include "ZelApp/Core/Store/StoreValues.h"
#include "ZelApp/Views/Controls/Model/CoolingControls.h"
#include "ZelApp/Views/Dashboard/Model/DashboardCharts.h"
#include "ZelCore/Fans/FanControlType.h"
#include "ZelCore/Hardware/HardwareInfo.h"

namespace zel {

class Store;

// --- Pages ---

// In the sidebar's order.
enum class DashboardPage { overview, temperatures, fans, rules, profiles, curves, diagnostics, remote };

inline constexpr std::array<DashboardPage, 8> allDashboardPages{
    DashboardPage::overview, DashboardPage::temperatures, DashboardPage::fans,        DashboardPage::rules,
    DashboardPage::profiles, DashboardPage::curves,       DashboardPage::diagnostics, DashboardPage::remote};

// The page's title, which is also what the remembered page is stored as.
std::string_view rawValue(DashboardPage page);
std::string_view symbol(DashboardPage page);
// Exact, case-sensitive.
std::optional<DashboardPage> dashboardPage(std::string_view raw);
// The page the window opens on: the stored one, else Overview.
DashboardPage rememberedDashboardPage(const std::optional<std::string>& stored);

// --- Attention marks ---

// What the sidebar's marks are worked out from.
struct DashboardAttention {
    bool isLoading = true;
    bool sensorsEmpty = true;
    bool hasFans = false;
    // False while the machine has not said which fans it has.
    bool fansKnown = true;
    bool helperOperationRunning = false;
    bool helperRunning = false;
    // No helper, and another account is the one that may set it up.
    bool helperOnlyByOthers = false;
    // Some rule of the current power source is enabled.
    bool anyRuleEnabled = false;
    std::vector<StoreDiagnosticRow> diagnostics;
    // The machine does not answer: the checks of its live readings wait, and
    // their verdicts from before mark nothing.
    bool readingsPaused = false;
    bool hasInternalBattery = false;
    std::optional<std::string> remoteError;

    bool operator==(const DashboardAttention&) const = default;
};

// The page's attention text, or none.
std::optional<std::string> pageWarning(DashboardPage page, const DashboardAttention& attention);
// "Needs attention: " and the warning, for assistive technologies.
std::string warningSpokenLabel(const std::string& warning);

// --- Shared components ---

// The maximum marker shows only while the maximum is above the reading.
bool temperatureBarShowsMarker(double celsius, std::optional<double> maximum);
// How far a fan gauge's ring fills.
double fanGaugeFraction(int64_t actualRPM, int64_t maximumRPM);
std::string fanGaugeSpokenLabel(const std::string& name, int64_t actualRPM);

// --- Fans page ---

struct FanCardModel {
    FanNumber fanNumber{0};
    std::string name;
    FanRPM minRPM{0};
    FanRPM maxRPM{0};
    FanRPM actualRPM{0};
    FanRPM userSetMinRPM{0};
    bool operator==(const FanCardModel&) const = default;

    // The slider's range: never empty, so limits that meet still slide.
    int64_t sliderMaximum() const { return std::max(maxRPM.value, minRPM.value + 1); }
};

struct FansPageModel {
    std::vector<FanCardModel> fans;
    std::string modeExplanation;
    bool showsSliders = false;
    // Before the first sample the fans' speeds are not known yet.
    bool isLoading = false;
    // Before the machine has answered, which fans it has is not known.
    bool fansKnown = true;
    // The machine does not answer: the speeds are the last ones read.
    bool readingsPaused = false;

    // What the page says in the fans' place while the machine has not said
    // which it has: the window's notice already says it does not answer.
    static constexpr std::string_view fansWaitingText = "Your fans show here once your Mac answers.";

    bool showsLinkToggle() const { return showsSliders && fans.size() >= 2; }
    // A target set while the machine does not answer would reach no fan, and
    // the speed beside it would not follow: the sliders wait with it.
    bool slidersEnabled() const { return !readingsPaused; }
    bool operator==(const FansPageModel&) const = default;
};

std::string fansModeExplanation(FanControlType type, bool useManualInsteadOfMax, bool autoBoostActive);
// "Range 1200 to 6500 rpm": plain numbers, no grouping.
std::string fanRangeText(int64_t minimum, int64_t maximum);
// What the slider asks for: the value truncated toward zero.
int64_t sliderRequest(double value);

// --- Temperatures page ---

struct TemperatureRowModel {
    std::string id;
    std::string name;
    double temp = 0;
    double max = 0;
    FanReadingText reading;
    FanReadingText maxReading;
    bool operator==(const TemperatureRowModel&) const = default;

    // "max 48°", spoken "Maximum 48°".
    std::string maxDisplay() const { return "max " + maxReading.display; }
    std::string maxSpoken() const { return "Maximum " + maxReading.spoken; }
};

struct TemperatureGroupModel {
    SensorCategory::Group group;
    std::string title;
    std::string symbol;
    std::vector<TemperatureRowModel> rows;
    bool operator==(const TemperatureGroupModel&) const = default;
};

struct TemperaturesPageModel {
    // Until the first sample the page says it is reading and offers no
    // reset: there is nothing to reset yet.
    bool isLoading = false;
    // The machine does not answer: the rows are dimmed and the page's line
    // calls them the last readings (the window's notice says why, once).
    bool readingsPaused = false;
    std::vector<TemperatureGroupModel> groups;
    const char* explanation() const;
    bool operator==(const TemperaturesPageModel&) const = default;
};

// One card per group that has rows, in the groups' order; rows in the
// sensors' order.
TemperaturesPageModel temperaturesPageModel(const std::vector<StoreSensorRow>& sensors,
                                            const std::vector<StoreGroupSummary>& groups, bool fahrenheit);

inline constexpr const char* temperaturesExplanation = "Live readings with the maximum seen since launch (marker).";
// While the machine does not answer: the same without calling them live.
inline constexpr const char* temperaturesPausedExplanation =
    "Last readings with the maximum seen since launch (marker).";

// --- Overview page ---

inline constexpr const char* overviewLoadingText = "Reading your Mac’s sensors…";

// A summary tile. Its colour is the temperature colour of `tint`; without
// one (an unusable reading) the tile is drawn in a neutral colour.
struct OverviewTileModel {
    std::string title;
    FanReadingText reading;
    std::string subtitle;
    std::optional<double> tint;
    bool operator==(const OverviewTileModel&) const = default;
};

struct OverviewGroupModel {
    SensorCategory::Group group;
    std::string title;
    std::string symbol;
    FanReadingText reading;
    std::optional<double> tint;
    bool operator==(const OverviewGroupModel&) const = default;
};

struct OverviewPageModel {
    bool isLoading = true;
    // The machine does not answer: the readings are the last ones, drawn
    // without their temperature colours (the window says why).
    bool readingsPaused = false;
    std::vector<OverviewTileModel> tiles;
    ChartModel temperatureChart;
    // None on a Mac without fans.
    std::optional<ChartModel> fanChart;
    std::vector<OverviewGroupModel> groups;
    bool operator==(const OverviewPageModel&) const = default;
};

// What the overview is made from, as the store and its model hold it.
struct OverviewInputs {
    bool isLoading = true;
    bool readingsPaused = false;
    double highest = 0;
    std::string highestName;
    double averageCPU = 0;
    double averageComputer = 0;
    size_t sensorCount = 0;
    std::vector<StoreGroupSummary> groups;
    std::vector<StoreSample> history;
    std::vector<std::string> fanNames;
    TempUnit unit = TempUnit::celsius;
    HardwareInfo hardware;
};

// The temperature colour's value for a reading: none when the reading is
// not usable, so it takes no colour of the scale.
std::optional<double> temperatureTint(double celsius);
// Which cores the CPU average is taken over on this Mac.
std::string cpuAverageSubtitle(const HardwareInfo& hardware);
OverviewPageModel overviewPageModel(const OverviewInputs& inputs);

// --- Diagnostics page ---

// "Checking…" until the checks first ran, then passed or failed; a check of
// what the machine reads now waits while the machine does not answer.
enum class DiagnosticState { checking, passed, failed, waiting };

struct DiagnosticCardModel {
    std::string title;
    std::string text;
    std::string symbol;
    DiagnosticState state = DiagnosticState::checking;
    bool operator==(const DiagnosticCardModel&) const = default;

    std::string statusSymbol() const;
    std::string statusSpoken() const;
};

struct DiagnosticsPageModel {
    std::vector<DiagnosticCardModel> cards;
    bool operator==(const DiagnosticsPageModel&) const = default;
};

inline constexpr const char* runChecksTitle = "Run Checks Again";
// What the fan and sensor checks say while the machine does not answer: their
// verdicts were drawn from readings that are no longer current.
inline constexpr const char* diagnosticWaitingText = "Waiting for your Mac to answer.";
// A check's text as the page shows and speaks it: the battery's reading
// comes with a space before each comma ("Condition: Good , Charge Cycle
// Count: 212"), which is kept where it is logged and dropped where it is read.
std::string diagnosticShownText(std::string text);
// `readingsPaused`: the machine does not answer; the checks of its live
// readings (Fans, Sensors) wait instead of standing as passed or failed.
DiagnosticsPageModel diagnosticsPageModel(const std::vector<StoreDiagnosticRow>& rows, bool readingsPaused = false);

// --- The whole dashboard ---

struct DashboardModel {
    DashboardAttention attention;
    bool hasFans = false;
    bool fansKnown = true;
    bool isLoading = true;
    // The machine does not answer; said once for the whole window, under
    // the sidebar, whichever page shows.
    bool readingsPaused = false;
    FansPageModel fans;
    TemperaturesPageModel temperatures;
    OverviewPageModel overview;
    DiagnosticsPageModel diagnostics;
    // The mode the switchers highlight, and the stored linked-speeds flag.
    ControlMode mode = ControlMode::automatic;
    // This account is not the one at the machine: the switchers take no
    // click (modeSwitcherUnavailableReason says why).
    bool onlyWatches = false;
    // The helper is still learning the machine: the saved mode shows and the
    // switchers take no click until the Mac answers.
    bool helperLearnsMachine = false;
    bool linkFanSpeeds = true;
    bool operator==(const DashboardModel&) const = default;
};

// What the user does on the dashboard, carried out by its owner.
struct DashboardActions {
    std::function<std::optional<std::string>()> readStoredPage;
    std::function<void(const std::string&)> storePage;
    std::function<void()> resetMaximums;
    // Runs every diagnostic check now; the results come with the next model.
    std::function<void()> runDiagnostics;
    // The stored "linkFanSpeeds" setting.
    std::function<bool()> readLinkFanSpeeds;
    std::function<void(bool)> storeLinkFanSpeeds;
    // Where the mode switchers, the link toggle and the fans' sliders send
    // the user's picks (the store's cooling controls); none takes them
    // nowhere.
    std::shared_ptr<CoolingControls> controls;
};

// Read from the store after every change it reports.
DashboardModel dashboardModel(Store& store);
// Bound to the store: the remembered page in the settings, sliders through
// its coalescing writer, the maxima of its model.
DashboardActions dashboardActions(Store& store);
// Forgets every maximum; the rows show their readings as maxima at once.
void resetMaximums(Store& store);

}  // namespace zel
