#pragma once

#include <chrono>
#include <functional>

namespace zel {

// What the store and the launch ask of the remote agent. The agent lives
// above the application core (it needs the network and the secret store), so
// the store knows it only through this and creates it through a factory it
// is given. Main loop only.
class StoreRemote {
public:
    virtual ~StoreRemote() = default;

    // The program's start: the agent's connection starts once the pairing
    // is read from the secret store (off the main loop), where remote access
    // is on for a paired Mac.
    virtual void start() = 0;
    // The program ends: the agent stops for good and its work ends by
    // `deadline`, the main loop running through `runUntil` (until `done`
    // holds or the time passes) meanwhile.
    using RunUntil = std::function<bool(const std::function<bool()>& done, std::chrono::steady_clock::time_point)>;
    virtual void shutDown(const RunUntil& runUntil, std::chrono::steady_clock::time_point deadline) {
        (void)runUntil;
        (void)deadline;
    }
    // The end that follows uploads, within its time, the results the
    // journal owes the service: the program starts again with remote access
    // off (the reset to the defaults), which would hold them back.
    virtual void uploadOwedAtEnd() {}
};

}  // namespace zel
