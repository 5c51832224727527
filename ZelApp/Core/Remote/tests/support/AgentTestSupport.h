#pragma once

// What the agent's tests share: a URL session whose replies the test
// writes, a stand-in for the application store, and an agent made over a
// temporary folder, an in-memory secret store and a defaults file of its own.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Keychain/InMemoryPasswordStore.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"

namespace zel::testing {

// Answers each request with the first matching scripted reply, else with
// `fallback`. A request on a held path waits until the test releases it.
class FakeURLSession final : public URLSession {
public:
    struct Reply {
        long status = 200;
        std::string body = "{}";
        bool noResponse = false;  // a transport failure instead of a reply
    };
    using Handler = std::function<std::optional<Reply>(const URLRequest&)>;

    rt::Task<HTTPResponse> data(URLRequest request, rt::Executor& loop) override;

    // Replies for requests whose URL ends with `pathSuffix`, used in order;
    // the last one stays once the others are used.
    void script(const std::string& pathSuffix, std::vector<Reply> replies);
    // Requests to `pathSuffix` wait until release() is called.
    void hold(const std::string& pathSuffix) { held_.push_back(pathSuffix); }
    // Lets the waiting requests go on and holds nothing any more.
    void release();
    size_t waiting() const { return gates_.size(); }

    std::vector<URLRequest> requests;
    // The requests whose URL ends with `pathSuffix`.
    std::vector<URLRequest> requestsTo(const std::string& pathSuffix) const;
    Reply fallback{};

private:
    struct Script {
        std::string suffix;
        std::deque<Reply> replies;
    };
    std::vector<Script> scripts_;
    std::vector<std::string> held_;
    std::vector<std::function<void()>> gates_;
};

// An MQTT client that connects nowhere; the test plays the broker by
// calling the callbacks and reads what was published.
class FakeMQTTClient : public RemoteMQTTClient {
public:
    FakeMQTTClient(Settings settings, Callbacks callbacks) : settings(std::move(settings)), callbacks(std::move(callbacks)) {}
    bool connect() override {
        ++connects;
        if (connectStarts) currentState = State::connecting;
        return connectStarts;
    }
    State state() const override { return currentState; }
    void subscribe(const std::string& topic, int qos) override { subscriptions.push_back({topic, qos}); }
    void publish(const std::string& topic, const std::string& text, int qos, bool retained) override {
        published.push_back({topic, text, qos, retained});
    }
    void disconnect() override {
        ++disconnects;
        if (disconnectCounter) ++*disconnectCounter;
        currentState = State::disconnected;
    }

    struct Publication {
        std::string topic, text;
        int qos;
        bool retained;
    };
    Settings settings;
    Callbacks callbacks;
    bool connectStarts = true;
    State currentState = State::disconnected;
    int connects = 0, disconnects = 0;
    int* disconnectCounter = nullptr;  // outlives the client
    std::vector<std::pair<std::string, int>> subscriptions;
    std::vector<Publication> published;
};

// Settings that take every change at once, or (with `holdApply`) once the
// test calls `finishApply`.
class FakeControl final : public SettingsControl {
public:
    explicit FakeControl(rt::Executor& loop) : loop_(loop) {}
    ControlSettings readSettings() override { return settings; }
    void validate(const ControlMutation&) override {}
    rt::Task<int64_t> apply(ControlMutation mutation, int64_t) override {
        if (holdApply)
            co_await rt::awaitCallback<void>(loop_, [this](std::function<void()> done) { finishApply = done; });
        if (mutation.mode) settings.mode = *mutation.mode;
        ++applied;
        co_return std::chrono::duration_cast<std::chrono::seconds>(loop_.clocks().wall().time_since_epoch()).count();
    }
    ControlSettings settings{};
    int applied = 0;
    bool holdApply = false;
    std::function<void()> finishApply;

private:
    rt::Executor& loop_;
};

// The application store as the agent sees it.
class FakeHost final : public RemoteAgentHost {
public:
    std::shared_ptr<CommandProcessor> makeCommandProcessor(CommandAuthorization authorization,
                                                           std::function<bool()> enabled) override {
        if (!processorMaker) throw std::runtime_error("The command journal is unavailable.");
        ++processorsMade;
        this->enabled = enabled;
        return processorMaker(std::move(authorization), std::move(enabled));
    }
    std::function<bool()> enabled;  // what the last processor was made with
    std::function<std::shared_ptr<CommandProcessor>(CommandAuthorization, std::function<bool()>)> processorMaker;
    int processorsMade = 0;
    bool remoteOwnsControl() override { return remoteOwns; }
    void localControlChanged(bool cancelMaintenance) override {
        ++localChanges;
        if (cancelMaintenance) remoteOwns = false;
    }
    // Ends the hold itself, as the store's return to System does.
    void returnFansToSystem() override {
        ++handBacks;
        remoteOwns = false;
    }
    RemoteSnapshotSource snapshotSource() override {
        ++snapshots;
        return source;
    }
    std::shared_ptr<CommandJournal> commandJournal() override { return journal; }
    std::shared_ptr<CommandJournal> journal;  // the processor's, once useProcessor() made one

    // A sample time in the future is always fresh.
    RemoteSnapshotSource source{.sampledAt = rt::WallTime(std::chrono::seconds(4'000'000'000))};
    int snapshots = 0;  // how many times a snapshot was asked for
    bool remoteOwns = false;
    int localChanges = 0;
    int handBacks = 0;
};

// One agent and everything around it.
struct AgentRig {
    explicit AgentRig(URLSession* session = nullptr);
    // Stops the agent and lets every task it started end on the loop.
    ~AgentRig();

    // (Re)creates the agent over the current secret store and defaults, and
    // waits for its first read of the pairing to have its answer.
    std::shared_ptr<MacRemoteAgent> makeAgent();
    // An identity as a confirmed pairing leaves it.
    RemoteIdentity pairedIdentity(std::string server = "") const;
    void storeIdentity(const RemoteIdentity& identity);
    std::optional<std::string> storedDocument();

    rt::VirtualLoop loop;
    TempFolder folder{"zel-agent-"};
    FakeURLSession fakeSession;
    secrets::InMemoryPasswordStore keychain;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    RemoteAgentEnvironment environment;
    std::shared_ptr<MacRemoteAgent> agent;
    // Every MQTT client the agent made, oldest first (the agent owns them).
    std::vector<FakeMQTTClient*> clients;
    int disconnects = 0;  // of all clients
    // A processor over settings that apply at once and a journal in the folder.
    void useProcessor();
    std::shared_ptr<FakeControl> control;
};

// Runs the loop until `done` holds: work posted from other threads is
// waited for in real time first, and virtual time moves only when nothing
// else is left to run. False after `realTimeout`.
bool driveUntil(rt::VirtualLoop& loop, const std::function<bool()>& done,
                std::chrono::milliseconds realTimeout = std::chrono::seconds(30));
// Starts `task` and drives the loop that way until it ends; rethrows its error.
void runTask(rt::VirtualLoop& loop, rt::Task<void> task,
             std::chrono::milliseconds realTimeout = std::chrono::seconds(30));

CommandResult sampleResult(const Uuid& id, CommandState state = CommandState::applied, uint64_t revision = 3);

}  // namespace zel::testing
