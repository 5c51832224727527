/*
 * Rules and edits for a fan curve: points of temperature and percent within 0 to 120 °C and 0 to
 * 100 percent. pointsAreValid is the central check. It requires a point count within minimumPoints
 * to maximumPoints, finite values in range, temperatures rising by at least one degree and
 * percents that never fall. validate, normalizedPercent and addShapePreservingPoints all rely on
 * it. movePoint clamps an edit into the room between its neighbours, and the insertion methods add
 * points only where a gap of at least 2 degrees leaves room.
 */
#include "RemoteControl/FanCurve.h"

#include <algorithm>
#include <cmath>

#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/Rounding.h"
#include "RemoteControl/SensorID.h"
#include "RemoteControl/UserText.h"

namespace zel {

namespace {

constexpr double lowestTemperature = 0;
constexpr double highestTemperature = 120;
constexpr int64_t lowestPercent = 0;
constexpr int64_t highestPercent = 100;

}  // namespace

bool includes(CoolingPowerSource source, bool battery) {
    switch (source) {
        case CoolingPowerSource::both:
            return true;
        case CoolingPowerSource::powerAdapter:
            return !battery;
        case CoolingPowerSource::battery:
            return battery;
        case CoolingPowerSource::unsupported:
            return false;
    }
    return false;
}

bool FanCurve::containsUnsupportedValue() const { return powerSource == CoolingPowerSource::unsupported; }

bool FanCurve::pointsAreValid() const {
    if (points.size() < minimumPoints || points.size() > maximumPoints) return false;
    for (size_t i = 0; i < points.size(); ++i) {
        const auto& point = points[i];
        if (!std::isfinite(point.temperatureCelsius) || point.temperatureCelsius < lowestTemperature ||
            point.temperatureCelsius > highestTemperature)
            return false;
        if (point.percent < lowestPercent || point.percent > highestPercent) return false;
        if (i == 0) continue;
        const auto& previous = points[i - 1];
        // The same sum movePoint uses for its lower bound, so a point moved
        // onto that bound is always accepted.
        if (!(point.temperatureCelsius >= previous.temperatureCelsius + 1)) return false;
        if (point.percent < previous.percent) return false;
    }
    return true;
}

void FanCurve::validate(const std::vector<FanCapability>& fans, const std::vector<std::string>& sensors) const {
    if (containsUnsupportedValue()) throw ControlFailure(failureCode::unsupportedValue);
    if (!isUsableName(name)) throw ControlFailure(failureCode::invalidCurve);
    // "always" is offered for rules; a curve needs a temperature to follow.
    if (sensor == sensorID::always || std::find(sensors.begin(), sensors.end(), sensor) == sensors.end())
        throw ControlFailure(failureCode::invalidCurve);
    // Only a fanID that is given must name a listed fan; an absent one is not checked.
    if (fanID && std::none_of(fans.begin(), fans.end(), [&](const FanCapability& f) { return f.id == *fanID; }))
        throw ControlFailure(failureCode::invalidCurve);
    if (!pointsAreValid()) throw ControlFailure(failureCode::invalidCurvePoints);
}

double FanCurve::normalizedPercent(std::optional<double> temperature) const {
    // A missing or non-finite temperature, or an invalid curve, yields the full-scale 1.0.
    if (!temperature || !std::isfinite(*temperature)) return 1.0;
    if (!pointsAreValid()) return 1.0;
    const double t = *temperature;
    // Below the first point and above the last, the curve is flat at the end percents.
    if (t <= points.front().temperatureCelsius) return static_cast<double>(points.front().percent) / 100.0;
    if (t >= points.back().temperatureCelsius) return static_cast<double>(points.back().percent) / 100.0;
    // Finds the first point at or above t and interpolates from the point before it. The width is
    // at least 1 because the points were validated. With (40 °C, 20) and (60 °C, 60), t = 50 gives
    // a share of 0.5 and (20 + 0.5·40)/100 = 0.4.
    for (size_t i = 1; i < points.size(); ++i) {
        const auto& upper = points[i];
        if (upper.temperatureCelsius < t) continue;
        const auto& lower = points[i - 1];
        const double p0 = static_cast<double>(lower.percent);
        const double p1 = static_cast<double>(upper.percent);
        const double share = (t - lower.temperatureCelsius) / (upper.temperatureCelsius - lower.temperatureCelsius);
        return (p0 + share * (p1 - p0)) / 100.0;
    }
    // Not reached for a valid curve, because any t below the last temperature finds an upper
    // point.
    return static_cast<double>(points.back().percent) / 100.0;
}

void FanCurve::movePoint(int64_t index, double temperature, double percent) {
    // An out-of-range index or non-finite input leaves the curve unchanged.
    if (index < 0 || static_cast<uint64_t>(index) >= points.size()) return;
    if (!std::isfinite(temperature) || !std::isfinite(percent)) return;
    const size_t i = static_cast<size_t>(index);
    const bool first = i == 0;
    const bool last = i + 1 == points.size();

    // A point may come within one degree of each neighbour and lie between their percents, while
    // the end points are bounded by 0 to 120 °C and 0 to 100 percent. Neighbours at 30 and 50 °C
    // allow 31 to 49.
    const double lowerT = first ? lowestTemperature : points[i - 1].temperatureCelsius + 1;
    const double upperT = last ? highestTemperature : points[i + 1].temperatureCelsius - 1;
    const int64_t lowerP = first ? lowestPercent : points[i - 1].percent;
    const int64_t upperP = last ? highestPercent : points[i + 1].percent;
    // Neighbours closer than 2 degrees, or with falling percents, leave no room, and the call does
    // nothing.
    if (lowerT > upperT || lowerP > upperP) return;

    // Values are rounded to whole numbers before clamping. A bound can still be fractional when a
    // neighbour's temperature is.
    points[i].temperatureCelsius = std::clamp(std::round(temperature), lowerT, upperT);
    points[i].percent =
        static_cast<int64_t>(std::clamp(std::round(percent), static_cast<double>(lowerP), static_cast<double>(upperP)));
}

bool FanCurve::canInsertPoint() const {
    // A full curve cannot grow. Otherwise some neighbouring pair must be at least 2 degrees apart,
    // so that a new point fits one degree from each.
    if (points.size() < minimumPoints || points.size() >= maximumPoints) return false;
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].temperatureCelsius - points[i - 1].temperatureCelsius >= 2) return true;
    return false;
}

