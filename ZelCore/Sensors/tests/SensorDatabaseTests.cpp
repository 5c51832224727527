/*
 * Tests the category and group raw names and their JSON form, and sensor-db decoding with its
 * all-or-nothing failure and default-model fallback. It also checks that rows become candidates,
 * covers the natural-order name comparison, and checks that the shipped database lists every
 * sensor of each machine profile. decodeText parses text and decodes it; machine sets only the
 * model identifier.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ZelCore/Hardware/tests/support/TestEnvironment.h"
#include "ZelCore/Sensors/NaturalOrder.h"
#include "ZelCore/Hardware/ModelNames.h"
#include "ZelCore/Sensors/SensorCategoryJson.h"
#include "ZelCore/Sensors/SensorDatabase.h"
#include "ZelCore/Sensors/tests/support/ProfileSensors.h"

using namespace zel;
using Dynamic = SensorCandidate::Dynamic;
using Group = SensorCategory::Group;
namespace fs = std::filesystem;

namespace {

SensorDatabaseStore::Table decodeText(const std::string& text) {
    return SensorDatabaseStore::decode(json::parse(text));
}

HardwareInfo machine(std::string model) {
    HardwareInfo info;
    info.modelIdentifier = std::move(model);
    return info;
}

}  // namespace

TEST(SensorCategory, RawNamesAndGroups) {
    struct Case {
        SensorCategory category;
        const char* raw;
        Group group;
    };
    const Case cases[] = {
        {SensorCategory::cpu, "cpu", Group::cpu},
        {SensorCategory::cpuRelative, "cpuRelative", Group::cpu},
        {SensorCategory::gpu, "gpu", Group::gpu},
        {SensorCategory::battery, "battery", Group::battery},
        {SensorCategory::lcd, "lcd", Group::enclosure},
        {SensorCategory::hardDrive, "hardDrive", Group::hardDrive},
        {SensorCategory::memory, "memory", Group::memory},
        {SensorCategory::optical, "optical", Group::optical},
        {SensorCategory::northBridge, "northBridge", Group::cpu},
        {SensorCategory::powerSupply, "powerSupply", Group::powerSupply},
        {SensorCategory::wireless, "wireless", Group::wireless},
        {SensorCategory::palmRest, "palmRest", Group::palmRest},
        {SensorCategory::pci, "pci", Group::enclosure},
        {SensorCategory::thunderbolt, "thunderbolt", Group::thunderbolt},
        {SensorCategory::logicBoard, "logicBoard", Group::logicBoard},
        {SensorCategory::enclosure, "enclosure", Group::enclosure},
    };
    // The cases are listed in enum order, so allCases must hold every category in that same order.
    ASSERT_EQ(std::size(cases), SensorCategory::allCases.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(SensorCategory::allCases[i], c.category) << c.raw;
        EXPECT_EQ(c.category.rawValue(), c.raw);
        EXPECT_EQ(c.category.group(), c.group) << c.raw;
        EXPECT_EQ(SensorCategory::fromRawValue(c.raw), c.category);
        // A category is written as its raw name in quotes and reads back from the same text.
        EXPECT_EQ(json::dump(Json(c.category)), "\"" + std::string(c.raw) + "\"");
        EXPECT_EQ(json::parse("\"" + std::string(c.raw) + "\"").get<SensorCategory>(), c.category);
    }
    // Matching is exact: a different case, trailing space or the empty string gives no category.
    for (const char* bad : {"CPU", "Cpu", "cpu ", "", "hard drive"}) EXPECT_FALSE(SensorCategory::fromRawValue(bad));
    // A wrong-case name, a number and null all throw json::Error rather than yielding some default
    // category.
    for (const char* bad : {"\"CPU\"", "3", "null"})
        EXPECT_THROW(json::parse(bad).get<SensorCategory>(), json::Error) << bad;
}

TEST(SensorCategory, GroupsAreShownByDisplayName) {
    const std::pair<Group, const char*> cases[] = {
        {Group::cpu, "CPU"},
        {Group::gpu, "GPU"},
        {Group::battery, "Battery"},
        {Group::hardDrive, "Hard Drive"},
        {Group::logicBoard, "Logic Board"},
        {Group::memory, "Memory"},
        {Group::palmRest, "Palm Rest"},
        {Group::powerSupply, "Power Supply"},
        {Group::thunderbolt, "Thunderbolt"},
        {Group::wireless, "Wireless"},
        {Group::optical, "Optical"},
        {Group::enclosure, "Enclosure"},
    };
    // Group raw values are the display names, so "hardDrive" and "cpu", which name categories, are
    // not groups.
    ASSERT_EQ(std::size(cases), SensorCategory::allGroups.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(SensorCategory::allGroups[i], cases[i].first) << cases[i].second;
        EXPECT_EQ(SensorCategory::rawValue(cases[i].first), cases[i].second);
        EXPECT_EQ(SensorCategory::groupFromRawValue(cases[i].second), cases[i].first);
    }
    for (const char* bad : {"hardDrive", "cpu", "hard drive", "Hard Drive "})
        EXPECT_FALSE(SensorCategory::groupFromRawValue(bad)) << bad;
}

// A-model rows keep file order and the repeated TC0P. The fifth element "ignored" is dropped, and
// the numeric and null fourth elements both read as "".
TEST(SensorDatabaseStore, RowsOfAModelOrTheDefault) {
    const auto table = decodeText(R"({
        "A1,1": [["TC0P", "CPU Proximity", "cpuRelative"],
                 ["Tg05", "GPU", "gpu", "gpuCluster", "ignored"],
                 ["TM0P", "Memory", "memory", 3],
                 ["TM1P", "Memory", "memory", null],
                 ["TC0P", "CPU Proximity", "cpuRelative"]],
        "Empty1,1": [],
        "__default__": [["TA0P", "Ambient", "enclosure"]]
    })");
    using Row = SensorDatabaseStore::Row;
    const std::vector<Row> a{{"TC0P", "CPU Proximity", "cpuRelative", ""},
                             {"Tg05", "GPU", "gpu", "gpuCluster"},
                             {"TM0P", "Memory", "memory", ""},
                             {"TM1P", "Memory", "memory", ""},
                             {"TC0P", "CPU Proximity", "cpuRelative", ""}};
    EXPECT_EQ(SensorDatabaseStore::rows(table, "A1,1"), a);
    // A model listed with no rows gets none, not the default rows.
    EXPECT_TRUE(SensorDatabaseStore::rows(table, "Empty1,1").empty());
    const std::vector<Row> fallback{{"TA0P", "Ambient", "enclosure", ""}};
    // Lookup is exact, so a different case, a prefix or a trailing space falls back to the default
    // rows.
    for (const char* model : {"B1,1", "a1,1", "A1", "A1,1 ", "Unknown"})
        EXPECT_EQ(SensorDatabaseStore::rows(table, model), fallback) << model;

    const auto noDefault = decodeText(R"({"A1,1": [["TC0P", "CPU Proximity", "cpuRelative"]]})");
    // With no default entry, an unknown model has no rows.
    EXPECT_TRUE(SensorDatabaseStore::rows(noDefault, "B1,1").empty());
}

// Each case has one flaw, mostly only in B1,1: a short row, a number or null in a text slot, a
// bare string row, or an object in place of the rows. Even so, A1,1 and the default are lost too.
// A top-level array or string is rejected as well.
TEST(SensorDatabaseStore, OneBadRowLeavesEveryModelWithout) {
    const char* cases[] = {
        R"({"A1,1": [["TC0P", "CPU", "cpu"]], "B1,1": [["TC0P", "CPU"]], "__default__": [["TA0P", "A", "enclosure"]]})",
        R"({"A1,1": [["TC0P", "CPU", "cpu"]], "B1,1": [["TC0P", 1, "cpu"]]})",
        R"({"A1,1": [["TC0P", "CPU", "cpu"]], "B1,1": [[null, "CPU", "cpu"]]})",
        R"({"A1,1": [["TC0P", "CPU", "cpu"]], "B1,1": ["TC0P"]})",
        R"({"A1,1": [["TC0P", "CPU", "cpu"]], "B1,1": {"key": "TC0P"}})",
        R"([["TC0P", "CPU", "cpu"]])",
        R"("sensor-db")",
    };
    for (const char* text : cases) {
        const auto table = decodeText(text);
        EXPECT_TRUE(table.empty()) << text;
        EXPECT_TRUE(SensorDatabaseStore::rows(table, "A1,1").empty()) << text;
    }
    EXPECT_TRUE(SensorDatabaseStore::decode(std::nullopt).empty());
}

// fromFolder decodes the file afresh on every call, unlike table(), which caches. A missing
// closing brace or an empty file both give an empty table rather than an error.
TEST(SensorDatabaseStore, AMissingOrBrokenFileIsAnEmptyDatabase) {
    zel::testing::ResourceFolder folder;
    const auto fromFolder = [] {
        return SensorDatabaseStore::decode(ResourceLocator::readJson(ResourceLocator::core("sensor-db", "json")));
    };
    folder.write("sensor-db", R"({"A1,1": [["TC0P", "CPU Proximity", "cpuRelative"]]})");
    EXPECT_EQ(SensorDatabaseStore::rows(fromFolder(), "A1,1").size(), 1u);
    folder.write("sensor-db", R"({"A1,1": [["TC0P", "CPU Proximity", "cpuRelative"]])");
    EXPECT_TRUE(fromFolder().empty());
    folder.write("sensor-db", "");
    EXPECT_TRUE(fromFolder().empty());
}

// The wrong-case category "CPU" drops its row. The markers "GPUCluster" and "", and the numeric 7,
// all become none. The two TM0S rows stay as separate candidates.
TEST(SensorDatabase, CandidatesSkipUnknownCategoriesAndReadMarkers) {
    const auto table = decodeText(R"({"A1,1": [
        ["TC0P", "CPU Proximity", "cpuRelative"],
        ["TC1C", "Core 1", "CPU"],
        ["Tg05", "GPU Cluster 1", "gpu", "gpuCluster"],
        ["Tg0D", "GPU Cluster 2", "gpu", "GPUCluster"],
        ["TM0S", "Memory 1", "memory", "memoryBank"],
        ["TM0S", "Memory 1", "memory", ""],
        ["PMU tdie1", "SoC Die 1", "cpuRelative", 7]
    ]})");
    const std::vector<SensorCandidate> expected{
        {"TC0P", "CPU Proximity", SensorCategory::cpuRelative, Dynamic::none},
        {"Tg05", "GPU Cluster 1", SensorCategory::gpu, Dynamic::gpuCluster},
        {"Tg0D", "GPU Cluster 2", SensorCategory::gpu, Dynamic::none},
        {"TM0S", "Memory 1", SensorCategory::memory, Dynamic::memoryBank},
        {"TM0S", "Memory 1", SensorCategory::memory, Dynamic::none},
        {"PMU tdie1", "SoC Die 1", SensorCategory::cpuRelative, Dynamic::none},
    };
    EXPECT_EQ(SensorDatabase::candidatesWithDynamic(SensorDatabaseStore::rows(table, "A1,1")), expected);
}

TEST(NaturalOrder, ReadsDigitsAsNumbersAndIgnoresCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Digits compare as numbers and case is ignored, so "Core 9" precedes "core 10". A name that
    // is a prefix of another comes first, and "" precedes "A". Each case is also checked in
    // reverse for the opposite sign.
    const Case cases[] = {
        {"Core 2", "Core 10", -1},
        {"core 2", "Core 10", -1},
        {"Core 9", "core 10", -1},
        {"GPU Cluster (4 Cores)", "GPU Cluster (10 Cores)", -1},
        {"abc", "ABD", -1},
        {"Battery", "Battery 1", -1},
        {"Battery", "Battery", 0},
        {"", "A", -1},
    };
    for (const auto& c : cases) {
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(localizedStandardCompare(c.a, c.b)), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(sign(localizedStandardCompare(c.b, c.a)), -c.sign) << c.b << " / " << c.a;
    }
    // Case alone still orders, so distinct names never tie.
    EXPECT_NE(localizedStandardCompare("battery", "Battery"), 0);
}

// The shipped database: every row readable, and every sensor of every
// simulated machine listed for its model.
TEST(BuiltInSensorDatabase, CoversEverySimulatedMachine) {
    // The cached shipped table must have a default entry.
    const auto& table = SensorDatabaseStore::table();
    ASSERT_TRUE(table.contains(SensorDatabaseStore::defaultModel));
    for (const auto& [model, rows] : table) {
        EXPECT_FALSE(rows.empty()) << model;
        // No row was skipped, so every category text in the shipped file names a known category.
        EXPECT_EQ(SensorDatabase::candidatesWithDynamic(rows).size(), rows.size()) << model;
        for (const auto& row : rows) {
            EXPECT_TRUE(row.dynamic.empty() || row.dynamic == "gpuCluster" || row.dynamic == "memoryBank")
                << model << " " << row.key;
        }
        if (model != SensorDatabaseStore::defaultModel) {
            // Every model with rows must also have a readable name in ModelNames.
            EXPECT_TRUE(ModelNames::shared().name(model)) << model << " has rows but no readable name";
        }
    }

    size_t profiles = 0;
    // Only .json files in the profiles directory count as machines.
    for (const auto& entry : fs::directory_iterator(ZEL_MACHINE_PROFILES)) {
        if (entry.path().extension() != ".json") continue;
        ++profiles;
        const auto profile = json::parse(zel::testing::readFile(entry.path()));
        const auto model = json::get<std::string>(profile.at("platform"), "model");
        ASSERT_TRUE(table.contains(model)) << model;
        // The candidates go through the shipped table for the profile's model, and each of the
        // profile's SMC and HID keys must appear among them.
        const auto candidates = SensorDatabase::candidatesWithDynamic(machine(model));
        const zel::testing::ProfileSensors sensors(profile);
        for (const auto* keys : {&sensors.smcKeys, &sensors.hidKeys}) {
            for (const auto& key : *keys) {
                EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                                        [&](const SensorCandidate& c) { return c.key == key; }))
                    << key << " of " << model;
            }
        }
    }
    // Requiring at least four profiles stops an empty or misplaced profiles directory from passing
    // with nothing checked.
    EXPECT_GE(profiles, 4u);
}
