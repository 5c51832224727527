// The agent on the virtual-time loop with a URL session whose replies the
// test writes: its start from the stored identity, its requests, pairing,
// enabling, unpairing and the acknowledgement journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Runtime/SyncWait.h"
#include "Platform/Testing/Files.h"
#include "RemoteControl/AppBrand.h"
#include "RemoteControl/Commands/Base64.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/Commands/SignedCommand.h"
#include "ZelApp/Core/Remote/DeviceKey.h"
#include "ZelApp/Core/Remote/tests/support/AgentTestSupport.h"
#include "ZelCore/Settings/SettingsKeys.h"

using namespace zel;
using namespace std::chrono_literals;
namespace zt = zel::testing;
using zt::AgentRig;
using Reply = zt::FakeURLSession::Reply;
namespace fs = std::filesystem;

namespace {

// The text expected whenever the service refuses the device token with 401, which clears the
// pairing.
const std::string revoked =
    "This Mac’s remote connection was removed or revoked. Create a new pairing code to reconnect.";

// A pairing start reply. The default expiry is 600 s after the wall time 1'800'000'000 s that the
// pairing tests set. The secret contains "&", so the pairing link must escape it as %26.
std::string startReply(const std::string& challenge = "AB0C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10", int64_t expiresAt = 1'800'000'600) {
    return json::dump(Json{{"deviceID", "6F1C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10"},
                           {"deviceToken", "token-1"},
                           {"challengeID", challenge},
                           {"secret", "s3cr&t"},
                           {"expiresAt", expiresAt}});
}

// By default this confirms the same device that startReply created. Passing paired false or
// another device ID lets a test check a mismatch.
std::string confirmedReply(bool paired = true, const std::string& device = "6F1C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10") {
    return json::dump(Json{{"deviceID", device}, {"userID", "11111111-2222-4333-8444-555555555555"}, {"paired", paired}});
}

// The account name is padded with spaces, which the agent trims before showing "name · email".
// Without a payload, the claim can be shown but not confirmed.
std::string claimReply(bool withPayload = true) {
    Json claim = {{"claimed", true}, {"accountName", " Ada "}, {"accountEmail", "ada@example.com"}};
    if (withPayload) claim["confirmationPayload"] = "pair 6f1c with Ada\n";
    return json::dump(claim);
}

// An agent paired and switched on, its acknowledgement journal loaded.
struct PairedRig : AgentRig {
    // The order matters. The identity and the switch are stored before the agent is made, because
    // the agent reads them as it is created. startConnection then opens the acknowledgement
    // journal.
    PairedRig() {
        storeIdentity(pairedIdentity());
        defaults->set(settingsKey::remoteAccessEnabled, true);
        makeAgent();
        agent->startConnection();
    }
    // The file names use the paired identity's device ID in lowercase, as the journal names its
    // files.
    fs::path ackFile() const { return environment.journalFolder / "6f1c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10-acks.json"; }
    fs::path rejectedFile() const {
        return environment.journalFolder / "6f1c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10-acks.rejected.json";
    }
    std::map<Uuid, CommandResult> ackFileContent() const {
        return fromJson<std::map<Uuid, CommandResult>>(json::parse(zt::readFile(ackFile())));
    }
    std::vector<CommandResult> rejectedContent() const {
        return fromJson<std::vector<CommandResult>>(json::parse(zt::readFile(rejectedFile())));
    }
};

// Makes distinct IDs from small numbers by zero-padding n into the last twelve digits. For
// example, idNumber(1) ends in 000000000001.
Uuid idNumber(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

}  // namespace

// ---- start

TEST(RemoteAgentStart, AdoptsOnlyAnIdentityOfThisServiceRoot) {
    // Each case gives the stored root, whether the identity has an owner, the switch, and the
    // expected paired and enabled values.
    struct Case {
        std::string server;
        bool owner, switchOn, paired, enabled;
    };
    // The first three rows keep the helper's root and vary the owner and the switch: without an
    // owner nothing is paired, and without the switch the agent is paired but off. The last three
    // use roots that differ from the service root by host, by path or by query, and none of them
    // is adopted.
    const Case cases[] = {
        {"", true, true, true, true},
        {"", true, false, true, false},
        {"", false, true, false, false},
        {"https://elsewhere.example", true, true, false, false},
        {RemoteService::baseURL() + "/api", true, true, false, false},
        {RemoteService::baseURL() + "/?x=1", true, true, false, false},
    };
    for (const auto& c : cases) {
        AgentRig rig;
        auto identity = rig.pairedIdentity(c.server);
        if (!c.owner) identity.ownerID.reset();
        rig.storeIdentity(identity);
        rig.defaults->set(settingsKey::remoteAccessEnabled, c.switchOn);
        const auto agent = rig.makeAgent();
        EXPECT_EQ(agent->paired(), c.paired) << c.server;
        EXPECT_EQ(agent->enabled(), c.enabled) << c.server;
        // Making an agent never connects. The transport stays off until a connection is started.
        EXPECT_EQ(agent->connection(), "Remote access is off");
        EXPECT_EQ(agent->transport(), RemoteTransportState::off);
        EXPECT_TRUE(rig.storedDocument()) << "a foreign item stays where it is";
    }
    // An item that is not JSON reads as "not paired", but the item is left untouched.
    AgentRig garbage;
    garbage.keychain.store(RemoteIdentityKeychain::service, RemoteIdentityKeychain::account, "not json");
    EXPECT_FALSE(garbage.makeAgent()->paired());
    EXPECT_EQ(garbage.storedDocument(), "not json");
}

// A secret store that does not answer (silent, or locked) until the test
// says so, then answers from memory and tells those waiting for it.
class StoreThatReturns final : public secrets::GenericPasswordStore {
public:
    // Every call counts in asked. While silent, each call fails the way a store that did not
    // answer does.
    Found find(std::string_view service, std::string_view account) override {
        if (silentNow()) return {secrets::KeychainStatus::failed, std::nullopt};
        return items.find(service, account);
    }
    secrets::KeychainStatus update(std::string_view service, std::string_view account, std::string_view data) override {
        return silentNow() ? secrets::KeychainStatus::failed : items.update(service, account, data);
    }
    secrets::KeychainStatus add(std::string_view service, std::string_view account, std::string_view data) override {
        return silentNow() ? secrets::KeychainStatus::failed : items.add(service, account, data);
    }
    secrets::KeychainStatus remove(std::string_view service, std::string_view account) override {
        return silentNow() ? secrets::KeychainStatus::failed : items.remove(service, account);
    }
    // Keeps one handler. The token's deleter clears it when the last copy is dropped, so dropping
    // the token stops the calls, as whenBack promises.
    std::shared_ptr<void> whenBack(std::function<void()> handler) override {
        std::lock_guard lock(mutex);
        back = std::move(handler);
        return std::shared_ptr<void>(nullptr, [this](void*) {
            std::lock_guard lock(mutex);
            back = nullptr;
        });
    }
    // The handler is copied under the lock and called after it is released. A handler that reads
    // the store again would otherwise block on this non-recursive mutex through silentNow.
    void answerAgain() {
        std::function<void()> told;
        {
            std::lock_guard lock(mutex);
            silent = false;
            told = back;
        }
        if (told) told();
    }
    // Each call counts as one request to the store, which lets tests see that the agent read
    // again.
    bool silentNow() {
        std::lock_guard lock(mutex);
        ++asked;
        return silent;
    }

