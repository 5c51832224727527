#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "FanUI/Core/FanReadingText.h"
#include "RemoteControl/ControlValues.h"
#include "ZelCore/Fans/FanNumber.h"
#include "ZelCore/Sensors/SensorCategory.h"
#include "ZelCore/Settings/TempUnit.h"

namespace zel {

// --- Fan tiles ---

// One fan as the tile shows it.
struct FanTileState {
    FanNumber fanNumber{0};
    std::string name;
    FanRPM actualRPM{0};
    FanRPM minRPM{0};
    FanRPM maxRPM{0};
    FanRPM userSetMinRPM{0};  // the manual target
    bool operator==(const FanTileState&) const = default;
};

struct SliderRange {
    double lower = 0;
    double upper = 1;
    bool operator==(const SliderRange&) const = default;
};
// From the minimum to the larger of the maximum and minimum + 1, so the
// range is never empty.
SliderRange fanSliderRange(std::int64_t minRPM, std::int64_t maxRPM);
// The whole RPM a slider position asks for: truncated toward zero.
std::int64_t manualTarget(double sliderValue);
// A speed as the tile writes it: plain decimal digits without grouping, as
// for the fan's speed and the ends of its range ("2456", "1200", "6000").
std::string fanTileSpeedText(std::int64_t rpm);
// The target the slider sets, in the digits of the speed and the range
// beside it ("2400"), so the tile's figures read alike.
std::string fanTileTargetText(std::int64_t rpm);
// The slider's name for assistive technologies: the fan's name and
// " target" ("Left Side target"), so two fans' sliders are told apart.
std::string fanTileSliderName(const std::string& fanName);
// What the slider tells assistive technologies besides its name and its
// value (the target): the unit and the fan's range, "Target in rpm, from
// 1200 to 6000". No value in it: a reader keeps a description it has read
// while the value moves under the keys.
std::string fanTileTargetDescription(std::int64_t minRPM, std::int64_t maxRPM);

// --- Readings ---

// A temperature of the panel: a usable Celsius value (finite, above 0, at
// most 150) as the formatter's whole number in the user's unit and "°",
// drawn and spoken alike; anything else unavailable.
FanReadingText panelReading(double celsius, TempUnit unit);

}  // namespace zel
