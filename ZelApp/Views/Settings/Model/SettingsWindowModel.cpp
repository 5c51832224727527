/*
 * Holds the General tab's texts, its pure rules (interval bounds, Dock mode, help links, notices
 * lookup) and the model that reads and writes its settings. `standardEnvironment` wires the model
 * to the store, the shared delegate and the hot-key center through callbacks, so the model itself
 * only calls `Environment` members. Each setter goes through `store`, which compares the value
 * read back before and after the write. A follow-up action (timer, hot keys, logging, debug
 * output, Dock mode) runs only when that value changed, and delegate work waits until
 * `hasDelegate` reports true.
 */
#include "ZelApp/Views/Settings/Model/SettingsWindowModel.h"

#include <algorithm>
#include <cmath>

#include "Platform/Bundle/MainBundle.h"
#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

std::string GeneralSettingsText::loginApproval(const HostAppName& names) {
    return "Allow " + names.systemSettingsName() + " to open at login in the desktop’s startup applications.";
}

// --- Rules ---

std::int64_t GeneralSettingsRules::shownInterval(std::int64_t stored) {
    // Example: a stored 0 shows as 1, 45 as 30, and 12 stays 12.
    return std::clamp(stored, minimumInterval, maximumInterval);
}

std::string GeneralSettingsRules::intervalText(std::int64_t stored) {
    return std::to_string(shownInterval(stored)) + " s";
}

std::int64_t GeneralSettingsRules::intervalFromSlider(double position) {
    // NaN and infinities map to the minimum. The ±1e6 clamp keeps the truncated value inside int64
    // range before the cast. Example: 7.9 gives 7, and -3.2 gives -3, which is then raised to 1.
    if (!std::isfinite(position)) return minimumInterval;
    return shownInterval(static_cast<std::int64_t>(std::trunc(std::clamp(position, -1e6, 1e6))));
}

// Any appMode other than 0, such as 2, reads as off; appModeFor only ever writes 0 or 1.
bool GeneralSettingsRules::showsInDock(std::int64_t appMode) { return appMode == 0; }
std::int64_t GeneralSettingsRules::appModeFor(bool showInDock) { return showInDock ? 0 : 1; }

std::vector<GeneralSettingsRules::Link> GeneralSettingsRules::helpLinks(
    const std::optional<std::filesystem::path>& notices) {
    std::vector<Link> links;
    if (notices) links.push_back({"Open Source Notices", "file://" + notices->string()});
    links.push_back({"Setup Guide", AppBrand::setupPage()});
    links.push_back({"Support", AppBrand::supportPage()});
    links.push_back({"Privacy Policy", AppBrand::privacyPage()});
    links.push_back({"Terms of Use", AppBrand::termsPage()});
    return links;
}

