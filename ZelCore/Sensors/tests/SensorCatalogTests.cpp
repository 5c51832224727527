/*
 * Tests SensorCatalog against fake SMC and HID sensors. Building is checked for dropping invalid
 * readings, cutting core sensors to the machine's core count, and naming GPU clusters and memory
 * banks from the hardware. Further tests cover display order, numbered display names, group
 * listing and filtering, and merging a rebuild into an older catalogue. SensorCatalogRefresh is
 * checked for a periodic rebuild and doubling retry waits while a referenced key is missing. The
 * helpers build a hardware description and rows whose SMC keys all read 50 °C.
 */
#include <gtest/gtest.h>

#include "ZelCore/Sensors/SensorCatalog.h"
#include "ZelCore/Sensors/tests/support/FakeSensors.h"

using namespace zel;
using zel::testing::FakeSensors;
using C = SensorCategory;
using Dynamic = SensorCandidate::Dynamic;
using Group = SensorCategory::Group;

namespace {

// 2^30 bytes.
constexpr uint64_t GiB = uint64_t(1) << 30;

// The model identifier is fixed because build takes candidates directly and never looks the model
// up.
HardwareInfo hardware(int64_t performance, int64_t efficiency, int64_t gpu = 0, uint64_t memory = 0) {
    HardwareInfo info;
    info.modelIdentifier = "Test1,1";
    info.performanceCores = performance;
    info.efficiencyCores = efficiency;
    info.gpuCores = gpu;
    info.memoryBytes = memory;
    return info;
}

std::vector<std::string> keysOf(const std::vector<Sensor>& sensors) {
    std::vector<std::string> keys;
    for (const auto& s : sensors) keys.push_back(s.key);
    return keys;
}

// `count` SMC keys "Tc00", "Tc01", … all reading 50 °C.
std::vector<SensorCandidate> readableRows(FakeSensors& f, const std::string& prefix, int count, const std::string& name,
                                          SensorCategory category, Dynamic dynamic = Dynamic::none) {
    std::vector<SensorCandidate> rows;
    for (int i = 0; i < count; ++i) {
        // Keys are padded to two digits, so prefix "Tc" gives "Tc03" for i = 3 and "Tc12" for i =
        // 12. Names count from 1, giving "Core 4" for "Tc03".
        const std::string key = prefix + (i < 10 ? "0" : "") + std::to_string(i);
        f.smcKey(key, 50);
        rows.push_back({key, name + " " + std::to_string(i + 1), category, dynamic});
    }
    return rows;
}

}  // namespace

TEST(SensorCatalogBuild, KeepsOnlyValidReadings) {
    FakeSensors f;
    // 0 and -4 are not above zero and 150.5 is over the limit, so only TA0P and TMAX of these
    // survive; 150 shows the bound is inclusive.
    f.smcKey("TA0P", 30).smcKey("TZER", 0).smcKey("TNEG", -4).smcKey("THOT", 150.5).smcKey("TMAX", 150);
    f.hidSensor("PMU tdie1", 44).hidSensor("NAND CH0 temp", std::nullopt);
    // TC0D is given a value but its read is made to fail, and the expected keys leave it out.
    f.smcKeys.failKey("TC0D", zel::testing::smcReadCommand, 132);
    f.smcKey("TC0D", 60);
    const std::vector<SensorCandidate> candidates{
        {"TA0P", "Ambient", C::enclosure},        {"TZER", "Zero", C::enclosure},
        {"TNEG", "Negative", C::enclosure},       {"THOT", "Too hot", C::enclosure},
        {"TMAX", "Hottest allowed", C::enclosure}, {"TMIS", "Missing", C::enclosure},
        {"TC0D", "CPU Die", C::cpu},              {"PMU tdie1", "SoC Die 1", C::cpuRelative},
        {"NAND CH0 temp", "SSD", C::hardDrive},   {"PMU tdie2", "SoC Die 2", C::cpuRelative},
    };
    const auto catalog = SensorCatalog::build(candidates, hardware(0, 0), *f.reader);
    // The result comes out in display order: "PMU tdie1" (cpuRelative) leads the enclosure sensors
    // even though the candidates list it later. TMIS, PMU tdie2 and the SSD row had no reading.
    EXPECT_EQ(keysOf(catalog.sensors), (std::vector<std::string>{"PMU tdie1", "TA0P", "TMAX"}));
}

