#pragma once

#include <cstddef>
#include <string_view>

namespace zel {

// Names typed by users are measured the way users see them.

// True when nothing is left once white space and line breaks (any Unicode
// white space) are trimmed from both ends.
bool isBlankText(std::string_view utf8);

// The number of user-perceived characters (extended grapheme clusters), so
// an emoji with modifiers or a letter with combining marks counts once.
size_t userCharacterCount(std::string_view utf8);

// A name of a curve or profile: not blank, and at most 64 user-perceived
// characters counted untrimmed.
bool isUsableName(std::string_view name);

}  // namespace zel
