// The secret store that was not there when a password was to be saved is
// followed on a private session bus: once its name gets an owner that
// answers (a real gnome-keyring started later), it is said to be back, and
// the password saved then is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <QCoreApplication>

#include "Platform/Keychain/GenericPasswordStore.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Desktop/SessionBus/SessionBus.h"

using namespace zel;
using namespace std::chrono_literals;

namespace {

template <class Predicate>
bool processUntil(Predicate done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(SecretStoreReturn, APasswordTheAbsentStoreRefusedIsSavedOnceTheStoreGetsAnOwner) {
    zel::testing::TempFolder home{"zel-keyring-home-"};
    // A bus that starts no service on demand: the store is absent until
    // the test starts it (the standard session bus would start the user's).
    {
        std::ofstream(home / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    zel::testing::ChildProcess daemon({"/usr/bin/dbus-daemon", "--config-file=" + (home / "bus.conf").string(),
                                       "--nofork", "--print-address=1"},
                                      {}, home / "bus.log");
    const std::string address = daemon.readLine(20s).value_or("");
    ASSERT_FALSE(address.empty());
    zel::testing::ScopedEnvironment variable("DBUS_SESSION_BUS_ADDRESS", address);
    int argc = 1;
    char name[] = "SecretStoreReturnTests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    DesktopServiceFollower follower;
    follower.followOwners(&app);

    auto& store = secrets::GenericPasswordStore::secretService();
    constexpr auto service = "com.brennick.Zel.test", account = "emailPassword";
    EXPECT_NE(store.store(service, account, "typed-while-absent"), secrets::KeychainStatus::success);
    std::atomic<int> backs{0};
    const auto token = store.whenBack([&] { ++backs; });

    // The keyring starts now, with a fresh login keyring of its own.
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    const auto keyring = zel::testing::runProgram(
        {"/bin/sh", "-c", "printf %s keyring-test | gnome-keyring-daemon --unlock --components=secrets"},
        zel::testing::environmentWith({{"HOME", home.path().string()},
                                       {"XDG_DATA_HOME", (home / "data").string()},
                                       {"XDG_CONFIG_HOME", (home / "config").string()},
                                       {"XDG_CACHE_HOME", (home / "cache").string()},
                                       {"XDG_RUNTIME_DIR", (home / "run").string()},
                                       {"DBUS_SESSION_BUS_ADDRESS", address}}));
    ASSERT_EQ(keyring.status, 0) << keyring.err;

    // Said once it has answered, with nothing asked of it by the test.
    ASSERT_TRUE(processUntil([&] { return backs > 0; })) << "the store's return was never said";
    EXPECT_EQ(store.store(service, account, "typed-while-absent"), secrets::KeychainStatus::success);
    const auto found = store.find(service, account);
    EXPECT_EQ(found.status, secrets::KeychainStatus::success);
    EXPECT_EQ(found.data, "typed-while-absent");
    (void)store.remove(service, account);
}

}  // namespace
