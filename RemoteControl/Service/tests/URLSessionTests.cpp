// The service's HTTPS session against a real HTTPS server (Python's, run by
// the system's interpreter) on a loopback port, with certificates the test
// makes itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Foundation/Json.h"
#include "Platform/Runtime/SyncWait.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"
#include "Platform/Testing/TestCertificates.h"
#include "RemoteControl/Service/RemoteService.h"

using namespace zel;
using zel::testing::ChildProcess;
using zel::testing::TempFolder;
using zel::testing::TestCertificates;
namespace service = zel::RemoteService;

namespace {

// Starts the Python HTTPS test server with one certificate and key and takes its port from the
// first line it prints. It waits up to 20 s and otherwise throws with the server's log.
class TestServer {
public:
    TestServer(const std::filesystem::path& folder, const std::filesystem::path& certificate,
               const std::filesystem::path& key) {
        // The log is named after the certificate, so several servers in one folder keep separate
        // logs.
        const auto log = folder / ("server-" + certificate.stem().string() + ".log");
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3",
                                     ZEL_HTTPS_TEST_SERVER,
                                     "--cert", certificate.string(), "--key", key.string()},
            std::map<std::string, std::string>{}, log);
        const auto line = process_->readLine(std::chrono::seconds(20));
        if (!line) throw std::runtime_error("the test server did not start:\n" + zel::testing::readFile(log));
        port = std::stoi(*line);
    }

    int port = 0;

private:
    std::unique_ptr<ChildProcess> process_;
};

// One folder, certificate authority and service for the whole program: the
// service's root and trust anchor are read once per process.
struct Shared {
    TempFolder folder{"zel-service-"};
    TestCertificates certificates = TestCertificates::make(folder.path());
    TestServer service{folder.path(), certificates.localhostCertificate, certificates.localhostKey};

    Shared() {
        ::setenv("ZEL_SERVICE_ROOT", ("https://localhost:" + std::to_string(service.port)).c_str(), 1);
        ::setenv("ZEL_SERVICE_CA_FILE", certificates.authority.c_str(), 1);
    }
};

class URLSessionTest : public ::testing::Test {
protected:
    // Runs once for the suite, so every test shares the one server and the root read from it.
    static void SetUpTestSuite() { shared = new Shared(); }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    HTTPResponse send(URLSession& session, URLRequest request) {
        return rt::syncWait(loop, session.data(std::move(request), loop), std::chrono::seconds(60));
    }
    // Goes through service::session(), which takes its root and trust anchor from the environment
    // that Shared set.
    HTTPResponse send(URLRequest request) { return send(service::session(), std::move(request)); }

    std::string root() const { return "https://localhost:" + std::to_string(shared->service.port); }

    // Asks the server's redirect endpoint to answer with `status` and `to`. A body and a token go
    // along, so the tests can see what survives the redirect.
    URLRequest redirect(int status, const std::string& to, std::string method = "POST") {
        return service::apiRequest("redirect", method, {{"status", std::to_string(status)}, {"to", to}},
                                   std::string("{\"n\":1}"), "secret-token", "tests/1 (1); protocol=1", 20);
    }

    static inline Shared* shared = nullptr;
    rt::VirtualLoop loop;
};

