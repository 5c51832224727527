/*
 * Runs HTTPS requests over libcurl and turns each outcome into an HTTPResponse or a URLError.
 * CurlURLSession holds a shared Core with the configuration, the extra certificate authorities
 * read once in the constructor, and a stop flag. data() hands a copy of that pointer and the
 * request to a blocking-pool job, so the job keeps Core alive after the session is gone.
 * Core::perform loops over performOnce, which makes one libcurl exchange with libcurl's own
 * redirect handling off, and decides itself whether to follow each redirect, changing method and
 * body where needed. stop() only sets the flag, which the progress callback and the next
 * performOnce read.
 */
#include "RemoteControl/Service/URLSession.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "Platform/Runtime/BlockingPool.h"

namespace zel {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as
               // negative values, which it does not accept.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Only the end strips CR and LF, because libcurl hands each header line over with its "\r\n";
    // "Content-Type: application/json\r\n" gives the name "Content-Type" and the value
    // "application/json".
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

void initialiseCurl() {
    static std::once_flag once;
    // Several sessions and pool threads may reach this at once; call_once runs the global set-up
    // exactly one time, before the first easy handle is made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    HTTPResponse response;
    size_t limit = 0;
    bool tooLarge = false;
};

// Returning fewer bytes than offered makes libcurl abort the transfer with a write error; tooLarge
// lets performOnce report the size limit instead of that error. With the 16 MiB default, a chunk
// that would take the body past 16 MiB stops it.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (transfer->response.body.size() + n > transfer->limit) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer
    }
    transfer->response.body.append(data, n);
    return n;
}

size_t collectHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    // A new status line starts a new set of fields (after an interim 1xx).
    if (line.starts_with("HTTP/")) {
        transfer->response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer->response.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                                std::string(trimmed(line.substr(colon + 1))));
    }
    return n;
}

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Easy = std::unique_ptr<CURL, Deleter<CURL, curl_easy_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, Deleter<curl_slist, curl_slist_free_all>>;

// 300 and 304 are not followed, so their response is the answer.
bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

std::optional<std::string> headerValue(const HeaderFields& fields, std::string_view name) {
    for (const auto& [field, value] : fields)
        if (equalIgnoringCase(field, name)) return value;
    return std::nullopt;
}

// Everything a request uses, shared by the session and each of its jobs: a
// job still running when the session goes (or when the program's statics
// are torn down at exit) keeps it.
struct CurlURLSession::Core {
    explicit Core(Configuration c) : configuration(std::move(c)) {}
    ~Core() {
        // Core owns these certificates. They must stay alive for as long as any transfer might
        // still add them to a store, which the shared ownership of Core ensures.
        for (auto* c : certificates) X509_free(c);
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const Configuration configuration;
    // The extra certificate authorities, read once; added to every
    // connection's store beside the system's own.
    std::vector<X509*> certificates;
    std::string anchorError;  // why the configured file could not be used
    std::atomic<bool> stopped{false};

    static CURLcode addToContext(CURL*, void* context, void* user) {
        const auto* core = static_cast<const Core*>(user);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
        for (auto* c : core->certificates)
            if (X509_STORE_add_cert(store, c) != 1) return CURLE_SSL_CACERT_BADFILE;
        return CURLE_OK;
    }
    // Called by libcurl while a transfer runs: non-zero ends it.
    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A non-zero return makes the transfer fail with CURLE_ABORTED_BY_CALLBACK, which kindOf
        // reports as Kind::other.
        return static_cast<const Core*>(user)->stopped.load() ? 1 : 0;
    }

    HTTPResponse performOnce(const URLRequest& request, std::string& redirect) const;
    HTTPResponse perform(URLRequest request) const;
};

std::string URLError::sentence() const {
    switch (kind_) {
    case Kind::unreachable:
        return "The service could not be reached; check the internet connection and try again.";
    case Kind::timedOut: return "The service did not answer in time; try again in a moment.";
    case Kind::insecure: return "A secure connection to the service could not be made.";
    case Kind::other: break;
    }
    return "The request to the service failed; try again in a moment.";
}

namespace {

URLError::Kind kindOf(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return URLError::Kind::unreachable;
    case CURLE_OPERATION_TIMEDOUT: return URLError::Kind::timedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return URLError::Kind::insecure;
    default: return URLError::Kind::other;
    }
}

}  // namespace

CurlURLSession::CurlURLSession(Configuration configuration)
    : core_(std::make_shared<Core>(std::move(configuration))) {
    initialiseCurl();
    if (!core_->configuration.extraTrustAnchor) return;
    const auto& path = *core_->configuration.extraTrustAnchor;
    // The "e" mode asks glibc to open the file close-on-exec, so child processes do not inherit
    // the descriptor.
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) {
        // A problem with the file is not thrown here. It is kept, and every request of this
        // session then fails as insecure, so the session can still be built.
        core_->anchorError = "cannot read the certificate authority file " + path.string();
        return;
    }
    // Reads every PEM certificate in turn until none is left or one does not parse.
    while (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr))
        core_->certificates.push_back(certificate);
    std::fclose(file);
    if (core_->certificates.empty())
        core_->anchorError = "no certificate in the certificate authority file " + path.string();
}

CurlURLSession::~CurlURLSession() = default;

// Only the flag is set. A running transfer notices it in the progress callback, and a later
// request notices it at the start of performOnce.
void CurlURLSession::stop() { core_->stopped = true; }

