#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Runtime/MainLoop.h"

namespace zel::rt {

// A main loop for tests: time moves only when the test advances it, so long
// waits cost nothing and every timing edge is exact. Closures may be posted
// from any thread; they run on the thread that drives the loop.
class VirtualLoop final : public MainLoop {
public:
    VirtualLoop();
    ~VirtualLoop() override;

    void post(Closure fn) override;
    TimerHandle postAt(Duration deadline, Closure fn) override;
    bool isCurrent() const override;
    const Clocks& clocks() const override { return clocks_; }
    ManualClocks& manualClocks() { return clocks_; }

    // Jumps from timer to timer until stop(); when nothing at all is
    // scheduled it waits for another thread to post.
    void run() override;
    void stop() override;

    // Runs what is ready now, without moving time. Returns how many ran.
    size_t runUntilIdle();
    // Moves time forward by `d`, firing each timer at its own deadline.
    void advance(Duration d);
    // Jumps to the next timer's deadline and runs it; false when none is set.
    bool advanceToNextTimer();
    // Waits (in real time, up to `realTimeout`) for work posted from other
    // threads, running it as it comes, until pred() holds. Time stands still.
    bool runUntil(const std::function<bool()>& pred,
                  std::chrono::milliseconds realTimeout = std::chrono::seconds(10));

    size_t pendingTimers() const;
    Duration now() const { return clocks_.uptime(); }

private:
    struct Timer {
        Closure fn;
        std::shared_ptr<detail::TimerState> state;
    };
    bool runOneReady();
    bool fireDueTimer(Duration upTo);

    ManualClocks clocks_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Closure> ready_;
    std::multimap<std::pair<Duration, uint64_t>, Timer> timers_;
    uint64_t sequence_ = 0;
    bool stopRequested_ = false;
    std::atomic<std::thread::id> owner_;
};

}  // namespace zel::rt
