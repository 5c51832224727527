#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "Platform/Runtime/Executor.h"

namespace zel::rt {

// Thrown by sync() onto the queue the caller is already running on: waiting
// for yourself would never end, so the mistake is reported instead.
class QueueMisuse : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One named worker thread with a FIFO of closures.
class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string label, const Clocks& clocks = Clocks::system());
    // Runs what was already posted, drops pending timers, joins the thread.
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(Closure fn) { post(std::move(fn)); }
    TimerHandle asyncAfter(Duration delay, Closure fn) { return postAfter(delay, std::move(fn)); }

    // Runs fn on the queue and waits for it; its result or exception is
    // handed back. Throws QueueMisuse when called from this queue itself.
    template <class F>
    auto sync(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (isCurrent()) throw QueueMisuse("sync onto the queue it is called from: " + label_);
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto future = task.get_future();
        auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
        post([shared] { (*shared)(); });
        return future.get();
    }

    void post(Closure fn) override;
    TimerHandle postAt(Duration deadline, Closure fn) override;
    bool isCurrent() const override;
    const Clocks& clocks() const override { return clocks_; }

    // The queue whose closure is running on this thread, if any.
    static SerialQueue* current();

private:
    struct Timer {
        Closure fn;
        std::shared_ptr<detail::TimerState> state;
    };
    void work();

    std::string label_;
    const Clocks& clocks_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Closure> ready_;
    std::multimap<std::pair<Duration, uint64_t>, Timer> timers_;
    uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zel::rt
