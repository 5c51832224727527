#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FanUI/Core/Binding.h"
#include "FanUI/Core/ViewRules.h"
#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/ControlValues.h"
#include "RemoteControl/FanCurve.h"
#include "RemoteControl/FanProfile.h"

// The configuration editors apart from any drawing: what the curve chart,
// the curve, rules, profile and cooling setup forms and the profile picker
// show, enable and write. Each editor works on the caller's record through a
// binding, so every change reaches the caller at once; the widgets read these
// models and forward the user's actions to them.
namespace zel {

using SensorNames = std::map<std::string, std::string>;
template <class Value>
using EditorOptions = ConfigurationMenuPickerRules::Options<Value>;

// A number in the given locale (empty: the user's), with at most
// `maxFractionDigits` digits after the separator and no grouping.
std::string formatDecimal(double value, int maxFractionDigits, std::string_view locale = {});
// A number typed in the given locale; none when the text is not one whole
// number or is not finite.
std::optional<double> parseDecimal(std::string_view text, std::string_view locale = {});

// Fan pickers list "All fans" as −1 and store it as an absent fan id.
namespace FanChoice {
inline constexpr int64_t allFans = -1;
EditorOptions<int64_t> options(const std::vector<FanCapability>& fans);
inline int64_t read(const std::optional<int64_t>& fanID) { return fanID.value_or(allFans); }
inline std::optional<int64_t> write(int64_t choice) {
    return choice < 0 ? std::nullopt : std::optional<int64_t>(choice);
}
}  // namespace FanChoice

// ------------------------------------------------------------ curve chart

// Where the chart draws and what a drag, a press or an adjustment does.
namespace FanCurveChartRules {
inline constexpr double temperatureDomain = 120;
inline constexpr double percentDomain = 100;
inline constexpr double xMarks[] = {0, 30, 60, 90, 120};
inline constexpr double yMarks[] = {0, 25, 50, 75, 100};
inline constexpr double chartHeight = 210;
inline constexpr double lineWidth = 3;
inline constexpr double pointSymbolArea = 64;
inline constexpr double markerDiameter = 24;
inline constexpr double hitSide = 44;
inline constexpr double selectedRingWidth = 3;
inline constexpr double selectedFillOpacity = 0.15;
inline constexpr int adjustStep = 5;

struct Vec {
    double x = 0, y = 0;
    bool operator==(const Vec&) const = default;
};
// The plot area in the chart's coordinates.
struct Plot {
    double x = 0, y = 0, width = 0, height = 0;
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
};

// A point's position in the chart's coordinates; none when the plot has no
// area or the value cannot be placed (not finite).
std::optional<Vec> position(const FanCurvePoint& point, const Plot& plot);
// The index of the point nearest to `location`: none without points, 0 for
// one point, the lowest index on equal distances, no limit on the distance.
std::optional<std::size_t> nearestPoint(Vec location, const Plot& plot, const std::vector<FanCurvePoint>& points);

// The header text of a selected point: "47.5°C · 60%".
std::string selectedValueText(const FanCurvePoint& point, std::string_view locale = {});
// "Curve point 2".
std::string accessibilityLabel(std::size_t index);
// "55 degrees Celsius, 50 percent".
std::string accessibilityValue(const FanCurvePoint& point, std::string_view locale = {});
inline constexpr std::string_view accessibilityHint = "Drag to change temperature and speed, or use the fields below.";
inline constexpr std::string_view title = "Cooling curve";
inline constexpr std::string_view footnote =
    "Drag a point to change its temperature and fan speed. Use the fields below for exact values.";
inline constexpr std::string_view xAxisLabel = "Temperature °C";
inline constexpr std::string_view yAxisLabel = "Fan speed %";
}  // namespace FanCurveChartRules

// The chart's view state and its edits of the caller's curve.
class FanCurveChartModel {
public:
    explicit FanCurveChartModel(Binding<FanCurve> curve) : curve_(std::move(curve)) {}

    FanCurve curve() const { return curve_.get(); }
    std::optional<std::size_t> selectedPoint() const { return selected_; }
    // The selection when it still names a point (it may point past the end
    // after points were removed).
    std::optional<std::size_t> validSelection() const;
    std::optional<std::size_t> draggedIndex() const { return dragged_; }
    bool isDragging() const { return dragStart_.has_value(); }
    // Header values of the selection, or nothing.
    std::optional<std::string> headerValue(std::string_view locale = {}) const;