    secrets::InMemoryPasswordStore items;
    std::mutex mutex;
    bool silent = true;
    int asked = 0;
    std::function<void()> back;
};

// A pairing the secret store does not give at the start is not known yet,
// never "not paired": the agent starts nothing, says why, and pairs over
// nothing (a new pairing reads the store first, and stops while it still
// does not answer). Once the store answers again the pairing is read and
// the connection the program asked for at its start goes on.
TEST(RemoteAgentStart, APairingTheStoreDoesNotGiveIsNotKnownYetAndIsReadOnceItAnswers) {
    // Declared before the rig, so it is destroyed after the agent that keeps a pointer to it.
    StoreThatReturns store;  // outlives the agent
    AgentRig rig;
    rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
    const std::string document = json::dump(toJson(rig.pairedIdentity()));
    store.items.store(RemoteIdentityKeychain::service, RemoteIdentityKeychain::account, document);
    rig.environment.identityStorage = std::make_shared<RemoteIdentityKeychain>(store);
    rig.defaults->set(settingsKey::remoteAccessEnabled, true);
    rig.fakeSession.script("/pairings", {{200, startReply()}});
    const auto agent = rig.makeAgent();
    // The first read was refused, so the pairing is neither known nor denied, and the
    // unread-identity text is shown.
    EXPECT_FALSE(agent->identityKnown());
    EXPECT_FALSE(agent->paired());
    EXPECT_FALSE(agent->busy());
    EXPECT_EQ(agent->error(), MacRemoteAgent::identityUnreadText);

    // A start asked for while the pairing is unread records the request but starts nothing.
    agent->start();
    rig.loop.runUntilIdle();
    EXPECT_EQ(agent->transport(), RemoteTransportState::off) << "nothing started on a pairing not read";
    const int asked = store.asked;
    // beginPairing asks the store again first. The store is still silent, so it stops before any
    // /pairings request.
    rt::syncWait(rig.loop, agent->beginPairing());
    EXPECT_GT(store.asked, asked) << "read again before pairing";
    EXPECT_TRUE(rig.fakeSession.requestsTo("/pairings").empty()) << "no pairing over one not read";
    EXPECT_EQ(agent->transport(), RemoteTransportState::off);
    EXPECT_EQ(agent->error(), MacRemoteAgent::identityUnreadText);

    // The agent registered through whenBack while waiting. answerAgain calls that handler, the
    // agent reads the pairing again, and the start asked for earlier goes on to connecting.
    ASSERT_TRUE(store.back) << "the agent waits for the store's return";
    store.answerAgain();
    rig.loop.runUntilIdle();
    EXPECT_TRUE(agent->identityKnown());
    EXPECT_TRUE(agent->paired());
    EXPECT_TRUE(agent->enabled());
    EXPECT_FALSE(agent->error());
    EXPECT_EQ(agent->transport(), RemoteTransportState::connecting) << "the start asked for goes on";
    EXPECT_EQ(store.items.find(RemoteIdentityKeychain::service, RemoteIdentityKeychain::account).data, document)
        << "the pairing is kept as it was";
}

// The store answers again while a read of the pairing is out: that read
// still fails (it was refused while the store was silent), and no later
// return need come, so the pairing is read again at once rather than left
// not known until the program starts again.
TEST(RemoteAgentStart, AStoreThatAnswersAgainWhileThePairingIsReadIsReadAgain) {
    StoreThatReturns store;  // outlives the agent
    AgentRig rig;
    store.items.store(RemoteIdentityKeychain::service, RemoteIdentityKeychain::account,
                      json::dump(toJson(rig.pairedIdentity())));
    rig.environment.identityStorage = std::make_shared<RemoteIdentityKeychain>(store);
    int reads = 0;
    // The first read is refused, and the store comes back before its
    // failure reaches the agent.
    rig.environment.identityWork = [&store, &reads](rt::Closure job) {
        job();
        if (++reads == 1) store.answerAgain();
    };
    const auto agent = rig.makeAgent();
    // Bounded to 10 s of loop time, so a missing reread fails the test instead of hanging.
    ASSERT_TRUE(zel::testing::driveUntil(rig.loop, [&] { return agent->identityKnown(); }, 10s))
        << "left not known after " << reads << " read(s)";
    EXPECT_TRUE(agent->paired());
    EXPECT_FALSE(agent->error());
    EXPECT_EQ(reads, 2);
}

TEST(RemoteAgentStart, ObserversHearOnlyRealChanges) {
    AgentRig rig;
    const auto agent = rig.makeAgent();
    int calls = 0;
    agent->addObserver([&] { ++calls; });
    // Both calls set values the agent already has, so no observer is called.
    agent->setBusy(false);
    agent->setError(std::nullopt);
    EXPECT_EQ(calls, 0);
    // Only the first of two identical errors is a change, which leaves the count at 1.
    agent->setError("x");
    agent->setError("x");
    EXPECT_EQ(calls, 1);
    agent->stopConnection();
    EXPECT_EQ(calls, 1) << "the transport was already off";
    // With no earlier time, a notification is always due. When the earlier time equals the current
    // one, none is.
    EXPECT_TRUE(MacRemoteAgent::shouldNotifyObservers(std::nullopt, rt::WallTime{}));
    EXPECT_FALSE(MacRemoteAgent::shouldNotifyObservers(rt::WallTime{}, rt::WallTime{}));
}

// ---- requests

TEST(RemoteAgentRequests, BuildsTheServiceRequestWithTokenAndClient) {
    PairedRig rig;
    // An authenticated call goes to the root plus "/api/v1/" plus the path, with a 12 s timeout,
    // the stored identity's token as a bearer credential, and the client header.
    rt::syncWait(rig.loop, rig.agent->request<AgentEmpty>("agent/enable", "POST", std::nullopt, true));
    ASSERT_EQ(rig.fakeSession.requestsTo("/agent/enable").size(), 1u);
    const auto request = rig.fakeSession.requestsTo("/agent/enable")[0];
    EXPECT_EQ(request.url, RemoteService::baseURL() + "/api/v1/agent/enable");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, 12);
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token");
    EXPECT_EQ(request.header("X-QRV-Client"), MacRemoteAgent::clientIdentifier());
    EXPECT_TRUE(MacRemoteAgent::clientIdentifier().starts_with("macOS-Agent/"));

