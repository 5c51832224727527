#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "Platform/Foundation/FileDescriptor.h"

namespace zel {

// The folder at `path`, held open (O_PATH) once every folder on the way to
// it is trusted: each one from the root down is a directory itself (a
// symbolic link is not followed), owned by root or one of `owners`, and
// writable by nobody else, since whoever may rename an entry on the way could
// put another folder in its place; a sticky folder such as /tmp may be
// writable by others, who cannot rename what they do not own there. The
// folder itself must be one of `owners`' and writable by nobody else (no
// group or other write bit, sticky or not). Otherwise `fd` is not valid and
// `reason` is one phrase saying what is wrong, e.g. "is owned by uid 65534"
// or "lies in /srv/x, which may be written by other users (mode 0777)".
// Work in the folder goes through `fd` (openat, renameat, unlinkat), so that
// what was checked is what is used.
struct TrustedFolder {
    FileDescriptor fd;
    std::string reason;
    // The errno of a folder on the way (or the folder itself) that could
    // not be opened, ENOENT when it does not exist; 0 for any other refusal.
    int error = 0;
};

// With `createMode`, folders missing on the way are made as the walk gets
// there (0755, the folder itself with `createMode`, both less the umask) and
// checked like the others.
TrustedFolder openTrustedFolder(const std::string& path, std::initializer_list<uid_t> owners,
                                std::optional<mode_t> createMode = std::nullopt);

// Why `path` is no folder to trust (openTrustedFolder's reason); empty when
// it is one.
std::string untrustedFolderReason(const std::string& path, std::initializer_list<uid_t> owners);

}  // namespace zel
