#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <latch>
#include <string>
#include <vector>

#include "Platform/Runtime/AsioLoop.h"
#include "Platform/Runtime/BlockingPool.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SignalSource.h"
#include "Platform/Runtime/VirtualLoop.h"

using namespace std::chrono_literals;
using namespace zel::rt;

TEST(VirtualLoop, RunsPostsInOrderAndTimersByDeadlineThenPostingOrder) {
    VirtualLoop loop;
    std::vector<std::string> seen;
    loop.postAfter(2s, [&] { seen.push_back("t2"); });
    loop.postAfter(1s, [&] { seen.push_back("t1a"); });
    loop.postAfter(1s, [&] { seen.push_back("t1b"); });
    loop.post([&] { seen.push_back("p1"); });
    loop.post([&] {
        seen.push_back("p2");
        loop.post([&] { seen.push_back("p3"); });
    });
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"p1", "p2", "p3"}));
    const Duration start = loop.now();
    loop.advance(1500ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"p1", "p2", "p3", "t1a", "t1b"}));
    EXPECT_EQ(loop.now() - start, 1500ms);
    loop.advance(500ms);
    EXPECT_EQ(seen.back(), "t2");
}

TEST(VirtualLoop, TimerSeesItsOwnDeadlineAsNow) {
    VirtualLoop loop;
    const Duration start = loop.now();
    Duration firedAt{};
    loop.postAfter(250ms, [&] { firedAt = loop.now(); });
    loop.advance(10s);
    EXPECT_EQ(firedAt - start, 250ms);
}

TEST(VirtualLoop, CancelledTimerNeverRuns) {
    VirtualLoop loop;
    bool ran = false;
    auto handle = loop.postAfter(1s, [&] { ran = true; });
    EXPECT_TRUE(handle.pending());
    handle.cancel();
    EXPECT_FALSE(handle.pending());
    loop.advance(5s);
    EXPECT_FALSE(ran);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(VirtualLoop, SleepMovesContinuousClockButNotUptime) {
    VirtualLoop loop;
    const auto up = loop.clocks().uptime();
    const auto cont = loop.clocks().continuous();
    const auto wall = loop.clocks().wall();
    loop.manualClocks().sleep(60s);
    EXPECT_EQ(loop.clocks().uptime(), up);
    EXPECT_EQ(loop.clocks().continuous() - cont, 60s);
    EXPECT_EQ(loop.clocks().wall() - wall, 60s);
}

TEST(RepeatingTimer, FiresOnAFixedGridAndSkipsMissedDeadlines) {
    VirtualLoop loop;
    const Duration start = loop.now();
    std::vector<Duration> fired;
    auto timer = loop.repeating(2s, 200ms, [&] { fired.push_back(loop.now() - start); }, 0s);
    loop.advance(4s);
    EXPECT_EQ(fired, (std::vector<Duration>{0s, 2s, 4s}));
    EXPECT_EQ(timer.tolerance(), 200ms);

    // A handler that blocks the loop past several deadlines: the missed ones
    // collapse into one late firing, then the grid resumes; no burst of calls.
    fired.clear();
    bool slow = true;
    timer = loop.repeating(1s, 0s, [&] {
        fired.push_back(loop.now() - start);
        if (slow) {
            slow = false;
            loop.manualClocks().advance(3500ms);
        }
    });
    loop.advance(6s);
    // Started at 4 s: fires at 5 s, the handler runs until 8.5 s, the 6 s
    // firing comes late at 8.5 s, then 9 s and 10 s.
    EXPECT_EQ(fired, (std::vector<Duration>{5s, 8500ms, 9s, 10s}));
}

TEST(RepeatingTimer, StopsWhenCancelledFromItsHandlerOrDestroyed) {
    VirtualLoop loop;
    int count = 0;
    RepeatingTimer timer;
    timer = loop.repeating(1s, 0s, [&] {
        if (++count == 3) timer.cancel();
    });
    loop.advance(10s);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(timer.active());

    int other = 0;
    {
        auto scoped = loop.repeating(1s, 0s, [&] { ++other; });
        loop.advance(2s);
    }
    loop.advance(5s);
    EXPECT_EQ(other, 2);
}

TEST(SerialQueue, RunsClosuresInOrderOnItsOwnThread) {
    SerialQueue queue("com.example.test.order");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) queue.async([&seen, i] { seen.push_back(i); });
    const bool onQueue = queue.sync([&] { return queue.isCurrent() && SerialQueue::current() == &queue; });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, SyncHandsBackResultsAndExceptions) {
    SerialQueue queue("com.example.test.sync");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    queue.sync([] {});  // the queue survives a throwing closure
}