    // The last argument chooses authentication. With false, no Authorization header is sent even
    // though the agent is paired.
    rt::syncWait(rig.loop, rig.agent->request<AgentEmpty>("pairings", "POST", std::string("{}"), false));
    EXPECT_FALSE(rig.fakeSession.requestsTo("/pairings")[0].header("Authorization"))
        << "unauthenticated calls carry no token";

    AgentRig unpaired;
    unpaired.makeAgent();
    // With no identity there is no token to send, even when authentication is asked for.
    rt::syncWait(unpaired.loop, unpaired.agent->request<AgentEmpty>("agent/enable", "POST", std::nullopt, true));
    EXPECT_FALSE(unpaired.fakeSession.requests[0].header("Authorization")) << "no identity, no token";
}

TEST(RemoteAgentRequests, FailuresCarryTheServiceTextAndStatus) {
    struct Case {
        Reply reply;
        std::string message;
        std::optional<int> status;
    };
    // A JSON string "message" is used, trimmed. Any other body, such as HTML, a number as the
    // message or a top-level array, gives the generic text. For 426, an empty body gives the
    // default update text, while "  Get 3.0. \n" is trimmed and appended as "Update required. Get
    // 3.0.".
    const Case cases[] = {
        {{503, R"({"message": "Busy right now."})"}, "Busy right now.", 503},
        {{500, "<html>oops</html>"}, "The server could not complete this request.", 500},
        {{400, R"({"message": 3})"}, "The server could not complete this request.", 400},
        {{400, R"(["message"])"}, "The server could not complete this request.", 400},
        {{426, ""}, RemoteService::updateRequiredMessage(std::nullopt), 426},
        {{426, R"({"message": "  Get 3.0. \n"})"}, "Update required. Get 3.0.", 426},
    };
    for (const auto& c : cases) {
        PairedRig rig;
        rig.fakeSession.fallback = c.reply;
        try {
            rt::syncWait(rig.loop, rig.agent->request<AgentEmpty>("agent/enable", "POST", std::nullopt, true));
            ADD_FAILURE() << "no failure for " << c.reply.status;
        } catch (const AgentError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.statusCode, c.status);
        }
    }
}

// A success still needs a JSON body of the right shape. 204 with no body throws json::Error, {} is
// enough for AgentEmpty, and a string where a boolean belongs throws. A transport failure (the
// reply's third field) surfaces as URLError.
TEST(RemoteAgentRequests, ASuccessNeedsAJSONBody) {
    PairedRig rig;
    rig.fakeSession.fallback = {204, ""};
    EXPECT_THROW(rt::syncWait(rig.loop, rig.agent->request<AgentEmpty>("agent/ack", "POST", std::nullopt, true)),
                 json::Error);
    rig.fakeSession.fallback = {200, "{}"};
    EXPECT_NO_THROW(rt::syncWait(rig.loop, rig.agent->request<AgentEmpty>("agent/ack", "POST", std::nullopt, true)));
    rig.fakeSession.fallback = {200, R"({"claimed": "no"})"};
    EXPECT_THROW(rt::syncWait(rig.loop, rig.agent->request<PairingClaim>("x", "GET", std::nullopt, true)),
                 json::Error);
    rig.fakeSession.fallback = {0, "", true};
    EXPECT_THROW(rt::syncWait(rig.loop, rig.agent->request<AgentEmpty>("x", "GET", std::nullopt, true)), URLError);
}

TEST(RemoteAgentRequests, AnIdentityOfAnotherRootSendsNothingAuthenticated) {
    AgentRig rig;
    rig.makeAgent();
    // An identity made before the root changed, as pairing leaves it in memory.
    rig.fakeSession.script("/pairings", {{200, startReply()}});
    rt::syncWait(rig.loop, rig.agent->beginPairing());
    ASSERT_TRUE(rig.agent->identity());
    auto stored = *rig.agent->identity();
    stored.server = "https://old.example";
    rig.storeIdentity(stored);
    rig.makeAgent();
    EXPECT_FALSE(rig.agent->identity()) << "not adopted at start";
    // serverURL drops a trailing slash from the current root. For any other root it throws an
    // AgentError without a status.
    EXPECT_EQ(MacRemoteAgent::serverURL(RemoteService::baseURL() + "/"), RemoteService::baseURL());
    try {
        MacRemoteAgent::serverURL("https://old.example");
        ADD_FAILURE();
    } catch (const AgentError& e) {
        EXPECT_EQ(e.message(), "This pairing is no longer supported. Pair this Mac again with the Veltrix service.");
        EXPECT_FALSE(e.statusCode);
    }
}

// ---- pairing

