// The agent against the loopback remote service: real HTTPS with the
// double's own authority, the double's pairing rules and its back door
// playing the phone and the account owner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <filesystem>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/RemoteServiceDouble.h"
#include "RemoteControl/Service/RemoteService.h"
#include "ZelApp/Core/Remote/PahoMQTTClient.h"
#include "ZelApp/Core/Remote/tests/support/AgentTestSupport.h"

using namespace zel;
namespace zt = zel::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

zt::RemoteServiceDouble& service() { return zt::RemoteServiceDouble::shared(); }

struct ServiceRig : zt::AgentRig {
    // The comma operator calls service() first, so the shared double is running before
    // RemoteService::session() is taken; only the session pointer reaches AgentRig.
    ServiceRig() : AgentRig(&(service(), RemoteService::session())) {
        // The rig's loop has manual clocks, so the wall clock is set to the real current time
        // before makeAgent builds the agent that will talk to the real HTTPS double.
        loop.manualClocks().setWall(std::chrono::system_clock::now());
        makeAgent();
    }

    // Opens a code and lets the account claim it; returns the device id.
    std::string openAndClaim() {
        // runTask drives the loop until beginPairing finishes; on success the double holds a new
        // device record for this identity.
        zt::runTask(loop, agent->beginPairing());
        EXPECT_FALSE(agent->error()) << *agent->error();
        // The double keys devices by the upper-case id, so this form is what claim and
        // deviceRecord compare against.
        const std::string device = agent->identity()->deviceID.upper();
        // The back door plays the phone's account claiming the open code; the agent only sees it
        // once the loop is driven.
        service().claim(device, "Ada", "ada@example.com");
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function and this
        // helper returns the id.
        EXPECT_TRUE(zt::driveUntil(loop, [&] { return agent->transport() == RemoteTransportState::awaitingConfirmation; }));
        return device;
    }

    // Open, claim, then confirm. The device's signed confirmation is what moves the agent to
    // paired.
    std::string pair() {
        const std::string device = openAndClaim();
        zt::runTask(loop, agent->confirmPairing());
        EXPECT_TRUE(agent->paired()) << agent->error().value_or("");
        return device;
    }

    // Paired, with the real MQTT client, a command processor and a log the
    // test reads, and connected to the broker; returns the device id.
    std::string connect() {
        // The environment is read when the agent is made, so the MQTT factory, log and processor
        // are set first and the agent from the constructor is replaced.
        environment.mqtt = makePahoMQTTClient;
        environment.log = &log;
        useProcessor();
        makeAgent();
        const std::string device = pair();
        // From here on only real work moves things: the clock stands still.
        loop.manualClocks().setWall(std::chrono::system_clock::now());
        EXPECT_TRUE(loop.runUntil([&] { return agent->transport() == RemoteTransportState::connected; }, 20s))
            << agent->connection() << " " << agent->error().value_or("");
        return device;
    }

    // This must stay declared before log: members are built in declaration order, and log is built
    // from logged.sink().
    CapturingLogSink logged;
    DiagnosticLog log{logged.sink()};

    // Scans the double's device list; a null Json means the service has no record, which tests use
    // to check deletion.
    Json deviceRecord(const std::string& device) {
        for (const auto& d : service().devices())
            if (d.at("deviceID") == device) return d;
        return nullptr;
    }
};

}  // namespace

