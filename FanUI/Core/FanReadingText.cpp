#include "FanUI/Core/FanReadingText.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "RemoteControl/Rounding.h"

namespace zel {

const FanReadingText FanReadingText::unavailable{"--", "Unavailable"};

namespace {

// Making an ICU formatter costs far more than formatting with it, and a
// panel formats its figures at every sample: one formatter per locale is
// kept for the life of the process. ICU formatters are not safe to share
// between threads while they format, hence the lock.
struct GroupingFormatters {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<icu::NumberFormat>, std::less<>> byLocale;
};

GroupingFormatters& groupingFormatters() {
    static auto* formatters = new GroupingFormatters;
    return *formatters;
}

icu::Locale groupingLocale(std::string_view locale) {
    icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    // Without a configured locale (the C or POSIX one) numbers still read
    // as an English-speaking user expects.
    if (locale.empty() && (std::string_view(where.getName()) == "en_US_POSIX" || where.isBogus() ||
                           std::string_view(where.getLanguage()).empty()))
        where = icu::Locale("en_US");
    return where;
}

}  // namespace

std::string formatGroupedInteger(std::int64_t value, std::string_view locale) {
    const icu::Locale where = groupingLocale(locale);
    auto& formatters = groupingFormatters();
    const std::lock_guard<std::mutex> hold(formatters.lock);
    auto found = formatters.byLocale.find(std::string_view(where.getName()));
    if (found == formatters.byLocale.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(where, status));
        if (U_FAILURE(status) || !format) return std::to_string(value);
        format->setGroupingUsed(true);
        format->setMaximumFractionDigits(0);
        found = formatters.byLocale.emplace(where.getName(), std::move(format)).first;
    }
    icu::UnicodeString text;
    found->second->format(static_cast<int64_t>(value), text);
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

std::optional<double> FanReadingText::tint(double celsius, bool paused) {
    if (paused || !isUsableCelsius(celsius)) return std::nullopt;
    return celsius;
}

FanReadingText FanReadingText::temperature(std::optional<double> celsius, bool fahrenheit) {
    if (!celsius || !isUsableCelsius(*celsius)) return unavailable;
    double value = *celsius;
    if (fahrenheit) value = value * 9 / 5 + 32;
    std::string text = std::to_string(roundToInteger(value)) + "°";
    return {text, text};
}

}  // namespace zel
