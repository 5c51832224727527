#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// The unit temperatures are shown in; inside the system they are always °C.
enum class TempUnit : std::int64_t {
    celsius = 0,
    fahrenheit = 1,
};

std::optional<TempUnit> tempUnitFromRaw(std::int64_t raw);
inline std::int64_t rawValue(TempUnit unit) { return static_cast<std::int64_t>(unit); }

// Turns a reading in °C into what the user sees. A reading is shown only
// when it is plausible: above 0, finite and at most 150 °C; anything else
// converts to 0 and reads "N/A".
struct TempFormatter {
    TempUnit unit;

    explicit TempFormatter(TempUnit unit) : unit(unit) {}

    double convert(double celsius) const;
    std::string_view unitSuffix() const;
    // "46°C"
    std::string string(double celsius) const;
    // "46"
    std::string stringNoDegrees(double celsius) const;

    bool operator==(const TempFormatter&) const = default;
};

}  // namespace zel
