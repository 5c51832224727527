#include "ZelCore/Sensors/NaturalOrder.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>

namespace zel {

namespace {

// The root order, not the process locale's: under LANG=C the locale is
// "en_US_POSIX", whose order puts every capital before every small letter.
std::unique_ptr<icu::Collator> makeCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator->setStrength(icu::Collator::TERTIARY);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

}  // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) {
    // A collator is not meant to be shared between threads; each keeps its own.
    thread_local const std::unique_ptr<icu::Collator> collator = makeCollator();
    if (collator) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result =
            collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_SUCCESS(status)) return result;
    }
    // Without collation data, plain order is still a total order.
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace zel
