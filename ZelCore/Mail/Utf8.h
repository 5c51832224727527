#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::utf8 {

// The code points of `text`, or nothing when it is not well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF are not).
std::optional<std::u32string> decode(std::string_view text);

inline bool isValid(std::string_view text) { return decode(text).has_value(); }

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string repaired(std::string_view text);

// Unicode White_Space: spaces, tabs and every line break (LF, VT, FF, CR,
// NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR).
bool isWhitespace(char32_t c);

}  // namespace zel::utf8
