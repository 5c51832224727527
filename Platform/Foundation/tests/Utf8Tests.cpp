/*
 * Tests utf8::repaired, isValid, decode and isWhitespace. Hand-written cases come first. Repair is
 * then compared with ICU across every input of one or two bytes and a large set of edge-byte
 * inputs, and whitespace with ICU's property across all code points. Validity must always agree
 * with repair leaving the input unchanged.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <vector>

#include "Platform/Foundation/Utf8.h"

using namespace zel;

namespace {

// The three bytes that repair puts in place of each ill-formed subpart.
const std::string fffd = "\xEF\xBF\xBD";

// Writes each byte as two upper-case hex digits and a space. The 4-byte buffer holds those three
// characters plus the terminator.
std::string hex(std::string_view bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        out += buffer;
    }
    return out;
}

// ICU's own conversion, which replaces maximal ill-formed subparts too.
std::string icuRepaired(std::string_view bytes) {
    std::string out;
    // The size narrows to int32_t, which the inputs here, of at most a few dozen bytes, never
    // approach.
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

}  // namespace

TEST(Utf8, RepairGivesOneReplacementPerMaximalIllFormedSubpart) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"well-formed text is kept byte for byte", "Zel \xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80",
         "Zel \xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"},
        {"a NUL is text", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a lone continuation byte", "a\x80z", "a" + fffd + "z"},
        {"bytes that never start a sequence", "\xC0\xAF\xC1\xF5\xFF", fffd + fffd + fffd + fffd + fffd},
        {"a cut-off sequence is one replacement", "\xE2\x82" "A", fffd + "A"},
        {"cut off at the end", "A\xF0\x9F\x98", "A" + fffd},
        {"cut off by the next sequence", "\xE2\x82\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},
        {"an overlong form: each byte", "\xE0\x80\x80", fffd + fffd + fffd},
        {"a surrogate: each byte", "\xED\xA0\x80" "A", fffd + fffd + fffd + "A"},
        {"past U+10FFFF: each byte", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"a continuation after a whole sequence", "\xC3\xA9\x80", "\xC3\xA9" + fffd},
        {"the standard's mixed example", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
         "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8::repaired(c.bytes), c.expected);
        // Input is valid exactly when repair leaves it unchanged, and decode succeeds in just the
        // same cases.
        EXPECT_EQ(utf8::isValid(c.bytes), c.bytes == c.expected);
        EXPECT_EQ(utf8::decode(c.bytes).has_value(), c.bytes == c.expected);
    }
}

TEST(Utf8, DecodingIsStrictAtEveryBoundary) {
    struct Case {
        std::string bytes;
        std::optional<std::u32string> scalars;
    };
    // Each well-formed case lists the scalars decode must give, and nullopt marks input it must
    // refuse. isValid must agree with decode on every case.
    const Case cases[] = {
        {"", U""},
        {"\x7F", U"\x7F"},
        {"\xC2\x80", U"\x80"},
        {"\xDF\xBF", U"\x7FF"},
        {"\xE0\xA0\x80", U"\x800"},
        {"\xED\x9F\xBF", U"\xD7FF"},
        {"\xEE\x80\x80", U"\xE000"},
        {"\xEF\xBF\xBF", U"\xFFFF"},
        {"\xF0\x90\x80\x80", U"\x10000"},
        {"\xF4\x8F\xBF\xBF", U"\x10FFFF"},
        {"a\xC3\xA9", U"a\xE9"},
        {"\xff", std::nullopt},
        {"ab\x80", std::nullopt},
        {"\xC0\xAF", std::nullopt},       // overlong "/"
        {"\xE0\x9F\xBF", std::nullopt},   // overlong
        {"\xF0\x8F\xBF\xBF", std::nullopt},  // overlong
        {"\xE2\x82", std::nullopt},       // cut off
        {"\xED\xA0\x80", std::nullopt},   // surrogate
        {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::decode(c.bytes), c.scalars) << hex(c.bytes);
        EXPECT_EQ(utf8::isValid(c.bytes), c.scalars.has_value()) << hex(c.bytes);
    }
}

// Every one- and two-byte input, and every input of up to four bytes drawn
// from the bytes where the rules change, repairs as ICU's decoder does.
TEST(Utf8, RepairAgreesWithIcu) {
    // The total is 256 single bytes, 65536 pairs, and 25^3 + 25^4 = 406250 edge combinations:
    // 472042 inputs in all.
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        inputs.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                   0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    for (unsigned char a : edges)
        for (unsigned char b : edges)
            for (unsigned char c : edges) {
                inputs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                for (unsigned char d : edges)
                    inputs.push_back(
                        {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
            }
    int mismatches = 0;
    for (const std::string& input : inputs) {
        const std::string expected = icuRepaired(input);
        // The check also requires isValid to match whether ICU's repair left the input unchanged.
        if (utf8::repaired(input) != expected || utf8::isValid(input) != (expected == input)) {
            ADD_FAILURE() << hex(input);
            // Stops after ten failures so that a broken repair does not flood the output.
            if (++mismatches == 10) return;
        }
    }
}

TEST(Utf8, WhitespaceIsExactlyUnicodesWhiteSpaceProperty) {
    // Covers every value up to U+10FFFF, surrogates included, and stops at the first mismatch.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (utf8::isWhitespace(c) != static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
            return;
        }
    }
}
