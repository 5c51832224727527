#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The sensor ids a rule or a curve watches (`ControlRule::sensor`,
// `FanCurve::sensor`): the built-in ones by name, one sensor as the prefix
// followed by its key. Stored files and the remote peers carry these texts.
namespace zel::sensorID {

inline constexpr std::string_view always = "always";         // whatever the temperature
inline constexpr std::string_view any = "any";               // the hottest of all sensors
inline constexpr std::string_view cpuAverage = "cpu.average";  // the average of the CPU sensors
inline constexpr std::string_view cpuHighest = "cpu.highest";  // the hottest CPU sensor

// The built-in ids in the order they are offered.
inline constexpr std::array<std::string_view, 4> builtIn{always, any, cpuAverage, cpuHighest};

inline constexpr std::string_view sensorPrefix = "sensor:";

// The id of the one sensor with `key`.
inline std::string ofSensor(std::string_view key) { return std::string(sensorPrefix).append(key); }

// The key of a one-sensor id; none for a built-in or unknown id.
inline std::optional<std::string_view> sensorKey(std::string_view id) {
    if (!id.starts_with(sensorPrefix)) return std::nullopt;
    return id.substr(sensorPrefix.size());
}

}  // namespace zel::sensorID
