/*
 * Replaces a file's content by writing a uniquely named temporary beside it, flushing it and
 * renaming it over the target, all through a descriptor of the folder. writeFileAtomically opens
 * the parent folder and hands over to writeFileAtomicallyIn. removeStaleTemporaries recognises the
 * names built from the same prefix and suffix. createFolders makes a path's folders one level at a
 * time. Each failure becomes a std::system_error naming the step and the path.
 */
#include "Platform/Foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "Platform/Foundation/FileDescriptor.h"
#include "Platform/Foundation/Uuid.h"

namespace zel {

namespace {

// The code defaults to errno as it stands at the call, so a caller passes one only when no system
// call set it, as createFolders does with ENOTDIR.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error = errno) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

constexpr std::string_view temporarySuffix = ".tmp";

// For a target "state.json" the temporaries are named ".state.json.<id>.tmp": hidden, and tied to
// that one file name.
std::string temporaryPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + "."; }

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // A bare file name has an empty parent path, so the current folder is opened instead; the
    // descriptor only names entries, so O_PATH is enough.
    const FileDescriptor folder(
        ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) fail("cannot create a file beside", path);
    writeFileAtomicallyIn(folder.get(), path.filename().string(), bytes, mode, path);
}

void writeFileAtomicallyIn(int folder, std::string_view name, std::string_view bytes, mode_t mode,
                           const std::filesystem::path& shownPath) {
    // A random name opened exclusively and without following links: nothing
    // placed beside the file beforehand can redirect the write.
    const std::string temporaryName =
        temporaryPrefix(std::string(name)) + Uuid::random().lower() + std::string(temporarySuffix);
    const std::filesystem::path temporary = shownPath.parent_path() / temporaryName;
    const std::string target(name);
    // O_EXCL makes the open fail rather than reuse an existing name, and `mode` applies because
    // the file is created here.
    FileDescriptor fd(
        ::openat(folder, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) fail("cannot create a file beside", shownPath);
    try {
        // write may take fewer bytes than asked; the loop moves past what was written and retries
        // after a signal interruption.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("cannot write", temporary);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        if (::fsync(fd.get()) != 0) fail("cannot flush", temporary);
        // release hands the descriptor to close so its owner does not close it again, and close is
        // checked because it can report a failed write.
        if (::close(fd.release()) != 0) fail("cannot close", temporary);
        // Both names are in the same folder, so the rename replaces the target in one step:
        // readers see the old file or the new one.
        if (::renameat(folder, temporaryName.c_str(), folder, target.c_str()) != 0) fail("cannot replace", shownPath);
    } catch (...) {
        ::unlinkat(folder, temporaryName.c_str(), 0);
        throw;
    }
    // The rename itself must survive a crash too.
    const FileDescriptor flushed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The folder is reopened for reading because the descriptor passed in may be an O_PATH one,
    // which cannot be flushed; a failure here goes unreported.
    if (flushed.get() >= 0) ::fsync(flushed.get());
}

void removeStaleTemporaries(const std::filesystem::path& path) {
    const std::string prefix = temporaryPrefix(path);
    std::error_code ec;
    std::filesystem::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(), ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + temporarySuffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(temporarySuffix))
            continue;
        const std::string_view middle =
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - temporarySuffix.size());
        const auto id = Uuid::parse(middle);
        // Only the lowercase id form that writeFileAtomically produces matches; an id spelled any
        // other way leaves the file alone.
        if (!id || id->lower() != middle) continue;
        ::unlink(it->path().c_str());
    }
}

void createFolders(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        // EEXIST also covers a file of that name, so the existing entry must be checked to be a
        // folder.
        if (::mkdir(at.c_str(), mode) == 0) continue;
        if (errno != EEXIST) fail("cannot create the folder", at);
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0) fail("cannot inspect", at);
        if (!S_ISDIR(info.st_mode)) fail("not a folder:", at, ENOTDIR);
    }
}

}  // namespace zel
