/*
 * Downloads an HTTPS address through libcurl and follows redirects by hand, so that each hop is
 * checked. fetch makes a new easy handle for each hop, with a Transfer that the write callback
 * fills. Every answer's bytes count against the limit, but only a 200 answer's body goes to the
 * caller's sink. After each hop the outcome is mapped to an UpdateError. A 3xx answer moves on to
 * its target only if origin gives the same scheme, host and port as the first address, and a 200
 * answer ends the fetch.
 */
#include "ZelApp/Core/Updates/Fetcher.h"

#include <curl/curl.h>

#include <memory>

#include "ZelApp/Core/Updates/Appcast.h"

namespace zel::update {
namespace {

// This many redirects are followed, so a fetch makes at most six requests.
constexpr int maxRedirects = 5;

// One answer of the transfer: only a final one's body reaches the sink, a
// redirect's is counted and dropped.
struct Transfer {
    CURL* curl = nullptr;
    const Fetcher::Sink* sink = nullptr;
    uint64_t received = 0;
    uint64_t limit = 0;
    bool tooLarge = false;
    bool refused = false;
};

size_t write(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than given makes curl abort the transfer; the flag tells fetch why it
    // stopped.
    if (transfer->received + n > transfer->limit) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->received += n;
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's or error page's body is counted but not passed on.
    if (status != 200) return n;
    // The sink gets pieces as they arrive, so after a later failure it may already hold part of
    // the body.
    if (!(*transfer->sink)(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), n))) {
        transfer->refused = true;
        return 0;
    }
    return n;
}

void curlGlobalInit() {
    // A function-local static runs curl_global_init once, on the first fetch.
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

}  // namespace

std::optional<std::string> Fetcher::origin(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    std::optional<std::string> out;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string s = scheme, h = host;
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out = s + "://" + h + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    return out;
}

TooLargeError::TooLargeError(uint64_t limit)
    : UpdateError("The download is larger than " + std::to_string(limit) + " bytes."), limit(limit) {}

std::vector<uint8_t> Fetcher::fetch(const std::string& url, uint64_t maxBytes) const {
    std::vector<uint8_t> bytes;
    // The sink always accepts, so the bytes of the final 200 answer collect in order.
    fetch(url, maxBytes, [&bytes](std::span<const uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    });
    return bytes;
}

void Fetcher::fetch(const std::string& url, uint64_t maxBytes, const Sink& sink) const {
    curlGlobalInit();
    const auto home = origin(url);
    if (!home || !home->starts_with("https://")) throw UpdateError("The update address is not an HTTPS address.");
    std::string current = url;
    for (int hop = 0; hop <= maxRedirects; ++hop) {
        // Each hop gets a fresh handle and Transfer, so the byte limit applies to each request on
        // its own.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl) throw UpdateError("The update could not be downloaded.");
        Transfer transfer{curl.get(), &sink, 0, maxBytes};
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl.get(), CURLOPT_URL, current.c_str());
        // curl itself neither follows redirects nor uses any protocol but HTTPS; redirects are
        // handled below.
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
        if (options_.certificateAuthority)
            curl_easy_setopt(curl.get(), CURLOPT_CAINFO, options_.certificateAuthority->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, options_.timeoutSeconds);
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        // This lets curl refuse an answer whose announced size is over the limit before its body
        // arrives.
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &write);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
        const CURLcode result = curl_easy_perform(curl.get());
        // This is checked before the result, because the write callback's abort also makes curl
        // report a failure.
        if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) throw TooLargeError(maxBytes);
        if (transfer.refused) throw UpdateError("The update could not be saved for installing.");
        if (result == CURLE_PARTIAL_FILE) throw UpdateError("The update download was cut short.");
        if (result != CURLE_OK) throw UpdateError(std::string("The update server could not be reached: ") + curl_easy_strerror(result) + ".");
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        // curl reports the redirect target even though it did not follow it.
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
            if (!location) throw UpdateError("The update server sent a redirect without an address.");
            // The target is compared with the first address's origin, not the previous hop's.
            if (origin(location) != home) throw UpdateError("The update server redirected to another site.");
            current = location;
            continue;
        }
        if (status != 200) throw UpdateError("The update server answered with status " + std::to_string(status) + ".");
        return;
    }
    throw UpdateError("The update server redirected too often.");
}

}  // namespace zel::update
