/*
 * The key names AppSettings reads and writes, as string_view constants, split into keys registered
 * with a default at every start and keys stored without one. Each key of the registered group is
 * in AppSettings::importableKeys; of the second group only fanProfilesJSON, fanCurvesJSON,
 * activeProfileID, userSetMinRPMS, logFileFolderPath and the four email address and server keys
 * are, so the rule-list JSON, the migration marks and the setup and remote entries are never
 * copied in from an imported file. Stored values are found by the string, not by the C++ name:
 * changing a string leaves values saved under the old name unread.
 */
#pragma once

#include <string_view>

// The defaults keys of the application: the one list of its configuration
// vocabulary. Views that bind a setting directly use these names too.
namespace zel::settingsKey {

// Registered with a default value at every start.
inline constexpr std::string_view appMode = "appMode";
inline constexpr std::string_view autoBoostGradualTime = "autoBoostGradualTime";
inline constexpr std::string_view checkDriveTemps = "checkDriveTemps";
inline constexpr std::string_view enableDebugOutput = "enableDebugOutput";
inline constexpr std::string_view enableOverrideCPUFix = "enableOverrideCPUFix";
inline constexpr std::string_view enableShowWindowHotKey = "enableShowWindowHotKey";
inline constexpr std::string_view enableToggleDropDownMenuHotKey = "enableToggleDropDownMenuHotKey";
inline constexpr std::string_view fanControlType = "fanControlType";
inline constexpr std::string_view launchOnLogin = "launchOnLogin";
inline constexpr std::string_view limitForHighestCPU = "limitForHighestCPU";
inline constexpr std::string_view limitForSpecificArea = "limitForSpecificArea";
inline constexpr std::string_view linkFanSpeeds = "linkFanSpeeds";
inline constexpr std::string_view logAlerts = "logAlerts";
inline constexpr std::string_view logDiagnostics = "logDiagnostics";
inline constexpr std::string_view logFanSpeeds = "logFanSpeeds";
inline constexpr std::string_view logTemperatures = "logTemperatures";
inline constexpr std::string_view logToFile = "logToFile";
inline constexpr std::string_view menuBarFanSensorIndex = "menuBarFanSensorIndex";
inline constexpr std::string_view menuBarStackOrder = "menuBarStackOrder";
inline constexpr std::string_view menuBarTemp2SensorIndex = "menuBarTemp2SensorIndex";
inline constexpr std::string_view menuBarTempSensorIndex = "menuBarTempSensorIndex";
inline constexpr std::string_view overrideFixCPUSpeedMinLimit = "overrideFixCPUSpeedMinLimit";
inline constexpr std::string_view menuBarTwoRows = "menuBarTwoRows";
inline constexpr std::string_view menuBarExtraIndicatorsJSON = "menuBarExtraIndicatorsJSON";
inline constexpr std::string_view menuBarIndicatorOrderJSON = "menuBarIndicatorOrderJSON";
inline constexpr std::string_view playSoundForNotifications = "playSoundForNotifications";
inline constexpr std::string_view showActiveGPUInStatusMenu = "showActiveGPUInStatusMenu";
inline constexpr std::string_view showAppIcon = "showAppIcon";
inline constexpr std::string_view showAutoBoostAlerts = "showAutoBoostAlerts";
inline constexpr std::string_view showBatteryHealthAlerts = "showBatteryHealthAlerts";
inline constexpr std::string_view showFanInMenuBar = "showFanInMenuBar";
inline constexpr std::string_view showHighestCPUAlerts = "showHighestCPUAlerts";
inline constexpr std::string_view showLastShutdownAlerts = "showLastShutdownAlerts";
inline constexpr std::string_view showSpecificAreaAlerts = "showSpecificAreaAlerts";
inline constexpr std::string_view showStatusItemHiddenAlert = "showStatusItemHiddenAlert";
inline constexpr std::string_view showTemp2InMenuBar = "showTemp2InMenuBar";
inline constexpr std::string_view showTempInMenuBar = "showTempInMenuBar";
inline constexpr std::string_view startNewLogFileMode = "startNewLogFileMode";
// Read through tempUnitFromRaw: a raw 0 is Celsius, 1 is Fahrenheit, and any other number gives no
// unit.
inline constexpr std::string_view tempUnit = "tempUnit";
inline constexpr std::string_view turnOffFanControlForSleep = "turnOffFanControlForSleep";
inline constexpr std::string_view updateIntervalSecs = "updateIntervalSecs";
inline constexpr std::string_view useAutoBoostInsteadOfAutoMax = "useAutoBoostInsteadOfAutoMax";
inline constexpr std::string_view useColorForOverrideSymbol = "useColorForOverrideSymbol";
inline constexpr std::string_view useColorInMenu = "useColorInMenu";
inline constexpr std::string_view useEmailNotifications = "useEmailNotifications";
inline constexpr std::string_view useGenericMode = "useGenericMode";
inline constexpr std::string_view useISO8601DatesForLogs = "useISO8601DatesForLogs";
inline constexpr std::string_view useLocalNotifications = "useLocalNotifications";
inline constexpr std::string_view useManualInsteadOfMax = "useManualInsteadOfMax";
inline constexpr std::string_view useShorterTitles = "useShorterTitles";
inline constexpr std::string_view useSmallerMenuFont = "useSmallerMenuFont";
inline constexpr std::string_view isCommonSectionAtTopOfStatusMenu = "isCommonSectionAtTopOfStatusMenu";
inline constexpr std::string_view isFanControlAtTopOfStatusMenu = "isFanControlAtTopOfStatusMenu";
inline constexpr std::string_view emailSMTPEncryptionType = "emailSMTPEncryptionType";
inline constexpr std::string_view emailUseAuthentication = "emailUseAuthentication";
inline constexpr std::string_view emailAllowEmptyPassword = "emailAllowEmptyPassword";
inline constexpr std::string_view soundForNotifications = "soundForNotifications";

// Stored without a registered default.
inline constexpr std::string_view fanProfilesJSON = "fanProfilesJSON";
// Held as compact JSON data; a value that does not read whole is salvaged entry by entry, and the
// first unreadable value is copied under this name plus corruptBackupSuffix.
inline constexpr std::string_view fanCurvesJSON = "fanCurvesJSON";
// Written as an upper-case UUID string and read in either case; a UUID without dashes, a number or
// data reads as no profile, and setting no profile removes the key.
inline constexpr std::string_view activeProfileID = "activeProfileID";
inline constexpr std::string_view userSetMinRPMS = "userSetMinRPMS";
// When neither rule list is stored, each reads as one default rule that is not written: 65 °C for
// battery, 70 °C for the power adapter. A stored empty list "[]" stays empty.
inline constexpr std::string_view autoBoostBatteryRulesJSON = "autoBoostBatteryRulesJSON";
inline constexpr std::string_view autoBoostPowerAdapterRulesJSON = "autoBoostPowerAdapterRulesJSON";
// Holds 1 once the curve-point migration has finished; 0 or absent makes the next AppSettings try
// it again.
inline constexpr std::string_view curvePointExpansionVersion = "curvePointExpansionVersion";
// A dictionary of the fanCurvesJSON and fanProfilesJSON data as found before the migration ("[]"
// for a key that was absent); a later attempt keeps it as it is and starts from it rather than
// from curves already expanded.
inline constexpr std::string_view curvePointExpansionBackupV1 = "curvePointExpansionBackupV1";
inline constexpr std::string_view remoteOwnsFanControl = "remoteOwnsFanControl";
inline constexpr std::string_view ruleSensorCatalog = "ruleSensorCatalog";
inline constexpr std::string_view emailUsername = "emailUsername";
inline constexpr std::string_view emailOutgoingServer = "emailOutgoingServer";
inline constexpr std::string_view emailSendTo = "emailSendTo";
inline constexpr std::string_view emailSMTPPort = "emailSMTPPort";
inline constexpr std::string_view logFileFolderPath = "logFileFolderPath";
inline constexpr std::string_view setupCompleted = "setupCompleted";
inline constexpr std::string_view setupDeferred = "setupDeferred";
inline constexpr std::string_view noHelper = "noHelper";
inline constexpr std::string_view dashboardPage = "dashboardPage";
inline constexpr std::string_view importSettingsFromPlist = "importSettingsFromPlist";
inline constexpr std::string_view remoteAccessEnabled = "remoteAccessEnabled";
// The stored name begins with an upper-case letter though the constant does not; both hot-key
// names keep that case.
inline constexpr std::string_view zelShowDashboardHotKey = "ZelShowDashboardHotKey";
inline constexpr std::string_view zelToggleMenuHotKey = "ZelToggleMenuHotKey";

// Appended to a collection's key for the copies of values that did not read back.
inline constexpr std::string_view corruptBackupSuffix = "CorruptBackup";
// Holds an array of further distinct unreadable copies, at most five, with the oldest dropped
// first; entries that are not data are removed from it.
inline constexpr std::string_view corruptBackupsSuffix = "CorruptBackups";

}  // namespace zel::settingsKey