TEST(RemoteAgentPairing, OpensACodeClaimsAndConfirmsWithTheDeviceKey) {
    AgentRig rig;
    // The wall clock is fixed so that startReply's expiry lies 600 s ahead.
    rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
    rig.makeAgent();
    rig.fakeSession.script("/pairings", {{200, startReply()}});
    rig.fakeSession.script("/agent/pairings/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10",
                           {{200, R"({"claimed": false})"}, {200, claimReply()}});
    rig.fakeSession.script("/confirm", {{200, confirmedReply()}});

    rt::syncWait(rig.loop, rig.agent->beginPairing());
    const auto& agent = *rig.agent;
    EXPECT_FALSE(agent.busy());
    // The link carries the service root, the challenge in lowercase and the secret with "&"
    // escaped as %26.
    EXPECT_EQ(agent.pairingLink(), "zel://pair?server=" + RemoteService::baseURL() +
                                       "&id=ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10&secret=s3cr%26t");
    EXPECT_EQ(agent.pairingExpiry(), rt::WallTime(1'800'000'600s));
    EXPECT_EQ(agent.connection(), "Scan with Veltrix on iPhone");
    EXPECT_EQ(agent.transport(), RemoteTransportState::pairing);
    // The token and key are written to the store as soon as the code opens, with no owner yet.
    ASSERT_TRUE(rig.storedDocument()) << "the identity is stored before any owner";
    const auto stored = fromJson<RemoteIdentity>(json::parse(*rig.storedDocument()));
    EXPECT_EQ(stored.token, "token-1");
    EXPECT_FALSE(stored.ownerID);
    EXPECT_EQ(stored.server, RemoteService::baseURL());
    const Json startBody = json::parse(*rig.fakeSession.requestsTo("/pairings")[0].body);
    EXPECT_EQ(startBody.at("name"), "Test Mac");
    // The public key sent with the start is derived from the stored private key, so the stored key
    // is the one the service knows.
    EXPECT_EQ(DeviceKey::fromRaw(stored.privateKey).publicKeyPEM(), startBody.at("publicKey"));

    // The first poll goes out at once, the second after the poll interval.
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.fakeSession.requestsTo("/agent/pairings/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10").size(), 1u);
    EXPECT_EQ(agent.transport(), RemoteTransportState::pairing);
    // 3 s is the poll interval. The second poll gets the claim, the link is hidden, and the
    // trimmed account is shown.
    rig.loop.advance(3s);
    EXPECT_EQ(agent.transport(), RemoteTransportState::awaitingConfirmation);
    EXPECT_EQ(agent.requestingAccount(), "Ada · ada@example.com");
    EXPECT_FALSE(agent.pairingLink());
    EXPECT_EQ(agent.connection(), "Confirm the account on this Mac");
    // While the account waits for approval nothing more is asked.
    rig.loop.advance(30s);
    EXPECT_EQ(rig.fakeSession.requestsTo("/agent/pairings/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10").size(), 2u);

    // Confirming signs with the device key. The owner from the reply is written into the stored
    // identity, the switch is turned on and the connection starts.
    rt::syncWait(rig.loop, rig.agent->confirmPairing());
    EXPECT_TRUE(agent.paired());
    EXPECT_TRUE(agent.enabled());
    EXPECT_FALSE(agent.busy());
    EXPECT_TRUE(rig.defaults->boolForKey(settingsKey::remoteAccessEnabled));
    EXPECT_EQ(fromJson<RemoteIdentity>(json::parse(*rig.storedDocument())).ownerID->upper(),
              "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(agent.transport(), RemoteTransportState::connecting) << "the connection starts";
    EXPECT_TRUE(agent.challengeID()) << "kept after confirming";
    const Json confirmBody = json::parse(*rig.fakeSession.requestsTo("/confirm")[0].body);
    const auto der = base64::decode(confirmBody.at("signature").get<std::string>());
    ASSERT_TRUE(der);
    // 0x30 is the DER SEQUENCE tag, so the signature is sent DER-encoded rather than as raw bytes.
    EXPECT_EQ(static_cast<unsigned char>((*der)[0]), 0x30) << "DER, not the raw form";
    EXPECT_EQ(rig.fakeSession.requestsTo("/confirm")[0].url,
              RemoteService::baseURL() + "/api/v1/agent/pairings/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10/confirm");
    const size_t polls = rig.fakeSession.requestsTo("/agent/pairings/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10").size();
    // After confirmation, a minute passes with no further poll.
    rig.loop.advance(60s);
    EXPECT_EQ(rig.fakeSession.requestsTo("/agent/pairings/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10").size(), polls)
        << "the poll ended";
}

// Neither call sends anything: one agent is already paired and the other is busy.
TEST(RemoteAgentPairing, BeginDoesNothingWhilePairedOrBusy) {
    PairedRig paired;
    rt::syncWait(paired.loop, paired.agent->beginPairing());
    AgentRig busy;
    busy.makeAgent()->setBusy(true);
    rt::syncWait(busy.loop, busy.agent->beginPairing());
    EXPECT_TRUE(paired.fakeSession.requestsTo("/pairings").empty());
    EXPECT_TRUE(busy.fakeSession.requests.empty());
}

// Without a payload the claim is still shown as awaiting confirmation, polling goes on, and
// confirming fails locally without a /confirm request.
TEST(RemoteAgentPairing, AClaimWithoutPayloadCannotBeConfirmed) {
    AgentRig rig;
    rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
    rig.makeAgent();
    rig.fakeSession.script("/pairings", {{200, startReply()}});
    rig.fakeSession.script("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10", {{200, claimReply(false)}});
    rt::syncWait(rig.loop, rig.agent->beginPairing());
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::awaitingConfirmation);
    rig.loop.advance(3s);
    EXPECT_EQ(rig.fakeSession.requestsTo("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10").size(), 2u)
        << "polling goes on every 3 s";
    rt::syncWait(rig.loop, rig.agent->confirmPairing());
    EXPECT_EQ(rig.agent->error(), "Request pairing from your iPhone before confirming this Mac.");
    EXPECT_TRUE(rig.fakeSession.requestsTo("/confirm").empty());
}

TEST(RemoteAgentPairing, TheCodeExpiresByTheClockBy410AndAtConfirmation) {
    const std::string expired =
        "The pairing code expired before confirmation. Create a new code and request pairing again on your iPhone.";
    {
        AgentRig rig;  // waiting for approval when the time runs out
        rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
        rig.makeAgent();
        // The expiry is 10 s after the fixed clock. At 9 s the claim is still waiting, and at 10 s
        // the code is dropped by the clock alone. Only the start and one poll were sent, and the
        // identity stays until a new pairing.
        rig.fakeSession.script("/pairings", {{200, startReply("AB0C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10", 1'800'000'010)}});
        rig.fakeSession.script("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10", {{200, claimReply()}});
        rt::syncWait(rig.loop, rig.agent->beginPairing());
        rig.loop.runUntilIdle();
        rig.loop.advance(9s);
        EXPECT_EQ(rig.agent->transport(), RemoteTransportState::awaitingConfirmation);
        rig.loop.advance(1s);
        EXPECT_EQ(rig.agent->transport(), RemoteTransportState::off);
        EXPECT_EQ(rig.agent->connection(), "Pairing code expired. Create a new code.");
        EXPECT_EQ(rig.agent->error(), expired);
        EXPECT_FALSE(rig.agent->requestingAccount());
        EXPECT_FALSE(rig.agent->pairingExpiry());
        EXPECT_EQ(rig.fakeSession.requests.size(), 2u) << "expired without a request";
        EXPECT_TRUE(rig.agent->identity()) << "the identity stays until a new pairing";
        EXPECT_TRUE(rig.storedDocument());
    }
    {
        AgentRig rig;
        rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
        rig.makeAgent();
        rig.fakeSession.script("/pairings", {{200, startReply()}});
        // A 410 from the poll gives the expiry text and ends polling. The start and one poll make
        // two requests, even 10 s later.
        rig.fakeSession.script("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10", {{410, R"({"message": "gone"})"}});
        rt::syncWait(rig.loop, rig.agent->beginPairing());
        rig.loop.runUntilIdle();
        EXPECT_EQ(rig.agent->error(), expired);
        rig.loop.advance(10s);
        EXPECT_EQ(rig.fakeSession.requests.size(), 2u) << "the poll ended";
    }
    {
        AgentRig rig;  // the user approves too late
        rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
        rig.makeAgent();
        // The expiry is 5 s ahead. With the wall clock moved to exactly that second,
        // confirmPairing refuses without a /confirm request, so a code counts as expired at its
        // expiry second.
        rig.fakeSession.script("/pairings", {{200, startReply("AB0C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10", 1'800'000'005)}});
        rig.fakeSession.script("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10", {{200, claimReply()}});
        rt::syncWait(rig.loop, rig.agent->beginPairing());
        rig.loop.runUntilIdle();
        rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'005s));
        rt::syncWait(rig.loop, rig.agent->confirmPairing());
        EXPECT_EQ(rig.agent->error(), expired);
        EXPECT_TRUE(rig.fakeSession.requestsTo("/confirm").empty());
    }
}

// Replies come in order. 503 shows the service's message and keeps the code. A transport failure
// shows the reachability text. 401 clears the identity and the stored item and ends polling. That
// makes four requests with the start, however long the loop then runs.
TEST(RemoteAgentPairing, PollFailuresAreShownAndRetried401ClearsThePairing) {
    AgentRig rig;
    rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
    rig.makeAgent();
    rig.fakeSession.script("/pairings", {{200, startReply()}});
    rig.fakeSession.script("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10",
                           {{503, R"({"message": "Try later."})"}, {0, "", true}, {401, "{}"}});
    rt::syncWait(rig.loop, rig.agent->beginPairing());
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.agent->error(), "Try later.");
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::pairing);
    rig.loop.advance(3s);
    EXPECT_EQ(rig.agent->error(), "The service could not be reached; check the internet connection and try again.");
    rig.loop.advance(3s);
    EXPECT_EQ(rig.agent->error(), revoked);
    EXPECT_EQ(rig.agent->connection(), "Pair this Mac again");
    EXPECT_FALSE(rig.agent->identity());
    EXPECT_FALSE(rig.storedDocument());
    rig.loop.advance(30s);
    EXPECT_EQ(rig.fakeSession.requests.size(), 4u);
}

// The first code's poll is held. A second beginPairing makes a new key and a new code, and when
// the held claim is released it is dropped because it answers the old challenge.
TEST(RemoteAgentPairing, AClaimArrivingAfterANewCodeChangesNothing) {
    AgentRig rig;
    rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
    rig.makeAgent();
    rig.fakeSession.script("/pairings", {{200, startReply()}, {200, startReply("CD0C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10")}});
    rig.fakeSession.script("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10", {{200, claimReply()}});
    rig.fakeSession.hold("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10");
    rt::syncWait(rig.loop, rig.agent->beginPairing());
    const auto firstKey = rig.agent->identity()->privateKey;
    rig.loop.runUntilIdle();
    ASSERT_EQ(rig.fakeSession.waiting(), 1u);

    rig.fakeSession.hold("/cd0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10");
    rt::syncWait(rig.loop, rig.agent->beginPairing());
    EXPECT_NE(rig.agent->identity()->privateKey, firstKey) << "a new key for the new code";
    EXPECT_NE(fromJson<RemoteIdentity>(json::parse(*rig.storedDocument())).privateKey, firstKey);
    EXPECT_NE(rig.agent->pairingLink()->find("id=cd0c3a52"), std::string::npos);
    rig.fakeSession.release();
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::pairing) << "the old poll's claim was dropped";
    EXPECT_FALSE(rig.agent->requestingAccount());
}

// Either paired false or another device ID counts as a mismatch. The claim stays shown for another
// try, and no owner is stored.
TEST(RemoteAgentPairing, AMismatchedConfirmationLeavesTheClaimShown) {
    for (const auto& reply : {confirmedReply(false), confirmedReply(true, "00000000-0000-4000-8000-000000000001")}) {
        AgentRig rig;
        rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
        rig.makeAgent();
        rig.fakeSession.script("/pairings", {{200, startReply()}});
        rig.fakeSession.script("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10", {{200, claimReply()}});
        rig.fakeSession.script("/confirm", {{200, reply}});
        rt::syncWait(rig.loop, rig.agent->beginPairing());
        rig.loop.runUntilIdle();
        rt::syncWait(rig.loop, rig.agent->confirmPairing());
        EXPECT_EQ(rig.agent->error(), "Pairing response did not match this Mac.");
        EXPECT_FALSE(rig.agent->paired());
        EXPECT_FALSE(rig.agent->busy());
        EXPECT_EQ(rig.agent->requestingAccount(), "Ada · ada@example.com");
        EXPECT_FALSE(fromJson<RemoteIdentity>(json::parse(*rig.storedDocument())).ownerID);
    }
}

// A decline always forgets the identity and the stored item, and shows RemoteDisconnectOutcome's
// decline text for the reply: 200 gives succeeded, 410 gives alreadyRemoved, and a transport
// failure gives unreachable. Without a pending pairing nothing is sent and no notice is shown.
TEST(RemoteAgentPairing, DecliningForgetsThePairingWhateverTheServiceSays) {
    struct Case {
        Reply reply;
        std::string notice;
    };
    const Case cases[] = {
        {{200, "{}"}, "You declined Ada · ada@example.com. It was not paired with this Mac. Create a new code when you "
                      "want to pair."},
        {{410, "{}"}, "This pairing code was already used or expired, so nothing was paired. Create a new code when "
                      "you want to pair."},
        {{0, "", true}, "The Veltrix service could not be reached. The request was cleared on this Mac, so it cannot "
                        "be approved, and its code will expire in a few minutes without pairing. Create a new code "
                        "when you want to pair."},
    };
    for (const auto& c : cases) {
        AgentRig rig;
        rig.loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
        rig.makeAgent();
        rig.fakeSession.script("/pairings", {{200, startReply()}});
        rig.fakeSession.script("/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10", {{200, claimReply()}});
        rig.fakeSession.script("/decline", {c.reply});
        rt::syncWait(rig.loop, rig.agent->beginPairing());
        rig.loop.runUntilIdle();
        rt::syncWait(rig.loop, rig.agent->declinePairing());
        EXPECT_EQ(rig.agent->notice(), c.notice);
        EXPECT_EQ(rig.agent->connection(), "Pairing declined");
        EXPECT_EQ(rig.agent->transport(), RemoteTransportState::off);
        EXPECT_FALSE(rig.storedDocument());
        EXPECT_FALSE(rig.agent->identity());
        EXPECT_FALSE(rig.agent->error());
        EXPECT_EQ(rig.fakeSession.requestsTo("/decline")[0].url,
                  RemoteService::baseURL() + "/api/v1/agent/pairings/ab0c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10/decline");
    }
    AgentRig none;
    none.makeAgent();
    rt::syncWait(none.loop, none.agent->declinePairing());
    EXPECT_TRUE(none.fakeSession.requests.empty());
    EXPECT_FALSE(none.agent->notice());
}

// ---- enabling and unpairing

TEST(RemoteAgentSwitch, OffIsOffAtOnceEvenWithoutTheService) {
    // Switching off takes effect locally even when the service cannot be reached. The switch goes
    // off, the failure is shown, the fans the remote side held are handed back once, and the
    // pairing stays.
    PairedRig rig;
    rig.host->remoteOwns = true;
    rig.fakeSession.fallback = {0, "", true};
    rt::syncWait(rig.loop, rig.agent->setEnabled(false));
    EXPECT_FALSE(rig.agent->enabled());
    EXPECT_FALSE(rig.defaults->boolForKey(settingsKey::remoteAccessEnabled));
    EXPECT_EQ(rig.agent->connection(), "Remote access is off");
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::off);
    EXPECT_EQ(rig.agent->error(), "The service could not be reached; check the internet connection and try again.");
    EXPECT_EQ(rig.host->handBacks, 1) << "the fans the remote side held go back";
    EXPECT_TRUE(rig.agent->paired());
}

// Switching on waits for the service. A 500 leaves it off with the service's failure shown, and a
// 200 turns it on and starts connecting. An unpaired agent sends nothing, and a busy agent ignores
// the switch.
TEST(RemoteAgentSwitch, OnOnlyWhenTheServiceAgrees) {
    PairedRig rig;
    rt::syncWait(rig.loop, rig.agent->setEnabled(false));
    rig.fakeSession.fallback = {500, "{}"};
    rt::syncWait(rig.loop, rig.agent->setEnabled(true));
    EXPECT_FALSE(rig.agent->enabled());
    EXPECT_EQ(rig.agent->error(), "The server could not complete this request.");
    rig.fakeSession.fallback = {200, "{}"};
    rt::syncWait(rig.loop, rig.agent->setEnabled(true));
    EXPECT_TRUE(rig.agent->enabled());
    EXPECT_TRUE(rig.defaults->boolForKey(settingsKey::remoteAccessEnabled));
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::connecting);
    EXPECT_EQ(rig.fakeSession.requestsTo("/agent/enable").size(), 2u);

    AgentRig unpaired;
    unpaired.makeAgent();
    rt::syncWait(unpaired.loop, unpaired.agent->setEnabled(true));
    rig.agent->setBusy(true);
    rt::syncWait(rig.loop, rig.agent->setEnabled(false));
    EXPECT_TRUE(unpaired.fakeSession.requests.empty());
    EXPECT_TRUE(rig.agent->enabled()) << "busy: nothing changes";
}

// A 401 on enable clears everything tied to the pairing: the identity, the stored item, the
// journal file and the results in memory.
TEST(RemoteAgentSwitch, A401ClearsTheRevokedPairing) {
    PairedRig rig;
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(1)));
    rig.fakeSession.fallback = {401, "{}"};
    rt::syncWait(rig.loop, rig.agent->setEnabled(true));
    EXPECT_FALSE(rig.agent->paired());
    EXPECT_FALSE(rig.agent->enabled());
    EXPECT_EQ(rig.agent->connection(), "Pair this Mac again");
    EXPECT_EQ(rig.agent->error(), revoked);
    EXPECT_FALSE(rig.storedDocument());
    EXPECT_FALSE(fs::exists(rig.ackFile()));
    EXPECT_TRUE(rig.agent->acknowledgments().empty());
}

// Unpairing always clears locally, and the notice is unpairMessage for the reply. For 404 it is
// serviceOutdated, for a transport failure unreachable, and for 426 appOutdated with the trimmed
// update text first. Both journal files are removed as well.
TEST(RemoteAgentUnpair, ForgetsThePairingAndShowsTheOutcome) {
    const std::string finish =
        "To finish, choose Remove This Mac for it in the remote app or at " + AppBrand::websiteHost() + ".";
    struct Case {
        Reply reply;
        std::string notice;
    };
    const Case cases[] = {
        {{404, "{}"}, "The Veltrix service has not been updated to unpair Macs from the Mac yet, so only this Mac "
                      "forgot the pairing. " + finish},
        {{0, "", true}, "The Veltrix service could not be reached, so only this Mac forgot the pairing. " + finish},
        {{426, R"({"message": "  Install 3.0 \n"})"},
         "Update required. Install 3.0 The Veltrix service did not unpair this Mac, so only this Mac forgot the "
         "pairing. " + finish},
    };
    for (const auto& c : cases) {
        PairedRig rig;
        rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(1)));
        zt::writeFile(rig.rejectedFile(), "[]");
        rig.fakeSession.fallback = c.reply;
        rt::syncWait(rig.loop, rig.agent->unpair());
        EXPECT_EQ(rig.agent->notice(), c.notice);
        EXPECT_FALSE(rig.agent->error());
        EXPECT_FALSE(rig.agent->paired());
        EXPECT_FALSE(rig.agent->busy());
        EXPECT_EQ(rig.agent->connection(), "Remote access is off");
        EXPECT_FALSE(rig.storedDocument());
        EXPECT_FALSE(fs::exists(rig.ackFile()));
        EXPECT_FALSE(fs::exists(rig.rejectedFile()));
        EXPECT_FALSE(rig.defaults->boolForKey(settingsKey::remoteAccessEnabled));
    }
}

