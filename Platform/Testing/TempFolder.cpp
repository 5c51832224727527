/*
 * Creates a uniquely named folder with mkdtemp, which fills in the trailing XXXXXX, and on
 * destruction deletes it with everything inside, ignoring any removal error.
 */
#include "Platform/Testing/TempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zel::testing {

TempFolder::TempFolder(std::string_view prefix) : TempFolder(prefix, std::filesystem::temp_directory_path()) {}

TempFolder::TempFolder(std::string_view prefix, const std::filesystem::path& parent) {
    // mkdtemp writes the chosen name into this buffer in place, so afterwards pattern holds the
    // path of the created folder.
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder like " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace zel::testing
