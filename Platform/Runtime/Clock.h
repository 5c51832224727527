#pragma once

#include <chrono>
#include <mutex>

namespace zel::rt {

using Duration = std::chrono::nanoseconds;
using Seconds = std::chrono::duration<double>;
using WallTime = std::chrono::system_clock::time_point;

inline double toSeconds(Duration d) { return std::chrono::duration_cast<Seconds>(d).count(); }
inline Duration fromSeconds(double s) {
    return std::chrono::duration_cast<Duration>(Seconds(s));
}

// The three clocks the system reads. Uptime stops while the machine sleeps,
// the continuous clock keeps counting through sleep, wall time is the calendar.
class Clocks {
public:
    virtual ~Clocks() = default;
    virtual Duration uptime() const = 0;
    virtual Duration continuous() const = 0;
    virtual WallTime wall() const = 0;

    double uptimeSeconds() const { return toSeconds(uptime()); }
    double continuousSeconds() const { return toSeconds(continuous()); }

    // CLOCK_MONOTONIC, CLOCK_BOOTTIME and the system clock.
    static const Clocks& system();
};

// Clocks that only move when told to; what the virtual-time loop runs on.
class ManualClocks final : public Clocks {
public:
    explicit ManualClocks(Duration startUptime = std::chrono::seconds(1000),
                          WallTime startWall = WallTime(std::chrono::seconds(1'800'000'000)));

    Duration uptime() const override;
    Duration continuous() const override;
    WallTime wall() const override;

    // Time passing while awake: every clock moves.
    void advance(Duration d);
    // The machine sleeping: the continuous clock and wall time move, uptime does not.
    void sleep(Duration d);
    // Move uptime to an absolute value (never backwards); the others follow.
    void advanceUptimeTo(Duration t);
    // Someone changed the calendar clock.
    void setWall(WallTime t);

private:
    mutable std::mutex mutex_;
    Duration uptime_;
    Duration continuous_;
    WallTime wall_;
};

}  // namespace zel::rt
