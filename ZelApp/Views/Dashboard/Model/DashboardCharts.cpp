#include "ZelApp/Views/Dashboard/Model/DashboardCharts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <utility>

#include "FanUI/Core/FanReadingText.h"
#include "ZelApp/Core/Store/Store.h"

namespace zel {

namespace {

double seconds(const rt::WallTime& t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The smallest of 1, 2, 2.5 (only with `halfSteps`), 5 and 10 times a power
// of ten that is at least `raw`.
double roundStep(double raw, bool halfSteps) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 2.5, 5.0}) {
        if (factor == 2.5 && !halfSteps) continue;
        if (raw <= factor * power * (1 + 1e-9)) return factor * power;
    }
    return 10 * power;
}

std::string numberLabel(double value, double step) {
    // As many decimals as the step needs (2.5 needs one), the same for every
    // tick of the scale ("45.0" beside "47.5"), never "-0".
    int decimals = 0;
    const auto whole = [](double v) { return std::fabs(v - std::round(v)) <= 1e-6; };
    while (decimals < 3 && !whole(step * std::pow(10.0, decimals))) ++decimals;
    if (std::fabs(value) < step * 1e-9) value = 0;
    // Both charts label their scales at every sample, mostly with the ticks
    // they had; formatting was most of a scale's cost. A few dozen labels
    // are kept, made again once that many differ.
    thread_local std::map<std::pair<double, int>, std::string> made;
    const auto key = std::make_pair(value, decimals);
    if (const auto it = made.find(key); it != made.end()) return it->second;
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
    // A value that does not order (not a number) is never kept.
    if (std::isnan(value)) return buffer.data();
    if (made.size() >= 64) made.clear();
    return made.emplace(key, buffer.data()).first->second;
}

std::string clockLabel(double wallSeconds, bool withSeconds) {
    const auto t = static_cast<std::time_t>(std::floor(wallSeconds));
    std::tm local{};
    localtime_r(&t, &local);
    std::array<char, 32> buffer{};
    std::strftime(buffer.data(), buffer.size(), withSeconds ? "%H:%M:%S" : "%H:%M", &local);
    return buffer.data();
}

// Appends one sample's value to a series: a usable value extends the
// current segment, an unusable one ends it.
void extend(ChartSeries& series, bool& open, double x, std::optional<double> y) {
    if (!y) {
        open = false;
        return;
    }
    if (!open) series.segments.emplace_back();
    open = true;
    series.segments.back().push_back({x, *y});
}

std::pair<double, double> valueRange(const std::vector<ChartSeries>& series, double ChartPoint::*axis) {
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const auto& s : series)
        for (const auto& segment : s.segments)
            for (const auto& p : segment) {
                low = std::min(low, p.*axis);
                high = std::max(high, p.*axis);
            }
    return {low, high};
}

std::vector<Store::Sample>::const_iterator newest(const std::vector<Store::Sample>& history) {
    return history.size() > Store::historyLimit ? history.end() - static_cast<std::ptrdiff_t>(Store::historyLimit)
                                                : history.begin();
}

}  // namespace

size_t ChartSeries::pointCount() const {
    size_t n = 0;
    for (const auto& segment : segments) n += segment.size();
    return n;
}

bool ChartModel::isEmpty() const {
    for (const auto& s : series)
        if (s.pointCount() > 0) return false;
    return true;
}

ChartScale valueScale(double low, double high, int ticks, bool includeZero, double minimumSpan, bool halfSteps) {
    if (!std::isfinite(low) || !std::isfinite(high)) low = high = 0;
    if (low > high) std::swap(low, high);
    if (includeZero) {
        low = std::min(low, 0.0);
        high = std::max(high, 0.0);
    }
    if (std::isfinite(minimumSpan) && high - low < minimumSpan) {
        const bool fromZero = includeZero && low >= 0;
        const double middle = (low + high) / 2;
        low = middle - minimumSpan / 2;
        high = middle + minimumSpan / 2;
        // Widening never takes a scale that starts at zero below it.
        if (fromZero && low < 0) {
            high -= low;
            low = 0;
        }
    }
    if (high - low < 1e-9) {
        // One value: room around it (above it only when it sits on zero).
        const double pad = std::max(std::fabs(high) * 0.05, 1.0);
        if (includeZero && low == 0) {
            high = low + 2 * pad;
        } else {
            low -= pad;
            high += pad;
        }
    }
    const double step = roundStep((high - low) / std::max(ticks, 1), halfSteps);
    ChartScale scale;
    scale.lower = std::floor(low / step + 1e-9) * step;
    scale.upper = std::ceil(high / step - 1e-9) * step;
    if (scale.upper <= scale.lower) scale.upper = scale.lower + step;
    // Counted, not summed, so no rounding creeps into the ticks.
    const auto count = static_cast<int>(std::llround((scale.upper - scale.lower) / step));
    for (int i = 0; i <= count; ++i) {
        const double v = scale.lower + i * step;
        scale.ticks.push_back({v, numberLabel(v, step)});
    }
    return scale;
}

ChartScale timeScale(double first, double last, int ticks) {
    ChartScale scale;
    if (!std::isfinite(first) || !std::isfinite(last)) return scale;
    if (last < first) std::swap(first, last);
    if (last - first < 1) {
        first -= 30;
        last += 30;
    }
    scale.lower = first;
    scale.upper = last;
    static constexpr std::array<double, 14> steps{1,   2,   5,    10,   15,   30,   60,
                                                  120, 300, 600,  900,  1800, 3600, 7200};
    double step = steps.back();
    for (double candidate : steps)
        if ((last - first) / candidate <= std::max(ticks, 1)) {
            step = candidate;
            break;
        }
    // Round clock times: whole multiples of the step in local time.
    const auto t = static_cast<std::time_t>(std::floor(first));
    std::tm local{};
    localtime_r(&t, &local);
    const double offset = static_cast<double>(local.tm_gmtoff);
    for (double v = std::ceil((first + offset) / step) * step - offset; v <= last; v += step)
        scale.ticks.push_back({v, clockLabel(v, step < 60)});
    return scale;
}

