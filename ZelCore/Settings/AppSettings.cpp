/*
 * Wraps a UserDefaults store that has a fixed table of fallback values, registered once at
 * construction. It reads and writes raw values by key, and its typed accessors clamp or map stored
 * values into fixed ranges. The process-wide instance comes from shared() and is never destroyed.
 * Other owners can build their own from any non-null store. Setting nullopt removes a key so its
 * registered default applies again. A remote fan-control flag is written and synchronized when a
 * session begins, and at startup a flag still set puts fan control back to system.
 */
#include "ZelCore/Settings/AppSettings.h"

#include <cmath>
#include <stdexcept>

#include "Platform/Log/DiagnosticLog.h"

namespace zel {

namespace {

namespace key = settingsKey;

// Inclusive bounds for updateIntervalSecs, in seconds.
constexpr std::int64_t shortestInterval = 1;
constexpr std::int64_t longestInterval = 30;
// Longest auto-boost ramp in seconds; larger stored values are cut down to this.
constexpr double longestRamp = 120;
// Ramp returned when the stored value is NaN or infinite.
constexpr double rampWhenUnreadable = 10;

}  // namespace

// Built on first call as a function-local static, so initialization happens once even under
// concurrent calls. Keys the store lacks read these values. The two indicator JSON keys default to
// empty data.
const PlistDictionary& AppSettings::registeredDefaults() {
    static const PlistDictionary values = {
        {std::string(key::appMode), 1},
        {std::string(key::autoBoostGradualTime), 10},
        {std::string(key::checkDriveTemps), false},
        {std::string(key::enableDebugOutput), false},
        {std::string(key::enableOverrideCPUFix), false},
        {std::string(key::enableShowWindowHotKey), true},
        {std::string(key::enableToggleDropDownMenuHotKey), true},
        {std::string(key::fanControlType), 0},
        {std::string(key::launchOnLogin), false},
        {std::string(key::limitForHighestCPU), 100},
        {std::string(key::limitForSpecificArea), 100},
        {std::string(key::linkFanSpeeds), true},
        {std::string(key::logAlerts), true},
        {std::string(key::logDiagnostics), true},
        {std::string(key::logFanSpeeds), true},
        {std::string(key::logTemperatures), true},
        {std::string(key::logToFile), false},
        {std::string(key::menuBarFanSensorIndex), 0},
        {std::string(key::menuBarStackOrder), 1},
        {std::string(key::menuBarTemp2SensorIndex), 3},
        {std::string(key::menuBarTempSensorIndex), 1},
        {std::string(key::overrideFixCPUSpeedMinLimit), 90},
        {std::string(key::menuBarTwoRows), false},
        {std::string(key::menuBarExtraIndicatorsJSON), PlistData{}},
        {std::string(key::menuBarIndicatorOrderJSON), PlistData{}},
        {std::string(key::playSoundForNotifications), false},
        {std::string(key::showActiveGPUInStatusMenu), true},
        {std::string(key::showAppIcon), false},
        {std::string(key::showAutoBoostAlerts), false},
        {std::string(key::showBatteryHealthAlerts), true},
        {std::string(key::showFanInMenuBar), true},
        {std::string(key::showHighestCPUAlerts), false},
        {std::string(key::showLastShutdownAlerts), true},
        {std::string(key::showSpecificAreaAlerts), true},
        {std::string(key::showStatusItemHiddenAlert), true},
        {std::string(key::showTemp2InMenuBar), true},
        {std::string(key::showTempInMenuBar), true},
        {std::string(key::startNewLogFileMode), 1},
        {std::string(key::tempUnit), 0},
        {std::string(key::turnOffFanControlForSleep), true},
        {std::string(key::updateIntervalSecs), 2},
        {std::string(key::useAutoBoostInsteadOfAutoMax), false},
        {std::string(key::useColorForOverrideSymbol), true},
        {std::string(key::useColorInMenu), true},
        {std::string(key::useEmailNotifications), false},
        {std::string(key::useGenericMode), false},
        {std::string(key::useISO8601DatesForLogs), true},
        {std::string(key::useLocalNotifications), true},
        {std::string(key::useManualInsteadOfMax), false},
        {std::string(key::useShorterTitles), false},
        {std::string(key::useSmallerMenuFont), true},
        {std::string(key::isCommonSectionAtTopOfStatusMenu), false},
        {std::string(key::isFanControlAtTopOfStatusMenu), true},
        {std::string(key::emailSMTPEncryptionType), 2},
        {std::string(key::emailUseAuthentication), true},
        {std::string(key::emailAllowEmptyPassword), false},
        {std::string(key::soundForNotifications), "Basso"},
    };
    return values;
}

// A null store throws invalid_argument before anything else runs. expandExistingCurvePoints runs
// only after registration, so any default it reads is in place.
AppSettings::AppSettings(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {
    if (!defaults_) throw std::invalid_argument("settings need a defaults store");
    defaults_->registerDefaults(registeredDefaults());
    expandExistingCurvePoints();
}

AppSettings& AppSettings::shared() {
    // Never destroyed: late users during process exit still find it.
    static AppSettings* const instance = new AppSettings(std::make_shared<UserDefaults>(
        std::string(defaultsIdentifier),
        [](std::string_view message) { DiagnosticLog::shared().error("settings", message); }));
    return *instance;
}

// These getters forward to the store, where registered defaults answer for keys that are not set.
bool AppSettings::boolValue(std::string_view key) const { return defaults_->boolForKey(key); }

std::int64_t AppSettings::intValue(std::string_view key) const { return defaults_->integerForKey(key); }

double AppSettings::doubleValue(std::string_view key) const { return defaults_->doubleForKey(key); }

std::optional<std::string> AppSettings::string(std::string_view key) const { return defaults_->stringForKey(key); }

std::optional<std::vector<std::string>> AppSettings::stringArray(std::string_view key) const {
    return defaults_->stringArrayForKey(key);
}

// nullopt removes the key rather than storing an empty value, so the registered default shows
// through again.
void AppSettings::set(std::optional<PlistValue> value, std::string_view key) {
    if (value) {
        defaults_->set(key, std::move(*value));
    } else {
        defaults_->remove(key);
    }
}

// Clamps to 1..30. A stored 0 or a negative number gives 1, 45 gives 30, and 2 stays 2.
std::int64_t AppSettings::updateIntervalSecs() const {
    const std::int64_t seconds = intValue(key::updateIntervalSecs);
    if (seconds <= shortestInterval) return shortestInterval;
    if (seconds >= longestInterval) return longestInterval;
    return seconds;
}

FanControlType AppSettings::fanControlType() const {
    // A raw number with no matching type falls back to system control instead of failing.
    return fanControlTypeFromRaw(intValue(key::fanControlType)).value_or(FanControlType::system);
}

void AppSettings::setFanControlType(FanControlType type) { set(rawValue(type), key::fanControlType); }

TempUnit AppSettings::tempUnit() const {
    // An unknown raw unit falls back to Celsius.
    return tempUnitFromRaw(intValue(key::tempUnit)).value_or(TempUnit::celsius);
}

bool AppSettings::linkFanSpeeds() const { return boolValue(key::linkFanSpeeds); }

void AppSettings::setLinkFanSpeeds(bool linked) { set(linked, key::linkFanSpeeds); }

bool AppSettings::useManualInsteadOfMax() const { return boolValue(key::useManualInsteadOfMax); }

bool AppSettings::useAutoBoostInsteadOfAutoMax() const { return boolValue(key::useAutoBoostInsteadOfAutoMax); }

bool AppSettings::turnOffFanControlForSleep() const { return boolValue(key::turnOffFanControlForSleep); }

// NaN or infinity gives 10, zero or negatives give 0, 150 gives 120, and 10 stays 10.
double AppSettings::autoBoostGradualTime() const {
    const double seconds = doubleValue(key::autoBoostGradualTime);
    if (!std::isfinite(seconds)) return rampWhenUnreadable;
    if (seconds <= 0) return 0;
    if (seconds >= longestRamp) return longestRamp;
    return seconds;
}

// Writes the flag and synchronizes the store at once, returning whether the sync succeeded.
bool AppSettings::beginRemoteControlSession() {
    set(true, key::remoteOwnsFanControl);
    return defaults_->synchronize();
}

// Returns true only when the flag was still set. In that case fan control is set back to system
// and the flag is cleared. These writes are not synchronized here.
bool AppSettings::recoverRemoteControlAtStartup() {
    if (!boolValue(key::remoteOwnsFanControl)) return false;
    setFanControlType(FanControlType::system);
    set(false, key::remoteOwnsFanControl);
    return true;
}

}  // namespace zel
