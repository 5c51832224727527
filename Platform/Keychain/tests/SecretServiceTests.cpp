/*
 * Tests the Secret Service store against a live session keyring. They cover missing items, a full
 * add, find, update, store and remove cycle with binary data, separation by service and account,
 * calls from several threads, and a locked default keyring. itemsInKeyring asks libsecret directly
 * with the same schema name and attributes, so its counts show what is really in the keyring
 * rather than what the store reports.
 */
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Keychain/GenericPasswordStore.h"

using namespace zel::secrets;

namespace {

GenericPasswordStore& store() { return GenericPasswordStore::secretService(); }

// How many items the keyring holds for a service and account, asked of the
// Secret Service directly: the attributes are what other programs see.
int itemsInKeyring(const std::string& service, const std::string& account) {
    // The name and attribute names must match the store's schema exactly, or the search would
    // match none of its items.
    SecretSchema schema{};
    schema.name = "com.brennick.Zel.GenericPassword";
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    GHashTable* attributes =
        secret_attributes_build(&schema, "service", service.c_str(), "account", account.c_str(), nullptr);
    GError* error = nullptr;
    // SECRET_SEARCH_ALL without unlocking returns locked items as well, so the count still sees an
    // item in a locked keyring.
    GList* items = secret_password_searchv_sync(&schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        // -1 never equals an expected count, so a failed search also fails the caller's check.
        return -1;
    }
    const int count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

}  // namespace

TEST(SecretServicePasswords, MissingItemIsNotFoundForEveryOperationAndUpdateCreatesNothing) {
    EXPECT_EQ(store().find("com.brennick.Zel.test", "nobody").status, KeychainStatus::itemNotFound);
    EXPECT_FALSE(store().find("com.brennick.Zel.test", "nobody").data);
    EXPECT_EQ(store().update("com.brennick.Zel.test", "nobody", "x"), KeychainStatus::itemNotFound);
    EXPECT_EQ(store().remove("com.brennick.Zel.test", "nobody"), KeychainStatus::itemNotFound);
    // update on a missing item must not fall through to creating one.
    EXPECT_EQ(itemsInKeyring("com.brennick.Zel.test", "nobody"), 0);
}

TEST(SecretServicePasswords, ItemLifecycleKeepsOneItemAndExactBytes) {
    const std::string service = "com.brennick.Zel.test";
    // The explicit length keeps the leading NUL and everything after it; the data found is
    // compared byte for byte below.
    const std::string binary("\x00\xff\xfe key \r\n\x01", 11);

    ASSERT_EQ(store().add(service, "paired-mac", binary), KeychainStatus::success);
    auto found = store().find(service, "paired-mac");
    EXPECT_EQ(found.status, KeychainStatus::success);
    EXPECT_EQ(found.data, binary);
    // add refuses an existing item rather than replacing its data.
    EXPECT_EQ(store().add(service, "paired-mac", "other"), KeychainStatus::duplicateItem);

    EXPECT_EQ(store().update(service, "paired-mac", "second"), KeychainStatus::success);
    EXPECT_EQ(store().find(service, "paired-mac").data, "second");
    EXPECT_EQ(store().store(service, "paired-mac", "third"), KeychainStatus::success);
    EXPECT_EQ(store().find(service, "paired-mac").data, "third");
    // store went through update, so the existing item was rewritten and no second one was added.
    EXPECT_EQ(itemsInKeyring(service, "paired-mac"), 1);

    EXPECT_EQ(store().remove(service, "paired-mac"), KeychainStatus::success);
    EXPECT_EQ(store().find(service, "paired-mac").status, KeychainStatus::itemNotFound);
    EXPECT_EQ(itemsInKeyring(service, "paired-mac"), 0);
}

TEST(SecretServicePasswords, ItemsAreKeptApartByServiceAndAccount) {
    ASSERT_EQ(store().store("com.brennick.Zel", "emailPassword", "mail"), KeychainStatus::success);
    ASSERT_EQ(store().store("com.brennick.Zel.RemoteIdentity", "emailPassword", "remote"), KeychainStatus::success);
    ASSERT_EQ(store().store("com.brennick.Zel", "paired-mac", "device"), KeychainStatus::success);

    EXPECT_EQ(store().find("com.brennick.Zel", "emailPassword").data, "mail");
    EXPECT_EQ(store().find("com.brennick.Zel.RemoteIdentity", "emailPassword").data, "remote");
    EXPECT_EQ(store().find("com.brennick.Zel", "paired-mac").data, "device");

    EXPECT_EQ(store().remove("com.brennick.Zel", "emailPassword"), KeychainStatus::success);
    // Removing one pair leaves items that share only its service or only its account.
    EXPECT_EQ(store().find("com.brennick.Zel.RemoteIdentity", "emailPassword").data, "remote");
    EXPECT_EQ(store().find("com.brennick.Zel", "paired-mac").data, "device");
}

TEST(SecretServicePasswords, CallsFromSeveralThreadsEachSeeTheirOwnItem) {
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread uses its own account and writes only its own slot of mismatches, so the
        // threads share nothing but the store.
        threads.emplace_back([t, &mismatches] {
            const std::string account = "thread-" + std::to_string(t);
            for (int round = 0; round < 5; ++round) {
                const std::string value = account + "/" + std::to_string(round);
                if (store().store("com.brennick.Zel.test", account, value) != KeychainStatus::success ||
                    store().find("com.brennick.Zel.test", account).data != value)
                    ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

namespace {

// Locks the keyring that new items go to, as the desktop does after a time
// or at a screen lock. Nothing in a test session can unlock it again: no
// one is there to type the password.
void lockDefaultKeyring() {
    GError* error = nullptr;
    // No session is opened, because locking needs none.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");
    GList* list = g_list_append(nullptr, collection);
    // secret_service_lock_sync returns how many objects it locked; 1 means the collection itself.
    const int locked = secret_service_lock_sync(service, list, nullptr, nullptr, &error);
    g_list_free(list);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
}

}  // namespace

TEST(SecretServicePasswords, ALockedKeyringIsNeitherNotFoundNorSuccess) {
    const std::string service = "com.brennick.Zel.test";
    // Added before locking, so the item exists while the keyring is locked.
    ASSERT_EQ(store().add(service, "emailPassword", "kept"), KeychainStatus::success);
    lockDefaultKeyring();

    const auto found = store().find(service, "emailPassword");
    EXPECT_EQ(found.status, KeychainStatus::locked);
    EXPECT_FALSE(found.data);
    EXPECT_EQ(store().remove(service, "emailPassword"), KeychainStatus::locked);
    EXPECT_EQ(store().update(service, "emailPassword", "new"), KeychainStatus::locked);
    // update answers locked, not itemNotFound, so store returns without trying add.
    EXPECT_EQ(store().store(service, "emailPassword", "new"), KeychainStatus::locked);
    // A new item would go into the locked keyring as well.
    EXPECT_EQ(store().store(service, "other", "x"), KeychainStatus::locked);
    EXPECT_EQ(itemsInKeyring(service, "emailPassword"), 1) << "the item stays";
    EXPECT_EQ(itemsInKeyring(service, "other"), 0);
    // Items that do not exist are still told apart: their names are not secret.
    EXPECT_EQ(store().find(service, "nobody").status, KeychainStatus::itemNotFound);
    EXPECT_EQ(describe(KeychainStatus::locked), "The keyring is locked. Unlock it and try again.");
}