// When the store refuses the removal, the agent still drops the pairing in memory, but shows the
// store's error instead of a notice, and the item stays stored.
TEST(RemoteAgentUnpair, AKeychainThatRefusesKeepsItsTextInsteadOfTheNotice) {
    PairedRig rig;
    rig.keychain.failAlways(secrets::InMemoryPasswordStore::Operation::remove, secrets::KeychainStatus::locked);
    rt::syncWait(rig.loop, rig.agent->unpair());
    EXPECT_FALSE(rig.agent->paired());
    EXPECT_FALSE(rig.agent->enabled());
    EXPECT_EQ(rig.agent->error(), "The previous connection could not be cleared from Keychain. Try pairing again.");
    EXPECT_FALSE(rig.agent->notice());
    EXPECT_TRUE(rig.storedDocument());
}

// ---- the connection's start and stop

TEST(RemoteAgentConnection, StartLoadsTheJournalAndStopRaisesTheGeneration) {
    PairedRig rig;
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::connecting);
    EXPECT_EQ(rig.agent->connection(), "Connecting…");
    EXPECT_EQ(rig.agent->ackURL(), rig.ackFile());
    // The journal folder is created owner-only, 0700.
    EXPECT_EQ(fs::status(rig.environment.journalFolder).permissions() & fs::perms::all, fs::perms::owner_all);
    const int generation = rig.agent->generation();
    const int changes = rig.host->localChanges;
    // Each stop raises the generation by one and releases the lease, even when the connection is
    // already off. Fans are handed back only when the remote side owns them.
    rig.agent->stopConnection();
    rig.agent->stopConnection();
    EXPECT_EQ(rig.agent->generation(), generation + 2);
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::off);
    EXPECT_EQ(rig.host->localChanges, changes + 2) << "every stop releases the lease";
    EXPECT_EQ(rig.host->handBacks, 0) << "fans the remote side does not own are left alone";

    // A paired agent with the switch off does not start and opens no journal.
    AgentRig disabled;
    disabled.storeIdentity(disabled.pairedIdentity());
    disabled.makeAgent()->startConnection();
    EXPECT_EQ(disabled.agent->transport(), RemoteTransportState::off);
    EXPECT_FALSE(disabled.agent->ackURL());
}

