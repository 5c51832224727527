#include "Platform/Runtime/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "Platform/Runtime/Fault.h"

namespace zel::rt {

namespace {
thread_local SerialQueue* currentQueue = nullptr;
}

struct SerialQueue::State {
    struct Timer {
        Closure fn;
        std::shared_ptr<detail::TimerState> state;
    };

    State(std::string l, const Clocks& c, SerialQueue* o) : label(std::move(l)), clocks(c), owner(o) {}

    const std::string label;
    const Clocks& clocks;
    // The queue object while it exists; read and cleared on the queue's own
    // thread, or after the thread was joined.
    SerialQueue* owner;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Closure> ready;
    std::multimap<std::pair<Duration, uint64_t>, Timer> timers;
    uint64_t sequence = 0;
    bool stopping = false;
};

SerialQueue::SerialQueue(std::string label, const Clocks& clocks)
    : label_(std::move(label)), clocks_(clocks), state_(std::make_shared<State>(label_, clocks, this)) {
    thread_ = std::thread(work, state_);
    // Thread names are limited to 15 bytes; the end of a reverse-DNS label
    // is the part that tells queues apart.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    retireHandles();
    std::multimap<std::pair<Duration, uint64_t>, State::Timer> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->timers);
    }
    state_->cv.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Called from a closure of this queue: the work loop carries on with
        // the shared state once that closure returns, and no longer answers
        // to this object.
        state_->owner = nullptr;
        currentQueue = nullptr;
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialQueue::post(Closure fn) {
    {
        std::lock_guard lock(state_->mutex);
        state_->ready.push_back(std::move(fn));
    }
    state_->cv.notify_one();
}

TimerHandle SerialQueue::postAt(Duration deadline, Closure fn) {
    auto timerState = std::make_shared<detail::TimerState>();
    {
        std::lock_guard lock(state_->mutex);
        // A stopping queue drops its timers; one set now would never fire.
        if (!state_->stopping)
            state_->timers.emplace(std::make_pair(deadline, state_->sequence++), State::Timer{std::move(fn), timerState});
    }
    state_->cv.notify_one();
    return TimerHandle(timerState);
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

SerialQueue* SerialQueue::current() { return currentQueue; }

void SerialQueue::work(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        // Move due timers behind the closures already waiting, in deadline order.
        const Duration now = state->timers.empty() ? Duration::zero() : state->clocks.uptime();
        while (!state->timers.empty() && state->timers.begin()->first.first <= now) {
            State::Timer timer = std::move(state->timers.begin()->second);
            state->timers.erase(state->timers.begin());
            if (timer.state->cancelled) continue;
            state->ready.push_back([timer = std::move(timer)] {
                if (timer.state->cancelled) return;
                timer.state->fired = true;
                timer.fn();
            });
        }
        if (!state->ready.empty()) {
            Closure fn = std::move(state->ready.front());
            state->ready.pop_front();
            lock.unlock();
            currentQueue = state->owner;
            runReportingFaults(state->label, fn);
            fn = nullptr;  // release captures outside the lock
            currentQueue = nullptr;
            lock.lock();
            continue;
        }
        if (state->stopping) break;
        if (state->timers.empty()) {
            state->cv.wait(lock);
        } else {
            const Duration wait = state->timers.begin()->first.first - now;
            state->cv.wait_for(lock, wait);
        }
    }
}

}  // namespace zel::rt
