#pragma once

#include <chrono>
#include <thread>

namespace zel::testing {

// Waits for something another thread or process does on its own time: asks
// `condition` until it holds, or gives up after `timeout`. The bound is
// generous on purpose: a loaded machine is slow, never wrong, so tests that
// pass on it must only ever wait longer, not fail.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(15),
                std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace zel::testing
