#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/IPC/Connection.h"

namespace zel {

// Which programs may talk to the helper. The helper drives the fans as a
// privileged daemon, so a client is admitted only when the kernel's record
// of it (the process that connected, its executable resolved through /proc)
// names exactly one of these executables; nothing it says about itself
// counts. The service asks again for every message, of the process that
// wrote it. Started through a symlink, a program is still the file the link
// leads to.
//
// The list is the application executable fixed when the project was built,
// plus those named in ZEL_HELPER_ALLOWED_CLIENTS (colon-separated absolute
// paths). That variable belongs to the helper's own environment, so only
// whoever launches the privileged helper can set it: the installer or
// service manager, the run script, and tests that admit their own client
// program. A client cannot reach it.
class ClientAllowList {
public:
    static constexpr std::string_view environmentVariable = "ZEL_HELPER_ALLOWED_CLIENTS";

    // Relative or empty entries are dropped: what they name would depend on
    // the helper's working folder. Entries that exist are resolved to their
    // real path, since the kernel reports the client's executable that way.
    explicit ClientAllowList(const std::vector<std::string>& executables);

    // The build-time client and the colon-separated `extra` list (may be null).
    static ClientAllowList make(std::string_view buildTimeClient, const char* extra);
    // The build-time client and this process's ZEL_HELPER_ALLOWED_CLIENTS.
    static ClientAllowList fromEnvironment();

    bool admits(const ipc::PeerCredentials& peer) const;
    const std::vector<std::string>& executables() const { return executables_; }

private:
    std::vector<std::string> executables_;
};

}  // namespace zel
