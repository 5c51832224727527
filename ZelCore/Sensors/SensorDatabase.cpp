/*
 * Loads the sensor-db resource as a map from model identifier to rows, then turns one model's rows
 * into typed sensor candidates. decode rejects the whole file if any part is malformed. table()
 * decodes the shipped file once and keeps it. rows() looks up a model and falls back to the
 * default entry. candidatesWithDynamic parses each row's category and marker text, and candidates
 * drops the marker to give plain sensors.
 */
#include "ZelCore/Sensors/SensorDatabase.h"

#include "Platform/Foundation/Json.h"
#include "ZelCore/Hardware/ResourceLocator.h"

namespace zel {

namespace SensorDatabaseStore {

namespace {

// The first three elements must be strings. A fourth is used only when it is a string, so
// ["TM0P","Memory","memory",3] or a null fourth leaves dynamic empty. A fifth or later element is
// never read.
std::optional<Row> decodeRow(const Json& row) {
    if (!row.is_array() || row.size() < 3) return std::nullopt;
    for (size_t i = 0; i < 3; ++i)
        if (!row[i].is_string()) return std::nullopt;
    Row decoded{row[0].get<std::string>(), row[1].get<std::string>(), row[2].get<std::string>(), {}};
    if (row.size() > 3 && row[3].is_string()) decoded.dynamic = row[3].get<std::string>();
    return decoded;
}

}  // namespace

// Any non-array model value or bad row returns an empty table at once, dropping models that had
// already decoded.
Table decode(const std::optional<Json>& file) {
    if (!file || !file->is_object()) return {};
    Table table;
    for (const auto& [model, rows] : file->items()) {
        if (!rows.is_array()) return {};
        auto& decoded = table[model];
        decoded.clear();
        decoded.reserve(rows.size());
        for (const auto& row : rows) {
            auto r = decodeRow(row);
            if (!r) return {};
            decoded.push_back(std::move(*r));
        }
    }
    return table;
}

const Table& table() {
    // A function-local static is decoded on the first call and never reloaded. A missing or
    // unparsable file therefore gives an empty table for the rest of the process.
    static const Table loaded = decode(ResourceLocator::readJson(ResourceLocator::core("sensor-db", "json")));
    return loaded;
}

// Lookup is exact and case-sensitive; the transparent comparator lets a string_view search without
// building a string. A model present with an empty array returns empty rather than the default
// rows. The result is a copy of the stored vector.
std::vector<Row> rows(const Table& table, std::string_view modelIdentifier) {
    if (const auto it = table.find(modelIdentifier); it != table.end()) return it->second;
    if (const auto it = table.find(defaultModel); it != table.end()) return it->second;
    return {};
}

std::vector<Row> rows(std::string_view modelIdentifier) { return rows(table(), modelIdentifier); }

}  // namespace SensorDatabaseStore

namespace SensorDatabase {

// Matching is exact, so a marker such as "GPUCluster" or "" becomes none. Rows are not
// deduplicated: a key listed twice gives two candidates.
std::vector<SensorCandidate> candidatesWithDynamic(const std::vector<SensorDatabaseStore::Row>& rows) {
    std::vector<SensorCandidate> candidates;
    candidates.reserve(rows.size());
    for (const auto& row : rows) {
        const auto category = SensorCategory::fromRawValue(row.category);
        if (!category) continue;
        auto dynamic = SensorCandidate::Dynamic::none;
        if (row.dynamic == "gpuCluster") dynamic = SensorCandidate::Dynamic::gpuCluster;
        if (row.dynamic == "memoryBank") dynamic = SensorCandidate::Dynamic::memoryBank;
        candidates.push_back({row.key, row.name, *category, dynamic});
    }
    return candidates;
}

std::vector<SensorCandidate> candidatesWithDynamic(const HardwareInfo& hardware) {
    return candidatesWithDynamic(SensorDatabaseStore::rows(hardware.modelIdentifier));
}

std::vector<Sensor> candidates(const HardwareInfo& hardware) {
    std::vector<Sensor> sensors;
    // The candidates are temporaries, so key and name are moved out rather than copied.
    for (auto& c : candidatesWithDynamic(hardware)) sensors.push_back({std::move(c.key), std::move(c.name), c.category});
    return sensors;
}

}  // namespace SensorDatabase
}  // namespace zel
