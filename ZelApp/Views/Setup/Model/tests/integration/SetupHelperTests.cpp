// The setup's fan step against the real helper, registered with the
// simulated machine's service manager: "Enable Fan Control" registers it,
// the step asks for approval, the user approves it, and "Check Again" finds
// fan control ready. The helper and the machine work in real time, so the
// test polls with generous bounds while the application's loop runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "SMCKit/SMC.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Control/tests/support/MachineApp.h"
#include "ZelApp/Views/Setup/Model/SetupModel.h"
#include "ZelApp/Views/Setup/Model/tests/support/FakeSetupServices.h"
#include "ZelHelper/testing/HelperProcess.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;
using helper::testing::HelperProcess;
using machine::testing::SimulatedMachine;

namespace {

// The folder is declared before the environment variable that points into it. Members are
// destroyed in reverse, so the variable is restored before the folder goes.
struct SetupWithRealHelper : ::testing::Test {
    TempFolder folder{"zel-setup-e2e-"};
    // Settings and defaults land under the temporary folder, not the real configuration directory.
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
    std::unique_ptr<SimulatedMachine> sim;
    std::unique_ptr<ScopedEnvironment> machineDirectory;
    rt::VirtualLoop loop;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<Store> store;
    FakeSetupServices services;
    std::unique_ptr<SetupModel> setup;
    const std::string daemon = HelperInstaller::plistName();

    void SetUp() override {
        machine::testing::SimulatedMachineOptions options;
        // std::filesystem::canonical throws if the helper binary is missing. The one binary serves
        // as the machine's writer and as the daemon under the helper's plist name.
        const auto helperBinary = std::filesystem::canonical(HelperProcess::binaryPath()).string();
        options.writerExecutable = helperBinary;
        options.daemons = {{daemon, helperBinary}};
        options.daemonEnvironment = HelperProcess::clientEnvironment({HelperProcess::selfExecutable()});
        options.daemonEnvironment.push_back("ZEL_LOG_STDERR=1");
        // With auto-approval off, a registration stays waiting for approval until the test
        // approves it through the machine.
        options.autoApprove = false;
        sim = std::make_unique<SimulatedMachine>(options);
        // This is set only after the machine exists, since it needs the machine's directory.
        machineDirectory = std::make_unique<ScopedEnvironment>("ZEL_MACHINE_DIR", sim->directory());

        auto defaults =
            std::make_shared<UserDefaults>("com.brennick.Zel", folder.path() / "defaults", [](std::string_view) {});
        settings = std::make_unique<AppSettings>(defaults);
        AppModelEnvironment env = machineAppEnvironment(loop, *settings, *sim, folder.path());
        StoreSeams seams = machineStoreSeams();
        store = std::make_unique<Store>(std::make_unique<AppModel>(std::move(env)), std::move(seams));
        setup = std::make_unique<SetupModel>(*store, services);
    }

    void TearDown() override {
        // The helper's log is printed only when the test failed.
        if (HasFailure() && sim) {
            std::cerr << "helper log:\n" << helperLog(*sim);
        }
        // Objects are released in reverse order of creation: the setup before the store, the store
        // before the machine.
        setup.reset();
        store.reset();
        sim.reset();
    }

    template <class Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds limit = 20s) {
        // The application's loop runs while waiting, up to twenty seconds by default.
        return waitWithPeers(loop, done, limit);
    }
    // The fan step's first line and its buttons once no check runs.
    std::string settledLabel() {
        // A timeout is recorded as a failure, but the current first line is still returned.
        EXPECT_TRUE(waitFor([&] { return !store->helperCheckRunning(); }));
        return setup->page().content.front().text;
    }
    // This searches every item's buttons, so the button's position on the step does not matter.
    bool hasButton(const std::string& title) {
        for (const auto& item : setup->page().content)
            for (const auto& button : item.buttons)
                if (button.title == title) return true;
        return false;
    }
};

}  // namespace

TEST_F(SetupWithRealHelper, EnableApproveAndCheckAgain) {
    if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
    setup->appeared();
    EXPECT_EQ(settledLabel(), "Needed only for changing fan speeds");
    ASSERT_TRUE(hasButton("Enable Fan Control"));

    setup->perform(SetupAction::enableFanControl);
    // After enabling, the label is unchanged; only the buttons show that approval is now awaited.
    EXPECT_EQ(settledLabel(), "Needed only for changing fan speeds");
    ASSERT_TRUE(hasButton("Check Again")) << "the registration waits for the user's approval";
    EXPECT_EQ(store->model().helperState, HelperInstaller::State::requiresApproval());

    // The user allows it in the system's settings and comes back.
    setup->perform(SetupAction::openLoginItemSettings);
    EXPECT_EQ(services.calls.back(), "open login items");
    // The approval comes from the machine's own daemon command, as a user outside the application
    // would give it.
    sim->daemon("approve", daemon);
    // Check Again is pressed whenever no check is running, so polling retries until the helper
    // answers, with a thirty-second bound.
    ASSERT_TRUE(waitFor(
        [&] {
            if (!store->helperCheckRunning()) setup->perform(SetupAction::checkAgain);
            return store->model().helperState.isRunning();
        },
        30s));
    EXPECT_EQ(settledLabel(), "Fan control is ready");
    // The running helper must report the version the installer currently ships.
    EXPECT_EQ(store->model().helperState, HelperInstaller::State::running(HelperInstaller::currentVersion));
}
