// The agent's connection on the virtual-time loop: the configuration checks
// and key pinning, the MQTT session's callbacks with their generations, the
// handling of commands, and the loop's cadence, back-offs and hand-back.
#include <gtest/gtest.h>

#include "Platform/Runtime/SyncWait.h"
#include "Platform/Testing/Files.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/Commands/tests/TestSigner.h"
#include "ZelApp/Core/Remote/tests/support/AgentTestSupport.h"
#include "ZelCore/Settings/SettingsKeys.h"

using namespace zel;
using namespace std::chrono_literals;
namespace zt = zel::testing;
namespace fs = std::filesystem;
using Reply = zt::FakeURLSession::Reply;

namespace {

// The device in lower case. Topics and broker credentials use this form, while the configuration's
// deviceID is written in upper case.
const std::string device = "6f1c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10";
// The only topic the agent subscribes to. Messages on other topics are ignored.
const std::string commandsTopic = "zel/v1/devices/" + device + "/commands";

// A paired agent with remote access enabled, whose wall clock stands at 1'800'000'000 s. Commands
// made at that moment are therefore fresh.
struct ConnectionRig : zt::AgentRig {
    ConnectionRig() {
        // The wall clock is set before the agent is made, so the agent's first reading of it
        // matches the command timestamps.
        loop.manualClocks().setWall(rt::WallTime(1'800'000'000s));
        // The identity and the enabled setting are stored before makeAgent, so the new agent
        // starts paired and enabled.
        storeIdentity(pairedIdentity());
        defaults->set(settingsKey::remoteAccessEnabled, true);
        useProcessor();
        makeAgent();
    }

    // A configuration that matches the paired identity: an upper-case deviceID, the service's base
    // URL as issuer, the broker host and port taken from the service root, and the lower-case
    // device as username and clientID.
    Json configuration() const {
        const auto& root = RemoteService::root();
        return {{"deviceID", "6F1C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10"},
                {"userID", "11111111-2222-4333-8444-555555555555"},
                {"issuer", RemoteService::baseURL()},
                {"keyID", "key-1"},
                {"publicKey", signer.publicKeyPEM()},
                {"mqtt",
                 {{"host", root.host},
                  {"port", root.effectivePort()},
                  {"path", "/mqtt"},
                  {"username", device},
                  {"password", "broker-secret"},
                  {"clientID", device}}}};
    }
    AgentConfiguration parsed(const Json& value) const { return fromJson<AgentConfiguration>(value); }

    // Starts the connection with `replies` for the configuration fetches.
    void start(std::vector<Reply> replies) {
        // The session's hold is lifted and the replies are scripted before the connection starts,
        // so the first fetch meets them.
        fakeSession.release();
        fakeSession.script("/agent/configuration", std::move(replies));
        agent->startConnection();
        // runUntilIdle lets the fetch, its checks and any client creation finish before the test
        // looks.
        loop.runUntilIdle();
    }
    // The state is set to connected before the acknowledgement fires, so the agent's handling
    // finds a connected client. Return code 0 accepts the connection.
    void accept(zt::FakeMQTTClient* client) {
        client->currentState = RemoteMQTTClient::State::connected;
        client->callbacks.connectAcknowledged(0);
        loop.runUntilIdle();
    }
    size_t fetches() const { return fakeSession.requestsTo("/agent/configuration").size(); }

    // Builds a command envelope signed with "key-1". expiresAt is createdAt plus 30, so the
    // default creation time is live at the rig's clock. Created at 1'799'999'000, a command
    // expires at 1'799'999'030, which is 970 s in the past.
    std::string signedCommand(const std::string& mutation, int64_t created = 1'800'000'000,
                              const std::string& id = "00000000-0000-4000-8000-000000000077", uint64_t revision = 1) {
        // The grant is built as text so that the signature covers exactly the bytes the agent will
        // receive.
        const std::string grant = R"({"issuer":")" + RemoteService::baseURL() +
                                  R"(","command":{"version":1,"id":")" + id +
                                  R"(","userID":"11111111-2222-4333-8444-555555555555","deviceID":"6F1C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10","origin":"iphone","createdAt":)" +
                                  std::to_string(created) + R"(,"expiresAt":)" + std::to_string(created + 30) +
                                  R"(,"expectedRevision":)" + std::to_string(revision) + R"(,"mutation":)" +
                                  mutation + "}}";
        return json::dump(toJson(signer.sign(grant, "key-1")));
    }

    zt::TestSigner signer;
};

}  // namespace

// Every mismatch must be refused with the same text and leave the agent as it was.
TEST(RemoteConfiguration, MismatchesAreRefusedWithoutChangingTheAgent) {
    ConnectionRig rig;
    const auto& root = RemoteService::root();
    // Each case changes one field of a matching configuration.
    const std::vector<std::pair<std::string, std::function<void(Json&)>>> cases = {
        {"device", [](Json& c) { c["deviceID"] = "00000000-0000-4000-8000-000000000001"; }},
        {"owner", [](Json& c) { c["userID"] = "00000000-0000-4000-8000-000000000001"; }},
        {"issuer with slash", [](Json& c) { c["issuer"] = RemoteService::baseURL() + "/"; }},
        {"host", [](Json& c) { c["mqtt"]["host"] = "broker.elsewhere.example"; }},
        {"port", [&](Json& c) { c["mqtt"]["port"] = root.effectivePort() == 443 ? 8443 : 443; }},
        {"path", [](Json& c) { c["mqtt"]["path"] = "/ws"; }},
        {"client id in upper case", [](Json& c) {
             // The same UUID in upper case is refused for the broker fields, unlike the deviceID
             // in the document, so the broker fields must match the lower-case form exactly.
             c["mqtt"]["clientID"] = "6F1C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10";
             c["mqtt"]["username"] = "6F1C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10";
         }},
        {"user name", [](Json& c) { c["mqtt"]["username"] = "someone"; }},
    };
    for (const auto& [name, change] : cases) {
        Json c = rig.configuration();
        change(c);
        try {
            zt::runTask(rig.loop, rig.agent->configure(rig.parsed(c)));
            ADD_FAILURE() << name;
        } catch (const AgentError& e) {
            EXPECT_EQ(e.message(), "The server configuration did not match the paired Mac.") << name;
        }
    }
    // After all the refusals nothing was pinned, no client was made and no processor was made, so
    // the checks come before every side effect.
    EXPECT_FALSE(rig.agent->identity()->signingPublicKey);
    EXPECT_TRUE(rig.clients.empty());
    EXPECT_EQ(rig.host->processorsMade, 0);

    Json badKey = rig.configuration();
    badKey["publicKey"] = "not a key";
    // A key that cannot be parsed passes the match checks but fails as invalid_argument, not as
    // AgentError.
    EXPECT_THROW(zt::runTask(rig.loop, rig.agent->configure(rig.parsed(badKey))), std::invalid_argument);

    // Without an owner, the identity cannot be checked against userID, so an otherwise matching
    // configuration is refused.
    zt::AgentRig ownerless;
    auto identity = ownerless.pairedIdentity();
    identity.ownerID.reset();
    ownerless.storeIdentity(identity);
    ownerless.makeAgent();
    EXPECT_THROW(zt::runTask(ownerless.loop, ownerless.agent->configure(rig.parsed(rig.configuration()))), AgentError);
}

// The first accepted configuration pins the key ID and public key, records the activity and makes
// exactly one client and one processor.
TEST(RemoteConfiguration, PinsTheSigningKeyOnceAndConnectsOneClient) {
    ConnectionRig rig;
    Json c = rig.configuration();
    // 1'799'999'000 is 1000 s before the rig's clock.
    c["lastRemoteActivityAt"] = 1'799'999'000;
    zt::runTask(rig.loop, rig.agent->configure(rig.parsed(c)));
    EXPECT_EQ(rig.agent->identity()->signingKeyID, "key-1");
    // The pinned public key is also written to the stored identity document, so it survives a
    // restart.
    const auto stored = fromJson<RemoteIdentity>(json::parse(*rig.storedDocument()));
    EXPECT_EQ(stored.signingPublicKey, rig.signer.publicKeyPEM());
    EXPECT_EQ(rig.agent->lastActivity(), rt::WallTime(1'799'999'000s));
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::connecting);
    ASSERT_EQ(rig.clients.size(), 1u);
    const auto& settings = rig.clients[0]->settings;
    EXPECT_EQ(settings.clientID, device);
    EXPECT_EQ(settings.username, device);
    EXPECT_EQ(settings.password, "broker-secret");
    EXPECT_EQ(settings.path, "/mqtt");
    // The keep-alive of 20 s and a clean session are fixed and do not come from the configuration.
    EXPECT_EQ(settings.keepAliveSeconds, 20);
    EXPECT_TRUE(settings.cleanSession);
    EXPECT_EQ(rig.host->processorsMade, 1);

    // While connecting, a later configuration changes the activity and nothing else.
    c.erase("lastRemoteActivityAt");
    // Leaving lastRemoteActivityAt out clears the recorded activity rather than keeping the old
    // value.
    zt::runTask(rig.loop, rig.agent->configure(rig.parsed(c)));
    EXPECT_FALSE(rig.agent->lastActivity());
    EXPECT_EQ(rig.clients.size(), 1u);
    EXPECT_EQ(rig.host->processorsMade, 1);

    // After a drop a new client is made; the processor stays.
    rig.clients[0]->currentState = RemoteMQTTClient::State::disconnected;
    // The old client reports that it is disconnected, so this configuration makes a second client,
    // while the processor made first is reused.
    zt::runTask(rig.loop, rig.agent->configure(rig.parsed(c)));
    EXPECT_EQ(rig.clients.size(), 2u);
    EXPECT_EQ(rig.host->processorsMade, 1);

    // Once a key is pinned, a different keyID is refused with the pause text, even though the
    // public key is unchanged.
    Json otherKeyID = c;
    otherKeyID["keyID"] = "key-2";
    try {
        zt::runTask(rig.loop, rig.agent->configure(rig.parsed(otherKeyID)));
        ADD_FAILURE();
    } catch (const AgentError& e) {
        EXPECT_EQ(e.message(), "The server signing key changed. Remote access is paused.");
    }
}

// The agent reaches the application only while it runs; once the
// application's store has gone, no connection is opened to take commands.
TEST(RemoteConfiguration, WithoutTheApplicationNoCommandsAreTaken) {
    ConnectionRig rig;
    // Dropping the host removes the application side. Configuring must then fail before any client
    // exists.
    rig.host.reset();
    try {
        zt::runTask(rig.loop, rig.agent->configure(rig.parsed(rig.configuration())));
        ADD_FAILURE();
    } catch (const AgentError& e) {
        EXPECT_EQ(e.message(), "Remote commands are unavailable on this Mac.");
    }
    EXPECT_TRUE(rig.clients.empty());
    EXPECT_FALSE(rig.agent->mqttClient());
}

TEST(RemoteConfiguration, AClientThatCannotStartIsDropped) {
    ConnectionRig rig;
    // This factory builds clients whose connect does not start.
    rig.environment.mqtt = [&](const RemoteMQTTClient::Settings& s, RemoteMQTTClient::Callbacks cb)
        -> std::unique_ptr<RemoteMQTTClient> {
        auto client = std::make_unique<zt::FakeMQTTClient>(s, std::move(cb));
        client->connectStarts = false;
        return client;
    };
    // The agent is made again so that it takes the replaced factory.
    rig.makeAgent();
    try {
        zt::runTask(rig.loop, rig.agent->configure(rig.parsed(rig.configuration())));
        ADD_FAILURE();
    } catch (const AgentError& e) {
        EXPECT_EQ(e.message(), "Couldn’t open the encrypted remote connection.");
    }
    // A client that cannot start is not kept as the agent's client.
    EXPECT_FALSE(rig.agent->mqttClient());
}

// A connection's callbacks act only while its generation is current.
TEST(RemoteSession, CallbacksOfAnOlderConnectionAreDropped) {
    ConnectionRig rig;
    rig.start({{200, json::dump(rig.configuration())}});
    ASSERT_EQ(rig.clients.size(), 1u);
    auto* first = rig.clients[0];
    // Copies of the first client's callbacks are kept so they can be called after a newer
    // generation has begun.
    auto oldAck = first->callbacks.connectAcknowledged;
    auto oldDrop = first->callbacks.disconnected;
    rig.accept(first);
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::connected);
    EXPECT_EQ(rig.agent->connection(), "Connected");
    ASSERT_EQ(first->subscriptions.size(), 1u);
    // Commands are subscribed at QoS 1.
    EXPECT_EQ(first->subscriptions[0], std::make_pair(commandsTopic, 1));
    ASSERT_FALSE(first->published.empty()) << "a snapshot follows the connection";
    // A snapshot follows the acknowledgement, published at QoS 1 and not retained.
    EXPECT_EQ(first->published.back().topic, "zel/v1/devices/" + device + "/snapshot");
    EXPECT_EQ(first->published.back().qos, 1);
    EXPECT_FALSE(first->published.back().retained);

    // With the remote side owning the fans, a drop must hand them back once.
    rig.host->remoteOwns = true;
    first->callbacks.disconnected(std::string("gone"));
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::reconnecting);
    EXPECT_EQ(rig.agent->connection(), "Disconnected, reconnecting");
    EXPECT_EQ(rig.host->handBacks, 1);

