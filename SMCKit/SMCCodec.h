#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zel::SMCCodec {

// The data type of fan keys that take floating-point speeds (4-byte
// little-endian); the others take "fpe2" fixed point.
inline constexpr std::string_view floatType = "flt ";
inline constexpr std::string_view fixedPointRPMType = "fpe2";

// The number an SMC value of data type `type` (four characters, compared
// exactly) stands for; absent for an unknown type or too few bytes.
std::optional<double> decode(std::string_view type, std::span<const uint8_t> bytes);

// The bytes of a fan speed: 4-byte little-endian float, or the 2-byte
// big-endian "fpe2" fixed point (negative speeds give 0, overflow FF FF).
std::vector<uint8_t> encodeRPM(int64_t rpm, bool useFloat);

}  // namespace zel::SMCCodec
