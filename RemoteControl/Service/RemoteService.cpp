/*
 * Settles which https service root the client talks to, and builds its API requests. The root
 * comes from the build-time host or, when set and non-empty, from ZEL_SERVICE_ROOT; it is parsed
 * with libcurl's URL API and must be a bare https origin. root() computes it once, and the shared
 * session, the redirect policy and the origin checks compare addresses against it by scheme,
 * lowercased host and port. apiRequest joins the root with a percent-encoded api/v1 path and
 * query, and adds JSON headers, the client header and an optional bearer token. Small helpers
 * build the client identifier and the update-required text.
 */
#include "RemoteControl/Service/RemoteService.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "RemoteControl/AppBrand.h"

#ifndef ZEL_SERVICE_HOST
#error "ZEL_SERVICE_HOST must name the remote service's host"
#endif

namespace zel::RemoteService {

namespace {

struct ParsedURL {
    std::string scheme;
    std::optional<std::string> host, port, user, password, query, fragment;
    std::string path;
};

// Returns a copy of one component and releases curl's buffer with curl_free; a missing component
// or any curl error gives no value.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// Lowers ASCII only; every other byte, including UTF-8 sequences, passes unchanged.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Absolute addresses only; text with spaces, control characters or a NUL
// is no address at all.
std::optional<ParsedURL> parseURL(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // CURLU_NON_SUPPORT_SCHEME lets curl parse schemes it cannot fetch, so such text still parses
    // and the callers reject it on the scheme.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    ParsedURL out;
    // The scheme is lowered so that "HTTPS" compares equal to "https".
    out.scheme = lower(part(url.get(), CURLUPART_SCHEME).value_or(""));
    out.host = part(url.get(), CURLUPART_HOST);
    out.port = part(url.get(), CURLUPART_PORT);
    out.user = part(url.get(), CURLUPART_USER);
    out.password = part(url.get(), CURLUPART_PASSWORD);
    out.query = part(url.get(), CURLUPART_QUERY);
    out.fragment = part(url.get(), CURLUPART_FRAGMENT);
    out.path = part(url.get(), CURLUPART_PATH).value_or("");
    // An empty query or fragment ("…/?", "…/#") is still one.
    if (text.find('?') != std::string_view::npos && !out.query) out.query = "";
    if (text.find('#') != std::string_view::npos && !out.fragment) out.fragment = "";
    return out;
}

// Three outcomes: no value when no port was written, -1 when the text is not a whole decimal
// number from 1 to 65535, and otherwise the number. For example, "8443" gives 8443, while "0",
// "99999" and "8a" give -1.
std::optional<int> portNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value < 1 || value > 65535) return -1;
    return value;
}

// Requires https, a non-empty host equal to the root's host after lowering, no user or password,
// and a port equal to root.effectivePort(). An omitted port is taken as 443.
bool isOrigin(const ParsedURL& url, const Root& root) {
    if (url.scheme != "https" || !url.host || url.host->empty() || url.user || url.password) return false;
    if (lower(*url.host) != root.host) return false;
    const auto port = portNumber(url.port);
    return port.value_or(443) == root.effectivePort();
}

// Appends to out byte by byte: any byte that is neither alphanumeric nor in allowedMarks becomes
// %XX in uppercase hex. A space becomes %20, and a two-byte UTF-8 letter becomes two escapes.
void percentEncode(std::string& out, std::string_view text, std::string_view allowedMarks) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || allowedMarks.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
}

// Marks allowed unencoded in a path, and in query names and values (the
// query set without "&", "=", "+", "?" and "#", which would change what the
// query says).
constexpr std::string_view pathMarks = "!$&'()*+,-./:=@_~";
constexpr std::string_view queryMarks = "!$'()*,-./:;@_~";

// Keeps only ASCII letters, digits, '.' and '-', and stops after 32 kept characters. "1.2 beta"
// becomes "1.2beta", and an absent value or one with nothing kept gives "0".
std::string identifierPart(const std::optional<std::string>& value) {
    std::string out;
    if (value) {
        for (char c : *value) {
            const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '.' || c == '-';
            if (kept) out.push_back(c);
            if (out.size() == 32) break;
        }
    }
    return out.empty() ? "0" : out;
}