// Sixteen "Core n" rows, with "CPU Die" inserted at index 3, a cpuRelative "Core 13" and a cpu
// "core 17" in lowercase. Only cpu sensors whose name contains "Core" count here, so the last
// three never take part in the cut.
TEST(SensorCatalogBuild, CutsCoreSensorsToTheCoreCount) {
    FakeSensors f;
    auto candidates = readableRows(f, "Tc", 16, "Core", C::cpu);
    candidates.insert(candidates.begin() + 3, {"TC0D", "CPU Die", C::cpu});
    f.smcKey("TC0D", 50);
    for (auto [key, name, category] : {std::tuple{"TR13", "Core 13", C::cpuRelative},
                                       std::tuple{"Tl01", "core 17", C::cpu}}) {
        f.smcKey(key, 50);
        candidates.push_back({key, name, category});
    }
    struct Case {
        HardwareInfo machine;
        size_t cores;  // "Core" sensors of category cpu that stay
    };
    // 8+4 keeps 12 and 2+0 keeps 2. A 0+0 total and a -4+2 total keep all 16, so no cut happens.
    // 20+4 keeps 16 because only 16 rows exist.
    for (const auto& c : {Case{hardware(8, 4), 12}, Case{hardware(0, 0), 16}, Case{hardware(2, 0), 2},
                          Case{hardware(-4, 2), 16}, Case{hardware(20, 4), 16}}) {
        const auto catalog = SensorCatalog::build(candidates, c.machine, *f.reader);
        std::vector<std::string> cores;
        for (const auto& s : catalog.sensors)
            if (s.category == C::cpu && s.name.find("Core") != std::string::npos) cores.push_back(s.key);
        ASSERT_EQ(cores.size(), c.cores);
        // The first ones in file order stay.
        for (size_t i = 0; i < c.cores; ++i) EXPECT_EQ(cores[i], "Tc" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        const auto keys = keysOf(catalog.sensors);
        for (const char* always : {"TC0D", "TR13", "Tl01"})
            EXPECT_NE(std::find(keys.begin(), keys.end(), always), keys.end()) << always;
    }
}

// Four readable Tg rows and one unreadable one share the GPU cores. Two Tm banks share the memory,
// and the plain "GPU Die" keeps its name. Each case has 7 sensors: the unreadable Tgxx is dropped.
TEST(SensorCatalogBuild, NamesGPUClustersAndMemoryBanksFromTheMachine) {
    FakeSensors f;
    auto candidates = readableRows(f, "Tg", 4, "GPU Cluster", C::gpu, Dynamic::gpuCluster);
    auto banks = readableRows(f, "Tm", 2, "Memory", C::memory, Dynamic::memoryBank);
    candidates.insert(candidates.end(), banks.begin(), banks.end());
    candidates.push_back({"Tgxx", "GPU Cluster 5", C::gpu, Dynamic::gpuCluster});  // no reading: not counted
    candidates.push_back({"TG0D", "GPU Die", C::gpu});
    f.smcKey("TG0D", 50);

    // Gives the name a key has in the candidate list, used where the expected name is the file's
    // own.
    const auto fileName = [&](const std::string& key) {
        for (const auto& c : candidates)
            if (c.key == key) return c.name;
        return std::string();
    };
    struct Case {
        int64_t gpuCores;
        uint64_t memory;
        const char* cluster;
        const char* bank;
    };
    // The cases expect core counts divided by the four readable clusters and rounded down to at
    // least 1: 10/4 gives 2, while 2/4 and 1/4 give 1. A zero or negative core count keeps the
    // file names. Memory is split over two banks in whole GiB, at least 1: 16 GiB gives 8, 17.5
    // GiB gives 8, 1 GiB, 0 and just under 3 GiB give 1, and 64 GiB gives 32.
    const Case cases[] = {
        {10, 16 * GiB, "GPU Cluster (2 Cores)", "Memory Bank (8GB)"},
        {2, 17 * GiB + GiB / 2, "GPU Cluster (1 Cores)", "Memory Bank (8GB)"},
        {4, GiB, "GPU Cluster (1 Cores)", "Memory Bank (1GB)"},
        {1, 0, "GPU Cluster (1 Cores)", "Memory Bank (1GB)"},
        {0, 3 * GiB - 1, nullptr, "Memory Bank (1GB)"},
        {-3, 64 * GiB, nullptr, "Memory Bank (32GB)"},
    };
    for (const auto& c : cases) {
        const auto catalog = SensorCatalog::build(candidates, hardware(0, 0, c.gpuCores, c.memory), *f.reader);
        for (const auto& s : catalog.sensors) {
            if (s.key.starts_with("Tg")) {
                EXPECT_EQ(s.name, c.cluster ? std::string(c.cluster) : fileName(s.key)) << c.gpuCores << " " << s.key;
            } else if (s.key.starts_with("Tm")) {
                EXPECT_EQ(s.name, c.bank) << c.memory;
            } else {
                EXPECT_EQ(s.name, "GPU Die");
            }
        }
        EXPECT_EQ(catalog.sensors.size(), 7u);
    }
}

// The expected list puts cpu, cpuRelative, gpu and battery first and hardDrive last. The other
// categories sit between them in alphabetical order of their raw names. Within a category, names
// compare in natural order ignoring case, so "Core 2" precedes "Core 10" and "battery" precedes
// "Battery 1".
TEST(SensorCatalog, DisplayOrder) {
    const std::vector<Sensor> input{
        {"TH0a", "SSD", C::hardDrive},          {"TW0P", "Airport", C::wireless},
        {"TA0P", "Ambient", C::enclosure},      {"TB1T", "Battery 1", C::battery},
        {"Tc10", "Core 10", C::cpu},            {"Tc02", "Core 2", C::cpu},
        {"TL0P", "LCD", C::lcd},                {"TB0T", "battery", C::battery},
        {"TX01", "Same", C::pci},               {"TX02", "Same", C::pci},
        {"TN01", "Bridge", C::northBridge},     {"TR01", "Proximity", C::cpuRelative},
        {"Tg05", "GPU", C::gpu},                {"TM01", "Memory", C::memory},
        {"TO01", "Optical", C::optical},        {"TP01", "Palm", C::palmRest},
        {"TS01", "Supply", C::powerSupply},     {"TT01", "Thunderbolt", C::thunderbolt},
        {"TY01", "Board", C::logicBoard},
    };
    EXPECT_EQ(keysOf(SensorCatalog::displayOrdered(input)),
              (std::vector<std::string>{"Tc02", "Tc10", "TR01", "Tg05", "TB0T", "TB1T", "TA0P", "TL0P", "TY01", "TM01",
                                        "TN01", "TO01", "TP01", "TX01", "TX02", "TS01", "TT01", "TW0P", "TH0a"}));
    // Equal names keep their input order either way round.
    const std::vector<Sensor> reversed{{"TX02", "Same", C::pci}, {"TX01", "Same", C::pci}};
    // Both TX sensors are named "Same", so this shows the sort is stable.
    EXPECT_EQ(keysOf(SensorCatalog::displayOrdered(reversed)), (std::vector<std::string>{"TX02", "TX01"}));
}

// Equal names get " · n" numbered in byte order of their keys, not catalogue order. So B1 is 1
// though B2 comes first, and uppercase C0 and C1 precede lowercase c0. A unique name such as
// "Ambient" gets no suffix.
TEST(SensorCatalog, DisplayNamesTellEqualNamesApart) {
    const SensorCatalog catalog{{
        {"B2", "Battery", C::battery},
        {"A1", "Ambient", C::enclosure},
        {"B1", "Battery", C::battery},
        {"B1", "Battery Gauge", C::battery},  // a later sensor with a seen key is ignored
        {"C1", "Core", C::cpu},
        {"c0", "Core", C::cpu},
        {"C0", "Core", C::cpu},
    }};
    const std::map<std::string, std::string, std::less<>> expected{
        {"A1", "Ambient"},
        {"B1", "Battery \u00B7 1"},
        {"B2", "Battery \u00B7 2"},
        {"C0", "Core \u00B7 1"},
        {"C1", "Core \u00B7 2"},
        {"c0", "Core \u00B7 3"},
    };
    EXPECT_EQ(catalog.displayNames(), expected);
    EXPECT_TRUE(SensorCatalog{}.displayNames().empty());
}

TEST(SensorCatalog, GroupsMenuKeysAndGroupFilter) {
    const SensorCatalog catalog{{
        {"TL0P", "LCD", C::lcd},
        {"TW0P", "Airport", C::wireless},
        {"Tc10", "Core 10", C::cpu},
        {"TN01", "Bridge", C::northBridge},
        {"Tc02", "Core 2", C::cpu},
        {"TX01", "Slot", C::pci},
    }};
    // Groups follow the fixed group order (cpu, then wireless, then enclosure), not first
    // appearance, which would start with enclosure. lcd and pci fold into enclosure, and
    // northBridge into cpu.
    EXPECT_EQ(catalog.groups(), (std::vector<Group>{Group::cpu, Group::wireless, Group::enclosure}));
    EXPECT_EQ(catalog.ruleMenuKeys(), (std::vector<std::string>{"Tc02", "Tc10", "TL0P", "TN01", "TX01", "TW0P"}));
    // sensorsIn keeps catalogue order, unlike the menu keys; nullopt means every sensor.
    EXPECT_EQ(keysOf(catalog.sensorsIn(Group::cpu)), (std::vector<std::string>{"Tc10", "TN01", "Tc02"}));
    EXPECT_EQ(keysOf(catalog.sensorsIn(Group::enclosure)), (std::vector<std::string>{"TL0P", "TX01"}));
    EXPECT_TRUE(catalog.sensorsIn(Group::battery).empty());
    EXPECT_EQ(catalog.sensorsIn(std::nullopt), catalog.sensors);
    EXPECT_TRUE(SensorCatalog{}.groups().empty());
}

// TA0P is absent from the rebuild yet keeps its place, and TB0T takes the rebuilt name from its
// first rebuilt entry. The new Tc01, Tc02 and TW0P are appended in display order rather than
// rebuild order.
TEST(SensorCatalog, MergingKeepsKnownPlacesAndAppendsNewSensors) {
    const SensorCatalog previous{{{"TA0P", "Ambient", C::enclosure}, {"TB0T", "Battery", C::battery}}};
    const SensorCatalog rebuilt{{
        {"Tc02", "Core 2", C::cpu},
        {"TB0T", "Battery Max", C::battery},
        {"TW0P", "Airport", C::wireless},
        {"Tc01", "Core 1", C::cpu},
        {"TB0T", "Battery Again", C::battery},
    }};
    const SensorCatalog expected{{
        {"TA0P", "Ambient", C::enclosure},
        {"TB0T", "Battery Max", C::battery},
        {"Tc01", "Core 1", C::cpu},
        {"Tc02", "Core 2", C::cpu},
        {"TW0P", "Airport", C::wireless},
    }};
    const auto merged = SensorCatalog::merged(previous, rebuilt);
    EXPECT_EQ(merged, expected);
    // The menu is always in display order, even when the catalogue is not.
    EXPECT_EQ(merged.ruleMenuKeys(), (std::vector<std::string>{"Tc01", "Tc02", "TB0T", "TA0P", "TW0P"}));
    // With no previous catalogue all five rebuilt entries come back, the repeated TB0T included.
    // An empty rebuild leaves the previous catalogue unchanged.
    EXPECT_EQ(SensorCatalog::merged({}, rebuilt).sensors.size(), 5u);
    EXPECT_EQ(SensorCatalog::merged(previous, {}), previous);
}

// The refresh is built with a 300 s period and a 30 s first retry. A key counts as missing when a
// referenced key, here Tx99, is not in the catalogue.
TEST(SensorCatalogRefresh, RebuildsPeriodicallyAndRetriesMissingKeysWithDoublingWaits) {
    struct Step {
        double now;
        bool keyMissing;
        bool rebuild;
        double retryAfter;
    };
    const SensorKeySet catalogKeys{"TA0P", "TC0P"};
    const auto run = [&](const char* what, const std::vector<Step>& steps) {
        SensorCatalogRefresh refresh(300, 30);
        for (const auto& s : steps) {
            const SensorKeySet referenced = s.keyMissing ? SensorKeySet{"TC0P", "Tx99"} : SensorKeySet{"TC0P"};
            EXPECT_EQ(refresh.shouldRebuild(s.now, catalogKeys, referenced), s.rebuild) << what << " at " << s.now;
            EXPECT_EQ(refresh.retryInterval(), s.retryAfter) << what << " at " << s.now;
        }
    };
    run("nothing missing", {{0, false, true, 30}, {299, false, false, 30}, {300, false, true, 30},
                            {599.5, false, false, 30}, {600, false, true, 30}});
    // While Tx99 stays missing, rebuilds come at 0, 30, 90, 210, 450 and 750. The wait doubles 30,
    // 60, 120, 240 and then stops at the 300 s period.
    run("a key missing", {{0, true, true, 30},    {29, true, false, 30},   {30, true, true, 60},
                          {89, true, false, 60},  {90, true, true, 120},   {210, true, true, 240},
                          {450, true, true, 300}, {749, true, false, 300}, {750, true, true, 300}});
    // At 40 nothing is missing, so there is no rebuild and the wait falls back to 30. At 59 the
    // key is missing again but only 29 s have passed since the build at 30; at 60 it rebuilds and
    // doubles to 60.
    run("the key comes back", {{0, true, true, 30}, {30, true, true, 60}, {40, false, false, 30},
                               {59, true, false, 30}, {60, true, true, 60}});

    SensorCatalogRefresh refresh(300, 30);
    // Before any call there is no last build, and the first call always rebuilds and records its
    // time.
    EXPECT_FALSE(refresh.lastBuild());
    EXPECT_TRUE(refresh.shouldRebuild(5, catalogKeys, {}));
    EXPECT_EQ(refresh.lastBuild(), 5);
    // An empty catalogue is rebuilt on every call.
    for (double now : {6.0, 6.5, 7.0}) {
        // An empty catalogue rebuilds regardless of how little time has passed, and each rebuild
        // moves lastBuild to now.
        EXPECT_TRUE(refresh.shouldRebuild(now, {}, {}));
        EXPECT_EQ(refresh.lastBuild(), now);
    }
}
