/*
 * Judges user-typed UTF-8 text by what users see: blankness comes from decoded scalars, length
 * from ICU grapheme cluster breaks, and isUsableName joins both into one naming rule.
 */
#include "RemoteControl/UserText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "Platform/Foundation/Utf8.h"

namespace zel {

bool isBlankText(std::string_view text) {
    // Ill-formed text is never blank.
    const auto scalars = utf8::decode(text);
    // Empty but well-formed text counts as blank, because all_of holds on an empty range.
    return scalars && std::all_of(scalars->begin(), scalars->end(), utf8::isWhitespace);
}

size_t userCharacterCount(std::string_view utf8) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) throw std::runtime_error("no grapheme break rules available");
    characters->setText(text);
    size_t count = 0;
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

bool isUsableName(std::string_view name) {
    constexpr size_t longestName = 64;
    return !isBlankText(name) && userCharacterCount(name) <= longestName;
}

}  // namespace zel
