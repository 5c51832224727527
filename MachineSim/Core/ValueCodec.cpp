/*
 * Converts between numbers and the firmware's byte forms for each SMC data type listed in kForms,
 * where each entry gives the type's layout, its byte count and its scale. encode multiplies by the
 * scale, rounds, saturates to the type's range and writes the bytes: big-endian for fixed-point
 * and integer forms, little-endian for flt and ioft. decode reads those bytes back, extends the
 * sign where the form is signed and divides by the scale. hex and parseHex turn raw bytes into
 * operator text and back.
 */
#include "MachineSim/Core/ValueCodec.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace zel::machine::sim::codec {

namespace {

// How a type's bytes are read: an IEEE single, a scaled unsigned or signed big-endian integer, a
// plain integer, or the 8-byte little-endian ioft form.
enum class Layout { float32, fixedUnsigned, fixedSigned, integerUnsigned, integerSigned, ioFixed64 };

struct TypeForm {
    std::string_view type;
    Layout layout;
    uint32_t size;
    double scale;  // stored integer = value × scale
};

// Fixed-point names read "sign, integer bits, fraction bits": sp78 is signed
// with 7 integer and 8 fraction bits, so its scale is 2^8.
constexpr TypeForm kForms[] = {
    {"flt ", Layout::float32, 4, 1},         {"fpe2", Layout::fixedUnsigned, 2, 4},
    {"fp88", Layout::fixedUnsigned, 2, 256}, {"sp78", Layout::fixedSigned, 2, 256},
    {"sp87", Layout::fixedSigned, 2, 128},   {"sp96", Layout::fixedSigned, 2, 64},
    {"sp5a", Layout::fixedSigned, 2, 1024},  {"ui8 ", Layout::integerUnsigned, 1, 1},
    {"flag", Layout::integerUnsigned, 1, 1}, {"ui16", Layout::integerUnsigned, 2, 1},
    {"ui32", Layout::integerUnsigned, 4, 1}, {"si8 ", Layout::integerSigned, 1, 1},
    {"si16", Layout::integerSigned, 2, 1},   {"ioft", Layout::ioFixed64, 8, 65536},
};

// A linear search with an exact match, so trailing spaces count: "ui8 " is found, but "ui8" is
// not.
const TypeForm* formOf(std::string_view type) {
    for (const auto& f : kForms)
        if (f.type == type) return &f;
    return nullptr;
}

// Most significant byte first, keeping only the low `size` bytes: 0x1234 at size 2 gives 12 34.
std::vector<uint8_t> bigEndian(uint64_t v, uint32_t size) {
    std::vector<uint8_t> out(size);
    for (uint32_t i = 0; i < size; ++i) out[size - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// Reads the first `size` bytes, so the caller must make sure there are that many. decode checks
// this before it calls here.
uint64_t readBigEndian(std::span<const uint8_t> bytes, uint32_t size) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < size; ++i) v = (v << 8) | bytes[i];
    return v;
}

// std::round sends halves away from zero, and the clamp comes after rounding: 300.6 in 0 … 255
// becomes 255.
double clampRound(double v, double lo, double hi) { return std::fmin(std::fmax(std::round(v), lo), hi); }

}  // namespace

std::optional<uint32_t> sizeOf(std::string_view type) {
    const TypeForm* f = formOf(type);
    if (!f) return std::nullopt;
    return f->size;
}

std::optional<std::vector<uint8_t>> encode(std::string_view type, double value) {
    const TypeForm* f = formOf(type);
    // Non-finite values are refused for every form, flt included, so NaN never reaches the
    // rounding and integer casts below.
    if (!f || !std::isfinite(value)) return std::nullopt;
    const int bits = static_cast<int>(f->size * 8);
    switch (f->layout) {
        case Layout::float32: {
            // The value is narrowed to single precision first, then its bit pattern is stored
            // least significant byte first.
            const auto raw = std::bit_cast<uint32_t>(static_cast<float>(value));
            return std::vector<uint8_t>{static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8),
                                        static_cast<uint8_t>(raw >> 16), static_cast<uint8_t>(raw >> 24)};
        }
        case Layout::fixedUnsigned:
        case Layout::integerUnsigned: {
            // The largest stored integer is 2^bits − 1. For example, fp88 with 25.5 gives 25.5 ×
            // 256 = 6528 = 0x1980, so the bytes are 19 80. fpe2 with 1000 gives 1000 × 4 = 4000,
            // so the bytes are 0F A0.
            const double hi = std::ldexp(1.0, bits) - 1;
            return bigEndian(static_cast<uint64_t>(clampRound(value * f->scale, 0, hi)), f->size);
        }
        case Layout::fixedSigned:
        case Layout::integerSigned: {
            // The range is −2^(bits−1) … 2^(bits−1) − 1, which is −32768 … 32767 for sp78. For
            // example, −1.5 × 256 = −384 is cast to its two's-complement pattern, and bigEndian
            // keeps the low 16 bits: FE 80.
            const double hi = std::ldexp(1.0, bits - 1) - 1;
            const auto v = static_cast<int64_t>(clampRound(value * f->scale, -hi - 1, hi));
            return bigEndian(static_cast<uint64_t>(v), f->size);
        }
        case Layout::ioFixed64: {
            // Little-endian, unlike every other integer form.
            const auto v = static_cast<uint64_t>(clampRound(value * f->scale, 0, 0x1p63));
            std::vector<uint8_t> out(8);
            for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
            return out;
        }
    }
    // Reached only if the layout held a value outside the enum.
    return std::nullopt;
}

std::optional<double> decode(std::string_view type, std::span<const uint8_t> bytes) {
    const TypeForm* f = formOf(type);
    // Bytes past the type's size are ignored, so a longer buffer still decodes.
    if (!f || bytes.size() < f->size) return std::nullopt;
    switch (f->layout) {
        case Layout::float32: {
            const uint32_t raw =
                uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
            return static_cast<double>(std::bit_cast<float>(raw));
        }
        case Layout::fixedUnsigned:
        case Layout::integerUnsigned:
            // For example, fp88 bytes 19 80 give 6528 / 256 = 25.5.
            return static_cast<double>(readBigEndian(bytes, f->size)) / f->scale;
        case Layout::fixedSigned:
        case Layout::integerSigned: {
            const int bits = static_cast<int>(f->size * 8);
            int64_t v = static_cast<int64_t>(readBigEndian(bytes, f->size));
            // Sign extension by hand. For example, sp78 bytes FE 80 give 65152, which is at least
            // 32768, so 65152 − 65536 = −384, and −384 / 256 = −1.5.
            if (v >= (int64_t(1) << (bits - 1))) v -= int64_t(1) << bits;
            return static_cast<double>(v) / f->scale;
        }
        case Layout::ioFixed64: {
            uint64_t v = 0;
            // Walks from byte 7 down to byte 0, so byte 0 ends up least significant, matching
            // encode.
            for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
            return static_cast<double>(v) / f->scale;
        }
    }
    return std::nullopt;
}

// Two digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff".
std::string hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

// Spaces are skipped only where a byte would start, so the two digits of one byte must be
// adjacent: "0a ff" parses, but "0 aff" does not. Letters may be either case. Empty or all-space
// text gives an empty vector, not absent.
std::optional<std::vector<uint8_t>> parseHex(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // A lone trailing digit, as in "abc", makes the whole text absent.
        if (i + 1 >= text.size()) return std::nullopt;
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
        i += 2;
    }
    return out;
}

}  // namespace zel::machine::sim::codec
