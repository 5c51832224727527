/*
 * Keeps posted closures in a FIFO queue and timers in a map ordered by deadline, then by posting
 * sequence, both under one mutex. Closures run outside the lock, so they may post more. Only
 * advance, advanceToNextTimer and run move the manual uptime clock, and they move it from deadline
 * to deadline. runUntil waits in real time for posts from other threads. Each driving call records
 * its thread as the owner that isCurrent checks.
 */
#include "Platform/Runtime/VirtualLoop.h"

namespace zel::rt {

VirtualLoop::VirtualLoop() : owner_(std::this_thread::get_id()) {}

VirtualLoop::~VirtualLoop() { retireHandles(); }

void VirtualLoop::post(Closure fn) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(fn));
    }
    // Wakes runUntil or run if either is waiting for work from another thread.
    cv_.notify_all();
}

TimerHandle VirtualLoop::postAt(Duration deadline, Closure fn) {
    auto state = std::make_shared<detail::TimerState>();
    {
        std::lock_guard lock(mutex_);
        // Timers with the same deadline fire in the order they were posted.
        timers_.emplace(std::make_pair(deadline, sequence_++), Timer{std::move(fn), state});
    }
    cv_.notify_all();
    return TimerHandle(state);
}

bool VirtualLoop::isCurrent() const { return std::this_thread::get_id() == owner_; }

bool VirtualLoop::runOneReady() {
    Closure fn;
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) return false;
        fn = std::move(ready_.front());
        ready_.pop_front();
    }
    fn();
    return true;
}

size_t VirtualLoop::runUntilIdle() {
    owner_ = std::this_thread::get_id();
    size_t count = 0;
    for (;;) {
        while (runOneReady()) ++count;
        // Timers already due (a zero delay, or a deadline the clock reached)
        // belong to "now" as well.
        if (!fireDueTimer(clocks_.uptime())) break;
        ++count;
    }
    return count;
}

bool VirtualLoop::fireDueTimer(Duration upTo) {
    Timer timer;
    {
        std::lock_guard lock(mutex_);
        for (;;) {
            if (timers_.empty()) return false;
            auto it = timers_.begin();
            if (it->first.first > upTo) return false;
            const Duration deadline = it->first.first;
            timer = std::move(it->second);
            timers_.erase(it);
            // A cancelled timer stays in the map until it is reached here, and is then dropped
            // without firing.
            if (timer.state->cancelled) continue;
            // Sets the clock to the deadline first, so the timer sees its own deadline as now.
            if (deadline > clocks_.uptime()) clocks_.advanceUptimeTo(deadline);
            break;
        }
    }
    timer.state->fired = true;
    timer.fn();
    return true;
}

void VirtualLoop::advance(Duration d) {
    owner_ = std::this_thread::get_id();
    // The target is fixed first. Each timer up to it fires at its own deadline, and its follow-up
    // work runs at that instant. From 0 with timers at 1 s and 2 s, advance(1500ms) fires one at 1
    // s and ends at 1.5 s.
    const Duration target = clocks_.uptime() + d;
    runUntilIdle();
    while (fireDueTimer(target)) runUntilIdle();
    clocks_.advanceUptimeTo(target);
    runUntilIdle();
}

bool VirtualLoop::advanceToNextTimer() {
    owner_ = std::this_thread::get_id();
    runUntilIdle();
    Duration next;
    {
        // Cancelled timers at the front are discarded so they don't count as a next deadline.
        std::lock_guard lock(mutex_);
        while (!timers_.empty() && timers_.begin()->second.state->cancelled) timers_.erase(timers_.begin());
        if (timers_.empty()) return false;
        next = timers_.begin()->first.first;
    }
    advance(std::max(Duration::zero(), next - clocks_.uptime()));
    return true;
}

bool VirtualLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds realTimeout) {
    owner_ = std::this_thread::get_id();
    const auto giveUp = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        runUntilIdle();
        if (pred()) return true;
        std::unique_lock lock(mutex_);
        // Only a post wakes this wait, since time stands still. On timeout, one last drain decides
        // the answer.
        if (!cv_.wait_until(lock, giveUp, [this] { return !ready_.empty(); })) {
            lock.unlock();
            runUntilIdle();
            return pred();
        }
    }
}

void VirtualLoop::run() {
    owner_ = std::this_thread::get_id();
    for (;;) {
        runUntilIdle();
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                // Cleared so that run can be called again.
                stopRequested_ = false;
                return;
            }
        }
        if (advanceToNextTimer()) continue;
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stopRequested_ || !ready_.empty() || !timers_.empty(); });
    }
}

void VirtualLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    cv_.notify_all();
}

size_t VirtualLoop::pendingTimers() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [key, timer] : timers_)
        if (!timer.state->cancelled) ++n;
    return n;
}

}  // namespace zel::rt
