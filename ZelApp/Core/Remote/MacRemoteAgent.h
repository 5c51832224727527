#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/Cancellation.h"
#include "Platform/Runtime/Executor.h"
#include "Platform/Runtime/Task.h"
#include "RemoteControl/Commands/CommandProcessor.h"
#include "RemoteControl/Commands/SignedCommand.h"
#include "RemoteControl/RemoteCommand.h"
#include "RemoteControl/Service/RemoteService.h"
#include "RemoteControl/Service/URLSession.h"
#include "ZelApp/Core/Remote/RemoteAcknowledgmentStore.h"
#include "ZelApp/Core/Remote/RemoteAgentJson.h"
#include "ZelApp/Core/Remote/RemoteAgentRecords.h"
#include "ZelApp/Core/Remote/RemoteMQTTClient.h"
#include "ZelApp/Core/Remote/RemoteSnapshot.h"

namespace zel {

// What the agent needs of the application. The store implements it; the
// agent holds it weakly and treats a store that is gone as "nothing to do".
// Everything is called on the main loop.
class RemoteAgentHost {
public:
    virtual ~RemoteAgentHost() = default;

    // The command processor over the application's control adapter and
    // command journal; throws when it cannot be made (no journal).
    virtual std::shared_ptr<CommandProcessor> makeCommandProcessor(CommandAuthorization authorization,
                                                                   std::function<bool()> enabled) = 0;
    // Whether the remote side owns the fans now.
    virtual bool remoteOwnsControl() = 0;
    // Ends remote ownership and releases the helper's lease (and, with
    // `cancelMaintenance`, its renewal).
    virtual void localControlChanged(bool cancelMaintenance) = 0;
    // Ends remote ownership (its renewal cancelled) and hands every fan
    // back, System saved: one local change, as the user's own pick of
    // System makes it.
    virtual void returnFansToSystem() = 0;
    // The model's latest readings and what this Mac can be asked to do.
    virtual RemoteSnapshotSource snapshotSource() = 0;
    // The command journal behind the processor, whose recorded outcomes the
    // agent hands on; none without a journal.
    virtual std::shared_ptr<CommandJournal> commandJournal() = 0;
};

// What the application gives the agent.
struct RemoteAgentEnvironment {
    URLSession* session = nullptr;  // every agent request; RemoteService::session() in the application
    std::shared_ptr<RemoteIdentityStorage> identityStorage{};
    // Runs the identity store's calls, one after another in the order given,
    // never on the main loop: a lane of the blocking pool unless set (unit
    // tests over a store in memory run them in place).
    std::function<void(rt::Closure)> identityWork{};
    std::shared_ptr<UserDefaults> defaults{};  // holds the remote-access switch
    std::filesystem::path journalFolder{};      // the acknowledgement files
    rt::Duration pairingPollInterval = std::chrono::seconds(3);
    std::function<std::string()> macName = RemoteAgentEnvironment::defaultMacName;
    // Makes the MQTT client of each new connection.
    RemoteMQTTClientFactory mqtt{};
    // Where refused commands are noted (ids and codes only).
    DiagnosticLog* log = &DiagnosticLog::shared();

    // The host's name, or "My Mac" when it has none.
    static std::string defaultMacName();
    // "com.brennick.Zel/remote" under the user's application data folder.
    static std::filesystem::path standardJournalFolder();
};

// The one way the application talks to the remote service: pairing, the
// device identity, the agent's HTTPS calls and the results waiting to be
// uploaded. Lives on the main loop; its asynchronous operations resume there.
// Made with make(): the pairing poll and the connection hold it weakly, and
// an operation in progress keeps it alive until it ends.
//
// One file per concern: MacRemoteAgent.cpp (construction, observation, the
// requests, enabling and unpairing), MacRemoteAgentPairing.cpp (pairing and
// clearing it), MacRemoteAgentSession.cpp (the connection loop, the
// configuration, MQTT and the commands it brings) and
// MacRemoteAgentAcknowledgments.cpp (the results owed, over
// RemoteAcknowledgmentStore).
class MacRemoteAgent : public std::enable_shared_from_this<MacRemoteAgent> {
public:
    static constexpr double requestTimeout = 12;
    static constexpr std::string_view topicRoot = "zel/v1/devices/";
    static constexpr size_t largestCommandPayload = 100000;
    static constexpr rt::Duration publicationPause = std::chrono::seconds(5);
    static constexpr int publicationsPerFetch = 6;
    static constexpr rt::Duration failurePause = std::chrono::seconds(10);
    static constexpr rt::Duration updatePause = std::chrono::seconds(600);

