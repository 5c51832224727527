#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/Executor.h"

namespace zel::rt {

// A few threads for work that blocks (sending mail, running a child process),
// so it never holds up the main loop or a serial queue. Not ordered. An
// exception that escapes a closure is reported (see Fault.h) under `label`
// and the thread goes on with the next one.
class BlockingPool {
public:
    explicit BlockingPool(size_t threads, std::string label = "blocking pool");
    ~BlockingPool();

    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(Closure fn);
    // Nothing queued and nothing running: what was posted has finished.
    // For a caller that must outlive the work it posted (a test's loop).
    bool idle();

    // The process-wide pool; it lives until the process ends.
    static BlockingPool& shared();

private:
    void work();

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Closure> ready_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Closures that must neither overlap nor overtake one another (the reads
// and writes of one secret-store item), run on a pool one after another in
// the order posted. It holds one of the pool's threads only while it has
// work; what was posted runs even when the lane object is gone first.
class PoolLane {
public:
    explicit PoolLane(BlockingPool& pool = BlockingPool::shared());

    void post(Closure fn) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zel::rt
