#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Foundation/Uuid.h"

namespace zel {

// Decides when the helper must hand the fans back to the system: when the
// connection that last drove them closes, when a remote lease runs out, and
// after such a recovery until the application releases the latch. It does no
// I/O itself; `restore` does the handing back. Used on one serial queue only.
class FanHardwareSafety {
public:
    // A fan's usable speed range, from its minimum and maximum readings.
    struct Bounds {
        double minimum = 0;
        double maximum = 0;

        // A range only when both readings are present and finite,
        // 0 <= minimum <= maximum, maximum > 0 and maximum < 100000.
        static std::optional<Bounds> make(std::optional<double> minimum, std::optional<double> maximum);
        // Both ends included.
        bool accepts(int64_t rpm) const;

        bool operator==(const Bounds&) const = default;
    };

    // The number of fans an "FNum" reading stands for: a whole number 0...10,
    // anything else counts as no fans.
    static int fanCount(std::optional<double> reading);

    // Returns every fan to automatic control and says whether that was verified.
    using Restore = std::function<bool()>;

    explicit FanHardwareSafety(Restore restore);

    // 0 releases the lease and the latch; 1...15 grants (or renews) a lease
    // unless latched; anything else, negative values included, is ignored.
    void lease(int64_t seconds, const Uuid& from, double now);
    void wrote(const Uuid& from);
    void disconnected(const Uuid& connection);
    void recover();
    // Ends an expired lease, or retries an unverified recovery.
    void tick(double now);

    const std::optional<Uuid>& owner() const { return owner_; }
    bool recoveryLatched() const { return recoveryLatched_; }
    std::optional<bool> recoveryVerified() const { return recoveryVerified_; }
    std::optional<double> leaseDeadline() const { return leaseDeadline_; }

private:
    std::optional<Uuid> owner_;
    bool recoveryLatched_ = false;
    std::optional<bool> recoveryVerified_;
    std::optional<double> leaseDeadline_;
    Restore restore_;
};

}  // namespace zel
