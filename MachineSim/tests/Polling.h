#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace zel::machine::sim::test {

// Real processes (daemons, the helper) keep their own time: poll, within a bound.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zel::machine::sim::test
