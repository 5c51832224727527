#include "ZelHelper/ClientAllowList.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "HelperShared/HelperProtocol.h"

namespace zel {

namespace fs = std::filesystem;

ClientAllowList::ClientAllowList(const std::vector<std::string>& executables) {
    for (const auto& entry : executables) {
        const fs::path path(entry);
        if (entry.empty() || !path.is_absolute()) continue;
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        std::string resolved = ec ? path.lexically_normal().string() : real.string();
        if (std::find(executables_.begin(), executables_.end(), resolved) == executables_.end())
            executables_.push_back(std::move(resolved));
    }
}

ClientAllowList ClientAllowList::make(std::string_view buildTimeClient, const char* extra) {
    std::vector<std::string> entries{std::string(buildTimeClient)};
    if (extra) {
        std::string_view rest(extra);
        for (;;) {
            const size_t colon = rest.find(':');
            entries.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return ClientAllowList(entries);
}

ClientAllowList ClientAllowList::fromEnvironment() {
    return make(HelperProtocol::clientExecutablePath, std::getenv(std::string(environmentVariable).c_str()));
}

bool ClientAllowList::admits(const ipc::PeerCredentials& peer) const {
    // An executable that could not be resolved, or that was replaced or
    // deleted since it started (the kernel then appends " (deleted)"), never
    // matches.
    if (peer.executablePath.empty()) return false;
    return std::find(executables_.begin(), executables_.end(), peer.executablePath) != executables_.end();
}

}  // namespace zel
