/*
 * Asks the Linux kernel about the process behind a connected Unix socket: its ids as recorded at
 * connect time, a pidfd held so that a reused pid is not taken for it, and its executable through
 * /proc. From pidfds it also tells whether a process has ended and whether two handles name one
 * process. Lookups report failure as nullopt, -1 or cleared fields.
 */
#include "Platform/IPC/PeerCredentials.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

namespace zel::ipc {

namespace {
// Newer than some C library headers; the kernel ignores what it lacks.
#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
constexpr long pidfsMagic = 0x50494446;
}  // namespace

// On pidfs the device and inode pair identifies a process, so equal pairs mean one process.
// Descriptors elsewhere, or a failed fstatfs or fstat, give nullopt rather than a guess.
std::optional<bool> sameProcess(int a, int b) {
    struct statfs fa{}, fb{};
    if (::fstatfs(a, &fa) != 0 || ::fstatfs(b, &fb) != 0) return std::nullopt;
    if (static_cast<long>(fa.f_type) != pidfsMagic || static_cast<long>(fb.f_type) != pidfsMagic) return std::nullopt;
    struct stat sa{}, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return std::nullopt;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Both results are ignored, so on a kernel without SO_PASSPIDFD only that call fails and
// SO_PASSCRED stays on.
void enableCredentialPassing(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on);
}

std::optional<PeerCredentials> peerCredentials(int fd, bool withExecutable) {
    ucred cred{};
    socklen_t length = sizeof cred;
    // A returned length other than sizeof(ucred) counts as failure, so a partly filled struct is
    // never used.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
    PeerCredentials peer{cred.pid, cred.uid, cred.gid, {}, 0, 0};
    if (withExecutable) resolveExecutable(peer);
    return peer;
}

int peerProcessHandle(int fd, pid_t pid) {
    int handle = -1;
    socklen_t length = sizeof handle;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &handle, &length) == 0 && length == sizeof handle && handle >= 0)
        return handle;
    // Older kernels: by pid, right after the credentials were taken (a pid
    // freed and given out again within that moment would be mistaken).
    if (pid <= 0) return -1;
    const long opened = ::syscall(SYS_pidfd_open, pid, 0);
    return opened < 0 ? -1 : static_cast<int>(opened);
}

void resolveExecutable(PeerCredentials& peer) {
    peer.executablePath.clear();
    peer.executableDevice = 0;
    peer.executableInode = 0;
    const std::string link = "/proc/" + std::to_string(peer.pid) + "/exe";
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(link, ec);
    struct stat st{};
    // stat follows the link to the executable file itself, which gives its device and inode. If
    // either step fails, all three fields stay cleared.
    if (ec || ::stat(link.c_str(), &st) != 0) return;
    peer.executablePath = exe.string();
    peer.executableDevice = st.st_dev;
    peer.executableInode = st.st_ino;
}

void resolveExecutablePath(PeerCredentials& peer) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(peer.pid));
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target);
    // readlink neither terminates the string nor reports truncation, so a result that fills the
    // whole PATH_MAX buffer may be cut off and clears the path.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        peer.executablePath.clear();
        return;
    }
    peer.executablePath.assign(target, static_cast<size_t>(length));
}

bool processEnded(int processHandle) {
    pollfd p{processHandle, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n != 0;  // readable once it has exited; an error counts as ended
}

}  // namespace zel::ipc
