/*
 * Turns a model's candidate sensor rows into the list of sensors this machine can actually read,
 * keeps that list steady across rebuilds, and derives views from it. build filters candidates by a
 * live reading and the core count, fills in names that depend on the hardware, and sorts with
 * displayOrdered. merged folds a later build into an earlier one without reordering known sensors,
 * and displayNames, groups, ruleMenuKeys and sensorsIn read the stored list. SensorCatalogRefresh
 * decides when a rebuild is due, keeping the last build time and a growing retry interval between
 * calls.
 */
#include "ZelCore/Sensors/SensorCatalog.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "ZelCore/Sensors/NaturalOrder.h"

namespace zel {

namespace {

using Dynamic = SensorCandidate::Dynamic;

// A category missing from displayCategoryOrder gets the array size, 16, and so sorts after every
// listed one.
size_t displayPosition(SensorCategory category) {
    const auto& order = SensorCatalog::displayCategoryOrder;
    return static_cast<size_t>(std::find(order.begin(), order.end(), category) - order.begin());
}

void nameDynamicRows(std::vector<SensorCandidate>& kept, Dynamic marker, const std::string& name) {
    for (auto& c : kept)
        if (c.dynamic == marker) c.name = name;
}

int64_t countOf(const std::vector<SensorCandidate>& kept, Dynamic marker) {
    return std::count_if(kept.begin(), kept.end(), [&](const SensorCandidate& c) { return c.dynamic == marker; });
}

// Whole units per row; 1 when there are fewer units than rows.
int64_t perRow(int64_t units, int64_t rows) { return units < rows ? 1 : units / rows; }

}  // namespace

// A category's position here is the primary sort key in displayOrdered.
const std::array<SensorCategory, 16> SensorCatalog::displayCategoryOrder = {
    SensorCategory::cpu,        SensorCategory::cpuRelative, SensorCategory::gpu,         SensorCategory::battery,
    SensorCategory::enclosure,  SensorCategory::lcd,         SensorCategory::logicBoard,  SensorCategory::memory,
    SensorCategory::northBridge, SensorCategory::optical,    SensorCategory::palmRest,    SensorCategory::pci,
    SensorCategory::powerSupply, SensorCategory::thunderbolt, SensorCategory::wireless,   SensorCategory::hardDrive,
};

SensorCatalog SensorCatalog::build(const HardwareInfo& hardware, SensorReader& reader) {
    return build(SensorDatabase::candidatesWithDynamic(hardware), hardware, reader);
}

SensorCatalog SensorCatalog::build(const std::vector<SensorCandidate>& candidates, const HardwareInfo& hardware,
                                   SensorReader& reader) {
    // A model's rows list the cores of its largest configuration: core
    // sensors beyond this machine's core count are dropped, first come first kept.
    const int64_t coreLimit = hardware.performanceCores + hardware.efficiencyCores;
    // Only readable core rows are counted, because unreadable ones are skipped first. With a limit
    // of 0 the short-circuit never advances the counter, so nothing is cut. For example, a limit
    // of 8 with 12 readable core rows keeps the first 8.
    int64_t cores = 0;
    std::vector<SensorCandidate> kept;
    for (const auto& c : candidates) {
        if (!SensorReader::isValid(reader.temperature(c.key))) continue;
        // A core row is a cpu-category row whose name contains "Core"; other cpu rows are never
        // cut.
        const bool isCore = c.category == SensorCategory::cpu && c.name.find("Core") != std::string::npos;
        if (isCore && coreLimit > 0 && ++cores > coreLimit) continue;
        kept.push_back(c);
    }

    // Cores are split evenly over the kept cluster rows and the remainder is dropped: 10 cores
    // over 4 clusters gives "(2 Cores)", and 2 over 4 gives 1. Without a known GPU core count, the
    // rows keep their candidate names.
    if (const int64_t clusters = countOf(kept, Dynamic::gpuCluster); clusters > 0 && hardware.gpuCores >= 1) {
        nameDynamicRows(kept, Dynamic::gpuCluster,
                        "GPU Cluster (" + std::to_string(perRow(hardware.gpuCores, clusters)) + " Cores)");
    }
    if (const int64_t banks = countOf(kept, Dynamic::memoryBank); banks > 0) {
        // Whole gibibytes come from shifting down 30 bits, so 16 GiB over 2 banks labels each bank
        // "8GB".
        const auto gibibytes = static_cast<int64_t>(hardware.memoryBytes >> 30);
        nameDynamicRows(kept, Dynamic::memoryBank, "Memory Bank (" + std::to_string(perRow(gibibytes, banks)) + "GB)");
    }

    std::vector<Sensor> sensors;
    sensors.reserve(kept.size());
    // kept is not used again, so its strings are moved out.
    for (auto& c : kept) sensors.push_back({std::move(c.key), std::move(c.name), c.category});
    return SensorCatalog{displayOrdered(std::move(sensors))};
}

std::vector<Sensor> SensorCatalog::displayOrdered(std::vector<Sensor> sensors) {
    // The sort is stable, so rows equal in category and name keep their incoming order.
    std::stable_sort(sensors.begin(), sensors.end(), [](const Sensor& a, const Sensor& b) {
        const size_t pa = displayPosition(a.category), pb = displayPosition(b.category);
        if (pa != pb) return pa < pb;
        return localizedStandardCompare(a.name, b.name) < 0;
    });
    return sensors;
}

// The views in byKey and present point into the two arguments, which outlive the call. When
// rebuilt repeats a key, emplace keeps its first sensor. A previous sensor whose key the rebuild
// lacks is copied unchanged.
SensorCatalog SensorCatalog::merged(const SensorCatalog& previous, const SensorCatalog& rebuilt) {
    std::unordered_map<std::string_view, const Sensor*> byKey;
    for (const auto& s : rebuilt.sensors) byKey.emplace(s.key, &s);

    SensorCatalog result;
    std::unordered_set<std::string_view> present;
    for (const auto& s : previous.sensors) {
        const auto it = byKey.find(s.key);
        result.sensors.push_back(it == byKey.end() ? s : *it->second);
        present.insert(s.key);
    }
    std::vector<Sensor> added;
    // Only keys absent from previous are appended, sorted among themselves, after every known
    // sensor.
    for (const auto& s : rebuilt.sensors)
        if (!present.contains(s.key)) added.push_back(s);
    for (auto& s : displayOrdered(std::move(added))) result.sensors.push_back(std::move(s));
    return result;
}

std::map<std::string, std::string, std::less<>> SensorCatalog::displayNames() const {
    std::map<std::string_view, const Sensor*> firstByKey;  // sorted by key, byte order
    for (const auto& s : sensors) firstByKey.emplace(s.key, &s);

    std::unordered_map<std::string_view, int> carriers;
    // Counts how many distinct keys carry each name, using only the first sensor of each key.
    for (const auto& [key, s] : firstByKey) ++carriers[s->name];

    std::unordered_map<std::string_view, int> seen;
    std::map<std::string, std::string, std::less<>> names;
    for (const auto& [key, s] : firstByKey) {
        // Numbering follows key byte order: keys "A" and "B" both named "Fan" become "Fan · 1" and
        // "Fan · 2", while a name held by one key stays bare.
        const int occurrence = ++seen[s->name];
        names.emplace(key, carriers[s->name] == 1 ? s->name : s->name + " \u00B7 " + std::to_string(occurrence));
    }
    return names;
}

std::vector<SensorCategory::Group> SensorCatalog::groups() const {
    std::vector<SensorCategory::Group> result;
    // Walks allGroups rather than the sensors, so the result follows group order and lists each
    // group once.
    for (const auto group : SensorCategory::allGroups)
        if (std::any_of(sensors.begin(), sensors.end(), [&](const Sensor& s) { return s.category.group() == group; }))
            result.push_back(group);
    return result;
}

std::vector<std::string> SensorCatalog::ruleMenuKeys() const {
    std::vector<std::string> keys;
    // Sorts a fresh copy, so the menu follows display order even where merged kept an older order.
    for (auto& s : displayOrdered(sensors)) keys.push_back(std::move(s.key));
    return keys;
}

std::vector<Sensor> SensorCatalog::sensorsIn(std::optional<SensorCategory::Group> group) const {
    if (!group) return sensors;
    std::vector<Sensor> result;
    std::copy_if(sensors.begin(), sensors.end(), std::back_inserter(result),
                 [&](const Sensor& s) { return s.category.group() == *group; });
    return result;
}

bool SensorCatalogRefresh::shouldRebuild(double now, const SensorKeySet& catalogKeys,
                                         const SensorKeySet& referencedKeys) {
    // An empty referenced set counts as all present. Once everything is present, the retry
    // back-off returns to its starting interval.
    const bool allPresent = std::all_of(referencedKeys.begin(), referencedKeys.end(),
                                        [&](const std::string& key) { return catalogKeys.contains(key); });
    if (allPresent) retryInterval_ = missingKeyRetryInterval_;
    // The first call and an empty catalogue rebuild whatever the time.
    if (!lastBuild_ || catalogKeys.empty()) {
        lastBuild_ = now;
        return true;
    }
    const double elapsed = now - *lastBuild_;
    if (elapsed >= periodicInterval_) {
        lastBuild_ = now;
        return true;
    }
    if (allPresent) return false;
    // This is the back-off while a key is missing. With a retry of 5 and a period of 60, rebuilds
    // come 5, 10, 20, 40 and then 60 seconds apart, each gap measured from the last build.
    if (elapsed >= retryInterval_) {
        lastBuild_ = now;
        retryInterval_ = std::min(retryInterval_ * 2, periodicInterval_);
        return true;
    }
    return false;
}

}  // namespace zel
