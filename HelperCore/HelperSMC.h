#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel {

// The three SMC operations the helper's controller needs, so any SMC (the
// real one, a test double) can drive it. Keys are four-character texts.
class HelperSMC {
public:
    virtual ~HelperSMC() = default;

    // The decoded value; absent on any failure.
    virtual std::optional<double> number(std::string_view key) = 0;
    // The key's four-character data type; absent when the text is not a key
    // or the key's information cannot be read (for instance, no such key).
    virtual std::optional<std::string> keyType(std::string_view key) = 0;
    // Throws a std::exception whose what() is the error's text.
    virtual void write(std::string_view key, std::span<const uint8_t> bytes) = 0;
};

}  // namespace zel
