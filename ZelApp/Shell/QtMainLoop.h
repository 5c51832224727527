#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "Platform/Runtime/MainLoop.h"

class QObject;

namespace zel {

// Qt's event loop as the program's main loop: every core service posts and
// times its work through this, so it all runs on the GUI thread. Build it
// on that thread, after the application object.
class QtMainLoop final : public rt::MainLoop {
public:
    explicit QtMainLoop(const rt::Clocks& clocks = rt::Clocks::system());
    ~QtMainLoop() override;

    // Any thread.
    void post(rt::Closure fn) override;
    // Any thread; the timer itself lives on the GUI thread.
    rt::TimerHandle postAt(rt::Duration deadline, rt::Closure fn) override;
    bool isCurrent() const override;
    const rt::Clocks& clocks() const override { return clocks_; }

    // The application's event loop, until stop().
    void run() override;
    // Any thread.
    void stop() override;
    // After run(), while the program ends: runs what is posted and due (no
    // user input), at least once, until `done` holds or `deadline` passes;
    // whether it held.
    bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    // From now on posts and timers are dropped, also those that come through
    // a handle: the program is ending and late hand-backs from worker
    // threads have nowhere to go.
    void close();

    // The program's loop: built on first use, on the GUI thread, and never
    // destroyed, since worker threads may still post to it while the process ends.
    static QtMainLoop& shared();

private:
    const rt::Clocks& clocks_;
    QObject* context_;
    std::atomic<bool> closed_{false};
};

}  // namespace zel
