#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The simulated firmware's own encoding of the values it serves: the other
// side of the wire from the SMC client, written separately so that each side
// checks the other.
namespace zel::machine::sim::codec {

// The natural byte count of a numeric data type, absent for a type the
// firmware has no numeric form for (such keys are stored as raw bytes).
std::optional<uint32_t> sizeOf(std::string_view type);

// The bytes of `value` in `type`. Out-of-range values saturate at the ends
// of the type's range; absent for an unknown type or a non-finite value.
std::optional<std::vector<uint8_t>> encode(std::string_view type, double value);

// The number `bytes` stand for in `type`; absent for an unknown type or too
// few bytes.
std::optional<double> decode(std::string_view type, std::span<const uint8_t> bytes);

// Bytes as lower-case hexadecimal without separators, and back (spaces
// between bytes are allowed when reading; absent for anything else).
std::string hex(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> parseHex(std::string_view text);

}  // namespace zel::machine::sim::codec
