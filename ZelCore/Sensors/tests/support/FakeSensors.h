#pragma once

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/Clock.h"
#include "Platform/System/FakeSystemServices.h"
#include "SMCKit/testing/FakeSMC.h"
#include "ZelCore/Sensors/SensorReader.h"

namespace zel::testing {

inline constexpr uint8_t smcReadCommand = 5;

// Both sensor sources in memory: an SMC with temperature keys and a HID
// event system with thermal services, read through one SensorReader whose
// wall clock only moves when the test moves it.
struct FakeSensors {
    FakeSMC smcKeys;
    std::shared_ptr<platform::FakeSystemServices> system = std::make_shared<platform::FakeSystemServices>();
    std::vector<platform::ThermalService> services;
    rt::ManualClocks clocks;
    std::shared_ptr<SMC> smc = std::make_shared<SMC>(smcKeys.transport());
    std::shared_ptr<HIDThermal> hid = std::make_shared<HIDThermal>(system);
    std::shared_ptr<SensorReader> reader = std::make_shared<SensorReader>(smc, hid, clocks);

    FakeSensors() { system->setThermalServices(services); }

    // A 4-byte little-endian float key, as Apple-silicon machines keep temperatures.
    FakeSensors& smcKey(const std::string& key, double celsius) {
        const auto bits = std::bit_cast<uint32_t>(static_cast<float>(celsius));
        smcKeys.addKey(key, "flt ", {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
        return *this;
    }
    FakeSensors& hidSensor(const std::string& name, std::optional<double> celsius) {
        services.push_back({name, celsius});
        system->setThermalServices(services);
        return *this;
    }
};

}  // namespace zel::testing
