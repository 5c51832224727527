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
// question put to it, answering none: it counts them. With
// `answersProperties` it answers every property read (no collections), as a
// store waiting to be unlocked may, and still no method.
class SilentSecretStore {
public:
    explicit SilentSecretStore(const std::string& address, bool answersProperties = false) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ && dbus_bus_register(connection_, &error))
            owned_ = dbus_bus_request_name(connection_, "org.freedesktop.secrets", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                           &error) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
        dbus_error_free(&error);
        if (!owned_) return;
        reader_ = std::thread([this, answersProperties] {
            while (!stop_ && dbus_connection_read_write(connection_, 20))
                while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                        if (answersProperties && dbus_message_has_interface(message, "org.freedesktop.DBus.Properties"))
                            answerProperty(message);
                        else
                            ++asked_;
                    }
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
    // Methods asked, property reads left out.
    int asked() const { return asked_; }

private:
    // Every property is an empty list of object paths.
    void answerProperty(DBusMessage* call) {
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter args, variant, list;
        dbus_message_iter_init_append(reply, &args);
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "ao", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "o", &list);
        dbus_message_iter_close_container(&variant, &list);
        dbus_message_iter_close_container(&args, &variant);
        dbus_connection_send(connection_, reply, nullptr);
        dbus_message_unref(reply);
    }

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
    // Each save asks the bus who owns the name: the first one after the
    // replacement asks it, with the whole wait (the question reaches its
    // reader when that runs, which may be after the save has failed).
    EXPECT_EQ(store.store("com.brennick.Zel", "emailPassword", "hunter2"), KeychainStatus::failed);
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (replacement.asked() == 0 && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(replacement.asked(), 1) << "another owner is asked again";
    EXPECT_EQ(store.store("com.brennick.Zel", "emailPassword", "hunter2"), KeychainStatus::failed);
    EXPECT_EQ(replacement.asked(), 1) << "another owner is asked again, once";
}

// A store that answers its properties and never a method (as one waiting to
// be unlocked may) is found out by the quick check, which asks a method:
// the first read waits no longer than the check's second, not D-Bus's 25 s
// for libsecret's own first question, and later ones fail at once without a
// question.
TEST(SilentSecretStore, OneThatAnswersOnlyItsPropertiesIsSilentWithinTheQuickChecksSecond) {
    zel::testing::TempFolder folder("zel-properties-store.");
    zel::testing::PrivateSessionBus bus(folder.path() / "bus.log");
    auto& store = GenericPasswordStore::secretService();
    SilentSecretStore propertiesOnly(bus.address(), true);
    ASSERT_TRUE(propertiesOnly.owned());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(store.find("com.brennick.Zel", "emailPassword").status, KeychainStatus::failed);
    const auto took = std::chrono::steady_clock::now() - began;
    // Generous: only a wait as long as D-Bus's own for one call fails it.
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(propertiesOnly.asked(), 1) << "one method, the quick check";
    EXPECT_EQ(store.store("com.brennick.Zel", "emailPassword", "hunter2"), KeychainStatus::failed);
    EXPECT_EQ(store.remove("com.brennick.Zel", "emailPassword"), KeychainStatus::failed);
    EXPECT_EQ(propertiesOnly.asked(), 1) << "nothing asked again while it is silent";
}