// Absent info, a non-object, a missing key and a non-string value all give no value.
std::optional<std::string> stringMember(const std::optional<Json>& info, const char* key) {
    if (!info || !info->is_object()) return std::nullopt;
    const auto it = info->find(key);
    if (it == info->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The length of the white space or line break (ASCII or Unicode) that
// `text` starts with, 0 when it starts with something else.
size_t leadingSpace(std::string_view text) {
    if (text.empty()) return 0;
    const unsigned char c = text[0];
    // Space and the control characters tab through carriage return (0x09 to 0x0D) are one byte
    // each.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // The other space characters are given as UTF-8 and matched as whole byte sequences, so the
    // returned length removes the complete character.
    static constexpr std::string_view wide[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
    };
    for (auto w : wide)
        if (text.starts_with(w)) return w.size();
    return 0;
}

// Tries the last 1, 2 and 3 bytes in turn and takes the first suffix that is exactly one space
// character. The UTF-8 forms above are 2 or 3 bytes long; a suffix that merely begins with a space
// does not count.
size_t trailingSpace(std::string_view text) {
    if (text.empty()) return 0;
    for (size_t n = 1; n <= std::min<size_t>(3, text.size()); ++n) {
        const auto tail = text.substr(text.size() - n);
        if (leadingSpace(tail) == n) return n;
    }
    return 0;
}

std::string trimmedText(std::string_view text) {
    while (const size_t n = leadingSpace(text)) text.remove_prefix(n);
    while (const size_t n = trailingSpace(text)) text.remove_suffix(n);
    return std::string(text);
}

}  // namespace

Root rootFrom(std::string_view buildHost, const char* overrideRoot) {
    const bool overridden = overrideRoot && *overrideRoot;
    const std::string text = overridden ? std::string(overrideRoot) : "https://" + std::string(buildHost);
    const auto url = parseURL(text);
    const auto port = url ? portNumber(url->port) : std::nullopt;
    if (!url || url->scheme != "https" || !url->host || url->host->empty() || url->user || url->password ||
        (url->path != "" && url->path != "/") || url->query || url->fragment || (port && *port < 0))
        throw std::invalid_argument((overridden ? "ZEL_SERVICE_ROOT" : "the built-in service host") +
                                    std::string(" is not an https service root: ") + text);
    Root root{.host = lower(*url->host), .port = port, .url = ""};
    root.url = "https://" + root.host + (port ? ":" + std::to_string(*port) : "");
    return root;
}

// The first call initialises libcurl globally and then builds the root. If rootFrom throws, the
// static stays uninitialised and the next call runs the initialiser again.
const Root& root() {
    static const Root configured = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return rootFrom(ZEL_SERVICE_HOST, std::getenv("ZEL_SERVICE_ROOT"));
    }();
    return configured;
}

const std::string& baseURL() { return root().url; }

// Read once; an unset or empty ZEL_SERVICE_CA_FILE gives no extra anchor.
const std::optional<std::filesystem::path>& extraTrustAnchor() {
    static const std::optional<std::filesystem::path> anchor = []() -> std::optional<std::filesystem::path> {
        const char* file = std::getenv("ZEL_SERVICE_CA_FILE");
        if (!file || !*file) return std::nullopt;
        return std::filesystem::path(file);
    }();
    return anchor;
}

namespace {

// Redirects stay within the service: anything else ends the request with the
// redirect response itself, so a token never follows a request elsewhere.
// It keeps its own copy of the root: it travels with the session's jobs,
// which may still run while the program's statics are torn down.
struct ServiceRedirectPolicy {
    Root root;
    // Called with each redirect target: true lets the redirect be followed, and text that fails to
    // parse is refused.
    bool operator()(std::string_view url) const {
        const auto parsed = parseURL(url);
        return parsed && isOrigin(*parsed, root);
    }
};

}  // namespace

// Built on first use; since it calls root(), it throws just as root() does when the configured
// root is invalid.
URLSession& session() {
    static CurlURLSession shared(CurlURLSession::Configuration{
        .extraTrustAnchor = extraTrustAnchor(),
        .followRedirect = ServiceRedirectPolicy{root()},
    });
    return shared;
}

bool isServiceOrigin(std::string_view url) {
    const auto parsed = parseURL(url);
    return parsed && isOrigin(*parsed, root());
}

bool isServiceRoot(std::string_view text) {
    const auto parsed = parseURL(text);
    return parsed && isOrigin(*parsed, root()) && (parsed->path.empty() || parsed->path == "/") &&
           !parsed->query && !parsed->fragment;
}

// With platform "ios", CFBundleShortVersionString "2.1" and CFBundleVersion "45", the result is
// "ios/2.1 (45); protocol=" followed by protocolVersion. A missing version shows as "0".
std::string clientIdentifier(std::string_view platform, const std::optional<Json>& info) {
    return identifierPart(std::string(platform)) + "/" + identifierPart(stringMember(info, "CFBundleShortVersionString")) +
           " (" + identifierPart(stringMember(info, "CFBundleVersion")) +
           "); protocol=" + std::to_string(protocolVersion);
}

URLRequest apiRequest(std::string_view path, std::string_view method, const QueryItems& query,
                      const std::optional<std::string>& body, const std::optional<std::string>& token,
                      std::string_view client, double timeout) {
    URLRequest request;
    // "api/v1/" and the path are encoded as one piece: '/' stays a separator, while '?' and '#'
    // become %3F and %23 and cannot start a query.
    request.url = baseURL() + "/";
    percentEncode(request.url, "api/v1/" + std::string(path), pathMarks);
    if (!query.empty()) {
        request.url.push_back('?');
        bool first = true;
        // A name whose value is absent is written bare, so a = "1" and an absent b give "?a=1&b".
        // '&', '=' and '+' inside names or values are escaped.
        for (const auto& [name, value] : query) {
            if (!first) request.url.push_back('&');
            first = false;
            percentEncode(request.url, name, queryMarks);
            if (value) {
                request.url.push_back('=');
                percentEncode(request.url, *value, queryMarks);
            }
        }
    }
    request.method = std::string(method);
    request.body = body;
    request.timeout = timeout;
    // Both JSON headers are sent even when there is no body; the client identifier goes under
    // clientHeaderField.
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {std::string(clientHeaderField), std::string(client)}};
    // Authorization is added only when a token is given.
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    return request;
}

// The server message is trimmed of surrounding space. When it is absent or blank, the branded
// install hint is used instead, and either way the text begins with "Update required. ".
std::string updateRequiredMessage(const std::optional<std::string>& serverMessage) {
    std::string message = serverMessage ? trimmedText(*serverMessage) : "";
    if (message.empty())
        message = "Install the latest version of " + std::string(AppBrand::name) + " to keep using remote control.";
    return "Update required. " + message;
}

}  // namespace zel::RemoteService