TEST(AgentAgainstTheService, PairsWithASignedConfirmationSwitchesAndUnpairs) {
    ServiceRig rig;
    zt::runTask(rig.loop, rig.agent->beginPairing());
    ASSERT_TRUE(rig.agent->pairingLink()) << rig.agent->error().value_or("");
    const std::string device = rig.agent->identity()->deviceID.upper();
    const Json record = rig.deviceRecord(device);
    ASSERT_FALSE(record.is_null());
    // The link carries the challenge id in lower case, so the record's id is lowered here. The
    // unsigned char cast keeps std::tolower defined for bytes above 127.
    std::string challenge = record.at("challengeID");
    for (auto& c : challenge) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(*rig.agent->pairingLink(), "zel://pair?server=" + service().root() + "&id=" + challenge +
                                             "&secret=" + record.at("secret").get<std::string>());
    EXPECT_EQ(record.at("name"), "Test Mac");

    service().claim(device, "Ada", "ada@example.com");
    ASSERT_TRUE(zt::driveUntil(rig.loop, [&] { return rig.agent->transport() == RemoteTransportState::awaitingConfirmation; }));
    EXPECT_EQ(rig.agent->requestingAccount(), "Ada · ada@example.com");
    zt::runTask(rig.loop, rig.agent->confirmPairing());
    ASSERT_TRUE(rig.agent->paired()) << rig.agent->error().value_or("");
    // The record reaches "paired" only after the double checked the confirmation's signature.
    EXPECT_EQ(rig.deviceRecord(device).at("state"), "paired") << "the service accepted the device's signature";
    const auto stored = fromJson<RemoteIdentity>(json::parse(*rig.storedDocument()));
    // The owner stored with the identity must be the account that claimed the code, compared in
    // the double's upper-case form.
    EXPECT_EQ(stored.ownerID->upper(), rig.deviceRecord(device).at("userID"));
    // waitForRequest returns the confirm request the double recorded; its client field must be the
    // agent's own identifier.
    EXPECT_EQ(service().waitForRequest("agent/pairings/" + challenge + "/confirm").at("client"),
              MacRemoteAgent::clientIdentifier());

    // Each setEnabled call is reported to the service, so its record's enabled flag follows the
    // toggle.
    zt::runTask(rig.loop, rig.agent->setEnabled(false));
    EXPECT_FALSE(rig.deviceRecord(device).at("enabled"));
    zt::runTask(rig.loop, rig.agent->setEnabled(true));
    EXPECT_TRUE(rig.deviceRecord(device).at("enabled"));
    EXPECT_FALSE(rig.agent->error());

    // A result for a command the service sent is taken; one it never sent is set aside.
    const Json sent = service().sendCommand(device, {{"kind", "setMode"}, {"mode", "manual"}});
    const Uuid sentID = *Uuid::parse(sent.at("commandID").get<std::string>());
    const Uuid unknownID = Uuid::random();
    // Both results are queued and sent in one flush. The service takes the first and refuses the
    // second, and either way the queue ends empty.
    rig.agent->recordAcknowledgment(zt::sampleResult(sentID));
    rig.agent->recordAcknowledgment(zt::sampleResult(unknownID));
    zt::runTask(rig.loop, rig.agent->flushAcknowledgments());
    EXPECT_TRUE(rig.agent->acknowledgments().empty()) << rig.agent->error().value_or("");
    // "via http" marks the result as uploaded by the flush, not sent over MQTT.
    EXPECT_EQ(service().waitForAck(sent.at("commandID")).at("final").at("via"), "http");
    // Refused results are kept in the journal folder under the lower-case device id with the
    // suffix "-acks.rejected.json".
    const fs::path rejected = rig.environment.journalFolder / (Uuid::parse(device)->lower() + "-acks.rejected.json");
    const auto aside = fromJson<std::vector<CommandResult>>(json::parse(zt::readFile(rejected)));
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].commandID, unknownID);

    // Unpairing deletes the service record, the stored identity and the set-aside results file, as
    // the following checks show.
    zt::runTask(rig.loop, rig.agent->unpair());
    EXPECT_EQ(rig.agent->notice(),
              "This Mac was unpaired and its remote data was deleted from the Veltrix service. Fan settings and "
              "local features stay on this Mac. To connect again, create a new pairing code.");
    EXPECT_TRUE(rig.deviceRecord(device).is_null());
    EXPECT_FALSE(rig.storedDocument());
    EXPECT_FALSE(fs::exists(rejected));
}

TEST(AgentAgainstTheService, DecliningTellsTheServiceAndForgetsTheCode) {
    ServiceRig rig;
    const std::string device = rig.openAndClaim();
    // Declining is reported to the service, which drops the device record; nothing is stored
    // locally.
    zt::runTask(rig.loop, rig.agent->declinePairing());
    EXPECT_EQ(rig.agent->notice(), "You declined Ada · ada@example.com. It was not paired with this Mac. Create a "
                                   "new code when you want to pair.");
    EXPECT_EQ(rig.agent->connection(), "Pairing declined");
    EXPECT_TRUE(rig.deviceRecord(device).is_null());
    EXPECT_FALSE(rig.storedDocument());
}

TEST(AgentAgainstTheService, ARevokedPairingIsClearedAtTheNextCall) {
    ServiceRig rig;
    const std::string device = rig.pair();
    // Remote access is turned off before the revocation so that the next setEnabled(true) is the
    // first call to meet it.
    zt::runTask(rig.loop, rig.agent->setEnabled(false));
    service().revoke(device);
    // Turning access back on meets the revocation, and that call clears the pairing and the stored
    // identity.
    zt::runTask(rig.loop, rig.agent->setEnabled(true));
    EXPECT_FALSE(rig.agent->paired());
    EXPECT_EQ(rig.agent->connection(), "Pair this Mac again");
    EXPECT_EQ(rig.agent->error(),
              "This Mac’s remote connection was removed or revoked. Create a new pairing code to reconnect.");
    EXPECT_FALSE(rig.storedDocument());
}

