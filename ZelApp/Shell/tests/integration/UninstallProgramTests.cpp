// "ZelApp -uninstall" against the real helper under the simulated machine's
// service manager: the fans are handed back, the helper unregistered, the
// login item removed, and the outcome printed with the exit status; a helper
// that cannot confirm the fans back is left registered to hand them back,
// and where no helper runs to be asked the words say so.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Testing/Files.h"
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

// The machine with the helper for its service manager (approved as it is
// registered, or left for the user's approval) and the application's login
// item in place.
struct UninstallFixture : ::testing::Test {
    zel::testing::TempFolder home{"zel-uninstall-"};
    zel::testing::TempFolder state{"zel-uninstall-state-"};
    std::unique_ptr<machine::testing::SimulatedMachine> sim;
    std::filesystem::path config = home.path() / "config";
    std::vector<std::string> environment;

    void startMachine(bool autoApprove) {
        if (::getuid() != 0) GTEST_SKIP() << "the application trusts only a helper running as root";
        const std::string helperBinary = std::filesystem::canonical(HelperProcess::binaryPath()).string();
        machine::testing::SimulatedMachineOptions options;
        options.manualTime = false;
        options.writerExecutable = helperBinary;
        options.daemons = {{plist, helperBinary}};
        options.daemonEnvironment = HelperProcess::clientEnvironment(
            {std::filesystem::canonical(programUnderTest).string(), HelperProcess::selfExecutable()});
        options.daemonEnvironment.push_back("ZEL_LOG_STDERR=1");
        options.daemonEnvironment.push_back("ZEL_HELPER_STATE_DIR=" + (state.path() / "helper").string());
        options.autoApprove = autoApprove;
        sim = std::make_unique<machine::testing::SimulatedMachine>(options);

        std::filesystem::create_directories(config / "autostart");
        std::ofstream(config / "autostart" / "com.brennick.Zel.desktop") << "[Desktop Entry]\nType=Application\n";
        environment = zel::testing::environmentWith({{"HOME", home.path().string()},
                                                     {"XDG_CONFIG_HOME", config.string()},
                                                     {"ZEL_MACHINE_DIR", sim->directory()},
                                                     {"QT_QPA_PLATFORM", "offscreen"}});
    }
    void TearDown() override {
        if (HasFailure() && sim) std::cerr << "helper log:\n" << helperLog();
    }

    bool modes(const char* mode) {
        for (const auto& fan : sim->fans())
            if (fan.value("mode", "") != mode) return false;
        return true;
    }
    std::string helperLog() {
        return zel::testing::readFile(std::filesystem::path(sim->directory()) / "daemons" /
                                      (plist.substr(0, plist.size() - 6) + ".log"));
    }
    zel::testing::ProgramRun uninstall() { return zel::testing::runProgram({programUnderTest, "-uninstall"}, environment); }
    platform::DaemonStatus status() {
        return platform::MachineDaemonService(plist, sim->serviceManagerSocketPath()).status();
    }
    bool loginItem() { return std::filesystem::exists(config / "autostart" / "com.brennick.Zel.desktop"); }
};

// The helper registered and running, another client of it holding both fans
// forced (keeping its connection, so only the application's hand-back
// returns them).
struct UninstallTest : UninstallFixture {
    rt::AsioLoop loop;
    std::unique_ptr<HelperClient> holder;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startMachine(true));
        if (IsSkipped()) return;
        sim->daemon("register", plist);
        const auto socket = HelperProcess::socketPathIn(sim->directory());
        ASSERT_TRUE(within20s([&] { return std::filesystem::exists(socket); }));

        holder = std::make_unique<HelperClient>(loop, HelperClient::Options{socket, ::getuid()});
        ASSERT_TRUE(within20s([&] { return holder->ping(2).has_value(); }));
        holder->setTestMode(true);
        holder->setT2Mode(true, 0, false);
        holder->setT2Mode(true, 1, false);
        ASSERT_TRUE(within20s([&] { return modes("forced"); })) << sim->fans().dump() << helperLog();
    }
};

const std::string deleteApp =
    "To delete Veltrix completely, quit it, then move Veltrix from the Applications folder to the Trash. "
    "You can set up fan control again from Settings at any time.\n";
const std::string removed =
    "Fan helper removed\n"
    "The system controls the fans again. Temperature monitoring keeps working.\n\n" + deleteApp;
const std::string removedUnasked =
    "Fan helper removed\n"
    "The helper was removed, but Veltrix could not confirm that every fan returned to system control. Restart the "
    "Mac if a fan stays at a fixed speed.\n\n" + deleteApp;
