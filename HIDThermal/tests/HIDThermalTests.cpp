/*
 * Checks HIDThermal against a fake service list that each test sets. A refused list or a null
 * services object reads empty, readServices keeps service order and fills in defaults, and readAll
 * numbers battery gauges and collapses other shared names.
 */
#include <gtest/gtest.h>

#include "HIDThermal/HIDThermal.h"
#include "Platform/System/FakeSystemServices.h"

using namespace zel;
using platform::FakeSystemServices;
using platform::ThermalService;
using Readings = std::map<std::string, double, std::less<>>;

namespace {

// Each test gets a fresh fake and a reader bound to it, so later setThermalServices calls change
// what that same reader sees.
struct HIDThermalFixture : ::testing::Test {
    std::shared_ptr<FakeSystemServices> system = std::make_shared<FakeSystemServices>();
    HIDThermal hid{system};
};

}  // namespace

TEST_F(HIDThermalFixture, RefusedClientReadsNothingEveryTime) {
    system->setThermalServices(std::nullopt);
    // Reading twice shows that the empty result holds on every call, not just the first.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(hid.readServices().empty());
        EXPECT_TRUE(hid.readAll().empty());
    }
    HIDThermal withoutServices(nullptr);
    EXPECT_TRUE(withoutServices.readServices().empty());
    EXPECT_TRUE(withoutServices.readAll().empty());
}

TEST_F(HIDThermalFixture, ServicesKeepTheirOrderAndFallBacks) {
    system->setThermalServices(std::vector<ThermalService>{
        {"PMU tdie1", 41.5}, {std::nullopt, 38.0}, {"NAND CH0 temp", std::nullopt}, {"PMU tdie1", 43.0}});
    const std::vector<HIDThermal::Reading> expected{
        {"PMU tdie1", 41.5}, {"Unknown Sensor", 38.0}, {"NAND CH0 temp", 0.0}, {"PMU tdie1", 43.0}};
    EXPECT_EQ(hid.readServices(), expected);
}

TEST_F(HIDThermalFixture, NamesTheReadings) {
    struct Case {
        const char* what;
        std::vector<ThermalService> services;
        Readings expected;
    };
    // In the first case the PMU service between gauges does not advance the count, so the gauges
    // at positions 0, 2 and 3 get 0, 1 and 2.
    const Case cases[] = {
        {"battery gauges are numbered in service order",
         {{"gas gauge battery", 30.0}, {"PMU tdie1", 40.0}, {"gas gauge battery", 31.0}, {"gas gauge battery", 32.0}},
         {{"gas gauge battery 0", 30.0}, {"gas gauge battery 1", 31.0}, {"gas gauge battery 2", 32.0},
          {"PMU tdie1", 40.0}}},
        {"other shared names keep the last value",
         {{"PMU tdie1", 40.0}, {"PMU tdie1", 42.0}, {std::nullopt, 20.0}, {std::nullopt, 21.0}},
         {{"PMU tdie1", 42.0}, {"Unknown Sensor", 21.0}}},
        {"only the exact gauge name is numbered",
         {{"gas gauge battery ", 30.0}, {"Gas Gauge Battery", 31.0}},
         {{"gas gauge battery ", 30.0}, {"Gas Gauge Battery", 31.0}}},
        {"a service without an event reads 0", {{"NAND CH0 temp", std::nullopt}}, {{"NAND CH0 temp", 0.0}}},
        {"no services", {}, {}},
    };
    // One reader serves every case, which also shows that the gauge numbering from one case does
    // not carry over into the next.
    for (const auto& c : cases) {
        system->setThermalServices(c.services);
        EXPECT_EQ(hid.readAll(), c.expected) << c.what;
    }
}