TEST_F(URLSessionTest, AnApiRequestArrivesAsBuilt) {
    // Confirms the root was read only after Shared set ZEL_SERVICE_ROOT.
    EXPECT_EQ(service::baseURL(), root());
    const auto response = send(service::apiRequest("echo", "POST", {{"q", "a b&c"}}, std::string("{\"x\":1}"),
                                                    "secret-token", "tests/1 (1); protocol=1", 20));
    ASSERT_EQ(response.status, 200);
    const Json echo = json::parse(response.body);
    EXPECT_EQ(echo["method"], "POST");
    // A space in a query value arrives as %20, not "+".
    EXPECT_EQ(echo["query"], "q=a%20b%26c");
    EXPECT_EQ(echo["body"], "{\"x\":1}");
    EXPECT_EQ(echo["headers"]["Authorization"], "Bearer secret-token");
    EXPECT_EQ(echo["headers"]["X-QRV-Client"], "tests/1 (1); protocol=1");
    EXPECT_EQ(echo["headers"]["Accept"], "application/json");
    EXPECT_EQ(echo["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(response.header("content-type"), "application/json");

    // A 426 comes back as a response rather than a URLError; judging the status is left to the
    // caller.
    const auto missing = send(service::apiRequest("status/426", "GET", {}, std::nullopt, std::nullopt, "c", 20));
    EXPECT_EQ(missing.status, 426);
    EXPECT_EQ(json::parse(missing.body)["message"], "status 426");
}

TEST_F(URLSessionTest, RedirectsAreFollowedOnlyWithinTheService) {
    const std::string echo = root() + "/api/v1/echo";

    // A 307 repeats the POST with its body and bearer token.
    const auto kept = send(redirect(307, echo));
    ASSERT_EQ(kept.status, 200);
    EXPECT_EQ(kept.url, echo);
    EXPECT_EQ(json::parse(kept.body)["method"], "POST");
    EXPECT_EQ(json::parse(kept.body)["body"], "{\"n\":1}");
    EXPECT_EQ(json::parse(kept.body)["headers"]["Authorization"], "Bearer secret-token");

    // A relative Location is resolved against the current address, and a 303 turns the POST into a
    // GET.
    const auto seeOther = send(redirect(303, "/api/v1/echo"));
    ASSERT_EQ(seeOther.status, 200);
    EXPECT_EQ(json::parse(seeOther.body)["method"], "GET");

    // The same server under another name, and another port of this host:
    // neither is the service, so the redirect itself is the answer.
    const std::string other = "https://127.0.0.1:" + std::to_string(shared->service.port) + "/api/v1/echo";
    // The same server by IP address, another port on localhost, and plain http all fail the origin
    // check. The 302 itself is returned, with its Location and an empty body.
    for (const std::string& target : {other, std::string("https://localhost:1/api/v1/echo"), std::string("http://localhost/api/v1/echo")}) {
        const auto refused = send(redirect(302, target, "GET"));
        EXPECT_EQ(refused.status, 302) << target;
        EXPECT_EQ(refused.header("Location"), target);
        EXPECT_TRUE(refused.body.empty());
    }
}

TEST_F(URLSessionTest, EndlessRedirectsFail) {
    // The endpoint redirects to itself with no end, so the redirect limit is reached and URLError
    // is thrown.
    EXPECT_THROW(send(service::apiRequest("loop", "GET", {}, std::nullopt, std::nullopt, "c", 20)), URLError);
}

TEST_F(URLSessionTest, PeersThatDoNotVerifyAreRefused) {
    const auto& c = shared->certificates;
    TestServer stranger(shared->folder.path(), c.strangerCertificate, c.strangerKey);
    TestServer otherHost(shared->folder.path(), c.otherHostCertificate, c.otherHostKey);
    CurlURLSession trusting({.extraTrustAnchor = c.authority});
    // Without the test authority, only the system's trust store is used.
    CurlURLSession systemOnly({});

    auto echo = [](int port) { return URLRequest{.url = "https://localhost:" + std::to_string(port) + "/api/v1/echo"}; };
    EXPECT_EQ(send(trusting, echo(shared->service.port)).status, 200);
    EXPECT_THROW(send(systemOnly, echo(shared->service.port)), URLError) << "an authority the system does not know";
    EXPECT_THROW(send(trusting, echo(stranger.port)), URLError) << "an unknown authority";
    EXPECT_THROW(send(trusting, echo(otherHost.port)), URLError) << "a certificate for another host";
    EXPECT_THROW(send(trusting, URLRequest{.url = "http://localhost:" + std::to_string(shared->service.port)}),
                 URLError)
        << "plain HTTP";

    // Building the session does not fail; the missing file is reported by the first request.
    CurlURLSession missingAnchor({.extraTrustAnchor = shared->folder.path() / "nowhere.pem"});
    EXPECT_THROW(send(missingAnchor, echo(shared->service.port)), URLError);
}

// What a person reads of a failure is one sentence in plain words; the
// transport's own text stays in what() for the log.
TEST_F(URLSessionTest, FailuresReadAsOnePlainSentenceOfTheirKind) {
    const auto& c = shared->certificates;
    TestServer stranger(shared->folder.path(), c.strangerCertificate, c.strangerKey);
    CurlURLSession trusting({.extraTrustAnchor = c.authority});
    // A port that was just free: nothing listens there.
    int closedPort = 0;
    {
        // The port is taken from a server that exists only inside this block.
        TestServer gone(shared->folder.path(), c.localhostCertificate, c.localhostKey);
        closedPort = gone.port;
    }
    struct Case {
        std::string url;
        URLError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"https://nowhere.invalid/api/v1/echo", URLError::Kind::unreachable},
        {"https://localhost:" + std::to_string(closedPort) + "/api/v1/echo", URLError::Kind::unreachable},
        {"https://localhost:" + std::to_string(stranger.port) + "/api/v1/echo", URLError::Kind::insecure},
    };
    for (const auto& test : cases) {
        try {
            send(trusting, URLRequest{.url = test.url});
            ADD_FAILURE() << test.url << " answered";
        } catch (const URLError& e) {
            EXPECT_EQ(e.kind(), test.kind) << test.url << ": " << e.what();
            const std::string sentence = e.sentence();
            // One sentence: exactly one full stop, at the end, with neither the transport's text
            // nor the word "host" in it.
            EXPECT_EQ(std::count(sentence.begin(), sentence.end(), '.'), 1) << sentence;
            EXPECT_EQ(sentence.back(), '.');
            EXPECT_EQ(sentence.find(e.what()), std::string::npos);
            EXPECT_EQ(sentence.find("host"), std::string::npos) << sentence;
        }
    }
}

}  // namespace

