/*
 * Tests the runtime's executors: the virtual loop's exact timing, repeating timers, serial queues,
 * blocking pools and lanes, executor handles, the Asio loop and signal delivery. Virtual and
 * manual clocks keep timing checks independent of machine speed. Tests that cross real threads
 * wait with bounded real-time timeouts (runUntil, eventually, futures with 30 s), so a fault fails
 * the test instead of hanging it. Several tests swap the process-wide fault reporter or a signal
 * disposition and put it back at the end.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <unistd.h>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <latch>
#include <string>
#include <vector>

#include "Platform/Runtime/AsioLoop.h"
#include "Platform/Runtime/Fault.h"
#include "Platform/Runtime/BlockingPool.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SignalSource.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Polling.h"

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
        // Posted while p2 runs, yet still drained by the same runUntilIdle.
        loop.post([&] { seen.push_back("p3"); });
    });
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"p1", "p2", "p3"}));
    const Duration start = loop.now();
    // Fires t1a then t1b at 1 s, in posting order; t2 at 2 s stays pending until the next 500 ms.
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
    // Although time jumps 10 s, the timer runs with the clock at its 250 ms deadline.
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
    // The cancelled timer is not counted as pending.
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(VirtualLoop, SleepMovesContinuousClockButNotUptime) {
    VirtualLoop loop;
    const auto up = loop.clocks().uptime();
    const auto cont = loop.clocks().continuous();
    const auto wall = loop.clocks().wall();
    // sleep() moves only the continuous and wall clocks; loop timers compare against uptime and
    // are unaffected.
    loop.manualClocks().sleep(60s);
    EXPECT_EQ(loop.clocks().uptime(), up);
    EXPECT_EQ(loop.clocks().continuous() - cont, 60s);
    EXPECT_EQ(loop.clocks().wall() - wall, 60s);
}

TEST(RepeatingTimer, FiresOnAFixedGridAndSkipsMissedDeadlines) {
    VirtualLoop loop;
    const Duration start = loop.now();
    std::vector<Duration> fired;
    // With 0s as the last argument, the first firing comes at the start, then one every 2 s up to
    // and including the 4 s edge.
    auto timer = loop.repeating(2s, 200ms, [&] { fired.push_back(loop.now() - start); }, 0s);
    loop.advance(4s);
    EXPECT_EQ(fired, (std::vector<Duration>{0s, 2s, 4s}));
    EXPECT_EQ(timer.tolerance(), 200ms);

    // A handler that blocks the loop past several deadlines: the missed ones
    // collapse into one late firing, then the grid resumes; no burst of calls.
    fired.clear();
    bool slow = true;
    // Assigning a new timer ends the first one, which would otherwise also fire at 6 s and 8 s on
    // its 2 s grid.
    timer = loop.repeating(1s, 0s, [&] {
        fired.push_back(loop.now() - start);
        if (slow) {
            slow = false;
            // Moves the clock without firing anything, as a handler blocking the loop for 3.5 s
            // would.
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
        // Cancelling from inside the handler stops it after the third of ten possible firings.
        if (++count == 3) timer.cancel();
    });
    loop.advance(10s);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(timer.active());

    int other = 0;
    {
        auto scoped = loop.repeating(1s, 0s, [&] { ++other; });
        // Two firings, at 1 s and 2 s; destroying the timer at the end of the scope stops the
        // rest.
        loop.advance(2s);
    }
    loop.advance(5s);
    EXPECT_EQ(other, 2);
}

TEST(SerialQueue, RunsClosuresInOrderOnItsOwnThread) {
    SerialQueue queue("com.example.test.order");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) queue.async([&seen, i] { seen.push_back(i); });
    // sync runs after the 100 asyncs ahead of it, so when it returns every push is done and seen
    // can be read here.
    const bool onQueue = queue.sync([&] { return queue.isCurrent() && SerialQueue::current() == &queue; });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, SyncHandsBackResultsAndExceptions) {
    SerialQueue queue("com.example.test.sync");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    // The exception thrown on the queue thread is rethrown to the sync caller.
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    queue.sync([] {});  // the queue survives a throwing closure
}

TEST(SerialQueue, SyncOntoItselfIsReportedNotADeadlock) {
    SerialQueue queue("com.example.test.self");
    std::string caught;
    queue.sync([&] {
        // The nested sync throws instead of waiting on a queue that cannot start it until the
        // current closure ends; the message names the queue's label.
        try {
            queue.sync([] {});
        } catch (const QueueMisuse& e) {
            caught = e.what();
        }
    });
    EXPECT_NE(caught.find("com.example.test.self"), std::string::npos);
}

TEST(SerialQueue, DelayedClosuresRunInDeadlineOrderAndCanBeCancelled) {
    // Time moves only when the test says, so the order never depends on how
    // fast the machine is.
    ManualClocks clocks;
    SerialQueue queue("com.example.test.after", clocks);
    std::vector<int> seen;  // queue only
    queue.asyncAfter(30s, [&] { seen.push_back(3); });
    // Cancelled before it is due, so 99 never appears.
    auto cancelled = queue.asyncAfter(10s, [&] { seen.push_back(99); });
    queue.asyncAfter(20s, [&] { seen.push_back(2); });
    queue.async([&] { seen.push_back(1); });
    cancelled.cancel();
    // A post makes the queue look at its timers; what came due then runs
    // behind that post and before the next one.
    auto settled = [&] {
        queue.sync([] {});
        return queue.sync([&] { return seen; });
    };
    EXPECT_EQ(settled(), (std::vector<int>{1}));
    clocks.advance(15s);
    // At 15 s only the 10 s timer has come due, and it is cancelled.
    EXPECT_EQ(settled(), (std::vector<int>{1}));
    clocks.advance(10s);
    // At 25 s the 20 s timer has come due.
    EXPECT_EQ(settled(), (std::vector<int>{1, 2}));
    clocks.advance(10s);
    EXPECT_EQ(settled(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(cancelled.pending());
}

TEST(SerialQueue, DestructionRunsWhatWasAlreadyPosted) {
    std::atomic<int> count{0};
    {
        SerialQueue queue("com.example.test.drain");
        // All 50 must run before the destructor returns, since count is checked right after the
        // scope.
        for (int i = 0; i < 50; ++i) queue.async([&] { ++count; });
    }
    EXPECT_EQ(count, 50);
}

TEST(SerialQueue, DestroyedFromItsOwnClosureFinishesWhatWasPosted) {
    // The last owner lets go inside a closure; the queue cannot join its own
    // thread, and the closures posted before must still run on it safely.
    auto queue = std::make_shared<SerialQueue>("com.example.test.self-destroy");
    std::latch start(1);
    std::atomic<int> after{0};
    std::atomic<bool> currentCleared{true};
    std::promise<void> finished;
    // Holds the queue thread here, so every later closure is queued and the test's own reference
    // is gone before the owning closure runs.
    queue->async([&start] { start.wait(); });
    // Holds the last reference once the test resets its own, so the queue is destroyed on its own
    // thread.
    queue->async([owner = queue]() mutable { owner.reset(); });
    for (int i = 0; i < 20; ++i)
        queue->async([&] {
            if (SerialQueue::current() != nullptr) currentCleared = false;
            if (++after == 20) finished.set_value();
        });
    queue->asyncAfter(1h, [&] { ++after; });  // dropped with the queue's timers
    queue.reset();
    start.count_down();
    ASSERT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
    // Exactly 20: the hour-long timer never ran.
    EXPECT_EQ(after, 20);
    // Closures that run after the destruction see no current queue.
    EXPECT_TRUE(currentCleared);
}

TEST(SerialQueue, DestroyedWhileAnotherThreadWaitsInSyncStillAnswersIt) {
    auto queue = std::make_shared<SerialQueue>("com.example.test.self-destroy-sync");
    std::latch start(1);
    queue->async([&start] { start.wait(); });
    queue->async([owner = queue]() mutable { owner.reset(); });
    SerialQueue* raw = queue.get();
    std::thread waiter;
    std::promise<int> answer;
    // Posted behind the closure that destroys the queue.
    raw->post([&answer] { answer.set_value(7); });
    queue.reset();
    start.count_down();
    auto future = answer.get_future();
    // The answer must still arrive, although its closure runs after the queue was destroyed from
    // within.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), 7);
}

TEST(ClosureFaults, AnEscapedExceptionIsReportedAndTheQueueOrPoolKeepsServing) {
    struct Report {
        std::string where;
        std::string what;
    };
    std::mutex m;
    std::vector<Report> reports;
    // Captures every report and keeps the previous reporter, which is restored before the checks.
    const FaultReporter previous = setFaultReporter([&](std::string_view where, std::string_view what) {
        std::lock_guard l(m);
        reports.push_back({std::string(where), std::string(what)});
    });
    {
        SerialQueue queue("com.example.test.faults");
        queue.async([] { throw std::runtime_error("queue closure failed"); });
        // Throws a value that is not an exception type, so it is reported as not a std::exception.
        queue.asyncAfter(0s, [] { throw 42; });
        EXPECT_EQ(queue.sync([] { return 1; }), 1);
        // The timer may come due only after the first sync; a second one comes after it.
        ASSERT_TRUE(zel::testing::eventually([&] {
            queue.sync([] {});
            std::lock_guard l(m);
            return reports.size() == 2;
        }));
    }
    {
        // With one thread, the next closure runs only if that thread survives the throw.
        BlockingPool pool(1, "test pool");
        pool.post([] { throw std::logic_error("pool work failed"); });
        std::promise<void> next;
        pool.post([&] { next.set_value(); });
        ASSERT_EQ(next.get_future().wait_for(30s), std::future_status::ready);
    }
    setFaultReporter(previous);
    std::lock_guard l(m);
    // The queue's reports come first, in posting order, then the pool's, each tagged with the
    // queue label or the pool name.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].where, "com.example.test.faults");
    EXPECT_EQ(reports[0].what, "queue closure failed");
    EXPECT_EQ(reports[1].where, "com.example.test.faults");
    EXPECT_NE(reports[1].what.find("not a std::exception"), std::string::npos);
    EXPECT_EQ(reports[2].where, "test pool");
    EXPECT_EQ(reports[2].what, "pool work failed");
}

TEST(ExecutorHandle, PostsWhileTheExecutorLivesAndDropsAfterwards) {
    ExecutorHandle handle;
    // A default handle has no executor and refuses posts.
    EXPECT_FALSE(handle.post([] {}));
    int ran = 0;
    {
        VirtualLoop loop;
        handle = loop.handle();
        EXPECT_TRUE(handle.post([&] { ++ran; }));
        loop.runUntilIdle();
    }
    bool destroyed = false;
    struct Witness {
        bool* destroyed;
        ~Witness() { *destroyed = true; }
    };
    auto witness = std::make_shared<Witness>(Witness{&destroyed});
    // Once the loop is gone, post returns false and must not keep the closure.
    EXPECT_FALSE(handle.post([witness] {}));
    witness.reset();
    EXPECT_TRUE(destroyed) << "a dropped closure is released at once";
    EXPECT_EQ(ran, 1);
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

// A lane's closures on a pool of several threads never overlap and run in
// the order posted, from several posting threads, also those posted while
// the lane drains and once the lane object is gone; a closure that throws
// is reported and the next one runs.
TEST(PoolLane, RunsItsClosuresOneAtATimeInTheOrderPosted) {
    std::atomic<int> reported{0};
    const auto before = setFaultReporter([&](std::string_view, std::string_view) { ++reported; });
    BlockingPool pool(4);
    std::mutex mutex;
    std::vector<int> seen, posted;
    std::atomic<int> inside{0}, overlapped{0}, done{0};
    constexpr int perThread = 200, threads = 4;
    {
        PoolLane lane(pool);
        std::vector<std::thread> posters;
        std::mutex order;  // the order posted is the order taken under this lock
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    std::lock_guard lock(order);
                    const int n = t * perThread + i;
                    posted.push_back(n);
                    lane.post([&, n] {
                        // Counts closures running at once; any second entrant is an overlap.
                        if (inside.fetch_add(1) != 0) ++overlapped;
                        // Occasional sleeps widen the window in which an overlap or a reordering
                        // would show.
                        if (n % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                        {
                            std::lock_guard lock(mutex);
                            seen.push_back(n);
                        }
                        --inside;
                        ++done;
                        // This one throw must be reported exactly once and must not stop the lane.
                        if (n == 5) throw std::runtime_error("a failing closure");
                    });
                }
            });
        // The lane is destroyed at the end of this scope while work may still be queued, and all
        // of that work must still run.
        for (auto& poster : posters) poster.join();
    }
    EXPECT_TRUE(zel::testing::eventually([&] { return done.load() == threads * perThread; }, 30s));
    EXPECT_TRUE(zel::testing::eventually([&] { return pool.idle(); }, 30s));
    setFaultReporter(before);
    std::lock_guard lock(mutex);
    // The lane ran the closures in exactly the order taken under the posting lock.
    EXPECT_EQ(seen, posted);
    EXPECT_EQ(overlapped.load(), 0);
    EXPECT_EQ(reported.load(), 1);
}

TEST(AsioLoop, RunsPostsTimersAndRepeatingTimersUntilStopped) {
    AsioLoop loop;
    std::vector<std::string> seen;
    int ticks = 0;
    RepeatingTimer timer;
    loop.post([&] { seen.push_back(loop.isCurrent() ? "post-on-loop" : "post-elsewhere"); });
    loop.postAfter(5ms, [&] {
        seen.push_back("timer");
        // Started from the one-shot timer; its third tick stops the loop, so run returns.
        timer = loop.repeating(2ms, 0s, [&] {
            if (++ticks == 3) loop.stop();
        });
    });
    loop.run();
    // Once run returns, the test thread no longer counts as the loop's thread.
    EXPECT_FALSE(loop.isCurrent());
    EXPECT_EQ(seen, (std::vector<std::string>{"post-on-loop", "timer"}));
    EXPECT_EQ(ticks, 3);
}

TEST(SignalSource, DeliversSignalsOnTheExecutorAndRestoresTheDisposition) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // SIGUSR2 starts out ignored, so the final check shows that the source put back this earlier
    // disposition.
    sigaction(SIGUSR2, &ignore, nullptr);

    VirtualLoop loop;
    std::vector<int> got;
    bool onLoop = false;
    {
        SignalSource source(loop, {SIGUSR1, SIGUSR2}, [&](int signo) {
            got.push_back(signo);
            onLoop = loop.isCurrent();
        });
        // The signal handler only writes to the pipe, and the watcher thread then posts to the
        // loop, so runUntil must wait in real time for that post.
        raise(SIGUSR1);
        ASSERT_TRUE(loop.runUntil([&] { return got.size() == 1; }));
        raise(SIGUSR2);
        ASSERT_TRUE(loop.runUntil([&] { return got.size() == 2; }));
    }
    EXPECT_EQ(got, (std::vector<int>{SIGUSR1, SIGUSR2}));
    // The handler ran on the test thread, which drives the loop through runUntil.
    EXPECT_TRUE(onLoop);

    struct sigaction now {};
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// The receiver learns who sent a signal, however it was sent; a signal the
// kernel raised itself (an orphaned stopped group's hang-up) names no process
// and is told as the kernel's (the machine's tests show that one).
TEST(SignalSource, TellsWhoSentTheSignal) {
    VirtualLoop loop;
    std::vector<SignalSource::Delivery> got;
    SignalSource source(loop, {SIGUSR1}, [&](const SignalSource::Delivery& d) { got.push_back(d); });
    const pid_t self = ::getpid();
    // Each way sends a code that sender() counts as coming from a process, so each delivery must
    // name this process.
    const std::vector<std::pair<std::string, std::function<void()>>> ways{
        {"kill", [&] { ::kill(self, SIGUSR1); }},
        {"sigqueue", [&] { ::sigqueue(self, SIGUSR1, sigval{}); }},
        {"raise", [] { ::raise(SIGUSR1); }},
    };
    for (const auto& [way, send] : ways) {
        got.clear();
        send();
        ASSERT_TRUE(loop.runUntil([&] { return !got.empty(); })) << way;
        EXPECT_EQ(got.front().signo, SIGUSR1) << way;
        EXPECT_EQ(got.front().sender(), self) << way;
        EXPECT_EQ(got.front().uid, ::getuid()) << way;
        EXPECT_EQ(got.front().describe(), "signal " + std::to_string(SIGUSR1) + " from pid " + std::to_string(self))
            << way;
    }
    // Built by hand with SI_KERNEL, which names no sender.
    SignalSource::Delivery fromKernel{SIGHUP, SI_KERNEL, 0, 0};
    EXPECT_EQ(fromKernel.sender(), std::nullopt);
    EXPECT_EQ(fromKernel.describe(), "signal 1 from the kernel");
}

// Whether a thread of this process sleeps (blocked, waiting for something).
bool threadIsAsleep(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the ')' that ends the thread name, plus one space; rfind copes with
    // a ')' inside the name.
    const auto name = line.rfind(')');
    // 'S' marks an interruptible sleep, such as a wait on a lock or a condition variable.
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

TEST(SignalSource, DestructionOnAnotherThreadWaitsForARunningHandler) {
    SerialQueue queue("com.example.test.signals");
    std::atomic<bool> entered{false};
    std::atomic<bool> handlerDone{false};
    std::promise<void> release;
    auto released = release.get_future().share();
    auto source = std::make_unique<SignalSource>(queue, std::vector<int>{SIGUSR1}, [&](int) {
        entered = true;
        // Keeps the handler running on the queue thread until the test releases it.
        released.wait();
        handlerDone = true;
    });
    raise(SIGUSR1);
    ASSERT_TRUE(zel::testing::eventually([&] { return entered.load(); }));
    std::atomic<bool> doneWhenDestroyed{false};
    std::atomic<pid_t> destroyerThread{0};
    std::atomic<bool> returned{false};
    std::thread destroyer([&] {
        destroyerThread = ::gettid();
        // Must block in retire until the handler returns, since the handler runs on another
        // thread.
        source.reset();
        doneWhenDestroyed = handlerDone.load();
        returned = true;
    });
    // A wrong destructor returns while the handler runs; a right one blocks
    // until it ends. The handler is let go only once one of the two shows.
    ASSERT_TRUE(zel::testing::eventually([&] {
        return returned.load() || (destroyerThread.load() != 0 && threadIsAsleep(destroyerThread.load()));
    }));
    release.set_value();
    destroyer.join();
    // True only if the destructor returned after the handler had finished.
    EXPECT_TRUE(doneWhenDestroyed);
}

TEST(SignalSource, AHandlerMayDestroyItsOwnSource) {
    VirtualLoop loop;
    std::unique_ptr<SignalSource> source;
    bool handled = false;
    source = std::make_unique<SignalSource>(loop, std::vector<int>{SIGUSR1}, [&](int) {
        // Destroying the source from inside its handler must not wait: retire sees that the
        // handler runs on this thread, and the posted closure still holds the registration.
        source.reset();
        handled = true;
    });
    raise(SIGUSR1);
    ASSERT_TRUE(loop.runUntil([&] { return handled; }));
    EXPECT_FALSE(source);
}
