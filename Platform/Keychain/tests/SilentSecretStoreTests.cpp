#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Platform/Keychain/GenericPasswordStore.h"
#include "Platform/Testing/Desktop.h"
#include "Platform/Testing/TempFolder.h"

using namespace zel::secrets;

namespace {

// A secret store that owns its name on the bus at `address` and reads every
// question put to it, answering none: it counts them.
class SilentSecretStore {
public:
    explicit SilentSecretStore(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ && dbus_bus_register(connection_, &error))
            owned_ = dbus_bus_request_name(connection_, "org.freedesktop.secrets", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                           &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        dbus_error_free(&error);
        if (!owned_) return;
        reader_ = std::thread([this] {
            while (!stop_ && dbus_connection_read_write(connection_, 20))
                while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) ++asked_;
                    dbus_message_unref(message);
                }
        });
    }
    ~SilentSecretStore() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    bool owned() const { return owned_; }
    int asked() const { return asked_; }

private:
    DBusConnection* connection_ = nullptr;
    bool owned_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::thread reader_;
};

}  // namespace

// A password typed while the secret store owns its name and never answers:
// the store is asked once, and every later save fails at once without a
// question (nothing waits twice). A store that comes in its place is asked
// again, once.
TEST(SilentSecretStore, IsAskedOnceWhileAPasswordIsTypedAndAgainOnceReplaced) {
    zel::testing::TempFolder folder("zel-silent-store.");
    zel::testing::PrivateSessionBus bus(folder.path() / "bus.log");
    auto& store = GenericPasswordStore::secretService();
    {
        SilentSecretStore silent(bus.address());
        ASSERT_TRUE(silent.owned());
        std::string typed;
        for (const char c : std::string("hunter")) {
            typed += c;
            EXPECT_EQ(store.store("com.brennick.Zel", "emailPassword", typed), KeychainStatus::failed) << typed;
        }
        EXPECT_EQ(store.find("com.brennick.Zel", "emailPassword").status, KeychainStatus::failed);
        EXPECT_EQ(silent.asked(), 1) << "one question for six saves and a read";
    }
    SilentSecretStore replacement(bus.address());
    ASSERT_TRUE(replacement.owned());
    // The new owner is heard of through the bus's notice of it, which comes
    // when it comes: until then a save fails at once without a question.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (replacement.asked() == 0 && std::chrono::steady_clock::now() < patience) {
        EXPECT_EQ(store.store("com.brennick.Zel", "emailPassword", "hunter2"), KeychainStatus::failed);
        if (replacement.asked() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(replacement.asked(), 1) << "another owner is asked again";
    EXPECT_EQ(store.store("com.brennick.Zel", "emailPassword", "hunter2"), KeychainStatus::failed);
    EXPECT_EQ(replacement.asked(), 1) << "another owner is asked again, once";
}
