#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "FanUI/Core/FanReadingText.h"
#include "RemoteControl/ControlValues.h"
#include "ZelCore/Fans/FanControlType.h"
#include "ZelCore/Sensors/SensorCategory.h"
#include "ZelCore/Settings/TempUnit.h"

namespace zel {

// What the menu-bar views ask of the application's store: the mode, the
// manual target of one fan (by its number) and the controller's override
// flags brought in line with the stored settings. The store decides what
// happens (confirmations, the first-run setup); the views only forward.
class CoolingControls {
public:
    virtual ~CoolingControls() = default;
    virtual void selectControlMode(ControlMode mode) = 0;
    virtual void setManualRPM(std::int64_t rpm, std::int64_t fanNumber) = 0;
    virtual void applyOverrideSettings() = 0;
};

// --- Mode switcher ---

struct ModeChoice {
    ControlMode mode;
    std::string_view title;
    std::string_view symbol;
};

// System, Manual, Max and Rules, in display order.
inline constexpr std::array<ModeChoice, 4> modeChoices{{
    {ControlMode::automatic, "System", "apple.logo"},
    {ControlMode::manual, "Manual", "slider.horizontal.3"},
    {ControlMode::maximum, "Max", "speedometer"},
    {ControlMode::rules, "Rules", "wand.and.stars"},
}};

inline constexpr std::string_view modeSwitcherHelp =
    "System uses automatic cooling. Manual sets fan targets. Max uses full speed. Rules follow your temperature limits.";
// Why a switcher shown on a computer without fans takes no click.
inline constexpr std::string_view modeSwitcherWithoutFans = "This Mac has no controllable fans.";

// The highlighted mode: Manual and Max share the manual control type and
// differ by "useManualInsteadOfMax".
ControlMode selectedControlMode(FanControlType type, bool useManualInsteadOfMax);

// --- Fan tiles ---

// One fan as the tile shows it.
struct FanTileState {
    std::int64_t fanNumber = 0;
    std::string name;
    std::int64_t actualRPM = 0;
    std::int64_t minRPM = 0;
    std::int64_t maxRPM = 0;
    std::int64_t userSetMinRPM = 0;  // the manual target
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
// What the slider tells assistive technologies besides its name: the
// target and the fan's range, "Target 2400 rpm, from 1200 to 6000 rpm".
std::string fanTileTargetDescription(std::int64_t target, std::int64_t minRPM, std::int64_t maxRPM);

// --- Readings ---

// A temperature of the panel: a usable Celsius value (finite, above 0, at
// most 150) as the formatter's whole number in the user's unit and "°",
// drawn and spoken alike; anything else unavailable.
FanReadingText panelReading(double celsius, TempUnit unit);



// --- Linked speeds ---

inline constexpr std::string_view linkFanSpeedsTitle = "Link fan speeds";
inline constexpr std::string_view linkFanSpeedsExplanation =
    "Changing one target changes all fans proportionally within their own RPM ranges.";

}  // namespace zel
