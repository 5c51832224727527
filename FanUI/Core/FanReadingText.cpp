#include "FanUI/Core/FanReadingText.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "RemoteControl/Rounding.h"

namespace zel {

const FanReadingText FanReadingText::unavailable{"--", "Unavailable"};

std::string formatGroupedInteger(std::int64_t value, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    // Without a configured locale (the C or POSIX one) numbers still read
    // as an English-speaking user expects.
    if (locale.empty() && (std::string_view(where.getName()) == "en_US_POSIX" || where.isBogus() ||
                           std::string_view(where.getLanguage()).empty()))
        where = icu::Locale("en_US");
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(where, status));
    if (U_FAILURE(status) || !format) return std::to_string(value);
    format->setGroupingUsed(true);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(value), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

FanReadingText FanReadingText::rpm(std::optional<std::int64_t> value, std::string_view locale) {
    if (!value) return unavailable;
    std::string text = formatGroupedInteger(*value, locale);
    return {text, text};
}

bool FanReadingText::isUsableCelsius(double celsius) { return std::isfinite(celsius) && celsius > 0 && celsius <= 150; }

FanReadingText FanReadingText::temperature(std::optional<double> celsius, bool fahrenheit) {
    if (!celsius || !isUsableCelsius(*celsius)) return unavailable;
    double value = *celsius;
    if (fahrenheit) value = value * 9 / 5 + 32;
    std::string text = std::to_string(roundToInteger(value)) + "°";
    return {text, text};
}

}  // namespace zel
