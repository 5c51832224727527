#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZelApp/Core/Store/HelperInstaller.h"
#include "ZelApp/Core/HotKeys/Shortcut.h"
#include "ZelCore/Settings/AppSettings.h"

namespace zel {

class Store;

// --- The window ---

enum class SettingsTab { general, menuBar, fanControl, alerts, logging };

struct SettingsTabInfo {
    SettingsTab tab;
    std::string_view title;
    std::string_view symbol;
};

inline constexpr std::array<SettingsTabInfo, 5> settingsTabs{{
    {SettingsTab::general, "General", "gearshape"},
    {SettingsTab::menuBar, "Tray", "menubar.rectangle"},
    {SettingsTab::fanControl, "Fan Control", "fanblades"},
    {SettingsTab::alerts, "Alerts", "bell.badge"},
    {SettingsTab::logging, "Logging", "doc.text"},
}};

inline constexpr int settingsWindowWidth = 580;
inline constexpr int settingsWindowHeight = 560;

// --- Launch at login ---

// The application's own start at login as the system keeps it. A service
// may want the user's approval before an entry takes effect.
class LoginItemService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };
    virtual ~LoginItemService() = default;
    // False when the system refused the change (it logs why).
    virtual bool set(bool enabled) = 0;
    virtual Status status() const = 0;
};

// The XDG autostart entry: it takes effect at once, never waits for approval.
class AutostartLoginItem final : public LoginItemService {
public:
    bool set(bool enabled) override { return LoginItem::set(enabled); }
    Status status() const override { return LoginItem::isEnabled() ? Status::enabled : Status::notRegistered; }
};

// --- The General tab ---

namespace GeneralSettingsText {
inline constexpr std::string_view launchAtLogin = "Launch at login";
inline constexpr std::string_view reviewSetup = "Review Setup & Permissions…";
inline constexpr std::string_view showInDock = "Show in Dock";
// The setting is kept for the machines that have a Dock; this desktop's
// taskbar lists the open windows whatever it says, so the switch is shown
// off to the side, unavailable, with this as its reason.
inline constexpr std::string_view showInDockNote = "This desktop has no Dock, so this switch does nothing here.";
inline constexpr std::string_view readings = "Readings";
inline constexpr std::string_view temperatureUnit = "Temperature unit";
inline constexpr std::array<std::string_view, 2> unitChoices{"Celsius", "Fahrenheit"};
inline constexpr std::string_view updateEvery = "Update every";
inline constexpr std::string_view keyboardShortcuts = "Keyboard shortcuts";
inline constexpr std::string_view openDashboard = "Open dashboard";
inline constexpr std::string_view showMenuBarPanel = "Show tray panel";
inline constexpr std::string_view helpAndInformation = "Help & Information";
inline constexpr std::string_view edition = "Edition";
inline constexpr std::string_view editionValue = "Website · Local Cooling & Remote Host";
inline constexpr std::string_view troubleshooting = "Troubleshooting";
inline constexpr std::string_view verboseLogging = "Verbose logging to the system log";
inline constexpr std::string_view resetAll = "Reset All Settings…";
inline constexpr std::string_view loginFailed =
    "Couldn’t change launch at login. Check the desktop’s startup applications.";
// "Allow " + the name the system lists the application under + " in …".
std::string loginApproval(const HostAppName& names);
}  // namespace GeneralSettingsText

namespace GeneralSettingsRules {
inline constexpr std::int64_t minimumInterval = 1;
inline constexpr std::int64_t maximumInterval = 30;
// A stored interval outside 1...30 (an imported value) is shown at the
// nearest end; the stored value stays until the slider moves.
std::int64_t shownInterval(std::int64_t stored);
// "2 s".
std::string intervalText(std::int64_t stored);
// The slider's position as stored: truncated to whole seconds.
std::int64_t intervalFromSlider(double position);
// "Show in Dock" is on for an "appMode" of exactly 0.
bool showsInDock(std::int64_t appMode);
std::int64_t appModeFor(bool showInDock);

struct Link {
    std::string title;
    std::string address;
    bool operator==(const Link&) const = default;
};
// The Help & Information links; "Open Source Notices" only when the
// notices file is there.
std::vector<Link> helpLinks(const std::optional<std::filesystem::path>& notices);
// The notices file of the bundle at `bundle`, when it holds one.
std::optional<std::filesystem::path> noticesFile(const std::filesystem::path& bundle);
}  // namespace GeneralSettingsRules

// The General tab's state and its actions. Stored values are read from the
// settings each time and written straight back; what a change sets off runs
// after the value is stored, and only when the value changed.
class GeneralSettingsModel {
public:
    struct Environment {
        AppSettings* settings = nullptr;
        LoginItemService* loginItem = nullptr;
        HostAppName names{"", "", ""};
        // Asks for the first-run setup and opens the "dashboard" window.
        std::function<void()> showSetup;
        std::function<void()> openDashboard;
        // Whether launch has finished (the delegate's work is possible).
        std::function<bool()> hasDelegate;
        std::function<void(bool regular)> setRegularApplication;
        std::function<void()> setupLogging;
        std::function<void()> resetToDefaults;
        std::function<void()> sampleNow;
        std::function<void()> scheduleTimer;
        std::function<void()> reloadHotKeys;
        // The fan controller's and the helper's verbose output.
        std::function<void(bool)> setDebugOutput;
    };

    // The application's services around `store`.
    static Environment standardEnvironment(Store& store, LoginItemService& loginItem,
                                           std::function<void(bool)> setRegularApplication);

    explicit GeneralSettingsModel(Environment environment);

    bool launchOnLogin() const { return launchOnLogin_; }
    const std::optional<std::string>& loginError() const { return loginError_; }
    // Reads the system's state again (the form shown, the application
    // active again); the error stays.
    void refreshLoginState();
    // The toggle shows the system's state afterwards, not the request.
    void setLaunchOnLogin(bool enabled);

    void reviewSetup();

    bool showInDock() const;
    void setShowInDock(bool on);

    std::int64_t tempUnit() const;
    void setTempUnit(std::int64_t unit);

    std::int64_t shownInterval() const;
    std::string intervalText() const;
    void setIntervalFromSlider(double position);

    bool hotKeyEnabled(HotKeyID id) const;
    void setHotKeyEnabled(HotKeyID id, bool on);

    bool debug() const;
    void setDebug(bool on);

    void resetAll();

private:
    AppSettings& settings() const { return *env_.settings; }
    bool hasDelegate() const { return env_.hasDelegate && env_.hasDelegate(); }
    // Stores `value` under `key`; true when what is read back changed.
    bool store(std::string_view key, const PlistValue& value);

    Environment env_;
    bool launchOnLogin_ = false;
    std::optional<std::string> loginError_;
};

}  // namespace zel
