#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

// An Ed25519 key pair made for the test.
struct SigningKey {
    std::vector<uint8_t> privateKey;  // 32 raw bytes
    std::string publicKeyBase64;

    static SigningKey make();
    std::string sign(const std::vector<uint8_t>& data) const;  // base64
};

std::string base64(const std::vector<uint8_t>& bytes);

// One member of a hand-made ustar archive.
struct TarMember {
    std::string name;
    char type = '0';
    std::string content = {};
    unsigned mode = 0644;
    std::string linkTarget = {};
};
std::vector<uint8_t> ustar(const std::vector<TarMember>& members, bool endMarker = true);

}  // namespace zel::test