    void select(std::size_t index) { selected_ = index; }
    // A drag that went down at `start` on the handle of `handle`: the point
    // nearest to `start` is the one dragged and selected.
    void beginDrag(FanCurveChartRules::Vec start, std::size_t handle, const FanCurveChartRules::Plot& plot);
    // The drag moved by `translation` from where it went down. Values are
    // taken from the point as it was when the drag began; a press that has
    // not moved leaves the point exactly as it was.
    void dragChanged(FanCurveChartRules::Vec translation, const FanCurveChartRules::Plot& plot);
    void endDrag();
    // Raises or lowers a point's speed by one step; clamped by the curve.
    void adjust(std::size_t index, bool increment);

private:
    Binding<FanCurve> curve_;
    std::optional<std::size_t> selected_;
    std::optional<FanCurvePoint> dragStart_;
    std::optional<std::size_t> dragged_;
};

// ------------------------------------------------------------- curve form

class FanCurveFieldsModel {
public:
    FanCurveFieldsModel(Binding<FanCurve> curve, std::vector<FanCapability> fans, std::vector<std::string> sensors,
                        bool hasBattery, SensorNames sensorNames);

    const Binding<FanCurve>& curve() const { return curve_; }
    EditorOptions<std::string> sensorOptions() const;
    EditorOptions<int64_t> fanOptions() const { return FanChoice::options(fans_); }
    EditorOptions<CoolingPowerSource> powerSourceOptions() const;

    Binding<std::string> name() const { return curve_.member(&FanCurve::name); }
    Binding<std::string> sensor() const { return curve_.member(&FanCurve::sensor); }
    Binding<int64_t> fan() const;
    Binding<CoolingPowerSource> powerSource() const;
    Binding<bool> enabled() const { return curve_.member(&FanCurve::enabled); }

    std::size_t pointCount() const { return curve_.get().points.size(); }
    Binding<double> temperature(std::size_t index) const;
    // The stepper's value, kept within 0...100.
    Binding<int64_t> percent(std::size_t index) const;
    bool canRemovePoint() const { return pointCount() >= 3; }
    void removePoint(std::size_t index);
    bool canAddPoint() const { return curve_.get().canInsertPoint(); }
    void addPoint();

    static std::string percentLabel(int64_t percent) { return std::to_string(percent) + "%"; }
    static std::string temperatureAccessibilityLabel(std::size_t index);
    static std::string speedAccessibilityLabel(std::size_t index);
    static std::string removeAccessibilityLabel(std::size_t index);
    static constexpr std::string_view footnote =
        "0% means the fan’s minimum RPM; 100% means maximum. Below the first point and above the last, its "
        "endpoint speed is kept. Missing sensors request maximum cooling.";

private:
    Binding<FanCurve> curve_;
    std::vector<FanCapability> fans_;
    std::vector<std::string> sensors_;
    bool hasBattery_;
    SensorNames sensorNames_;
};

// The four points every new curve starts with.
std::vector<FanCurvePoint> defaultCurvePoints();

// ------------------------------------------------------------- rules form

class ConfigurationRulesModel {
public:
    static constexpr std::size_t maximumRules = 64;

    ConfigurationRulesModel(Binding<std::vector<ControlRule>> rules, std::vector<FanCapability> fans,
                            std::vector<std::string> sensors, SensorNames sensorNames);

    static ControlRule newRule();
    std::size_t count() const { return rules_.get().size(); }
    bool canAdd() const { return count() < maximumRules; }
    void add();
    void remove(std::size_t index);

    EditorOptions<std::string> sensorOptions() const;
    EditorOptions<int64_t> fanOptions() const { return FanChoice::options(fans_); }

    Binding<ControlRule> rule(std::size_t index) const;
    Binding<bool> enabled(std::size_t index) const { return rule(index).member(&ControlRule::enabled); }
    Binding<std::string> sensor(std::size_t index) const { return rule(index).member(&ControlRule::sensor); }
    Binding<int64_t> fan(std::size_t index) const;
    Binding<double> threshold(std::size_t index) const {
        return rule(index).member(&ControlRule::thresholdCelsius);
    }
    // The stepper's value, kept within 0...100.
    Binding<int64_t> percent(std::size_t index) const;

