/*
 * Reads continuous seconds from the clocks passed in, or from the system's clocks when none are
 * given.
 */
#include "ZelCore/Fans/MonotonicClock.h"

namespace zel::MonotonicClock {

double continuousSeconds(const rt::Clocks& clocks) { return clocks.continuousSeconds(); }

double continuousSeconds() { return continuousSeconds(rt::Clocks::system()); }

}  // namespace zel::MonotonicClock
