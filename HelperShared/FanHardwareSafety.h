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
