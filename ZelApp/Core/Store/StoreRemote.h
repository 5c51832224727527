#pragma once

namespace zel {

// What the store and the launch ask of the remote agent. The agent lives
// above the application core (it needs the network and the secret store), so
// the store knows it only through this and creates it through a factory it
// is given. Main loop only.
class StoreRemote {
public:
    virtual ~StoreRemote() = default;

    // Remote access is switched on for a paired Mac.
    virtual bool enabled() const = 0;
    // Starts (or restarts) the agent's connection to the service.
    virtual void startConnection() = 0;
};

}  // namespace zel
