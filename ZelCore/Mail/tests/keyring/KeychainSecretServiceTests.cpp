// The Keychain against a real Secret Service (gnome-keyring on a private
// session bus, see run-in-keyring-session.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>

#include "Platform/Keychain/GenericPasswordStore.h"
#include "ZelCore/Mail/Keychain.h"

using zel::secrets::GenericPasswordStore;
using zel::secrets::KeychainStatus;
namespace Keychain = zel::Keychain;

// Deleting works through set with either nullopt or an empty string, and both return true even
// when there is nothing left to delete. The test ends with no item stored, which the next test's
// add relies on, since an existing item makes add fail as a duplicate.
TEST(KeychainSecretService, PasswordLifecycle) {
    EXPECT_FALSE(Keychain::string("emailPassword"));

    // Setting the key a second time replaces the value, and the non-ASCII value must round-trip
    // unchanged.
    ASSERT_TRUE(Keychain::set("first secret", "emailPassword"));
    EXPECT_EQ(Keychain::string("emailPassword"), "first secret");
    ASSERT_TRUE(Keychain::set("pässwörd ✓ 🔑", "emailPassword"));
    EXPECT_EQ(Keychain::string("emailPassword"), "pässwörd ✓ 🔑");

    // The item lives under the application's service and the key as account.
    auto item = GenericPasswordStore::secretService().find("com.brennick.Zel", "emailPassword");
    // Reading through the store directly confirms the service and account naming, independent of
    // the Keychain wrapper.
    EXPECT_EQ(item.status, KeychainStatus::success);
    EXPECT_EQ(item.data, "pässwörd ✓ 🔑");
    // Replacing kept one item: adding another is refused as a duplicate.
    EXPECT_EQ(GenericPasswordStore::secretService().add("com.brennick.Zel", "emailPassword", "x"),
              KeychainStatus::duplicateItem);

    // An empty string deletes the item instead of storing an empty secret, so the read that
    // follows reports it absent.
    ASSERT_TRUE(Keychain::set("", "emailPassword"));
    EXPECT_FALSE(Keychain::string("emailPassword"));
    // Both delete forms succeed on a missing item while the keyring is unlocked, unlike the locked
    // case below.
    EXPECT_TRUE(Keychain::set(std::nullopt, "emailPassword"));
    EXPECT_TRUE(Keychain::set("", "emailPassword"));
}

// The store writes bytes that are not valid UTF-8 directly. Keychain::string treats the item as
// absent instead of failing, and set can still overwrite it.
TEST(KeychainSecretService, ItemThatIsNotUtf8ReadsAsAbsent) {
    ASSERT_EQ(GenericPasswordStore::secretService().add("com.brennick.Zel", "emailPassword", "ok\xff\xfe"),
              KeychainStatus::success);
    EXPECT_FALSE(Keychain::string("emailPassword"));
    // It can still be replaced by a readable one.
    ASSERT_TRUE(Keychain::set("readable", "emailPassword"));
    EXPECT_EQ(Keychain::string("emailPassword"), "readable");
}

// Items are told apart by their key, so deleting otherKey leaves emailPassword untouched.
TEST(KeychainSecretService, KeysAreSeparateItems) {
    ASSERT_TRUE(Keychain::set("mail", "emailPassword"));
    ASSERT_TRUE(Keychain::set("other", "otherKey"));
    EXPECT_EQ(Keychain::string("emailPassword"), "mail");
    EXPECT_EQ(Keychain::string("otherKey"), "other");
    ASSERT_TRUE(Keychain::set(std::nullopt, "otherKey"));
    EXPECT_EQ(Keychain::string("emailPassword"), "mail");
}

// This locks the default collection through libsecret itself, then checks that every Keychain
// operation reports failure and leaves the stored item in place.
TEST(KeychainSecretService, ALockedKeyringFailsReadsAndDeletesAndKeepsTheItem) {
    ASSERT_TRUE(Keychain::set("kept", "emailPassword"));
    {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        ASSERT_TRUE(service);
        SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_TRUE(collection);
        GList* list = g_list_append(nullptr, collection);
        // secret_service_lock_sync returns the number of objects it locked, here the one
        // collection.
        ASSERT_EQ(secret_service_lock_sync(service, list, nullptr, nullptr, &error), 1);
        // g_list_free frees only the list cells, so the collection and the service need their own
        // unref calls.
        g_list_free(list);
        g_object_unref(collection);
        g_object_unref(service);
    }
    const auto result = Keychain::read("emailPassword");
    EXPECT_EQ(result.status, KeychainStatus::locked);
    EXPECT_EQ(result.error, "The keyring is locked. Unlock it and try again.");
    // A locked keyring makes the delete fail, so set returns false rather than treating the result
    // as already absent.
    EXPECT_FALSE(Keychain::set(std::nullopt, "emailPassword")) << "a delete that did nothing is no success";
    EXPECT_FALSE(Keychain::set("", "emailPassword"));
    EXPECT_FALSE(Keychain::set("new", "emailPassword"));
    // The store still reports locked rather than not found, which shows the item survived all
    // three failed calls.
    EXPECT_EQ(GenericPasswordStore::secretService().find("com.brennick.Zel", "emailPassword").status,
              KeychainStatus::locked)
        << "the item is still there";
}