    rig.agent->startConnection();  // a new generation
    rig.loop.runUntilIdle();
    // The new generation's state is recorded, and the old callbacks below must leave it unchanged.
    const std::string connection = rig.agent->connection();
    const auto transport = rig.agent->transport();
    oldAck(0);
    oldDrop(std::nullopt);
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.agent->connection(), connection);
    EXPECT_EQ(rig.agent->transport(), transport);
}

// A client that always takes the same storage, as a new client may well
// take that of one just freed: callbacks must know their client by more
// than its address.
class RecycledClient final : public zt::FakeMQTTClient {
public:
    using FakeMQTTClient::FakeMQTTClient;
    // Every RecycledClient is placed in the same static buffer, so each has the same address. A
    // request larger than the buffer throws bad_alloc.
    static void* operator new(size_t size) {
        if (size > sizeof storage) throw std::bad_alloc();
        return storage;
    }
    // There is nothing to free, since the storage is static.
    static void operator delete(void*) noexcept {}

private:
    // The buffer is aligned for any type.
    alignas(std::max_align_t) static inline unsigned char storage[1024];
};

TEST(RemoteSession, ALateAcknowledgementActsOnlyOnTheClientThatReported) {
    ConnectionRig rig;
    // This factory records each client in rig.clients itself, as the test reads clients from
    // there.
    rig.environment.mqtt = [&](const RemoteMQTTClient::Settings& s, RemoteMQTTClient::Callbacks cb)
        -> std::unique_ptr<RemoteMQTTClient> {
        auto client = std::unique_ptr<zt::FakeMQTTClient>(new RecycledClient(s, std::move(cb)));
        rig.clients.push_back(client.get());
        return client;
    };
    rig.makeAgent();
    rig.start({{200, json::dump(rig.configuration())}});
    ASSERT_EQ(rig.clients.size(), 1u);
    // The first client's acknowledgement is kept to be fired after that client has gone.
    const auto lateAck = rig.clients[0]->callbacks.connectAcknowledged;

    // A restart lets the first client go; the next one takes its place.
    rig.start({{200, json::dump(rig.configuration())}});
    ASSERT_EQ(rig.clients.size(), 2u);
    auto* current = rig.clients[1];
    // The second client is now the agent's client, at the address the first one had.
    ASSERT_EQ(rig.agent->mqttClient(), current);

    // The first client's answer arrives only now: it belongs to a stopped
    // connection, and the client that reported it is gone already.
    lateAck(0);
    rig.loop.runUntilIdle();
    // The late acknowledgement is matched by its generation, not by the address. The current
    // client is neither disconnected nor subscribed, and the transport stays connecting.
    EXPECT_EQ(rig.agent->mqttClient(), current);
    EXPECT_EQ(current->disconnects, 0);
    EXPECT_TRUE(current->subscriptions.empty());
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::connecting);

    // Its own answer subscribes on it.
    rig.accept(current);
    EXPECT_EQ(current->subscriptions, (std::vector<std::pair<std::string, int>>{{commandsTopic, 1}}));
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::connected);
}

