#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zel::machine::sim {

// Who is at the other end of a connected Unix socket, as the kernel recorded
// it when the peer connected.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<PeerCredentials> peerCredentials(int socketFd);

// The resolved path of a running process's executable; absent when it cannot
// be read (the process is gone or belongs to someone we may not inspect).
std::optional<std::string> executableOf(pid_t pid);

// Who may write SMC keys. Every condition that is set must hold; with none
// set, nobody may write.
struct WriterPolicy {
    std::optional<std::string> executable;  // resolved path
    std::optional<uid_t> uid;

    bool allows(const PeerCredentials& peer) const;
    std::string describe() const;
};

}  // namespace zel::machine::sim
