/*
 * Declares Uuid, a value type holding 16 raw bytes that defaults to all zeros, with defaulted
 * comparisons and a std::hash specialization so it can key unordered containers.
 */
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

class Uuid {
public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random (version 4) UUID.
    static Uuid random();
    // "8-4-4-4-12" hexadecimal text, in any case; nothing else.
    static std::optional<Uuid> parse(std::string_view text);

    std::string upper() const;
    std::string lower() const;
    bool isNil() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    // Compares bytes_ lexicographically, byte 0 first, as std::array does.
    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace zel

template <>
struct std::hash<zel::Uuid> {
    // Folds every byte in order: XOR it in, then multiply by a fixed constant, so equal byte
    // arrays always hash alike.
    size_t operator()(const zel::Uuid& u) const noexcept {
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : u.bytes()) h = (h ^ b) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
