#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/IPC/PeerCredentials.h"

namespace zel {

// Which programs may talk to the helper. The helper drives the fans as a
// privileged daemon, so a client is admitted only when the kernel's record
// of it (the process that connected, its executable resolved through /proc)
// names exactly one of these executables, and each of its messages is acted
// on only when the kernel vouches that its writer held the client group;
// nothing a client says about itself counts. Started through a symlink, a
// program is still the file the link leads to.
//
// The group stands in for a code signature: the application is installed
// set-group-ID to a group nobody is a member of, so only a process started
// from that file holds it, and such a process runs in the loader's
// secure-execution mode (no preloaded or substituted libraries) and cannot
// be attached to by its user. A program that was not started that way
// cannot claim the group, nor can anything it wrote before it became the
// allowed program.
//
// The executables are the application fixed when the project was built,
// plus those named in ZEL_HELPER_ALLOWED_CLIENTS (colon-separated absolute
// paths); the group is ZEL_HELPER_CLIENT_GROUP (a name or a number), else the
// one fixed when the project was built. Both variables belong to the
// helper's own environment, so only whoever launches the privileged helper
// can set them: the installer or service manager, the run script, and tests
// that admit their own client program. A client cannot reach them.
class ClientAllowList {
public:
    static constexpr std::string_view environmentVariable = "ZEL_HELPER_ALLOWED_CLIENTS";
    static constexpr std::string_view groupVariable = "ZEL_HELPER_CLIENT_GROUP";

    // Relative or empty entries are dropped: what they name would depend on
    // the helper's working folder. Entries that exist are resolved to their
    // real path, since the kernel reports the client's executable that way.
    // Without a group nobody is admitted.
    ClientAllowList(const std::vector<std::string>& executables, std::optional<gid_t> group);

    // The build-time client and the colon-separated `extra` list (may be
    // null); the group named by `group` (a name or a number; null or empty:
    // the build-time group), absent when no such group exists.
    static ClientAllowList make(std::string_view buildTimeClient, const char* extra, const char* group = nullptr);
    // The build-time client and group, and this process's variables.
    static ClientAllowList fromEnvironment();
    // A group name or number as the system knows it.
    static std::optional<gid_t> resolveGroup(std::string_view nameOrNumber);

    // At connect: the client runs an allowed executable.
    bool admits(const ipc::PeerCredentials& peer) const;
    // For every message: its writer held the client group when it wrote it.
    bool vouchedBy(gid_t writerGroup) const { return group_ && writerGroup == *group_; }

    const std::vector<std::string>& executables() const { return executables_; }
    const std::optional<gid_t>& group() const { return group_; }
    // What the group was given as, for messages.
    const std::string& groupName() const { return groupName_; }

private:
    std::vector<std::string> executables_;
    std::optional<gid_t> group_;
    std::string groupName_;
};

}  // namespace zel
