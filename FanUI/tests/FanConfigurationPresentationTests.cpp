/*
 * Checks the text FanConfigurationPresentation produces for counts, mode titles, curve status
 * lines, profile activation messages and validation failures. It also checks Binding, which lets a
 * view edit one member of a stored record. The presentation tests compare exact strings, including
 * the curly apostrophe, the middle dot and the arrow, so any wording change must be mirrored here.
 * The Binding test counts writes to show that setting a member writes the whole record back once.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "FanUI/Core/Binding.h"
#include "FanUI/Core/FanConfigurationPresentation.h"
#include "RemoteControl/AppBrand.h"
#include "RemoteControl/ControlFailure.h"

using namespace zel;
namespace P = zel::FanConfigurationPresentation;

namespace {
// Sets only the enabled flag and the power source, the two fields curveStatus is tested on.
FanCurve curve(bool enabled, std::optional<CoolingPowerSource> source) {
    FanCurve c;
    c.enabled = enabled;
    c.powerSource = source;
    return c;
}
}  // namespace

TEST(FanConfigurationPresentation, CountsAndModeTitles) {
    // count adds a plain "s" for any number except 1, including 0.
    EXPECT_EQ(P::count(1, "curve"), "1 curve");
    EXPECT_EQ(P::count(2, "curve"), "2 curves");
    EXPECT_EQ(P::count(0, "rule"), "0 rules");
    EXPECT_EQ(P::modeTitle(ControlMode::automatic), "System");
    EXPECT_EQ(P::modeTitle(ControlMode::maximum), "Max");
    EXPECT_EQ(P::modeTitle(ControlMode::unsupported), "Unsupported");
    EXPECT_EQ(P::maximumRuleExplanation(),
              "On this Mac, triggered rules request Max. Curve percentages still apply normally. Custom rule "
              "speeds can be enabled in Settings → Fan Control.");
}

TEST(FanConfigurationPresentation, CurveStatusLines) {
    using enum CoolingPowerSource;
    // A disabled curve reads Off whatever its source. An enabled curve with an unsupported source
    // asks for a newer app version.
    EXPECT_EQ(P::curveStatus(curve(false, unsupported), ControlMode::rules), "Off");
    EXPECT_EQ(P::curveStatus(curve(true, unsupported), ControlMode::rules), "Needs a newer app version");
    // In every mode, a curve limited to one power source names that source. A curve with no
    // source, or with both, reads as waiting unless the mode is already rules.
    for (ControlMode mode : {ControlMode::automatic, ControlMode::maximum, ControlMode::manual, ControlMode::rules}) {
        EXPECT_EQ(P::curveStatus(curve(true, battery), mode), "Enabled · Battery only");
        EXPECT_EQ(P::curveStatus(curve(true, powerAdapter), mode), "Enabled · Power Adapter only");
        const char* waiting = mode == ControlMode::rules ? "Running in Rules" : "Waiting for Rules";
        EXPECT_EQ(P::curveStatus(curve(true, std::nullopt), mode), waiting);
        EXPECT_EQ(P::curveStatus(curve(true, both), mode), waiting);
    }
}

TEST(FanConfigurationPresentation, ActivationMessageLines) {
    const std::vector<FanCapability> fans{{0, "Left", 1200, 6000}, {1, "Right", 1200, 6000}};
    FanProfile manual;
    manual.mode = ControlMode::manual;
    manual.manualRPMs = {2400};
    const std::string head = "Switch to Manual and apply this profile’s saved targets, rules, curves and cooling response.";
    // The locale groups the rpm with a comma. Only Left is listed, because manualRPMs holds one
    // value, so Right has no saved target.
    EXPECT_EQ(P::profileActivationMessage(manual, fans, "en_US"), head + "\nLeft: 2,400 rpm");
    manual.rampTime = 10;
    // When a ramp time is set, its line comes before the fan lines. 12.7 shows as 12 s, so the
    // seconds are truncated, not rounded.
    EXPECT_EQ(P::profileActivationMessage(manual, fans, "en_US"), head + "\nRamp time: 10 s\nLeft: 2,400 rpm");
    manual.rampTime = 12.7;
    EXPECT_EQ(P::profileActivationMessage(manual, fans, "en_US"), head + "\nRamp time: 12 s\nLeft: 2,400 rpm");

    // In rules mode the message names Rules instead of Manual and lists no per-fan targets, even
    // though two are saved. No locale is passed here.
    FanProfile rules;
    rules.mode = ControlMode::rules;
    rules.manualRPMs = {2400, 3000};
    EXPECT_EQ(P::profileActivationMessage(rules, fans),
              "Switch to Rules and apply this profile’s saved targets, rules, curves and cooling response.");
}

TEST(FanConfigurationPresentation, EveryValidationMessage) {
    const std::string newer = "This uses a setting from a newer version of " + std::string(AppBrand::name) +
                              ". Update the app to edit it.";
    // Several codes share one message, and the two setting-version codes embed AppBrand::name.
    // invalid_payload and helper_required come back as their own codes with underscores turned
    // into spaces.
    const std::pair<const char*, std::string> cases[] = {
        {"invalid_curve_points", "Keep temperatures at least 1°C apart and fan speeds increasing or equal."},
        {"invalid_curve", "Enter a name, choose an available sensor and fan, and keep 2 to 16 points."},
        {"invalid_profile", "Enter a profile name and check its saved curves."},
        {"invalid_manual_targets", "Keep every fan target inside its displayed RPM range."},
        {"unsupported_fan", "Keep every fan target inside its displayed RPM range."},
        {"rpm_out_of_range", "Keep every fan target inside its displayed RPM range."},
        {"unsupported_fan_or_rpm", "Keep every fan target inside its displayed RPM range."},
        {"unsupported_rule", "Check rule sensors, fans, temperatures and speeds."},
        {"unsupported_rules", "Check rule sensors, fans, temperatures and speeds."},
        {"unsupported_mode", newer},
        {"unsupported_value", newer},
        {"invalid_payload", "invalid payload"},
        {"helper_required", "helper required"},
        {"not_at_the_machine",
         "Only the user at this Mac can change the fans. You can still watch temperatures and fan speeds."},
        {"verified_hardware_control_unavailable",
         "Your Mac is not answering, so the fans cannot be changed now. Try again when its readings resume."},
    };
    for (const auto& [code, message] : cases) EXPECT_EQ(P::validationMessage(ControlFailure(code)), message) << code;
    // An exception that is not a ControlFailure is shown with its own what() text, unchanged.
    EXPECT_EQ(P::validationMessage(std::runtime_error("disk full")), "disk full");
}

TEST(Binding, MembersWriteTheWholeRecordBack) {
    FanCurve stored;
    int writes = 0;
    // The getter returns the stored record, and the setter replaces it and counts the write. This
    // makes each member edit observable as one whole-record write.
    Binding<FanCurve> whole([&] { return stored; }, [&](const FanCurve& c) { stored = c, ++writes; });
    whole.member(&FanCurve::name).set("Quiet");
    EXPECT_EQ(stored.name, "Quiet");
    EXPECT_EQ(writes, 1);
    // A member binding kept in a variable still writes through the parent. Setting enabled leaves
    // the earlier name intact, because the whole record is read before the one field changes.
    auto enabled = whole.member(&FanCurve::enabled);
    enabled.set(true);
    EXPECT_TRUE(stored.enabled);
    EXPECT_EQ(stored.name, "Quiet");

    // map adapts the optional fan ID to a plain integer. An absent ID reads as -1, and writing any
    // negative value clears the ID.
    auto fan = whole.member(&FanCurve::fanID).map<int64_t>(
        [](const std::optional<int64_t>& id) { return id.value_or(-1); },
        [](const int64_t& v) { return v < 0 ? std::nullopt : std::optional<int64_t>(v); });
    EXPECT_EQ(fan.get(), -1);
    fan.set(1);
    EXPECT_EQ(stored.fanID, 1);
    fan.set(-1);
    EXPECT_EQ(stored.fanID, std::nullopt);

    // state makes a binding over its own stored value. Copies share that value, so writing through
    // a copy changes what the original reads.
    auto kept = Binding<int>::state(3);
    auto copy = kept;
    copy.set(4);
    EXPECT_EQ(kept.get(), 4);
}
