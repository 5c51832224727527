#pragma once

#include <optional>

#include "HelperShared/HelperControlStatus.h"

namespace zel {

// What handing the fans back to the system needs of the helper. The helper
// client implements it; tests put a scripted double in its place.
class AutomaticHandoverClient {
public:
    virtual ~AutomaticHandoverClient() = default;

    // Asks the helper to restore automatic control now; not answered.
    virtual void recoverAutomatic() = 0;
    // The helper's status, waiting at most `timeout` seconds; none when there
    // is no answer in time. Blocks the calling thread.
    virtual std::optional<HelperControlStatus> controlStatusNow(double timeout) = 0;
};

}  // namespace zel
