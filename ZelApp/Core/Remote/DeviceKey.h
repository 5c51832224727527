#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace zel {

// This Mac's P-256 signing key for one pairing. Only its raw private scalar
// is stored (in the identity's secret-store item); the public key goes to the
// service once, when the pairing starts.
class DeviceKey {
public:
    // A new random key. Throws std::runtime_error when none can be made.
    static DeviceKey generate();
    // The key of a stored 32-byte scalar; throws std::invalid_argument for
    // bytes that are no valid P-256 private key.
    static DeviceKey fromRaw(std::string_view privateKey);

    // The 32-byte big-endian private scalar.
    std::string rawPrivateKey() const;
    // The public key as a PEM "PUBLIC KEY" (SubjectPublicKeyInfo).
    std::string publicKeyPEM() const;
    // ECDSA with SHA-256 over `message` exactly as given, DER encoded.
    std::string signDER(std::string_view message) const;

private:
    explicit DeviceKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace zel
