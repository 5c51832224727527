#pragma once

#include <cstdint>
#include <vector>

namespace zel {

// Where the fan controller's writes go. The helper client implements it; tests
// put a recording double in its place. Writes are never answered: their effect
// shows in the next reading.
class FanHardwareClient {
public:
    virtual ~FanHardwareClient() = default;

    // The fan's target speed when `target` is set, otherwise its minimum speed.
    virtual void setFanRPM(int64_t rpm, int64_t fanNumber, bool target) = 0;
    // Takes the fan out of automatic mode (on) or hands it back (off).
    virtual void setT2Mode(bool on, int64_t fanNumber, bool useLCMode) = 0;
    virtual void setTestMode(bool on) = 0;
    // One flag per fan number, from fan 0.
    virtual void setForcedModes(std::vector<bool> flags) = 0;
    // Ends the remote lease and the helper's recovery latch.
    virtual void releaseRemoteLease() = 0;
};

}  // namespace zel