TEST(AgentAgainstTheService, UnpairingAMacTheServiceNoLongerKnowsStillForgetsIt) {
    ServiceRig rig;
    const std::string device = rig.pair();
    // The pairing starts a connection, which would meet the revocation on
    // its own and clear the pairing first ("Pair this Mac again"); with
    // remote access off, the unpair is what meets it.
    zt::runTask(rig.loop, rig.agent->setEnabled(false));
    service().revoke(device);
    // Unpairing a device the service no longer knows still ends unpaired, with its own notice.
    zt::runTask(rig.loop, rig.agent->unpair());
    EXPECT_EQ(rig.agent->notice(), "This Mac was already removed from the Veltrix service, so its pairing is now "
                                   "cleared here too. To connect again, create a new pairing code.");
    EXPECT_FALSE(rig.agent->paired());
}

TEST(AgentAgainstTheService, ConnectsThroughTheBrokerAndAppliesASignedCommandOnce) {
    ServiceRig rig;
    const std::string device = rig.connect();
    ASSERT_EQ(rig.agent->transport(), RemoteTransportState::connected);
    EXPECT_EQ(rig.agent->connection(), "Connected");
    // Connecting publishes at least one snapshot; the first one the double sees has revision 1 and
    // is not retained.
    EXPECT_GE(rig.host->snapshots, 1);
    const Json snapshot = service().waitForSnapshot(device);
    EXPECT_FALSE(snapshot.at("snapshot").at("retained"));
    EXPECT_EQ(snapshot.at("snapshot").at("message").at("snapshot").at("revision"), 1);

    const int snapshotsBefore = rig.host->snapshots;
    // expectedRevision 1 matches the snapshot's revision, so the command is verified and applied.
    const Json sent = service().sendCommand(device, {{"kind", "setMode"}, {"mode", "manual"}},
                                            {{"command", {{"expectedRevision", 1}}}});
    // The last step of handling a command is a fresh snapshot.
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.control->applied == 1 && rig.host->snapshots > snapshotsBefore; },
                                  20s))
        << rig.agent->error().value_or("");
    // The final may come by HTTP before the "delivered" sent over MQTT does:
    // the two paths are not ordered, so each is waited for.
    const Json acked = service().waitForAck(sent.at("commandID"), {"applied"}, 5s);
    EXPECT_EQ(service().waitForAck(sent.at("commandID"), {"delivered"}, 5s).at("delivered").at("result").at("state"),
              "delivered");
    EXPECT_EQ(acked.at("final").at("result").at("state"), "applied");
    EXPECT_EQ(acked.at("final").at("result").at("code"), "verified");
    EXPECT_TRUE(rig.agent->acknowledgments().empty()) << "uploaded as well";

    // A second delivery of the same signed message changes nothing.
    service().publish(device, json::dump(sent.at("envelope")));
    rig.loop.runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(rig.control->applied, 1);

    // A forged signature is refused without an application, and the log
    // names the command and the reason, nothing of the pairing's secrets.
    const Json forged =
        service().sendCommand(device, {{"kind", "setMode"}, {"mode", "rules"}}, {{"corruptSignature", true}});
    // The forged command shows up only as the agent's error, so the test waits up to 10 s for one
    // to appear.
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.agent->error().has_value(); }, 10s));
    EXPECT_EQ(rig.agent->error(), "Remote command was not applied: invalid_signature");
    EXPECT_EQ(rig.control->applied, 1);
    EXPECT_TRUE(rig.logged.contains(DiagnosticLog::Level::notice,
                                "Remote command " + forged.at("commandID").get<std::string>() +
                                    " refused: invalid_signature"));
    // No log entry may contain the pairing token or the forged signature.
    for (const auto& entry : rig.logged.entries()) {
        EXPECT_EQ(entry.message.find(rig.agent->identity()->token), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find(forged.at("envelope").at("signature").get<std::string>()), std::string::npos);
    }

    // A command the broker kept reaches a new subscription marked retained and is ignored.
    rig.agent->stopConnection();
    service().sendCommand(device, {{"kind", "setMode"}, {"mode", "rules"}}, {{"retained", true}});
    rig.agent->startConnection();
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.agent->transport() == RemoteTransportState::connected; }, 20s));
    rig.loop.runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(rig.control->applied, 1);

    zt::runTask(rig.loop, rig.agent->unpair());
    // Unpairing also drops the MQTT client.
    EXPECT_FALSE(rig.agent->mqttClient());
}

