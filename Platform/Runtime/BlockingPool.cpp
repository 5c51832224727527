/*
 * Runs closures on a fixed set of threads that share one mutex-guarded deque, and builds ordered
 * lanes on top of it. Each worker waits on the condition variable, takes the front closure and
 * runs it outside the lock. It counts the closure in running_ so that idle() sees work in flight.
 * A PoolLane keeps its own queue and has at most one drain task on the pool at a time; that task
 * runs the lane's closures in order until the lane's queue is empty.
 */
#include "Platform/Runtime/BlockingPool.h"

#include <utility>

#include "Platform/Runtime/Fault.h"

namespace zel::rt {

BlockingPool::BlockingPool(size_t threads, std::string label) : label_(std::move(label)) {
    // A pool of zero threads becomes one, so posted work still runs.
    if (threads == 0) threads = 1;
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void BlockingPool::post(Closure fn) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

void BlockingPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        // A thread exits only when the queue is empty, so the destructor lets queued work finish
        // before joining.
        if (ready_.empty()) return;
        Closure fn = std::move(ready_.front());
        ready_.pop_front();
        ++running_;
        lock.unlock();
        runReportingFaults(label_, fn);
        // Dropping the closure before relocking means its captures are destroyed outside the pool
        // mutex.
        fn = nullptr;
        lock.lock();
        --running_;
    }
}

bool BlockingPool::idle() {
    std::lock_guard lock(mutex_);
    return ready_.empty() && running_ == 0;
}

BlockingPool& BlockingPool::shared() {
    // Never destroyed: work that is still blocking at exit must not be joined.
    static BlockingPool* pool = new BlockingPool(4, "shared blocking pool");
    return *pool;
}

struct PoolLane::State {
    explicit State(BlockingPool& p) : pool(p) {}
    BlockingPool& pool;
    std::mutex mutex;
    std::deque<Closure> waiting;
    bool draining = false;

    // Runs what is waiting, one closure after another, on one pool thread.
    static void drain(const std::shared_ptr<State>& self) {
        for (;;) {
            Closure fn;
            {
                std::lock_guard lock(self->mutex);
                if (self->waiting.empty()) {
                    // The empty check and clearing the flag happen under the same lock as post(),
                    // so a racing post either lands in this queue or sees draining false and
                    // schedules a new drain.
                    self->draining = false;
                    return;
                }
                fn = std::move(self->waiting.front());
                self->waiting.pop_front();
            }
            runReportingFaults("pool lane", fn);
        }
    }
};

PoolLane::PoolLane(BlockingPool& pool) : state_(std::make_shared<State>(pool)) {}

void PoolLane::post(Closure fn) const {
    {
        std::lock_guard lock(state_->mutex);
        state_->waiting.push_back(std::move(fn));
        // If a drain was already scheduled or running, it will pick this closure up; only the
        // first post after idle schedules one.
        if (std::exchange(state_->draining, true)) return;
    }
    // The drain task captures the shared state, so queued closures still run after the lane object
    // is gone.
    state_->pool.post([state = state_] { State::drain(state); });
}

}  // namespace zel::rt
