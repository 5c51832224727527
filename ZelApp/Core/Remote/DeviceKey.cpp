/*
 * Holds one P-256 key in an OpenSSL EVP_PKEY that copies of DeviceKey share, and converts it to
 * and from the forms kept outside it. generate() makes a random key, and fromRaw() rebuilds a full
 * key pair from a stored 32-byte scalar. rawPrivateKey() gives that scalar back, publicKeyPEM()
 * writes the public half, and signDER() signs messages. Each OpenSSL failure becomes an exception,
 * and scoped handles free everything on the way out.
 */
#include "ZelApp/Core/Remote/DeviceKey.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace zel {

namespace {

// Length of a P-256 private scalar: fromRaw accepts exactly this many bytes, and rawPrivateKey
// always pads its output to it.
constexpr size_t scalarBytes = 32;

// Turns an OpenSSL free function into a unique_ptr deleter, so every handle below is released on
// each return and each throw.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Shared ownership lets copies of a DeviceKey use one EVP_PKEY, freed with the last copy.
std::shared_ptr<EVP_PKEY> owned(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

}  // namespace

DeviceKey DeviceKey::generate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("A device key could not be created.");
    return DeviceKey(owned(key));
}

DeviceKey DeviceKey::fromRaw(std::string_view privateKey) {
    // A 31- or 33-byte input is rejected here, before OpenSSL is called.
    if (privateKey.size() != scalarBytes) throw std::invalid_argument("The stored device key is damaged.");
    const auto* bytes = reinterpret_cast<const unsigned char*>(privateKey.data());
    // BN_secure_new and BN_clear_free keep the secret scalar in OpenSSL's secure heap and wipe it
    // when it is freed.
    BigNumber scalar(BN_secure_new());
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!scalar || !group || !BN_bin2bn(bytes, static_cast<int>(scalarBytes), scalar.get()))
        throw std::runtime_error("The device key could not be read.");
    // A valid scalar lies in 1 ..< the group order.
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        throw std::invalid_argument("The stored device key is damaged.");
    // The public point is computed as scalar times the generator, because the key pair imported
    // below needs both halves.
    Point point(EC_POINT_new(group.get()));
    if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1)
        throw std::runtime_error("The device key could not be read.");
    // 65 bytes is one 0x04 prefix plus two 32-byte coordinates, the uncompressed P-256 form; any
    // other length fails the check below.
    unsigned char publicKey[65];
    const size_t publicLength = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                                   publicKey, sizeof publicKey, nullptr);
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || publicLength != sizeof publicKey ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey, publicLength) != 1)
        throw std::runtime_error("The device key could not be read.");
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // Importing as EVP_PKEY_KEYPAIR gives a key that can both sign and export its public part.
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1 || !key)
        throw std::runtime_error("The device key could not be read.");
    return DeviceKey(owned(key));
}

std::string DeviceKey::rawPrivateKey() const {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1 || !raw)
        throw std::runtime_error("The device key could not be stored.");
    BigNumber scalar(raw);
    std::string out(scalarBytes, '\0');
    // BN_bn2binpad left-pads with zeros, so a scalar whose top byte is 0 still gives 32 bytes and
    // reads back through fromRaw.
    if (BN_bn2binpad(scalar.get(), reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(scalarBytes)) !=
        static_cast<int>(scalarBytes))
        throw std::runtime_error("The device key could not be stored.");
    return out;
}

std::string DeviceKey::publicKeyPEM() const {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1)
        throw std::runtime_error("The device's public key could not be written.");
    char* data = nullptr;
    // The memory BIO's text has no terminating zero, so the returned length bounds the copy.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string DeviceKey::signDER(std::string_view message) const {
    DigestContext context(EVP_MD_CTX_new());
    size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    // The first EVP_DigestSign, with no buffer, only reports the largest possible signature
    // length.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytes, message.size()) != 1)
        throw std::runtime_error("The confirmation could not be signed.");
    std::string der(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length, bytes, message.size()) !=
        1)
        throw std::runtime_error("The confirmation could not be signed.");
    // DER ECDSA signatures vary in length, so the buffer is cut to the size the second call
    // actually wrote.
    der.resize(length);
    return der;
}

}  // namespace zel
