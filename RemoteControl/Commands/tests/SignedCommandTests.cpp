/*
 * Tests the checking of signed remote commands: a TestSigner signs a JSON grant payload with a
 * fresh P-256 key, and a CommandAuthorization that trusts that key verifies it at a given time.
 * Verification either returns the command or throws a ControlFailure. The fixture's outcome helper
 * turns that failure into its code, with "" for success, so table-driven cases can compare refusal
 * codes. The last tests cover the JSON form of SignedCommand with strict Base64, the Base64 codec
 * itself, and loading of P-256 keys only.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RemoteControl/Commands/Base64.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/Commands/SignedCommand.h"
#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/tests/Samples.h"
#include "TestSigner.h"

using namespace zel;
using zel::testing::kIssuer;
using zel::testing::TestSigner;

namespace {

// The default times give a 20-second lifetime that starts at the fixture's default now of 1000, so
// command() on its own passes verification.
RemoteCommand command(int64_t createdAt = 1000, int64_t expiresAt = 1020) {
    return RemoteCommand{.id = samples::uuid(1),
                         .userID = samples::uuid(2),
                         .deviceID = samples::uuid(3),
                         .origin = CommandOrigin::web,
                         .createdAt = createdAt,
                         .expiresAt = expiresAt,
                         .expectedRevision = 7,
                         .mutation = {.kind = ControlMutation::Kind::setMode, .mode = ControlMode::maximum}};
}

// The issuer defaults to kIssuer, the one authorization() expects; any other issuer gives a grant
// that is refused as unauthorized.
Json grantJson(const RemoteCommand& c, const std::string& issuer = kIssuer) {
    return toJson(CommandGrant{.issuer = issuer, .command = c});
}

// The signature covers exactly these bytes, so the text must not be reformatted after signing; the
// re-serialised case below fails although its JSON is the same.
std::string payload(const Json& grant) { return json::dump(grant); }

class SignedCommandTest : public ::testing::Test {
protected:
    CommandAuthorization authorization() const {
        CommandAuthorization a{.issuer = kIssuer, .userID = samples::uuid(2), .deviceID = samples::uuid(3)};
        // Only key id "key-1" is trusted, which is also TestSigner::sign's default key id.
        a.trustedKeys.emplace("key-1", signer.publicKey());
        return a;
    }

    // The failure code, "" when verification passed.
    std::string outcome(const SignedCommand& signedCommand, int64_t now = 1000) const {
        try {
            authorization().verify(signedCommand, now);
            return "";
        } catch (const ControlFailure& failure) {
            return failure.code();
        }
    }

    TestSigner signer;
};

TEST_F(SignedCommandTest, AGenuineCommandIsReturnedAsSigned) {
    Json grant = grantJson(command());
    // The verified command still equals command(), so an unknown member in the grant is neither
    // rejected nor kept.
    grant["note"] = "members nobody knows are ignored";
    const auto verified = authorization().verify(signer.sign(payload(grant)), 1000);
    EXPECT_EQ(verified, command());
}

TEST_F(SignedCommandTest, SignaturesThatDoNotHoldAreRefused) {
    const std::string genuine = payload(grantJson(command()));
    const auto good = signer.sign(genuine);
    TestSigner stranger;

    struct Case {
        const char* what;
        SignedCommand signedCommand;
    };
    // Every case must give invalid_signature: only the raw 64-byte r-then-s form is accepted, the
    // key id must be trusted, and the payload must be the exact signed bytes.
    std::vector<Case> cases = {
        {"DER form", {"key-1", genuine, signer.signDER(genuine)}},
        {"63 bytes", {"key-1", genuine, good.signature.substr(0, 63)}},
        {"65 bytes", {"key-1", genuine, good.signature + '\0'}},
        {"unknown key id", {"key-2", genuine, good.signature}},
        {"another key", stranger.sign(genuine)},
        {"payload re-serialised", {"key-1", grantJson(command()).dump(2), good.signature}},
        {"payload changed", {"key-1", payload(grantJson(command(1000, 1021))), good.signature}},
        {"zero signature", {"key-1", genuine, std::string(64, '\0')}},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.signedCommand), "invalid_signature") << c.what;

    // With no trusted keys the code is still invalid_signature; the inner catch checks the code
    // and rethrows, so EXPECT_THROW also sees the exception type.
    CommandAuthorization nobody = authorization();
    nobody.trustedKeys.clear();
    EXPECT_THROW(
        {
            try {
                nobody.verify(good, 1000);
            } catch (const ControlFailure& f) {
                EXPECT_EQ(f.code(), "invalid_signature");
                throw;
            }
        },
        ControlFailure);
}

TEST_F(SignedCommandTest, PayloadsUpTo65536BytesAreRead) {
    Json grant = grantJson(command());
    std::string text = payload(grant);
    // This pads the text to exactly maximumPayloadBytes. One more byte is refused as
    // invalid_signature even though it is correctly signed, so an oversize payload reports the
    // same code as a bad signature.
    text.append(CommandAuthorization::maximumPayloadBytes - text.size(), ' ');  // JSON allows trailing space
    ASSERT_EQ(text.size(), 65536u);
    EXPECT_EQ(outcome(signer.sign(text)), "");
    text.push_back(' ');
    EXPECT_EQ(outcome(signer.sign(text)), "invalid_signature");
}

TEST_F(SignedCommandTest, ASignedPayloadThatIsNotAGrantFailsAsADecodingError) {
    // A correctly signed payload that is not a grant object throws json::Error rather than
    // ControlFailure, so outcome() would not catch it.
    EXPECT_THROW(authorization().verify(signer.sign("[1,2]"), 1000), json::Error);
    EXPECT_THROW(authorization().verify(signer.sign("{\"issuer\":\"x\""), 1000), json::Error);
}

TEST_F(SignedCommandTest, GrantsForSomeoneElseAreUnauthorizedEvenWhenExpired) {
    // Each of these grants is long expired at now 1000, yet each is refused as unauthorized:
    // version 2, an issuer with a trailing slash, another user, another device.
    auto versionTwo = grantJson(command(1, 20));
    versionTwo["command"]["version"] = 2;
    auto otherUser = command(1, 20);
    otherUser.userID = samples::uuid(9);
    auto otherDevice = command(1, 20);
    otherDevice.deviceID = samples::uuid(9);
    for (const auto& grant : {versionTwo, grantJson(command(1, 20), kIssuer + "/"), grantJson(otherUser),
                              grantJson(otherDevice)})
        EXPECT_EQ(outcome(signer.sign(payload(grant))), "unauthorized") << grant.dump();
}

TEST_F(SignedCommandTest, LifetimesAreCheckedBeforeExpiry) {
    struct Case {
        int64_t createdAt, expiresAt, now;
        const char* expected;
    };
    // These cases show the rules: createdAt may be at most 5 seconds after now, the lifetime must
    // be above zero and at most 30 seconds, and a command is expired once now reaches expiresAt.
    // For example, 1000 to 1031 is a 31-second lifetime and is refused.
    const Case cases[] = {
        {1005, 1010, 1000, ""},  // five seconds of clock difference allowed
        {1006, 1010, 1000, "invalid_lifetime"},
        {0, 10, 5, "invalid_lifetime"},
        {1000, 1000, 900, "invalid_lifetime"},
        {1000, 1031, 1000, "invalid_lifetime"},
        {1000, 1030, 1000, ""},
        {1000, 1030, 1030, "expired"},
        {1000, 1030, 1029, ""},
        {1000, 1031, 2000, "invalid_lifetime"},  // unsound and expired: the lifetime wins
        {INT64_MAX - 10, INT64_MAX, 1000, "invalid_lifetime"},
        {1, INT64_MAX, 1, "invalid_lifetime"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(signer.sign(payload(grantJson(command(c.createdAt, c.expiresAt)))), c.now), c.expected)
            << c.createdAt << " " << c.expiresAt << " at " << c.now;
}

TEST_F(SignedCommandTest, AMalformedChangeFailsWithItsShapeCode) {
    auto c = command();
    // A setMode change without its mode gives the shape code invalid_payload, not a decoding
    // error.
    c.mutation.mode.reset();
    EXPECT_EQ(outcome(signer.sign(payload(grantJson(c)))), "invalid_payload");
}

TEST(SignedCommandJson, MembersAreStrictBase64) {
    const SignedCommand value{.keyID = "k", .payload = "{\"a\":1}", .signature = std::string(64, '\x7f')};
    Json object = toJson(value);
    EXPECT_EQ(object["payload"], "eyJhIjoxfQ==");
    object["extra"] = true;
    EXPECT_EQ(fromJson<SignedCommand>(object), value);

    // Each bad text differs from the canonical encoding only in padding, whitespace, trailing
    // bits, padding position or alphabet, and each one must throw.
    for (const char* bad : {"eyJhIjoxfQ", "eyJhIjoxfQ=", "eyJhIjox fQ==", "eyJhIjoxfR==", "eyJh=Ijo", "eyJhIjoxfQ-="}) {
        Json broken = toJson(value);
        broken["payload"] = bad;
        EXPECT_THROW(fromJson<SignedCommand>(broken), json::Error) << bad;
    }
    for (const char* member : {"keyID", "payload", "signature"}) {
        Json missing = toJson(value);
        missing.erase(member);
        EXPECT_THROW(fromJson<SignedCommand>(missing), json::Error) << member;
    }
}

TEST(Base64, EveryLengthRoundTrips) {
    std::string bytes;
    // Lengths 0 to 69 cover every remainder modulo 3, so the padding paths with none, one and two
    // pad characters are all round-tripped.
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes) << n;
        bytes.push_back(static_cast<char>(n * 37));
    }
    // These two bytes encode to the '+' and '/' of the standard alphabet, followed by one pad
    // character.
    EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
}

TEST(P256PublicKey, OnlyP256KeysAreAccepted) {
    EXPECT_THROW(P256PublicKey::fromPEM("not a key"), std::invalid_argument);
    // A valid PEM key on the P-384 curve is still refused with invalid_argument, so the curve is
    // checked, not just whether the PEM parses.
    EVP_PKEY* other = EVP_EC_gen("P-384");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, other);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    const std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(other);
    EXPECT_THROW(P256PublicKey::fromPEM(pem), std::invalid_argument);
}

}  // namespace
