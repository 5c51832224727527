/*
 * Test helpers for the IPC message types: a bit-exact comparison of Values and Dictionaries, a
 * sample Dictionary holding every kind of value with its edge cases, and a byte builder for
 * hand-made frames. The two identical overloads call each other to descend through arrays and
 * dictionaries. Only doubles are compared by their bits; other values fall back to operator==.
 * Body appends integers little-endian, so message() and frame() give raw bytes that can be fed
 * straight to a decoder.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/IPC/Message.h"

namespace zel::ipc::test {

// Equality that tells NaNs apart by their bits, as the wire must.
inline bool identical(const Value& a, const Value& b);

inline bool identical(const Dictionary& a, const Dictionary& b) {
    if (a.size() != b.size()) return false;
    // Both dictionaries are walked in step, so entries are compared pair by pair in iteration
    // order; the size check above keeps ib in range.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || !identical(ia->second, ib->second)) return false;
    return true;
}

inline bool identical(const Value& a, const Value& b) {
    if (a.type() != b.type()) return false;
    // Comparing bit patterns makes 0.0 and -0.0 differ. It also makes two NaNs equal exactly when
    // their bits match, where == would call every NaN unequal.
    if (const double* x = a.as<double>()) return std::bit_cast<uint64_t>(*x) == std::bit_cast<uint64_t>(*b.as<double>());
    if (const Array* x = a.as<Array>()) {
        const Array& y = *b.as<Array>();
        if (x->size() != y.size()) return false;
        for (size_t i = 0; i < x->size(); ++i)
            if (!identical((*x)[i], y[i])) return false;
        return true;
    }
    if (const Dictionary* x = a.as<Dictionary>()) return identical(*x, *b.as<Dictionary>());
    return a == b;
}

// One of everything the wire carries, edges included.
inline Dictionary everyType() {
    Data bytes;
    // All 256 byte values, 0 through 255, so a byte dropped or changed in transit shows up.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
    Dictionary inner;
    inner.set("list", Array{Value(true), Value(2.5)});
    Dictionary middle;
    middle.set("inner", inner);

    Dictionary d;
    d.setBool("true", true).setBool("false", false);
    d.setInt64("int64Min", std::numeric_limits<int64_t>::min()).setInt64("minusOne", -1);
    d.setUInt64("uint64Max", std::numeric_limits<uint64_t>::max()).setUInt64("unsignedZero", 0);
    d.setDouble("quietNaN", std::bit_cast<double>(uint64_t{0x7FF8000000000123}));
    d.setDouble("negativeNaN", std::bit_cast<double>(uint64_t{0xFFF8000000000000}));
    d.setDouble("signallingNaN", std::bit_cast<double>(uint64_t{0x7FF0000000000001}));
    d.setDouble("infinity", std::numeric_limits<double>::infinity());
    d.setDouble("minusInfinity", -std::numeric_limits<double>::infinity());
    d.setDouble("minusZero", -0.0).setDouble("tiny", std::numeric_limits<double>::denorm_min());
    // The explicit length keeps the embedded NUL and the bytes after it, which construction from a
    // C string would cut off.
    d.setString("text", std::string("h\xC3\xA9llo\0world", 12)).setString("emptyText", "");
    d.set("data", bytes).set("emptyData", Data{});
    d.set("mixed", Array{Value(uint64_t{1}), Value(int64_t{1}), Value("1"), Value(Data{1}), Value(Array{}),
                         Value(Dictionary{})});
    d.set("nested", middle);
    // An empty key, so a key of length zero goes over the wire too.
    d.setString("", "empty key");
    return d;
}

// A body built byte by byte, for frames no encoder would write.
struct Body {
    std::vector<uint8_t> bytes;
    Body& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Body& u32(uint32_t v) {
        // Least significant byte first: 0x01020304 is appended as 04 03 02 01.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Body& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Body& key(std::string_view k) {
        u32(static_cast<uint32_t>(k.size()));
        bytes.insert(bytes.end(), k.begin(), k.end());
        return *this;
    }
    // A message header and a body dictionary of `entries` entries.
    static Body message(uint32_t entries) { return Body().u8(1).u64(0).u8(8).u32(entries); }
    // With its length prefix.
    std::vector<uint8_t> frame() const {
        Body f;
        // The prefix counts the body only, not its own four bytes: a 10-byte body gives a 14-byte
        // frame starting 0A 00 00 00.
        f.u32(static_cast<uint32_t>(bytes.size()));
        f.bytes.insert(f.bytes.end(), bytes.begin(), bytes.end());
        return f.bytes;
    }
};

}  // namespace zel::ipc::test
