#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace zel::update {

// Unpacks an update: a POSIX (ustar) archive of plain files and folders
// into `destination`, which must not exist yet. Refuses (UpdateError)
// anything else: links, devices, extended headers, absolute names, "..",
// bad checksums, an archive that ends early. Files keep their execute bits.
void extractArchive(std::span<const uint8_t> archive, const std::filesystem::path& destination);

}  // namespace zel::update
