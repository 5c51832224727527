// Every machine the simulator can be, sampled end to end: the real simulator
// process serves the SMC and the HID thermal sensors over its sockets, the
// shipped sensor database picks the candidates, and the sampler reads them
// on its queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "MachineSim/Core/MachineProfile.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/System/MachineSystemServices.h"
#include "ZelCore/Hardware/tests/support/TestEnvironment.h"
#include "ZelCore/Sensors/SensorSampler.h"
#include "ZelCore/Sensors/tests/support/ProfileSensors.h"

using namespace zel;
using machine::sim::MachineProfile;
using machine::testing::SimulatedMachine;
using Snapshot = SensorSampler::Snapshot;

namespace {

std::vector<std::string> keysOf(const SensorCatalog& catalog) {
    std::vector<std::string> keys;
    for (const auto& s : catalog.sensors) keys.push_back(s.key);
    return keys;
}

class SamplingEveryProfile : public ::testing::TestWithParam<std::string> {
protected:
    rt::VirtualLoop loop;

    Snapshot sample(SensorSampler& sampler, const SensorCatalog& catalog, bool rebuild) {
        std::optional<Snapshot> result;
        EXPECT_TRUE(sampler.sample(catalog, rebuild, [&](Snapshot s) { result = std::move(s); }));
        EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        return result.value_or(Snapshot{});
    }
};

}  // namespace

TEST_P(SamplingEveryProfile, ReadsEverySensorAndSkipsFailingOnes) {
    const MachineProfile profile = MachineProfile::load(machine::sim::resolveProfile(GetParam()));
    machine::testing::SimulatedMachineOptions options;
    options.profile = GetParam();
    SimulatedMachine sim(options);
    zel::testing::ScopedEnvironment machineDir("ZEL_MACHINE_DIR", sim.directory());

    // The sources as the application makes them: the machine's SMC service
    // and its platform service, found through the machine folder.
    auto system = std::make_shared<platform::MachineSystemServices>();
    const HardwareInfo hardware = HardwareInfo::current(*system);
    ASSERT_EQ(hardware.modelIdentifier, profile.platform.model);
    auto smc = std::make_shared<SMC>();
    auto hid = std::make_shared<HIDThermal>(system);
    auto reader = std::make_shared<SensorReader>(smc, hid);
    SensorSampler sampler(loop, reader, hardware);

    // Every SMC temperature of the machine, and every HID sensor that
    // reports a temperature.
    const zel::testing::ProfileSensors sensors(profile.document);
    std::set<std::string> expected = sensors.smcKeys;
    expected.insert(sensors.hidKeys.begin(), sensors.hidKeys.end());

    const Snapshot first = sample(sampler, {}, false);
    const auto keys = keysOf(first.catalog);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
    EXPECT_EQ(keys.size(), expected.size()) << "each sensor once";
    ASSERT_EQ(first.temperatures.size(), expected.size());
    for (const auto& [key, celsius] : first.temperatures) {
        EXPECT_GT(celsius, profile.thermal.ambientC - 5) << key;
        EXPECT_LT(celsius, 110) << key;
    }
    EXPECT_EQ(first.catalog.ruleMenuKeys(), keys) << "a fresh catalogue is in display order";
    for (const auto& [key, name] : first.catalog.displayNames()) EXPECT_FALSE(name.empty()) << key;

    // One key that the SMC refuses and one that reports a sentinel instead of
    // a temperature: both drop out of the readings and stay in the catalogue,
    // through a plain sample and through a rebuild alike.
    const std::string failing = profile.thermal.sensors.front().key;
    const std::string sentinel = profile.thermal.sensors.back().key;
    sim.inject({{"kind", "key"}, {"key", failing}, {"result", 132}});
    sim.inject({{"kind", "sensorStuck"}, {"key", sentinel}, {"value", -127}});
    for (const bool rebuild : {false, true}) {
        const Snapshot faulty = sample(sampler, first.catalog, rebuild);
        EXPECT_EQ(faulty.catalog, first.catalog) << "rebuild " << rebuild;
        for (const auto& key : sensors.smcKeys)
            EXPECT_EQ(faulty.temperatures.contains(key), key != failing && key != sentinel)
                << key << ", rebuild " << rebuild;
    }

    // A catalogue built while the faults last leaves them out; the next
    // rebuild after they clear takes them back in, at the end.
    const Snapshot without = sample(sampler, {}, true);
    const auto withoutKeys = keysOf(without.catalog);
    for (const auto& key : {failing, sentinel})
        EXPECT_EQ(std::count(withoutKeys.begin(), withoutKeys.end(), key), 0) << key;
    sim.clearFaults();
    const Snapshot healed = sample(sampler, without.catalog, true);
    const auto healedKeys = keysOf(healed.catalog);
    EXPECT_EQ(std::set<std::string>(healedKeys.begin(), healedKeys.end()), expected);
    EXPECT_EQ(healed.temperatures.size(), expected.size());
    EXPECT_TRUE(std::equal(withoutKeys.begin(), withoutKeys.end(), healedKeys.begin()))
        << "known sensors keep their places";
    const std::set<std::string> appended(healedKeys.begin() + withoutKeys.size(), healedKeys.end());
    EXPECT_TRUE(appended.contains(failing) && appended.contains(sentinel));
}

INSTANTIATE_TEST_SUITE_P(Profiles, SamplingEveryProfile,
                         ::testing::ValuesIn(machine::sim::builtInProfileNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
