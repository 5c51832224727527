/*
 * The builders feed each other: curve() and rule() go into profile(), and all of them plus
 * preferences() go into settings(). uuid() gives each record a distinct identifier from a small
 * number. roundTrip() is the full path of writing, turning into text, parsing and reading that the
 * tests check. PrintTo lets GoogleTest show curve points readably in failure messages.
 */
#pragma once

// Records shared by the tests: small, fully populated, and built so that
// every optional member is present somewhere.

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Foundation/Json.h"
#include "RemoteControl/ControlJson.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/FanCurve.h"
#include "RemoteControl/FanProfile.h"

namespace zel {

// GoogleTest finds PrintTo by argument-dependent lookup, so it must sit in the namespace of
// FanCurvePoint.
inline void PrintTo(const FanCurvePoint& p, std::ostream* os) {
    *os << "(" << p.temperatureCelsius << " °C, " << p.percent << " %)";
}

}  // namespace zel

namespace zel::samples {

inline Uuid uuid(int n) {
    // Only byte 15 varies, holding n cut to eight bits, so uuid(1) and uuid(257) are equal.
    // Distinct ids need n within 0...255.
    std::array<uint8_t, 16> bytes{};
    bytes[15] = static_cast<uint8_t>(n);
    bytes[0] = 0xAB;
    return Uuid(bytes);
}

// The id defaults to 1, so the default curve shares uuid(1) with the command built in
// RemoteCommandTests.
inline FanCurve curve(std::vector<FanCurvePoint> points, int id = 1) {
    return FanCurve{
        .id = uuid(id), .name = "Quiet", .sensor = "cpu.highest", .enabled = true, .points = std::move(points)};
}

// Two fans with different, non-overlapping minimum and maximum speeds.
inline std::vector<FanCapability> twoFans() {
    return {{.id = 0, .name = "Left", .minimumRPM = 1000, .maximumRPM = 3000},
            {.id = 1, .name = "Right", .minimumRPM = 2000, .maximumRPM = 6000}};
}

// Sensor names of several forms, including one with a "sensor:" prefix.
inline std::vector<std::string> sensors() { return {"always", "any", "cpu.average", "cpu.highest", "sensor:TC0P"}; }

inline ControlRule rule(bool enabled = true) {
    return ControlRule{
        .sensor = "cpu.average", .fanID = 1, .thresholdCelsius = 72.5, .percent = 60, .enabled = enabled};
}

inline FanProfile profile(int id = 10) {
    // The battery curve sets powerSource and fanID, while the other curve leaves them at their
    // defaults. Both the present and the absent forms of these members are therefore written.
    FanCurve onBattery = curve({{40, 20}, {80, 100}}, 2);
    onBattery.powerSource = CoolingPowerSource::battery;
    onBattery.fanID = 0;
    return FanProfile{
        .id = uuid(id),
        .name = "Night",
        .mode = ControlMode::rules,
        .manualRPMs = {1500, 2500},
        .linkFanSpeeds = true,
        .batteryRules = {rule()},
        .powerRules = {ControlRule{.sensor = "always", .thresholdCelsius = 0, .percent = 30, .enabled = true}},
        .curves = {curve({{30, 20}, {50, 40}, {90, 100}}), onBattery},
        .rampTime = 2.5,
        .customRuleSpeeds = false,
    };
}

// Every preference kind, including values whose kind only the written form
// tells apart.
inline PreferenceMap preferences() {
    // Pairs such as integer 2 and number 2.0 differ only in how they are written, so reading must
    // keep the kind. The int64 extremes and "beyond", a double above the int64 range, test the
    // edges. The label holds non-ASCII text.
    return {
        {"linkFanSpeeds", SettingValue::boolean(true)},
        {"updateIntervalSecs", SettingValue::integer(2)},
        {"autoBoostGradualTime", SettingValue::number(2.0)},
        {"big", SettingValue::number(1e20)},
        {"tiny", SettingValue::number(0.1)},
        {"lowest", SettingValue::integer(std::numeric_limits<int64_t>::min())},
        {"highest", SettingValue::integer(std::numeric_limits<int64_t>::max())},
        {"beyond", SettingValue::number(18446744073709551615.0)},
        {"label", SettingValue::string("Fan \u201c1\u201d \u00b7 caf\u00e9")},
    };
}

// activeProfileID matches profile()'s id uuid(10), while selectedProfileID is uuid(11). The
// battery rules hold one enabled and one disabled rule.
inline ControlSettings settings() {
    return ControlSettings{
        .mode = ControlMode::manual,
        .manualRPMs = {1200, 2400},
        .preferences = preferences(),
        .batteryRules = {rule(), rule(false)},
        .powerRules = {rule()},
        .profiles = {profile()},
        .fanCurves = {curve({{40, 30}, {80, 90}})},
        .activeProfileID = uuid(10),
        .selectedProfileID = uuid(11),
    };
}

// Written, turned into text, parsed and read again.
template <class T>
T roundTrip(const T& value) {
    return fromJson<T>(json::parse(json::dump(toJson(value))));
}

}  // namespace zel::samples