ChartModel temperatureHistoryChart(const std::vector<Store::Sample>& history, TempUnit unit) {
    const TempFormatter formatter(unit);
    ChartModel chart;
    chart.yTitle = std::string(formatter.unitSuffix());
    chart.series = {{"Hottest", {}}, {"CPU average", {}}};
    bool hottestOpen = false, cpuOpen = false;
    const auto reading = [&](double celsius) -> std::optional<double> {
        if (!FanReadingText::isUsableCelsius(celsius)) return std::nullopt;
        return formatter.convert(celsius);
    };
    for (auto it = newest(history); it != history.end(); ++it) {
        const double x = seconds(it->date);
        extend(chart.series[0], hottestOpen, x, reading(it->hottest));
        extend(chart.series[1], cpuOpen, x, reading(it->cpu));
    }
    if (!history.empty()) chart.x = timeScale(seconds(newest(history)->date), seconds(history.back().date));
    // Whole degrees on every tick, never less than the minimum span.
    const double span = temperatureChartMinimumSpan(unit);
    if (chart.isEmpty()) {
        // Nothing to plot yet: the usual range of a working Mac.
        chart.y = valueScale(formatter.convert(40), formatter.convert(80), 5, false, span, false);
    } else {
        const auto [low, high] = valueRange(chart.series, &ChartPoint::y);
        chart.y = valueScale(low, high, 5, false, span, false);
    }
    return chart;
}

double temperatureChartMinimumSpan(TempUnit unit) { return unit == TempUnit::fahrenheit ? 18 : 10; }

std::string historyFanName(size_t position, const std::vector<std::string>& fanNames) {
    if (position < fanNames.size()) return fanNames[position];
    return "Fan " + std::to_string(position + 1);
}

ChartModel fanSpeedChart(const std::vector<Store::Sample>& history, const std::vector<std::string>& fanNames) {
    ChartModel chart;
    chart.yTitle = "RPM";
    size_t positions = 0;
    for (auto it = newest(history); it != history.end(); ++it) positions = std::max(positions, it->fanRPM.size());
    for (size_t i = 0; i < positions; ++i) chart.series.push_back({historyFanName(i, fanNames), {}});
    std::vector<char> open(positions, 0);
    for (auto it = newest(history); it != history.end(); ++it) {
        const double x = seconds(it->date);
        for (size_t i = 0; i < positions; ++i) {
            std::optional<double> rpm;
            if (i < it->fanRPM.size() && it->fanRPM[i] >= 0) rpm = static_cast<double>(it->fanRPM[i]);
            bool isOpen = open[i] != 0;
            extend(chart.series[i], isOpen, x, rpm);
            open[i] = isOpen;
        }
    }
    if (!history.empty()) chart.x = timeScale(seconds(newest(history)->date), seconds(history.back().date));
    const auto [low, high] = valueRange(chart.series, &ChartPoint::y);
    // Speeds read from zero; fans at rest still get a readable scale.
    chart.y = chart.isEmpty() || high <= 0 ? valueScale(0, 1000, 5, true) : valueScale(low, high, 5, true);
    return chart;
}

std::vector<BezierPiece> smoothLine(const std::vector<ChartPoint>& points) {
    std::vector<BezierPiece> pieces;
    if (points.size() < 2) return pieces;
    const auto distance = [](const ChartPoint& a, const ChartPoint& b) {
        // Centripetal: the square root of the chord length.
        return std::sqrt(std::hypot(b.x - a.x, b.y - a.y));
    };
    const auto mirrored = [](const ChartPoint& p, const ChartPoint& q) {
        return ChartPoint{2 * p.x - q.x, 2 * p.y - q.y};
    };
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const ChartPoint& p1 = points[i];
        const ChartPoint& p2 = points[i + 1];
        const ChartPoint p0 = i > 0 ? points[i - 1] : mirrored(p1, p2);
        const ChartPoint p3 = i + 2 < points.size() ? points[i + 2] : mirrored(p2, p1);
        const double d1 = distance(p0, p1), d2 = distance(p1, p2), d3 = distance(p2, p3);
        BezierPiece piece{p1, p1, p2, p2};
        if (d2 > 0) {
            if (d1 > 0) {
                const double a = d1 * d1, b = d2 * d2, m = 2 * a + 3 * d1 * d2 + b, n = 3 * d1 * (d1 + d2);
                piece.control1 = {(a * p2.x - b * p0.x + m * p1.x) / n, (a * p2.y - b * p0.y + m * p1.y) / n};
            }
            if (d3 > 0) {
                const double a = d3 * d3, b = d2 * d2, m = 2 * a + 3 * d3 * d2 + b, n = 3 * d3 * (d3 + d2);
                piece.control2 = {(a * p1.x - b * p3.x + m * p2.x) / n, (a * p1.y - b * p3.y + m * p2.y) / n};
            }
        }
        // A time series never runs backwards: control points stay within
        // the piece's own span of x.
        const double lo = std::min(p1.x, p2.x), hi = std::max(p1.x, p2.x);
        piece.control1.x = std::clamp(piece.control1.x, lo, hi);
        piece.control2.x = std::clamp(piece.control2.x, lo, hi);
        pieces.push_back(piece);
    }
    return pieces;
}

}  // namespace zel
