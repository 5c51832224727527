// Bringing settings in from a property-list file: a fixed whitelist of keys
// copied unchanged, and the rule lists of older settings converted from their
// keyed-archive form.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "Platform/Log/DiagnosticLog.h"
#include "ZelCore/Rules/AutoBoostArchive.h"
#include "ZelCore/Settings/AppSettings.h"

namespace zel {

namespace {

namespace key = settingsKey;

[[noreturn]] void failReading(const std::filesystem::path& path, std::string_view what, int error) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

// The whole file, opened for reading only. Anything but a regular file is
// refused: a pipe or a device could block the start or never end.
std::string readSettingsFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) failReading(path, "cannot open", errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st{};
    if (::fstat(fd, &st) != 0) failReading(path, "cannot examine", errno);
    if (!S_ISREG(st.st_mode)) failReading(path, "not a regular file:", EINVAL);
    if (static_cast<std::uint64_t>(st.st_size) > propertyList::maxBytes) failReading(path, "too large:", EFBIG);

    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            failReading(path, "cannot read", errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since it was examined.
        if (bytes.size() > propertyList::maxBytes) failReading(path, "too large:", EFBIG);
    }
    return bytes;
}

}  // namespace

const std::array<std::string_view, 66> AppSettings::importableKeys = {
    key::fanProfilesJSON,
    key::fanCurvesJSON,
    key::activeProfileID,
    key::appMode,
    key::autoBoostGradualTime,
    key::checkDriveTemps,
    key::enableDebugOutput,
    key::enableOverrideCPUFix,
    key::enableShowWindowHotKey,
    key::enableToggleDropDownMenuHotKey,
    key::fanControlType,
    key::launchOnLogin,
    key::limitForHighestCPU,
    key::limitForSpecificArea,
    key::linkFanSpeeds,
    key::logAlerts,
    key::logDiagnostics,
    key::logFanSpeeds,
    key::logFileFolderPath,
    key::logTemperatures,
    key::logToFile,
    key::menuBarFanSensorIndex,
    key::menuBarStackOrder,
    key::menuBarTemp2SensorIndex,
    key::menuBarTempSensorIndex,
    key::overrideFixCPUSpeedMinLimit,
    key::playSoundForNotifications,
    key::menuBarTwoRows,
    key::menuBarExtraIndicatorsJSON,
    key::menuBarIndicatorOrderJSON,
    key::showActiveGPUInStatusMenu,
    key::showAppIcon,
    key::showAutoBoostAlerts,
    key::showBatteryHealthAlerts,
    key::showFanInMenuBar,
    key::showHighestCPUAlerts,
    key::showLastShutdownAlerts,
    key::showSpecificAreaAlerts,
    key::showStatusItemHiddenAlert,
    key::showTemp2InMenuBar,
    key::showTempInMenuBar,
    key::soundForNotifications,
    key::startNewLogFileMode,
    key::tempUnit,
    key::turnOffFanControlForSleep,
    key::updateIntervalSecs,
    key::useAutoBoostInsteadOfAutoMax,
    key::useColorForOverrideSymbol,
    key::useColorInMenu,
    key::useEmailNotifications,
    key::useGenericMode,
    key::useISO8601DatesForLogs,
    key::useLocalNotifications,
    key::useManualInsteadOfMax,
    key::useShorterTitles,
    key::useSmallerMenuFont,
    key::userSetMinRPMS,
    key::isFanControlAtTopOfStatusMenu,
    key::isCommonSectionAtTopOfStatusMenu,
    key::emailUsername,
    key::emailOutgoingServer,
    key::emailSMTPPort,
    key::emailSMTPEncryptionType,
    key::emailSendTo,
    key::emailUseAuthentication,
    key::emailAllowEmptyPassword,
};

const std::array<std::pair<std::string_view, bool>, 2> AppSettings::legacyRuleKeys = {{
    {"autoConfigsBattery", true},
    {"autoConfigsPowerAdapter", false},
}};

std::int64_t AppSettings::importSettings(const std::filesystem::path& path) {
    // Whatever it expands to must fit the room a file of its size may take,
    // and the settings file it goes into (whose store says so).
    const std::string bytes = readSettingsFile(path);
    std::optional<std::size_t> room = importBytesPerFileByte * bytes.size() + importAllowance;
    if (*room >= propertyList::maxBytes) room.reset();
    const PlistValue document = propertyList::parse(bytes, room.value_or(propertyList::maxBytes));
    const auto* values = document.getIf<PlistDictionary>();
    return values ? importValues(*values, room) : 0;
}

std::int64_t AppSettings::importSettings(const PlistDictionary& values) { return importValues(values, std::nullopt); }

std::int64_t AppSettings::importValues(const PlistDictionary& values, std::optional<std::size_t> room) {
    // Everything is gathered first and stored in one write: an import the
    // settings file could not hold is refused before any of it is taken.
    std::vector<UserDefaults::Change> changes;
    std::int64_t count = 0;
    for (const std::string_view name : importableKeys) {
        const auto entry = values.find(name);
        if (entry == values.end()) continue;
        try {
            UserDefaults::checkStorable(name, entry->second);
        } catch (const propertyList::Error&) {
            // A value the store cannot keep (a date outside its range, text
            // holding a NUL) is left out rather than failing the whole import.
            continue;
        }
        // A collection that will not read is set aside at its first read:
        // the import must leave room for that copy as well.
        if (auto backup = importedBackup(name, entry->second)) changes.push_back(std::move(*backup));
        // Unchanged: readers check and clamp what they find.
        changes.emplace_back(std::string(name), entry->second);
        ++count;
    }

    // A rule list is stored as one value of JSON, yet each rule in it is a
    // dictionary of seven entries the program reads back at every start: a
    // few bytes of references to one rule must not become a store of
    // megabytes. Each decoded rule counts against the value bound as the
    // values it holds (its bytes count as the JSON they take in the file).
    constexpr std::size_t valuesPerRule = 1 + 2 * 7;
    std::size_t ruleValues = 0;
    std::vector<bool> ruleLists;
    for (const auto& [legacyKey, battery] : legacyRuleKeys) {
        const auto entry = values.find(legacyKey);
        if (entry == values.end()) continue;
        const auto* archive = entry->second.getIf<PlistData>();
        if (!archive) continue;
        const auto rules = AutoBoostArchive::decode(*archive, battery);
        if (!rules) {
            DiagnosticLog::shared().error("settings", "The imported " + std::string(legacyKey) +
                                                          " is no readable rule list and was skipped");
            continue;
        }
        ruleValues += rules->size() * valuesPerRule;
        for (auto& change : ruleListChanges(*rules, battery)) changes.push_back(std::move(change));
        ruleLists.push_back(battery);
        ++count;
    }

    if (room) {
        // The rule lists are read from their archives only now: what the
        // file brings in is measured whole, as the settings file would hold it.
        PlistDictionary brought;
        for (const auto& [key, value] : changes)
            if (value) brought.insert_or_assign(key, *value);
        const std::size_t size = propertyList::xmlSize(brought, {SIZE_MAX, SIZE_MAX});
        if (size > *room)
            throw propertyList::TooLarge("the import would bring " + std::to_string(size) +
                                         " bytes into the settings, more than the " + std::to_string(*room) +
                                         " a file of its size may");
    }
    defaults_->apply(std::move(changes), importHeadroom, importValueHeadroom + ruleValues);
    for (const bool battery : ruleLists) forgetCachedRules(battery);
    return count;
}

}  // namespace zel
