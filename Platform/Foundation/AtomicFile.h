#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace zel {

// Writes `bytes` to a new file beside `path` (created with `mode`, less the
// umask), flushes it to disk, renames it over `path` and flushes the folder:
// a crash leaves the old content or the new one, never a mix. On failure the
// temporary file is removed and std::system_error names the step and file.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);
// The same for the file `name` in a folder held open as `folder` (any
// descriptor of it, an O_PATH one included): the temporary file, the rename
// and the flush go through that descriptor only, so nothing renamed on the
// way to the folder since it was checked can send them elsewhere.
// `shownPath` is the file's path as errors name it.
void writeFileAtomicallyIn(int folder, std::string_view name, std::string_view bytes, mode_t mode,
                           const std::filesystem::path& shownPath);

// Removes the temporary files that writeFileAtomically(path, …) leaves
// beside `path` when the process dies in the middle of a write. Only names
// of exactly that form go; nothing is followed. Call it only while nothing
// else writes `path`. Failures are ignored.
void removeStaleTemporaries(const std::filesystem::path& path);

// Creates the missing folders of `folder`, each with `mode`; existing ones
// are used as they are. std::system_error when one cannot be made or a part
// of the path is not a folder.
void createFolders(const std::filesystem::path& folder, mode_t mode = 0700);

}  // namespace zel
