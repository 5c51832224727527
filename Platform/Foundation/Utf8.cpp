/*
 * Decodes, validates and repairs UTF-8 through one step function, next. It reads the sequence at
 * the front of the bytes and gives its length and scalar, or the length of the ill-formed part
 * there. decode and isValid stop at the first ill-formed part. repaired copies each well-formed
 * sequence and writes one U+FFFD for each ill-formed part, then moves on by that part's length.
 */
#include "Platform/Foundation/Utf8.h"

namespace zel::utf8 {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// What `bytes` (not empty) starts with: a well-formed sequence, or the
// maximal ill-formed subpart there.
struct Sequence {
    size_t length;
    std::optional<char32_t> scalar;  // absent when ill-formed
};

Sequence next(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    // A byte below 0x80 is a whole sequence by itself.
    if (lead < 0x80) return {1, lead};
    size_t length;
    char32_t scalar;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, scalar = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, scalar = lead & 0x07;
    } else {
        // Leads 0x80–0xC1 and 0xF5–0xFF start no sequence, so one byte is ill-formed.
        return {1, std::nullopt};
    }
    // Narrowing the second byte's range by lead rules out overlong forms,
    // surrogates and values past U+10FFFF before they are read whole.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    for (size_t i = 1; i < length; ++i) {
        // Stops at the first byte that is missing or out of range, so the ill-formed part is the
        // bytes before it. E.g. E2 82 41 gives length 2: repaired writes one U+FFFD for E2 82 and
        // reads 41 in the next step.
        if (i >= bytes.size() || byte(i) < low || byte(i) > high) return {i, std::nullopt};
        scalar = scalar << 6 | (byte(i) & 0x3F);
        // Only the first continuation byte is narrowed; the later ones take the full 80–BF range.
        low = 0x80, high = 0xBF;
    }
    return {length, scalar};
}

}  // namespace

std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count bounds the output.
    out.reserve(text.size());
    while (!text.empty()) {
        const Sequence s = next(text);
        if (!s.scalar) return std::nullopt;
        out += *s.scalar;
        text.remove_prefix(s.length);
    }
    return out;
}

bool isValid(std::string_view text) {
    while (!text.empty()) {
        const Sequence s = next(text);
        if (!s.scalar) return false;
        text.remove_prefix(s.length);
    }
    return true;
}

std::string repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence s = next(bytes);
        out += s.scalar ? bytes.substr(0, s.length) : replacementCharacter;
        bytes.remove_prefix(s.length);
    }
    return out;
}

bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace zel::utf8
