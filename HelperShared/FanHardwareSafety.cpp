#include "HelperShared/FanHardwareSafety.h"

#include <cmath>

namespace zel {

namespace {
constexpr uint64_t maxLeaseSeconds = 15;
constexpr int maxFanCount = 10;
constexpr double rpmCeiling = 100000;
}  // namespace

std::optional<FanHardwareSafety::Bounds> FanHardwareSafety::Bounds::make(std::optional<double> minimum,
                                                                         std::optional<double> maximum) {
    if (!minimum || !maximum) return std::nullopt;
    const double lo = *minimum, hi = *maximum;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    if (lo < 0 || hi <= 0 || lo > hi || hi >= rpmCeiling) return std::nullopt;
    return Bounds{lo, hi};
}

bool FanHardwareSafety::Bounds::accepts(int64_t rpm) const {
    const double r = static_cast<double>(rpm);
    return minimum <= r && r <= maximum;
}

int FanHardwareSafety::fanCount(std::optional<double> reading) {
    if (!reading || !std::isfinite(*reading) || std::trunc(*reading) != *reading) return 0;
    if (*reading < 0 || *reading > maxFanCount) return 0;
    return static_cast<int>(*reading);
}

FanHardwareSafety::FanHardwareSafety(Restore restore) : restore_(std::move(restore)) {}

void FanHardwareSafety::lease(int64_t seconds, const Uuid& from, double now) {
    if (seconds == 0) {
        // The only way out of the latch: the application has taken back local control.
        leaseDeadline_.reset();
        recoveryLatched_ = false;
        return;
    }
    if (static_cast<uint64_t>(seconds) > maxLeaseSeconds) return;
    if (recoveryLatched_) return;
    owner_ = from;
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
    recoveryVerified_ = restore_ ? restore_() : false;
}

void FanHardwareSafety::tick(double now) {
    if (leaseDeadline_ && now >= *leaseDeadline_) {
        recover();
        return;
    }
    if (recoveryLatched_ && recoveryVerified_ != true) recoveryVerified_ = restore_ ? restore_() : false;
}

}  // namespace zel
