// The real ZelApp program paired with the loopback service (its identity in
// the private keyring of the test, its broker behind the service's front),
// killed where a crash hurts most and started again. The windows run on Qt's
// offscreen platform; the simulated machine has no helper.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/RemoteServiceDouble.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/TempFolder.h"
#include "RemoteControl/Commands/CommandJournal.h"
#include "ZelApp/Core/Remote/tests/support/AgentTestSupport.h"

using namespace zel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace zt = zel::testing;

namespace {

const std::string appBinary = ZEL_APP_BINARY;

zt::RemoteServiceDouble& service() { return zt::RemoteServiceDouble::shared(); }

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RemoteProgram : ::testing::Test {
    zt::TempFolder home{"zel-remote-app-"};
    fs::path config = home / "config";
    fs::path data = home / "data";
    fs::path remote = data / "com.brennick.Zel" / "remote";
    std::unique_ptr<machine::testing::SimulatedMachine> machine;
    std::string device;  // upper case, once paired

    void SetUp() override {
        service();
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        fs::create_directories(config);
        machine::testing::SimulatedMachineOptions options;
        options.manualTime = false;
        machine = std::make_unique<machine::testing::SimulatedMachine>(options);
    }

    std::map<std::string, std::string> environment(std::optional<std::string> crashAt = std::nullopt) const {
        std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config.string()},
                                               {"XDG_DATA_HOME", data.string()},
                                               {"XDG_RUNTIME_DIR", (home / "run").string()},
                                               {"XDG_DOCUMENTS_DIR", (home / "Documents").string()},
                                               {"ZEL_MACHINE_DIR", machine->directory()},
                                               {"ZEL_LOG_STDERR", "1"},
                                               {"QT_QPA_PLATFORM", "offscreen"},
                                               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}};
        if (crashAt) env["ZEL_CRASH_AT"] = *crashAt;
        return env;
    }

    // Pairs this computer as the Remote page would, into the keyring and the
    // settings file the program reads; remote access is left on.
    void pair() {
        zt::AgentRig rig(&RemoteService::session());
        rig.loop.manualClocks().setWall(std::chrono::system_clock::now());
        rig.environment.identityStorage = std::make_shared<RemoteIdentityKeychain>();
        rig.environment.defaults = std::make_shared<UserDefaults>("com.brennick.Zel", config, [](std::string_view) {});
        rig.environment.journalFolder = remote;
        rig.makeAgent();
        zt::runTask(rig.loop, rig.agent->beginPairing());
        ASSERT_TRUE(rig.agent->identity()) << rig.agent->error().value_or("");
        device = rig.agent->identity()->deviceID.upper();
        service().claim(device, "Ada", "ada@example.com");
        ASSERT_TRUE(zt::driveUntil(
            rig.loop, [&] { return rig.agent->transport() == RemoteTransportState::awaitingConfirmation; }));
        zt::runTask(rig.loop, rig.agent->confirmPairing());
        ASSERT_TRUE(rig.agent->paired()) << rig.agent->error().value_or("");
        rig.agent->stopConnection();
    }

    Json record(const std::string& commandID) {
        for (const auto& command : service().commands(device))
            if (command.at("commandID") == commandID) return command;
        return nullptr;
    }
};

TEST_F(RemoteProgram, AnOutcomeJournalledRightBeforeACrashStillReachesTheService) {
    ASSERT_NO_FATAL_FAILURE(pair());
    Json sent;
    {
        zt::ChildProcess app({appBinary}, environment("remote-result-journalled"), home / "first.log");
        // Subscribed once the first snapshot is out.
        ASSERT_FALSE(service().waitForSnapshot(device, 0, 60s).is_null()) << read(home / "first.log");
        sent = service().sendCommand(device, {{"kind", "updatePreferences"}, {"preferences", {{"useShorterTitles", true}}}});
        ASSERT_EQ(app.waitForExit(60s), 128 + SIGKILL) << read(home / "first.log");
    }
    const std::string id = sent.at("commandID");
    rt::VirtualLoop loop;
    const auto journalled = CommandJournal(remote / "commands.json", loop).lookup(*Uuid::parse(id));
    ASSERT_TRUE(journalled && journalled->result) << "the outcome reached the journal before the crash";
    ASSERT_TRUE(record(id).at("final").is_null()) << "and nothing else";

    // What a crash in the middle of a write leaves beside our files, and a
    // file of someone else's that only looks alike.
    const std::string ack = Uuid::parse(device)->lower() + "-acks.json";
    const std::vector<fs::path> stale = {remote / (".commands.json." + Uuid::random().lower() + ".tmp"),
                                         remote / ("." + ack + "." + Uuid::random().lower() + ".tmp"),
                                         remote / ("." + ack.substr(0, ack.size() - 5) + ".rejected.json." +
                                                   Uuid::random().lower() + ".tmp")};
    const fs::path foreign = remote / ".commands.json.backup.tmp";
    for (const auto& path : stale) std::ofstream(path) << "{\"revis";
    std::ofstream(foreign) << "keep";

    zt::ChildProcess again({appBinary}, environment(), home / "second.log");
    const Json done = service().waitForAck(id, {}, 60s);
    const Json final = done.at("final").at("result");
    EXPECT_EQ(fromJson<CommandResult>(final), *journalled->result) << done.dump();
    for (const auto& ack : done.at("acks")) {
        const std::string state = ack.at("result").at("state");
        if (state != "delivered") {
            EXPECT_EQ(ack.at("result"), final) << "never a second, different outcome";
        }
    }
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_EQ(again.waitForExit(0ms), std::nullopt) << read(home / "second.log");
}

}  // namespace
