// The agent's records, the identity's secret-store item, the device key and
// the texts of declining and unpairing.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "Platform/Keychain/InMemoryPasswordStore.h"
#include "RemoteControl/AppBrand.h"
#include "RemoteControl/Commands/CommandJson.h"
#include "RemoteControl/Commands/SignedCommand.h"
#include "RemoteControl/Service/URLSession.h"
#include "ZelApp/Core/Remote/DeviceKey.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"
#include "ZelApp/Core/Remote/RemoteAgentJson.h"
#include "ZelApp/Core/Remote/RemoteAgentRecords.h"

using namespace zel;
using secrets::InMemoryPasswordStore;
using secrets::KeychainStatus;

namespace {

const Json configuration = Json::parse(R"({
  "deviceID": "6f1c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10", "userID": "11111111-2222-4333-8444-555555555555",
  "issuer": "https://service.example", "keyID": "k1", "publicKey": "PEM", "extra": true,
  "mqtt": {"host": "service.example", "port": 443, "path": "/mqtt", "username": "u", "password": "p", "clientID": "c"}
})");

std::string expectFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const AgentError& e) {
        EXPECT_FALSE(e.statusCode);
        return e.message();
    }
    ADD_FAILURE() << "no AgentError";
    return {};
}

}  // namespace