// An unreadable journal leaves the transport unavailable with the load error shown, and the file
// keeps its bytes because results in it may still be owed.
TEST(RemoteAgentConnection, ADamagedJournalBlocksTheStartAndStays) {
    AgentRig rig;
    rig.storeIdentity(rig.pairedIdentity());
    rig.defaults->set(settingsKey::remoteAccessEnabled, true);
    const fs::path file = rig.environment.journalFolder / "6f1c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10-acks.json";
    fs::create_directories(file.parent_path());
    zt::writeFile(file, "{not json");
    rig.makeAgent()->startConnection();
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::unavailable);
    EXPECT_EQ(rig.agent->error(), "Remote command results could not be loaded safely.");
    EXPECT_EQ(rig.agent->connection(), "Connecting…");
    EXPECT_EQ(zt::readFile(file), "{not json");
}

// ---- acknowledgements

TEST(RemoteAgentAcknowledgments, PendingResultsSurviveARestartAndLeaveWhenAccepted) {
    PairedRig rig;
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(1)));
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(2)));
    // The journal file itself is 0600, owner read and write only.
    EXPECT_EQ(fs::status(rig.ackFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(rig.ackFileContent().size(), 2u);

    // A new agent reloads both results at its start. One flush uploads each result as a POST and
    // empties both memory and file.
    rig.makeAgent()->startConnection();
    EXPECT_EQ(rig.agent->acknowledgments().size(), 2u) << "reloaded at the start";
    rt::syncWait(rig.loop, rig.agent->flushAcknowledgments());
    EXPECT_TRUE(rig.agent->acknowledgments().empty());
    EXPECT_TRUE(rig.ackFileContent().empty());
    const auto uploads = rig.fakeSession.requestsTo("/agent/ack");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(fromJson<CommandResult>(json::parse(*uploads[0].body)), zt::sampleResult(idNumber(1)));
    EXPECT_EQ(uploads[0].method, "POST");

    rt::syncWait(rig.loop, rig.agent->flushAcknowledgments());
    EXPECT_EQ(rig.fakeSession.requestsTo("/agent/ack").size(), 2u) << "nothing left to send";
}

// The newer applied result replaces the delivered one while that upload is held. When the older
// upload is accepted, the newer result stays, in memory and on disk.
TEST(RemoteAgentAcknowledgments, ANewerResultArrivingDuringItsUploadStaysPending) {
    PairedRig rig;
    const auto delivered = zt::sampleResult(idNumber(1), CommandState::delivered);
    rig.agent->recordAcknowledgment(delivered);
    rig.fakeSession.hold("/agent/ack");
    bool done = false;
    rt::spawn(rig.loop, rig.agent->flushAcknowledgments(), [&](std::exception_ptr) { done = true; });
    rig.loop.runUntilIdle();
    ASSERT_EQ(rig.fakeSession.requestsTo("/agent/ack").size(), 1u);
    const auto applied = zt::sampleResult(idNumber(1), CommandState::applied, 4);
    rig.agent->recordAcknowledgment(applied);
    rig.fakeSession.release();
    rig.loop.runUntilIdle();
    ASSERT_TRUE(done);
    ASSERT_EQ(rig.agent->acknowledgments().size(), 1u);
    EXPECT_EQ(rig.agent->acknowledgments().at(idNumber(1)), applied);
    EXPECT_EQ(rig.ackFileContent().at(idNumber(1)), applied);
}

// A quit while a result is uploading: the link stops the agent and lets it go.
TEST(RemoteAgentAcknowledgments, AStopSendsNothingMoreAndFreesTheAgentOnceTheReplyIsIn) {
    // Two results are pending and the first upload is held. Stopping and dropping the agent before
    // the reply arrives still lets the flush finish. Nothing keeps the agent alive, and the second
    // result is never sent and stays in the file.
    PairedRig rig;
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(1)));
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(2)));
    rig.fakeSession.hold("/agent/ack");
    bool done = false;
    rt::spawn(rig.loop, rig.agent->flushAcknowledgments(), [&](std::exception_ptr) { done = true; });
    rig.loop.runUntilIdle();
    ASSERT_EQ(rig.fakeSession.requestsTo("/agent/ack").size(), 1u);

    const std::weak_ptr<MacRemoteAgent> left = rig.agent;
    rig.agent->stopConnection();
    rig.agent.reset();
    rig.fakeSession.release();
    rig.loop.runUntilIdle();
    EXPECT_TRUE(done);
    EXPECT_TRUE(left.expired()) << "nothing of the stopped agent keeps it alive";
    EXPECT_EQ(rig.fakeSession.requestsTo("/agent/ack").size(), 1u) << "nothing goes out after the stop";
    EXPECT_EQ(rig.ackFileContent().size(), 1u) << "the rest waits for the next connection";
}

