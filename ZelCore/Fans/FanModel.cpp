#include "ZelCore/Fans/FanModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "ZelCore/Fans/RPMArithmetic.h"

namespace zel {

namespace {

constexpr int64_t maxRampSteps = 120;
// A ramp interval is at least a nanosecond (the timer's resolution) and at
// most a century, so that a huge ramp time cannot overflow the loop's clock.
constexpr double longestStepInterval = 100.0 * 365 * 24 * 3600;

using rpm::truncated;

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// One step per second of ramp time, at most 120 and at least one.
int64_t stepsFor(double duration) {
    const double bounded = std::isnan(duration) ? 0.0 : std::min(std::max(duration, 0.0), double(maxRampSteps));
    return std::max<int64_t>(1, truncated(bounded));
}

// The time between ramp steps, or none when the ramp time gives no usable one.
std::optional<rt::Duration> stepInterval(double duration) {
    const double interval = duration / double(stepsFor(duration));
    if (!std::isfinite(interval) || interval <= 0) return std::nullopt;
    return std::max(rt::fromSeconds(std::min(interval, longestStepInterval)), rt::Duration(1));
}

std::string rpmText(int64_t rpm) { return std::to_string(rpm) + " RPM"; }

}  // namespace

FanModel::FanModel(rt::Executor& mainLoop, int64_t fanNumber, std::string name, int64_t minRPM, int64_t maxRPM)
    : fanNumber(fanNumber),
      name(name),
      longName(std::move(name)),
      minRPM(minRPM),
      maxRPM(maxRPM),
      warningRPM(truncated(double(maxRPM) * 0.75)),
      criticalRPM(truncated(double(maxRPM) * 0.9)),
      loop_(mainLoop),
      userSetMinRPM_(minRPM) {}

FanModel::~FanModel() { stopRamp(); }

int64_t FanModel::validatedRPM(int64_t rpm) const { return std::min(std::max(rpm, minRPM), maxRPM); }

void FanModel::report() {
    if (onSetMinimumRPM) onSetMinimumRPM(*this, userSetMinRPM_);
}

void FanModel::setUserSetMinRPM(int64_t rpm) {
    userSetMinRPM_ = validatedRPM(rpm);
    report();
}

void FanModel::delegateSetMinRPM(int64_t rpm) { userSetMinRPM_ = rpm; }

void FanModel::resetMinRPMToDefault() {
    stopRamp();
    // Clamped like every other value that reaches the callback, so crossed
    // limits send the maximum rather than a speed above it.
    userSetMinRPM_ = validatedRPM(minRPM);
    report();
}

void FanModel::setIsUserControlEnabled(bool enabled) {
    if (isUserControlEnabled && !enabled) resetMinRPMToDefault();
    isUserControlEnabled = enabled;
}

void FanModel::turnAutoBoostOn(double normalizedPercent) {
    if (!std::isfinite(normalizedPercent) || !std::isfinite(speedSlowTimeSecs)) return;
    const double p = std::min(std::max(normalizedPercent, 0.0), 1.0);
    const bool rampKeepsItsTime = !stepTimer_ || rampDuration_ == speedSlowTimeSecs;
    if (p == currentNormalizedPercent_ && isAutoBoostEnabled_ && rampKeepsItsTime) return;

    currentNormalizedPercent_ = p;
    const int64_t target = truncated(minRPMToUse(p));
    if (autoBoostSpeedType == AutoBoostSpeedType::gradual) {
        if (isAutoBoostEnabled_ && stepTimer_ && rampDuration_ == speedSlowTimeSecs) {
            // The running ramp spreads the new distance over its remaining steps.
            goalRPM_ = target;
        } else {
            stopRamp();
            rampDuration_ = speedSlowTimeSecs;
            goalRPM_ = target;
            startSteps(rampDuration_);
        }
    } else {
        // A ramp still running (falling after a release) would drag the speed
        // away from the request it was just set to.
        stopRamp();
        userSetMinRPM_ = validatedRPM(target);
        report();
    }
    isAutoBoostEnabled_ = true;
}

void FanModel::turnAutoBoostOff() {
    if (!isAutoBoostEnabled_) return;
    isAutoBoostEnabled_ = false;
    if (autoBoostSpeedType == AutoBoostSpeedType::gradual) {
        stopRamp();
        goalRPM_ = minRPM;
        if (stepInterval(speedSlowTimeSecs)) {
            startSteps(speedSlowTimeSecs);
            return;
        }
    }
    resetMinRPMToDefault();
}

void FanModel::turnAutoBoostOffImmediately(bool minRPMReset) {
    if (!isAutoBoostEnabled_ && !stepTimer_) return;
    isAutoBoostEnabled_ = false;
    if (minRPMReset)
        resetMinRPMToDefault();
    else
        stopRamp();
}

void FanModel::startSteps(double duration) {
    stepsRequired_ = stepsFor(duration);
    stepsCompleted_ = 0;
    const auto every = stepInterval(duration);
    if (!every) {
        finishSteps();
        return;
    }
    const uint64_t generation = ++rampGeneration_;
    // The timer belongs to the fan and stops when the fan goes, so `this`
    // is alive whenever it fires.
    stepTimer_ = std::make_unique<rt::RepeatingTimer>(
        loop_.repeating(*every, rt::Duration::zero(), [this, generation] { step(generation); }));
}

void FanModel::step(uint64_t generation) {
    if (generation != rampGeneration_ || !stepTimer_) return;
    const int64_t divisor = std::max<int64_t>(stepsRequired_ - stepsCompleted_, 1);
    double delta = (double(goalRPM_) - double(userSetMinRPM_)) / double(divisor);
    delta = delta < 0 ? std::floor(delta) : std::ceil(delta);
    userSetMinRPM_ = validatedRPM(saturatingAdd(userSetMinRPM_, truncated(delta)));
    report();
    if (generation != rampGeneration_) return;  // the callback ended or replaced this ramp
    ++stepsCompleted_;
    if (stepsCompleted_ >= stepsRequired_) finishSteps();
}

void FanModel::finishSteps() {
    const uint64_t generation = rampGeneration_;
    if (goalRPM_ != userSetMinRPM_) {
        userSetMinRPM_ = validatedRPM(goalRPM_);
        report();
    }
    if (generation == rampGeneration_) stopRamp();
}

void FanModel::stopRamp() {
    if (!stepTimer_) return;
    ++rampGeneration_;
    stepTimer_->cancel();
    stepTimer_.reset();
}

bool FanModel::isAtMaxRPM() const {
    const double actual = double(actualRPM);
    return double(maxRPM) * 0.99 <= actual && actual <= double(maxRPM) * 1.01;
}

double FanModel::minRPMToUse(double normalizedPercent) const {
    return normalizedPercent * (double(maxRPM) - double(minRPM)) + double(minRPM);
}

std::string FanModel::minRPMAsString() const { return rpmText(minRPM); }
std::string FanModel::maxRPMAsString() const { return rpmText(maxRPM); }
std::string FanModel::actualRPMAsString() const { return rpmText(actualRPM); }

std::vector<int64_t> FanModel::mergedTargets(const std::vector<std::unique_ptr<FanModel>>& fans,
                                             std::vector<int64_t> stored) {
    for (const auto& fan : fans) {
        if (!fan || fan->fanNumber < 0 || fan->fanNumber > 9) continue;
        const auto index = static_cast<size_t>(fan->fanNumber);
        if (stored.size() < index + 1) stored.resize(index + 1, 0);
        stored[index] = fan->userSetMinRPM_;
    }
    return stored;
}

}  // namespace zel
