/*
 * Tests the remote service's pure helpers: how the root is chosen and checked, which addresses
 * count as the service's origin or root, how the client identifier is cleaned, how an API
 * request's address and headers are built, and the update message. Everything is checked against
 * the root that the environment sets once at start.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "RemoteControl/Service/RemoteService.h"

using namespace zel;
namespace service = zel::RemoteService;

namespace {

// The root every test here sees: set before anything reads it.
const bool rootConfigured = [] {
    ::setenv("ZEL_SERVICE_ROOT", "https://Service.Example", 1);
    ::unsetenv("ZEL_SERVICE_CA_FILE");
    return true;
}();

TEST(ServiceRoot, TheEnvironmentOverridesTheBuiltInHost) {
    ASSERT_TRUE(rootConfigured);
    // The host "Service.Example" from the environment comes back in lower case.
    EXPECT_EQ(service::baseURL(), "https://service.example");

    const auto builtIn = service::rootFrom("veltrix.example", nullptr);
    EXPECT_EQ(builtIn.url, "https://veltrix.example");
    EXPECT_EQ(builtIn.effectivePort(), 443);
    // An empty override counts as none, so the build host and its port are used.
    const auto withPort = service::rootFrom("veltrix.example:8443", "");
    EXPECT_EQ(withPort.url, "https://veltrix.example:8443");
    // The override wins over the build host, and its trailing "/" is dropped from url.
    const auto local = service::rootFrom("ignored", "https://localhost:4711/");
    EXPECT_EQ(local.host, "localhost");
    EXPECT_EQ(local.effectivePort(), 4711);
    EXPECT_EQ(local.url, "https://localhost:4711");

    // Each text is refused: a wrong scheme, a path, user information, a query, ports outside 1 to
    // 65535, no scheme, or no host.
    for (const char* bad : {"http://localhost", "https://localhost/api", "https://u:p@localhost", "https://localhost?x",
                            "https://localhost:0", "https://localhost:70000", "localhost", "https://"})
        EXPECT_THROW(service::rootFrom("veltrix.example", bad), std::invalid_argument) << bad;
}

TEST(ServiceRoot, OriginsAreTheServiceHostOnItsPort) {
    struct Case {
        const char* url;
        bool origin;
        bool root;
    };
    // An explicit :443 matches the default port, but :8443 does not. Even an empty "?" or a bare
    // "#" stops an address from being the root. Hosts that merely end with or contain the
    // service's name, or put it in the user part, are not its origin.
    const Case cases[] = {
        {"https://service.example", true, true},
        {"https://service.example/", true, true},
        {"HTTPS://SERVICE.EXAMPLE/", true, true},
        {"https://service.example:443/", true, true},
        {"https://service.example/api/v1/agent", true, false},
        {"https://service.example/?a=1", true, false},
        {"https://service.example/?", true, false},
        {"https://service.example/#top", true, false},
        {"https://service.example:8443/", false, false},
        {"http://service.example/", false, false},
        {"https://user@service.example/", false, false},
        {"https://user:pw@service.example/", false, false},
        {"https://:pw@service.example/", false, false},
        {"https://service.example.attacker.test/", false, false},
        {"https://myservice.example/", false, false},
        {"https://service.example@attacker.test/", false, false},
        {"service.example", false, false},
        {"not a url", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service::isServiceOrigin(c.url), c.origin) << c.url;
        EXPECT_EQ(service::isServiceRoot(c.url), c.root) << c.url;
    }
    // The explicit length keeps the NUL byte and everything after it, so the text ends in the
    // service's name while its host is a different one.
    EXPECT_FALSE(service::isServiceOrigin(std::string("https://attacker.test\0.service.example", 38)));
}

TEST(ClientIdentifier, PartsAreReducedToSafeCharacters) {
    EXPECT_EQ(service::clientIdentifier(
                  "macOS-Agent", Json{{"CFBundleShortVersionString", "2.4.1"}, {"CFBundleVersion", "241"}}),
              "macOS-Agent/2.4.1 (241); protocol=1");
    EXPECT_EQ(service::clientIdentifier("macOS-Agent", std::nullopt), "macOS-Agent/0 (0); protocol=1");
    // The space, the "/" and the bytes of "é" are removed, giving "macOSAgent". The numeric
    // CFBundleVersion is not a string, so it becomes "0".
    EXPECT_EQ(service::clientIdentifier("mac OS/Agent\u00e9",
                                        Json{{"CFBundleShortVersionString", "2.4 beta"}, {"CFBundleVersion", 241}}),
              "macOSAgent/2.4beta (0); protocol=1");
    // An empty platform becomes "0", and the 40 sevens are cut to 32.
    EXPECT_EQ(service::clientIdentifier("", Json{{"CFBundleVersion", std::string(40, '7')}}),
              "0/0 (" + std::string(32, '7') + "); protocol=1");
}

TEST(ApiRequest, BuildsTheAddressAndHeaders) {
    const auto request =
        service::apiRequest("agent/configuration", "GET", {}, std::nullopt, "tok-1", "macOS-Agent/1 (1); protocol=1", 12);
    EXPECT_EQ(request.url, "https://service.example/api/v1/agent/configuration");
    EXPECT_EQ(request.method, "GET");
    EXPECT_FALSE(request.body);
    EXPECT_EQ(request.timeout, 12);
    EXPECT_EQ(request.headers, (HeaderFields{{"Accept", "application/json"},
                                             {"Content-Type", "application/json"},
                                             {"X-QRV-Client", "macOS-Agent/1 (1); protocol=1"},
                                             {"Authorization", "Bearer tok-1"}}));

    // Reserved characters in a value are percent-encoded ("a&b=c+d e" becomes a%26b%3Dc%2Bd%20e),
    // while "/", ":" and "@" are kept. An item without a value is sent as a bare name, "flag".
    const auto posted = service::apiRequest("agent/ack", "POST", {{"v", "a&b=c+d e"}, {"flag", std::nullopt}, {"x?#", "/:@"}},
                                            std::string("{}"), std::nullopt, "c", 5);
    EXPECT_EQ(posted.url, "https://service.example/api/v1/agent/ack?v=a%26b%3Dc%2Bd%20e&flag&x%3F%23=/:@");
    EXPECT_EQ(posted.body, "{}");
    // The lowercase lookup still matches because names are compared without case; no token means
    // no Authorization field at all.
    EXPECT_FALSE(posted.header("authorization"));

    // The path is encoded too, so its "?" cannot start a query.
    EXPECT_EQ(service::apiRequest("a b?c", "GET", {}, std::nullopt, std::nullopt, "c", 1).url,
              "https://service.example/api/v1/a%20b%3Fc");
}

TEST(UpdateRequired, TheServerMessageTrimmedOrTheFixedText) {
    EXPECT_EQ(service::updateRequiredMessage("  Please update.\n"), "Update required. Please update.");
    // A no-break space and a line separator are trimmed as well as ASCII white space.
    EXPECT_EQ(service::updateRequiredMessage("\u00a0Neu\u2028"), "Update required. Neu");
    const std::string fixed = "Update required. Install the latest version of Veltrix to keep using remote control.";
    EXPECT_EQ(service::updateRequiredMessage(std::nullopt), fixed);
    EXPECT_EQ(service::updateRequiredMessage("   \n\t"), fixed);
}

}  // namespace
