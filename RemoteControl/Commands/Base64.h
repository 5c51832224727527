#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648 alphabet, with padding) for byte strings carried
// in JSON. Decoding is strict: a length that is not a multiple of four, a
// character outside the alphabet, padding anywhere but the end or bits left
// over in the last character give nothing, so one byte string has exactly
// one accepted text.
namespace zel::base64 {

std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

}  // namespace zel::base64
