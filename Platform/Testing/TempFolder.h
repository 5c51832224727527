#pragma once

#include <filesystem>
#include <string_view>

namespace zel::testing {

// The parent for folders that hold Unix sockets: a socket path has at most
// 107 bytes, so these stay directly under /tmp whatever $TMPDIR says.
inline const std::filesystem::path socketParent{"/tmp"};

// A fresh folder of the test's own (mode 0700), removed with everything in it
// when the object goes away.
class TempFolder {
public:
    // `<prefix>XXXXXX` under the system's temporary folder ($TMPDIR, else /tmp).
    explicit TempFolder(std::string_view prefix = "zel-test-");
    // `<prefix>XXXXXX` under `parent`.
    TempFolder(std::string_view prefix, const std::filesystem::path& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace zel::testing
