#pragma once

#include "Platform/Runtime/Clock.h"

namespace zel::MonotonicClock {

// Seconds of the machine's continuous clock, which keeps counting while the
// computer sleeps. Tests and the application pass the clocks of their loop.
double continuousSeconds(const rt::Clocks& clocks);
// The same, read from the system's clocks.
double continuousSeconds();

}  // namespace zel::MonotonicClock