    static std::string title(std::size_t index) { return "Rule " + std::to_string(index + 1); }
    static std::string speedLabel(int64_t percent) { return "Speed: " + std::to_string(percent) + "%"; }
    static std::string speedAccessibilityLabel(std::size_t index) { return title(index) + " speed"; }

private:
    Binding<std::vector<ControlRule>> rules_;
    std::vector<FanCapability> fans_;
    std::vector<std::string> sensors_;
    SensorNames sensorNames_;
};

// ----------------------------------------------------- cooling setup form

class CoolingSetupModel {
public:
    static constexpr std::size_t maximumCurves = 32;

    CoolingSetupModel(Binding<FanProfile> profile, std::vector<FanCapability> fans, std::vector<std::string> sensors,
                      bool hasBattery, std::vector<FanCurve> library, SensorNames sensorNames);

    const Binding<FanProfile>& profile() const { return profile_; }
    bool hasBattery() const { return hasBattery_; }
    const std::vector<FanCurve>& library() const { return library_; }

    // The power source the form is narrowed to; only a computer with a
    // battery offers the choice.
    CoolingPowerSource source() const { return source_; }
    void setSource(CoolingPowerSource source);
    static EditorOptions<CoolingPowerSource> sourceOptions();
    std::optional<Uuid> expandedCurve() const { return expanded_; }
    void setExpanded(std::size_t curveIndex, bool open);

    // Indices of the curves that have a row under the current source.
    std::vector<std::size_t> visibleCurves() const;
    bool showsNoCurvesText() const { return profile_.get().curves.empty(); }
    std::string curveSubtitle(std::size_t index) const;
    bool isExpanded(std::size_t index) const;

    bool canAddCurve() const { return profile_.get().curves.size() < maximumCurves; }
    FanCurve newCurve() const;
    FanCurve copyOf(const FanCurve& saved) const;
    // Appends and opens the curve; nothing at the limit.
    void add(const FanCurve& curve);
    void removeCurve(std::size_t index);

    bool showsPowerRules() const { return source_ != CoolingPowerSource::battery; }
    bool showsBatteryRules() const { return hasBattery_ && source_ != CoolingPowerSource::powerAdapter; }
    std::string_view powerRulesHeader() const { return hasBattery_ ? "Power Adapter rules" : "Temperature rules"; }
    bool canAddRule() const;
    void addRule();
    static ControlRule newRule();
    void copyRulesToBattery();
    void copyRulesToPowerAdapter();
    Binding<std::vector<ControlRule>> powerRules() const { return profile_.member(&FanProfile::powerRules); }
    Binding<std::vector<ControlRule>> batteryRules() const { return profile_.member(&FanProfile::batteryRules); }
    Binding<FanCurve> curve(std::size_t index) const;

    Binding<bool> customRuleSpeeds() const;
    std::string_view customRuleSpeedsNote() const;
    double rampTimeValue() const;
    std::string rampTimeText() const;
    void setRampTime(double seconds);

    static constexpr std::string_view intro =
        "Curves adjust speed continuously. Rules can request more cooling; the highest request wins. Changes stay "
        "in this draft until Apply.";
    static constexpr std::string_view noCurvesText = "Add a curve or choose a saved one.";
    static constexpr std::string_view copiedNote =
        "Curves are copied into this setup. Editing a copy leaves other saved profiles unchanged.";
    static constexpr std::string_view rampNote = "Time to approach a requested speed and return afterwards.";

private:
    CoolingPowerSource boundSource() const;
    Binding<FanProfile> profile_;
    std::vector<FanCapability> fans_;
    std::vector<std::string> sensors_;
    bool hasBattery_;
    std::vector<FanCurve> library_;
    SensorNames sensorNames_;
    CoolingPowerSource source_ = CoolingPowerSource::both;
    std::optional<Uuid> expanded_;
};

// ------------------------------------------------------------ profile form

class FanProfileFieldsModel {
public:
    static constexpr std::size_t maximumCurves = 32;

    FanProfileFieldsModel(Binding<FanProfile> profile, std::vector<FanCapability> fans,
                          std::vector<std::string> sensors, bool hasBattery, bool rulesUseMaximum,
                          std::vector<FanCurve> library, SensorNames sensorNames, bool planningOnly);

    const Binding<FanProfile>& profile() const { return profile_; }
    const std::vector<FanCapability>& fans() const { return fans_; }
    bool hasBattery() const { return hasBattery_; }
    const std::vector<FanCurve>& library() const { return library_; }

