#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace zel::ipc {

// Who is at the other end, as the kernel reported it when the connection
// was made; executablePath is empty when it could not be resolved. The
// executable's device and inode tell a file replaced under the same path.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string executablePath;
    dev_t executableDevice = 0;
    ino_t executableInode = 0;
};

// What the kernel says about the process at the other end of a connected
// Unix socket, and about the writers of what it reads. Inside the IPC layer.

// The process that connected the socket, with its executable resolved
// through /proc (or, without `withExecutable`, its ids only).
std::optional<PeerCredentials> peerCredentials(int fd, bool withExecutable = true);
// A process handle (pidfd) of the process that connected the socket, or -1
// when the kernel gives none. Close-on-exec; the caller owns it.
int peerProcessHandle(int fd, pid_t pid);
// Fills in the executable of `peer.pid` as /proc shows it now (cleared when
// it cannot be resolved).
void resolveExecutable(PeerCredentials& peer);
// The executable's path alone, one system call: enough to turn a process
// away, never to let one in (it is read before the process is held).
void resolveExecutablePath(PeerCredentials& peer);
// Has the kernel record who wrote each read's bytes (SO_PASSCRED, and a
// process handle of the writer where the kernel has SO_PASSPIDFD). With
// this on, the kernel also never mixes two writers' bytes in one read.
void enableCredentialPassing(int fd);
// Whether the process behind a pidfd has ended.
bool processEnded(int processHandle);
// Whether two pidfds stand for the same process; absent when the kernel
// cannot tell (process handles that are not pidfs inodes).
std::optional<bool> sameProcess(int a, int b);

}  // namespace zel::ipc
