/*
 * Tests SMCCodec in both directions. decode turns an SMC type code and the bytes read for a key
 * into a number, or into nullopt when the type is unknown or the bytes are too few. encodeRPM
 * turns a fan speed into the bytes a fan key takes, in a fixed-point or a float form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SMCKit/SMCCodec.h"

using namespace zel;

namespace {
struct DecodeCase {
    const char* type;
    std::vector<uint8_t> bytes;
    std::optional<double> expected;
};
}  // namespace

TEST(SMCCodec, DecodesEveryKnownTypeFromItsFirstBytes) {
    // Worked numbers: fpe2 reads 0x1F40 as 8000 and divides by 4 to get 2000, while fp88 divides
    // the same 8000 by 256 to get 31.25. "flt " is a little-endian float, so 00 00 FA 44 is 2000.
    // Type codes must match exactly, case and trailing space included.
    const DecodeCase cases[] = {
        {"fpe2", {0x1F, 0x40}, 2000.0},
        {"fp88", {0x1F, 0x40}, 31.25},
        {"sp78", {0xFF, 0x00}, -1.0},
        {"sp78", {0x2A, 0x80}, 42.5},
        {"sp78", {0x2A, 0x80, 0xEE}, 42.5},  // extra bytes are ignored
        {"sp87", {0x00, 0x80}, 1.0},
        {"sp96", {0xFF, 0xC0}, -1.0},
        {"sp5a", {0x04, 0x00}, 1.0},
        {"flt ", {0x00, 0x00, 0xFA, 0x44}, 2000.0},
        {"flt ", {0x00, 0x00, 0xFA}, std::nullopt},
        {"si8 ", {0xFF}, -1.0},
        {"ui8 ", {0xFF}, 255.0},
        {"flag", {0x01}, 1.0},
        {"ui16", {0x12, 0x34}, 4660.0},
        {"si16", {0x80, 0x00}, -32768.0},
        {"ui32", {0x00, 0x00, 0x04, 0xD2}, 1234.0},
        {"ioft", {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, 2.0},
        {"FLT ", {0x00, 0x00, 0xFA, 0x44}, std::nullopt},
        {"flt", {0x00, 0x00, 0xFA, 0x44}, std::nullopt},
        {"ch8*", {0x41}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(SMCCodec::decode(c.type, c.bytes), c.expected);
    }
    for (const char* type : {"flt ", "fpe2", "fp88", "sp78", "sp87", "sp96", "sp5a", "ui8 ", "flag", "ui16",
                             "ui32", "si8 ", "si16", "ioft"}) {
        // Every known type refuses an empty byte list rather than reading past it.
        EXPECT_EQ(SMCCodec::decode(type, {}), std::nullopt) << type;
    }
}

TEST(SMCCodec, EncodesFanSpeedsInBothForms) {
    struct Case {
        int64_t rpm;
        bool useFloat;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {2000, false, {0x1F, 0x40}},
        {-5, false, {0x00, 0x00}},
        {16383, false, {0xFF, 0xFC}},
        {16384, false, {0xFF, 0xFF}},
        {std::numeric_limits<int64_t>::max(), false, {0xFF, 0xFF}},
        {2000, true, {0x00, 0x00, 0xFA, 0x44}},
        {0, true, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rpm);
        EXPECT_EQ(SMCCodec::encodeRPM(c.rpm, c.useFloat), c.bytes);
    }
    // Round trip through the reader the fan keys use.
    EXPECT_EQ(SMCCodec::decode("flt ", SMCCodec::encodeRPM(5500, true)), 5500.0);
    EXPECT_EQ(SMCCodec::decode("fpe2", SMCCodec::encodeRPM(5500, false)), 5500.0);
}
