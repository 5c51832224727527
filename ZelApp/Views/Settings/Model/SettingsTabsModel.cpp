/*
 * Turns application state into plain values and texts for the settings tabs, with no widgets
 * involved. The fan-control part folds the helper's state, any running operation and the machine's
 * fan knowledge into one FanControlTabModel, and later steps overwrite earlier ones. The menu-bar
 * part orders, titles and moves indicator rows, and it finds a drop target from row frames. It
 * also maps stored source indexes to picker items. The alerts and logging parts turn limits, sound
 * folders, permissions and log paths into display text and choice lists.
 */
#include "ZelApp/Views/Settings/Model/SettingsTabsModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Store/AppModel.h"

namespace zel {

// --- Fan Control ---

std::string fanControlHelperDetail(const HelperInstaller::State& state) {
    using Kind = HelperInstaller::State::Kind;
    // Each branch returns, so the final empty text is returned only for a kind value outside these
    // cases.
    switch (state.kind()) {
    case Kind::running:
        if (state.waitsForMachine()) return std::string(AppBrand::name) + std::string(FanControlTabText::waitingSuffix);
        if (!state.mayChangeFans()) return std::string(HelperInstaller::watchOnlyText);
        return std::string(AppBrand::name) + std::string(FanControlTabText::runningSuffix);
    case Kind::failed: return state.text();
    case Kind::requiresApproval:
        return std::string(FanControlTabText::approvalDetail);
    case Kind::notRegistered:
        if (state.registeredOnlyByOthers()) return std::string(HelperInstaller::watchOnlyText);
        return std::string(FanControlTabText::notRegisteredDetail);
    }
    return {};
}

namespace {

// Nothing can be promised of a Mac that does not answer: neither that the
// helper changes its fans now nor that monitoring goes on without it.
FanControlTabModel whileTheMacDoesNotAnswer(FanControlTabModel m, const HelperInstaller::State& state) {
    using Kind = HelperInstaller::State::Kind;
    // A running helper gets the waiting wording unless another account is at the Mac. A helper not
    // registered by anyone else gets one of two wordings, chosen by whether the set-up button is
    // still shown.
    if (state.kind() == Kind::running && !state.anotherAccountAtTheMac()) {
        m.symbol = "info.circle";
        m.detail = std::string(AppBrand::name) + std::string(FanControlTabText::waitingSuffix);
    } else if (state.kind() == Kind::notRegistered && !state.registeredOnlyByOthers()) {
        m.detail = std::string(m.showsSetUpButton ? FanControlTabText::notRegisteredWhileNotAnswering
                                                  : FanControlTabText::notRegisteredUntilTheMacAnswers);
    }
    return m;
}

}  // namespace

FanControlTabModel fanControlTabModel(const HelperInstaller::State& state, bool operationRunning, bool manual,
                                      bool customRuleSpeeds, bool hasFans, bool fansKnown, bool readingsPaused) {
    FanControlTabModel m;
    m.running = state.isRunning();
    m.symbol = m.running ? "checkmark.seal.fill" : "exclamationmark.triangle.fill";
    m.title = std::string(m.running ? FanControlTabText::runningTitle : FanControlTabText::unavailableTitle);
    // The steps below run in order and later ones win: a helper registered only by others replaces
    // the title set for another account at the Mac.
    if (state.anotherAccountAtTheMac()) {
        m.symbol = "info.circle";
        m.title = std::string(HelperInstaller::readyForTheUserAtTheMacTitle);
    }
    if (state.waitsForMachine()) {
        // Not another account's: the machine has not answered the helper.
        m.symbol = "info.circle";
        m.readingsPaused = true;
    }
    if (state.registeredOnlyByOthers()) {
        // Nothing to set up from this account: who can, and what it can do.
        m.symbol = "info.circle";
        m.title = std::string(HelperInstaller::registerRefusedText);
    }
    m.detail = fanControlHelperDetail(state);
    if (state.kind() == HelperInstaller::State::Kind::requiresApproval) m.command = HelperInstaller::approvalCommand();
    // The set-up button is hidden while the helper runs, and when only other accounts registered
    // it.
    m.showsSetUpButton = !m.running && !state.registeredOnlyByOthers();
    // The service manager would refuse this account the removal as it
    // refuses the registration.
    m.showsRemovalRow = state.kind() != HelperInstaller::State::Kind::notRegistered && !state.onlyWatches();
    m.removalEnabled = !operationRunning;
    m.setUpEnabled = !operationRunning;
    // The removing reason is chosen only when the state is failed and its text equals the removing
    // text; any other running operation is described as a check.
    if (operationRunning)
        m.waitReason = std::string(state.kind() == HelperInstaller::State::Kind::failed &&
                                           state.text() == HelperInstaller::removingText
                                       ? FanControlTabText::removingReason
                                       : FanControlTabText::checkingReason);
    m.showsFanSwitches = !state.onlyWatches();
    m.showsWarning = (manual || customRuleSpeeds) && m.showsFanSwitches;
    if (!hasFans) {
        // The setup would only say the same; a helper left registered can
        // still be removed.
        m.hasFans = false;
        m.showsFanSwitches = false;
        m.showsSetUpButton = false;
        m.showsWarning = false;
        // Not a Mac without fans, one that has not answered yet: the
        // helper's status stands, worded for a Mac that does not answer.
        m.readingsPaused = !fansKnown;
        // The fans are not known yet, so this returns early and the readingsPaused argument is not
        // consulted. showsSetUpButton was just cleared, so a not-registered helper is given the
        // "until the Mac answers" wording.
        if (m.readingsPaused) return whileTheMacDoesNotAnswer(std::move(m), state);
        m.symbol = "info.circle";
        m.title = std::string(FanControlTabText::noFansTitle);
        m.detail = std::string(FanControlTabText::noFansDetail);
        m.command.reset();
    }
    // In the known no-fans case this only sets the flag: m.hasFans was cleared above, so the
    // no-fans title and detail stay.
    if (readingsPaused) {
        // Stopped mid-session: what was promised of a Mac that answered
        // waits for it again, as the panel's and the dashboard's readings do.
        m.readingsPaused = true;
        if (m.hasFans) return whileTheMacDoesNotAnswer(std::move(m), state);
    }
    return m;
}

// --- Menu Bar ---

std::vector<std::string> menuBarIndicatorIDs(bool hasFans, const std::vector<MenuBarIndicator>& extras) {
    // Both temperatures always come first and fan speed third only with fans, followed by the
    // extras in their given order; duplicates are kept.
    std::vector<std::string> ids{std::string(MenuBarOrderID::temperature),
                                 std::string(MenuBarOrderID::secondTemperature)};
    if (hasFans) ids.emplace_back(MenuBarOrderID::fanSpeed);
    for (const auto& indicator : extras) ids.push_back(indicator.orderID());
    return ids;
}

std::string menuBarIndicatorTitle(std::string_view id, const std::vector<MenuBarIndicator>& extras) {
    if (id == MenuBarOrderID::temperature) return "Temperature";
    if (id == MenuBarOrderID::secondTemperature) return "Second temperature";
    if (id == MenuBarOrderID::fanSpeed) return "Fan speed";
    for (const auto& indicator : extras) {
        // An extra is titled by its kind: any kind other than temperature reads "Fan speed", and
        // an id matching nothing reads "Indicator".
        if (indicator.orderID() == id)
            return indicator.kind == MenuBarIndicator::Kind::temperature ? "Temperature" : "Fan speed";
    }
    return "Indicator";
}

std::string indicatorHandleDescription(std::size_t position, std::size_t count) {
    return std::to_string(position) + " of " + std::to_string(count) + " · Alt+Up or Alt+Down to move, or drag";
}

std::optional<std::string> indicatorMoveTarget(const std::vector<std::string>& ordered, std::string_view id,
                                               int offset) {
    const auto it = std::find(ordered.begin(), ordered.end(), id);
    if (it == ordered.end()) return std::nullopt;
    // For example, with ids {a, b, c}, moving b by +1 gives c, while moving a by -1 gives position
    // -1 and so no target.
    const auto position = static_cast<long>(it - ordered.begin()) + offset;
    if (position < 0 || position >= static_cast<long>(ordered.size())) return std::nullopt;
    return ordered[static_cast<std::size_t>(position)];
}

std::optional<std::string> indicatorDropTarget(const std::map<std::string, IndicatorRect>& frames,
                                               const std::vector<std::string>& ids, double x, double y) {
    std::optional<IndicatorRect> area;
    std::vector<std::pair<std::string, IndicatorRect>> kept;
    // Ids without a frame are skipped; the area grows to the union of the frames that remain.
    for (const auto& id : ids) {
        const auto found = frames.find(id);
        if (found == frames.end()) continue;
        const IndicatorRect& r = found->second;
        kept.emplace_back(id, r);
        if (!area) {
            area = r;
        } else {
            const double left = std::min(area->x, r.x), top = std::min(area->y, r.y);
            const double right = std::max(area->x + area->width, r.x + r.width);
            const double bottom = std::max(area->y + area->height, r.y + r.height);
            area = IndicatorRect{left, top, right - left, bottom - top};
        }
    }
    if (!area) return std::nullopt;
    const double m = indicatorDropMargin;
    // A pointer outside that union, widened by the margin on all four sides, has no target, and
    // neither do empty frames.
    if (x < area->x - m || x > area->x + area->width + m || y < area->y - m || y > area->y + area->height + m)
        return std::nullopt;
    std::optional<std::string> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    // Only the vertical distance to each row's centre counts, and a tie keeps the earlier id. For
    // example, rows at y 0 and 20, each 20 high, have centres 10 and 30, so a pointer at y 25
    // picks the second row.
    for (const auto& [id, r] : kept) {
        const double distance = std::abs(r.y + r.height / 2 - y);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = id;
        }
    }
    return best;
}