std::optional<std::filesystem::path> GeneralSettingsRules::noticesFile(const std::filesystem::path& bundle) {
    // The installed layout keeps its resources beside the program's folder.
    for (const auto& candidate : {bundle / "Resources" / "ThirdPartyNotices.txt", bundle / "ThirdPartyNotices.txt"}) {
        std::error_code ec;
        // The Resources candidate is tried first. The error_code overload turns an unreadable path
        // into false instead of an exception.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

// --- Model ---

GeneralSettingsModel::Environment GeneralSettingsModel::standardEnvironment(
    Store& store, LoginItemService& loginItem, std::function<void(bool)> setRegularApplication) {
    Environment e;
    e.settings = &store.model().settings();
    e.loginItem = &loginItem;
    e.names = HostAppName(MainBundle::main().path.string(), AppBrand::name, AppBrand::formerName);
    // These lambdas capture `store` by reference, so the Store must outlive the environment and
    // the model. openDashboard is not set here, so reviewSetup only requests the setup.
    e.showSetup = [&store] { store.setShowSetup(true); };
    // Checked at each call, so it becomes true once launch has set the shared delegate.
    e.hasDelegate = [] { return AppDelegate::shared() != nullptr; };
    e.setRegularApplication = std::move(setRegularApplication);
    e.setupLogging = [] {
        if (auto* delegate = AppDelegate::shared()) delegate->setupLogging();
    };
    e.resetToDefaults = [] {
        if (auto* delegate = AppDelegate::shared()) delegate->resetToDefaults();
    };
    e.sampleNow = [&store] { store.model().update(); };
    e.scheduleTimer = [&store] { store.model().scheduleTimer(); };
    e.reloadHotKeys = [] {
        if (HotKeyCenter::hasShared()) HotKeyCenter::shared().reload();
    };
    e.setDebugOutput = [&store](bool on) {
        store.model().controller().setDebugOutput(on);
        store.model().helper().setDebugOutput(on);
    };
    return e;
}

GeneralSettingsModel::GeneralSettingsModel(Environment environment) : env_(std::move(environment)) {
    // Reads the system's state once so launchOnLogin() is right before any toggle.
    refreshLoginState();
}

bool GeneralSettingsModel::store(std::string_view key, const PlistValue& value) {
    // Setting an equal value leaves the read-back unchanged, so store returns false and callers
    // skip their follow-up action.
    const auto before = settings().defaults()->object(key);
    settings().set(value, key);
    return settings().defaults()->object(key) != before;
}

void GeneralSettingsModel::refreshLoginState() {
    launchOnLogin_ = env_.loginItem && env_.loginItem->status() == LoginItemService::Status::enabled;
}

void GeneralSettingsModel::setLaunchOnLogin(bool enabled) {
    loginError_.reset();
    if (!env_.loginItem) return;
    const bool ok = env_.loginItem->set(enabled);
    // The approval note appears only when the change succeeded but the service still wants
    // approval; a failure sets loginFailed instead.
    if (ok && env_.loginItem->status() == LoginItemService::Status::requiresApproval)
        loginError_ = GeneralSettingsText::loginApproval(env_.names);
    if (!ok) loginError_ = std::string(GeneralSettingsText::loginFailed);
    refreshLoginState();
    // Written directly rather than through store, so the system's actual state is saved even when
    // unchanged.
    settings().set(PlistValue(launchOnLogin_), settingsKey::launchOnLogin);
}

void GeneralSettingsModel::reviewSetup() {
    if (env_.showSetup) env_.showSetup();
    if (env_.openDashboard) env_.openDashboard();
}

bool GeneralSettingsModel::showInDock() const {
    return GeneralSettingsRules::showsInDock(settings().intValue(settingsKey::appMode));
}

void GeneralSettingsModel::setShowInDock(bool on) {
    if (!store(settingsKey::appMode, PlistValue(GeneralSettingsRules::appModeFor(on)))) return;
    if (!hasDelegate()) return;
    // Passes the value read back, not `on`, to the application mode switch.
    if (env_.setRegularApplication) env_.setRegularApplication(settings().intValue(settingsKey::appMode) == 0);
}

std::int64_t GeneralSettingsModel::tempUnit() const { return settings().intValue(settingsKey::tempUnit); }

void GeneralSettingsModel::setTempUnit(std::int64_t unit) {
    if (!store(settingsKey::tempUnit, PlistValue(unit))) return;
    // The CSV log takes the unit when it is built.
    if (hasDelegate() && env_.setupLogging) env_.setupLogging();
    // Runs even before launch finishes, unlike the logging rebuild.
    if (env_.sampleNow) env_.sampleNow();
}

std::int64_t GeneralSettingsModel::shownInterval() const {
    return GeneralSettingsRules::shownInterval(settings().intValue(settingsKey::updateIntervalSecs));
}

std::string GeneralSettingsModel::intervalText() const {
    return GeneralSettingsRules::intervalText(settings().intValue(settingsKey::updateIntervalSecs));
}

void GeneralSettingsModel::setIntervalFromSlider(double position) {
    // Example: a slider at 12.6 stores 12; if 12 was already stored, the timer is not rescheduled.
    if (!store(settingsKey::updateIntervalSecs, PlistValue(GeneralSettingsRules::intervalFromSlider(position)))) return;
    if (env_.scheduleTimer) env_.scheduleTimer();
}

bool GeneralSettingsModel::hotKeyEnabled(HotKeyID id) const { return settings().boolValue(enableSettingKey(id)); }

void GeneralSettingsModel::setHotKeyEnabled(HotKeyID id, bool on) {
    if (!store(enableSettingKey(id), PlistValue(on))) return;
    if (env_.reloadHotKeys) env_.reloadHotKeys();
}

bool GeneralSettingsModel::debug() const { return settings().boolValue(settingsKey::enableDebugOutput); }

void GeneralSettingsModel::setDebug(bool on) {
    if (!store(settingsKey::enableDebugOutput, PlistValue(on))) return;
    if (env_.setDebugOutput) env_.setDebugOutput(on);
}

void GeneralSettingsModel::resetAll() {
    // Does nothing until launch has finished.
    if (hasDelegate() && env_.resetToDefaults) env_.resetToDefaults();
}

}  // namespace zel