TEST(SerialQueue, SyncOntoItselfIsReportedNotADeadlock) {
    SerialQueue queue("com.example.test.self");
    std::string caught;
    queue.sync([&] {
        try {
            queue.sync([] {});
        } catch (const QueueMisuse& e) {
            caught = e.what();
        }
    });
    EXPECT_NE(caught.find("com.example.test.self"), std::string::npos);
}

TEST(SerialQueue, DelayedClosuresRunInDeadlineOrderAndCanBeCancelled) {
    SerialQueue queue("com.example.test.after");
    std::mutex m;
    std::vector<int> seen;
    std::latch done(1);
    queue.asyncAfter(30ms, [&] {
        std::lock_guard l(m);
        seen.push_back(3);
        done.count_down();
    });
    auto cancelled = queue.asyncAfter(10ms, [&] {
        std::lock_guard l(m);
        seen.push_back(99);
    });
    queue.asyncAfter(20ms, [&] {
        std::lock_guard l(m);
        seen.push_back(2);
    });
    queue.async([&] {
        std::lock_guard l(m);
        seen.push_back(1);
    });
    cancelled.cancel();
    done.wait();
    std::lock_guard l(m);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, DestructionRunsWhatWasAlreadyPosted) {
    std::atomic<int> count{0};
    {
        SerialQueue queue("com.example.test.drain");
        for (int i = 0; i < 50; ++i) queue.async([&] { ++count; });
    }
    EXPECT_EQ(count, 50);
}

TEST(BlockingPool, RunsBlockingWorkSideBySide) {
    BlockingPool pool(2);
    std::latch both(2);
    std::latch finished(2);
    // Each closure waits for the other: this only ends if they run at once.
    for (int i = 0; i < 2; ++i)
        pool.post([&] {
            both.arrive_and_wait();
            finished.count_down();
        });
    finished.wait();
}

TEST(AsioLoop, RunsPostsTimersAndRepeatingTimersUntilStopped) {
    AsioLoop loop;
    std::vector<std::string> seen;
    int ticks = 0;
    RepeatingTimer timer;
    loop.post([&] { seen.push_back(loop.isCurrent() ? "post-on-loop" : "post-elsewhere"); });
    loop.postAfter(5ms, [&] {
        seen.push_back("timer");
        timer = loop.repeating(2ms, 0s, [&] {
            if (++ticks == 3) loop.stop();
        });
    });
    loop.run();
    EXPECT_FALSE(loop.isCurrent());
    EXPECT_EQ(seen, (std::vector<std::string>{"post-on-loop", "timer"}));
    EXPECT_EQ(ticks, 3);
}

TEST(SignalSource, DeliversSignalsOnTheExecutorAndRestoresTheDisposition) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, nullptr);

    VirtualLoop loop;
    std::vector<int> got;
    bool onLoop = false;
    {
        SignalSource source(loop, {SIGUSR1, SIGUSR2}, [&](int signo) {
            got.push_back(signo);
            onLoop = loop.isCurrent();
        });
        raise(SIGUSR1);
        ASSERT_TRUE(loop.runUntil([&] { return got.size() == 1; }));
        raise(SIGUSR2);
        ASSERT_TRUE(loop.runUntil([&] { return got.size() == 2; }));
    }
    EXPECT_EQ(got, (std::vector<int>{SIGUSR1, SIGUSR2}));
    EXPECT_TRUE(onLoop);

    struct sigaction now {};
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}
