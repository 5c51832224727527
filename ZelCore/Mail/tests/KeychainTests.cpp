/*
 * Exercises the Keychain helpers against InMemoryPasswordStore. Its failAlways forces one
 * operation to return a chosen status, and its calls counter shows which operations ran. The tests
 * pin down several behaviours: reads tell absence from failure, set adds once and then updates, an
 * empty or absent value deletes, failed writes leave the old item, and only valid UTF-8 reads back
 * as text.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Keychain/InMemoryPasswordStore.h"
#include "ZelCore/Mail/Keychain.h"

using zel::secrets::InMemoryPasswordStore;
using zel::secrets::KeychainStatus;
using Operation = InMemoryPasswordStore::Operation;
namespace Keychain = zel::Keychain;

TEST(Keychain, MissingKeyIsAbsentAndAStoreThatCannotBeReadSaysWhy) {
    InMemoryPasswordStore store;
    EXPECT_FALSE(Keychain::string("emailPassword", store));
    EXPECT_EQ(Keychain::read("emailPassword", store).status, KeychainStatus::itemNotFound);
    ASSERT_TRUE(Keychain::set("secret", "emailPassword", store));
    // Each forced find failure must come back with its own status and the describe text for it,
    // and the error must not echo the stored secret.
    for (KeychainStatus failure : {KeychainStatus::failed, KeychainStatus::locked}) {
        SCOPED_TRACE(static_cast<int>(failure));
        store.failAlways(Operation::find, failure);
        EXPECT_FALSE(Keychain::string("emailPassword", store));
        const auto result = Keychain::read("emailPassword", store);
        EXPECT_EQ(result.status, failure) << "never reported as not found";
        EXPECT_FALSE(result.value);
        EXPECT_EQ(result.error, zel::secrets::describe(failure));
        EXPECT_EQ(result.error.find("secret"), std::string::npos);
    }
}

TEST(Keychain, SettingAddsOnceThenUpdatesTheSameItem) {
    InMemoryPasswordStore store;
    ASSERT_TRUE(Keychain::set("one", "emailPassword", store));
    ASSERT_TRUE(Keychain::set("two", "emailPassword", store));
    EXPECT_EQ(Keychain::string("emailPassword", store), "two");
    EXPECT_EQ(store.itemCount(), 1u);
    EXPECT_EQ(store.calls(Operation::add), 1);
    // The counts show the first set ran an update and then an add, and the second set ran an
    // update alone.
    EXPECT_EQ(store.calls(Operation::update), 2);
    // Stored under the application's service with the key as account.
    EXPECT_EQ(store.find("com.brennick.Zel", "emailPassword").data, "two");
}

TEST(Keychain, EmptyOrAbsentValueDeletesAndMissingItemStillSucceeds) {
    // An empty string and no value at all both count as clearing.
    for (std::optional<std::string_view> cleared : {std::optional<std::string_view>(""),
                                                    std::optional<std::string_view>()}) {
        InMemoryPasswordStore store;
        ASSERT_TRUE(Keychain::set("secret", "emailPassword", store));
        EXPECT_TRUE(Keychain::set(cleared, "emailPassword", store));
        EXPECT_FALSE(Keychain::string("emailPassword", store));
        EXPECT_EQ(store.itemCount(), 0u);
        // Clearing again finds nothing to delete and must still return true.
        EXPECT_TRUE(Keychain::set(cleared, "emailPassword", store));
    }
}

TEST(Keychain, FailedWritesReportFalseAndKeepTheOldItem) {
    struct Case {
        Operation failing;
        KeychainStatus status;
        bool itemExists;
    };
    // Each case forces one operation to fail with one status, with or without an old item already
    // stored. Set must return false and leave the stored value as it was, or absent when there was
    // none.
    for (const Case& c : {
             Case{Operation::update, KeychainStatus::failed, true},
             Case{Operation::update, KeychainStatus::failed, false},
             Case{Operation::update, KeychainStatus::duplicateItem, false},
             Case{Operation::add, KeychainStatus::failed, false},
             Case{Operation::remove, KeychainStatus::failed, true},
             Case{Operation::remove, KeychainStatus::locked, true},
             Case{Operation::update, KeychainStatus::locked, true},
         }) {
        SCOPED_TRACE(static_cast<int>(c.failing));
        SCOPED_TRACE(static_cast<int>(c.status));
        InMemoryPasswordStore store;
        if (c.itemExists) {
            ASSERT_TRUE(Keychain::set("old", "emailPassword", store));
        }
        const int addsBefore = store.calls(Operation::add);
        store.failAlways(c.failing, c.status);
        // A failing remove is only reached by clearing, so those cases pass no value, and the
        // others try to write "new".
        const auto value = c.failing == Operation::remove ? std::optional<std::string_view>()
                                                          : std::optional<std::string_view>("new");
        EXPECT_FALSE(Keychain::set(value, "emailPassword", store));
        EXPECT_EQ(Keychain::string("emailPassword", store),
                  c.itemExists ? std::optional<std::string>("old") : std::nullopt);
        // An update that failed for any reason but "no such item" adds nothing.
        if (c.failing == Operation::update) {
            EXPECT_EQ(store.calls(Operation::add), addsBefore);
        }
    }
}

TEST(Keychain, TextIsUtf8BothWaysAndOtherBytesReadAsAbsent) {
    InMemoryPasswordStore store;
    // Text with two-, three- and four-byte characters must round-trip unchanged.
    ASSERT_TRUE(Keychain::set("Grüße, 密码 🔒", "emailPassword", store));
    EXPECT_EQ(Keychain::string("emailPassword", store), "Grüße, 密码 🔒");

    // Each of these byte strings is written straight to the store, bypassing set, and is not valid
    // UTF-8, so it must read back as absent.
    for (const char* bytes : {"\xff", "ab\x80", "\xc0\xaf", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        SCOPED_TRACE(bytes);
        ASSERT_EQ(store.store("com.brennick.Zel", "emailPassword", bytes), KeychainStatus::success);
        EXPECT_FALSE(Keychain::string("emailPassword", store));
    }
}