    std::string_view profileText() const;
    std::string_view targetsText() const;
    std::string_view curvesText() const;
    std::string_view closingText() const;

    Binding<std::string> name() const { return profile_.member(&FanProfile::name); }
    static EditorOptions<ControlMode> modeOptions();
    Binding<ControlMode> mode() const { return profile_.member(&FanProfile::mode); }

    bool showsLinkToggle() const { return fans_.size() >= 2; }
    Binding<bool> linkFanSpeeds() const { return profile_.member(&FanProfile::linkFanSpeeds); }
    // Positions in `fans` of the fans that have a target row.
    std::vector<std::size_t> targetRows() const;
    int64_t target(std::size_t fanIndex) const;
    void typeTarget(std::size_t fanIndex, int64_t rpm);
    void slideTarget(std::size_t fanIndex, double rpm);
    // The slider's range: minimum to the larger of minimum + 1 and maximum.
    std::pair<int64_t, int64_t> sliderRange(std::size_t fanIndex) const;
    std::string rangeText(std::size_t fanIndex) const;

    bool showsLegacyNote() const { return !profile_.get().rampTime.has_value(); }
    double rampTimeValue() const { return profile_.get().rampTime.value_or(10); }
    std::string rampTimeLabel() const;
    // The stepper's step: one second up or down within 1...120, always stored.
    void stepRampTime(bool up);
    bool effectiveCustomRuleSpeeds() const;
    void setCustomRuleSpeeds(bool on);
    bool showsMaximumNote() const { return !effectiveCustomRuleSpeeds(); }

    Binding<std::vector<ControlRule>> powerRules() const { return profile_.member(&FanProfile::powerRules); }
    Binding<std::vector<ControlRule>> batteryRules() const { return profile_.member(&FanProfile::batteryRules); }
    Binding<FanCurve> curve(std::size_t index) const;
    bool canAddCurve() const { return profile_.get().curves.size() < maximumCurves; }
    FanCurve newCurve() const;
    static FanCurve copyOf(const FanCurve& saved);
    void addCurve(const FanCurve& curve);
    void removeCurve(std::size_t index);

    static constexpr std::string_view legacyNote = "Legacy profile: keeps the current ramp time unless you set one.";
    static constexpr std::string_view maximumNote =
        "This profile’s triggered rules request Max. Curves retain their own speeds.";
    static constexpr std::string_view rulesNote = "Rules and enabled curves run only when this profile uses Rules mode.";

private:
    Binding<FanProfile> profile_;
    std::vector<FanCapability> fans_;
    std::vector<std::string> sensors_;
    bool hasBattery_;
    bool rulesUseMaximum_;
    std::vector<FanCurve> library_;
    SensorNames sensorNames_;
    bool planningOnly_;
};

// ------------------------------------------------ profile picker and indicator

namespace FanProfilePickerRules {
// The first saved profile with the current identifier.
const FanProfile* currentProfile(const ControlSettings& settings);
// In force and unchanged: the current identifier and matching settings.
bool isInForce(const FanProfile& profile, const ControlSettings& settings);

struct Indicator {
    std::string name;
    bool unchanged = false;
    std::string status;  // "Active" or "Modified"
    std::string accessibilityLabel;
};
// Nothing without a current profile.
std::optional<Indicator> indicator(const ControlSettings& settings);

enum class LabelKind { off, indicator, unknown };
struct Label {
    LabelKind kind = LabelKind::off;
    std::string title;  // the off and unknown labels
    std::string symbol;
};
// The menu's label: off without an identifier, the indicator with a current
// profile, and a visible "unknown" label for an identifier that names no
// saved profile.
Label label(const ControlSettings& settings);

struct Entry {
    enum class Kind { profile, noProfiles, divider, turnOff } kind = Kind::profile;
    std::string title;
    std::string symbol;
    bool enabled = true;
    std::optional<std::size_t> profileIndex;
};
std::vector<Entry> entries(const ControlSettings& settings, bool canTurnOff);

inline constexpr std::string_view offTitle = "Profiles · Off";
inline constexpr std::string_view unknownTitle = "Profiles · Unknown";
inline constexpr std::string_view noProfilesTitle = "No saved profiles";
inline constexpr std::string_view turnOffTitle = "Turn Off Profile";
}  // namespace FanProfilePickerRules

}  // namespace zel
