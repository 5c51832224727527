#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Runtime/Executor.h"
#include "Platform/Runtime/Task.h"

namespace zel {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name` (compared without case).
std::optional<std::string> headerValue(const HeaderFields& fields, std::string_view name);

// One HTTPS request, built in full before anything is sent.
struct URLRequest {
    std::string url{};
    std::string method = "GET";
    HeaderFields headers{};
    std::optional<std::string> body{};  // bytes
    double timeout = 60;              // seconds without progress before the request fails

    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};

// Whatever HTTP status came back; success is the caller's to judge.
struct HTTPResponse {
    long status = 0;
    std::string url{};  // where the response came from, after the redirects followed
    HeaderFields headers{};
    std::string body{};

    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};

// No HTTP response at all: no network, a time-out, a certificate or host
// name that does not verify, too many redirects.
// what() keeps the transport's own words for the log; sentence() is what a
// person reads: one plain sentence per kind of failure.
class URLError : public std::runtime_error {
public:
    enum class Kind { unreachable, timedOut, insecure, other };
    explicit URLError(const std::string& detail, Kind kind = Kind::other)
        : std::runtime_error(detail), kind_(kind) {}
    Kind kind() const { return kind_; }
    std::string sentence() const;

private:
    Kind kind_;
};

// Sends requests and hands their responses back on the caller's loop.
class URLSession {
public:
    virtual ~URLSession() = default;
    // Resumes on `loop` with the response; throws URLError without one.
    virtual rt::Task<HTTPResponse> data(URLRequest request, rt::Executor& loop) = 0;
    // For a program that is ending: every request under way fails soon
    // (URLError), and every later one at once.
    virtual void stop() {}
};

// A session over libcurl: HTTPS only, the peer's certificate and host name
// always verified, redirects followed only where `followRedirect` allows
// (otherwise the redirect response itself is the answer). Each request runs
// on the shared blocking pool and shares what it uses with the session, so
// it may outlive the session (and the program's statics) unharmed.
class CurlURLSession final : public URLSession {
public:
    struct Configuration {
        // One more certificate authority trusted beside the system's.
        std::optional<std::filesystem::path> extraTrustAnchor{};
        std::function<bool(std::string_view url)> followRedirect{};
        int maximumRedirects = 16;
        size_t maximumResponseBytes = 16 * 1024 * 1024;
    };

    explicit CurlURLSession(Configuration configuration);
    ~CurlURLSession() override;

    rt::Task<HTTPResponse> data(URLRequest request, rt::Executor& loop) override;
    // The same, blocking the calling thread.
    HTTPResponse perform(URLRequest request) const;
    // A transfer under way ends at the HTTP library's next look (within a
    // second, however quiet the peer).
    void stop() override;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace zel
