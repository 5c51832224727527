// The test support's handle on the remote service double, driven the way an
// agent test will: HTTPS calls (curl, trusting only the double's CA), device
// keys and signatures from the openssl tool, and the back door.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Testing/Files.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/RemoteServiceDouble.h"
#include "Platform/Testing/TempFolder.h"

using zel::Json;
using zel::testing::RemoteServiceDouble;
using zel::testing::runProgram;
using zel::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

// The client identification sent with every call in the X-QRV-Client header; the pairing test
// compares the double's record of a request against it.
const std::string kClient = "macOS-Agent/1.0 (1); protocol=1";

struct Reply {
    int curlStatus = -1;
    int httpStatus = 0;
    Json body;
};

// One API call; `ca` is the only authority curl trusts.
// A body sent with "Expect: 100-continue" waits for the server's go-ahead;
// without one the call runs into its time limit and fails.
Reply api(const std::string& root, const fs::path& ca, const std::string& method, const std::string& path,
          const std::string& token = "", const Json& body = nullptr, bool expectContinue = false) {
    // -w makes curl print a newline and the HTTP status code after the body, so the last line of
    // stdout is the status and everything before it is the body.
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--cacert", ca.string(), "-X", method,
                                     "-H", "X-QRV-Client: " + kClient, "-H", "Accept: application/json",
                                     "-H", "Content-Type: application/json", "-w", "\n%{http_code}"};
    if (expectContinue)
        argv.insert(argv.end(), {"-H", "Expect: 100-continue", "--expect100-timeout", "600", "--max-time", "120"});
    if (!token.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token});
    // --data-binary sends the dumped JSON unchanged; a null body sends no request body at all.
    if (!body.is_null()) argv.insert(argv.end(), {"--data-binary", zel::json::dump(body)});
    argv.push_back(root + "/api/v1/" + path);
    const auto run = runProgram(argv, zel::testing::environmentWith({}));
    Reply reply;
    reply.curlStatus = run.status;
    // Example: stdout {"a":1}\n200 splits at the last newline into the body text {"a":1} and the
    // status "200".
    const size_t split = run.out.rfind('\n');
    // When curl fails or prints no newline, httpStatus stays 0 and body stays null.
    if (run.status != 0 || split == std::string::npos) return reply;
    reply.httpStatus = std::stoi(run.out.substr(split + 1));
    const std::string text = run.out.substr(0, split);
    // An empty reply leaves body null instead of being parsed.
    if (!text.empty()) reply.body = zel::json::parse(text);
    return reply;
}

// Runs the openssl tool and returns its standard output; a nonzero exit throws with the tool's
// standard error.
std::string openssl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto run = runProgram(argv, zel::testing::environmentWith({}));
    if (run.status != 0) throw std::runtime_error("openssl failed: " + run.err);
    return run.out;
}

}  // namespace

TEST(RemoteServiceDouble, TwoRunSideBySideEachTrustedOnlyThroughItsOwnAuthority) {
    const RemoteServiceDouble first, second;
    EXPECT_NE(first.port(), second.port());
    EXPECT_EQ(first.root(), "https://localhost:" + std::to_string(first.port()));
    EXPECT_EQ(first.issuer(), first.root());
    EXPECT_EQ(first.brokerPath(), "/mqtt");
    EXPECT_EQ(first.environment(), (std::vector<std::pair<std::string, std::string>>{
                                       {"ZEL_SERVICE_ROOT", first.root()},
                                       {"ZEL_SERVICE_CA_FILE", first.caFile().string()}}));
    EXPECT_NE(zel::testing::readFile(first.caFile()), zel::testing::readFile(second.caFile()));

    // The TLS connection succeeds through the double's own authority; the 401 shows that the API
    // refuses a call without a token and answers with a JSON message.
    const auto trusted = api(first.root(), first.caFile(), "GET", "agent/configuration");
    EXPECT_EQ(trusted.httpStatus, 401);
    EXPECT_TRUE(trusted.body.at("message").is_string());
    // 60 is curl's exit code for a peer certificate it cannot verify against the given authority.
    EXPECT_EQ(api(first.root(), second.caFile(), "GET", "agent/configuration").curlStatus, 60)
        << "another run's authority does not vouch for this one";
}

