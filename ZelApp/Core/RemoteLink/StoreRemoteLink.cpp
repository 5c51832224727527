/*
 * Connects the application store to the remote agent. StoreAgentHost forwards each host call to
 * the store and builds the agent's snapshot from the store's model and sensor groups. When the
 * control is a MacControlAdapter, it also adds that adapter's hardware support and fans.
 * StoreRemoteLink owns the host and the agent made over it on the model's main loop. factory()
 * defers building the environment until the store calls the returned function, and of() finds the
 * agent through the store's remote member.
 */
#include "ZelApp/Core/RemoteLink/StoreRemoteLink.h"

#include <stdexcept>

#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Remote/PahoMQTTClient.h"

namespace zel {

std::shared_ptr<CommandProcessor> StoreAgentHost::makeCommandProcessor(CommandAuthorization authorization,
                                                                       std::function<bool()> enabled) {
    return store_.makeCommandProcessor(std::move(authorization), std::move(enabled));
}

bool StoreAgentHost::remoteOwnsControl() { return store_.remoteOwnsControl(); }

void StoreAgentHost::localControlChanged(bool cancelMaintenance) { store_.localControlChanged(cancelMaintenance); }

// Always passes true for the store's flag.
void StoreAgentHost::returnFansToSystem() { store_.returnFansToSystem(true); }

RemoteSnapshotSource StoreAgentHost::snapshotSource() {
    auto& model = store_.model();
    RemoteSnapshotSource source;
    source.sampledAt = model.sampledAt();
    source.temperatures.insert(model.temps().begin(), model.temps().end());
    for (const auto& fan : model.controller().fans())
        source.fanRPMs.push_back(fan->hasRPMReading ? std::optional<int64_t>(fan->actualRPM) : std::nullopt);
    source.coolingReasons = model.coolingReasons();
    source.hottestSensorName = model.highestSensorName();
    source.cpuAverage = model.averageCPU();
    source.average = model.averageComputer();
    for (const auto& group : store_.groups())
        source.groups.emplace_back(std::string(SensorCategory::rawValue(group.group)), group.hottest);
    // Any other control type leaves remoteHardwareSupported and fans at their defaults.
    if (auto* adapter = dynamic_cast<MacControlAdapter*>(store_.control())) {
        source.remoteHardwareSupported = adapter->remoteHardwareSupported();
        source.fans = adapter->fans();
    }
    source.hasBattery = model.hardware().hasInternalBattery;
    const auto& names = model.sensorDisplayNames();
    source.sensorNames.insert(names.begin(), names.end());
    return source;
}

std::shared_ptr<CommandJournal> StoreAgentHost::commandJournal() {
    auto* journal = store_.settingsJournal();
    // Null when the store has no settings journal, or when that journal has no command journal.
    return journal ? journal->commandJournal() : nullptr;
}

// host_ is declared before agent_, so it is built first and the agent is made over an existing
// host.
StoreRemoteLink::StoreRemoteLink(Store& store, RemoteAgentEnvironment environment)
    : host_(std::make_shared<StoreAgentHost>(store)),
      agent_(MacRemoteAgent::make(host_, std::move(environment), store.model().mainLoop())) {}

std::function<std::unique_ptr<StoreRemote>(Store&)> StoreRemoteLink::factory(
    std::function<RemoteAgentEnvironment(Store&)> environment) {
    // The environment callable is moved into the closure; each call builds a fresh environment for
    // the store it is given.
    return [environment = std::move(environment)](Store& store) -> std::unique_ptr<StoreRemote> {
        return std::make_unique<StoreRemoteLink>(store, environment(store));
    };
}

RemoteAgentEnvironment StoreRemoteLink::standardEnvironment(Store& store) {
    RemoteAgentEnvironment environment;
    environment.session = &RemoteService::session();
    environment.identityStorage = std::make_shared<RemoteIdentityKeychain>();
    environment.defaults = store.model().settings().defaults();
    environment.journalFolder = RemoteAgentEnvironment::standardJournalFolder();
    environment.mqtt = makePahoMQTTClient;
    return environment;
}

MacRemoteAgent& StoreRemoteLink::of(Store& store) {
    // Throws when the store has no remote member, or when that member is not a StoreRemoteLink.
    auto* link = dynamic_cast<StoreRemoteLink*>(store.remote());
    if (!link) throw std::logic_error("the store was built without the remote agent");
    return link->agent();
}

}  // namespace zel
