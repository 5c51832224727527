/*
 * Builds the helper's list of admitted clients. The constructor keeps only absolute paths,
 * resolves them and removes duplicates. make() appends a colon-separated list after the build-time
 * client and resolves the group by number or by name. fromEnvironment() feeds make() from the two
 * variables, and admits() matches a peer's executable path exactly.
 */
#include "ZelHelper/ClientAllowList.h"

#include <grp.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "HelperShared/HelperProtocol.h"

namespace zel {

namespace fs = std::filesystem;

ClientAllowList::ClientAllowList(const std::vector<std::string>& executables, std::optional<gid_t> group)
    : group_(group), groupName_(group ? std::to_string(*group) : std::string()) {
    for (const auto& entry : executables) {
        const fs::path path(entry);
        if (entry.empty() || !path.is_absolute()) continue;
        std::error_code ec;
        // canonical fails for a file that doesn't exist; such a path is then only normalised
        // lexically, so /a/./b/../c becomes /a/c.
        const fs::path real = fs::canonical(path, ec);
        std::string resolved = ec ? path.lexically_normal().string() : real.string();
        // A path that resolves the same as an earlier entry is kept once, in first-seen order.
        if (std::find(executables_.begin(), executables_.end(), resolved) == executables_.end())
            executables_.push_back(std::move(resolved));
    }
}

std::optional<gid_t> ClientAllowList::resolveGroup(std::string_view nameOrNumber) {
    if (nameOrNumber.empty()) return std::nullopt;
    gid_t number = 0;
    const auto [end, error] = std::from_chars(nameOrNumber.data(), nameOrNumber.data() + nameOrNumber.size(), number);
    // Only a string consumed wholly as a number is a gid; "12x" is looked up as a group name
    // instead.
    if (error == std::errc() && end == nameOrNumber.data() + nameOrNumber.size()) return number;
    const std::string name(nameOrNumber);
    struct group entry{};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    // A failing lookup, or no such group, yields nullopt, which admits nobody.
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->gr_gid;
}

ClientAllowList ClientAllowList::make(std::string_view buildTimeClient, const char* extra, const char* group) {
    std::vector<std::string> entries{std::string(buildTimeClient)};
    if (extra) {
        std::string_view rest(extra);
        // "a::b" yields "a", "" and "b", and "" yields one empty entry; the constructor drops the
        // empty ones.
        for (;;) {
            const size_t colon = rest.find(':');
            entries.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // A null or empty group falls back to the build-time group name.
    const std::string groupName = group && *group ? group : std::string(HelperProtocol::clientGroup);
    ClientAllowList list(entries, resolveGroup(groupName));
    // Keeps the name as given even when it resolved to no group, so messages can name it.
    list.groupName_ = groupName;
    return list;
}

ClientAllowList ClientAllowList::fromEnvironment() {
    return make(HelperProtocol::clientExecutablePath, std::getenv(std::string(environmentVariable).c_str()),
                std::getenv(std::string(groupVariable).c_str()));
}

bool ClientAllowList::admits(const ipc::PeerCredentials& peer) const {
    // An executable that could not be resolved, or that was replaced or
    // deleted since it started (the kernel then appends " (deleted)"), never
    // matches.
    if (!group_ || peer.executablePath.empty()) return false;
    return std::find(executables_.begin(), executables_.end(), peer.executablePath) != executables_.end();
}

}  // namespace zel