// The agent treats 404 as a final refusal and 500 as a failure to retry. Result 1 moves to the
// rejected file and leaves the journal, while result 2 stays pending and the waiting-upload text
// is shown.
TEST(RemoteAgentAcknowledgments, RefusalsGoAsideOtherFailuresWait) {
    PairedRig rig;
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(1)));
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(2)));
    rig.fakeSession.script("/agent/ack", {{404, "{}"}, {500, "{}"}});
    rt::syncWait(rig.loop, rig.agent->flushAcknowledgments());
    EXPECT_EQ(rig.agent->error(), "A command result is waiting to upload. Fan control remains connected.");
    ASSERT_EQ(rig.rejectedContent().size(), 1u);
    EXPECT_EQ(rig.rejectedContent()[0].commandID, idNumber(1));
    const auto pending = rig.ackFileContent();
    EXPECT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending.count(idNumber(2)));

    // 204 without a body is no acceptance either.
    rig.agent->setError(std::nullopt);
    // A 204 with no body fails JSON decoding, so it counts as a failure to retry rather than an
    // acceptance.
    rig.fakeSession.script("/agent/ack", {{204, ""}});
    rt::syncWait(rig.loop, rig.agent->flushAcknowledgments());
    EXPECT_EQ(rig.agent->error(), "A command result is waiting to upload. Fan control remains connected.");
    EXPECT_EQ(rig.agent->acknowledgments().size(), 1u);
}

