/*
 * Checks the simulator's value codec against fixed byte tables. For each SMC type, encoding a
 * value must give its bytes, both this codec and the SMC client's decoder must read those bytes
 * back to the same value, and sizeOf must match their length. It also checks that values past a
 * type's range clamp to its extreme encodings, and that unknown types, short input and non-finite
 * values give none. Hex text must round-trip.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MachineSim/Core/ValueCodec.h"
#include "SMCKit/SMCCodec.h"

using namespace zel::machine::sim;

namespace {

// A type name of four characters, trailing space included, a value, and the bytes it must encode
// to.
struct Case {
    const char* type;
    double value;
    std::vector<uint8_t> bytes;
};

// Each value is exact in its type, so encoding, our decoding and the SMC
// client's decoding must all agree on it.
const Case kExact[] = {
    {"flt ", 2000.0, {0x00, 0x00, 0xFA, 0x44}},
    {"flt ", -1.5, {0x00, 0x00, 0xC0, 0xBF}},
    {"fpe2", 2000.0, {0x1F, 0x40}},
    {"fpe2", 1200.25, {0x12, 0xC1}},
    {"fp88", 31.25, {0x1F, 0x40}},
    {"sp78", 42.5, {0x2A, 0x80}},
    {"sp78", -1.0, {0xFF, 0x00}},
    {"sp87", 1.0, {0x00, 0x80}},
    {"sp96", -1.0, {0xFF, 0xC0}},
    {"sp5a", 1.0, {0x04, 0x00}},
    {"ui8 ", 255.0, {0xFF}},
    {"flag", 1.0, {0x01}},
    {"ui16", 4660.0, {0x12, 0x34}},
    {"ui32", 1234.0, {0x00, 0x00, 0x04, 0xD2}},
    {"si8 ", -1.0, {0xFF}},
    {"si16", -32768.0, {0x80, 0x00}},
    {"ioft", 2.0, {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

}  // namespace

TEST(MachineSimValueCodec, EncodesWhatTheClientDecodes) {
    for (const auto& c : kExact) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value));
        EXPECT_EQ(codec::encode(c.type, c.value), c.bytes);
        EXPECT_EQ(codec::decode(c.type, c.bytes), c.value);
        EXPECT_EQ(zel::SMCCodec::decode(c.type, c.bytes), c.value);
        EXPECT_EQ(codec::sizeOf(c.type), c.bytes.size());
    }
}

TEST(MachineSimValueCodec, SaturatesAtTheEndsOfEachType) {
    // Values beyond a type's range give its end byte patterns rather than none; a value between
    // steps takes the nearest.
    const Case cases[] = {
        {"fpe2", 16384.0, {0xFF, 0xFF}}, {"fpe2", -5.0, {0x00, 0x00}},   {"sp78", 200.0, {0x7F, 0xFF}},
        {"sp78", -200.0, {0x80, 0x00}},  {"ui8 ", 300.0, {0xFF}},        {"si8 ", -300.0, {0x80}},
        {"ui16", -1.0, {0x00, 0x00}},    {"fpe2", 2000.1, {0x1F, 0x40}},  // rounds to the nearest step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value));
        EXPECT_EQ(codec::encode(c.type, c.value), c.bytes);
    }
}

TEST(MachineSimValueCodec, RefusesUnknownTypesShortInputAndNonFiniteValues) {
    // Type names are matched exactly: case matters, and so does the trailing space.
    EXPECT_EQ(codec::encode("FLT ", 1), std::nullopt);
    EXPECT_EQ(codec::encode("flt", 1), std::nullopt);
    EXPECT_EQ(codec::encode("flt ", NAN), std::nullopt);
    EXPECT_EQ(codec::encode("sp78", INFINITY), std::nullopt);
    // A type the codec does not handle has no size.
    EXPECT_EQ(codec::sizeOf("ch8*"), std::nullopt);
    const std::vector<uint8_t> three{0x00, 0x00, 0xFA};
    // One byte short of a four-byte type.
    EXPECT_EQ(codec::decode("flt ", three), std::nullopt);
    EXPECT_EQ(codec::decode("ui8 ", {}), std::nullopt);
}

TEST(MachineSimValueCodec, HexRoundTripsAndRejectsMalformedText) {
    const std::vector<uint8_t> bytes{0x00, 0xfa, 0x44, 0x1F};
    // hex always writes lowercase pairs with nothing between them.
    EXPECT_EQ(codec::hex(bytes), "00fa441f");
    EXPECT_EQ(codec::parseHex("00FA441f"), bytes);
    EXPECT_EQ(codec::parseHex("00 fa 44 1f"), bytes);
    EXPECT_EQ(codec::parseHex(""), std::vector<uint8_t>{});
    EXPECT_EQ(codec::parseHex("0"), std::nullopt);
    EXPECT_EQ(codec::parseHex("0g"), std::nullopt);
    // Spaces may separate pairs but not split one; empty text is no bytes, and an odd digit count
    // is refused.
    EXPECT_EQ(codec::parseHex("0 0"), std::nullopt);
}
