#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>

#include "Platform/Runtime/Task.h"
#include "Platform/Runtime/VirtualLoop.h"

namespace zel::rt {

// Drives a virtual loop until `task` ends and hands back its result: ready
// work first, then timers in deadline order, then (in real time) work that
// other threads post. Throws when the task can make no more progress.
template <class T>
T syncWait(VirtualLoop& loop, Task<T> task, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) {
    bool finished = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    auto wrapper = [](Task<T> t, auto& out) -> Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            out.emplace();
        } else {
            out.emplace(co_await std::move(t));
        }
    };
    spawn(loop, wrapper(std::move(task), value), [&](std::exception_ptr e) {
        error = e;
        finished = true;
    });
    for (;;) {
        loop.runUntilIdle();
        if (finished) break;
        if (loop.advanceToNextTimer()) continue;
        if (!loop.runUntil([&] { return finished || loop.pendingTimers() > 0; }, realTimeout))
            throw std::runtime_error("task did not finish: nothing left to run");
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace zel::rt
