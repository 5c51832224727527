#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/RemoteCommand.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zel {

// A remote command as it arrives: the grant's JSON text exactly as the
// service signed it, and the signature over those bytes. The payload is never
// re-encoded; the verifier reads it only once the signature holds.
struct SignedCommand {
    std::string keyID{};
    std::string payload{};    // bytes; Base64 in JSON
    std::string signature{};  // raw P-256 ECDSA: r then s, 32 bytes each, big-endian

    bool operator==(const SignedCommand&) const = default;
};

// The document inside the payload.
struct CommandGrant {
    std::string issuer{};
    RemoteCommand command{};

    bool operator==(const CommandGrant&) const = default;
};

// A P-256 public key that may sign commands.
class P256PublicKey {
public:
    // A PEM "PUBLIC KEY" (SubjectPublicKeyInfo) of a key on the P-256 curve;
    // throws std::invalid_argument for anything else.
    static P256PublicKey fromPEM(std::string_view pem);

    // Whether `signature` (raw r‖s, 64 bytes) is this key's ECDSA signature
    // over the SHA-256 of `message`. False for anything malformed.
    bool isValidSignature(std::string_view signature, std::string_view message) const;

private:
    explicit P256PublicKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

// Who may command this computer.
struct CommandAuthorization {
    std::string issuer{};
    Uuid userID{};
    Uuid deviceID{};
    std::map<std::string, P256PublicKey> trustedKeys{};

    static constexpr size_t maximumPayloadBytes = 65536;

    // The command of a signed grant when the signature holds with a trusted
    // key and the grant names this issuer, user and device, has a sound
    // lifetime, has not expired at `now` (Unix seconds) and carries a
    // well-formed change. Throws ControlFailure "invalid_signature",
    // "unauthorized", "invalid_lifetime" or "expired", json::Error for a
    // payload that is not a grant, and the change's own shape failure.
    RemoteCommand verify(const SignedCommand& signedCommand, int64_t now) const;
};

}  // namespace zel
