/*
 * Provides the test doubles and the rig that the agent's tests drive on a virtual loop.
 * FakeURLSession records every request and parks those on held path suffixes until release() runs
 * their stored gates. It then answers from the newest matching script, or else from `fallback`.
 * AgentRig wires the fake session, an MQTT factory that records its fake clients, the in-memory
 * secret store and a temporary folder into the agent's environment; `agent` stays null until
 * makeAgent(). driveUntil and runTask alternate real-time waiting with virtual-time jumps, and the
 * rig's destructor drains the loop and the blocking pool so late completions still find their
 * loop.
 */
#include "AgentTestSupport.h"

#include <stdexcept>

#include "Platform/Runtime/BlockingPool.h"
#include "Platform/Runtime/SyncWait.h"
#include "RemoteControl/Commands/CommandJournal.h"

namespace zel::testing {

// The request is recorded before any hold, so requestsTo() already sees a request that is still
// waiting. Scripts are searched newest first, and a script's last reply is never popped:
// script("/x", {500, 200}) answers 500 once, then 200 for every later request.
rt::Task<HTTPResponse> FakeURLSession::data(URLRequest request, rt::Executor& loop) {
    requests.push_back(request);
    bool held = false;
    // Held when the URL ends with any held suffix.
    for (const auto& suffix : held_) held = held || request.url.ends_with(suffix);
    if (held) {
        // The stored gate resumes this coroutine on `loop` once release() calls it.
        co_await rt::awaitCallback<void>(loop, [this](std::function<void()> done) { gates_.push_back(done); });
    }
    Reply reply = fallback;
    for (auto& script : scripts_) {
        // A script with no replies is skipped, so an older script or the fallback answers instead.
        if (!request.url.ends_with(script.suffix) || script.replies.empty()) continue;
        reply = script.replies.front();
        if (script.replies.size() > 1) script.replies.pop_front();
        break;
    }
    // A transport failure is thrown as an unreachable URLError instead of returning a status.
    if (reply.noResponse) throw URLError("The network connection was lost.", URLError::Kind::unreachable);
    co_return HTTPResponse{.status = reply.status, .url = request.url, .headers = {}, .body = reply.body};
}

void FakeURLSession::script(const std::string& pathSuffix, std::vector<Reply> replies) {
    // Inserting at the front lets a newer script for the same suffix shadow an older one.
    scripts_.insert(scripts_.begin(), Script{pathSuffix, {replies.begin(), replies.end()}});
}

void FakeURLSession::release() {
    held_.clear();
    // Calling the gates from a moved-out vector keeps the iteration valid even if a gate reaches
    // back into gates_.
    auto gates = std::move(gates_);
    gates_.clear();
    for (auto& gate : gates) gate();
}

std::vector<URLRequest> FakeURLSession::requestsTo(const std::string& pathSuffix) const {
    std::vector<URLRequest> out;
    for (const auto& r : requests)
        if (r.url.ends_with(pathSuffix)) out.push_back(r);
    return out;
}

// The journal lives under the rig's folder, at journal/commands.json. The processor's clock is the
// loop's wall time in whole seconds, so advancing virtual time moves its timestamps. The clock
// captures the loop by reference, so every processor made here must not outlive the rig.
void AgentRig::useProcessor() {
    control = std::make_shared<FakeControl>(loop);
    auto journal = std::make_shared<CommandJournal>(folder.path() / "journal" / "commands.json", loop);
    host->journal = journal;
    host->processorMaker = [this, journal](CommandAuthorization authorization, std::function<bool()> enabled) {
        rt::Executor& executor = loop;
        return std::make_shared<CommandProcessor>(control, journal, std::move(authorization), std::move(enabled),
                                                  [&executor] {
                                                      return std::chrono::duration_cast<std::chrono::seconds>(
                                                                 executor.clocks().wall().time_since_epoch())
                                                          .count();
                                                  });
    };
}

AgentRig::AgentRig(URLSession* session) {
    environment.mqtt = [this](const RemoteMQTTClient::Settings& settings, RemoteMQTTClient::Callbacks callbacks)
        -> std::unique_ptr<RemoteMQTTClient> {
        // The agent owns each client; `clients` keeps raw pointers, and each client's counter
        // points at the rig's `disconnects`.
        auto client = std::make_unique<FakeMQTTClient>(settings, std::move(callbacks));
        client->disconnectCounter = &disconnects;
        clients.push_back(client.get());
        return client;
    };
    defaults = std::make_shared<UserDefaults>("com.brennick.Zel", folder.path() / "config");
    // A null session means the rig's own fake session.
    environment.session = session ? session : &fakeSession;
    environment.identityStorage = std::make_shared<RemoteIdentityKeychain>(keychain);
    // The store in memory answers at once: its calls run in place, so their
    // answers are on the loop as soon as they are asked.
    environment.identityWork = [](rt::Closure job) { job(); };
    environment.defaults = defaults;
    environment.journalFolder = folder.path() / "data" / "com.brennick.Zel" / "remote";
    environment.macName = [] { return std::string("Test Mac"); };
    // A started connection waits for its first configuration until a test
    // of the connection lets it go.
    fakeSession.hold("/agent/configuration");
}

// The order matters. Stop the agent and drop it, then release held requests so their coroutines
// can end. Then run the loop for at most 100 passes, while a pass still finds work.
AgentRig::~AgentRig() {
    if (agent) agent->stopConnection();
    agent.reset();
    fakeSession.release();
    for (int i = 0; i < 100 && loop.runUntilIdle() > 0; ++i) {
    }
    // Requests still out on other threads, and the secret store's work,
    // come back and end their tasks: each one's completion posts to this
    // loop, which must outlive it (a fixed wait was too short on a loaded
    // machine), and the store it uses must too.
    {
        auto& pool = rt::BlockingPool::shared();
        // Cap the wait for the blocking pool at 60 seconds of real time.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // In slices: a completion already claimed ends its work without a post.
        while (!pool.idle() && std::chrono::steady_clock::now() < giveUp)
            loop.runUntil([&] { return pool.idle(); }, std::chrono::milliseconds(20));
        // One last pass picks up anything the final completions posted.
        loop.runUntilIdle();
    }
}

std::shared_ptr<MacRemoteAgent> AgentRig::makeAgent() {
    agent = MacRemoteAgent::make(host, environment, loop);
    // The pairing is read off the loop; tests start from its answer.
    if (!loop.runUntil([this] { return !agent->busy(); }, std::chrono::seconds(30)))
        throw std::runtime_error("the agent's pairing was never read");
    return agent;
}

RemoteIdentity AgentRig::pairedIdentity(std::string server) const {
    // An empty server falls back to the service's base URL; the fixed IDs, token and key let tests
    // compare stored identities.
    return RemoteIdentity{.server = server.empty() ? RemoteService::baseURL() : server,
                          .deviceID = *Uuid::parse("6F1C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10"),
                          .token = "device-token",
                          .privateKey = std::string(32, '\x07'),
                          .ownerID = *Uuid::parse("11111111-2222-4333-8444-555555555555")};
}

void AgentRig::storeIdentity(const RemoteIdentity& identity) {
    // Written under the same service and account that RemoteIdentityKeychain reads, so the agent
    // finds it.
    keychain.store(RemoteIdentityKeychain::service, RemoteIdentityKeychain::account, json::dump(toJson(identity)));
}

std::optional<std::string> AgentRig::storedDocument() {
    // The raw stored document, or nullopt when nothing is stored.
    return keychain.find(RemoteIdentityKeychain::service, RemoteIdentityKeychain::account).data;
}

// Each round runs all ready work and then checks `done`. It next waits up to 50 ms of real time
// for posts from other threads, and only then jumps virtual time to the next timer. It returns
// false only at the real deadline.
bool driveUntil(rt::VirtualLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        loop.runUntilIdle();
        if (done()) return true;
        if (loop.runUntil(done, std::chrono::milliseconds(50))) return true;
        loop.advanceToNextTimer();
    }
    return false;
}

void runTask(rt::VirtualLoop& loop, rt::Task<void> task, std::chrono::milliseconds realTimeout) {
    bool finished = false;
    std::exception_ptr error;
    rt::spawn(loop, std::move(task), [&](std::exception_ptr e) {
        error = e;
        finished = true;
    });
    if (!driveUntil(loop, [&] { return finished; }, realTimeout)) throw std::runtime_error("the task did not end");
    // The task's own exception reaches the caller once the task has ended.
    if (error) std::rethrow_exception(error);
}

CommandResult sampleResult(const Uuid& id, CommandState state, uint64_t revision) {
    ControlSnapshot snapshot;
    snapshot.revision = revision;
    return CommandResult{.commandID = id,
                         .state = state,
                         .code = state == CommandState::applied ? "applied" : "rejected",
                         .snapshot = snapshot,
                         .completedAt = 1'800'000'000,
                         .executedAt = std::nullopt};
}

}  // namespace zel::testing
