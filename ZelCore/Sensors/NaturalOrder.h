#pragma once

#include <string_view>

namespace zel {

// The order in which people expect names listed: letters compared without
// regard to case (case only breaks an otherwise exact tie) and runs of
// digits read as numbers, so "Core 2" comes before "Core 10". Negative,
// zero or positive, like strcmp. Safe from any thread.
int localizedStandardCompare(std::string_view a, std::string_view b);

}  // namespace zel
