#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zel::testing {

// A file's whole content, byte for byte; empty when it cannot be read (yet).
std::string readFile(const std::filesystem::path& path);

// Replaces a file's content with `bytes`; throws std::runtime_error when it
// cannot, so a test never goes on with a fixture it did not write.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zel::testing
