#include "RemoteControl/SensorPresentation.h"

#include <array>
#include <utility>

#include "RemoteControl/SensorID.h"
#include "RemoteControl/UserText.h"

namespace zel::SensorPresentation {

std::string title(std::string_view id, const std::map<std::string, std::string>& names) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> builtIn{{
        {sensorID::always, "Always"},
        {sensorID::any, "Hottest sensor"},
        {sensorID::cpuAverage, "Average CPU"},
        {sensorID::cpuHighest, "Highest CPU"},
    }};
    // The built-in ids are matched before the prefix comes off, so a sensor
    // whose key happens to be "any" is still shown as that sensor.
    for (const auto& [builtInID, text] : builtIn)
        if (id == builtInID) return std::string(text);

    const std::string_view key = sensorID::sensorKey(id).value_or(id);

    if (const auto it = names.find(std::string(key)); it != names.end() && !isBlankText(it->second)) return it->second;
    return "Temperature sensor (" + std::string(key) + ")";
}

}  // namespace zel::SensorPresentation