TEST(RemoteSession, ARefusedConnectionIsShown) {
    ConnectionRig rig;
    rig.start({{200, json::dump(rig.configuration())}});
    // A nonzero return code is a refusal. The transport becomes unavailable and the text says so.
    rig.clients[0]->callbacks.connectAcknowledged(5);
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.agent->connection(), "Broker rejected the connection");
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::unavailable);
    // The refused client is not disconnected by the agent.
    EXPECT_EQ(rig.clients[0]->disconnects, 0);
}

// A valid command is acknowledged on the broker as delivered and then applied, uploaded once,
// cleared from the pending acknowledgements and followed by a snapshot.
TEST(RemoteSession, ACommandIsAppliedAcknowledgedUploadedAndFollowedByASnapshot) {
    ConnectionRig rig;
    rig.start({{200, json::dump(rig.configuration())}});
    auto* client = rig.clients[0];
    rig.accept(client);
    // The journal starts at revision 1 with the first snapshot.
    const std::string payload = rig.signedCommand(R"({"kind":"setMode","mode":"manual"})");
    client->callbacks.received({commandsTopic, payload, false});
    rig.loop.runUntilIdle();
    // Virtual time is driven for up to 5 s until the upload of the result is seen.
    ASSERT_TRUE(zt::driveUntil(rig.loop, [&] { return !rig.fakeSession.requestsTo("/agent/ack").empty(); }, 5s));
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.control->applied, 1);
    std::vector<std::string> states;
    for (const auto& p : client->published)
        if (p.topic.ends_with("/ack")) states.push_back(json::parse(p.text).at("state"));
    // The broker receives two acknowledgements in order: delivered, then applied.
    EXPECT_EQ(states, (std::vector<std::string>{"delivered", "applied"}));
    const auto uploaded = fromJson<CommandResult>(json::parse(*rig.fakeSession.requestsTo("/agent/ack")[0].body));
    EXPECT_EQ(uploaded.state, CommandState::applied);
    // A successful upload removes the result from the pending acknowledgements.
    EXPECT_TRUE(rig.agent->acknowledgments().empty());
    EXPECT_TRUE(client->published.back().topic.ends_with("/snapshot"));
    EXPECT_FALSE(rig.agent->error());

    // The same command again: the stored answer, nothing applied twice.
    client->callbacks.received({commandsTopic, payload, false});
    // The repeated command is answered again from the journal, and applied stays at 1.
    zt::driveUntil(rig.loop, [&] { return rig.fakeSession.requestsTo("/agent/ack").size() == 2; }, 5s);
    EXPECT_EQ(rig.control->applied, 1);
}

