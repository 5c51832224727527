/*
 * Exercises the coroutine runtime on a VirtualLoop whose clock moves only when the test calls
 * advance(), so every delay can be checked exactly. Each test builds a Task and either hands it to
 * syncWait, which returns its result or rethrows its exception, or to spawn, which queues it. It
 * then drives the loop with runUntilIdle, advance or runUntil and checks what the coroutine
 * recorded. The cases cover nested awaits, thrown exceptions, pause with and without cancellation,
 * and awaitCallback completed from another thread, inside its start function, never, or after its
 * loop is destroyed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Runtime/SyncWait.h"

using namespace std::chrono_literals;
using namespace zel::rt;

namespace {

Task<int> answer() { co_return 42; }

Task<int> doubled() {
    // The inner Task's 42 comes back through co_await, so this coroutine returns 84.
    const int a = co_await answer();
    co_return a * 2;
}


}  // namespace

TEST(Task, AwaitsNestedTasksAndPropagatesExceptions) {
    VirtualLoop loop;
    EXPECT_EQ(syncWait(loop, doubled()), 84);

    auto thrower = []() -> Task<int> {
        // The throw happens before any co_return, so the exception reaches outer at its co_await
        // and is caught there.
        throw std::runtime_error("failed step");
        co_return 0;
    };
    auto outer = [&]() -> Task<std::string> {
        try {
            co_await thrower();
        } catch (const std::runtime_error& e) {
            co_return std::string("caught ") + e.what();
        }
        co_return "not caught";
    };
    EXPECT_EQ(syncWait(loop, outer()), "caught failed step");
}

TEST(Task, SpawnedTaskStartsOnTheLoopNotInline) {
    VirtualLoop loop;
    bool started = false;
    auto body = [&]() -> Task<void> {
        started = true;
        co_return;
    };
    spawn(loop, body());
    // spawn only queues the body, so nothing has run until the loop is driven.
    EXPECT_FALSE(started);
    loop.runUntilIdle();
    EXPECT_TRUE(started);
}

TEST(Pause, ResumesAfterExactlyTheVirtualDelay) {
    VirtualLoop loop;
    const Duration start = loop.now();
    std::vector<Duration> steps;
    auto flow = [&]() -> Task<void> {
        for (int i = 0; i < 3; ++i) {
            co_await pause(loop, 5s);
            steps.push_back(loop.now() - start);
        }
    };
    spawn(loop, flow());
    // Each of the three pauses is 5s, so 14s covers the wakes at 5s and 10s but not the one at
    // 15s. One more second reaches it.
    loop.advance(14s);
    EXPECT_EQ(steps, (std::vector<Duration>{5s, 10s}));
    loop.advance(1s);
    EXPECT_EQ(steps, (std::vector<Duration>{5s, 10s, 15s}));
}

TEST(Pause, CancellationEndsThePauseAtOnceWithCancelled) {
    VirtualLoop loop;
    CancellationSource cancel;
    std::string outcome = "running";
    auto flow = [&]() -> Task<void> {
        try {
            co_await pause(loop, 600s, cancel.token());
            outcome = "slept";
        } catch (const Cancelled&) {
            outcome = "cancelled";
        }
    };
    spawn(loop, flow());
    loop.advance(10s);
    EXPECT_EQ(outcome, "running");
    const Duration before = loop.now();
    // Cancelling ends the pause without the clock moving and leaves no timer behind, as the next
    // checks show.
    cancel.cancel();
    loop.runUntilIdle();
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(loop.now(), before);
    EXPECT_EQ(loop.pendingTimers(), 0u);

    // A pause on a token that is already cancelled does not wait at all.
    outcome = "running";
    // The source stays cancelled, so this second flow reaches the catch without ever waiting.
    spawn(loop, flow());
    loop.runUntilIdle();
    EXPECT_EQ(outcome, "cancelled");
}

TEST(Pause, CancellingFromAnotherThreadResumesOnTheLoop) {
    VirtualLoop loop;
    CancellationSource cancel;
    std::thread::id resumedOn;
    bool done = false;
    auto flow = [&]() -> Task<void> {
        try {
            co_await pause(loop, 600s, cancel.token());
        } catch (const Cancelled&) {
        }
        resumedOn = std::this_thread::get_id();
        done = true;
    };
    spawn(loop, flow());
    loop.runUntilIdle();
    // The cancel happens on another thread. The resumption must still run on this thread, which is
    // the one driving the loop.
    std::thread([&] { cancel.cancel(); }).join();
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST(AwaitCallback, ResumesOnTheLoopWithAValueCompletedOnAnotherThread) {
    VirtualLoop loop;
    std::thread worker;
    std::thread::id completedOn;
    auto flow = [&]() -> Task<std::pair<int, bool>> {
        const int v = co_await awaitCallback<int>(loop, [&](std::function<void(int)> done) {
            worker = std::thread([&, done] {
                completedOn = std::this_thread::get_id();
                done(7);
                // Only the first completion counts, so v is 7.
                done(8);  // a second completion is ignored
            });
        });
        co_return std::make_pair(v, loop.isCurrent());
    };
    const auto [value, onLoop] = syncWait(loop, flow());
    worker.join();
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(onLoop);
    EXPECT_NE(completedOn, std::this_thread::get_id());
}

TEST(AwaitCallback, CompletionCalledInsideStartStillResumesThroughTheLoop) {
    VirtualLoop loop;
    auto flow = [&]() -> Task<void> {
        // done is called synchronously inside the start function. The test passes simply if
        // syncWait returns.
        co_await awaitCallback<void>(loop, [](std::function<void()> done) { done(); });
    };
    syncWait(loop, flow());
}

TEST(AwaitCallback, DroppedCompletionAndCancellationBothEndTheWait) {
    VirtualLoop loop;
    auto dropped = [&]() -> Task<int> {
        // The start function drops done without calling it, so the wait ends with CallbackDropped
        // instead of hanging.
        co_return co_await awaitCallback<int>(loop, [](std::function<void(int)>) {});
    };
    EXPECT_THROW(syncWait(loop, dropped()), CallbackDropped);

    CancellationSource cancel;
    std::function<void(int)> kept;
    auto cancelled = [&]() -> Task<void> {
        co_await awaitCallback<int>(
            loop, [&](std::function<void(int)> done) { kept = std::move(done); }, cancel.token());
    };
    std::string outcome;
    // The third argument receives the task's exception_ptr, which is null when the task finished
    // normally.
    spawn(loop, cancelled(), [&](std::exception_ptr e) {
        try {
            if (e) std::rethrow_exception(e);
            outcome = "value";
        } catch (const Cancelled&) {
            outcome = "cancelled";
        }
    });
    loop.runUntilIdle();
    cancel.cancel();
    loop.runUntilIdle();
    EXPECT_EQ(outcome, "cancelled");
    // After cancellation, calling the kept completion must not change the outcome.
    kept(5);  // the late completion finds nobody waiting
    loop.runUntilIdle();
    EXPECT_EQ(outcome, "cancelled");
}

// Work on another thread may end after the loop it reports to (a blocking
// job still running as the program ends): its completion, and a cancel that
// comes then, reach nothing of the loop that is gone.
TEST(AwaitCallback, ACompletionThatComesAfterItsLoopIsGoneIsDropped) {
    auto loop = std::make_unique<VirtualLoop>();
    std::function<void(int)> complete;
    CancellationSource cancel;
    CallbackAwaiter<int> awaiting = awaitCallback<int>(
        *loop, [&](std::function<void(int)> done) { complete = std::move(done); }, cancel.token());
    // A coroutine that does nothing when resumed stands in for the caller.
    awaiting.await_suspend(std::noop_coroutine());
    ASSERT_TRUE(complete);
    loop.reset();
    cancel.cancel();
    std::thread([&] { complete(7); }).join();
    // The loop is destroyed first, then cancelled, then completed from another thread. The test
    // passes if none of this touches the destroyed loop.
    complete = nullptr;
}
