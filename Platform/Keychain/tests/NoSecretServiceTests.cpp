#include <gtest/gtest.h>

#include "Platform/Keychain/GenericPasswordStore.h"
#include "Platform/Testing/ScopedEnvironment.h"

using namespace zel::secrets;

// Without a session bus every operation fails plainly: nothing hangs, and
// nothing is reported as found or stored.
TEST(SecretServiceUnreachable, EveryOperationFails) {
    const zel::testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zel-test-bus");
    auto& store = GenericPasswordStore::secretService();
    auto found = store.find("com.brennick.Zel", "emailPassword");
    EXPECT_EQ(found.status, KeychainStatus::failed);
    EXPECT_FALSE(found.data);
    EXPECT_EQ(store.update("com.brennick.Zel", "emailPassword", "x"), KeychainStatus::failed);
    EXPECT_EQ(store.add("com.brennick.Zel", "emailPassword", "x"), KeychainStatus::failed);
    EXPECT_EQ(store.store("com.brennick.Zel", "emailPassword", "x"), KeychainStatus::failed);
    EXPECT_EQ(store.remove("com.brennick.Zel", "emailPassword"), KeychainStatus::failed);
}
