#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZelApp/Views/MenuBar/Model/MenuBarPanelRules.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarReadout.h"

namespace zel {

// What the menu-bar panel shows, read from the store once per refresh. The
// panel compares it with what it shows and touches only what changed.
struct MenuPanelState {
    struct Group {
        SensorCategory::Group group{};
        double hottest = 0;
        bool operator==(const Group&) const = default;
    };
    struct Sensor {
        std::string id;
        std::string name;
        double temp = 0;
        double max = 0;
        bool operator==(const Sensor&) const = default;
    };
    struct UpdateNotice {
        std::string detail;
        bool reviewEnabled = false;
        bool operator==(const UpdateNotice&) const = default;
    };

    TempUnit unit = TempUnit::celsius;
    double hottest = 0;  // °C, raw: the tint follows it even when unusable
    std::string hottestName;
    double averageCPU = 0;
    double averageComputer = 0;
    std::vector<FanTileState> fans;
    ControlMode selectedMode = ControlMode::automatic;
    bool showsSliders = false;
    bool helperRunning = false;
    // This account is not the one at the machine: the modes take no click
    // and the access notice says what it can do.
    bool onlyWatches = false;
    // The helper is still learning the machine: the saved mode shows and the
    // switcher takes no click until the Mac answers.
    bool helperLearnsMachine = false;
    std::vector<Group> groups;
    std::vector<Sensor> sensors;
    // The machine does not answer: the readings are the last ones read, and
    // the header says so under them.
    bool readingsPaused = false;
    std::optional<UpdateNotice> update;
    bool canCheckForUpdates = false;
    std::string checkForUpdatesHelp;

    bool operator==(const MenuPanelState&) const = default;
};

// The panel's rules: which rows it holds and their texts.
namespace MenuPanelRules {
inline constexpr int width = 380;
inline constexpr int fanColumnWidth = 136;
inline constexpr int sensorScrollHeight = 280;

inline constexpr std::string_view hottestTitle = "Hottest";
inline constexpr std::string_view cpuAverageTitle = "CPU average";
inline constexpr std::string_view allSensorsTitle = "All sensors";
inline constexpr std::string_view temperaturesTitle = "Temperatures";
inline constexpr std::string_view temperaturesSymbol = "thermometer.medium";
inline constexpr std::string_view dashboardTitle = "Dashboard";
inline constexpr std::string_view dashboardSymbol = "rectangle.grid.2x2";
inline constexpr std::string_view settingsTitle = "Settings";
inline constexpr std::string_view settingsSymbol = "gearshape";
inline constexpr std::string_view quitTitle = "Quit";
inline constexpr std::string_view quitSymbol = "power";
inline constexpr std::string_view checkForUpdatesTitle = "Check for Updates…";
inline constexpr std::string_view checkForUpdatesSymbol = "arrow.triangle.2.circlepath";
// The tray menu's ways to the windows.
inline constexpr std::string_view trayOpenDashboardTitle = "Open Dashboard";
inline constexpr std::string_view traySettingsTitle = "Settings…";

// The fan column, the mode switcher and the profile menu come with fans.
bool showsFanControls(const MenuPanelState& state);
// Linked speeds only matter with sliders and at least two fans.
bool showsLinkedSpeeds(const MenuPanelState& state);
// The fan-access notice decides its own content while the helper is not
// running, or runs for another account.
bool showsAccessNotice(const MenuPanelState& state);
// "Less" while every sensor is listed, "All sensors" while the groups are.
std::string_view sensorToggleTitle(bool showAllSensors);
}  // namespace MenuPanelRules

// Opens the dashboard when the setup becomes due while the panel exists:
// a change to true, never the value found when the panel first looks.
class SetupWatch {
public:
    // True when the dashboard should open now.
    bool changed(bool showSetup);

private:
    std::optional<bool> last_;
};

// --- Where the panel opens ---

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool isValid() const { return width > 0 && height > 0; }
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    bool operator==(const ScreenRect&) const = default;
};
struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// Where the tray's icon is: its rectangle when the tray tells it, else the
// pointer that clicked it; the screen it is on, and the part of that screen
// windows may use (the screen less the desktop's bars).
struct TrayLocation {
    ScreenRect icon;
    std::optional<ScreenPoint> pointer;
    ScreenRect screen;
    ScreenRect area;
};

// The edge of the screen the tray lies along, or none when neither the icon
// nor the pointer is known.
enum class TrayEdge { none, top, bottom, left, right };
TrayEdge trayEdge(const TrayLocation& tray);

// The panel's top-left corner: under the icon of a tray at the top, above
// it at the bottom, beside it at a side edge (level with it where the
// screen allows); at the pointer when the tray tells no place; in the
// area's top-right corner when nothing is known. Always within the area
// with a small margin, the top-left corner first when the panel is larger.
ScreenPoint menuPanelOrigin(const TrayLocation& tray, int panelWidth, int panelHeight);
// The tallest the panel may be where menuPanelOrigin puts it: from the
// icon (or the pointer) to the area's far edge at a top or bottom tray, the
// area's whole height beside a side one, less the margins, so no part of it,
// the footer least of all, lies off the screen.
int menuPanelHeightLimit(const TrayLocation& tray);

// --- The readout in a narrow tray ---

// What the whole readout asks of a tray slot: its own size in points and
// the smallest text it draws at that size (none when it shows the logo
// alone).
struct WholeReadoutNeeds {
    double width = 0;
    double height = 0;
    std::optional<double> smallestText;
};
WholeReadoutNeeds wholeReadoutNeeds(const MenuBarReadoutContent& content, const MenuBarReadoutLayout& layout);
// How much the whole readout is scaled to fit a slot of that many points:
// never enlarged, and clear of the slot's ends.
double trayReadoutScale(double readoutWidth, double readoutHeight, double slotWidth, double slotHeight);
// A tray shrinks a wide image to its slot until it cannot be read: the
// first reading alone, larger, is shown instead in a square (or narrower)
// slot, and wherever the whole readout, fitted, would draw its smallest
// text under MenuBarReadoutMetrics::smallestLegibleText points. The slot
// is in device pixels at `devicePixelRatio`; without one (no geometry)
// the whole readout.
bool trayNeedsCompactReadout(const WholeReadoutNeeds& whole, int slotPixelWidth, int slotPixelHeight,
                             double devicePixelRatio);
// The readout for such a slot: its first reading in the user's order
// without the logo, a fan speed in its short form; the update dot stays,
// and the tooltip and spoken text still carry every reading, in full.
MenuBarReadoutContent compactReadout(const MenuBarReadoutContent& content);
// A fan speed short enough for a square: from 1000 rpm on, thousands with
// one decimal and "k" ("2.4k", "3k", "12k"); below that, and anything that
// is not a plain number ("--"), as it is.
std::string compactFanSpeed(const std::string& value);

}  // namespace zel
