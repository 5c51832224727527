#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// A whole number with the grouping of a locale ("1,800" in en_US). An empty
// locale name means the user's current locale.
std::string formatGroupedInteger(std::int64_t value, std::string_view locale = {});

// How a reading reaches the screen: what is drawn and what assistive
// technologies speak for it. Both are shown verbatim, never translated.
struct FanReadingText {
    std::string display;
    std::string spoken;

    static constexpr std::string_view placeholder = "--";
    static const FanReadingText unavailable;

    // The speed with the locale's grouping; no range test.
    static FanReadingText rpm(std::optional<std::int64_t> value, std::string_view locale = {});
    // Usable only when finite, above 0 and at most 150 °C; whole degrees
    // (halves away from zero) followed by "°", no unit letter.
    static FanReadingText temperature(std::optional<double> celsius, bool fahrenheit);
    static bool isUsableCelsius(double celsius);
    // The temperature a reading is coloured by: none for an unusable one, and
    // none for the last reading of a machine that stopped answering, which
    // nothing says is current (drawn in the secondary colour instead).
    static std::optional<double> tint(double celsius, bool paused = false);

    // True when the element needs a spoken label of its own.
    bool needsSpokenLabel() const { return display != spoken; }

    bool operator==(const FanReadingText&) const = default;
};

}  // namespace zel