// Each identity field is checked in both directions: what the writer leaves out, what the reader
// accepts in another letter case, and what the reader refuses when it is missing.
TEST(RemoteAgentRecords, IdentityWritesOptionalKeysOnlyWhenPresentAndReadsIdentifiersInAnyCase) {
    // The device ID is given in upper case, and the key holds a zero byte and 0xFF, so only a
    // byte-exact encoding can survive the round trip.
    RemoteIdentity identity{.server = "https://service.example",
                            .deviceID = *Uuid::parse("6F1C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10"),
                            .token = "t",
                            .privateKey = std::string("\x00\xff\x10", 3)};
    Json written = toJson(identity);
    // ownerID, signingKeyID and signingPublicKey are unset, so their keys are absent. The UUID is
    // written in upper case, and the key bytes 00 FF 10 become base64 "AP8Q" (000000 001111 111100
    // 010000 → A P 8 Q).
    EXPECT_EQ(json::dump(written), R"({"server":"https://service.example","deviceID":"6F1C3A52-8B0D-4E2F-9A71-0C5D2B8E4F10","token":"t","privateKey":"AP8Q"})");
    // Reading what was written must give an equal identity, so the writer and the reader agree on
    // every field they share.
    EXPECT_EQ(fromJson<RemoteIdentity>(written), identity);

    // A lower-case device ID must read as the same UUID. The optional keys are added here to show
    // that they are read when present.
    written["deviceID"] = "6f1c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10";
    written["ownerID"] = "11111111-2222-4333-8444-555555555555";
    written["signingKeyID"] = "k1";
    const auto read = fromJson<RemoteIdentity>(written);
    EXPECT_EQ(read.deviceID, identity.deviceID);
    // ownerID is optional, so this dereference relies on the key added above having been read;
    // upper() shows that case does not matter.
    EXPECT_EQ(read.ownerID->upper(), "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(read.signingKeyID, "k1");
    // signingPublicKey was not added, so it stays empty even though signingKeyID is now set: the
    // two optionals are read independently.
    EXPECT_FALSE(read.signingPublicKey);

    // Each required key is removed from a fresh copy, so every expected failure comes from exactly
    // one missing key.
    for (const char* required : {"server", "deviceID", "token", "privateKey"}) {
        Json missing = toJson(identity);
        missing.erase(required);
        EXPECT_THROW(fromJson<RemoteIdentity>(missing), json::Error) << required;
    }
}

// A configuration needs its broker block, and the broker's port must be an integer within the
// range of a port number.
TEST(RemoteAgentRecords, ConfigurationNeedsItsBrokerWithAPortNumber) {
    const auto read = fromJson<AgentConfiguration>(configuration);
    // lastRemoteActivityAt is optional and absent from the shared document.
    EXPECT_FALSE(read.lastRemoteActivityAt);
    EXPECT_EQ(read.mqtt.port, 443);

    Json withActivity = configuration;
    // The activity is read exactly as given, here 1'800'000'000 seconds.
    withActivity["lastRemoteActivityAt"] = 1'800'000'000;
    EXPECT_EQ(fromJson<AgentConfiguration>(withActivity).lastRemoteActivityAt, 1'800'000'000);

    Json noBroker = configuration;
    noBroker.erase("mqtt");
    EXPECT_THROW(fromJson<AgentConfiguration>(noBroker), json::Error);
    // -1 and 70000 lie outside 0–65535, and both must fail the read rather than wrap or clamp.
    for (int port : {-1, 70000}) {
        Json badPort = configuration;
        badPort["mqtt"]["port"] = port;
        EXPECT_THROW(fromJson<AgentConfiguration>(badPort), json::Error) << port;
    }
    Json fraction = configuration;
    // 443.5 is within range but is refused, so the port must be an integral number, not just any
    // number.
    fraction["mqtt"]["port"] = 443.5;
    EXPECT_THROW(fromJson<AgentConfiguration>(fraction), json::Error);
}

// Replies must tolerate extra keys but refuse a missing required key or a value of the wrong type.
TEST(RemoteAgentRecords, RepliesIgnoreUnknownKeysAndFailOnMissingOnes) {
    // The unknown key "x" is skipped, and confirmationPayload, which is absent, stays empty.
    const auto claim = fromJson<PairingClaim>(Json::parse(R"({"claimed": true, "accountName": "Ada", "x": 1})"));
    EXPECT_TRUE(claim.claimed);
    EXPECT_EQ(claim.accountName, "Ada");
    EXPECT_FALSE(claim.confirmationPayload);
    // Without "claimed" the claim cannot be read, so that key is required.
    EXPECT_THROW(fromJson<PairingClaim>(Json::parse(R"({"accountName": "Ada"})")), json::Error);
    // The string "yes" given for "paired" makes the whole reply unreadable, even though the
    // identifiers are valid.
    EXPECT_THROW(fromJson<Confirmed>(Json::parse(R"({"deviceID": "6f1c3a52-8b0d-4e2f-9a71-0c5d2b8e4f10",
        "userID": "11111111-2222-4333-8444-555555555555", "paired": "yes"})")),
                 json::Error);
    // AgentEmpty accepts any JSON value, even an array, so a reply with no content needs no
    // particular shape.
    EXPECT_NO_THROW(fromJson<AgentEmpty>(Json::parse("[1, 2]")));
}

TEST(RemoteAgentRecords, RequestingAccountJoinsTheTrimmedNameAndEmail) {
    struct Case {
        std::optional<std::string> name, email;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "Unknown account"},
        {"  ", "\n\t", "Unknown account"},
        {"  Ada Lovelace \n", std::nullopt, "Ada Lovelace"},
        {" Ada ", " ada@example.com\n", "Ada · ada@example.com"},
        {std::nullopt, "ada@example.com", "ada@example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(MacRemoteAgent::requestingAccount(c.name, c.email), c.expected);
}

// The identity is kept as a single item under a fixed service and account. Saving a document adds
// or updates that item, and saving nothing deletes it.
TEST(RemoteIdentityKeychainStore, AddsUpdatesInPlaceAndDeletesTheOneItem) {
    InMemoryPasswordStore store;
    RemoteIdentityKeychain keychain(store);
    // An empty store still counts as an answer (answered is true) with no document. This differs
    // from a store that fails to read.
    EXPECT_TRUE(keychain.read().answered);
    EXPECT_FALSE(keychain.read().document);
    keychain.save(std::string("first"));
    EXPECT_EQ(store.calls(InMemoryPasswordStore::Operation::add), 1);
    keychain.save(std::string("second"));
    // The second save must update the existing item, so the count of add calls stays at 1.
    EXPECT_EQ(store.calls(InMemoryPasswordStore::Operation::add), 1) << "an existing item is updated in place";
    EXPECT_EQ(keychain.read().document, "second");
    // The raw store shows where the item lives and that it holds exactly the saved text.
    EXPECT_EQ(store.find("com.brennick.Zel.RemoteIdentity", "paired-mac").data, "second");
    keychain.save(std::nullopt);
    EXPECT_EQ(store.itemCount(), 0u);
    // Deleting when nothing is stored must not throw, so clearing the pairing twice is harmless.
    EXPECT_NO_THROW(keychain.save(std::nullopt)) << "deleting a missing item succeeds";
}

TEST(RemoteIdentityKeychainStore, FailuresBecomeTheirTexts) {
    {
        InMemoryPasswordStore store;
        // The store is empty, yet the save reports the update text. So save tries an update first,
        // and a failure other than finding no item ends the save there instead of falling back to
        // add.
        store.failAlways(InMemoryPasswordStore::Operation::update, KeychainStatus::locked);
        RemoteIdentityKeychain keychain(store);
        EXPECT_EQ(expectFailure([&] { keychain.save(std::string("x")); }), "Couldn’t update pairing in Keychain.");
    }
    {
        InMemoryPasswordStore store;
        // Here the update finds no item, so the save goes on to add. The add's failure gives its
        // own text.
        store.failAlways(InMemoryPasswordStore::Operation::add, KeychainStatus::failed);
        RemoteIdentityKeychain keychain(store);
        EXPECT_EQ(expectFailure([&] { keychain.save(std::string("x")); }),
                  "Couldn’t save pairing securely in Keychain.");
    }
    {
        InMemoryPasswordStore store;
        // Deleting fails with a locked store, and the clear text is reported instead of a silent
        // success.
        store.failAlways(InMemoryPasswordStore::Operation::remove, KeychainStatus::locked);
        RemoteIdentityKeychain keychain(store);
        EXPECT_EQ(expectFailure([&] { keychain.save(std::nullopt); }), "Couldn’t clear pairing from Keychain.");
    }
    // A store that cannot be read is no answer, never "nothing stored".
    for (const auto status : {KeychainStatus::locked, KeychainStatus::failed}) {
        InMemoryPasswordStore store;
        // The item is present, so an empty document below can only come from the failed lookup.
        store.store("com.brennick.Zel.RemoteIdentity", "paired-mac", "doc");
        store.failAlways(InMemoryPasswordStore::Operation::find, status);
        const auto read = RemoteIdentityKeychain(store).read();
        // answered is false for both a locked store and a generic failure, so callers must not
        // treat this as having no pairing.
        EXPECT_FALSE(read.answered) << static_cast<int>(status);
        EXPECT_FALSE(read.document);
    }
}

TEST(DeviceKeys, TheStoredScalarRebuildsTheKeyThatSignsInDERForm) {
    const DeviceKey key = DeviceKey::generate();
    const std::string raw = key.rawPrivateKey();
    // The stored private key is the raw 32-byte P-256 scalar, not a PEM or DER document.
    ASSERT_EQ(raw.size(), 32u);
    // Rebuilding from the scalar alone must derive the same public key as the generated one.
    const DeviceKey rebuilt = DeviceKey::fromRaw(raw);
    EXPECT_EQ(rebuilt.publicKeyPEM(), key.publicKeyPEM());
    // The public PEM must parse as a P-256 public key.
    EXPECT_NO_THROW(P256PublicKey::fromPEM(key.publicKeyPEM()));

    // Leading and trailing spaces and a newline show that the bytes are signed exactly as given,
    // with no trimming.
    const std::string message = " payload as sent \n";
    const std::string der = rebuilt.signDER(message);
    // 0x30 is the ASN.1 SEQUENCE tag that opens a DER ECDSA signature holding r and s.
    EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30) << "a DER sequence";
    // Verified by OpenSSL over the exact bytes.
    const std::string pem = key.publicKeyPEM();
    // The PEM is read through a memory BIO so that a third party verifies the signature
    // independently of DeviceKey.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // SHA-256 is the digest the signature must have been made over. A different digest would fail
    // to verify.
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub);
    // EVP_DigestVerify returns 1 only for a valid signature over exactly these message bytes.
    EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    // The context, key and BIO are freed in reverse order of creation.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pub);
    BIO_free(bio);

    // A scalar of 31 bytes is refused because of its length.
    EXPECT_THROW(DeviceKey::fromRaw(std::string(31, '\x01')), std::invalid_argument);
    // Zero is not a valid private scalar, which must lie between 1 and the group order minus 1.
    EXPECT_THROW(DeviceKey::fromRaw(std::string(32, '\0')), std::invalid_argument);
    // 32 bytes of 0xFF exceed P-256's group order, so they are refused although the length is
    // right.
    EXPECT_THROW(DeviceKey::fromRaw(std::string(32, '\xff')), std::invalid_argument) << "above the group order";
}

// The kind depends first on success and then on the status.
TEST(RemoteDisconnectOutcomes, StatusesChooseTheOutcome) {
    using K = RemoteDisconnectOutcome::Kind;
    struct Case {
        std::optional<int> status;
        bool succeeded;
        K kind;
    };
    // Success wins over any status (500 with success is still succeeded). No status means
    // unreachable, 401 and 410 mean already removed, 404 means the service is outdated, 426 means
    // the app is outdated, and other statuses such as 403 and 500 mean the service failed.
    const Case cases[] = {{500, true, K::succeeded},     {std::nullopt, false, K::unreachable},
                          {401, false, K::alreadyRemoved}, {410, false, K::alreadyRemoved},
                          {404, false, K::serviceOutdated}, {426, false, K::appOutdated},
                          {500, false, K::serviceFailed},  {403, false, K::serviceFailed}};
    for (const auto& c : cases)
        EXPECT_EQ(RemoteDisconnectOutcome(c.status, c.succeeded, std::nullopt).kind(), c.kind) << c.status.value_or(-1);
    // Without a message from the server, the 426 text falls back to the service's standard update
    // text.
    EXPECT_EQ(RemoteDisconnectOutcome(426, false, std::nullopt).message(),
              RemoteService::updateRequiredMessage(std::nullopt));
    // A message from the server replaces that standard text word for word.
    EXPECT_EQ(RemoteDisconnectOutcome(426, false, std::string("Update required. Now.")).message(),
              "Update required. Now.");
}

TEST(RemoteDisconnectOutcomes, DeclineAndUnpairTexts) {
    using O = RemoteDisconnectOutcome;
    using K = O::Kind;
    // This ending is shared by every decline whose decline the service did not record: the request
    // is cleared locally and its code simply expires.
    const std::string tail =
        "The request was cleared on this Mac, so it cannot be approved, and its code will expire in a few minutes "
        "without pairing. Create a new code when you want to pair.";
    // This ending is shared by every unpair in which only this Mac forgot the pairing. It points
    // to the website host of the brand.
    const std::string finish =
        "To finish, choose Remove This Mac for it in the remote app or at " + AppBrand::websiteHost() + ".";
    // A recorded decline names the requesting account as given.
    EXPECT_EQ(O(K::succeeded).declineMessage("Ada · ada@example.com"),
              "You declined Ada · ada@example.com. It was not paired with this Mac. Create a new code when you want "
              "to pair.");
    // Without an account, the decline says "the requesting account".
    EXPECT_EQ(O(K::succeeded).declineMessage(std::nullopt),
              "You declined the requesting account. It was not paired with this Mac. Create a new code when you "
              "want to pair.");
    // An already removed pairing ignores the account and says that the code was used or expired.
    EXPECT_EQ(O(K::alreadyRemoved).declineMessage("A"),
              "This pairing code was already used or expired, so nothing was paired. Create a new code when you want "
              "to pair.");
    EXPECT_EQ(O(K::serviceOutdated).declineMessage("A"),
              "The Veltrix service has not been updated to record a decline yet. " + tail);
    EXPECT_EQ(O(K::serviceFailed).declineMessage("A"),
              "The Veltrix service could not record the decline right now. " + tail);
    EXPECT_EQ(O(K::unreachable).declineMessage("A"), "The Veltrix service could not be reached. " + tail);
    // An outdated app puts the server's update message first, then ends with advice to update
    // instead of the shared ending.
    EXPECT_EQ(O(K::appOutdated, "Update required. X").declineMessage("A"),
              "Update required. X The Veltrix service did not record the decline. The request was cleared on this "
              "Mac, so it cannot be approved, and its code will expire in a few minutes without pairing. Update "
              "Veltrix on this Mac. Create a new code after the update when you want to pair.");

    // A successful unpair says that the remote data was deleted and that local features remain.
    EXPECT_EQ(O(K::succeeded).unpairMessage(),
              "This Mac was unpaired and its remote data was deleted from the Veltrix service. Fan settings and "
              "local features stay on this Mac. To connect again, create a new pairing code.");
    EXPECT_EQ(O(K::alreadyRemoved).unpairMessage(),
              "This Mac was already removed from the Veltrix service, so its pairing is now cleared here too. To "
              "connect again, create a new pairing code.");
    EXPECT_EQ(O(K::serviceOutdated).unpairMessage(),
              "The Veltrix service has not been updated to unpair Macs from the Mac yet, so only this Mac forgot the "
              "pairing. " + finish);
    EXPECT_EQ(O(K::serviceFailed).unpairMessage(),
              "The Veltrix service could not unpair this Mac right now, so only this Mac forgot the pairing. " +
                  finish);
    EXPECT_EQ(O(K::unreachable).unpairMessage(),
              "The Veltrix service could not be reached, so only this Mac forgot the pairing. " + finish);
    // As with declines, the server's update message leads the unpair text.
    EXPECT_EQ(O(K::appOutdated, "Update required. X").unpairMessage(),
              "Update required. X The Veltrix service did not unpair this Mac, so only this Mac forgot the "
              "pairing. " + finish);
    // The confirmation text needs no outcome, so it is a static member.
    EXPECT_EQ(O::unpairConfirmationMessage(),
              "Remote access to this Mac stops on iPhone, Mac and the web. Its remote data on the Veltrix service "
              "(the copy of its settings and readings, its alerts, its activity and readings history, and any "
              "changes waiting to be sent) is deleted. Fan settings, curves, rules and profiles stay on this Mac, "
              "and local fan control keeps working. To connect again, create a new pairing code.");
}

// A transport failure is replaced by one plain sentence rather than the library's raw text.
TEST(RemoteAgentRecords, ATransportFailureIsShownInPlainWordsOnce) {
    // A URLError of kind unreachable is shown as a fixed sentence, and its raw resolver text is
    // dropped.
    const auto shown = localizedDescription(std::make_exception_ptr(URLError(
        "Couldn't resolve host name: Could not resolve host: service.example", URLError::Kind::unreachable)));
    EXPECT_EQ(shown, "The service could not be reached; check the internet connection and try again.");
    // Any other exception shows its own what() text unchanged.
    EXPECT_EQ(localizedDescription(std::make_exception_ptr(std::runtime_error("Plain words."))), "Plain words.");
}
