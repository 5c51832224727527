#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZelApp/Core/Store/StoreValues.h"
#include "ZelCore/Settings/TempUnit.h"

// The overview's two line charts as plain values: what each series plots,
// where its line breaks, the scales with their ticks and the axis titles.
// The widgets only map these to pixels and paint them.
namespace zel {

struct ChartPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ChartPoint&) const = default;
};

// One line. A reading that was lost breaks the line: each run of usable
// points is a segment of its own, so nothing is drawn across the gap.
struct ChartSeries {
    std::string name;
    std::vector<std::vector<ChartPoint>> segments;
    bool operator==(const ChartSeries&) const = default;

    size_t pointCount() const;
};

struct ChartTick {
    double value = 0;
    std::string label;
    bool operator==(const ChartTick&) const = default;
};

struct ChartScale {
    double lower = 0;
    double upper = 1;
    std::vector<ChartTick> ticks;
    bool operator==(const ChartScale&) const = default;

    // Where `value` lies between lower (0) and upper (1).
    double fraction(double value) const { return upper > lower ? (value - lower) / (upper - lower) : 0.5; }
};

struct ChartModel {
    std::vector<ChartSeries> series;
    ChartScale x;
    ChartScale y;
    std::string xTitle = "Time";
    std::string yTitle;
    bool operator==(const ChartModel&) const = default;

    bool isEmpty() const;
};

// A value scale over [low, high] with round ticks (steps of 1, 2, 2.5 or 5
// times a power of ten, about `ticks` of them, all labelled with the same
// number of decimals); the bounds are the ticks just outside the data. A
// single value gets room on both sides. With `includeZero` the scale starts
// at zero for data above it. A range narrower than `minimumSpan` is widened
// to it around its middle, so small wobbles stay small; without
// `halfSteps` no step is 2.5 times a power of ten.
ChartScale valueScale(double low, double high, int ticks = 5, bool includeZero = false, double minimumSpan = 0,
                      bool halfSteps = true);

// The least span of the temperature chart, in the unit shown: ten degrees
// Celsius, so sensor noise does not read as a swing.
double temperatureChartMinimumSpan(TempUnit unit);
// Wall-clock seconds; ticks on round clock times, labelled in local time
// ("14:05", with seconds when ticks are less than a minute apart).
ChartScale timeScale(double first, double last, int ticks = 5);

// The temperature history in the chosen unit: "Hottest" and "CPU average",
// each sample's reading converted; an unusable reading is a gap. The y
// title is the unit's own ("°C" or "°F"). The newest samples only, at most
// Store::historyLimit of them.
ChartModel temperatureHistoryChart(const std::vector<StoreSample>& history, TempUnit unit);

// The name of the fan at a position of a sample: the fan's own name while
// the Mac still has that many fans, else "Fan " and the position from 1.
std::string historyFanName(size_t position, const std::vector<std::string>& fanNames);
// One series per fan position seen in the history, named as above, in
// RPM. A sample without that position or with a negative speed is a gap.
ChartModel fanSpeedChart(const std::vector<StoreSample>& history, const std::vector<std::string>& fanNames);

// A smooth line through points (centripetal Catmull-Rom, alpha 0.5) as
// cubic Bézier pieces: piece i runs from point i to point i + 1 with the
// two control points given. Two points give a straight piece.
struct BezierPiece {
    ChartPoint from, control1, control2, to;
    bool operator==(const BezierPiece&) const = default;
};
std::vector<BezierPiece> smoothLine(const std::vector<ChartPoint>& points);

}  // namespace zel
