#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/Executor.h"

namespace zel {

// When the desktop services are asked, and what their answers mean for
// every other caller in the process (platform::silentServices). Nothing here
// talks to the bus: `ask` does, on the executor's thread (a queue of its
// own in the program, never the main one), where it may wait.
//
// The services are asked together with one shared deadline; until it
// passes, a call made elsewhere to one not yet answered waits no longer
// than it. One that misses it is silent (callers fail at once) and is asked
// again after 1 s, then after twice as long each time up to a minute; one
// that answers (again), or whose name gets a new owner that answers, is
// used again and said to have returned.
class DesktopServiceProbe {
public:
    // Asks `names` their questions at once and waits at most `wait` for the
    // answers; true for each that answered (an error is an answer too).
    using Ask = std::function<std::vector<bool>(const std::vector<std::string>& names, rt::Duration wait)>;
    struct Waits {
        rt::Duration together = std::chrono::seconds(1);
        rt::Duration firstRetry = std::chrono::seconds(1);
        rt::Duration longestRetry = std::chrono::seconds(60);
        // Asked in the background, a service may take longer than the start gives it.
        rt::Duration retry = std::chrono::seconds(5);
    };

    DesktopServiceProbe(rt::Executor& queue, Ask ask, Waits waits);
    // Stops following silences; work already posted is dropped. Destroyed on
    // the queue's thread or once the queue has stopped.
    ~DesktopServiceProbe();
    DesktopServiceProbe(const DesktopServiceProbe&) = delete;
    DesktopServiceProbe& operator=(const DesktopServiceProbe&) = delete;

    // From any thread; returns at once, the deadline already in force.
    void askTogether(const std::vector<std::string>& names);
    // `name` has a new owner (or none, `owned` false). From any thread.
    void ownerChanged(const std::string& name, bool owned);

private:
    void silenced(const std::string& name);
    void scheduleRetry(const std::string& name);
    void retry(const std::string& name);

    struct Retry {
        rt::Duration delay{};
        rt::TimerHandle timer;
    };

    rt::Executor& queue_;
    rt::ExecutorHandle queueHandle_;
    Ask ask_;
    Waits waits_;
    // On the queue only.
    std::map<std::string, Retry> retries_;
    // Work posted to the queue checks this before touching the probe.
    std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace zel