    static std::shared_ptr<MacRemoteAgent> make(std::weak_ptr<RemoteAgentHost> store, RemoteAgentEnvironment environment,
                                                rt::Executor& loop);
    MacRemoteAgent(const MacRemoteAgent&) = delete;
    MacRemoteAgent& operator=(const MacRemoteAgent&) = delete;
    ~MacRemoteAgent();

    // ---- observable state; observers are called after each change
    using Observer = std::function<void()>;
    int addObserver(Observer observer);
    void removeObserver(int id);

    bool enabled() const { return enabled_; }
    // The remote-access switch as stored, whether or not the pairing it
    // needs has been read yet.
    bool remoteAccessSet() const;
    bool paired() const { return paired_; }
    bool busy() const { return busy_; }
    void setBusy(bool value) { assign(busy_, value); }
    const std::string& connection() const { return connection_; }
    RemoteTransportState transport() const { return transport_; }
    const std::optional<std::string>& error() const { return error_; }
    void setError(std::optional<std::string> value) { assign(error_, std::move(value)); }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<std::string>& pairingLink() const { return pairingLink_; }
    const std::optional<rt::WallTime>& pairingExpiry() const { return pairingExpiry_; }
    const std::optional<std::string>& requestingAccount() const { return requestingAccount_; }
    const std::optional<rt::WallTime>& lastActivity() const { return lastActivity_; }

    static bool shouldNotifyObservers(const std::optional<rt::WallTime>& old, const std::optional<rt::WallTime>& now) {
        return old != now;
    }

    // ---- the identity, read from its store off the main loop
    // Whether the stored pairing has been read. Until then, and while the
    // store does not answer (read again when it answers again, and before a
    // new pairing), the agent is not paired but not unpaired either: it
    // starts nothing and stores nothing over a pairing it has not seen. The
    // first read runs as the agent is made; `busy` until it has its answer.
    bool identityKnown() const { return identityKnown_; }
    static constexpr std::string_view identityUnreadText =
        "Couldn’t read this Mac’s pairing from the keyring. It is read again when the keyring answers.";

    // ---- plain state, readable for the application and tests
    const std::optional<RemoteIdentity>& identity() const { return identity_; }
    const std::optional<Uuid>& challengeID() const { return pairing_.challengeID; }
    int generation() const { return background_.generation; }
    const std::map<Uuid, CommandResult>& acknowledgments() const { return acknowledgments_.results(); }
    const std::optional<std::filesystem::path>& ackURL() const { return acknowledgments_.file(); }

    // The display text of a claiming account: name and e-mail, trimmed,
    // joined with " · "; "Unknown account" when neither has any text.
    static std::string requestingAccount(const std::optional<std::string>& name,
                                         const std::optional<std::string>& email);

    // ---- requests
    // The value of the client header of every agent request.
    static const std::string& clientIdentifier();
    // The service root for a stored server text; AgentError when the text is
    // not this build's service root.
    static std::string serverURL(std::string_view server);

    // One call of the agent API below the service root. A 2xx reply is
    // decoded as Reply (decoding errors pass through); any other status is an
    // AgentError with the service's message and the status; transport
    // failures pass through unchanged. Changes no agent state.
    template <class Reply>
    rt::Task<Reply> request(std::string path, std::string method, std::optional<std::string> body,
                            bool authenticated);

    // ---- pairing
    rt::Task<void> beginPairing();
    rt::Task<void> confirmPairing();
    rt::Task<void> declinePairing();

    // ---- enabling and unpairing
    rt::Task<void> setEnabled(bool on);
    rt::Task<void> unpair();

    // ---- the connection
    // The program's start: the connection starts once the pairing is read,
    // where remote access is on for a paired Mac.
    void start();
    // Nothing once the program has begun to end (see shutDown()).
    void startConnection();
    void stopConnection();
    // Checks a fetched configuration against the pairing, pins the service's
    // signing key (saved before it goes on), builds the command processor
    // once per connection and connects the MQTT client unless one is
    // connecting or connected.
    rt::Task<void> configure(AgentConfiguration configuration);
    // Publishes on the device's topic + "/" + suffix while connected; every
    // failure is silent.
    void publish(const Json& value, std::string_view suffix);
    // The snapshot message, when remote access is on and a sample is fresh;
    // throws only the journal's failure.
    void publishSnapshot();
    RemoteMQTTClient* mqttClient() const { return session_.mqtt.get(); }
    const std::shared_ptr<CommandProcessor>& processor() const { return session_.processor; }

