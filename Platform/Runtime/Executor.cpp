/*
 * Implements what every executor shares: handles that reach it through a shared anchor, one-shot
 * timer handles, relative delays and repeating timers. A handle posts only while the anchor still
 * points at the executor; retireHandles clears that pointer under the same mutex. A repeating
 * timer keeps its State in a shared_ptr. Each firing moves the deadline along a fixed grid,
 * re-arms through postAt, then runs the handler; the scheduled closure holds only a weak pointer.
 */
#include "Platform/Runtime/Executor.h"

#include <mutex>

namespace zel::rt {

namespace detail {
// Shared by an executor and its handles. A post through a handle holds the
// lock for as long as it takes to queue the closure, so retiring waits for it.
struct ExecutorAnchor {
    std::mutex mutex;
    Executor* executor = nullptr;
};
}  // namespace detail

Executor::Executor() : anchor_(std::make_shared<detail::ExecutorAnchor>()) { anchor_->executor = this; }

Executor::~Executor() { retireHandles(); }

void Executor::retireHandles() noexcept {
    std::lock_guard lock(anchor_->mutex);
    anchor_->executor = nullptr;
}

bool ExecutorHandle::post(Closure fn) const {
    if (!anchor_) return false;
    std::lock_guard lock(anchor_->mutex);
    if (!anchor_->executor) return false;
    // The post happens while the anchor lock is held, so retireHandles blocks until this closure
    // is queued.
    anchor_->executor->post(std::move(fn));
    return true;
}

void TimerHandle::cancel() {
    // This only sets the flag; the executor checks it before running the closure.
    if (state_) state_->cancelled = true;
}

bool TimerHandle::pending() const {
    return state_ && !state_->cancelled && !state_->fired;
}

struct RepeatingTimer::State {
    Executor* executor = nullptr;
    Duration interval{};
    Duration tolerance{};
    Closure fn;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;  // guards `current` against cancel() from another thread
    TimerHandle current;
    Duration nextDeadline{};

    static void arm(const std::shared_ptr<State>& self) {
        // A weak pointer, so a pending firing does not keep the timer's state alive after the
        // RepeatingTimer lets go of it.
        std::weak_ptr<State> weak = self;
        auto handle = self->executor->postAt(self->nextDeadline, [weak] {
            auto s = weak.lock();
            if (!s || s->cancelled) return;
            const Duration now = s->executor->clocks().uptime();
            // With interval 10 s, a deadline of 100 s and now at 125 s, the deadline steps to 110,
            // 120 and then 130 s: the missed deadlines collapse into this one late firing.
            do {
                s->nextDeadline += s->interval;
            } while (s->nextDeadline <= now);
            // Re-arming before fn runs means a handler that cancels finds the new handle in
            // `current` and cancels it.
            arm(s);
            // Copy: the handler may cancel or destroy the owning timer.
            Closure fn = s->fn;
            fn();
        });
        std::lock_guard lock(self->mutex);
        self->current = handle;
    }
};

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
    if (!state_) return;
    // The flag is set before taking the lock, so a firing already queued returns without
    // re-arming.
    state_->cancelled = true;
    std::lock_guard lock(state_->mutex);
    state_->current.cancel();
}

bool RepeatingTimer::active() const { return state_ && !state_->cancelled; }
Duration RepeatingTimer::interval() const { return state_ ? state_->interval : Duration{}; }
Duration RepeatingTimer::tolerance() const { return state_ ? state_->tolerance : Duration{}; }

TimerHandle Executor::postAfter(Duration delay, Closure fn) {
    // A negative delay is treated as zero.
    if (delay < Duration::zero()) delay = Duration::zero();
    return postAt(clocks().uptime() + delay, std::move(fn));
}

RepeatingTimer Executor::repeating(Duration interval, Duration tolerance, Closure fn,
                                   std::optional<Duration> firstDelay) {
    // A zero interval would make the deadline loop above run forever.
    if (interval <= Duration::zero()) throw std::invalid_argument("repeating timer needs a positive interval");
    auto state = std::make_shared<RepeatingTimer::State>();
    state->executor = this;
    state->interval = interval;
    state->tolerance = tolerance < Duration::zero() ? Duration::zero() : tolerance;
    state->fn = std::move(fn);
    // With uptime at 1000 s, interval 10 s and no firstDelay, the first firing is due at 1010 s.
    state->nextDeadline = clocks().uptime() + firstDelay.value_or(interval);
    RepeatingTimer::State::arm(state);
    return RepeatingTimer(std::move(state));
}

}  // namespace zel::rt