HTTPResponse CurlURLSession::Core::performOnce(const URLRequest& request, std::string& redirect) const {
    // The first check is made before any handle exists, so after stop() a new request fails
    // without touching the network.
    if (stopped) throw URLError("the program is ending", URLError::Kind::other);
    if (!anchorError.empty()) throw URLError(anchorError, URLError::Kind::insecure);
    Easy easy(curl_easy_init());
    if (!easy) throw URLError("cannot start a request");
    CURL* h = easy.get();
    Transfer transfer;
    transfer.limit = configuration.maximumResponseBytes;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are left to Core::perform so that followRedirect can vet every hop; libcurl still
    // reports the target through CURLINFO_REDIRECT_URL.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, since transfers run on several pool threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!certificates.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Core::addToContext);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, this);
    }
    // Progress reporting must be enabled, or the progress callback and therefore stop() would
    // never take effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Core::progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    // The time-out bounds waiting, not the whole exchange: the request fails
    // after that long without connecting or without receiving anything.
    const double wanted = std::isfinite(request.timeout) ? std::clamp(request.timeout, 1.0, 86400.0) : 60.0;
    const long seconds = static_cast<long>(std::ceil(wanted));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, seconds);
    // Fails the transfer once it has moved less than 1 byte per second for `seconds` seconds in a
    // row.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        // libcurl does not copy POSTFIELDS, so the body must outlive curl_easy_perform; the
        // request is held by reference until then.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        // Setting POSTFIELDS switches libcurl to POST; for PUT, PATCH and the like, the verb is
        // set back here.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        // An empty body gives a POST an explicit length of 0.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }

    HeaderList headers;
    auto add = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw URLError("cannot build the request");
        (void)headers.release();
        // curl_slist_append returns the head of the list, which is the old head once the list is
        // non-empty; releasing and then resetting keeps a single owner.
        headers.reset(next);
    };
    for (const auto& [name, value] : request.headers) {
        // A CR or LF would start another header line, and a colon in the name would move where the
        // value begins.
        if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            throw URLError("a request header holds a line break");
        // In libcurl, "Name:" with nothing after it removes a header, while "Name;" sends it with
        // an empty value.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    add("Expect:");  // no waiting for "100 Continue" before a body
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    // Checked before rc, because the aborted write also makes rc an error.
    if (transfer.tooLarge) throw URLError("the response is too large");
    if (rc != CURLE_OK)
        throw URLError(std::string(curl_easy_strerror(rc)) + (errorText[0] ? std::string(": ") + errorText : ""),
                       kindOf(rc));

    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    transfer.response.url = request.url;
    char* location = nullptr;
    redirect.clear();
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) redirect = location;
    return std::move(transfer.response);
}

HTTPResponse CurlURLSession::perform(URLRequest request) const { return core_->perform(std::move(request)); }

HTTPResponse CurlURLSession::Core::perform(URLRequest request) const {
    for (int redirects = 0;; ++redirects) {
        std::string next;
        HTTPResponse response = performOnce(request, next);
        if (!isRedirect(response.status) || next.empty() || !configuration.followRedirect ||
            !configuration.followRedirect(next))
            return response;
        // With the default of 16, sixteen redirects are followed and the seventeenth throws; with
        // 0, the first allowed redirect throws. Headers, including Authorization, go along to
        // every hop.
        if (redirects == configuration.maximumRedirects) throw URLError("too many redirects");
        // As browsers do: 303, and 301 or 302 after a POST, fetch the new
        // address with GET; 307 and 308 repeat the request as it was.
        const bool toGet = response.status == 303 || ((response.status == 301 || response.status == 302) &&
                                                      request.method == "POST");
        // A HEAD stays a HEAD even after a 303.
        if (toGet && request.method != "HEAD") {
            request.method = "GET";
            request.body.reset();
        }
        request.url = std::move(next);
    }
}

namespace {

struct Outcome {
    std::optional<HTTPResponse> response;
    std::exception_ptr error;
};

// A plain function, so no lambda is made inside the coroutine's own
// expressions (GCC 12 destroys such temporaries twice across a suspension).
// The job owns what it uses (the session's core, the request); its answer
// reaches the loop through a handle, so neither the session nor the loop
// has to outlive it.
template <class Core>
rt::CallbackAwaiter<Outcome> performOnPool(std::shared_ptr<const Core> core,
                                           std::shared_ptr<const URLRequest> request, rt::Executor& loop) {
    return rt::awaitCallback<Outcome>(loop, [core = std::move(core), request](auto done) {
        rt::BlockingPool::shared().post([core, request, done] {
            try {
                done(Outcome{core->perform(*request), nullptr});
            } catch (...) {
                done(Outcome{std::nullopt, std::current_exception()});
            }
        });
    });
}

}  // namespace

rt::Task<HTTPResponse> CurlURLSession::data(URLRequest request, rt::Executor& loop) {
    std::shared_ptr<const Core> core = core_;
    auto shared = std::make_shared<const URLRequest>(std::move(request));
    // The core pointer is copied before the suspension, so the job holds Core even if the session
    // is destroyed while it waits.
    auto outcome = co_await performOnPool(std::move(core), std::move(shared), loop);
    // Rethrown on the loop, so the caller sees the URLError or other exception thrown on the pool
    // thread.
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.response);
}

}  // namespace zel
