#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/FileDescriptor.h"
#include "Platform/Foundation/TrustedFolder.h"

namespace zel::machine {

// Where the simulated machine and the service stand-ins meet: every socket of
// the platform layer lives under one folder, $ZEL_MACHINE_DIR when set (tests
// give each run its own), otherwise defaultMachineDirectory: under /run, where
// only root creates names, so no account can make the folder first.
inline constexpr const char* defaultMachineDirectory = "/run/zel-machine";
std::string machineDirectory();

// The user the kernel recorded for the peer of a connected Unix socket (who
// made it listen); absent when it cannot be read.
std::optional<uid_t> peerUser(int socketFd);

// Why a privileged client must not believe the machine answering on
// `socketFd`: empty when the machine folder is root's or this process's
// user's and nobody else may write it, and the peer is one of those two
// users; otherwise one line saying what is wrong. With `socketFd` -1, the
// folder alone is judged.
std::string machineDistrustReason(int socketFd);

// The SMC service of the simulated machine (80-byte call blocks).
std::string smcSocketPath();

// The simulated machine's operator socket (one JSON object per line), used
// by its control tool and by tests to move the machine.
std::string controlSocketPath();

// The machine's facts and system services (kernel values, registry, power
// sources, HID thermal sensors, the system log), one JSON object per line.
std::string platformSocketPath();

// The launch-daemon manager: register, unregister and status of daemons by
// property-list name, one JSON object per line.
std::string serviceManagerSocketPath();

// One request line (without its newline) to a line-speaking endpoint and its
// reply line. The whole exchange, connecting included, ends by `timeout`;
// absent when nobody answers, the peer hangs up or the reply is longer than
// `maxReply` bytes. Never blocks past the time-out, never raises SIGPIPE.
std::optional<std::string> exchangeLine(const std::string& socketPath, std::string_view request,
                                        std::chrono::milliseconds timeout, size_t maxReply = 1 << 20);

// The same exchange over a connection kept open between calls, for a caller
// that asks every few seconds for as long as it runs: a connection per
// question cost a socket, a connect and an accept each time. A connection the
// peer has closed since (a restarted machine, a one-shot server) is replaced
// once within the same time-out; one that timed out or answered out of line
// is dropped, so a late reply can never be read as the next one's. Only for
// requests that may be asked twice (reads). Thread-safe: exchanges take turns.
class LineConnection {
public:
    explicit LineConnection(size_t maxReply = 1 << 20) : maxReply_(maxReply) {}

    std::optional<std::string> exchange(const std::string& socketPath, std::string_view request,
                                        std::chrono::milliseconds timeout);
    // Ends the exchange under way at once (its socket is shut down, so the
    // wait for the reply returns) and answers every later one with nothing,
    // without waiting for the turn an exchange holds: for an owner going
    // away while another thread waits on a peer that does not answer.
    void close();

private:
    // Replaces the socket held; under shutLock_, so that close() never
    // shuts down a number already reused.
    void setSocket(FileDescriptor fd);

    std::mutex mutex_;      // the turn, held across an exchange
    std::mutex shutLock_;   // held only to change fd_ or shut it down
    std::atomic<bool> closed_{false};
    FileDescriptor fd_;
    std::string path_;
    const size_t maxReply_;
};

}  // namespace zel::machine
