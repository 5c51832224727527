#include "Platform/Foundation/TrustedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zel {

namespace {

// What is wrong with the folder `st` describes, as one phrase; empty when
// nothing is. `last`: the folder itself rather than one on the way to it.
std::string folderFault(const struct stat& st, std::initializer_list<uid_t> owners, bool last) {
    const bool owned = std::find(owners.begin(), owners.end(), st.st_uid) != owners.end();
    if (!owned && (last || st.st_uid != 0)) return "is owned by uid " + std::to_string(st.st_uid);
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && (last || !(st.st_mode & S_ISVTX))) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("may be written by other users (mode ") + mode + ")";
    }
    return {};
}

TrustedFolder refusedFolder(std::string reason, int error = 0) {
    return TrustedFolder{FileDescriptor(), std::move(reason), error};
}

}  // namespace

TrustedFolder openTrustedFolder(const std::string& path, std::initializer_list<uid_t> owners,
                                std::optional<mode_t> createMode) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Without symbolic links (refused below) a lexical ".." is the real one.
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec) return refusedFolder("cannot be found: " + ec.message());
    std::vector<std::string> names;
    for (const auto& part : absolute.relative_path())
        if (!part.empty()) names.push_back(part.string());

    // Walked by descriptor, one name at a time from the root: what each
    // check looked at is what the next step and the caller go through.
    FileDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int openError = errno;
    fs::path walked = "/";
    for (size_t i = 0;; ++i) {
        const bool last = i == names.size();
        const auto said = [&](const std::string& fault, int error = 0) {
            return refusedFolder(last ? fault : "lies in " + walked.string() + ", which " + fault, error);
        };
        if (!folder) return said(std::string("cannot be opened: ") + std::strerror(openError), openError);
        struct stat st {};
        if (::fstat(folder.get(), &st) != 0) return said(std::string("cannot be examined: ") + std::strerror(errno));
        if (auto fault = folderFault(st, owners, last); !fault.empty()) return said(fault);
        if (last) return TrustedFolder{std::move(folder), {}, 0};
        const bool lastName = i + 1 == names.size();
        const auto open = [&] {
            return FileDescriptor(
                ::openat(folder.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        };
        FileDescriptor next = open();
        openError = errno;
        // Made here, in the folder just checked: whoever may add a name to
        // it is trusted already.
        if (!next && openError == ENOENT && createMode) {
            if (::mkdirat(folder.get(), names[i].c_str(), lastName ? *createMode : 0755) == 0 || errno == EEXIST) {
                next = open();
                openError = errno;
            } else {
                openError = errno;
            }
        }
        walked /= names[i];
        if (!next && (openError == ELOOP || openError == ENOTDIR)) {
            const std::string fault = "is not a folder (a symbolic link or another file)";
            return refusedFolder(lastName ? fault : "lies in " + walked.string() + ", which " + fault);
        }
        folder = std::move(next);
    }
}

std::string untrustedFolderReason(const std::string& path, std::initializer_list<uid_t> owners) {
    return openTrustedFolder(path, owners).reason;
}

}  // namespace zel