// With 256 rejected results already stored, adding result 1 drops the oldest, 1000, leaving 1001
// at the front and 1 at the end. Rejected results then hold an unreadable file, which is replaced
// by a new list holding only result 2.
TEST(RemoteAgentAcknowledgments, TheRejectedFileKeepsTheLast256AndReplacesAnUnreadableOne) {
    PairedRig rig;
    std::vector<CommandResult> full;
    for (int i = 0; i < 256; ++i) full.push_back(zt::sampleResult(idNumber(1000 + i)));
    zt::writeFile(rig.rejectedFile(), json::dump(toJson(full)));
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(1)));
    rig.fakeSession.fallback = {409, "{}"};
    rt::syncWait(rig.loop, rig.agent->flushAcknowledgments());
    auto rejected = rig.rejectedContent();
    ASSERT_EQ(rejected.size(), 256u);
    EXPECT_EQ(rejected.front().commandID, idNumber(1001));
    EXPECT_EQ(rejected.back().commandID, idNumber(1));

    zt::writeFile(rig.rejectedFile(), "garbage");
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(2)));
    rig.fakeSession.fallback = {422, "{}"};
    rt::syncWait(rig.loop, rig.agent->flushAcknowledgments());
    rejected = rig.rejectedContent();
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].commandID, idNumber(2));
}

// A 401 stops the flush after the first upload and is rethrown with its status, leaving both
// results in the journal.
TEST(RemoteAgentAcknowledgments, A401EndsTheFlushWithEverythingStillPending) {
    PairedRig rig;
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(1)));
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(2)));
    rig.fakeSession.fallback = {401, "{}"};
    try {
        rt::syncWait(rig.loop, rig.agent->flushAcknowledgments());
        ADD_FAILURE() << "a 401 is thrown";
    } catch (const AgentError& e) {
        EXPECT_EQ(e.statusCode, 401);
    }
    EXPECT_EQ(rig.ackFileContent().size(), 2u);
    EXPECT_EQ(rig.fakeSession.requestsTo("/agent/ack").size(), 1u);
}

// With the switch off, a flush sends nothing and the pending result stays.
TEST(RemoteAgentAcknowledgments, NothingGoesOutWhileDisabled) {
    PairedRig rig;
    rig.agent->recordAcknowledgment(zt::sampleResult(idNumber(1)));
    rt::syncWait(rig.loop, rig.agent->setEnabled(false));
    rt::syncWait(rig.loop, rig.agent->flushAcknowledgments());
    EXPECT_TRUE(rig.fakeSession.requestsTo("/agent/ack").empty());
    EXPECT_EQ(rig.agent->acknowledgments().size(), 1u);
}

// 10001 results, one over the capacity of 10000, still load at the start, but persisting them
// throws and leaves the file byte for byte. One accepted upload brings the count to 10000, so the
// file is rewritten. The 500 on the next upload then stops the flush with that count.
TEST(RemoteAgentAcknowledgments, MoreThanTheCapacityIsNotWrittenUntilUploadsBringItBack) {
    PairedRig rig;
    std::map<Uuid, CommandResult> many;
    for (int i = 0; i <= 10000; ++i) many.emplace(idNumber(i), zt::sampleResult(idNumber(i)));
    const std::string written = json::dump(toJson(many));
    zt::writeFile(rig.ackFile(), written);
    rig.agent->startConnection();
    ASSERT_EQ(rig.agent->acknowledgments().size(), 10001u);
    try {
        rig.agent->persistAcknowledgments();
        ADD_FAILURE();
    } catch (const AgentError& e) {
        EXPECT_EQ(e.message(), "The remote result journal is unavailable or full.");
    }
    EXPECT_EQ(zt::readFile(rig.ackFile()), written) << "nothing is written";
    rig.fakeSession.script("/agent/ack", {{200, "{}"}, {500, "{}"}});
    rt::syncWait(rig.loop, rig.agent->flushAcknowledgments());
    EXPECT_EQ(rig.ackFileContent().size(), 10000u);
    EXPECT_EQ(rig.agent->acknowledgments().size(), 10000u);
}
