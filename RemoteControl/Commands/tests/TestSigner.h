#pragma once

// A P-256 key pair of the test's own, made with OpenSSL, that signs grants
// the way the remote service does.

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Platform/Foundation/Json.h"
#include "RemoteControl/Commands/SignedCommand.h"

namespace zel::testing {

// The service the tests' grants name as their issuer.
inline const std::string kIssuer = "https://service.example";

class TestSigner {
public:
    TestSigner() : key_(EVP_EC_gen("P-256")) {
        if (!key_) throw std::runtime_error("cannot make a P-256 key");
    }
    ~TestSigner() { EVP_PKEY_free(key_); }
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    std::string publicKeyPEM() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<size_t>(length));
        BIO_free(bio);
        return pem;
    }

    P256PublicKey publicKey() const { return P256PublicKey::fromPEM(publicKeyPEM()); }

    // The signature as OpenSSL makes it: DER, variable length.
    std::string signDER(const std::string& message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        size_t length = 0;
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_);
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        std::string der(length, '\0');
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(context);
        der.resize(length);
        return der;
    }

    // The signature as the service sends it: r then s, 32 bytes each.
    std::string signRaw(const std::string& message) const {
        const std::string der = signDER(message);
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        std::string raw(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(sig);
        return raw;
    }

    SignedCommand sign(const std::string& payload, const std::string& keyID = "key-1") const {
        return SignedCommand{.keyID = keyID, .payload = payload, .signature = signRaw(payload)};
    }

private:
    EVP_PKEY* key_;
};

}  // namespace zel::testing
