/*
 * Turns raw SMC value bytes into numbers and fan speeds into bytes. decode() scans a table of
 * layouts, each pairing a four-character type with a byte count and a reader. The readers build
 * integers with the two helpers, then scale them. encodeRPM() runs the other way, for the two
 * fan-speed types only.
 */
#include "SMCKit/SMCCodec.h"

#include <bit>
#include <cstring>

namespace zel::SMCCodec {

namespace {

// Reads the first `count` bytes as an unsigned big-endian number: bytes 01 02 give 1*256 + 2 =
// 258. The caller makes sure `count` bytes exist.
uint64_t bigEndian(std::span<const uint8_t> bytes, size_t count) {
    uint64_t n = 0;
    for (size_t i = 0; i < count; ++i) n = n * 256 + bytes[i];
    return n;
}

// Two's complement over `count` bytes: for 2 bytes, FF 80 gives raw 0xFF80 with the 0x8000 bit
// set, so 0xFF80 - 0x10000 = -128, and "sp78" then gives -128/256 = -0.5.
int64_t signedBigEndian(std::span<const uint8_t> bytes, size_t count) {
    const uint64_t raw = bigEndian(bytes, count);
    const uint64_t sign = uint64_t{1} << (count * 8 - 1);
    return raw & sign ? static_cast<int64_t>(raw) - static_cast<int64_t>(sign << 1) : static_cast<int64_t>(raw);
}

// One readable type: its name, the least bytes it needs, and how those bytes become a number.
struct Layout {
    std::string_view type;
    size_t size;
    double (*read)(std::span<const uint8_t>);
};

const Layout layouts[] = {
    {floatType, 4,
     [](std::span<const uint8_t> b) {
         // Unlike every other layout, the float is assembled least significant byte first.
         const uint32_t bits = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
         return static_cast<double>(std::bit_cast<float>(bits));
     }},
    {fixedPointRPMType, 2, [](std::span<const uint8_t> b) { return static_cast<double>(bigEndian(b, 2)) / 4.0; }},
    {"fp88", 2, [](std::span<const uint8_t> b) { return static_cast<double>(bigEndian(b, 2)) / 256.0; }},
    {"sp78", 2, [](std::span<const uint8_t> b) { return static_cast<double>(signedBigEndian(b, 2)) / 256.0; }},
    {"sp87", 2, [](std::span<const uint8_t> b) { return static_cast<double>(signedBigEndian(b, 2)) / 128.0; }},
    {"sp96", 2, [](std::span<const uint8_t> b) { return static_cast<double>(signedBigEndian(b, 2)) / 64.0; }},
    {"sp5a", 2, [](std::span<const uint8_t> b) { return static_cast<double>(signedBigEndian(b, 2)) / 1024.0; }},
    {"ui8 ", 1, [](std::span<const uint8_t> b) { return static_cast<double>(b[0]); }},
    {"flag", 1, [](std::span<const uint8_t> b) { return static_cast<double>(b[0]); }},
    {"ui16", 2, [](std::span<const uint8_t> b) { return static_cast<double>(bigEndian(b, 2)); }},
    {"ui32", 4, [](std::span<const uint8_t> b) { return static_cast<double>(bigEndian(b, 4)); }},
    {"si8 ", 1, [](std::span<const uint8_t> b) { return static_cast<double>(static_cast<int8_t>(b[0])); }},
    {"si16", 2, [](std::span<const uint8_t> b) { return static_cast<double>(signedBigEndian(b, 2)); }},
    {"ioft", 8,
     [](std::span<const uint8_t> b) {
         uint64_t n = 0;
         // Counts down from index 7, so this too is read little-endian: bytes 00 00 01 00 00 00 00
         // 00 give 65536, which is 1.0.
         for (size_t i = 8; i-- > 0;) n = n * 256 + b[i];
         return static_cast<double>(n) / 65536.0;
     }},
};

}  // namespace

// The first layout whose name equals `type` decides. Bytes beyond its size are ignored, and a
// short span gives no value.
std::optional<double> decode(std::string_view type, std::span<const uint8_t> bytes) {
    for (const auto& layout : layouts) {
        if (layout.type != type) continue;
        if (bytes.size() < layout.size) return std::nullopt;
        return layout.read(bytes);
    }
    return std::nullopt;
}

// In the fixed-point form a speed is stored as a quarter-RPM count: 1000 becomes 4000 = 0x0FA0,
// sent as 0F A0.
std::vector<uint8_t> encodeRPM(int64_t rpm, bool useFloat) {
    if (useFloat) {
        // The speed is rounded to float, then its bits go out low byte first, matching the float
        // reader above.
        const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(rpm));
        return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                static_cast<uint8_t>(bits >> 24)};
    }
    if (rpm < 0) return {0x00, 0x00};
    // rpm * 4 cannot overflow once rpm is known to be at most 16383.
    if (rpm > 65535 / 4) return {0xFF, 0xFF};
    const int64_t v = rpm * 4;
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
}

}  // namespace zel::SMCCodec
