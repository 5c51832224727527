/*
 * Decodes UTF-8 strictly and re-encodes it. decodeOne reads one well-formed sequence. decode turns
 * a whole string into code points and fails at the first bad sequence. repaired re-encodes each
 * sequence through append, putting U+FFFD in place of each broken one. isWhitespace classifies a
 * single decoded code point.
 */
#include "ZelCore/Mail/Utf8.h"

namespace zel::utf8 {
namespace {

// Length of the well-formed sequence at the start of `text` and its code
// point, or 0 when the first byte does not start one.
size_t decodeOne(std::string_view text, char32_t& out) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t length;
    char32_t c;
    char32_t lowest;
    // The high bits of the lead byte give the sequence length, and `lowest` is the smallest code
    // point that really needs that many bytes, so shorter (overlong) spellings are caught below.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, lowest = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, lowest = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is ill-formed, so nothing is read past the end.
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // Example: C1 BF takes the two-byte branch and builds (0x01 << 6) | 0x3F = 0x7F, which is
    // below 0x80 and so is rejected as overlong.
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return length;
}

// Receives only values from decodeOne or U+FFFD, so it never meets a surrogate or a value past
// U+10FFFF.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    // Each code point takes at least one byte, so the input length bounds the output size.
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c;
        const size_t length = decodeOne(text, c);
        // Empty input yields an empty string, not nullopt.
        if (length == 0) return std::nullopt;
        out += c;
        text.remove_prefix(length);
    }
    return out;
}

std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c;
        size_t length = decodeOne(text, c);
        if (length == 0) {
            c = U'\uFFFD';
            // A lead byte and the continuation bytes after it are one broken
            // sequence and give one replacement; any other byte gives its own.
            const unsigned char lead = static_cast<unsigned char>(text[0]);
            length = 1;
            if (lead >= 0xC2 && lead <= 0xF4) {
                // Example: a truncated E2 82 at the end gives one U+FFFD for both bytes, while a
                // lone FF, which is outside the lead range, gives one replacement for itself.
                while (length < text.size() && length < 4 &&
                       (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
                    ++length;
            }
        }
        append(out, c);
        text.remove_prefix(length);
    }
    return out;
}

bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace zel::utf8