    // ---- results waiting for the service
    // Stores a command's result until the service has it, replacing an
    // earlier one for the same command, and rewrites the journal.
    void recordAcknowledgment(const CommandResult& result);
    void persistAcknowledgments();
    // Uploads the pending results one request at a time. While an upload
    // run is under way, a further call does not start a second one: it has
    // the running one go over the pending results once more and ends with
    // it, sharing its outcome. A stop ends the run once the request in
    // flight is answered; what is left waits for the next connection.
    rt::Task<void> flushAcknowledgments();

    // ---- the program's end
    // Runs the main loop's work until `done` holds or the deadline passes;
    // whether it held. The program passes its own loop's; tests a virtual one.
    using RunUntil = std::function<bool(const std::function<bool()>& done, std::chrono::steady_clock::time_point)>;
    // Ends the agent's work for good, by `deadline`: the connection stops
    // (the fans handed back, the lease released) and nothing starts again;
    // the MQTT client is disconnected and destroyed on a thread of its own,
    // since its library may take a while to end its threads, and waited for
    // last; the main loop runs (through `runUntil`) until the work under way
    // has ended: an answer in flight is taken, so an upload it confirms is
    // not sent again, and a command being applied finishes or gives way to
    // the stop. Past three quarters of the time the requests still out are
    // ended; a command still under way at the deadline is concluded in the
    // journal as one whose outcome is unknown, owed to the service.
    void shutDown(const RunUntil& runUntil, std::chrono::steady_clock::time_point deadline);
    // The shutDown() to come uploads what the command journal owes, once
    // the work under way has ended, by its deadline.
    void uploadOwedAtEnd() { uploadOwedAtEnd_ = true; }
    // Requests out, commands being processed, the secret store's answers
    // awaited and background loops not yet ended.
    bool workUnderWay() const { return *underWay_ > 0; }

private:
    MacRemoteAgent(std::weak_ptr<RemoteAgentHost> store, RemoteAgentEnvironment environment, rt::Executor& loop);

    template <class T>
    void assign(T& field, std::type_identity_t<T> value) {
        if (field == value) return;
        field = std::move(value);
        notify();
    }
    void notify();

    rt::Task<std::string> requestBody(std::string path, std::string method, std::optional<std::string> body,
                                      bool authenticated);
    int64_t now() const;
    // The identity's store is asked in its lane (off the main loop, after
    // whatever was asked of it before); the answer comes back on the loop.
    static rt::Task<RemoteIdentityStorage::Read> storedIdentity(rt::Executor& loop,
                                                               std::function<void(rt::Closure)> work,
                                                               std::shared_ptr<RemoteIdentityStorage> storage);
    static rt::Task<void> readIdentity(std::weak_ptr<MacRemoteAgent> agent);
    void readIdentityAgain();
    void identityRead(const RemoteIdentityStorage::Read& read);
    // Saves the identity as it is now (none: deletes it); throws AgentError.
    rt::Task<void> saveIdentity();
    void setRemoteAccessSwitch(bool on);
    // A request the user started failed: its message shows, the agent is free again.
    void requestFailed(const std::exception_ptr& failure);

    // ---- pairing (MacRemoteAgentPairing.cpp)
    static rt::Task<void> pollPairing(std::weak_ptr<MacRemoteAgent> agent, int generation, PairingStart start,
                                      rt::CancellationToken token);
    void expirePairing();
    rt::Task<RemoteDisconnectOutcome> disconnect(std::string path);
    rt::Task<bool> clearPairing(std::string connection);
    rt::Task<void> pairingRevoked();

    // ---- the connection (MacRemoteAgentSession.cpp)
    void handBackFans();
    static rt::Task<void> connectionLoop(std::weak_ptr<MacRemoteAgent> agent, int generation,
                                         rt::CancellationToken token);
    // The checks of configure(): the configuration is this pairing's, and
    // the service's signing key is the pinned one (pinned in memory at the
    // first; configure() saves it).
    P256PublicKey checkConfiguration(const AgentConfiguration& configuration);
    std::shared_ptr<CommandProcessor> makeProcessor(const AgentConfiguration& configuration, const P256PublicKey& key);
    void connectMQTT(const AgentConfiguration& configuration);
    RemoteMQTTClient::Callbacks mqttCallbacks(const std::string& commandsTopic,
                                              std::shared_ptr<std::weak_ptr<RemoteMQTTClient>> reporter);
    // The broker's answer to the connect of the current connection.
    void brokerAnswered(int returnCode, RemoteMQTTClient* client, const std::string& commandsTopic);
    void brokerLost();
    static rt::Task<void> handleCommand(std::weak_ptr<MacRemoteAgent> agent, int generation, std::string payload);
    void dropClient();