bool menuBarLogoNoteVisible(const MenuBarReadoutSettings& settings, bool hasFans,
                            const std::vector<MenuBarIndicator>& extras) {
    // The note shows only when nothing at all would be drawn. A fan speed setting counts only on a
    // machine with fans, and an extra counts only when it is enabled.
    if (settings.showLogo || settings.showTemperature || settings.showSecondTemperature) return false;
    if (settings.showFanSpeed && hasFans) return false;
    return std::none_of(extras.begin(), extras.end(), [](const MenuBarIndicator& i) { return i.isEnabled; });
}

std::vector<SourceItem> temperatureSourceItems(const MenuBarSnapshot& snapshot) {
    std::vector<SourceItem> items;
    for (std::size_t i = 0; i < snapshot.tempEntries.size(); ++i) {
        // An empty entry is skipped but its position still counts, so entries {A, empty, C} give
        // items with indexes 0 and 2.
        if (const auto& entry = snapshot.tempEntries[i]) items.push_back({static_cast<std::int64_t>(i), entry->title()});
    }
    return items;
}

std::vector<SourceItem> fanSourceItems(const MenuBarSnapshot& snapshot) {
    std::vector<SourceItem> items{{0, "Average RPM"}};
    for (std::size_t i = 0; i < snapshot.fans.size(); ++i)
        items.push_back({static_cast<std::int64_t>(i) + 2, snapshot.fans[i].name});
    return items;
}

