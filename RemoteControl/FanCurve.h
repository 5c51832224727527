#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/ControlValues.h"

namespace zel {

struct FanCurvePoint {
    double temperatureCelsius = 0;
    int64_t percent = 0;  // 0 is the fan's minimum RPM, 100 its maximum

    bool operator==(const FanCurvePoint&) const = default;
};

// When a curve applies. `unsupported` stands for any text this version does
// not know; it never applies and is never offered as a choice.
enum class CoolingPowerSource { both, powerAdapter, battery, unsupported };

template <>
struct EnumTexts<CoolingPowerSource> {
    static constexpr std::array<std::string_view, 4> texts{"both", "powerAdapter", "battery", "unsupported"};
    static constexpr std::optional<CoolingPowerSource> unknown = CoolingPowerSource::unsupported;
};

// The choices offered to the user, in this order.
inline constexpr std::array<CoolingPowerSource, 3> coolingPowerSourceAllCases{
    CoolingPowerSource::both, CoolingPowerSource::powerAdapter, CoolingPowerSource::battery};

bool includes(CoolingPowerSource source, bool battery);

// A temperature-to-percent curve for one sensor: 2 to 16 points joined by
// straight lines, in rising temperature order.
struct FanCurve {
    static constexpr size_t minimumPoints = 2;
    static constexpr size_t maximumPoints = 16;

    Uuid id{};
    std::string name{};
    std::string sensor{};            // a sensor selector id
    std::optional<int64_t> fanID{};  // absent: every fan
    bool enabled = false;
    std::optional<CoolingPowerSource> powerSource{};  // absent: both
    std::vector<FanCurvePoint> points{};

    bool operator==(const FanCurve&) const = default;

    bool containsUnsupportedValue() const;

    // Throws ControlFailure with the code of the first failing check:
    // "unsupported_value", "invalid_curve" or "invalid_curve_points".
    void validate(const std::vector<FanCapability>& fans, const std::vector<std::string>& sensors) const;

    // The requested output as a fraction 0 to 1; full output (1.0) when there
    // is no usable temperature or the points cannot be trusted.
    double normalizedPercent(std::optional<double> temperature) const;

    // Editing operations never fail: a request they cannot honour leaves the
    // curve as it was.
    void movePoint(int64_t index, double temperature, double percent);
    bool canInsertPoint() const;
    void insertPoint();
    // Adds `count` points on the curve's own lines, so what it evaluates to
    // does not change; false (and nothing changed) when they do not fit.
    bool addShapePreservingPoints(int64_t count);

private:
    // The invariants of a usable curve: 2 to 16 points, temperatures finite
    // and within 0 to 120, percents within 0 to 100, each point at least
    // 1 °C above and not below the percent of the one before.
    bool pointsAreValid() const;
};

}  // namespace zel