TEST(RemoteSession, MessagesThatAreNotCommandsForThisDeviceAreIgnoredOrReported) {
    ConnectionRig rig;
    rig.start({{200, json::dump(rig.configuration())}});
    auto* client = rig.clients[0];
    rig.accept(client);
    const std::string payload = rig.signedCommand(R"({"kind":"setMode","mode":"manual"})");
    // A retained message and a message on another device's topic are ignored, and 100001 bytes is
    // one over the limit, so it is dropped without any error.
    client->callbacks.received({commandsTopic, payload, true});
    client->callbacks.received({"zel/v1/devices/other/commands", payload, false});
    client->callbacks.received({commandsTopic, std::string(100001, ' '), false});
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.control->applied, 0);
    EXPECT_FALSE(rig.agent->error());
    // Exactly 100000 bytes is read, so the limit includes its value. Spaces are not a command, so
    // the result is an error.
    client->callbacks.received({commandsTopic, std::string(100000, ' '), false});
    rig.loop.runUntilIdle();
    ASSERT_TRUE(rig.agent->error()) << "a payload of the largest size is read";
    EXPECT_TRUE(rig.agent->error()->starts_with("Remote command was not applied: "));

    rig.agent->setError(std::nullopt);
    // This command has a new ID, so no stored answer exists. Made at 1'799'999'000, it expired at
    // 1'799'999'030, so it is reported as expired and not applied.
    client->callbacks.received({commandsTopic, rig.signedCommand(R"({"kind":"setMode","mode":"manual"})", 1'799'999'000,
                                                                "00000000-0000-4000-8000-000000000078"),
                                false});
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.agent->error(), "Remote command was not applied: expired");
    EXPECT_EQ(rig.control->applied, 0);
}

