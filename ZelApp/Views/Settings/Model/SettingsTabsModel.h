#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZelApp/Core/Store/HelperInstaller.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarIndicator.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarReadout.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarSnapshot.h"
#include "ZelCore/Settings/SettingsKeys.h"
#include "ZelCore/Settings/TempUnit.h"

// What the settings window's Fan Control, Menu Bar, Alerts and Logging tabs
// show and decide, without Qt: the widgets read these values and draw them.
namespace zel {

// --- Fan Control ---

namespace FanControlTabText {
inline constexpr std::string_view runningTitle = "Fan helper is running";
inline constexpr std::string_view unavailableTitle = "Fan helper is not available";
inline constexpr std::string_view runningSuffix = " can change fan speeds.";
// While the helper runs but has not heard the machine answer yet.
inline constexpr std::string_view waitingSuffix = " can change fan speeds once your Mac answers.";
// Followed by the command, shown as one (a line of its own that never breaks).
inline constexpr std::string_view approvalDetail = "Approve it with the machine’s control tool:";
inline constexpr std::string_view copyCommand = "Copy Command";
inline constexpr std::string_view notRegisteredDetail = "Install the helper to control fans. Monitoring works without it.";
// The same while the Mac does not answer: no monitoring goes on then.
inline constexpr std::string_view notRegisteredWhileNotAnswering = "Install the helper to control fans.";
// The same where nothing is offered to install it with yet: the Mac has not
// said which fans it has.
inline constexpr std::string_view notRegisteredUntilTheMacAnswers = "Fan control can be set up once your Mac answers.";
// Said by "Set Up Fan Control…" and "Remove Fan Helper…" when pressed while
// the helper is checked or removed.
inline constexpr std::string_view checkingReason = "The fan helper is being checked. Try again in a moment.";
inline constexpr std::string_view removingReason = "The fan helper is being removed.";
inline constexpr std::string_view noFansTitle = "This Mac has no controllable fans.";
inline constexpr std::string_view noFansDetail = "You can still monitor temperatures and hardware health.";
inline constexpr std::string_view setUpButton = "Set Up Fan Control…";
inline constexpr std::string_view removalNote =
    "Returns the fans to the system, removes the background helper and stops opening at login.";
inline constexpr std::string_view removeButton = "Remove Fan Helper…";
inline constexpr std::string_view releaseOnSleep = "Return fans to the system while the Mac sleeps";
inline constexpr std::string_view modesLabel = "Choose System, Manual, Max, or Rules from the fan controls.";
inline constexpr std::string_view modesNote = "Manual sets each fan's target. Max always runs every fan at full speed.";
inline constexpr std::string_view customTitle = "Custom rule speeds";
inline constexpr std::string_view customDescription = "Rules can boost fans to any percentage instead of always 100%.";
inline constexpr std::string_view warning =
    "The system will not raise the fans by itself in these modes. Keep an eye on temperatures.";
}  // namespace FanControlTabText

struct FanControlTabModel {
    bool running = false;
    // False on a computer without fans: the status only informs ("info.circle",
    // secondary), nothing is offered to set up, and the fan switches are left out.
    bool hasFans = true;
    std::string symbol;  // "checkmark.seal.fill" (green) or "exclamationmark.triangle.fill" (orange)
    std::string title;
    std::string detail;
    // The command that approves the helper, with "Copy Command", while it waits for that.
    std::optional<std::string> command;
    bool showsSetUpButton = false;
    bool setUpEnabled = true;
    bool showsRemovalRow = false;
    bool removalEnabled = false;
    // Why the set-up or the removal waits: a check or removal under way.
    std::string waitReason;
    bool showsWarning = false;
    // The switches of how the fans are driven (Behavior, Full control):
    // left out without fans and for an account that only watches, which
    // drives no fan.
    bool showsFanSwitches = true;
    // The machine has not said yet which fans it has, has stopped answering
    // (the readings are paused), or the helper has not heard it answer yet:
    // the helper's status stands, with the notice that the readings wait
    // for the machine.
    bool readingsPaused = false;
    bool operator==(const FanControlTabModel&) const = default;
};

// The second line of the helper status.
std::string fanControlHelperDetail(const HelperInstaller::State& state);
// `operationRunning`: a helper status check or removal is under way.
// `fansKnown`: false while the machine has not said which fans it has; the
// tab then says the readings are paused instead of calling the computer
// fanless. `readingsPaused`: the machine stopped answering after it did
// (the readings' own pause, as the panel and the dashboard show it).
FanControlTabModel fanControlTabModel(const HelperInstaller::State& state, bool operationRunning, bool manual,
                                      bool customRuleSpeeds, bool hasFans = true, bool fansKnown = true,
                                      bool readingsPaused = false);

// --- Menu Bar ---

// Every reading row of the tab: the two temperatures, the fan speed on a
// computer with fans, then one row per stored extra indicator.
std::vector<std::string> menuBarIndicatorIDs(bool hasFans, const std::vector<MenuBarIndicator>& extras);
// The short title of a row id ("Indicator" for an id that names nothing).
std::string menuBarIndicatorTitle(std::string_view id, const std::vector<MenuBarIndicator>& extras);
// What a row's handle is heard with after its name ("Reorder Temperature"):
// its place in the list and its keys, "1 of 3 · Alt+Up or Alt+Down to move,
// or drag"; told again as it moves.
std::string indicatorHandleDescription(std::size_t position, std::size_t count);
// The row a "Move up" (-1) or "Move down" (+1) swaps with; none at either
// end or for an id not in `ordered`.
std::optional<std::string> indicatorMoveTarget(const std::vector<std::string>& ordered, std::string_view id,
                                               int offset);

struct IndicatorRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const IndicatorRect&) const = default;
};
// Where a drag that ends at (x, y) puts the dragged row: the row whose
// vertical centre is nearest, when the point lies within 12 points of the
// rows' combined area. Frames of ids not in `ids` are ignored; the dragged
// row takes part, so a drop near its own centre returns it (no move).
std::optional<std::string> indicatorDropTarget(const std::map<std::string, IndicatorRect>& frames,
                                               const std::vector<std::string>& ids, double x, double y);
