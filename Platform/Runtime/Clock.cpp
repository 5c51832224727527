/*
 * Provides the system clocks, read through clock_gettime and the system clock, and a manual set of
 * clocks that moves only when called. ManualClocks guards its three values with one mutex, so
 * readers on other threads see each change whole; advance moves all three, sleep leaves uptime
 * alone.
 */
#include "Platform/Runtime/Clock.h"

#include <time.h>

namespace zel::rt {

namespace {

Duration readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    // For example, tv_sec 12 and tv_nsec 500000000 give 12.5 s in nanoseconds.
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

class SystemClocks final : public Clocks {
public:
    Duration uptime() const override { return readClock(CLOCK_MONOTONIC); }
    Duration continuous() const override { return readClock(CLOCK_BOOTTIME); }
    WallTime wall() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const Clocks& Clocks::system() {
    // The function-local static is built once, and its initialisation is thread-safe.
    static const SystemClocks clocks;
    return clocks;
}

ManualClocks::ManualClocks(Duration startUptime, WallTime startWall)
    : uptime_(startUptime), continuous_(startUptime), wall_(startWall) {}

Duration ManualClocks::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

Duration ManualClocks::continuous() const {
    std::lock_guard lock(mutex_);
    return continuous_;
}

WallTime ManualClocks::wall() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClocks::advance(Duration d) {
    // Zero or negative steps are ignored, so no clock goes backwards.
    if (d <= Duration::zero()) return;
    std::lock_guard lock(mutex_);
    uptime_ += d;
    continuous_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}

void ManualClocks::sleep(Duration d) {
    if (d <= Duration::zero()) return;
    std::lock_guard lock(mutex_);
    continuous_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}

void ManualClocks::advanceUptimeTo(Duration t) {
    Duration delta;
    {
        std::lock_guard lock(mutex_);
        // The delta is read under the lock and advance() locks again. A target behind uptime gives
        // a negative delta and changes nothing; uptime 1000 s with target 1005 s moves every clock
        // by 5 s.
        delta = t - uptime_;
    }
    advance(delta);
}

void ManualClocks::setWall(WallTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
}

}  // namespace zel::rt
