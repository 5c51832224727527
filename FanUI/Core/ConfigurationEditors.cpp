/*
 * Turns the caller's records into editor behaviour: ICU number formatting and parsing, chart
 * geometry and drag handling, and the curve, rules, cooling setup and profile form models,
 * followed by the profile picker's derived label and entries. Every edit reads the whole record
 * through its Binding, changes a local copy and writes the copy back, so an index out of range or
 * an invalid value returns before the write and leaves the caller's record untouched. Bindings
 * made for one index capture the index, not the element, so they re-read the record on every
 * access. After the list shrinks they read a neutral value and drop writes. View state that is not
 * part of the record stays inside the models: the chart's selection and drag snapshot, and the
 * cooling setup's source filter and expanded curve id.
 */
#include "FanUI/Core/ConfigurationEditors.h"

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "RemoteControl/Rounding.h"
#include "RemoteControl/SensorID.h"
#include "RemoteControl/SensorPresentation.h"

namespace zel {

namespace {

// An empty name means the process default, and only the default can be swapped for en_US; an
// explicit name, even "en_US_POSIX", is handed to ICU as given.
icu::Locale localeFor(std::string_view locale) {
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    // The C or POSIX locale reads numbers as an English-speaking user would.
    if (locale.empty() && (std::string_view(where.getName()) == "en_US_POSIX" || where.isBogus() ||
                           std::string_view(where.getLanguage()).empty()))
        where = icu::Locale("en_US");
    return where;
}

// A new formatter is built on every call, so formatDecimal and parseDecimal share no state. A null
// result means ICU could not create one, and both callers treat that as failure.
std::unique_ptr<icu::NumberFormat> decimalFormat(std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(localeFor(locale), status));
    if (U_FAILURE(status)) return nullptr;
    return format;
}

template <class T>
void eraseAt(std::vector<T>& list, std::size_t index) {
    // A second guard: the callers in this file already check the index, and the cast is needed
    // because iterator arithmetic takes a signed difference.
    if (index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

// std::trunc rounds toward zero, so 9.9 gives "9" and 10.0 gives "10".
std::string wholeSeconds(double seconds) {
    // Whole seconds, the fraction dropped.
    return std::to_string(static_cast<int64_t>(std::trunc(seconds)));
}

}  // namespace

std::string formatDecimal(double value, int maxFractionDigits, std::string_view locale) {
    auto format = decimalFormat(locale);
    // Without a formatter, and for NaN or infinity, std::to_string is used, which never follows
    // the locale and always prints six fraction digits for finite values.
    if (!format || !std::isfinite(value)) return std::to_string(value);
    format->setGroupingUsed(false);
    // With a minimum of zero fraction digits, 55.0 prints as "55". With a maximum of 1, 47.46
    // prints as "47.5", and the decimal separator follows the locale, for example "47,5" in a
    // German locale.
    format->setMinimumFractionDigits(0);
    format->setMaximumFractionDigits(maxFractionDigits);
    icu::UnicodeString text;
    format->format(value, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<double> parseDecimal(std::string_view text, std::string_view locale) {
    auto format = decimalFormat(locale);
    if (!format) return std::nullopt;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Spaces around the number are dropped first, so " 12.5 " parses, while an empty or all-space
    // entry gives none.
    input.trim();
    if (input.isEmpty()) return std::nullopt;
    icu::Formattable result;
    icu::ParsePosition position(0);
    format->parse(input, result, position);
    // The parse must consume the whole trimmed text. For "12abc" ICU stops at index 2, which
    // differs from the length of 5, so the result is none rather than 12.
    if (position.getIndex() != input.length()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const double value = result.getDouble(status);
    if (U_FAILURE(status) || !std::isfinite(value)) return std::nullopt;
    return value;
}

EditorOptions<int64_t> FanChoice::options(const std::vector<FanCapability>& fans) {
    // The "All fans" entry with id −1 always comes first, followed by each fan in the given order,
    // each under its own id.
    EditorOptions<int64_t> options{{allFans, "All fans"}};
    for (const auto& fan : fans) options.emplace_back(fan.id, fan.name);
    return options;
}

// ------------------------------------------------------------ curve chart

namespace FanCurveChartRules {

// x grows with temperature across 0…120 °C, and y is flipped so that 0% sits at the bottom edge.
// Example: plot {0, 0, 240, 200} and point (60 °C, 25%) give x = 120 and y = 0 + 0.75 × 200 = 150.
// Temperatures outside 0…120 land outside the plot.
std::optional<Vec> position(const FanCurvePoint& point, const Plot& plot) {
    if (plot.isEmpty()) return std::nullopt;
    const double t = point.temperatureCelsius;
    if (!std::isfinite(t)) return std::nullopt;
    return Vec{plot.x + t / temperatureDomain * plot.width,
               plot.y + (1.0 - static_cast<double>(point.percent) / percentDomain) * plot.height};
}

std::optional<std::size_t> nearestPoint(Vec location, const Plot& plot, const std::vector<FanCurvePoint>& points) {
    if (points.empty()) return std::nullopt;
    // A single point is returned without computing its position, so it is chosen even when the
    // plot is empty.
    if (points.size() == 1) return 0;
    auto distance = [&](const FanCurvePoint& p) {
        const auto at = position(p, plot);
        // A point that cannot be placed gets an infinite distance and never beats a placeable one.
        // When no point can be placed, index 0 stays the answer.
        if (!at) return std::numeric_limits<double>::infinity();
        return std::hypot(at->x - location.x, at->y - location.y);
    };
    std::size_t best = 0;
    double bestDistance = distance(points[0]);
    for (std::size_t k = 1; k < points.size(); ++k) {
        const double d = distance(points[k]);
        // The strict < keeps the earlier index when two points are at equal distance.
        if (d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return best;
}

std::string selectedValueText(const FanCurvePoint& point, std::string_view locale) {
    // The temperature gets one fraction digit and is localized. The percent is a plain integer, so
    // (47.5, 60) reads "47.5°C · 60%".
    return formatDecimal(point.temperatureCelsius, 1, locale) + "°C · " + std::to_string(point.percent) + "%";
}

// The label uses a one-based number: index 0 reads "Curve point 1".
std::string accessibilityLabel(std::size_t index) { return "Curve point " + std::to_string(index + 1); }

std::string accessibilityValue(const FanCurvePoint& point, std::string_view locale) {
    return formatDecimal(point.temperatureCelsius, 3, locale) + " degrees Celsius, " + std::to_string(point.percent) +
           " percent";
}

}  // namespace FanCurveChartRules

std::optional<std::size_t> FanCurveChartModel::validSelection() const {
    // The stored selection is checked against the current curve on every call, so removing points
    // needs no cleanup here.
    if (selected_ && *selected_ < curve_.get().points.size()) return selected_;
    return std::nullopt;
}

std::optional<std::string> FanCurveChartModel::headerValue(std::string_view locale) const {
    const auto index = validSelection();
    if (!index) return std::nullopt;
    return FanCurveChartRules::selectedValueText(curve_.get().points[*index], locale);
}

void FanCurveChartModel::beginDrag(FanCurveChartRules::Vec start, std::size_t handle,
                                   const FanCurveChartRules::Plot& plot) {
    const FanCurve c = curve_.get();
    // The point nearest the touch wins over the handle that got the gesture. nearestPoint returns
    // none only when there are no points, and then the `handle` fallback fails the size check
    // below, so no drag starts.
    const std::size_t index = FanCurveChartRules::nearestPoint(start, plot, c.points).value_or(handle);
    if (index >= c.points.size()) return;
    dragged_ = index;
    selected_ = index;
    // The snapshot is the base that dragChanged measures every translation from, so repeated move
    // events do not add up.
    dragStart_ = c.points[index];
}

void FanCurveChartModel::dragChanged(FanCurveChartRules::Vec translation, const FanCurveChartRules::Plot& plot) {
    // Events before beginDrag or after endDrag do nothing. An empty plot would make the divisions
    // below divide by zero or by a negative size.
    if (!dragStart_ || !dragged_ || plot.isEmpty()) return;
    FanCurve c = curve_.get();
    // The curve can shrink during a drag, for example when the form removes the dragged point.
    if (*dragged_ >= c.points.size()) return;
    if (translation.x == 0 && translation.y == 0) {
        // A press, or a drag back to where it went down: the point as it was,
        // not re-rounded to a whole degree.
        if (c.points[*dragged_] == *dragStart_) return;
        // The point is restored only when it differs from the snapshot, so a press that never
        // moves writes nothing.
        c.points[*dragged_] = *dragStart_;
        curve_.set(c);
        return;
    }
    // The full plot width stands for 120 °C and the full height for 100%, with y negated because
    // screen y grows downward. Example: a 240 × 200 plot, a start of (50 °C, 40%) and a
    // translation of (24, −50) give 50 + 12 = 62 °C and 40 + 25 = 65%.
    const double temperature = dragStart_->temperatureCelsius + translation.x / plot.width * 120.0;
    const double percent = static_cast<double>(dragStart_->percent) + translation.y / plot.height * -100.0;
    // Unrounded values go to FanCurve::movePoint, so any limiting comes from the curve itself.
    c.movePoint(static_cast<int64_t>(*dragged_), temperature, percent);
    curve_.set(c);
}

// The selection is kept, so the header still shows the point after the drag ends.
void FanCurveChartModel::endDrag() {
    dragStart_.reset();
    dragged_.reset();
}

void FanCurveChartModel::adjust(std::size_t index, bool increment) {
    FanCurve c = curve_.get();
    if (index >= c.points.size()) return;
    const FanCurvePoint point = c.points[index];
    // adjustStep is 5, so a point at 50% is asked to move to 55% or to 45% while its temperature
    // is passed unchanged.
    const double step = increment ? FanCurveChartRules::adjustStep : -FanCurveChartRules::adjustStep;
    c.movePoint(static_cast<int64_t>(index), point.temperatureCelsius, static_cast<double>(point.percent) + step);
    curve_.set(c);
}

// ------------------------------------------------------------- curve form

std::vector<FanCurvePoint> defaultCurvePoints() { return {{40, 20}, {55, 50}, {70, 80}, {80, 100}}; }

FanCurveFieldsModel::FanCurveFieldsModel(Binding<FanCurve> curve, std::vector<FanCapability> fans,
                                         std::vector<std::string> sensors, bool hasBattery, SensorNames sensorNames)
    : curve_(std::move(curve)), fans_(std::move(fans)), sensors_(std::move(sensors)), hasBattery_(hasBattery),
      sensorNames_(std::move(sensorNames)) {}

EditorOptions<std::string> FanCurveFieldsModel::sensorOptions() const {
    EditorOptions<std::string> options;
    // sensorID::always is left out of the curve sensors, while the rules form's sensorOptions
    // lists every sensor.
    for (const auto& id : sensors_)
        if (id != sensorID::always) options.emplace_back(id, SensorPresentation::title(id, sensorNames_));
    return options;
}

EditorOptions<CoolingPowerSource> FanCurveFieldsModel::powerSourceOptions() const {
    using enum CoolingPowerSource;
    // Only a computer with a battery can pick battery. Without one, `both` and powerAdapter share
    // one title, so a stored `both` still shows as "Power Adapter".
    if (hasBattery_) return {{both, "Both"}, {powerAdapter, "Power Adapter"}, {battery, "Battery"}};
    // Without a battery both choices run on the adapter alone.
    return {{both, "Power Adapter"}, {powerAdapter, "Power Adapter"}};
}

Binding<int64_t> FanCurveFieldsModel::fan() const {
    // An absent fanID reads as −1. Writing any negative choice stores absent, and a choice of 0 or
    // more stores that id.
    return curve_.member(&FanCurve::fanID).map<int64_t>(FanChoice::read, FanChoice::write);
}

Binding<CoolingPowerSource> FanCurveFieldsModel::powerSource() const {
    // An absent source reads as both, but any write stores an explicit value, so touching the
    // picker turns absent into an explicit `both`.
    return curve_.member(&FanCurve::powerSource)
        .map<CoolingPowerSource>(
            [](const std::optional<CoolingPowerSource>& s) { return s.value_or(CoolingPowerSource::both); },
            [](const CoolingPowerSource& s) { return std::optional<CoolingPowerSource>(s); });
}

Binding<double> FanCurveFieldsModel::temperature(std::size_t index) const {
    auto c = curve_;
    return Binding<double>(
        [c, index] {
            const FanCurve curve = c.get();
            // A stale index reads 0.0, and the setter ignores it.
            return index < curve.points.size() ? curve.points[index].temperatureCelsius : 0.0;
        },
        [c, index](const double& v) {
            FanCurve curve = c.get();
            // Typed NaN or infinity is dropped. Finite temperatures are stored unclamped.
            if (index >= curve.points.size() || !std::isfinite(v)) return;
            curve.points[index].temperatureCelsius = v;
            c.set(curve);
        });
}

Binding<int64_t> FanCurveFieldsModel::percent(std::size_t index) const {
    auto c = curve_;
    return Binding<int64_t>(
        [c, index] {
            const FanCurve curve = c.get();
            return index < curve.points.size() ? curve.points[index].percent : int64_t{0};
        },
        [c, index](const int64_t& v) {
            FanCurve curve = c.get();
            if (index >= curve.points.size()) return;
            // The value is clamped, so 130 is stored as 100 and −5 as 0.
            curve.points[index].percent = std::clamp<int64_t>(v, 0, 100);
            c.set(curve);
        });
}

void FanCurveFieldsModel::removePoint(std::size_t index) {
    // canRemovePoint needs at least three points, so every curve keeps at least two.
    if (!canRemovePoint()) return;
    FanCurve c = curve_.get();
    if (index >= c.points.size()) return;
    eraseAt(c.points, index);
    curve_.set(c);
}

void FanCurveFieldsModel::addPoint() {
    FanCurve c = curve_.get();
    // The rules for inserting a point belong to FanCurve. The check runs on the same copy that
    // insertPoint changes.
    if (!c.canInsertPoint()) return;
    c.insertPoint();
    curve_.set(c);
}

std::string FanCurveFieldsModel::temperatureAccessibilityLabel(std::size_t index) {
    return "Point " + std::to_string(index + 1) + " temperature Celsius";
}

std::string FanCurveFieldsModel::speedAccessibilityLabel(std::size_t index) {
    return "Point " + std::to_string(index + 1) + " speed";
}

std::string FanCurveFieldsModel::removeAccessibilityLabel(std::size_t index) {
    return "Remove point " + std::to_string(index + 1);
}

// ------------------------------------------------------------- rules form

ConfigurationRulesModel::ConfigurationRulesModel(Binding<std::vector<ControlRule>> rules,
                                                 std::vector<FanCapability> fans, std::vector<std::string> sensors,
                                                 SensorNames sensorNames)
    : rules_(std::move(rules)), fans_(std::move(fans)), sensors_(std::move(sensors)),
      sensorNames_(std::move(sensorNames)) {}

ControlRule ConfigurationRulesModel::newRule() {
    // Differs from CoolingSetupModel::newRule only in the third field, 70 here against 80 there.
    // Both start enabled with no fan, which means all fans.
    return ControlRule{std::string(sensorID::cpuHighest), std::nullopt, 70, 100, true};
}

void ConfigurationRulesModel::add() {
    auto list = rules_.get();
    // At the limit of 64, add does nothing, in line with canAdd.
    if (list.size() >= maximumRules) return;
    list.push_back(newRule());
    rules_.set(list);
}

void ConfigurationRulesModel::remove(std::size_t index) {
    auto list = rules_.get();
    if (index >= list.size()) return;
    eraseAt(list, index);
    rules_.set(list);
}

EditorOptions<std::string> ConfigurationRulesModel::sensorOptions() const {
    EditorOptions<std::string> options;
    for (const auto& id : sensors_) options.emplace_back(id, SensorPresentation::title(id, sensorNames_));
    return options;
}

Binding<ControlRule> ConfigurationRulesModel::rule(std::size_t index) const {
    auto r = rules_;
    return Binding<ControlRule>(
        [r, index] {
            // The list is read fresh on every access, so after a removal the binding sees whatever
            // rule now sits at `index`.
            const auto list = r.get();
            // A vanished index reads a default ControlRule, so the field bindings built on it show
            // default values.
            return index < list.size() ? list[index] : ControlRule{};
        },
        [r, index](const ControlRule& v) {
            auto list = r.get();
            // A group whose rule was deleted meanwhile writes nothing.
            if (index >= list.size()) return;
            list[index] = v;
            r.set(list);
        });
}

Binding<int64_t> ConfigurationRulesModel::fan(std::size_t index) const {
    // Each write goes down the chain rule → member → map, and one fan change rewrites the whole
    // rule list.
    return rule(index).member(&ControlRule::fanID).map<int64_t>(FanChoice::read, FanChoice::write);
}

Binding<int64_t> ConfigurationRulesModel::percent(std::size_t index) const {
    // Reads pass through unchanged, and only writes are clamped to 0…100.
    return rule(index).member(&ControlRule::percent).map<int64_t>(
        [](const int64_t& v) { return v; }, [](const int64_t& v) { return std::clamp<int64_t>(v, 0, 100); });
}

// ----------------------------------------------------- cooling setup form

// One curve of a profile as a binding of its own; an index the profile no
// longer has reads as an empty curve and takes no writes.
static Binding<FanCurve> curveOfProfile(Binding<FanProfile> p, std::size_t index) {
    return Binding<FanCurve>(
        [p, index] {
            const auto curves = p.get().curves;
            return index < curves.size() ? curves[index] : FanCurve{};
        },
        [p, index](const FanCurve& v) {
            // The whole profile is re-read and written back, so other changes to the profile made
            // in between are kept.
            FanProfile profile = p.get();
            if (index >= profile.curves.size()) return;
            profile.curves[index] = v;
            p.set(profile);
        });
}

CoolingSetupModel::CoolingSetupModel(Binding<FanProfile> profile, std::vector<FanCapability> fans,
                                     std::vector<std::string> sensors, bool hasBattery, std::vector<FanCurve> library,
                                     SensorNames sensorNames)
    : profile_(std::move(profile)), fans_(std::move(fans)), sensors_(std::move(sensors)), hasBattery_(hasBattery),
      library_(std::move(library)), sensorNames_(std::move(sensorNames)) {}

void CoolingSetupModel::setSource(CoolingPowerSource source) {
    // Only the picker of a computer with a battery narrows the form.
    if (hasBattery_) source_ = source;
}

EditorOptions<CoolingPowerSource> CoolingSetupModel::sourceOptions() {
    using enum CoolingPowerSource;
    return {{both, "Both"}, {powerAdapter, "Power Adapter"}, {battery, "Battery"}};
}

void CoolingSetupModel::setExpanded(std::size_t curveIndex, bool open) {
    // The expanded row is remembered by curve id, not by index, so it stays right when other
    // curves are removed. Only one id is held, so opening a row closes the one before it.
    const auto curves = profile_.get().curves;
    if (curveIndex >= curves.size()) return;
    if (open)
        expanded_ = curves[curveIndex].id;
    else if (expanded_ == curves[curveIndex].id)
        expanded_.reset();
}

bool CoolingSetupModel::isExpanded(std::size_t index) const {
    const auto curves = profile_.get().curves;
    return index < curves.size() && expanded_ == curves[index].id;
}

std::vector<std::size_t> CoolingSetupModel::visibleCurves() const {
    std::vector<std::size_t> rows;
    const auto curves = profile_.get().curves;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const CoolingPowerSource own = curves[i].powerSource.value_or(CoolingPowerSource::both);
        // Curves for `both`, and curves with no source, show under any filter. Example: with the
        // battery filter, battery and `both` curves appear and powerAdapter curves are hidden.
        if (source_ == CoolingPowerSource::both || own == CoolingPowerSource::both || own == source_)
            rows.push_back(i);
    }
    return rows;
}

std::string CoolingSetupModel::curveSubtitle(std::size_t index) const {
    const auto curves = profile_.get().curves;
    if (index >= curves.size()) return {};
    const FanCurve& c = curves[index];
    // Produces "<sensor title> · Enabled · 4 points" or "… · Off · …"; a stale index gives an
    // empty string.
    return SensorPresentation::title(c.sensor, sensorNames_) + " · " + (c.enabled ? "Enabled" : "Off") + " · " +
           std::to_string(c.points.size()) + " points";
}

CoolingPowerSource CoolingSetupModel::boundSource() const {
    // Without a battery, setSource never changes source_, and new curves are still stamped `both`
    // explicitly.
    return hasBattery_ ? source_ : CoolingPowerSource::both;
}

FanCurve CoolingSetupModel::newCurve() const {
    FanCurve c;
    c.id = Uuid::random();
    // The name comes from the current count, so after removals it can repeat an existing curve's
    // name.
    c.name = "Curve " + std::to_string(profile_.get().curves.size() + 1);
    c.sensor = sensorID::cpuHighest;
    c.enabled = true;
    // New curves start enabled and take the current filter, so visibleCurves shows them; the
    // result only enters the profile through add.
    c.powerSource = boundSource();
    c.points = defaultCurvePoints();
    return c;
}

FanCurve CoolingSetupModel::copyOf(const FanCurve& saved) const {
    FanCurve c = saved;
    // A fresh id keeps the copy apart from its library source and from the expansion state.
    // Enabled and source are reset as in newCurve.
    c.id = Uuid::random();
    c.enabled = true;
    c.powerSource = boundSource();
    return c;
}

void CoolingSetupModel::add(const FanCurve& curve) {
    FanProfile p = profile_.get();
    if (p.curves.size() >= maximumCurves) return;
    p.curves.push_back(curve);
    profile_.set(p);
    // The new curve is opened only after a successful append; at the limit the function returns
    // before this line.
    expanded_ = curve.id;
}

void CoolingSetupModel::removeCurve(std::size_t index) {
    FanProfile p = profile_.get();
    if (index >= p.curves.size()) return;
    // Removing the expanded curve leaves expanded_ holding an id that no curve has, so isExpanded
    // is false for every row.
    eraseAt(p.curves, index);
    profile_.set(p);
}

Binding<FanCurve> CoolingSetupModel::curve(std::size_t index) const {
    return curveOfProfile(profile_, index);
}

ControlRule CoolingSetupModel::newRule() {
    return ControlRule{std::string(sensorID::cpuHighest), std::nullopt, 80, 100, true};
}

bool CoolingSetupModel::canAddRule() const {
    const FanProfile p = profile_.get();
    // Each rule list that addRule would append to must have room. With both lists shown, one full
    // list disables the button even if the other has space.
    if (source_ != CoolingPowerSource::battery && p.powerRules.size() >= ConfigurationRulesModel::maximumRules)
        return false;
    if (showsBatteryRules() && p.batteryRules.size() >= ConfigurationRulesModel::maximumRules) return false;
    return true;
}

void CoolingSetupModel::addRule() {
    // The two lists are handled in separate read-write rounds, so the second read sees what the
    // first wrote. With the `both` filter on a battery computer, one call appends one rule to each
    // list.
    if (source_ != CoolingPowerSource::battery) {
        FanProfile p = profile_.get();
        if (p.powerRules.size() < ConfigurationRulesModel::maximumRules) {
            p.powerRules.push_back(newRule());
            profile_.set(p);
        }
    }
    if (showsBatteryRules()) {
        FanProfile p = profile_.get();
        if (p.batteryRules.size() < ConfigurationRulesModel::maximumRules) {
            p.batteryRules.push_back(newRule());
            profile_.set(p);
        }
    }
}

void CoolingSetupModel::copyRulesToBattery() {
    FanProfile p = profile_.get();
    // The target list is replaced as a whole, and its former rules are lost.
    p.batteryRules = p.powerRules;
    profile_.set(p);
}

void CoolingSetupModel::copyRulesToPowerAdapter() {
    FanProfile p = profile_.get();
    p.powerRules = p.batteryRules;
    profile_.set(p);
}

Binding<bool> CoolingSetupModel::customRuleSpeeds() const {
    // An absent value reads false here, while the profile form's default depends on
    // rulesUseMaximum_. Any write stores an explicit value.
    return profile_.member(&FanProfile::customRuleSpeeds)
        .map<bool>([](const std::optional<bool>& v) { return v.value_or(false); },
                   [](const bool& v) { return std::optional<bool>(v); });
}

std::string_view CoolingSetupModel::customRuleSpeedsNote() const {
    return customRuleSpeeds().get() ? "Rules use their requested percentages."
                                    : "Triggered rules request Max. Curves retain their own speeds.";
}

// A profile with no stored ramp time reads as 10 seconds.
double CoolingSetupModel::rampTimeValue() const { return profile_.get().rampTime.value_or(10); }

std::string CoolingSetupModel::rampTimeText() const { return wholeSeconds(rampTimeValue()) + " s"; }

void CoolingSetupModel::setRampTime(double seconds) {
    if (!std::isfinite(seconds)) return;
    FanProfile p = profile_.get();
    // The value is rounded first and then clamped. 0.4 becomes 0 and then 1, 12.5 becomes 13
    // (std::round rounds halves away from zero), and 500 becomes 120.
    p.rampTime = std::clamp(std::round(seconds), 1.0, 120.0);
    profile_.set(p);
}

// ------------------------------------------------------------ profile form

FanProfileFieldsModel::FanProfileFieldsModel(Binding<FanProfile> profile, std::vector<FanCapability> fans,
                                             std::vector<std::string> sensors, bool hasBattery, bool rulesUseMaximum,
                                             std::vector<FanCurve> library, SensorNames sensorNames,
                                             bool planningOnly)
    : profile_(std::move(profile)), fans_(std::move(fans)), sensors_(std::move(sensors)), hasBattery_(hasBattery),
      rulesUseMaximum_(rulesUseMaximum), library_(std::move(library)), sensorNames_(std::move(sensorNames)),
      planningOnly_(planningOnly) {}

std::string_view FanProfileFieldsModel::profileText() const {
    // Planning-only profiles are never activated from here, so each text has a planning version
    // and an activation version.
    return planningOnly_ ? "Save a plan containing your mode, manual targets, rules, curves and ramp time. Editing or "
                           "saving a local plan does not activate cooling."
                         : "A profile saves a copy of your mode, fan targets, rules, curves and cooling response. Save "
                           "keeps it in the library; Activate applies the whole profile. Later changes do not update "
                           "the saved copy.";
}

std::string_view FanProfileFieldsModel::targetsText() const {
    if (planningOnly_)
        return "Planned targets for the destination Mac. Add its fan ranges in the library before using Manual mode.";
    // Outside planning, the wording depends on whether the profile's own mode is manual.
    return profile_.get().mode == ControlMode::manual
               ? "These targets apply when you activate this profile."
               : "Saved for Manual mode; this profile’s selected mode uses its own control behavior.";
}

std::string_view FanProfileFieldsModel::curvesText() const {
    return planningOnly_ ? "These copies stay in the local plan. Use a connected Mac’s editor to review and save the "
                           "plan remotely."
                         : "These are saved copies. Activating the profile replaces the Mac’s current curves with "
                           "this set.";
}

std::string_view FanProfileFieldsModel::closingText() const {
    return planningOnly_ ? "This plan is stored locally. It does not change this Mac’s cooling mode."
                         : "Saving a profile keeps your current control mode. Activate applies its fan targets, rules "
                           "and curves together.";
}

EditorOptions<ControlMode> FanProfileFieldsModel::modeOptions() {
    using enum ControlMode;
    // This order is the picker's menu order.
    return {{automatic, "System"}, {manual, "Manual"}, {maximum, "Max"}, {rules, "Rules"}};
}

std::vector<std::size_t> FanProfileFieldsModel::targetRows() const {
    std::vector<std::size_t> rows;
    const auto count = profile_.get().manualRPMs.size();
    for (std::size_t i = 0; i < fans_.size(); ++i)
        if (fans_[i].id >= 0 && static_cast<uint64_t>(fans_[i].id) < count) rows.push_back(i);
    return rows;
}

int64_t FanProfileFieldsModel::target(std::size_t fanIndex) const {
    const FanProfile p = profile_.get();
    if (fanIndex >= fans_.size()) return 0;
    const int64_t id = fans_[fanIndex].id;
    // Any lookup that fails, whether a bad position, a negative id or a missing target, reads 0.
    if (id < 0 || static_cast<uint64_t>(id) >= p.manualRPMs.size()) return 0;
    return p.manualRPMs[static_cast<std::size_t>(id)];
}

void FanProfileFieldsModel::typeTarget(std::size_t fanIndex, int64_t rpm) {
    if (fanIndex >= fans_.size()) return;
    FanProfile p = profile_.get();
    // Typing and sliding differ only in the final flag passed to FanProfile::setTarget.
    p.setTarget(rpm, fans_[fanIndex], fans_, false);
    profile_.set(p);
}

void FanProfileFieldsModel::slideTarget(std::size_t fanIndex, double rpm) {
    if (fanIndex >= fans_.size() || !std::isfinite(rpm)) return;
    FanProfile p = profile_.get();
    // Truncating and bounding to ±9e15 keeps the cast to int64_t within range. 1234.9 becomes
    // 1234.
    const double bounded = std::clamp(std::trunc(rpm), -9.0e15, 9.0e15);
    p.setTarget(static_cast<int64_t>(bounded), fans_[fanIndex], fans_, true);
    profile_.set(p);
}

std::pair<int64_t, int64_t> FanProfileFieldsModel::sliderRange(std::size_t fanIndex) const {
    if (fanIndex >= fans_.size()) return {0, 1};
    const FanCapability& f = fans_[fanIndex];
    // The range always spans at least one rpm: minimum 1200 with maximum 1200 gives (1200, 1201).
    // A bad position gives (0, 1).
    return {f.minimumRPM, std::max(f.minimumRPM + 1, f.maximumRPM)};
}

std::string FanProfileFieldsModel::rangeText(std::size_t fanIndex) const {
    if (fanIndex >= fans_.size()) return {};
    const FanCapability& f = fans_[fanIndex];
    // The limits are printed raw, for example "1200 to 6000 rpm", with no locale grouping.
    return std::to_string(f.minimumRPM) + " to " + std::to_string(f.maximumRPM) + " rpm";
}

std::string FanProfileFieldsModel::rampTimeLabel() const { return "Ramp time: " + wholeSeconds(rampTimeValue()) + " s"; }

void FanProfileFieldsModel::stepRampTime(bool up) {
    FanProfile p = profile_.get();
    // Stepping from an absent value starts at 10, so the first step up stores 11.
    const double value = p.rampTime.value_or(10);
    // The value is written even at a bound, which makes a stored value explicit and so hides the
    // legacy note.
    p.rampTime = std::clamp(value + (up ? 1.0 : -1.0), 1.0, 120.0);
    profile_.set(p);
}

bool FanProfileFieldsModel::effectiveCustomRuleSpeeds() const {
    // An absent value follows the caller's default. With rulesUseMaximum true it reads false and
    // the maximum note shows.
    return profile_.get().customRuleSpeeds.value_or(!rulesUseMaximum_);
}

void FanProfileFieldsModel::setCustomRuleSpeeds(bool on) {
    FanProfile p = profile_.get();
    // The setting is stored explicitly even when it equals the default, so later changes to
    // rulesUseMaximum_ no longer affect this profile.
    p.customRuleSpeeds = on;
    profile_.set(p);
}

Binding<FanCurve> FanProfileFieldsModel::curve(std::size_t index) const {
    return curveOfProfile(profile_, index);
}

FanCurve FanProfileFieldsModel::newCurve() const {
    FanCurve c;
    c.id = Uuid::random();
    c.name = "Curve " + std::to_string(profile_.get().curves.size() + 1);
    c.sensor = sensorID::cpuHighest;
    // Unlike the cooling setup's curves, these start disabled and keep FanCurve's default power
    // source.
    c.enabled = false;
    c.points = defaultCurvePoints();
    return c;
}

FanCurve FanProfileFieldsModel::copyOf(const FanCurve& saved) {
    FanCurve c = saved;
    // Only the id changes, so enabled and power source stay as saved.
    c.id = Uuid::random();
    return c;
}

// Unlike CoolingSetupModel::add, nothing is expanded, because this model keeps no view state.
void FanProfileFieldsModel::addCurve(const FanCurve& curve) {
    FanProfile p = profile_.get();
    if (p.curves.size() >= maximumCurves) return;
    p.curves.push_back(curve);
    profile_.set(p);
}

void FanProfileFieldsModel::removeCurve(std::size_t index) {
    FanProfile p = profile_.get();
    if (index >= p.curves.size()) return;
    eraseAt(p.curves, index);
    profile_.set(p);
}

// ------------------------------------------------ profile picker and indicator

namespace FanProfilePickerRules {

const FanProfile* currentProfile(const ControlSettings& settings) {
    const auto id = settings.currentProfileID();
    if (!id) return nullptr;
    // The first profile with the id wins. The pointer points into settings.profiles and is valid
    // only while that vector stays alive and unchanged.
    for (const auto& p : settings.profiles)
        if (p.id == *id) return &p;
    return nullptr;
}

bool isInForce(const FanProfile& profile, const ControlSettings& settings) {
    const auto id = settings.currentProfileID();
    // Both conditions are needed: a current profile whose settings have drifted is not in force.
    return id && profile.id == *id && profile.matches(settings);
}

std::optional<Indicator> indicator(const ControlSettings& settings) {
    const FanProfile* p = currentProfile(settings);
    if (!p) return std::nullopt;
    Indicator i;
    i.name = p->name;
    // "Modified" means the current profile's saved values no longer match the live settings.
    i.unchanged = p->matches(settings);
    i.status = i.unchanged ? "Active" : "Modified";
    i.accessibilityLabel = "Profile: " + p->name + ", " + (i.unchanged ? "active" : "modified");
    return i;
}

Label label(const ControlSettings& settings) {
    // The checks run in order: no identifier gives off, an identifier found gives the indicator,
    // which has no title or symbol of its own, and anything else gives unknown.
    if (!settings.currentProfileID()) return {LabelKind::off, std::string(offTitle), "rectangle.stack"};
    if (currentProfile(settings)) return {LabelKind::indicator, {}, {}};
    return {LabelKind::unknown, std::string(unknownTitle), "rectangle.stack"};
}

std::vector<Entry> entries(const ControlSettings& settings, bool canTurnOff) {
    std::vector<Entry> list;
    for (std::size_t i = 0; i < settings.profiles.size(); ++i) {
        const FanProfile& p = settings.profiles[i];
        const bool inForce = isInForce(p, settings);
        // The profile in force shows a checkmark and is disabled. Every other profile, including a
        // modified current one, stays enabled, and profileIndex is its position in
        // settings.profiles.
        list.push_back({Entry::Kind::profile, p.name, inForce ? "checkmark" : "rectangle.stack", !inForce, i});
    }
    // The placeholder appears only when nothing is saved, and it is disabled.
    if (settings.profiles.empty())
        list.push_back({Entry::Kind::noProfiles, std::string(noProfilesTitle), {}, false, std::nullopt});
    list.push_back({Entry::Kind::divider, {}, {}, false, std::nullopt});
    // Turning off requires an identifier, even one that names no saved profile, together with the
    // caller's permission.
    list.push_back({Entry::Kind::turnOff, std::string(turnOffTitle), "power",
                    settings.currentProfileID().has_value() && canTurnOff, std::nullopt});
    return list;
}

}  // namespace FanProfilePickerRules

}  // namespace zel
