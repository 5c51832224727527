/*
 * Returns the first-run values for the settings that the Fan Control, Menu Bar, Alerts and Logging
 * tabs read. Each key is a settingsKey name turned into the store's QString form by qs. The values
 * are bools, sensor indices, alert limits, encryption and log-mode numbers, one sound name, and
 * empty byte arrays for the two settings whose names end in JSON.
 */
#include "ZelApp/Views/Settings/SettingsTabs.h"

#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

// Builds a new map on each call. Because it is a std::map, entries are ordered by key text rather
// than by the order listed, and a key listed twice would keep only its first value, so each key
// needs one entry.
std::map<QString, QVariant> settingsTabDefaults() {
    return {
        {qs(settingsKey::showAppIcon), false},
        {qs(settingsKey::showTempInMenuBar), true},
        {qs(settingsKey::showTemp2InMenuBar), true},
        {qs(settingsKey::showFanInMenuBar), true},
        {qs(settingsKey::menuBarTempSensorIndex), 1},
        {qs(settingsKey::menuBarTemp2SensorIndex), 3},
        {qs(settingsKey::menuBarFanSensorIndex), 0},
        {qs(settingsKey::useShorterTitles), false},
        {qs(settingsKey::menuBarTwoRows), false},
        {qs(settingsKey::menuBarExtraIndicatorsJSON), QByteArray()},
        {qs(settingsKey::menuBarIndicatorOrderJSON), QByteArray()},
        {qs(settingsKey::turnOffFanControlForSleep), true},
        {qs(settingsKey::useManualInsteadOfMax), false},
        {qs(settingsKey::useAutoBoostInsteadOfAutoMax), false},
        {qs(settingsKey::useLocalNotifications), true},
        {qs(settingsKey::useEmailNotifications), false},
        {qs(settingsKey::showSpecificAreaAlerts), true},
        {qs(settingsKey::limitForSpecificArea), 100},
        {qs(settingsKey::showHighestCPUAlerts), false},
        {qs(settingsKey::limitForHighestCPU), 100},
        {qs(settingsKey::showAutoBoostAlerts), false},
        {qs(settingsKey::showLastShutdownAlerts), true},
        {qs(settingsKey::showBatteryHealthAlerts), true},
        {qs(settingsKey::playSoundForNotifications), false},
        {qs(settingsKey::soundForNotifications), QStringLiteral("Basso")},
        {qs(settingsKey::emailSMTPEncryptionType), 2},
        {qs(settingsKey::emailUseAuthentication), true},
        {qs(settingsKey::emailAllowEmptyPassword), false},
        {qs(settingsKey::logToFile), false},
        {qs(settingsKey::logTemperatures), true},
        {qs(settingsKey::logFanSpeeds), true},
        {qs(settingsKey::logAlerts), true},
        {qs(settingsKey::logDiagnostics), true},
        {qs(settingsKey::useISO8601DatesForLogs), true},
        {qs(settingsKey::startNewLogFileMode), 1},
        {qs(settingsKey::tempUnit), 0},
    };
}

}  // namespace zel
