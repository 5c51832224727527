#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JsonFwd.h"
#include "ZelCore/Hardware/HardwareInfo.h"
#include "ZelCore/Sensors/Sensor.h"

namespace zel {

// A sensor the machine's model may have, before the catalogue checks it.
struct SensorCandidate {
    // A row whose display name the catalogue computes from the machine.
    enum class Dynamic { none, gpuCluster, memoryBank };

    std::string key;
    std::string name;
    SensorCategory category;
    Dynamic dynamic = Dynamic::none;

    bool operator==(const SensorCandidate&) const = default;
};

// The resource "sensor-db": model identifier (or "__default__", serving
// every model without rows of its own) → rows in file order.
namespace SensorDatabaseStore {

struct Row {
    std::string key;
    std::string name;
    std::string category;
    std::string dynamic;  // empty when the row has no fourth text

    bool operator==(const Row&) const = default;
};

using Table = std::map<std::string, std::vector<Row>, std::less<>>;

inline constexpr std::string_view defaultModel = "__default__";

// The table of a parsed file. The format has no per-row tolerance: anything
// that is not an object of arrays of rows of at least three texts gives an
// empty table.
Table decode(const std::optional<Json>& file);
// The shipped table (or the application folder's), loaded once on first use.
const Table& table();

std::vector<Row> rows(const Table& table, std::string_view modelIdentifier);
std::vector<Row> rows(std::string_view modelIdentifier);

}  // namespace SensorDatabaseStore

namespace SensorDatabase {

// The model's rows in file order; rows of an unknown category are skipped.
// Only the model identifier is read.
std::vector<SensorCandidate> candidatesWithDynamic(const std::vector<SensorDatabaseStore::Row>& rows);
std::vector<SensorCandidate> candidatesWithDynamic(const HardwareInfo& hardware);
// The same without the markers, names as in the file.
std::vector<Sensor> candidates(const HardwareInfo& hardware);

}  // namespace SensorDatabase
}  // namespace zel
