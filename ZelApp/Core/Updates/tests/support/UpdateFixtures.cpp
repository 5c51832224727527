/*
 * Builds test inputs with OpenSSL: Ed25519 key pairs whose public half is base64, base64
 * signatures over byte vectors, and ustar archives assembled header by header. SigningKey keeps
 * only the raw private key, so sign rebuilds an EVP_PKEY from it on every call.
 */
#include "UpdateFixtures.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zel::test {

std::string base64(const std::vector<uint8_t>& bytes) {
    // EVP_EncodeBlock writes 4 characters per started 3 bytes, padded, plus a terminating NUL that
    // the resize then drops. For example, a 32-byte key takes 4 * 11 = 44 characters and a 64-byte
    // signature takes 88.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

SigningKey SigningKey::make() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                      &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        throw std::runtime_error("no Ed25519 key");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);
    SigningKey out;
    // Raw Ed25519 keys are 32 bytes. The first call writes the length back, so it is reset before
    // the second call.
    size_t length = 32;
    out.privateKey.resize(32);
    std::vector<uint8_t> pub(32);
    EVP_PKEY_get_raw_private_key(key.get(), out.privateKey.data(), &length);
    length = 32;
    EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &length);
    out.publicKeyBase64 = base64(pub);
    return out;
}

std::string SigningKey::sign(const std::vector<uint8_t>& data) const {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 signatures are 64 bytes. Ed25519 is one-shot, hence the null digest and the single
    // EVP_DigestSign.
    std::vector<uint8_t> signature(64);
    size_t length = signature.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
        throw std::runtime_error("signing failed");
    return base64(signature);
}

std::vector<uint8_t> ustar(const std::vector<TarMember>& members, bool endMarker) {
    std::vector<uint8_t> out;
    for (const auto& m : members) {
        std::vector<uint8_t> header(512, 0);
        auto put = [&](size_t offset, const std::string& text) { std::memcpy(header.data() + offset, text.data(), text.size()); };
        auto octal = [&](size_t offset, size_t width, uint64_t value) {
            char buffer[32];
            // Writes value as width - 1 octal digits. put copies no terminator, but the
            // zero-filled header leaves a NUL after the digits.
            std::snprintf(buffer, sizeof buffer, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
            put(offset, buffer);
        };
        // Names longer than 100 characters are cut to the ustar name field.
        put(0, m.name.substr(0, 100));
        octal(100, 8, m.mode);
        octal(108, 8, 0);
        octal(116, 8, 0);
        // Only regular files carry data, so folders and links record size 0.
        octal(124, 12, m.type == '0' ? m.content.size() : 0);
        octal(136, 12, 0);
        header[156] = static_cast<uint8_t>(m.type);
        put(157, m.linkTarget);
        put(257, std::string("ustar\0", 6));
        put(263, "00");
        // ustar sums the header with the checksum field counted as eight spaces. The result takes
        // six digits plus a NUL at 154, leaving the last space in place.
        std::memset(header.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : header) sum += b;
        octal(148, 7, sum);
        out.insert(out.end(), header.begin(), header.end());
        if (m.type == '0') {
            out.insert(out.end(), m.content.begin(), m.content.end());
            // Pads data to a whole block: 5 bytes take 512 and 700 bytes take 1024.
            out.resize((out.size() + 511) / 512 * 512, 0);
        }
    }
    // Two zero blocks end the archive. Passing false omits them to make a truncated archive.
    if (endMarker) out.resize(out.size() + 1024, 0);
    return out;
}

}  // namespace zel::test
