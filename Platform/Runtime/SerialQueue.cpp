#include "Platform/Runtime/SerialQueue.h"

#include <pthread.h>

namespace zel::rt {

namespace {
thread_local SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label, const Clocks& clocks) : label_(std::move(label)), clocks_(clocks) {
    thread_ = std::thread([this] { work(); });
    // Thread names are limited to 15 bytes; the end of a reverse-DNS label
    // is the part that tells queues apart.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the last owner let go from inside a closure
    } else {
        thread_.join();
    }
}

void SerialQueue::post(Closure fn) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

TimerHandle SerialQueue::postAt(Duration deadline, Closure fn) {
    auto state = std::make_shared<detail::TimerState>();
    {
        std::lock_guard lock(mutex_);
        timers_.emplace(std::make_pair(deadline, sequence_++), Timer{std::move(fn), state});
    }
    cv_.notify_one();
    return TimerHandle(state);
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

SerialQueue* SerialQueue::current() { return currentQueue; }

void SerialQueue::work() {
    currentQueue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Move due timers behind the closures already waiting, in deadline order.
        const Duration now = clocks_.uptime();
        while (!timers_.empty() && timers_.begin()->first.first <= now) {
            Timer timer = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            if (timer.state->cancelled) continue;
            ready_.push_back([timer = std::move(timer)] {
                if (timer.state->cancelled) return;
                timer.state->fired = true;
                timer.fn();
            });
        }
        if (!ready_.empty()) {
            Closure fn = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            fn();
            fn = nullptr;  // release captures outside the lock
            lock.lock();
            continue;
        }
        if (stopping_) break;
        if (timers_.empty()) {
            cv_.wait(lock);
        } else {
            const Duration wait = timers_.begin()->first.first - now;
            cv_.wait_for(lock, wait);
        }
    }
    currentQueue = nullptr;
}

}  // namespace zel::rt
