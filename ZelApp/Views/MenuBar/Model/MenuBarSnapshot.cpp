/*
 * Answers the menu bar's lookups on a snapshot: each temperature entry's title and stored source
 * id, the entry at a list position, and a fan speed by selector. menuBarTempEntries builds a list
 * laid out as the model lays it out, for the gallery and tests.
 */
#include "ZelApp/Views/MenuBar/Model/MenuBarSnapshot.h"

namespace zel {

std::string MenuBarSnapshot::TempEntry::title() const {
    switch (kind) {
        case Kind::computerAverage: return "Computer Average";
        case Kind::highest: return "Highest";
        case Kind::averageCPU: return "Average CPU";
        case Kind::highestCPU: return "Highest CPU";
        case Kind::sensor: return sensorName;
    }
    // Reached only if kind holds a value outside the listed ones; it gives an empty text.
    return {};
}

std::string MenuBarSnapshot::TempEntry::sourceID() const {
    switch (kind) {
        case Kind::computerAverage: return "computerAverage";
        case Kind::highest: return "highest";
        case Kind::averageCPU: return "averageCPU";
        case Kind::highestCPU: return "highestCPU";
        case Kind::sensor: return "sensor:" + sensorKey;
    }
    return {};
}

const MenuBarSnapshot::TempEntry* MenuBarSnapshot::entry(std::int64_t index) const {
    if (index < 0 || index >= static_cast<std::int64_t>(tempEntries.size())) return nullptr;
    const auto& e = tempEntries[static_cast<std::size_t>(index)];
    // A separator at a valid index gives null just as a position outside the list does.
    return e ? &*e : nullptr;
}

std::int64_t MenuBarSnapshot::fanRPM(std::int64_t index) const {
    if (fans.empty()) return 0;
    // With three fans, selectors 2 to 4 pick fans[0] to fans[2]; 0, 1, 5 or a negative selector
    // give the mean.
    if (index >= 2 && index - 2 < static_cast<std::int64_t>(fans.size()))
        return fans[static_cast<std::size_t>(index - 2)].actualRPM;
    std::int64_t sum = 0;
    for (const auto& fan : fans) sum += fan.actualRPM;
    // Integer division truncates: 1200 and 1301 average to 1250.
    return sum / static_cast<std::int64_t>(fans.size());
}

std::vector<std::optional<MenuBarSnapshot::TempEntry>> menuBarTempEntries(double computerAverage, double highest,
                                                                          double averageCPU, double highestCPU,
                                                                          const std::vector<MenuBarSensorValue>& sensors) {
    using Entry = MenuBarSnapshot::TempEntry;
    using Kind = Entry::Kind;
    // The separator sits at index 2, so the default selectors 1 and 3 pick highest and CPU
    // average.
    std::vector<std::optional<Entry>> entries{Entry{Kind::computerAverage, {}, {}, computerAverage},
                                              Entry{Kind::highest, {}, {}, highest}, std::nullopt,
                                              Entry{Kind::averageCPU, {}, {}, averageCPU},
                                              Entry{Kind::highestCPU, {}, {}, highestCPU}};
    std::optional<SensorCategory> previous;
    for (const auto& sensor : sensors) {
        if (sensor.category == SensorCategory::cpuRelative) continue;
        // No separator comes before the first sensor, since previous starts empty; skipped
        // CPU-relative sensors leave previous unchanged, so they never split a category.
        if (previous && *previous != sensor.category) entries.push_back(std::nullopt);
        entries.push_back(Entry{Kind::sensor, sensor.key, sensor.name, sensor.celsius});
        previous = sensor.category;
    }
    return entries;
}

}  // namespace zel
