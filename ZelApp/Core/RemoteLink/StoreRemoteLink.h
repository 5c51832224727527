#pragma once

#include <functional>
#include <memory>

#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"

namespace zel {

// The store as the remote agent sees it. The agent holds it weakly, so the
// link owns it and it never outlives the store.
class StoreAgentHost final : public RemoteAgentHost {
public:
    explicit StoreAgentHost(Store& store) : store_(store) {}

    std::shared_ptr<CommandProcessor> makeCommandProcessor(CommandAuthorization authorization,
                                                           std::function<bool()> enabled) override;
    bool remoteOwnsControl() override;
    void localControlChanged(bool cancelMaintenance) override;
    void returnFansToSystem() override;
    RemoteSnapshotSource snapshotSource() override;
    std::shared_ptr<CommandJournal> commandJournal() override;

private:
    Store& store_;
};

// The store's remote member: the agent over its host.
class StoreRemoteLink final : public StoreRemote {
public:
    StoreRemoteLink(Store& store, RemoteAgentEnvironment environment);
    // Only frees: the program ends the agent's work with shutDown() first.
    ~StoreRemoteLink() override = default;

    void start() override { agent_->start(); }
    void shutDown(const RunUntil& runUntil, std::chrono::steady_clock::time_point deadline) override {
        agent_->shutDown(runUntil, deadline);
    }
    void uploadOwedAtEnd() override { agent_->uploadOwedAtEnd(); }
    MacRemoteAgent& agent() { return *agent_; }

    // The store's factory; `environment` is asked once, when the agent is
    // first used.
    static std::function<std::unique_ptr<StoreRemote>(Store&)> factory(
        std::function<RemoteAgentEnvironment(Store&)> environment = standardEnvironment);
    // What the program gives the agent: the service's session, the identity
    // in the secret store, the application's defaults, the standard journal
    // folder and MQTT through Paho.
    static RemoteAgentEnvironment standardEnvironment(Store& store);
    // The agent of a store built with factory().
    static MacRemoteAgent& of(Store& store);

private:
    std::shared_ptr<StoreAgentHost> host_;
    std::shared_ptr<MacRemoteAgent> agent_;
};

}  // namespace zel
