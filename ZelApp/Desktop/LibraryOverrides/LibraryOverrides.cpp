/*
 * Decides, from the libraryOverrides table and the releases given, which overrides keep working
 * and what is reported at start. A version belongs to a release when its first two dot-separated
 * numbers match the release's. A library counts as verified only when both the version built
 * against and the one running belong to the verified release. overrideStands and
 * libraryOverrideNotices look only at the libraries an entry relies on, so a different libdbus
 * never affects a Qt-only entry.
 */
#include "ZelApp/Desktop/LibraryOverrides/LibraryOverrides.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace zel {

namespace {

// The major and minor numbers of "6.4.2" or "6.4"; none for anything else.
std::optional<std::pair<int, int>> release(std::string_view version) {
    // For example, "6.4.2" and "6.4.0-rc1" give (6, 4) and "6.40.1" gives (6, 40). "6", "6.4x" and
    // "x.4.2" give none, since each number must parse and be followed by a dot or the end.
    int major = 0, minor = 0;
    const char* end = version.data() + version.size();
    auto [dot, error] = std::from_chars(version.data(), end, major);
    if (error != std::errc() || dot == end || *dot != '.') return std::nullopt;
    auto [after, minorError] = std::from_chars(dot + 1, end, minor);
    if (minorError != std::errc() || (after != end && *after != '.')) return std::nullopt;
    return std::pair{major, minor};
}

std::string_view libraryName(OverriddenLibrary library) { return library == OverriddenLibrary::qt ? "Qt" : "libdbus"; }

}  // namespace

const LibraryOverrideEntry& libraryOverride(LibraryOverride id) {
    // Each of the six LibraryOverride values has an entry in the table, so the search always finds
    // one.
    return *std::find_if(libraryOverrides.begin(), libraryOverrides.end(),
                         [id](const LibraryOverrideEntry& entry) { return entry.id == id; });
}

bool isOfRelease(std::string_view version, std::string_view releaseText) {
    const auto found = release(version);
    // found must hold a value, so two unparsable strings never count as a match.
    return found && found == release(releaseText);
}

bool isVerified(const LibraryRelease& library) {
    return isOfRelease(library.built, library.verified) && isOfRelease(library.running, library.verified);
}

bool overrideStands(const LibraryOverrideEntry& entry, const LibraryReleases& releases) {
    // An entry is verified when each library it relies on is verified. For example,
    // platformThemeChoice relies on Qt only, so it stands whatever libdbus runs.
    const bool verified = (!entry.onQt || isVerified(releases.qt)) && (!entry.onLibdbus || isVerified(releases.libdbus));
    return verified || entry.whenUnverified == WhenUnverified::stays;
}

std::vector<std::string> libraryOverrideNotices(const LibraryReleases& releases) {
    std::vector<std::string> notices;
    for (const auto& entry : libraryOverrides) {
        std::string libraries;
        for (const auto library : {OverriddenLibrary::qt, OverriddenLibrary::libdbus}) {
            const bool qt = library == OverriddenLibrary::qt;
            const LibraryRelease& r = qt ? releases.qt : releases.libdbus;
            if (!(qt ? entry.onQt : entry.onLibdbus) || isVerified(r)) continue;
            if (!libraries.empty()) libraries += " and ";
            // For example, libdbus running 1.16.0, built against 1.14.10 and verified with 1.14
            // gives "libdbus 1.16.0 (built against 1.14.10), verified with 1.14". An entry with
            // both libraries unverified joins the two parts with " and ".
            libraries += std::string(libraryName(library)) + " " + r.running;
            if (r.built != r.running) libraries += " (built against " + r.built + ")";
            libraries += ", verified with " + r.verified;
        }
        // An entry whose libraries are all verified adds no notice.
        if (libraries.empty()) continue;
        const bool stands = entry.whenUnverified == WhenUnverified::stays;
        notices.push_back(std::string(entry.name) + " (" + std::string(entry.where) + ") relies on the inside of " +
                          libraries + ": " + (stands ? "it stays, since " : "it stands down, leaving ") +
                          std::string(entry.unverified));
    }
    return notices;
}

}  // namespace zel
