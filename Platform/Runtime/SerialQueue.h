#pragma once

#include <future>
#include <memory>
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

// One named worker thread with a FIFO of closures. An exception that escapes
// a closure is reported (see Fault.h) and the queue goes on with the next.
//
// With injected clocks that jump rather than flow, the queue looks at its
// timers again whenever something is posted to it.
class SerialQueue final : public Executor {
public:
    explicit SerialQueue(std::string label, const Clocks& clocks = Clocks::system());
    // Runs what was already posted, drops pending timers, joins the thread.
    // Destroyed from one of its own closures (the last owner let go there),
    // it cannot wait for itself: the thread keeps what it needs, finishes
    // what was already posted once that closure returns, and ends.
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
    struct State;
    static void work(std::shared_ptr<State> state);

    std::string label_;
    const Clocks& clocks_;
    // Shared with the thread, which may outlive this object (see above).
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace zel::rt
