/*
 * Shared helpers for the machine-simulation tests: a small valid profile document to vary, loading
 * a built-in profile by name, turning a key's text into its code, and reading a key's value as a
 * number. The number comes through the Machine's own keyInfo and read calls, decoded by the codec
 * with the type keyInfo reports.
 */
#pragma once

#include "MachineSim/Core/Machine.h"
#include "MachineSim/Core/MachineProfile.h"

namespace zel::machine::sim::test {

// A small valid profile document to vary in tests.
inline Json smallProfileDocument() {
    return json::parse(R"({
      "name": "small",
      "smc": {
        "fanValueType": "flt ",
        "forcedMode": "modeKey",
        "modeKeys": ["Md"],
        "testModeKey": true,
        "fans": [ { "min": 1000, "max": 5000 } ],
        "firmware": { "coolC": 50, "hotC": 90, "rampRPMPerSecond": 500 },
        "keys": [ { "key": "MSSD", "type": "si8 ", "value": 5 } ]
      },
      "thermal": {
        "ambientC": 20, "load": 0.1, "noiseC": 0.2, "sensorType": "flt ",
        "sensors": [ { "key": "Tp01", "idleRiseC": 10, "loadRiseC": 60, "fanCooling": 1.5,
                       "timeConstantS": 5, "drivesFans": true } ]
      }
    })");
}

inline MachineProfile builtIn(std::string_view name) { return MachineProfile::load(resolveProfile(name)); }

// Callers pass only well-formed key text, since the keyCode result is taken without a check.
inline uint32_t code(std::string_view text) { return *keyCode(text); }

// A key's value as a number, through the machine's own SMC surface.
inline std::optional<double> number(const Machine& m, std::string_view key);

}  // namespace zel::machine::sim::test

#include "MachineSim/Core/ValueCodec.h"

inline std::optional<double> zel::machine::sim::test::number(const Machine& m, std::string_view key) {
    const auto info = m.keyInfo(code(key));
    const auto value = m.read(code(key));
    // A set result from either call gives none, so a key that is missing and one that cannot be
    // read look alike to the test.
    if (info.result || value.result) return std::nullopt;
    return codec::decode(info.info.type, value.bytes);
}