TEST(RemoteLoop, SixPublicationsPerFetchFiveSecondsApart) {
    ConnectionRig rig;
    rig.start({{200, json::dump(rig.configuration())}});
    rig.accept(rig.clients[0]);
    const int atConnect = rig.host->snapshots;  // the loop's first and the connection's own
    EXPECT_EQ(rig.fetches(), 1u);
    // Each publication comes at exactly 5000 ms, not at 4999.
    for (int i = 1; i <= 5; ++i) {
        rig.loop.advance(4999ms);
        EXPECT_EQ(rig.host->snapshots, atConnect + i - 1);
        rig.loop.advance(1ms);
        EXPECT_EQ(rig.host->snapshots, atConnect + i);
    }
    EXPECT_EQ(rig.fetches(), 1u);
    // With the first publication at connect and five more 5 s apart, the next fetch comes 5 s
    // after the sixth, 30 s after the first.
    rig.loop.advance(5s);
    EXPECT_EQ(rig.fetches(), 2u) << "fetched again 5 s after the sixth publication";
    // The next fetch keeps a client that is still connected.
    EXPECT_EQ(rig.clients.size(), 1u) << "the connected client stays";
}

TEST(RemoteLoop, FailuresRetryAfterTenSecondsAndHandTheFansBack) {
    ConnectionRig rig;
    rig.host->remoteOwns = true;
    Json wrong = rig.configuration();
    // A wrong issuer fails the configuration, which leads to the 10 s back-off.
    wrong["issuer"] = "https://elsewhere.example";
    rig.start({{200, json::dump(wrong)}});
    EXPECT_EQ(rig.agent->connection(), "Remote connection unavailable");
    EXPECT_EQ(rig.agent->error(), "The server configuration did not match the paired Mac.");
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::unavailable);
    // The fans are handed back before the pause begins.
    EXPECT_EQ(rig.host->handBacks, 1) << "before the pause";
    // The retry comes at exactly 10 s.
    rig.loop.advance(9999ms);
    EXPECT_EQ(rig.fetches(), 1u);
    rig.loop.advance(1ms);
    EXPECT_EQ(rig.fetches(), 2u);
    rig.loop.advance(10s);
    EXPECT_EQ(rig.fetches(), 3u) << "indefinitely";
    // handBacks stays at 1 through the retries.
    EXPECT_EQ(rig.host->handBacks, 1) << "fans no longer owned are not touched";
}

TEST(RemoteLoop, AnUpdateDemandWaitsTenMinutesAndAStopEndsTheWait) {
    ConnectionRig rig;
    // A 426 reply shows the server's message after the standard words and waits 600 s.
    rig.start({{426, R"({"message": "Get 3.0."})"}});
    EXPECT_EQ(rig.agent->connection(), "Update required");
    EXPECT_EQ(rig.agent->error(), "Update required. Get 3.0.");
    rig.loop.advance(599s);
    EXPECT_EQ(rig.fetches(), 1u);
    rig.loop.advance(1s);
    EXPECT_EQ(rig.fetches(), 2u);
    // Disabling ends the wait: no fetch comes in the next 1200 s, and the transport turns off.
    rt::syncWait(rig.loop, rig.agent->setEnabled(false));
    rig.loop.advance(1200s);
    EXPECT_EQ(rig.fetches(), 2u);
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::off);
}

