#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zel::text {

// The parts in order with `separator` between each two; "" for no parts.
std::string join(std::span<const std::string> parts, std::string_view separator);

}  // namespace zel::text
