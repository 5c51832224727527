#include <gtest/gtest.h>

#include "MachineSim/Service/ControlCommands.h"
#include "TestProfiles.h"

using namespace zel;
using namespace zel::machine::sim;
using namespace zel::machine::sim::test;

namespace {

class ControlCommandsTest : public ::testing::Test {
protected:
    ControlCommandsTest() {
        ControlCommands::Hooks hooks;
        hooks.smcPresent = [this] { return smcPresent; };
        hooks.setSmcPresent = [this](bool present) { smcPresent = present; };
        hooks.manualTime = true;
        commands.emplace(machine, hooks);
    }

    Json run(const std::string& line) { return json::parse(commands->handleLine(line)); }

    Machine machine{builtIn("apple-silicon-laptop")};
    bool smcPresent = true;
    std::optional<ControlCommands> commands;
};

}  // namespace

TEST_F(ControlCommandsTest, BadRequestsAreRefusedWithAReason) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"not json", "malformed JSON"},
        {"[1]", "a request is a JSON object"},
        {R"({"command": "status"})", "missing key \"cmd\""},
        {R"({"cmd": "reboot"})", "unknown command \"reboot\""},
        {R"({"cmd": "read", "key": "FS!"})", "exactly 4 bytes"},
        {R"({"cmd": "write", "key": "F0Tg", "value": 1, "bytes": "00"})", "exactly one of value and bytes"},
        {R"({"cmd": "write", "key": "F0Tg", "bytes": "0"})", "hexadecimal"},
        {R"({"cmd": "load", "value": 2})", "load must lie in"},
        {R"({"cmd": "load", "value": "high"})", "expected a number"},
        {R"({"cmd": "ambient", "value": -40})", "ambient must lie in"},
        {R"({"cmd": "advance", "seconds": -1})", "seconds must lie in"},
        {R"({"cmd": "fault"})", "fault needs a kind"},
        {R"({"cmd": "fault", "kind": "melt"})", "unknown fault kind"},
        {R"({"cmd": "fault", "kind": "key", "key": "F0Md", "result": 0})", "result byte of 1"},
        {R"({"cmd": "fault", "kind": "key", "key": "F0Md", "result": 5, "ops": ["erase"]})", "unknown op"},
        {R"({"cmd": "fault", "kind": "fanStuck", "fan": 2})", "no fan 2"},
        {R"({"cmd": "fault", "kind": "fanZero", "fan": -1})", "no fan -1"},
        {R"({"cmd": "fault", "kind": "sensorStuck", "key": "Tx99", "value": 0})", "no sensor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Json reply = run(c.line);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_NE(reply.value("error", std::string()).find(c.error), std::string::npos) << reply.dump();
    }
}

TEST_F(ControlCommandsTest, ReadAndWriteSpeakInTheKeysOwnTypes) {
    Json reply = run(R"({"cmd": "read", "key": "F1Mx"})");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["type"], "flt ");
    EXPECT_EQ(reply["size"], 4);
    EXPECT_EQ(reply["bytes"], "0008c345");  // 6241 as a little-endian float
    EXPECT_EQ(reply["value"], 6241.0);

    EXPECT_EQ(run(R"({"cmd": "write", "key": "MSSD", "value": -128})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd": "read", "key": "MSSD"})")["bytes"], "80");
    EXPECT_EQ(run(R"({"cmd": "write", "key": "MSSD", "bytes": "07"})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd": "read", "key": "MSSD"})")["value"], 7.0);

    reply = run(R"({"cmd": "write", "key": "F0Md", "value": 1})");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["result"], smcresult::keyNotWritable);
    reply = run(R"({"cmd": "read", "key": "ZZZZ"})");
    EXPECT_EQ(reply["result"], smcresult::keyNotFound);
    EXPECT_EQ(reply["error"], "SMC result 132 (key not found)");
}

TEST_F(ControlCommandsTest, FaultsAreSetListedAndClearedTogether) {
    for (const char* line :
         {R"({"cmd": "fault", "kind": "key", "key": "F0Md", "result": 133, "ops": ["write", "info"]})",
          R"({"cmd": "fault", "kind": "fanStuck", "fan": 1})", R"({"cmd": "fault", "kind": "fanZero", "fan": 0})",
          R"({"cmd": "fault", "kind": "sensorStuck", "key": "Tp01", "value": 0})",
          R"({"cmd": "fault", "kind": "smcAbsent"})"})
        ASSERT_EQ(run(line)["ok"], true) << line;
    EXPECT_FALSE(smcPresent);

    Json status = run(R"({"cmd": "status"})");
    EXPECT_EQ(status["smc"], "absent");
    EXPECT_EQ(status["faults"].size(), 5u);
    EXPECT_EQ(status["faults"][0], json::parse(R"({"kind":"key","key":"F0Md","result":133,"ops":["write","info"]})"));

    EXPECT_EQ(run(R"({"cmd": "clear", "kind": "fanStuck", "fan": 1})")["ok"], true);
    EXPECT_FALSE(machine.fans()[1].stuck);
    EXPECT_EQ(run(R"({"cmd": "status"})")["faults"].size(), 4u);

    EXPECT_EQ(run(R"({"cmd": "clear"})")["ok"], true);
    EXPECT_TRUE(smcPresent);
    EXPECT_TRUE(run(R"({"cmd": "status"})")["faults"].empty());
}

TEST_F(ControlCommandsTest, AdvanceMovesTheModelAndStatusReportsIt) {
    EXPECT_EQ(run(R"({"cmd": "load", "value": 1})")["ok"], true);
    const Json reply = run(R"({"cmd": "advance", "seconds": 90})");
    EXPECT_EQ(reply["time"], 90.0);
    const Json status = run(R"({"cmd": "status"})");
    EXPECT_EQ(status["profile"], "apple-silicon-laptop");
    EXPECT_EQ(status["manualTime"], true);
    EXPECT_EQ(status["load"], 1.0);
    EXPECT_EQ(status["keys"], machine.keyCount());
    EXPECT_GT(status["fans"][0]["actual"].get<double>(), 0) << "the load woke the fans";
    EXPECT_EQ(run(R"({"cmd": "fans"})")["fans"], status["fans"]);
    EXPECT_EQ(run(R"({"cmd": "list"})")["keys"].size(), machine.keyCount());
}
