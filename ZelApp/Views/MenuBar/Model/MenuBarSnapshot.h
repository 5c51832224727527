#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZelCore/Sensors/SensorCategory.h"
#include "ZelCore/Settings/TempUnit.h"

namespace zel {

// What the menu bar reads of the live model, taken once per refresh: the
// selectable temperatures with their current values, the fans and the unit.
// The store fills it after every sample; the readout, the indicator row and
// the tests read nothing else of the model.
struct MenuBarSnapshot {
    // One entry of the menu-bar temperature list.
    struct TempEntry {
        enum class Kind { sensor, computerAverage, highest, averageCPU, highestCPU };
        Kind kind = Kind::highest;
        std::string sensorKey;   // sensors only
        std::string sensorName;  // sensors only
        // The current value in °C: the model's figure, or for a sensor its
        // latest reading (0 when it has none).
        double celsius = 0;

        // "Computer Average", "Highest", "Average CPU", "Highest CPU" or the
        // sensor's name.
        std::string title() const;
        // "computerAverage", "highest", "averageCPU", "highestCPU" or
        // "sensor:" and the key.
        std::string sourceID() const;
        bool operator==(const TempEntry&) const = default;
    };
    struct Fan {
        std::int64_t fanNumber = 0;
        std::string name;
        std::int64_t actualRPM = 0;
        bool operator==(const Fan&) const = default;
    };

    // In the model's order; an absent entry is a separator.
    std::vector<std::optional<TempEntry>> tempEntries;
    std::vector<Fan> fans;
    TempUnit unit = TempUnit::celsius;

    // The entry at `index`; none for a separator or a position outside the list.
    const TempEntry* entry(std::int64_t index) const;
    // A fan index of 2 or more whose fan (index − 2) exists gives that fan's
    // speed; any other the mean of all fans in whole numbers (0 without fans).
    std::int64_t fanRPM(std::int64_t index) const;

    bool operator==(const MenuBarSnapshot&) const = default;
};

// The fixed head of the menu-bar temperature list followed by the given
// sensors, as the model builds it: computer average, highest, a separator,
// CPU average, highest CPU, then the sensors (other than CPU-relative ones)
// with a separator wherever the category changes. For the gallery and tests.
struct MenuBarSensorValue {
    std::string key;
    std::string name;
    SensorCategory category;
    double celsius = 0;
};
std::vector<std::optional<MenuBarSnapshot::TempEntry>> menuBarTempEntries(double computerAverage, double highest,
                                                                          double averageCPU, double highestCPU,
                                                                          const std::vector<MenuBarSensorValue>& sensors);

}  // namespace zel
