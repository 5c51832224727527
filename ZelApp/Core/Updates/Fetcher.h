#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ZelApp/Core/Updates/Appcast.h"

namespace zel::update {

// A body larger than the caller allowed; the caller words the sentence,
// since only it knows whether the limit was announced or its own.
class TooLargeError : public UpdateError {
public:
    explicit TooLargeError(uint64_t limit);
    uint64_t limit;
};

// Fetches one https address with libcurl: peer and host verification on,
// https only, redirects followed only within the address's own origin
// (scheme, host and port), at most `maxBytes` (TooLargeError beyond). Blocks;
// run it on the blocking pool. Throws UpdateError with a sentence for the user.
class Fetcher {
public:
    // Takes the final answer's body piece by piece as it arrives; false
    // stops the transfer (UpdateError).
    using Sink = std::function<bool(std::span<const uint8_t>)>;

    struct Options {
        // Trust only this authority (a PEM file) instead of the system's.
        std::optional<std::filesystem::path> certificateAuthority;
        long timeoutSeconds = 60;
    };

    Fetcher() = default;
    explicit Fetcher(Options options) : options_(std::move(options)) {}

    // The body in memory: for small things such as the feed.
    std::vector<uint8_t> fetch(const std::string& url, uint64_t maxBytes) const;
    // The body handed on as it arrives, never held whole.
    void fetch(const std::string& url, uint64_t maxBytes, const Sink& sink) const;

    // "https://host:port" of an address, the port spelled out; nothing when
    // the address cannot be read.
    static std::optional<std::string> origin(const std::string& url);

private:
    Options options_;
};

}  // namespace zel::update
