/*
 * Builds, reads and writes 16-byte UUIDs. random() fills the bytes from the kernel's random source
 * and then stamps the version and variant bits. parse() reads the 36-character dashed hexadecimal
 * form into the same byte layout. upper() and lower() write that layout back through one shared
 * formatter that differs only in its digit table. isNil() reports whether every byte is zero,
 * which is the state of a default-constructed value.
 */
#include "Platform/Foundation/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace zel {

Uuid Uuid::random() {
    std::array<uint8_t, 16> b{};
    size_t got = 0;
    // getrandom may hand back fewer bytes than asked for, so got tracks progress and each call
    // asks only for the remainder.
    while (got < b.size()) {
        const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) {
            // A signal interrupting the call is retried; any other error throws rather than
            // returning a UUID with unfilled bytes.
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes for a UUID");
        }
        got += static_cast<size_t>(n);
    }
    // Keeps the low nibble and forces the high nibble to 4, so the text form shows '4' at
    // character 14.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    // Forces the top two bits of byte 8 to 10, so character 19 of the text is 8, 9, A or B.
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(b);
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string format(const std::array<uint8_t, 16>& b, const char* digits) {
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups: 32 digits plus 4 dashes
        // make the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 0x0F]);
    }
    return out;
}
}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The exact length guarantees text[i + 1] stays in range, since every hex pair starts at an
    // even offset within its group, the last at 34.
    if (text.size() != 36) return std::nullopt;
    std::array<uint8_t, 16> b{};
    size_t byte = 0;
    for (size_t i = 0; i < 36;) {
        // These text offsets match the byte boundaries 4, 6, 8 and 10 that format() puts dashes
        // before.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "e6" gives 14 << 4 | 6, which is 230.
        b[byte++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(b);
}

std::string Uuid::upper() const { return format(bytes_, "0123456789ABCDEF"); }
std::string Uuid::lower() const { return format(bytes_, "0123456789abcdef"); }

bool Uuid::isNil() const {
    for (uint8_t b : bytes_)
        if (b) return false;
    return true;
}

}  // namespace zel
