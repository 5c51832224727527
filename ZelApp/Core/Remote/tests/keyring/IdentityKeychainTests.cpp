// The identity item in a real Secret Service (a private keyring of the test).
#include <gtest/gtest.h>

#include "Platform/Keychain/GenericPasswordStore.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"

using namespace zel;

TEST(RemoteIdentitySecretService, TheIdentitySurvivesInTheKeyringAndIsDeletedWithThePairing) {
    RemoteIdentityKeychain keychain;
    // Saving nullopt removes the item. Reading then gives an answered result with no document,
    // which is distinct from the keyring not answering.
    keychain.save(std::nullopt);
    EXPECT_TRUE(keychain.read().answered);
    EXPECT_FALSE(keychain.read().document);
    RemoteIdentity identity{.server = RemoteService::baseURL(),
                            .deviceID = Uuid::random(),
                            .token = "token",
                            .privateKey = std::string(32, '\x05'),
                            .ownerID = Uuid::random()};
    keychain.save(json::dump(toJson(identity)));
    identity.signingKeyID = "k1";
    // A second save replaces the same item, so the direct lookup must return the version that has
    // the signing key id.
    keychain.save(json::dump(toJson(identity)));
    // Reads the raw item by service and account name, bypassing RemoteIdentityKeychain.
    const auto found = secrets::GenericPasswordStore::secretService().find("com.brennick.Zel.RemoteIdentity", "paired-mac");
    ASSERT_EQ(found.status, secrets::KeychainStatus::success);
    EXPECT_EQ(fromJson<RemoteIdentity>(json::parse(*found.data)), identity);

    rt::VirtualLoop loop;
    RemoteAgentEnvironment environment;
    // A separate keychain instance, so the agent must find the identity from the keyring itself.
    environment.identityStorage = std::make_shared<RemoteIdentityKeychain>();
    const auto agent = MacRemoteAgent::make({}, environment, loop);
    // Read off the loop: found once the keyring has answered.
    EXPECT_TRUE(loop.runUntil([&] { return agent->identityKnown(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(agent->paired()) << "a new agent finds the pairing";
    EXPECT_EQ(agent->identity(), identity);

    // Deleting clears the item, and deleting again when nothing is stored does not throw.
    keychain.save(std::nullopt);
    EXPECT_FALSE(keychain.read().document);
    EXPECT_NO_THROW(keychain.save(std::nullopt));
}
