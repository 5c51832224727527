// The remote agent's connection: the loop that fetches the configuration,
// checks it and keeps the MQTT session up, the commands that session brings,
// and what the agent publishes on it.
#include <future>
#include <thread>
#include <utility>

#include "Platform/Runtime/Fault.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/ControlFailure.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"

namespace zel {

namespace {

// The id a command claims, read before anything of it is trusted: it only
// ever names the command in the log, and only when it is a well-formed id.
std::optional<Uuid> claimedCommandID(const SignedCommand& command) {
    if (command.payload.size() > CommandAuthorization::maximumPayloadBytes) return std::nullopt;
    try {
        const Json grant = json::parse(command.payload);
        return Uuid::parse(grant.at("command").at("id").get<std::string>());
    } catch (...) {
    }
    return std::nullopt;
}

// The code a refusal is logged with: the failure's own, else that of a
// payload that could not be read. Never the error's text.
std::string refusalCode(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    return failureCode::invalidPayload;
}

std::string withoutOuterSlashes(std::string text) {
    while (!text.empty() && text.front() == '/') text.erase(text.begin());
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

// ---- the connection

void MacRemoteAgent::handBackFans() {
    const auto store = store_.lock();
    if (!store || !store->remoteOwnsControl()) return;
    store->returnFansToSystem();
}

void MacRemoteAgent::stopConnection() {
    ++background_.generation;
    if (background_.task) {
        background_.task->cancel();
        background_.task.reset();
    }
    dropClient();
    session_.processor.reset();
    assign(transport_, RemoteTransportState::off);
    handBackFans();
    // Every stop releases the helper's remote lease, owned or not.
    if (const auto store = store_.lock()) store->localControlChanged(true);
}

void MacRemoteAgent::startConnection() {
    if (quitting_) return;
    stopConnection();
    if (!enabled_ || !paired_ || !identity_) return;
    assign(connection_, std::string("Connecting…"));
    assign(error_, std::nullopt);
    assign(transport_, RemoteTransportState::connecting);

    try {
        acknowledgments_.open(RemoteAcknowledgmentStore::fileFor(environment_.journalFolder, identity_->deviceID));
    } catch (...) {
        // A damaged journal stays as it is: results in it may still be owed.
        assign(transport_, RemoteTransportState::unavailable);
        assign(error_, std::optional<std::string>("Remote command results could not be loaded safely."));
        return;
    }
    reclaimOwedResults();
    background_.task = std::make_unique<rt::CancellationSource>();
    rt::spawn(loop_, connectionLoop(weak_from_this(), background_.generation, background_.task->token()));
}

void MacRemoteAgent::shutDown(const RunUntil& runUntil, std::chrono::steady_clock::time_point deadline) {
    const auto self = shared_from_this();
    quitting_ = true;
    storeReturns_.reset();
    // Its library ends its threads in its own time (up to a second and
    // more): the client is let go on a thread of its own, meanwhile.
    std::future<void> clientGone;
    if (auto client = std::exchange(session_.mqtt, nullptr)) {
        client->disconnect();
        std::packaged_task<void()> release([client = std::move(client)]() mutable { client.reset(); });
        clientGone = release.get_future();
        std::thread(std::move(release)).detach();
    }
    stopConnection();

    const auto now = std::chrono::steady_clock::now();
    const auto requestsEnd = now + std::max(deadline - now, std::chrono::steady_clock::duration::zero()) * 3 / 4;
    const auto ended = [this] { return !workUnderWay(); };
    if (!runUntil(ended, requestsEnd)) {
        // A service that holds its answer: what is out ends, and stays owed.
        if (environment_.session) environment_.session->stop();
        runUntil(ended, deadline);
    }
    // Whatever took the fans meanwhile (nothing should) gives them back.
    handBackFans();
    if (const auto journal = commandJournal()) {
        const auto unknown = journal->concludeUnfinished();
        if (!unknown.empty() && environment_.log)
            environment_.log->notice("remote", "Quit with " + std::to_string(unknown.size()) + " remote command" +
                                                   (unknown.size() == 1 ? "" : "s") +
                                                   " under way: outcome unknown, reported at the next connection");
    }
    if (uploadOwedAtEnd_) uploadOwed(runUntil, deadline);
    if (clientGone.valid()) clientGone.wait_until(deadline);
}

void MacRemoteAgent::uploadOwed(const RunUntil& runUntil, std::chrono::steady_clock::time_point deadline) {
    if (!enabled_ || !identity_) return;
    reclaimOwedResults();
    if (acknowledgments_.results().empty()) return;
    // Shared: an upload the deadline cuts short ends after this returns.
    const auto done = std::make_shared<bool>(false);
    uploadingAtEnd_ = true;
    rt::spawn(loop_, flushAcknowledgments(), [done](std::exception_ptr) { *done = true; });
    const bool ended = runUntil([done] { return *done; }, deadline);
    // What the deadline left stays owed for the next connection.
    uploadingAtEnd_ = false;
    if (!ended && environment_.session) environment_.session->stop();
}

void MacRemoteAgent::dropClient() {
    if (!session_.mqtt) return;
    session_.mqtt->disconnect();
    session_.mqtt.reset();
}

rt::Task<void> MacRemoteAgent::connectionLoop(std::weak_ptr<MacRemoteAgent> weak, int generation,
                                              rt::CancellationToken token) {
    auto current = [&](const std::shared_ptr<MacRemoteAgent>& agent) {
        return agent && agent->background_.generation == generation && agent->enabled_;
    };
    std::optional<UnderWay> counted;
    if (const auto agent = weak.lock()) counted.emplace(agent->underWay_);
    for (;;) {
        std::exception_ptr failure;
        try {
            auto agent = weak.lock();
            if (!current(agent) || token.isCancelled()) co_return;
            rt::Executor& loop = agent->loop_;
            auto fetch = agent->request<AgentConfiguration>("agent/configuration", "GET", std::nullopt, true);
            agent.reset();
            const AgentConfiguration configuration = co_await std::move(fetch);
            agent = weak.lock();
            if (!current(agent)) co_return;
            {
                // Waits only for a signing key pinned now to be saved.
                auto configuring = agent->configure(configuration);
                co_await std::move(configuring);
            }
            if (!current(agent)) co_return;
            int counter = 0;
            agent->publishSnapshot();
            {
                auto flush = agent->flushAcknowledgments();
                agent.reset();
                co_await std::move(flush);
            }
            for (;;) {
                co_await rt::pause(loop, publicationPause, token);
                if (counter + 1 == publicationsPerFetch) break;
                ++counter;
                agent = weak.lock();
                if (!current(agent)) co_return;
                agent->publishSnapshot();
                auto flush = agent->flushAcknowledgments();
                agent.reset();
                co_await std::move(flush);
            }
            continue;  // fetch the configuration again
        } catch (...) {
            failure = std::current_exception();
        }

        auto agent = weak.lock();
        // A stop or restart meanwhile (which also cancels the pause) owns the state now.
        if (!agent || agent->background_.generation != generation) co_return;
        agent->dropClient();
        agent->assign(agent->transport_, RemoteTransportState::unavailable);
        agent->handBackFans();
        const auto status = statusOf(failure);
        if (status == 401) {
            co_await agent->pairingRevoked();
            co_return;
        }
        const bool updateRequired = status == RemoteService::upgradeRequiredStatus;
        agent->assign(agent->connection_,
                      std::string(updateRequired ? "Update required" : "Remote connection unavailable"));
        agent->assign(agent->error_, std::optional(localizedDescription(failure)));
        rt::Executor& loop = agent->loop_;
        agent.reset();
        co_await rt::pause(loop, updateRequired ? updatePause : failurePause, token);
    }
}

// ---- configuration and the MQTT session

rt::Task<void> MacRemoteAgent::configure(AgentConfiguration c) {
    const auto self = shared_from_this();
    const bool pins = identity_ && !identity_->signingPublicKey;
    const P256PublicKey key = checkConfiguration(c);
    if (pins) {
        // The pin is in memory already; a failed save fails the connection
        // as before, and a stop meanwhile owns the state.
        const int generation = background_.generation;
        co_await saveIdentity();
        if (background_.generation != generation || quitting_) co_return;
    }
    assign(lastActivity_, c.lastRemoteActivityAt
                              ? std::optional(rt::WallTime(std::chrono::seconds(*c.lastRemoteActivityAt)))
                              : std::nullopt);
    if (!session_.processor) session_.processor = makeProcessor(c, key);
    if (session_.mqtt && session_.mqtt->state() != RemoteMQTTClient::State::disconnected) co_return;
    connectMQTT(c);
}

P256PublicKey MacRemoteAgent::checkConfiguration(const AgentConfiguration& c) {
    const std::string mismatch = "The server configuration did not match the paired Mac.";
    if (!identity_ || c.deviceID != identity_->deviceID) throw AgentError(mismatch);
    if (!identity_->ownerID || c.userID != *identity_->ownerID) throw AgentError(mismatch);
    if (c.issuer != withoutOuterSlashes(serverURL(identity_->server))) throw AgentError(mismatch);
    const auto& root = RemoteService::root();
    if (root.host.empty() || c.mqtt.host != root.host) throw AgentError(mismatch);
    if (c.mqtt.port != root.effectivePort()) throw AgentError(mismatch);
    if (c.mqtt.path != "/mqtt") throw AgentError(mismatch);
    if (c.mqtt.clientID != identity_->deviceID.lower() || c.mqtt.username != c.mqtt.clientID)
        throw AgentError(mismatch);
    const P256PublicKey key = P256PublicKey::fromPEM(c.publicKey);

    if (!identity_->signingPublicKey) {
        identity_->signingPublicKey = c.publicKey;
        identity_->signingKeyID = c.keyID;
    } else if (*identity_->signingPublicKey != c.publicKey || identity_->signingKeyID != c.keyID) {
        throw AgentError("The server signing key changed. Remote access is paused.");
    }
    return key;
}

std::shared_ptr<CommandProcessor> MacRemoteAgent::makeProcessor(const AgentConfiguration& c, const P256PublicKey& key) {
    const auto store = store_.lock();
    if (!store) throw AgentError("Remote commands are unavailable on this Mac.");
    const std::weak_ptr<MacRemoteAgent> weak = weak_from_this();
    CommandAuthorization authorization{
        .issuer = c.issuer, .userID = c.userID, .deviceID = c.deviceID, .trustedKeys = {{c.keyID, key}}};
    // Once the program has begun to end, no command is authorized any more:
    // one still under way ends (refused or concluded), none touches the fans
    // after they were handed back.
    auto processor = store->makeCommandProcessor(std::move(authorization), [weak] {
        const auto agent = weak.lock();
        return agent && agent->enabled_ && !agent->quitting_;
    });
    processor->onDelivered = [weak](const Uuid& id) {
        const auto agent = weak.lock();
        if (!agent || !agent->session_.processor) return;
        ControlSnapshot snapshot;
        try {
            snapshot = agent->session_.processor->snapshot();
        } catch (...) {
            return;
        }
        const CommandResult delivered{.commandID = id,
                                      .state = CommandState::delivered,
                                      .code = CommandResult::deliveredCode,
                                      .snapshot = snapshot,
                                      .completedAt = agent->now(),
                                      .executedAt = std::nullopt};
        agent->publish(toJson(delivered), "ack");
    };
    return processor;
}

void MacRemoteAgent::connectMQTT(const AgentConfiguration& c) {
    assign(transport_, RemoteTransportState::connecting);
    const RemoteMQTTClient::Settings settings{.host = c.mqtt.host,
                                              .port = c.mqtt.port,
                                              .path = c.mqtt.path,
                                              .clientID = c.mqtt.clientID,
                                              .username = c.mqtt.username,
                                              .password = c.mqtt.password,
                                              .keepAliveSeconds = 20,
                                              .cleanSession = true,
                                              .extraTrustAnchor = RemoteService::extraTrustAnchor()};
    const std::string commandsTopic = std::string(topicRoot) + c.deviceID.lower() + "/commands";
    // The client a callback belongs to; set once it exists. A client the
    // agent has let go of is gone (and was disconnected as it went).
    const auto reporter = std::make_shared<std::weak_ptr<RemoteMQTTClient>>();

    if (environment_.mqtt) session_.mqtt = environment_.mqtt(settings, mqttCallbacks(commandsTopic, reporter));
    else session_.mqtt.reset();
    *reporter = session_.mqtt;
    if (!session_.mqtt || !session_.mqtt->connect()) {
        session_.mqtt.reset();
        throw AgentError("Couldn’t open the encrypted remote connection.");
    }
}

// The callbacks come on the client's own thread: each posts its work to the
// main loop, where it is done only while the agent and this connection live.
RemoteMQTTClient::Callbacks MacRemoteAgent::mqttCallbacks(const std::string& commandsTopic,
                                                          std::shared_ptr<std::weak_ptr<RemoteMQTTClient>> reporter) {
    const std::weak_ptr<MacRemoteAgent> weak = weak_from_this();
    const int generation = background_.generation;
    const rt::ExecutorHandle loop = loop_.handle();

    RemoteMQTTClient::Callbacks callbacks;
    callbacks.connectAcknowledged = [weak, generation, loop, commandsTopic, reporter](int returnCode) {
        loop.post([weak, generation, commandsTopic, reporter, returnCode] {
            const auto agent = weak.lock();
            const auto client = reporter->lock();
            if (!agent || agent->background_.generation != generation || !agent->enabled_) {
                if (client) client->disconnect();
                return;
            }
            agent->brokerAnswered(returnCode, client.get(), commandsTopic);
        });
    };
    callbacks.disconnected = [weak, generation, loop](std::optional<std::string>) {
        loop.post([weak, generation] {
            const auto agent = weak.lock();
            if (agent && agent->background_.generation == generation) agent->brokerLost();
        });
    };
    callbacks.received = [weak, generation, loop, commandsTopic](RemoteMQTTClient::Message message) {
        if (message.topic != commandsTopic || message.retained || message.payload.size() > largestCommandPayload)
            return;
        loop.post([weak, generation, payload = std::move(message.payload)]() mutable {
            if (const auto agent = weak.lock())
                rt::spawn(agent->loop_, handleCommand(weak, generation, std::move(payload)));
        });
    };
    return callbacks;
}

void MacRemoteAgent::brokerAnswered(int returnCode, RemoteMQTTClient* client, const std::string& commandsTopic) {
    if (returnCode != 0) {
        assign(connection_, std::string("Broker rejected the connection"));
        assign(transport_, RemoteTransportState::unavailable);
        return;
    }
    if (client) client->subscribe(commandsTopic, 1);
    assign(connection_, std::string("Connected"));
    assign(error_, std::nullopt);
    assign(transport_, RemoteTransportState::connected);
    try {
        publishSnapshot();
    } catch (...) {
    }
}

void MacRemoteAgent::brokerLost() {
    if (enabled_) {
        assign(connection_, std::string("Disconnected, reconnecting"));
        assign(transport_, RemoteTransportState::reconnecting);
    }
    handBackFans();
}

rt::Task<void> MacRemoteAgent::handleCommand(std::weak_ptr<MacRemoteAgent> weak, int generation, std::string payload) {
    auto agent = weak.lock();
    if (!agent || agent->background_.generation != generation || !agent->enabled_ || !agent->session_.processor)
        co_return;
    const UnderWay counted(agent->underWay_);
    DiagnosticLog* log = agent->environment_.log;
    const auto note = [log](const std::optional<Uuid>& id, std::string_view what, const std::string& code) {
        if (log) log->notice("remote", "Remote command " + (id ? id->upper() : std::string("(no readable id)")) + " " +
                                           std::string(what) + ": " + code);
    };
    std::exception_ptr failure;
    try {
        std::optional<CommandResult> outcome;
        std::optional<Uuid> claimed;
        try {
            const SignedCommand command = fromJson<SignedCommand>(json::parse(payload));
            claimed = claimedCommandID(command);
            // The processor must outlive its receive(), even past a stop.
            const auto processor = agent->session_.processor;
            auto receiving = processor->receive(command);
            agent.reset();
            outcome = co_await std::move(receiving);
        } catch (...) {
            note(claimed, "refused", refusalCode(std::current_exception()));
            throw;
        }
        const CommandResult& result = *outcome;
        // Recorded in the command journal, not yet in the acknowledgement store.
        rt::crashPoint("remote-result-journalled");
        if (result.isFinal() && result.state != CommandState::applied)
            note(result.commandID, rawValue(result.state), result.code);
        agent = weak.lock();
        // A result of an older connection stays in the command journal only.
        if (!agent || agent->background_.generation != generation) co_return;
        agent->recordAcknowledgment(result);
        if (const auto journal = agent->commandJournal()) journal->settle({result.commandID});
        agent->publish(toJson(result), "ack");
        co_await agent->flushAcknowledgments();
        agent->publishSnapshot();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    agent = weak.lock();
    if (agent && agent->background_.generation == generation)
        agent->assign(agent->error_, std::optional("Remote command was not applied: " + localizedDescription(failure)));
}

void MacRemoteAgent::publish(const Json& value, std::string_view suffix) {
    if (!enabled_ || !session_.mqtt || session_.mqtt->state() != RemoteMQTTClient::State::connected || !identity_)
        return;
    std::string text;
    try {
        text = json::dump(value);  // refuses text that is not UTF-8
    } catch (...) {
        return;
    }
    const std::string topic = std::string(topicRoot) + identity_->deviceID.lower() + "/" + std::string(suffix);
    session_.mqtt->publish(topic, text, 1, false);
}

void MacRemoteAgent::publishSnapshot() {
    const auto store = store_.lock();
    if (!enabled_ || !store || !session_.processor) return;
    const RemoteSnapshotSource source = store->snapshotSource();
    if (!isFreshSample(source.sampledAt, loop_.clocks().wall())) return;
    // Taking it records the settings, raising the revision when they changed,
    // even when nothing can be sent.
    const ControlSnapshot snapshot = session_.processor->snapshot();
    publish(remoteSnapshotMessage(snapshot, source), "snapshot");
}

}  // namespace zel
