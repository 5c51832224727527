// Signed commands arrive from the network. Whatever arrives must be refused
// or accepted without crashing, and an accepted command must be exactly the
// one the signed payload holds.
//
// The first byte picks the path: even, the rest is an envelope as it comes
// off the wire (almost always refused at its signature); odd, the rest is a
// payload that this program signs with a trusted key first, so the grant's
// decoding and every check after the signature see the input.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/Commands/SignedCommand.h"
#include "RemoteControl/ControlFailure.h"

using namespace zel;

namespace {

struct Signer {
    EVP_PKEY* key = EVP_EC_gen("P-256");

    std::string publicPEM() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<size_t>(length));
        BIO_free(bio);
        return pem;
    }

    std::string signRaw(std::string_view message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        size_t length = 0;
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        std::string der(length, '\0');
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(context);
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
        std::string raw(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(sig);
        return raw;
    }
};

const Signer& signer() {
    static const Signer s;
    return s;
}

const CommandAuthorization& authorization() {
    static const CommandAuthorization a = [] {
        CommandAuthorization built{.issuer = "https://service.example",
                                   .userID = *Uuid::parse("AB000000-0000-0000-0000-000000000002"),
                                   .deviceID = *Uuid::parse("AB000000-0000-0000-0000-000000000003")};
        built.trustedKeys.emplace("key-1", P256PublicKey::fromPEM(signer().publicPEM()));
        return built;
    }();
    return a;
}

// The time the seed grants are fresh at.
constexpr int64_t now = 1700000005;

void verify(const SignedCommand& signedCommand) {
    RemoteCommand command;
    try {
        command = authorization().verify(signedCommand, now);
    } catch (const ControlFailure&) {
        return;
    } catch (const json::Error&) {
        return;
    }
    // Accepted: it is the payload's own command, and it holds the rules.
    const auto grant = fromJson<CommandGrant>(json::parse(signedCommand.payload));
    if (!(grant.command == command) || command.version != 1 || now >= command.expiresAt ||
        command.expiresAt - command.createdAt > 30 || signedCommand.payload.size() > 65536)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        verify(SignedCommand{.keyID = "key-1", .payload = std::string(rest), .signature = signer().signRaw(rest)});
        return 0;
    }
    SignedCommand envelope;
    try {
        envelope = fromJson<SignedCommand>(json::parse(rest));
    } catch (const json::Error&) {
        return 0;
    }
    if (!(fromJson<SignedCommand>(json::parse(json::dump(toJson(envelope)))) == envelope)) std::abort();
    verify(envelope);
    return 0;
}
