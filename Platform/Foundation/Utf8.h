#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::utf8 {

// The code points of `text`, or nothing when it is not well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF are not).
std::optional<std::u32string> decode(std::string_view text);

bool isValid(std::string_view text);

// `bytes` as well-formed UTF-8: each maximal ill-formed subpart (the longest
// start of a sequence that cannot be completed, else a single byte) becomes
// one U+FFFD, the usual practice, so broken text reads the same everywhere.
std::string repaired(std::string_view bytes);

// Unicode White_Space: spaces, tabs and every line break (LF, VT, FF, CR,
// NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR).
bool isWhitespace(char32_t c);

}  // namespace zel::utf8
