#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zel::SensorPresentation {

// The title shown for a sensor id ("always", "any", "cpu.average",
// "cpu.highest" or "sensor:" and a sensor key). `names` maps sensor keys to
// their display names.
std::string title(std::string_view id, const std::map<std::string, std::string>& names);

}  // namespace zel::SensorPresentation
