/*
 * Unpacks a ustar archive held in memory into a new folder, one 512-byte header at a time. For
 * each header it checks the checksum, the magic and the name. safeName reduces the name to a path
 * below the destination. The member's data, padded to whole blocks, is then written as a new file,
 * or a folder is made; any other member type throws UpdateError. The loop stops only at an
 * all-zero block.
 */
#include "ZelApp/Core/Updates/Archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "ZelApp/Core/Updates/Appcast.h"

namespace zel::update {
namespace {

constexpr size_t block = 512;

// A text field ends at its first NUL, or fills its whole width when it has none.
std::string field(std::span<const uint8_t> header, size_t offset, size_t length) {
    std::string s(reinterpret_cast<const char*>(header.data() + offset), length);
    return s.substr(0, s.find('\0'));
}

// Leading spaces are skipped, and a NUL or a space ends the digits. A value that would pass 64
// bits is refused before the multiply.
uint64_t octal(std::span<const uint8_t> header, size_t offset, size_t length) {
    uint64_t value = 0;
    bool digits = false;
    for (size_t i = offset; i < offset + length; ++i) {
        const char c = static_cast<char>(header[i]);
        if (c == ' ' && !digits) continue;
        if (c == '\0' || c == ' ') break;
        if (c < '0' || c > '7') throw UpdateError("The update archive is damaged.");
        if (value > (UINT64_MAX >> 3)) throw UpdateError("The update archive is damaged.");
        value = value * 8 + static_cast<uint64_t>(c - '0');
        digits = true;
    }
    return value;
}

// Example: "./bin/app" gives "bin/app" and "./" gives an empty path, while "/x" and "a/../b" are
// refused.
std::filesystem::path safeName(const std::string& name) {
    if (name.empty() || name.front() == '/') throw UpdateError("The update archive names a place outside the update.");
    std::filesystem::path out;
    for (const auto& part : std::filesystem::path(name)) {
        if (part == "..") throw UpdateError("The update archive names a place outside the update.");
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;  // empty for the archive's own top folder
}

}  // namespace

void extractArchive(std::span<const uint8_t> archive, const std::filesystem::path& destination) {
    namespace fs = std::filesystem;
    if (fs::exists(destination)) throw UpdateError("The update could not be unpacked.");
    fs::create_directories(destination);
    size_t at = 0;
    bool ended = false;
    while (at + block <= archive.size()) {
        const auto header = archive.subspan(at, block);
        // An all-zero header marks the end, and any bytes after it are ignored.
        if (std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; })) {
            ended = true;
            break;
        }
        uint64_t sum = 0;
        // The checksum is the byte sum of the header with its own eight-byte field counted as
        // spaces.
        for (size_t i = 0; i < block; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
        if (sum != octal(header, 148, 8)) throw UpdateError("The update archive is damaged.");
        if (field(header, 257, 5) != "ustar") throw UpdateError("The update archive is not in a known format.");
        std::string name = field(header, 0, 100);
        // A non-empty prefix field holds the leading folders of a long name.
        if (const auto prefix = field(header, 345, 155); !prefix.empty()) name = prefix + "/" + name;
        const fs::path relative = safeName(name);
        const char type = static_cast<char>(header[156]);
        const uint64_t size = octal(header, 124, 12);
        const uint64_t mode = octal(header, 100, 8);
        at += block;
        // Data is padded to whole blocks, so a 1000-byte file takes 1024 bytes.
        const uint64_t padded = (size + block - 1) / block * block;
        if (padded > archive.size() - at) throw UpdateError("The update archive ends early.");
        const fs::path target = destination / relative;
        // Only a folder entry may name the top folder itself.
        if (relative.empty() && type != '5') throw UpdateError("The update archive is damaged.");
        if (type == '5') {
            fs::create_directories(target);
        } else if (type == '0' || type == '\0') {
            fs::create_directories(target.parent_path());
            // O_EXCL refuses a name that is already unpacked, and O_NOFOLLOW refuses a link as the
            // final part. Any execute bit in the header's mode gives 0755, otherwise 0644.
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                  (mode & 0111) ? 0755 : 0644);
            if (fd < 0) throw UpdateError("The update could not be unpacked.");
            size_t written = 0;
            // write may take fewer bytes than asked, so the loop runs until all size bytes are
            // out.
            while (written < size) {
                const ssize_t n = ::write(fd, archive.data() + at + written, size - written);
                if (n <= 0) {
                    ::close(fd);
                    throw UpdateError("The update could not be unpacked.");
                }
                written += static_cast<size_t>(n);
            }
            if (::fsync(fd) != 0 || ::close(fd) != 0) throw UpdateError("The update could not be unpacked.");
        } else {
            throw UpdateError("The update contains something other than files and folders.");
        }
        at += padded;
    }
    // Running out of bytes before the all-zero block means the archive is cut short.
    if (!ended) throw UpdateError("The update archive ends early.");
}

}  // namespace zel::update