TEST(RemoteLoop, OutcomesTheJournalHoldsButTheAcknowledgementsMissAreTakenBackAtStart) {
    ConnectionRig rig;
    auto& journal = *rig.host->journal;
    // Reserves a command in the journal and finishes it with a result completed at 1'800'000'000 +
    // n, so each result differs.
    const auto outcome = [&](int n, CommandState state, std::string code) {
        const RemoteCommand command{.id = Uuid::random(), .expiresAt = 1'800'000'600};
        rt::syncWait(rig.loop, journal.reserve(command, "hash", 1'800'000'000));
        const CommandResult result{.commandID = command.id,
                                   .state = state,
                                   .code = std::move(code),
                                   .snapshot = journal.observe(ControlSettings{}),
                                   .completedAt = 1'800'000'000 + n};
        rt::syncWait(rig.loop, journal.finish(result));
        return result;
    };
    const CommandResult lost = outcome(1, CommandState::applied, "verified");
    const CommandResult overtaken = outcome(2, CommandState::rejected, "revision_conflict");
    const CommandResult waiting = outcome(3, CommandState::expired, "expired");
    // As a crash leaves them: one outcome never stored, one stored only as
    // delivered, one stored already (with a text this test can tell apart).
    CommandResult delivered = overtaken;
    delivered.state = CommandState::delivered;
    delivered.code = "delivered";
    CommandResult stored = waiting;
    stored.code = "stored";
    // The acknowledgement file is named after the lower-case device.
    const auto ackFile = rig.environment.journalFolder / (device + "-acks.json");
    fs::create_directories(ackFile.parent_path());
    zt::writeFile(ackFile, json::dump(toJson(std::map<Uuid, CommandResult>{
                               {overtaken.commandID, delivered}, {waiting.commandID, stored}})));

    // At start the journal's owed results are merged into the acknowledgements. A result missing
    // from the file or held there only as delivered takes the journal's version, and one already
    // final in the file keeps its own text.
    rig.agent->startConnection();
    const std::map<Uuid, CommandResult> expected{
        {lost.commandID, lost}, {overtaken.commandID, overtaken}, {waiting.commandID, stored}};
    EXPECT_EQ(rig.agent->acknowledgments(), expected);
    using Acknowledgments = std::map<Uuid, CommandResult>;
    // The merged set is written back to the file.
    EXPECT_EQ(fromJson<Acknowledgments>(json::parse(zt::readFile(ackFile))), expected);
    // Once taken over, the journal owes nothing.
    EXPECT_TRUE(journal.owedResults().empty());

    // Unpairing drops what a pairing still owed, so a later pairing never sends it.
    outcome(4, CommandState::failed, "application_failed");
    // Unpairing leaves the journal owing nothing, so a later pairing has nothing to send.
    zt::runTask(rig.loop, rig.agent->unpair());
    EXPECT_TRUE(journal.owedResults().empty());
}

// A 401 reply unpairs the Mac, shows the revoked text and stops fetching: none comes in the next
// 60 s.
TEST(RemoteLoop, A401EndsThePairingAndTheLoop) {
    ConnectionRig rig;
    rig.start({{401, "{}"}});
    EXPECT_FALSE(rig.agent->paired());
    EXPECT_EQ(rig.agent->connection(), "Pair this Mac again");
    EXPECT_EQ(rig.agent->error(),
              "This Mac’s remote connection was removed or revoked. Create a new pairing code to reconnect.");
    rig.loop.advance(60s);
    EXPECT_EQ(rig.fetches(), 1u);
}

TEST(RemoteLoop, AStopDuringAPauseEndsTheLoopQuietly) {
    ConnectionRig rig;
    rig.start({{200, json::dump(rig.configuration())}});
    rig.accept(rig.clients[0]);
    // The stop comes 2 s into the pause between publications.
    rig.loop.advance(2s);
    rig.agent->stopConnection();
    // The client is disconnected once and let go, and so is the processor.
    EXPECT_EQ(rig.disconnects, 1);
    EXPECT_FALSE(rig.agent->mqttClient());
    EXPECT_FALSE(rig.agent->processor());
    const int snapshots = rig.host->snapshots;
    // For 120 s after the stop there is no fetch and no snapshot.
    rig.loop.advance(120s);
    EXPECT_EQ(rig.fetches(), 1u);
    EXPECT_EQ(rig.host->snapshots, snapshots);
    EXPECT_EQ(rig.agent->connection(), "Connected") << "a stop leaves the text";
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::off);
}

TEST(RemoteSnapshotMessage, CarriesSettingsCapabilitiesReadingsAndReasons) {
    // sampledAt lies 900 ms past the second. The message carries whole seconds, 1'800'000'000.
    RemoteSnapshotSource source{.sampledAt = rt::WallTime(1'800'000'000'900ms),
                                .temperatures = {{"Ta0P", 31.5}, {"TC0P", 55.0}},
                                .fanRPMs = {1200, std::nullopt},
                                .coolingReasons = {},
                                .hottestSensorName = "CPU Proximity",
                                .cpuAverage = 55.0,
                                .average = 43.25,
                                .groups = {{"CPU", 55.0}, {"Enclosure", 31.5}},
                                .remoteHardwareSupported = false,
                                .fans = {FanCapability{.id = 0, .name = "Left", .minimumRPM = 1200, .maximumRPM = 6000}},
                                .hasBattery = true,
                                .sensorNames = {{"TC0P", "CPU Proximity"}}};
    ControlSnapshot snapshot;
    snapshot.revision = 7;
    Json message = remoteSnapshotMessage(snapshot, source);
    std::vector<std::string> keys;
    for (const auto& [key, value] : message.items()) keys.push_back(key);
    // The keys come in this order. With no cooling reasons there is no fanReasons key.
    EXPECT_EQ(keys, (std::vector<std::string>{"snapshot", "capabilities", "sampledAt", "temperatures", "fanRPMs",
                                              "overview"}))
        << "no reasons, no fanReasons key";
    EXPECT_EQ(message["snapshot"]["revision"], 7);
    EXPECT_EQ(message["sampledAt"], 1'800'000'000);
    // A fan without a reading is published as null in its place.
    EXPECT_EQ(message["fanRPMs"], Json::parse("[1200, null]"));
    const Json& capabilities = message["capabilities"];
    // Without hardware support only the two commands here are offered, with no modes, no profiles
    // and no curves.
    EXPECT_EQ(capabilities["commands"], Json::parse(R"(["updatePreferences", "replaceRules"])"));
    EXPECT_EQ(capabilities["modes"], Json::array());
    EXPECT_EQ(capabilities["profiles"], false);
    EXPECT_EQ(capabilities["curves"], false);
    EXPECT_EQ(capabilities["fans"].size(), 1u);
    // Rule sensors are the fixed four, then "sensor:" plus each temperature key in byte order:
    // "TC0P" comes before "Ta0P" because 'C' < 'a'.
    EXPECT_EQ(capabilities["ruleSensors"],
              Json::parse(R"(["always", "any", "cpu.average", "cpu.highest", "sensor:TC0P", "sensor:Ta0P"])"));
    EXPECT_EQ(capabilities["writablePreferences"],
              Json::parse(R"(["autoBoostGradualTime", "limitForHighestCPU", "limitForSpecificArea", "linkFanSpeeds",
                "logAlerts", "logDiagnostics", "logFanSpeeds", "logTemperatures", "logToFile",
                "playSoundForNotifications", "showAppIcon", "showAutoBoostAlerts", "showBatteryHealthAlerts",
                "showFanInMenuBar", "showHighestCPUAlerts", "showLastShutdownAlerts", "showSpecificAreaAlerts",
                "showTemp2InMenuBar", "showTempInMenuBar", "startNewLogFileMode", "tempUnit", "updateIntervalSecs",
                "useAutoBoostInsteadOfAutoMax", "useISO8601DatesForLogs", "useShorterTitles"])"));
    // Groups keep the order in which they were given.
    EXPECT_EQ(message["overview"]["groups"][1], Json::parse(R"({"name": "Enclosure", "celsius": 31.5})"));

    source.remoteHardwareSupported = true;
    source.coolingReasons = {{0, "Temperature boost requests 40%"}, {1, "Curve"}};
    message = remoteSnapshotMessage(snapshot, source);
    // With hardware support there are 12 commands and four modes, and reasons are keyed "fan:"
    // plus the fan's index.
    EXPECT_EQ(message["capabilities"]["commands"].size(), 12u);
    EXPECT_EQ(message["capabilities"]["modes"], Json::parse(R"(["automatic", "manual", "maximum", "rules"])"));
    EXPECT_EQ(message["fanReasons"], Json::parse(R"({"fan:0": "Temperature boost requests 40%", "fan:1": "Curve"})"));
}

TEST(RemoteSnapshotMessage, OnlyFreshSamplesArePublishedAndStaleOnesLeaveTheRevision) {
    ConnectionRig rig;
    rig.start({{200, json::dump(rig.configuration())}});
    auto* client = rig.clients[0];
    rig.accept(client);
    auto snapshotsSent = [&] {
        return std::count_if(client->published.begin(), client->published.end(),
                             [](const auto& p) { return p.topic.ends_with("/snapshot"); });
    };
    const auto now = rig.loop.clocks().wall();
    // A sample 29.9 s old is fresh and is published.
    rig.host->source.sampledAt = now - 29900ms;
    const auto before = snapshotsSent();
    rig.agent->publishSnapshot();
    EXPECT_EQ(snapshotsSent(), before + 1);

    rig.control->settings.mode = ControlMode::maximum;  // would raise the revision if observed
    // A sample exactly 30 s old is stale, and so is a missing one. Neither is published or
    // observed, so the mode change does not move the revision.
    for (const auto& stale : std::vector<std::optional<rt::WallTime>>{now - 30s, std::nullopt}) {
        rig.host->source.sampledAt = stale;
        rig.agent->publishSnapshot();
    }
    EXPECT_EQ(snapshotsSent(), before + 1);
    EXPECT_EQ(rig.agent->processor()->snapshot().revision, 2u) << "the stale attempts observed nothing";

    // Disconnected: the revision still moves, nothing is sent.
    rig.host->source.sampledAt = now;
    client->currentState = RemoteMQTTClient::State::disconnected;
    rig.control->settings.mode = ControlMode::rules;
    rig.agent->publishSnapshot();
    EXPECT_EQ(snapshotsSent(), before + 1);
    EXPECT_EQ(rig.agent->processor()->snapshot().revision, 3u);
}

TEST(RemoteLoop, AfterABrokerDropTheNextFetchConnectsAgain) {
    ConnectionRig rig;
    rig.start({{200, json::dump(rig.configuration())}});
    rig.accept(rig.clients[0]);
    rig.host->remoteOwns = true;
    // The state is set to disconnected before the callback, so the next configuration finds no
    // live client.
    rig.clients[0]->currentState = RemoteMQTTClient::State::disconnected;
    rig.clients[0]->callbacks.disconnected(std::string("broker stopped"));
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.host->handBacks, 1);
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::reconnecting);
    // No reconnection happens in the first 25 s; the agent waits for its next fetch.
    rig.loop.advance(25s);
    EXPECT_EQ(rig.clients.size(), 1u) << "no reconnection of its own";
    EXPECT_EQ(rig.fakeSession.requestsTo("/agent/ack").size(), 0u);
    // At 30 s the next fetch comes, following the cadence of publications, and its configuration
    // makes a new client.
    rig.loop.advance(5s);
    ASSERT_EQ(rig.clients.size(), 2u) << "the next configuration makes a new client";
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::connecting);
    rig.accept(rig.clients[1]);
    EXPECT_EQ(rig.agent->transport(), RemoteTransportState::connected);
}

// The program's end, on the virtual loop: the answer to an upload in flight
// is taken (that result is never sent again), a command still being applied
// at the deadline is concluded as one whose outcome is unknown, the client
// is disconnected and let go, the lease released, and nothing starts again.
// The next run uploads the concluded one once and nothing twice.
TEST(RemoteShutdown, TakesTheAnswerInFlightConcludesWhatIsUnderWayAndStartsNothing) {
    ConnectionRig rig;
    rig.start({{200, json::dump(rig.configuration())}});
    rig.accept(rig.clients[0]);
    // Collects every uploaded result in order, across both runs.
    const auto acks = [&] {
        std::vector<CommandResult> out;
        for (const auto& request : rig.fakeSession.requestsTo("/agent/ack"))
            out.push_back(fromJson<CommandResult>(json::parse(*request.body)));
        return out;
    };
    // Holding the upload keeps the first command's result in flight.
    rig.fakeSession.hold("/agent/ack");
    const std::string applied = "00000000-0000-4000-8000-000000000071";
    const std::string underWay = "00000000-0000-4000-8000-000000000072";
    rig.clients[0]->callbacks.received(
        {commandsTopic, rig.signedCommand(R"({"kind":"setMode","mode":"manual"})", 1'800'000'000, applied), false});
    ASSERT_TRUE(zt::driveUntil(rig.loop, [&] { return rig.fakeSession.waiting() == 1; }, 5s));
    // holdApply stops the second command partway through being applied. finishApply is set once
    // the application is reached.
    rig.control->holdApply = true;
    rig.clients[0]->callbacks.received(
        {commandsTopic, rig.signedCommand(R"({"kind":"setMode","mode":"maximum"})", 1'800'000'000, underWay, 2),
         false});
    ASSERT_TRUE(zt::driveUntil(rig.loop, [&] { return bool(rig.control->finishApply); }, 5s))
        << rig.agent->error().value_or("");
    // localChanges is counted before the end, so the release of the lease shows as a rise.
    const int localChanges = rig.host->localChanges;
    ASSERT_TRUE(rig.host->enabled && rig.host->enabled());

    // The service answers the upload while the program ends.
    int turns = 0;
    // On its first turn it releases the held upload, so the answer arrives during the shutdown. It
    // drives virtual time until done or until the deadline in real time, at least 1 ms per turn.
    const MacRemoteAgent::RunUntil runUntil = [&](const std::function<bool()>& done,
                                                  std::chrono::steady_clock::time_point until) {
        if (turns++ == 0) rig.fakeSession.release();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return zt::driveUntil(rig.loop, done, std::max(left, 1ms));
    };
    // The deadline is 600 ms of real time from now.
    rig.agent->shutDown(runUntil, std::chrono::steady_clock::now() + 600ms);
    EXPECT_EQ(rig.disconnects, 1);
    EXPECT_FALSE(rig.agent->mqttClient());
    EXPECT_GT(rig.host->localChanges, localChanges) << "the lease released";
    EXPECT_TRUE(rig.agent->acknowledgments().empty()) << "the answer in flight was taken";
    // Only the command under way is owed, concluded as failed with execution_indeterminate. The
    // applied one's answer was taken.
    const auto owed = rig.host->journal->owedResults();
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].commandID, *Uuid::parse(underWay));
    EXPECT_EQ(owed[0].state, CommandState::failed);
    EXPECT_EQ(owed[0].code, "execution_indeterminate");
    // Starting again after shutdown fetches nothing.
    rig.agent->startConnection();
    rig.loop.advance(60s);
    EXPECT_EQ(rig.fetches(), 1u) << "nothing starts again";
    // A command still on its way through the processor is no longer
    // authorized: nothing of it reaches the fans after the hand-back.
    EXPECT_FALSE(rig.host->enabled());

    // The application finishes late: refused, the outcome stays unknown.
    rig.control->finishApply();
    // Finishing late is refused, and the owed result stays as it was.
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.host->journal->owedResults(), owed);

    // The next run.
    rig.makeAgent();
    rig.start({{200, json::dump(rig.configuration())}});
    // acks() also counts the upload held in the previous run, so the two are that one and exactly
    // one new upload of the concluded command.
    ASSERT_TRUE(zt::driveUntil(rig.loop, [&] { return acks().size() == 2; }, 5s));
    rig.loop.advance(60s);
    const auto sent = acks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].commandID, *Uuid::parse(applied));
    EXPECT_EQ(sent[0].state, CommandState::applied);
    EXPECT_EQ(sent[1], owed[0]);
    EXPECT_TRUE(rig.agent->acknowledgments().empty());
    EXPECT_TRUE(rig.host->journal->owedResults().empty());
}