// Returns the item's place in the list, not its stored index: with indexes {0, 2}, a stored 2
// gives position 1.
std::optional<std::size_t> sourceItemPosition(const std::vector<SourceItem>& items, std::int64_t stored) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].index == stored) return i;
    return std::nullopt;
}

// --- Alerts ---

std::string alertLimitLabel(std::int64_t limitCelsius, TempUnit unit) {
    // Only whole limits from 1 to 150 Celsius are shown; the number is formatted in the chosen
    // unit and gets a degree sign.
    if (limitCelsius < 1 || limitCelsius > 150) return "--";
    return TempFormatter(unit).stringNoDegrees(static_cast<double>(limitCelsius)) + "\u00B0";
}

std::vector<std::string> systemSoundNames(const std::vector<std::filesystem::path>& folders) {
    // A set removes names found in more than one folder and sorts them; a folder that is missing
    // or fails to read ends only its own loop.
    std::set<std::string> names;
    for (const auto& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error), end;
        for (; !error && it != end; it.increment(error)) {
            const auto name = it->path().filename();
            // "Basso.aiff" gives "Basso"; a name with no extension stays whole.
            const std::string stem = name.has_extension() ? name.stem().string() : name.string();
            if (!stem.empty()) names.insert(stem);
        }
    }
    return {names.begin(), names.end()};
}

std::vector<std::filesystem::path> systemSoundFolders(const std::filesystem::path& home) {
    return {"/usr/share/sounds/freedesktop/stereo", "/usr/local/share/sounds", home / ".local/share/sounds"};
}

std::vector<std::pair<std::int64_t, std::string>> emailSecurityChoices() {
    return {{1, "None"}, {2, "STARTTLS"}, {4, "TLS / SSL"}};
}

std::string testEmailSubject() { return std::string(AppBrand::name) + " test email"; }

std::string testEmailResult(const std::optional<std::string>& error, std::string_view sendTo) {
    if (error) return *error;
    return "Sent to " + std::string(sendTo) + ".";
}

std::optional<std::string> notificationPermissionNote(NotificationPermission permission, bool notificationsOn) {
    // No note is given when notifications are off or already allowed, so the tab shows nothing in
    // those cases.
    if (!notificationsOn) return std::nullopt;
    switch (permission) {
    case NotificationPermission::allowed: return std::nullopt;
    case NotificationPermission::denied:
        return "Notifications are turned off for " + std::string(AppBrand::name) +
               " in the system settings. Alerts will not appear until you allow them.";
    case NotificationPermission::notDetermined:
        return "Notifications have not been allowed yet. Alerts ask for permission the next time they are turned on.";
    case NotificationPermission::unavailable:
        return "No notification service is running on this desktop, so alerts cannot appear.";
    }
    return std::nullopt;
}

// --- Logging ---

std::string loggingLocationText(const std::optional<std::filesystem::path>& currentFile) {
    // With no current file, the same "--" placeholder as the alert limits is shown.
    if (!currentFile) return "--";
    return currentFile->string();
}

std::vector<std::pair<std::int64_t, std::string>> newLogFileChoices() {
    return {{0, "Never"}, {1, "Each launch"}, {2, "Every day"}};
}

}  // namespace zel
