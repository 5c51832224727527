#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "SMCKit/FanLimits.h"

namespace zel {

// Each fan's limits as the helper first read them, kept on disk while the
// helper may have changed the fans, so that a helper started after one that
// died without handing back takes the true minimum and not the raised one.
// The folder belongs to the helper alone (0700, its own user) and the file is
// 0600. The folder is opened as the machine's is (openTrustedFolder: every
// folder from the root checked, no link, nobody else may write) and worked
// in through that descriptor only; a folder that fails is never used.
class OriginalLimitsStore {
public:
    // Set only by whoever launches the helper (service manager, tests).
    static constexpr std::string_view environmentVariable = "ZEL_HELPER_STATE_DIR";
    static constexpr std::string_view defaultDirectory = "/var/lib/com.brennick.Zel.Helper";
    static constexpr std::string_view fileName = "original-limits.json";

    explicit OriginalLimitsStore(std::string directory);
    // ZEL_HELPER_STATE_DIR when it holds an absolute path, else the default.
    static std::string directoryFromEnvironment();

    struct Loaded {
        std::map<int, FanLimits> fans;
        // Set when the file was there but could not be used; `fans` is then empty.
        std::optional<std::string> problem;
        // In the helper's own folder: the helper's to replace or remove.
        // False when the folder was refused, whose files are left alone.
        bool owned = true;
    };
    // Absent when no limits are kept (the fans were left as found).
    std::optional<Loaded> load() const;
    // Replaces what is kept, atomically. Throws std::runtime_error.
    void save(const std::map<int, FanLimits>& fans);
    // Throws std::runtime_error when the file stays.
    void clear();

    const std::string& directory() const { return directory_; }
    std::string filePath() const;

private:
    std::string directory_;
};

}  // namespace zel