TEST(RemoteServiceDouble, PairsADeviceThroughTheBackDoorAndSignsCommandsForIt) {
    const RemoteServiceDouble service;
    const TempFolder keys("zel-device-key.");
    const fs::path key = keys / "device.pem";
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key.string()});
    const std::string publicKey = openssl({"pkey", "-in", key.string(), "-pubout"});

    // Starting a pairing needs no token; the reply hands out the device ID, a bearer token and a
    // challenge ID.
    const auto start = api(service.root(), service.caFile(), "POST", "pairings", "",
                           {{"name", "Test Mac"}, {"publicKey", publicKey}});
    ASSERT_EQ(start.httpStatus, 200) << start.body;
    const std::string deviceID = start.body.at("deviceID");
    const std::string token = start.body.at("deviceToken");
    std::string challenge = start.body.at("challengeID");
    // Each character is lowercased through unsigned char, as std::tolower requires; the confirm
    // path below is built from this lowercased form.
    for (auto& c : challenge) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // claim approves the waiting pairing through the back door; its confirmationPayload is the
    // text the device key must sign.
    const Json claimed = service.claim();
    EXPECT_EQ(claimed.at("deviceID"), deviceID) << "the newest waiting pairing is claimed";
    const std::string payload = claimed.at("claim").at("confirmationPayload");
    zel::testing::writeFile(keys / "payload", payload);
    // openssl dgst -sign gives raw signature bytes, which go through a file and base64 -A to
    // become one unbroken line for the JSON body.
    const std::string signature = openssl({"dgst", "-sha256", "-sign", key.string(), (keys / "payload").string()});
    zel::testing::writeFile(keys / "signature", signature);
    const std::string base64 = openssl({"base64", "-A", "-in", (keys / "signature").string()});
    const auto confirmed = api(service.root(), service.caFile(), "POST", "agent/pairings/" + challenge + "/confirm",
                               token, {{"signature", base64}});
    ASSERT_EQ(confirmed.httpStatus, 200) << confirmed.body;
    EXPECT_EQ(service.devices().at(0).at("state"), "paired");

    const auto configuration = api(service.root(), service.caFile(), "GET", "agent/configuration", token);
    ASSERT_EQ(configuration.httpStatus, 200);
    EXPECT_EQ(configuration.body.at("issuer"), service.issuer());
    EXPECT_EQ(configuration.body.at("keyID"), service.keyID());
    EXPECT_EQ(configuration.body.at("publicKey"), service.publicKeyPem());
    EXPECT_EQ(configuration.body.at("mqtt").at("port"), service.port());
    // The double's record of the call gives the kind of authorization used, not the token itself.
    const Json request = service.waitForRequest("agent/configuration");
    EXPECT_EQ(request.at("client"), kClient);
    EXPECT_EQ(request.at("authorization"), "bearer");

    // The third argument overrides fields of what is sent: expectedRevision 12 shows up in the
    // returned command, and the envelope carries the double's key ID.
    const Json sent = service.sendCommand(deviceID, {{"kind", "setMode"}, {"mode", "manual"}},
                                          {{"command", {{"expectedRevision", 12}}}});
    EXPECT_EQ(sent.at("envelope").at("keyID"), service.keyID());
    EXPECT_EQ(sent.at("command").at("expectedRevision"), 12);
    std::string lowerDevice = deviceID;
    for (auto& c : lowerDevice) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(sent.at("topic"), "zel/v1/devices/" + lowerDevice + "/commands");
    try {
        // With no device connected, a one-second wait for an acknowledgement throws Error with
        // status 408.
        service.waitForAck(sent.at("commandID"), {}, std::chrono::seconds(1));
        ADD_FAILURE() << "no device answered, so no acknowledgement can come";
    } catch (const RemoteServiceDouble::Error& e) {
        EXPECT_EQ(e.status, 408);
    }

    // A result with a large snapshot, uploaded the way libcurl sends big bodies.
    Json preferences = Json::object();
    // 200 entries make the snapshot large, and the call below sends Expect: 100-continue, so it
    // succeeds only if the double gives the go-ahead.
    for (int i = 0; i < 200; ++i) preferences["key" + std::to_string(i)] = i;
    const Json result = {{"commandID", sent.at("commandID")},
                         {"state", "delivered"},
                         {"code", "delivered"},
                         {"snapshot", {{"revision", 12},
                                       {"settings", {{"mode", "automatic"}, {"manualRPMs", Json::array()},
                                                     {"preferences", preferences},
                                                     {"batteryRules", Json::array()},
                                                     {"powerRules", Json::array()}}}}},
                         {"completedAt", 1800000000}};
    const auto uploaded = api(service.root(), service.caFile(), "POST", "agent/ack", token, result, true);
    ASSERT_EQ(uploaded.httpStatus, 200) << "curl " << uploaded.curlStatus;
    EXPECT_EQ(uploaded.body, Json::object());
    // An acknowledgement uploaded over HTTP is recorded under delivered, with via set to http.
    EXPECT_EQ(service.waitForAck(sent.at("commandID"), {"delivered"}).at("delivered").at("via"), "http");

    service.scriptReply("agent/configuration", 503, {{"message", "busy"}});
    const auto scripted = api(service.root(), service.caFile(), "GET", "agent/configuration", token);
    EXPECT_EQ(scripted.httpStatus, 503);
    EXPECT_EQ(scripted.body, (Json{{"message", "busy"}}));

    // After revoke, the old token gets 401, and sending a command throws Error 404.
    service.revoke(deviceID);
    EXPECT_EQ(api(service.root(), service.caFile(), "GET", "agent/configuration", token).httpStatus, 401);
    try {
        service.sendCommand(deviceID, {{"kind", "deactivateProfile"}});
        ADD_FAILURE() << "a revoked device gets no commands";
    } catch (const RemoteServiceDouble::Error& e) {
        EXPECT_EQ(e.status, 404);
        EXPECT_STREQ(e.what(), "No such device.");
    }
}

TEST(RemoteServiceDouble, StopEndsTheServiceAndMayBeRepeated) {
    RemoteServiceDouble service;
    // Root and authority are copied first because the test still needs them after the double has
    // stopped.
    const std::string root = service.root();
    const fs::path ca = service.caFile();
    service.stop();
    EXPECT_EQ(api(root, ca, "GET", "agent/configuration").curlStatus, 7) << "nothing listens any more";
    // Back-door calls after stop throw Error, but a second stop must not throw.
    EXPECT_THROW(service.devices(), RemoteServiceDouble::Error);
    service.stop();
}
