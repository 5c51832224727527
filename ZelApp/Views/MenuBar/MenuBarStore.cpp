/*
 * Turns the live application model, its settings and the store into the plain view models the menu
 * bar draws. menuBarSnapshot copies the selectable temperature entries and the fans.
 * readoutSettings reads the readout's switches and chosen indices. menuBarReadoutContent joins the
 * two with the extra indicators and indicator order, which are stored as byte values, to build the
 * readout. menuPanelState gathers what the panel shows: the fan tiles from fanTileStates, the
 * group and sensor rows from the store, and, when an updater is given, the update notice and the
 * check-for-updates button. Each call reads the state as it is at that moment.
 */
#include "ZelApp/Views/MenuBar/MenuBarStore.h"

#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Core/Updates/UpdateViews.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

MenuBarSnapshot menuBarSnapshot(AppModel& model) {
    using Entry = MenuBarSnapshot::TempEntry;
    MenuBarSnapshot snapshot;
    // Entries are copied in the model's order, so a position in the snapshot names the same entry
    // as the same position in the model's list.
    for (const auto& entry : model.menuBarTempEntries()) {
        // A missing entry still takes its place as a default-constructed TempEntry, so every later
        // entry keeps its position.
        if (!entry) {
            snapshot.tempEntries.emplace_back();
            continue;
        }
        Entry e;
        // Maps each model kind to the snapshot's own kind, one to one; a model kind with no case
        // here would leave e.kind at its default.
        switch (entry->kind) {
            case AppModel::MenuBarTempEntry::Kind::sensor: e.kind = Entry::Kind::sensor; break;
            case AppModel::MenuBarTempEntry::Kind::computerAverage: e.kind = Entry::Kind::computerAverage; break;
            case AppModel::MenuBarTempEntry::Kind::highest: e.kind = Entry::Kind::highest; break;
            case AppModel::MenuBarTempEntry::Kind::averageCPU: e.kind = Entry::Kind::averageCPU; break;
            case AppModel::MenuBarTempEntry::Kind::highestCPU: e.kind = Entry::Kind::highestCPU; break;
        }
        // An entry without a sensor keeps an empty key and name.
        if (entry->sensor) {
            e.sensorKey = entry->sensor->key;
            e.sensorName = entry->sensor->name;
        }
        // The model computes the value for the entry, whether that is a single sensor or an
        // aggregate such as the highest or an average.
        e.celsius = model.value(*entry);
        snapshot.tempEntries.push_back(std::move(e));
    }
    // Fans keep the controller's order and report their measured speed.
    for (const auto& fan : model.controller().fans())
        snapshot.fans.push_back({fan->fanNumber, fan->name, fan->actualRPM});
    snapshot.unit = model.settings().tempUnit();
    return snapshot;
}

std::vector<FanTileState> fanTileStates(AppModel& model) {
    std::vector<FanTileState> tiles;
    // Raw numbers are wrapped in FanNumber and FanRPM; the last field is the user's manual target,
    // which the tile's slider shows.
    for (const auto& fan : model.controller().fans())
        tiles.push_back({FanNumber(fan->fanNumber), fan->name, FanRPM(fan->actualRPM), FanRPM(fan->minRPM),
                         FanRPM(fan->maxRPM), FanRPM(fan->userSetMinRPM())});
    return tiles;
}

MenuBarReadoutSettings readoutSettings(AppSettings& settings) {
    MenuBarReadoutSettings s;
    s.showLogo = settings.boolValue(settingsKey::showAppIcon);
    s.showTemperature = settings.boolValue(settingsKey::showTempInMenuBar);
    s.showSecondTemperature = settings.boolValue(settingsKey::showTemp2InMenuBar);
    s.showFanSpeed = settings.boolValue(settingsKey::showFanInMenuBar);
    s.temperatureIndex = settings.intValue(settingsKey::menuBarTempSensorIndex);
    s.secondTemperatureIndex = settings.intValue(settingsKey::menuBarTemp2SensorIndex);
    s.fanIndex = settings.intValue(settingsKey::menuBarFanSensorIndex);
    s.hideUnits = settings.boolValue(settingsKey::useShorterTitles);
    s.twoRows = settings.boolValue(settingsKey::menuBarTwoRows);
    return s;
}

MenuBarReadoutContent menuBarReadoutContent(AppModel& model, bool updateAvailable) {
    auto& settings = model.settings();
    // Both byte values are read through the settings' defaults object under their JSON keys and
    // parsed by MenuBarExtraIndicators and MenuBarIndicatorOrder.
    UserDefaultsBytes extras(*settings.defaults(), std::string(settingsKey::menuBarExtraIndicatorsJSON));
    UserDefaultsBytes order(*settings.defaults(), std::string(settingsKey::menuBarIndicatorOrderJSON));
    auto content = makeMenuBarReadoutContent(readoutSettings(settings), menuBarSnapshot(model),
                                             MenuBarExtraIndicators(extras).items(), MenuBarIndicatorOrder(order),
                                             updateAvailable);
    // The notice is added after the content is built and only while readings are paused; otherwise
    // the field keeps whatever makeMenuBarReadoutContent gave it.
    if (model.readingsPaused()) content.pausedNotice = std::string(AppModel::readingsPausedText);
    return content;
}

MenuPanelState menuPanelState(Store& store, const AppUpdater* updater) {
    auto& model = store.model();
    MenuPanelState s;
    s.unit = model.settings().tempUnit();
    s.hottest = model.highestSensor();
    s.hottestName = model.highestSensorName();
    s.averageCPU = model.averageCPU();
    s.averageComputer = model.averageComputer();
    s.fans = fanTileStates(model);
    s.selectedMode = selectedControlMode(model);
    s.helperLearnsMachine = model.helperState.waitsForMachine();
    s.showsSliders = store.showsFanSliders();
    s.helperRunning = model.helperState.isRunning();
    s.onlyWatches = model.helperState.onlyWatches();
    // Groups and sensor rows come from the store's own lists, in their order, not from the model.
    for (const auto& g : store.groups()) s.groups.push_back({g.group, g.hottest});
    for (const auto& row : store.sensors()) s.sensors.push_back({row.id, row.name, row.temp, row.max});
    s.readingsPaused = model.readingsPaused();
    // With no updater, the update notice and the button fields keep their defaults.
    if (updater) {
        // UpdateAvailableNotice::of yields a value only when there is something to show; the
        // button state is read in every case.
        if (const auto notice = UpdateAvailableNotice::of(*updater))
            s.update = MenuPanelState::UpdateNotice{notice->detail, notice->reviewEnabled};
        const auto check = CheckForUpdatesButton::of(*updater);
        s.canCheckForUpdates = check.enabled;
        s.checkForUpdatesHelp = check.help;
    }
    return s;
}

}  // namespace zel
