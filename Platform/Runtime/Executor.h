#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Platform/Runtime/Clock.h"

namespace zel::rt {

using Closure = std::function<void()>;

namespace detail {
struct TimerState {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> fired{false};
};
}  // namespace detail

// A one-shot timer that was scheduled. Dropping the handle does not cancel it.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

    // After cancel() returns on the executor's own thread, the closure will not run.
    void cancel();
    bool pending() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

class Executor;

namespace detail {
struct ExecutorAnchor;
}

// A way to reach an executor that may be gone. Work that can outlive the
// executor it reports to (a blocking pool job, a thread of its own) holds one
// of these instead of a reference: once the executor is destroyed, posts
// through it are dropped.
class ExecutorHandle {
public:
    ExecutorHandle() = default;

    // False (and fn dropped) when the executor is gone.
    bool post(Closure fn) const;

private:
    friend class Executor;
    explicit ExecutorHandle(std::shared_ptr<detail::ExecutorAnchor> anchor) : anchor_(std::move(anchor)) {}
    std::shared_ptr<detail::ExecutorAnchor> anchor_;
};

// A repeating timer. It stops when cancelled or destroyed, so an object that
// owns one can never be called back after it is gone.
class [[nodiscard]] RepeatingTimer {
public:
    RepeatingTimer() = default;
    RepeatingTimer(RepeatingTimer&&) noexcept = default;
    RepeatingTimer& operator=(RepeatingTimer&& other) noexcept;
    ~RepeatingTimer();

    void cancel();
    bool active() const;
    Duration interval() const;
    Duration tolerance() const;

    struct State;

private:
    friend class Executor;
    explicit RepeatingTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Something that runs closures one at a time, in the order they were posted:
// the main loop, a serial queue, the helper's control queue.
class Executor {
public:
    Executor();
    virtual ~Executor();

    virtual void post(Closure fn) = 0;
    // Runs fn once the executor's uptime clock reaches `deadline`.
    virtual TimerHandle postAt(Duration deadline, Closure fn) = 0;
    // True on the thread that currently runs this executor's closures.
    virtual bool isCurrent() const = 0;
    virtual const Clocks& clocks() const = 0;

    TimerHandle postAfter(Duration delay, Closure fn);

    // Fires every `interval`, first after `firstDelay` (default: one interval).
    // Deadlines are laid on a fixed grid so slow handlers do not make the timer
    // drift; deadlines missed while the executor was busy collapse into one
    // late firing instead of being replayed. The tolerance is a hint that a firing may come that much later.
    RepeatingTimer repeating(Duration interval, Duration tolerance, Closure fn,
                             std::optional<Duration> firstDelay = std::nullopt);

    // A handle that posts here while this executor exists.
    ExecutorHandle handle() const { return ExecutorHandle(anchor_); }

protected:
    // Every concrete executor calls this first in its destructor, so that no
    // post through a handle reaches it while its members are torn down.
    // Waits for a post through a handle that is under way.
    void retireHandles() noexcept;

private:
    std::shared_ptr<detail::ExecutorAnchor> anchor_;
};

}  // namespace zel::rt