const std::string nothingInstalled =
    "The fan helper is not installed\n"
    "There was nothing to remove. Without the helper, Veltrix cannot confirm that every fan is under system "
    "control. Restart the Mac if a fan stays at a fixed speed.\n\n" + deleteApp;

TEST_F(UninstallTest, HandsTheFansBackRemovesTheHelperAndSaysSo) {
    const auto removal = uninstall();
    EXPECT_EQ(removal.status, 0) << removal.err;
    EXPECT_EQ(removal.out, removed);
    EXPECT_TRUE(modes("automatic"));
    EXPECT_FALSE(loginItem());
    EXPECT_EQ(status(), platform::DaemonStatus::notRegistered);

    // Nothing left to remove: said so, and no failure.
    const auto again = uninstall();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, nothingInstalled);
}

// A registered helper that does not answer (stopped here) cannot say the
// fans are back: it is kept, to hand them back when it runs again, and the
// words say that it did not answer.
TEST_F(UninstallTest, AHelperThatDoesNotAnswerIsKeptAndSaidSo) {
    const pid_t helper = sim->daemons().at(0).at("pid").get<pid_t>();
    ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{helper};
    const auto kept = uninstall();
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_EQ(kept.out,
              "The fan helper was not removed\n"
              "The fan helper did not answer, so Veltrix could not confirm that every fan returned to system control. "
              "The helper stays installed: it hands the fans back when it runs again (restarting the Mac starts it). "
              "Try removing it again in a moment.\n");
    EXPECT_TRUE(modes("forced"));
    EXPECT_EQ(status(), platform::DaemonStatus::enabled);
    EXPECT_TRUE(loginItem());
}

// Where no helper runs to be asked, the fans are left as they are (here
// forced, as a helper killed while it held them leaves them): the words say
// the removal could not confirm them back and what gives them back, never
// that the system controls them.
struct UnaskedCase {
    const char* name;
    bool registered;  // and left waiting for the user's approval
    const std::string& said;
};
void PrintTo(const UnaskedCase& c, std::ostream* os) { *os << c.name; }
struct UnaskedUninstallTest : UninstallFixture, ::testing::WithParamInterface<UnaskedCase> {};

TEST_P(UnaskedUninstallTest, SaysTheFansAreNotConfirmedBack) {
    ASSERT_NO_FATAL_FAILURE(startMachine(false));
    if (IsSkipped()) return;
    if (GetParam().registered) {
        sim->daemon("register", plist);
        ASSERT_EQ(status(), platform::DaemonStatus::requiresApproval);
    }
    for (const char* key : {"Ftst", "F0Md", "F1Md"}) sim->write(key, 1);
    ASSERT_TRUE(modes("forced")) << sim->fans().dump();

    const auto removal = uninstall();
    EXPECT_EQ(removal.status, 0) << removal.err;
    EXPECT_EQ(removal.out, GetParam().said);
    EXPECT_TRUE(modes("forced")) << "nothing asked could have given them back";
    EXPECT_EQ(status(), platform::DaemonStatus::notRegistered);
    EXPECT_FALSE(loginItem());
}

INSTANTIATE_TEST_SUITE_P(EachStateWithoutAHelperToAsk, UnaskedUninstallTest,
                         ::testing::Values(UnaskedCase{"RegisteredButNotApproved", true, removedUnasked},
                                           UnaskedCase{"NotRegistered", false, nothingInstalled}),
                         [](const auto& info) { return std::string(info.param.name); });

// With only the SMC stalled the helper cannot confirm the fans back: it is
// left registered and running (said plainly, status 1) rather than stopped
// with them forced, and hands them back once the SMC answers; the removal
// then goes through.
TEST_F(UninstallTest, AStalledSMCLeavesTheHelperToHandTheFansBackOnceItAnswers) {
    sim->inject({{"kind", "smcStalled"}});
    const auto kept = uninstall();
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_EQ(kept.out,
              "The fan helper was not removed\n"
              "Veltrix could not confirm that every fan returned to system control, so the helper stays installed: "
              "it hands the fans back as soon as the Mac answers again. Try removing it again in a moment.\n");
    EXPECT_EQ(status(), platform::DaemonStatus::enabled);
    EXPECT_TRUE(loginItem());
    EXPECT_TRUE(modes("forced")) << "carried out while the SMC did not answer";

    sim->command({{"cmd", "clear"}, {"kind", "smcStalled"}});
    EXPECT_TRUE(zel::testing::eventually([&] { return modes("automatic"); }, 60s)) << sim->fans().dump();
    const auto removal = uninstall();
    EXPECT_EQ(removal.status, 0) << removal.err;
    EXPECT_EQ(removal.out, removed);
    EXPECT_EQ(status(), platform::DaemonStatus::notRegistered);
}

}  // namespace