    // ---- results owed (MacRemoteAgentAcknowledgments.cpp)
    // Puts back into the acknowledgement store every outcome the command
    // journal recorded that never reached it (a crash in between).
    void reclaimOwedResults();
    // The store's command journal; none without a store or a journal.
    std::shared_ptr<CommandJournal> commandJournal() const;
    // One round over the pending results, while the connection of
    // `generation` lasts.
    rt::Task<void> uploadPendingOnce(int generation);

    // Counts one of the agent's coroutines while it lives (see
    // workUnderWay()). The count is shared, so that a coroutine that
    // outlives the agent still counts itself out.
    class UnderWay {
    public:
        explicit UnderWay(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
        ~UnderWay() { --*count_; }
        UnderWay(const UnderWay&) = delete;
        UnderWay& operator=(const UnderWay&) = delete;

    private:
        std::shared_ptr<int> count_;
    };

    std::weak_ptr<RemoteAgentHost> store_;
    const RemoteAgentEnvironment environment_;
    rt::Executor& loop_;
    std::shared_ptr<int> underWay_ = std::make_shared<int>(0);
    // The program is ending: nothing starts any more, but for the owed
    // results' upload that an end may still be asked to make.
    bool quitting_ = false;
    bool uploadOwedAtEnd_ = false;
    bool uploadingAtEnd_ = false;
    void uploadOwed(const RunUntil& runUntil, std::chrono::steady_clock::time_point deadline);

    // What the views observe (through the accessors above).
    bool enabled_ = false;
    bool paired_ = false;
    bool busy_ = false;
    std::string connection_ = "Remote access is off";
    RemoteTransportState transport_ = RemoteTransportState::off;
    std::optional<std::string> error_;
    std::optional<std::string> notice_;
    std::optional<std::string> pairingLink_;
    std::optional<rt::WallTime> pairingExpiry_;
    std::optional<std::string> requestingAccount_;
    std::optional<rt::WallTime> lastActivity_;
    std::map<int, Observer> observers_;
    int nextObserver_ = 0;

    std::optional<RemoteIdentity> identity_;
    bool identityKnown_ = false;
    bool identityReading_ = false;
    // The store answered again while a read was out.
    bool readAgainWanted_ = false;
    // The program asked for the connection before the pairing was read.
    bool startWanted_ = false;
    // While the store has not answered: told when it answers again.
    std::shared_ptr<void> storeReturns_;
    // Where the store's calls run (see RemoteAgentEnvironment::identityWork).
    const std::function<void(rt::Closure)> identityWork_;

    // The pairing code out for a claim, and the claim waiting for the user.
    struct Pairing {
        std::optional<Uuid> challengeID;
        std::optional<std::string> confirmationPayload;
    } pairing_;

    // What runs in the background now: the pairing poll or the connection
    // loop. A stop cancels it and moves the generation on, so that whatever
    // an older run left behind (a reply, a callback) finds itself outdated.
    struct Background {
        std::unique_ptr<rt::CancellationSource> task;
        int generation = 0;
    } background_;

    // The connection's MQTT client and command processor. The client is
    // shared so that a callback can still reach the very client that
    // reported, as long as the agent holds it.
    struct Session {
        std::shared_ptr<RemoteMQTTClient> mqtt;
        std::shared_ptr<CommandProcessor> processor;
    } session_;

    RemoteAcknowledgmentStore acknowledgments_;
    // One upload run at a time: a flush asked for meanwhile makes the
    // running one go round once more and waits for it.
    struct UploadRun {
        bool running = false;
        bool again = false;
        std::vector<std::function<void(std::exception_ptr)>> waiters;
    } upload_;
};

template <class Reply>
rt::Task<Reply> MacRemoteAgent::request(std::string path, std::string method, std::optional<std::string> body,
                                        bool authenticated) {
    // Nothing of the agent is touched once the reply is in: the agent may be
    // gone by then.
    const std::string text = co_await requestBody(std::move(path), std::move(method), std::move(body), authenticated);
    co_return fromJson<Reply>(json::parse(text));
}

}  // namespace zel
