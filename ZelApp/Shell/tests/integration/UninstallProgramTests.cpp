// "ZelApp -uninstall" against the real helper under the simulated machine's
// service manager: the fans are handed back, the helper unregistered, the
// login item removed, and the outcome printed with the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Testing/Polling.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Runtime/AsioLoop.h"
#include "Platform/Services/MachineDaemonService.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelCore/Helper/HelperClient.h"
#include "ZelHelper/testing/HelperProcess.h"

using namespace zel;
using namespace std::chrono_literals;
using helper::testing::HelperProcess;

namespace {

const std::string programUnderTest = ZEL_APP_BINARY;
const std::string plist = "com.brennick.Zel.Helper.plist";

// Up to 20 s, asking every 50 ms.
template <class Predicate>
bool within20s(Predicate done) {
    return zel::testing::eventually(done, 20s, 50ms);
}

TEST(ZelAppUninstall, HandsTheFansBackRemovesTheHelperAndSaysSo) {
    if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
    zel::testing::TempFolder home{"zel-uninstall-"};
    const std::string helperBinary = std::filesystem::canonical(HelperProcess::binaryPath()).string();
    machine::testing::SimulatedMachineOptions options;
    options.manualTime = false;
    options.writerExecutable = helperBinary;
    options.daemons = {{plist, helperBinary}};
    options.daemonEnvironment = HelperProcess::clientEnvironment(
        {std::filesystem::canonical(programUnderTest).string(), HelperProcess::selfExecutable()});
    options.daemonEnvironment.push_back("ZEL_LOG_STDERR=1");
    options.autoApprove = true;
    machine::testing::SimulatedMachine sim(options);
    sim.daemon("register", plist);
    const auto socket = HelperProcess::socketPathIn(sim.directory());
    ASSERT_TRUE(within20s([&] { return std::filesystem::exists(socket); }));

    // Another client holds both fans forced (and keeps its connection, so
    // only the application's hand-back returns them).
    rt::AsioLoop loop;
    HelperClient holder(loop, HelperClient::Options{socket, ::getuid()});
    ASSERT_TRUE(within20s([&] { return holder.ping(2).has_value(); }));
    holder.setTestMode(true);
    holder.setT2Mode(true, 0, false);
    holder.setT2Mode(true, 1, false);
    const auto modes = [&](const char* mode) {
        for (const auto& fan : sim.fans())
            if (fan.value("mode", "") != mode) return false;
        return true;
    };
    const auto helperLog = [&] {
        std::ifstream in(std::filesystem::path(sim.directory()) / "daemons" / (plist.substr(0, plist.size() - 6) + ".log"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    ASSERT_TRUE(within20s([&] { return modes("forced"); })) << sim.fans().dump() << helperLog();

    const auto config = home.path() / "config";
    std::filesystem::create_directories(config / "autostart");
    std::ofstream(config / "autostart" / "com.brennick.Zel.desktop") << "[Desktop Entry]\nType=Application\n";
    const auto environment = zel::testing::environmentWith({{"HOME", home.path().string()},
                                                           {"XDG_CONFIG_HOME", config.string()},
                                                           {"ZEL_MACHINE_DIR", sim.directory()},
                                                           {"QT_QPA_PLATFORM", "offscreen"}});

    const auto removal = zel::testing::runProgram({programUnderTest, "-uninstall"}, environment);
    EXPECT_EQ(removal.status, 0) << removal.err;
    EXPECT_EQ(removal.out,
              "Fan helper removed\n"
              "The system controls the fans again. Temperature monitoring keeps working.\n\n"
              "To delete Veltrix completely, quit it, then move Veltrix from the Applications folder to the Trash. "
              "You can set up fan control again from Settings at any time.\n");
    EXPECT_TRUE(modes("automatic"));
    EXPECT_FALSE(std::filesystem::exists(config / "autostart" / "com.brennick.Zel.desktop"));
    platform::MachineDaemonService daemon(plist, sim.serviceManagerSocketPath());
    EXPECT_EQ(daemon.status(), platform::DaemonStatus::notRegistered);

    // Nothing left to remove: the service manager's refusal, status 1.
    const auto again = zel::testing::runProgram({programUnderTest, "-uninstall"}, environment);
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_TRUE(again.out.starts_with("The fan helper could not be removed\nThe system reported: ")) << again.out;
    EXPECT_NE(again.out.find("zel-machine-ctl daemon unregister com.brennick.Zel.Helper.plist"), std::string::npos);
}

}  // namespace
