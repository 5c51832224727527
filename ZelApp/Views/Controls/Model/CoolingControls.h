#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "RemoteControl/ControlValues.h"
#include "ZelCore/Fans/FanControlType.h"
#include "ZelCore/Fans/FanNumber.h"

// What the shared controls (the mode switcher, the linked-speeds toggle, the
// fan sliders of the panel and the dashboard) ask of the application's
// store, and the one adapter that carries it there. No Qt.
namespace zel {

class AppModel;
class Store;

// The mode, the manual target of one fan and the controller's override
// flags brought in line with the stored settings. The store decides what
// happens (confirmations, the first-run setup); the controls only forward.
class CoolingControls {
public:
    virtual ~CoolingControls() = default;
    virtual void selectControlMode(ControlMode mode) = 0;
    virtual void setManualRPM(FanNumber fan, FanRPM target) = 0;
    virtual void applyOverrideSettings() = 0;
};

// The store as the cooling controls, for the panel and the dashboard alike.
class StoreCoolingControls final : public CoolingControls {
public:
    explicit StoreCoolingControls(Store& store) : store_(store) {}
    void selectControlMode(ControlMode mode) override;
    void setManualRPM(FanNumber fan, FanRPM target) override;
    void applyOverrideSettings() override;

private:
    Store& store_;
};

// Picks that go nowhere, for controls drawn only to be looked at.
class NoCoolingControls final : public CoolingControls {
public:
    void selectControlMode(ControlMode) override {}
    void setManualRPM(FanNumber, FanRPM) override {}
    void applyOverrideSettings() override {}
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

// What decides whether the mode switcher takes a click.
struct ModeSwitcherFacts {
    bool hasFans = true;
    // False while the machine has not said which fans it has.
    bool fansKnown = true;
    // This account is not the one at the machine: the helper would refuse
    // it every mode, and the service manager the helper's setup.
    bool onlyWatches = false;
    // The helper is still learning the machine: it refuses every change
    // until the Mac answers, and the saved mode is the one held.
    bool helperLearnsMachine = false;
};
// Why the switcher is shown but takes no click (its tooltip and
// description); empty while it takes one. A click would only lead into a
// setup with nothing to set up, or into a refusal.
std::string modeSwitcherUnavailableReason(const ModeSwitcherFacts& facts);

// The highlighted mode: Manual and Max share the manual control type and
// differ by "useManualInsteadOfMax".
ControlMode selectedControlMode(FanControlType type, bool useManualInsteadOfMax);
// The same for the live controller and settings. While the helper is still
// learning the machine the fans wait under the system and the saved mode is
// the one held: that one shows, and comes back by itself once the helper knows
// the machine.
ControlMode selectedControlMode(AppModel& model);
// The live model's facts for the switcher, and why it takes no click now
// (empty while it takes one).
ModeSwitcherFacts modeSwitcherFacts(AppModel& model);
std::string modeUnavailableReason(AppModel& model);
// The reason's words, from the refusal a click would meet.
std::string machineNotAnsweringModeReason();

// --- Linked speeds ---

inline constexpr std::string_view linkFanSpeedsTitle = "Link fan speeds";
inline constexpr std::string_view linkFanSpeedsExplanation =
    "Changing one target changes all fans proportionally within their own RPM ranges.";

}  // namespace zel
