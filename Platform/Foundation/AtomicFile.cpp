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

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error = errno) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // A random name opened exclusively and without following links: nothing
    // placed beside the file beforehand can redirect the write.
    const std::filesystem::path temporary =
        path.parent_path() / ("." + path.filename().string() + "." + Uuid::random().lower() + ".tmp");
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) fail("cannot create a file beside", path);
    try {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("cannot write", temporary);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        if (::fsync(fd.get()) != 0) fail("cannot flush", temporary);
        if (::close(fd.release()) != 0) fail("cannot close", temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace", path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself must survive a crash too.
    const FileDescriptor folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

void createFolders(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), mode) == 0) continue;
        if (errno != EEXIST) fail("cannot create the folder", at);
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0) fail("cannot inspect", at);
        if (!S_ISDIR(info.st_mode)) fail("not a folder:", at, ENOTDIR);
    }
}

}  // namespace zel
