#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::update {

// Fetches one https address into memory with libcurl: peer and host
// verification on, https only, redirects followed only within the address's
// own origin (scheme, host and port), at most `maxBytes`. Blocks; run it on
// the blocking pool. Throws UpdateError with a sentence for the user.
class Fetcher {
public:
    struct Options {
        // Trust only this authority (a PEM file) instead of the system's.
        std::optional<std::filesystem::path> certificateAuthority;
        long timeoutSeconds = 60;
    };

    Fetcher() = default;
    explicit Fetcher(Options options) : options_(std::move(options)) {}

    std::vector<uint8_t> fetch(const std::string& url, uint64_t maxBytes) const;

    // "https://host:port" of an address, the port spelled out; nothing when
    // the address cannot be read.
    static std::optional<std::string> origin(const std::string& url);

private:
    Options options_;
};

}  // namespace zel::update