TEST(AgentAgainstTheService, ABurstOfRedeliveredCommandsUploadsEachResultOnce) {
    ServiceRig rig;
    const std::string device = rig.connect();
    ASSERT_EQ(rig.agent->transport(), RemoteTransportState::connected);
    service().waitForSnapshot(device);

    // Counts ack uploads the double recorded after request number seq. The shared double's log
    // spans every test, so only later requests count.
    const auto uploadsSince = [](int seq) {
        size_t count = 0;
        for (const auto& request : service().requests())
            if (request.at("path") == "/api/v1/agent/ack" && request.at("seq").get<int>() > seq) ++count;
        return count;
    };
    // Uploaded results of each command, once each has `count` of them.
    const auto uploaded = [&](const std::vector<Json>& sent, size_t count) {
        std::map<std::string, std::vector<Json>> results;
        for (int tries = 0; tries < 300; ++tries) {
            results.clear();
            for (const auto& command : service().commands(device))
                for (const auto& ack : command.at("acks"))
                    if (ack.at("via") == "http") results[command.at("commandID")].push_back(ack.at("result"));
            bool all = true;
            for (const auto& command : sent) all = all && results[command.at("commandID")].size() >= count;
            if (all) break;
            rig.loop.runUntil([] { return false; }, 100ms);
        }
        return results;
    };

    // Thirty commands for a revision this Mac never had: each refused once and recorded.
    std::vector<Json> sent;
    // Revision 99 never matches this Mac's snapshot revision, so every command is rejected with
    // revision_conflict.
    for (int i = 0; i < 30; ++i)
        sent.push_back(service().sendCommand(device, {{"kind", "setMode"}, {"mode", "manual"}},
                                             {{"command", {{"expectedRevision", 99}}}}));
    auto results = uploaded(sent, 1);
    for (const auto& command : sent) ASSERT_EQ(results[command.at("commandID")].size(), 1u) << command.dump();
    EXPECT_TRUE(rig.logged.contains(DiagnosticLog::Level::notice, "Remote command " +
                                                                  sent[0].at("commandID").get<std::string>() +
                                                                  " rejected: revision_conflict"));

    // All of them delivered again at once, as a broker may: one upload each,
    // with the very result recorded the first time.
    const int before = service().requests().back().at("seq");
    for (const auto& command : sent) service().publish(device, json::dump(command.at("envelope")));
    results = uploaded(sent, 2);
    // Extra loop time, so any duplicate upload that is still pending would be counted.
    rig.loop.runUntil([] { return false; }, 500ms);
    // 30 redelivered commands give at most 30 uploads, so no result is sent twice.
    EXPECT_LE(uploadsSince(before), sent.size()) << "one upload in flight at a time, each result once";
    for (const auto& command : sent) {
        const auto& mine = results[command.at("commandID")];
        ASSERT_EQ(mine.size(), 2u);
        // The second upload repeats the recorded result rather than evaluating the command again.
        EXPECT_EQ(mine[1], mine[0]);
        EXPECT_EQ(mine[0].at("code"), "revision_conflict");
    }
    EXPECT_TRUE(rig.agent->acknowledgments().empty());
}

TEST(AgentAgainstTheService, TheBrokerIsReachedOnlyThroughATrustedCertificate) {
    // Starts the shared double so its host, port and broker path exist.
    service();
    std::promise<std::optional<std::string>> dropped;
    auto done = dropped.get_future();
    RemoteMQTTClient::Callbacks callbacks;
    // Any acknowledgment would mean a broker was reached without a trusted certificate.
    callbacks.connectAcknowledged = [](int) { ADD_FAILURE() << "a broker without a trusted certificate answered"; };
    callbacks.disconnected = [&dropped](std::optional<std::string> error) { dropped.set_value(error); };
    const RemoteMQTTClient::Settings settings{.host = service().host(),
                                              .port = static_cast<uint16_t>(service().port()),
                                              .path = service().brokerPath(),
                                              .clientID = "untrusted",
                                              .username = "untrusted",
                                              .password = "x",
                                              .extraTrustAnchor = std::nullopt};
    auto client = makePahoMQTTClient(settings, std::move(callbacks));
    // connect() returning true only means the attempt started; the failure arrives through
    // disconnected.
    ASSERT_TRUE(client->connect());
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the failed handshake is reported";
    EXPECT_EQ(client->state(), RemoteMQTTClient::State::disconnected);
}
