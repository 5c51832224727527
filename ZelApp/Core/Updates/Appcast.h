#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zel::update {

// Any refusal of the updater: a feed or download that is malformed,
// unsigned, wrongly signed, truncated or sent from elsewhere. `what()` is
// the sentence shown to the user.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The namespace of the feed's own elements and attributes.
inline constexpr std::string_view appcastNamespace = "urn:zel:appcast";

// One offered update of the feed:
//   <item>
//     <title>…</title> <description>…</description>
//     <zel:version>build</zel:version>
//     <zel:shortVersionString>display version</zel:shortVersionString>
//     <zel:criticalUpdate/>
//     <enclosure url="https://…" length="bytes" zel:edSignature="base64"/>
//   </item>
// inside <rss><channel>, with xmlns:zel set to appcastNamespace.
struct AppcastItem {
    std::string title = {};
    std::string releaseNotes = {};
    std::string version = {};         // compared with the running build
    std::string displayVersion = {};  // shown; the build version when absent
    bool critical = false;
    std::string url = {};
    std::optional<uint64_t> length = {};
    std::optional<std::string> signature = {};  // base64 Ed25519 over the download

    bool operator==(const AppcastItem&) const = default;
};

// Throws UpdateError for anything that is not such a feed (no document type
// declarations are read at all). Items without a version or an https
// enclosure make the feed malformed.
std::vector<AppcastItem> parseAppcast(std::string_view xml);

// Negative, zero or positive as `a` is older than, the same as or newer than
// `b`. Numbers compare as numbers ("1.10" > "1.9"), a missing part counts as
// older only when the longer one goes on with a number ("1.0.1" > "1.0"),
// and a part with letters is older than a number ("2.0b1" < "2.0").
int compareVersions(std::string_view a, std::string_view b);

// The newest item newer than `current`, if any.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items, std::string_view current);

// Base64 (standard alphabet, padding optional); nothing for anything else.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// Whether `signature` (base64) is the Ed25519 signature of `data` under
// `publicKey` (base64 of the 32-byte key). A key or signature that does not
// decode to the right length is no match.
bool verifySignature(std::string_view publicKey, std::string_view signature, std::span<const uint8_t> data);

}  // namespace zel::update
