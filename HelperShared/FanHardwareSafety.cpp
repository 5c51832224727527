/*
 * Implements the hand-back state machine. lease, wrote and disconnected set or clear the owning
 * connection. recover drops owner and deadline, sets the latch and calls restore_. tick ends an
 * expired lease, or retries a restore that was not verified.
 */
#include "HelperShared/FanHardwareSafety.h"

namespace zel {

namespace {
constexpr uint64_t maxLeaseSeconds = 15;
}  // namespace

FanHardwareSafety::FanHardwareSafety(Restore restore) : restore_(std::move(restore)) {}

void FanHardwareSafety::lease(int64_t seconds, const Uuid& from, double now) {
    if (seconds == 0) {
        // The only way out of the latch: the application has taken back local control.
        leaseDeadline_.reset();
        recoveryLatched_ = false;
        return;
    }
    // The cast turns any negative count into a huge unsigned value, so this one comparison rejects
    // both negatives and counts above 15.
    if (static_cast<uint64_t>(seconds) > maxLeaseSeconds) return;
    if (recoveryLatched_) return;
    owner_ = from;
    // Example: lease(15, a, 100) sets the deadline to 115, and a tick at exactly 115 recovers.
    leaseDeadline_ = now + static_cast<double>(seconds);
    recoveryVerified_.reset();
}

void FanHardwareSafety::wrote(const Uuid& from) { owner_ = from; }

void FanHardwareSafety::disconnected(const Uuid& connection) {
    if (owner_ == connection) recover();
}

void FanHardwareSafety::recover() {
    owner_.reset();
    leaseDeadline_.reset();
    recoveryLatched_ = true;
    // With no restore function the result stays false, so every later tick keeps the recovery
    // unverified.
    recoveryVerified_ = restore_ ? restore_() : false;
}

void FanHardwareSafety::tick(double now) {
    if (leaseDeadline_ && now >= *leaseDeadline_) {
        recover();
        return;
    }
    // Reached only when no lease expired on this tick, so an expiry tick never restores twice.
    if (recoveryLatched_ && recoveryVerified_ != true) recoveryVerified_ = restore_ ? restore_() : false;
}

}  // namespace zel
