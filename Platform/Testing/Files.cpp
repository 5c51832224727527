#include "Platform/Testing/Files.h"

#include <fstream>
#include <stdexcept>

namespace zel::testing {

std::string readFile(const std::filesystem::path& path) {
    // Whole blocks: the tests read settings files of many megabytes, which a
    // byte at a time took most of their time in the sanitized build.
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace zel::testing
