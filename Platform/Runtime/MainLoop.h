#pragma once

#include "Platform/Runtime/Executor.h"

namespace zel::rt {

// The program's main loop: where model state lives and coroutines resume.
class MainLoop : public Executor {
public:
    // Runs closures and timers until stop() is called.
    virtual void run() = 0;
    // Safe from any thread; run() returns once the closure running now ends.
    virtual void stop() = 0;
};

}  // namespace zel::rt
