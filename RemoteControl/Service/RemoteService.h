#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Json.h"
#include "RemoteControl/Service/URLSession.h"

// What every conversation with the remote service has in common: its root
// address and the tests that tell whether an address belongs to it, the one
// shared HTTPS session, how the application names itself, and how each API
// request is built.
//
// The root is the build-time ZEL_SERVICE_HOST. For tests and trials the
// environment may point it elsewhere (ZEL_SERVICE_ROOT, an https root with
// a host and an optional port) and add one trusted certificate authority
// (ZEL_SERVICE_CA_FILE); both are read once, on first use.
namespace zel::RemoteService {

// A service root: https, a host and possibly a port, nothing else.
struct Root {
    std::string host;          // lower case
    std::optional<int> port;   // absent: 443
    std::string url;           // "https://" + host (+ ":" + port)

    int effectivePort() const { return port.value_or(443); }
};

// The root from an override text when there is one, else from the build's
// host (which may carry a port). Throws std::invalid_argument for a text
// that is not such a root.
Root rootFrom(std::string_view buildHost, const char* overrideRoot);

// The configured root; throws std::invalid_argument once more on every call
// when ZEL_SERVICE_ROOT is set to something that is not a root.
const Root& root();
// The root's address: scheme, host and optional port; no path, query or
// trailing "/".
const std::string& baseURL();
// The extra certificate authority from ZEL_SERVICE_CA_FILE, if set; the
// MQTT connection trusts it too.
const std::optional<std::filesystem::path>& extraTrustAnchor();

// The one HTTPS session of the remote side: follows redirects only to the
// service's own origin.
URLSession& session();

inline constexpr int protocolVersion = 1;
inline constexpr std::string_view clientHeaderField = "X-QRV-Client";
inline constexpr int upgradeRequiredStatus = 426;

// An https address on the service's host and port, without user or password.
bool isServiceOrigin(std::string_view url);
// The service's root itself: an origin with no path but "/", no query and
// no fragment.
bool isServiceRoot(std::string_view text);

// "<platform>/<version> (<build>); protocol=1", each part reduced to letters,
// digits, "." and "-", at most 32 of them, "0" when nothing is left. `info`
// is the application's information dictionary (a JSON object), if any;
// "CFBundleShortVersionString" and "CFBundleVersion" count only as strings.
std::string clientIdentifier(std::string_view platform, const std::optional<Json>& info);

using QueryItems = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The request for `path` below "api/v1/" on the root, with the query items
// in order, JSON accept and content types, the client identifier and, with a
// token, the bearer credential. No I/O.
URLRequest apiRequest(std::string_view path, std::string_view method, const QueryItems& query,
                      const std::optional<std::string>& body, const std::optional<std::string>& token,
                      std::string_view client, double timeout);

// What to show when the service demands a newer application.
std::string updateRequiredMessage(const std::optional<std::string>& serverMessage);

}  // namespace zel::RemoteService
