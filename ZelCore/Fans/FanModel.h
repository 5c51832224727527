#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/Executor.h"
#include "ZelCore/Fans/AutoBoostSpeedType.h"

namespace zel {

// The application's state of one physical fan: its limits, its last measured
// speed, the speed the user or the rules ask for and the ramp that moves that
// speed in steps. It never talks to the hardware: every change of the
// requested speed is reported through `onSetMinimumRPM`, which the fan
// controller turns into helper writes. Main loop only.
//
// A fan has identity (the controller links fans by identity and the ramp
// timer refers back to it), so it is neither copied nor moved.
class FanModel {
public:
    using SpeedCallback = std::function<void(FanModel& fan, int64_t rpm)>;

    // `mainLoop` runs the ramp timer; it must outlive the fan.
    FanModel(rt::Executor& mainLoop, int64_t fanNumber, std::string name, int64_t minRPM, int64_t maxRPM);
    FanModel(const FanModel&) = delete;
    FanModel& operator=(const FanModel&) = delete;
    ~FanModel();

    const int64_t fanNumber;
    std::string name;
    std::string longName;
    int64_t minRPM;
    int64_t maxRPM;
    int64_t actualRPM = 0;
    bool hasRPMReading = false;
    int64_t warningRPM;
    int64_t criticalRPM;
    bool enableT2Mode = false;
    bool enableSystemOverride = false;
    bool isUserControlEnabled = false;
    AutoBoostSpeedType autoBoostSpeedType = AutoBoostSpeedType::gradual;
    double speedSlowTimeSecs = 1.0;
    // Holds nothing strongly that owns the fan: the controller installs it.
    SpeedCallback onSetMinimumRPM;

    // The requested speed: the manual target, the Max speed, or the current
    // value of a rule request or ramp.
    int64_t userSetMinRPM() const { return userSetMinRPM_; }
    // A rule or curve currently requests cooling for this fan.
    bool isAutoBoostEnabled() const { return isAutoBoostEnabled_; }

    // rpm clamped to [minRPM, maxRPM]; maxRPM when the limits are crossed.
    int64_t validatedRPM(int64_t rpm) const;
    void setUserSetMinRPM(int64_t rpm);
    // Loads a stored target as it is: no clamping, no callback, nothing written.
    void delegateSetMinRPM(int64_t rpm);
    void resetMinRPMToDefault();
    void setIsUserControlEnabled(bool enabled);

    void turnAutoBoostOn(double normalizedPercent);
    void turnAutoBoostOff();
    void turnAutoBoostOffImmediately(bool minRPMReset);
    bool isAutoBoostSteppingActive() const { return stepTimer_ != nullptr; }

    bool isAtMaxRPM() const;
    double minRPMToUse(double normalizedPercent) const;

    std::string minRPMAsString() const;
    std::string maxRPMAsString() const;
    std::string actualRPMAsString() const;

    // The stored per-fan targets with each fan numbered 0...9 put at its own
    // index (the list grows with zeros as needed); other entries keep their
    // stored values and fans with other numbers are left out.
    static std::vector<int64_t> mergedTargets(const std::vector<std::unique_ptr<FanModel>>& fans,
                                              std::vector<int64_t> stored);

private:
    void report();
    // Starts stepping toward goalRPM_ over `duration` seconds, or lands on the
    // goal at once when no usable interval comes out of it.
    void startSteps(double duration);
    void step(uint64_t generation);
    void finishSteps();
    void stopRamp();

    rt::Executor& loop_;
    int64_t userSetMinRPM_;
    bool isAutoBoostEnabled_ = false;
    double currentNormalizedPercent_ = -1.0;
    std::unique_ptr<rt::RepeatingTimer> stepTimer_;
    // Changes whenever a ramp starts or stops, so a step whose callback
    // replaced or ended the ramp does not go on with the old one.
    uint64_t rampGeneration_ = 0;
    int64_t goalRPM_ = 0;
    int64_t stepsRequired_ = 0;
    int64_t stepsCompleted_ = 0;
    double rampDuration_ = 0.0;
};

}  // namespace zel