void FanCurve::insertPoint() {
    if (!canInsertPoint()) return;
    // Takes the first widest gap (ties keep the earlier one) and places the midpoint there, with
    // the rounded average percent. Between (20, 30) and (60, 50) it adds (40, 40).
    size_t widest = 1;
    double widestGap = points[1].temperatureCelsius - points[0].temperatureCelsius;
    for (size_t i = 2; i < points.size(); ++i) {
        const double gap = points[i].temperatureCelsius - points[i - 1].temperatureCelsius;
        if (gap > widestGap) {
            widest = i;
            widestGap = gap;
        }
    }
    const auto& a = points[widest - 1];
    const auto& b = points[widest];
    const FanCurvePoint middle{
        .temperatureCelsius = (a.temperatureCelsius + b.temperatureCelsius) / 2,
        .percent = roundToInteger((static_cast<double>(a.percent) + static_cast<double>(b.percent)) / 2),
    };
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(widest), middle);
}

bool FanCurve::addShapePreservingPoints(int64_t count) {
    if (count < 1 || points.size() < minimumPoints) return false;
    if (static_cast<uint64_t>(count) > maximumPoints - points.size()) return false;
    if (!pointsAreValid()) return false;

    // Works on a copy, so a failure in any round leaves the points unchanged.
    std::vector<FanCurvePoint> work = points;
    // Each round adds one point, taking the widest segment that can hold a point lying on the
    // existing line.
    for (int64_t round = 0; round < count; ++round) {
        std::optional<size_t> bestIndex;
        double bestWidth = 0;
        FanCurvePoint bestPoint;
        for (size_t i = 1; i < work.size(); ++i) {
            const auto& [t1, p1] = work[i - 1];
            const auto& [t2, p2] = work[i];
            const double width = t2 - t1;
            const int64_t rise = p2 - p1;
            // Segments narrower than 2 degrees have no room. With a rise of exactly 1, the chosen
            // percent would fall on the upper end.
            if (width < 2 || rise == 1) continue;
            FanCurvePoint candidate;
            if (rise == 0) {
                candidate = {t1 + width / 2, p1};
            } else {
                // A whole percent that lies on the segment, at the
                // temperature where the line reaches it.
                const int64_t u = p1 + (rise + 1) / 2;
                // From (40, 20) to (60, 30), the rise is 10 and u = 20 + 5 = 25, which the line
                // reaches at 40 + 20·5/10 = 50 °C.
                candidate = {t1 + width * static_cast<double>(u - p1) / static_cast<double>(rise), u};
            }
            // A candidate within one degree of either end would break the spacing rule. For
            // example, a rise of 3 over a width of 2 puts u at t1 + 4/3, past t2 - 1.
            if (candidate.temperatureCelsius < t1 + 1 || candidate.temperatureCelsius > t2 - 1) continue;
            // Only a strictly wider segment replaces the best so far, so among equal widths the
            // earliest segment wins.
            if (!bestIndex || width > bestWidth) {
                bestIndex = i;
                bestWidth = width;
                bestPoint = candidate;
            }
        }
        if (bestIndex) {
            work.insert(work.begin() + static_cast<std::ptrdiff_t>(*bestIndex), bestPoint);
        } else if (const auto front = work.front(); front.temperatureCelsius >= 1) {
            // Flat extensions beyond the ends evaluate as the ends already do.
            const double t = std::max(0.0, std::min(front.temperatureCelsius / 2, front.temperatureCelsius - 1));
            work.insert(work.begin(), FanCurvePoint{t, front.percent});
        } else if (const auto back = work.back(); back.temperatureCelsius <= highestTemperature - 1) {
            // Halfway up to 120 °C, but at least one degree above the last point: a back at 100
            // gives 110, and a back at 118.5 gives 119.5.
            const double t = std::min(highestTemperature, std::max((back.temperatureCelsius + highestTemperature) / 2,
                                                                   back.temperatureCelsius + 1));
            work.push_back(FanCurvePoint{t, back.percent});
        } else {
            // Both ends are at the limits and no segment has room, so the whole request fails and
            // no point from any round is kept.
            return false;
        }
    }
    points = std::move(work);
    return true;
}

}  // namespace zel
