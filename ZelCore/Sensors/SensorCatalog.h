#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZelCore/Hardware/HardwareInfo.h"
#include "ZelCore/Sensors/Sensor.h"
#include "ZelCore/Sensors/SensorDatabase.h"
#include "ZelCore/Sensors/SensorReader.h"

namespace zel {

using SensorKeySet = std::set<std::string, std::less<>>;

// The temperature sensors this machine really has, in the order they are
// shown. Keys are not forced to be unique.
struct SensorCatalog {
    std::vector<Sensor> sensors;

    bool operator==(const SensorCatalog&) const = default;

    // Categories in the order they are shown.
    static const std::array<SensorCategory, 16> displayCategoryOrder;

    // The model's candidates that give a valid reading now, cut to the
    // machine's core count, with GPU-cluster and memory-bank names computed
    // from the machine, in display order. Reads every candidate once.
    static SensorCatalog build(const HardwareInfo& hardware, SensorReader& reader);
    static SensorCatalog build(const std::vector<SensorCandidate>& candidates, const HardwareInfo& hardware,
                               SensorReader& reader);

    // By category (display order), then by name in natural order, then by
    // position. Stable.
    static std::vector<Sensor> displayOrdered(std::vector<Sensor> sensors);

    // Known sensors keep their places (with the rebuilt definition when the
    // rebuild has their key); new ones follow in display order. Sensors that
    // stopped reading stay.
    static SensorCatalog merged(const SensorCatalog& previous, const SensorCatalog& rebuilt);

    // Key → display name; names shared by several keys get " · " and a
    // number, counted in key order. The first sensor of a key wins.
    std::map<std::string, std::string, std::less<>> displayNames() const;
    // The groups that hold at least one sensor, in group order.
    std::vector<SensorCategory::Group> groups() const;
    // Every key in display order: the rule sensor menu.
    std::vector<std::string> ruleMenuKeys() const;
    // The sensors of one group (all without a group), in catalogue order.
    std::vector<Sensor> sensorsIn(std::optional<SensorCategory::Group> group) const;
};

// When to rebuild the catalogue: on the first sample, whenever it is empty,
// every `periodicInterval`, and while a sensor the caller needs is missing
// after `missingKeyRetryInterval`, doubling up to `periodicInterval`.
// Times are seconds of a monotonic clock.
class SensorCatalogRefresh {
public:
    SensorCatalogRefresh(double periodicInterval, double missingKeyRetryInterval)
        : periodicInterval_(periodicInterval),
          missingKeyRetryInterval_(missingKeyRetryInterval),
          retryInterval_(missingKeyRetryInterval) {}

    double periodicInterval() const { return periodicInterval_; }
    double missingKeyRetryInterval() const { return missingKeyRetryInterval_; }
    double retryInterval() const { return retryInterval_; }
    std::optional<double> lastBuild() const { return lastBuild_; }

    // Every true answer records `now` as the last build.
    bool shouldRebuild(double now, const SensorKeySet& catalogKeys, const SensorKeySet& referencedKeys);

private:
    double periodicInterval_;
    double missingKeyRetryInterval_;
    std::optional<double> lastBuild_;
    double retryInterval_;
};

}  // namespace zel
