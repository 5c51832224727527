/*
 * Checks remote commands signed with P-256 keys, and reads and writes signed commands in JSON.
 * verify() checks, in this order, the payload size, the signature length, the key id, and then the
 * ECDSA/SHA-256 signature. Only after the signature passes does it parse the payload as a grant
 * and check its identity and lifetime fields. The signature arrives as fixed-size r‖s bytes and
 * derFromRaw() turns it into the DER form that OpenSSL verifies.
 */
#include "RemoteControl/Commands/SignedCommand.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <stdexcept>

#include "RemoteControl/Commands/Base64.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/ControlFailure.h"

namespace zel {

namespace {

// The raw signature is r then s, 32 big-endian bytes each, which is why derFromRaw() splits it at
// 32.
constexpr size_t rawSignatureBytes = 64;

// Lifetimes the service may give a command, in seconds.
constexpr int64_t clockSkewAllowance = 5;
constexpr int64_t longestLifetime = 30;

// Lets each OpenSSL object be held in a unique_ptr that releases it with the library's own free
// function.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The DER form OpenSSL verifies, from the fixed-size r‖s form that travels.
std::optional<std::string> derFromRaw(std::string_view raw) {
    if (raw.size() != rawSignatureBytes) return std::nullopt;
    Signature sig(ECDSA_SIG_new());
    if (!sig) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so on failure they are
    // freed here; BN_free accepts null.
    if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    // With der null, i2d_ECDSA_SIG allocates the buffer itself; it is copied out and then released
    // with OPENSSL_free.
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    if (length <= 0) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

std::string bytesMember(const Json& object, std::string_view key) {
    const auto text = jsonMember::required<std::string>(object, key);
    auto bytes = base64::decode(text);
    // The error names the member, so a bad payload and a bad signature can be told apart.
    if (!bytes) throw json::Error("\"" + std::string(key) + "\": not standard Base64");
    return std::move(*bytes);
}

}  // namespace

P256PublicKey P256PublicKey::fromPEM(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) throw std::invalid_argument("cannot read the key");
    EVP_PKEY* raw = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (!raw) throw std::invalid_argument("not a PEM public key");
    // The key is owned from here on, so the throw below cannot leak it.
    std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_EC ||
        EVP_PKEY_get_utf8_string_param(raw, "group", group, sizeof group, &length) != 1 ||
        std::strcmp(group, "prime256v1") != 0)
        throw std::invalid_argument("not a P-256 public key");
    return P256PublicKey(std::move(key));
}

bool P256PublicKey::isValidSignature(std::string_view signature, std::string_view message) const {
    const auto der = derFromRaw(signature);
    if (!der) return false;
    DigestContext context(EVP_MD_CTX_new());
    // A context or setup failure yields false rather than an exception, so verify() reports it as
    // invalidSignature.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

RemoteCommand CommandAuthorization::verify(const SignedCommand& signedCommand, int64_t now) const {
    // Size, signature and key before anything reads the payload.
    if (signedCommand.payload.size() > maximumPayloadBytes) throw ControlFailure(failureCode::invalidSignature);
    // This rejects a wrong length before the key lookup; derFromRaw() would also refuse it.
    if (signedCommand.signature.size() != rawSignatureBytes) throw ControlFailure(failureCode::invalidSignature);
    const auto key = trustedKeys.find(signedCommand.keyID);
    if (key == trustedKeys.end()) throw ControlFailure(failureCode::invalidSignature);
    if (!key->second.isValidSignature(signedCommand.signature, signedCommand.payload))
        throw ControlFailure(failureCode::invalidSignature);

    // Only bytes whose signature has been verified ever reach the JSON parser.
    const auto grant = fromJson<CommandGrant>(json::parse(signedCommand.payload));
    const auto& command = grant.command;
    if (command.version != 1 || grant.issuer != issuer || command.userID != userID || command.deviceID != deviceID)
        throw ControlFailure(failureCode::unauthorized);
    // createdAt <= now + 5 and expiresAt <= createdAt + 30, written so that
    // no sum can overflow.
    const bool soundLifetime = command.createdAt >= 1 && command.createdAt - clockSkewAllowance <= now &&
                               command.createdAt < command.expiresAt &&
                               command.expiresAt - command.createdAt <= longestLifetime;
    // For example, createdAt 1000 passes at now 1005 but not at now 1006; expiresAt 1030 is
    // accepted, while 1031 exceeds the 30-second lifetime.
    if (!soundLifetime) throw ControlFailure(failureCode::invalidLifetime);
    // This follows the lifetime check, so a well-formed command whose time has run out is reported
    // as expired rather than invalidLifetime.
    if (now >= command.expiresAt) throw ControlFailure(failureCode::expired);
    command.mutation.validateShape();
    return command;
}

SignedCommand JsonCoding<SignedCommand>::read(const Json& value) {
    return SignedCommand{.keyID = jsonMember::required<std::string>(value, "keyID"),
                         .payload = bytesMember(value, "payload"),
                         .signature = bytesMember(value, "signature")};
}

// The mirror of read(): both byte members are Base64-encoded, so reading the output gives back the
// same bytes.
Json JsonCoding<SignedCommand>::write(const SignedCommand& value) {
    Json out = Json::object();
    out["keyID"] = value.keyID;
    out["payload"] = base64::encode(value.payload);
    out["signature"] = base64::encode(value.signature);
    return out;
}

}  // namespace zel
