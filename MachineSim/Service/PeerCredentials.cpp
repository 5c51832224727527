/*
 * Reads the peer's pid, uid and gid that the kernel records on a connected Unix socket
 * (SO_PEERCRED) and resolves a process's executable through /proc/<pid>/exe. WriterPolicy combines
 * an optional uid check and an optional executable check to decide who may write.
 */
#include "MachineSim/Service/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace zel::machine::sim {

std::optional<PeerCredentials> peerCredentials(int socketFd) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    // A short result is treated as no credentials.
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::optional<std::string> executableOf(pid_t pid) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink does not NUL-terminate, so `n` alone gives the length.
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

bool WriterPolicy::allows(const PeerCredentials& peer) const {
    if (!executable && !uid) return false;
    if (uid && peer.uid != *uid) return false;
    if (executable) {
        // A replaced binary reads back with " (deleted)" appended and so no
        // longer matches, which is what we want.
        const auto exe = executableOf(peer.pid);
        if (!exe || *exe != *executable) return false;
    }
    return true;
}

std::string WriterPolicy::describe() const {
    if (!executable && !uid) return "nobody";
    std::string text;
    if (executable) text = "executable " + *executable;
    // Example with both conditions set: "executable P with uid 0".
    if (uid) text += (text.empty() ? "" : " with ") + std::string("uid ") + std::to_string(*uid);
    return text;
}

}  // namespace zel::machine::sim
