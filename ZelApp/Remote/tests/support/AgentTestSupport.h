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
#include "ZelApp/Remote/MacRemoteAgent.h"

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

// The application store as the agent sees it.
class FakeHost final : public RemoteAgentHost {
public:
    std::shared_ptr<CommandProcessor> makeCommandProcessor(CommandAuthorization, std::function<bool()>) override {
        throw std::runtime_error("no processor in this test");
    }
    bool remoteOwnsControl() override { return remoteOwns; }
    void localControlChanged(bool cancelMaintenance) override {
        ++localChanges;
        if (cancelMaintenance) remoteOwns = false;
    }
    void returnFansToSystem() override { ++handBacks; }
    bool hasFreshSample() override { return freshSample; }
    std::optional<Json> snapshotMessage(const ControlSnapshot& snapshot) override {
        ++snapshots;
        return Json{{"snapshot", toJson(snapshot)}};
    }

    bool freshSample = true;
    int snapshots = 0;
    bool remoteOwns = false;
    int localChanges = 0;
    int handBacks = 0;
};

// One agent and everything around it.
struct AgentRig {
    explicit AgentRig(URLSession* session = nullptr);
    // Stops the agent and lets every task it started end on the loop.
    ~AgentRig();

    // (Re)creates the agent over the current secret store and defaults.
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