inline constexpr double indicatorDropMargin = 12;

// The note under "Show units": nothing but the logo would be visible.
bool menuBarLogoNoteVisible(const MenuBarReadoutSettings& settings, bool hasFans,
                            const std::vector<MenuBarIndicator>& extras);

// One item of a reading's source picker: the stored index it selects.
struct SourceItem {
    std::int64_t index = 0;
    std::string title;
    bool operator==(const SourceItem&) const = default;
};
// One item per present entry (separators show nothing but keep positions).
std::vector<SourceItem> temperatureSourceItems(const MenuBarSnapshot& snapshot);
// "Average RPM" at 0, nothing at 1, the fans from 2.
std::vector<SourceItem> fanSourceItems(const MenuBarSnapshot& snapshot);
// The item showing `stored`; none when no item has it.
std::optional<std::size_t> sourceItemPosition(const std::vector<SourceItem>& items, std::int64_t stored);

namespace MenuBarTabText {
inline constexpr std::string_view previewTitle = "Live preview";
inline constexpr std::string_view previewNote = "Updates as you change your choices.";
inline constexpr std::string_view twoRowsFooter = "Each adjacent pair of visible readings shares a column, top then bottom.";
inline constexpr std::string_view itemsFooter = "Drag the handles to choose the order and stacked pairs.";
// The same moves without a pointer, on a handle the keyboard is on.
inline constexpr std::string_view itemsKeysNote = "With the keyboard: Alt+Up and Alt+Down move the row of the focused handle.";
inline constexpr std::string_view unitsFooter =
    "Values stay in place as temperatures and fan speeds change. Hide units for an even smaller display.";
inline constexpr std::string_view logoNote =
    "The logo stays visible when every reading is hidden, so you can still open the app.";
// What this desktop's tray shows: a square icon with one reading.
inline constexpr std::string_view trayPreviewNote =
    "The tray icon as it shows the first visible reading. Point at the icon to see every reading.";
inline constexpr std::string_view trayLayoutNote =
    "The tray shows the first reading alone, in a square: the layout applies only where a tray gives the icon a "
    "wide place.";
inline constexpr std::string_view trayItemsNote =
    "The tray shows the first visible reading of this list; its tooltip lists them all.";
// The tray's common size, at which the preview draws its icon.
inline constexpr int trayPreviewSide = 24;
}  // namespace MenuBarTabText

// --- Alerts ---

// "100°", "212°" in Fahrenheit, or "--" for a limit outside 1...150.
std::string alertLimitLabel(std::int64_t limitCelsius, TempUnit unit);
inline constexpr int alertSliderMinimum = 40;
inline constexpr int alertSliderMaximum = 105;

// The names of the sound files in `folders` (last extension removed, each
// name once), in code-point order. Unreadable folders add nothing.
std::vector<std::string> systemSoundNames(const std::vector<std::filesystem::path>& folders);
// Where this system keeps its named sounds (the freedesktop sound folders).
std::vector<std::filesystem::path> systemSoundFolders(const std::filesystem::path& home);

// The choices of "Security": stored value and title.
std::vector<std::pair<std::int64_t, std::string>> emailSecurityChoices();

namespace AlertsTabText {
inline constexpr std::string_view testBody =
    "<p>This is a test message to ensure that you can receive email notifications.</p>";
inline constexpr std::string_view note =
    "Temperature alerts repeat at most every 10 minutes; shutdown and battery alerts once per launch.";
inline constexpr std::string_view passwordNotSaved =
    "The password was not saved: the keyring did not answer or refused it. It is saved as soon as the keyring is "
    "back, or tried again when you leave the field.";
}  // namespace AlertsTabText
std::string testEmailSubject();
// What a finished test says: the error, or "Sent to " and the send-to text
// as typed.
std::string testEmailResult(const std::optional<std::string>& error, std::string_view sendTo);

// Whether the desktop lets the application show notifications.
enum class NotificationPermission { allowed, denied, notDetermined, unavailable };
// A line under "Desktop notifications" unless notifications are allowed (or
// the toggle is off, when nothing is asked of the desktop).
std::optional<std::string> notificationPermissionNote(NotificationPermission permission, bool notificationsOn);

// --- Logging ---

// The path of the current log file, or "--" without one.
std::string loggingLocationText(const std::optional<std::filesystem::path>& currentFile);
std::vector<std::pair<std::int64_t, std::string>> newLogFileChoices();
// The six switches of the tab, in the order a change of any one is noticed.
inline constexpr std::string_view loggingSwitchKeys[] = {
    settingsKey::logToFile,      settingsKey::logTemperatures, settingsKey::logFanSpeeds,
    settingsKey::logAlerts,      settingsKey::logDiagnostics,  settingsKey::useISO8601DatesForLogs};

}  // namespace zel
