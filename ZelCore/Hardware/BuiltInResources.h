#pragma once

#include <span>
#include <string_view>

namespace zel::builtin {

// One file of the core module's resources, compiled into the program.
struct BuiltInResource {
    std::string_view name;   // "Resources/<file name>"
    std::string_view bytes;
};

// Generated at build time from ZelCore/Hardware/resources.
std::span<const BuiltInResource> resources();

}  // namespace zel::builtin