namespace {

// A request runs on the blocking pool with what it needs of its session:
// the session may go (as the program's statics go at exit) while the server
// still holds the answer, and the answer still comes.
TEST_F(URLSessionTest, ARequestOutlivesItsSession) {
    auto session = std::make_unique<CurlURLSession>(
        CurlURLSession::Configuration{.extraTrustAnchor = shared->certificates.authority,
                                      .followRedirect = [](std::string_view) { return true; }});
    std::optional<HTTPResponse> answer;
    const auto fetch = [](URLSession& s, rt::Executor& l, std::string url,
                          std::optional<HTTPResponse>& out) -> rt::Task<void> {
        // Named, not a temporary of the co_await expression (GCC 12 destroys
        // those twice across the suspension).
        URLRequest request{.url = std::move(url)};
        out = co_await s.data(std::move(request), l);
    };
    rt::spawn(loop, fetch(*session, loop, root() + "/api/v1/slow?seconds=0.5", answer));
    // Lets the task start and hand its job to the pool before the session is destroyed.
    loop.runUntilIdle();
    session.reset();
    // The answer arrives after the half-second delay, even though the session is gone by then.
    ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(answer->status, 200);
}

// A program that ends stops its session: a request the server holds for a
// long time fails soon after, and a later one at once.
TEST_F(URLSessionTest, AStoppedSessionEndsTheRequestUnderWayAndRefusesTheNext) {
    CurlURLSession session({.extraTrustAnchor = shared->certificates.authority});
    std::optional<std::string> failure;
    const auto fetch = [](URLSession& s, rt::Executor& l, std::string url,
                          std::optional<std::string>& out) -> rt::Task<void> {
        URLRequest request{.url = std::move(url)};
        try {
            co_await s.data(std::move(request), l);
            out = "answered";
        } catch (const URLError& e) {
            out = e.what();
        }
    };
    const auto request = [&](std::string url) {
        rt::spawn(loop, fetch(session, loop, std::move(url), failure));
        loop.runUntilIdle();
    };
    request(root() + "/api/v1/slow?seconds=60");
    // Under way: the server has it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session.stop();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop.runUntil([&] { return failure.has_value(); }, std::chrono::seconds(30)));
    EXPECT_NE(*failure, "answered");
    // The progress callback ends the transfer well before the server's 60 s delay would.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(30)) << "not the server's 60 s";

    failure.reset();
    // This request fails at once in performOnce, because the flag is already set.
    request(root() + "/api/v1/echo");
    ASSERT_TRUE(loop.runUntil([&] { return failure.has_value(); }, std::chrono::seconds(30)));
    EXPECT_NE(*failure, "answered");
}

}  // namespace
