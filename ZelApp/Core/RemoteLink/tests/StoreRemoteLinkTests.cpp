// The agent over the real store, its journal and its one control adapter on
// the virtual-time loop: a command through the agent's processor reaches the
// adapter, the snapshot reads the store, and stopping hands the fans back.
#include <gtest/gtest.h>

#include "Platform/Keychain/InMemoryPasswordStore.h"
#include "Platform/Runtime/BlockingPool.h"
#include "RemoteControl/Commands/tests/TestSigner.h"
#include "ZelApp/Core/Control/tests/support/ControlTestEnvironment.h"
#include "ZelApp/Core/RemoteLink/StoreRemoteLink.h"

using namespace zel;
using namespace zel::testing;

namespace {

const std::string device = "6f1c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10";
const std::string owner = "11111111-2222-4333-8444-555555555555";

// Connected from the start, so the agent publishes at once and never dials.
class ConnectedMQTTClient final : public RemoteMQTTClient {
public:
    struct Publication {
        std::string topic;
        std::string text;
    };
    explicit ConnectedMQTTClient(std::vector<Publication>& published) : published_(published) {}
    bool connect() override { return true; }
    State state() const override { return State::connected; }
    void subscribe(const std::string&, int) override {}
    void publish(const std::string& topic, const std::string& text, int, bool) override {
        published_.push_back({topic, text});
    }
    void disconnect() override {}

private:
    std::vector<Publication>& published_;
};

struct StoreRemoteLinkTest : ControlTest {
    secrets::InMemoryPasswordStore keychain;
    std::vector<ConnectedMQTTClient::Publication> published;
    TestSigner signer;

    void SetUp() override {
        ControlTest::SetUp();
        // The processor reads the real clock; the application's follows it.
        loop.manualClocks().setWall(std::chrono::system_clock::now());
        appSettings().set(PlistValue(true), settingsKey::noHelper);
        const RemoteIdentity identity{.server = RemoteService::baseURL(),
                                      .deviceID = *Uuid::parse(device),
                                      .token = "device-token",
                                      .privateKey = std::string(32, '\x07'),
                                      .ownerID = *Uuid::parse(owner)};
        keychain.store(RemoteIdentityKeychain::service, RemoteIdentityKeychain::account,
                       json::dump(toJson(identity)));

        StoreSeams seams;
        seams.makeControl = MacControlAdapter::factory();
        seams.openJournal = [this]() -> std::unique_ptr<SettingsJournal> {
            return std::make_unique<CommandJournalLink>(
                std::make_shared<CommandJournal>(folder.path() / "remote" / "commands.json", loop));
        };
        seams.makeRemote = StoreRemoteLink::factory([this](Store& s) {
            RemoteAgentEnvironment environment;
            environment.identityStorage = std::make_shared<RemoteIdentityKeychain>(keychain);
            environment.defaults = s.model().settings().defaults();
            environment.journalFolder = folder.path() / "remote";
            environment.macName = [] { return std::string("Test Mac"); };
            environment.mqtt = [this](const RemoteMQTTClient::Settings&, RemoteMQTTClient::Callbacks) {
                return std::make_unique<ConnectedMQTTClient>(published);
            };
            return environment;
        });
        appSettings().set(PlistValue(true), settingsKey::remoteAccessEnabled);
        store = std::make_unique<Store>(makeModel(), std::move(seams));
        store->setAlertPresenter(&alerts);
    }
    void TearDown() override {
        store.reset();
        loop.runUntilIdle();
        // The secret store's work (in memory, on the blocking pool) ends
        // before the store it uses.
        ASSERT_TRUE(loop.runUntil([] { return rt::BlockingPool::shared().idle(); }));
    }

    // The agent, once it has read the pairing (off the main loop).
    MacRemoteAgent& agentWithItsPairing() {
        auto& agent = StoreRemoteLink::of(*store);
        EXPECT_TRUE(loop.runUntil([&] { return agent.identityKnown(); }));
        return agent;
    }

    AgentConfiguration configuration() const {
        const auto& root = RemoteService::root();
        return fromJson<AgentConfiguration>(Json{{"deviceID", device},
                                                 {"userID", owner},
                                                 {"issuer", RemoteService::baseURL()},
                                                 {"keyID", "key-1"},
                                                 {"publicKey", signer.publicKeyPEM()},
                                                 {"mqtt",
                                                  {{"host", root.host},
                                                   {"port", root.effectivePort()},
                                                   {"path", "/mqtt"},
                                                   {"username", device},
                                                   {"password", "broker-secret"},
                                                   {"clientID", device}}}});
    }
    SignedCommand command(uint64_t expectedRevision, const std::string& mutation) const {
        const int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const std::string grant = R"({"issuer":")" + RemoteService::baseURL() +
                                  R"(","command":{"version":1,"id":"00000000-0000-4000-8000-000000000077","userID":")" +
                                  owner + R"(","deviceID":")" + device + R"(","origin":"iphone","createdAt":)" +
                                  std::to_string(now) + R"(,"expiresAt":)" + std::to_string(now + 30) +
                                  R"(,"expectedRevision":)" + std::to_string(expectedRevision) +
                                  R"(,"mutation":)" + mutation + "}}";
        return signer.sign(grant, "key-1");
    }
};

TEST_F(StoreRemoteLinkTest, ACommandThroughTheAgentReachesTheStoresAdapterAndStoppingHandsTheFansBack) {
    ready();
    helperTellsTheTruth();
    ASSERT_NE(store->remote(), nullptr);
    EXPECT_EQ(store->remote(), store->remote()) << "created once";
    auto& agent = agentWithItsPairing();
    EXPECT_TRUE(agent.enabled());

    bool configured = false;
    rt::spawn(loop, agent.configure(configuration()), [&](std::exception_ptr e) {
        EXPECT_FALSE(e);
        configured = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return configured; }));
    ASSERT_TRUE(agent.processor());
    EXPECT_TRUE(adapter().remoteAuthorizationValid());

    // The snapshot is the store's: its revision, its fans and its readings.
    agent.publishSnapshot();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().topic, "zel/v1/devices/" + device + "/snapshot");
    const Json snapshot = json::parse(published.back().text);
    EXPECT_EQ(snapshot.at("snapshot").at("revision"), store->settingsRevision());
    EXPECT_EQ(snapshot.at("capabilities").at("fans").size(), controller().fans().size());
    EXPECT_EQ(snapshot.at("temperatures").at("Tp05"), 60.0);

    const auto before = store->settingsRevision();
    const auto result = receive(*agent.processor(), command(before, R"({"kind":"setMode","mode":"manual"})"));
    EXPECT_EQ(result.state, CommandState::applied);
    EXPECT_EQ(result.code, "verified");
    EXPECT_TRUE(adapter().remoteOwnsControl());
    EXPECT_TRUE(store->remoteOwnsControl());
    EXPECT_EQ(controller().fanControlType(), FanControlType::manual);
    EXPECT_GT(store->settingsRevision(), before);

    agent.stopConnection();
    EXPECT_FALSE(adapter().remoteOwnsControl());
    EXPECT_EQ(controller().fanControlType(), FanControlType::system);
    EXPECT_EQ(settings().intValue(settingsKey::fanControlType), 0);
}

TEST_F(StoreRemoteLinkTest, WithRemoteAccessOffTheAgentIsNotEnabled) {
    appSettings().set(PlistValue(false), settingsKey::remoteAccessEnabled);
    ASSERT_NE(store->remote(), nullptr);
    auto& agent = agentWithItsPairing();
    EXPECT_FALSE(agent.enabled());
    EXPECT_TRUE(agent.paired());
}

}  // namespace
