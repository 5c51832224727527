/*
 * Tests ControlCommands by sending it JSON request lines and parsing its JSON replies, against a
 * machine built from the "apple-silicon-laptop" profile and a PlatformState holding that profile's
 * platform facts. The hooks point at two plain booleans, so SMC presence and stall faults can be
 * seen landing and clearing without any running service. Time is manual and the wall clock fixed,
 * so advances and log stamps come out exact. The console-user test also asks through
 * answerPlatformRequest, showing that what the operator sets is what platform requests see.
 */
#include <gtest/gtest.h>

#include "MachineSim/Core/PlatformState.h"
#include "MachineSim/Service/ControlCommands.h"
#include "MachineSim/Service/SystemRequests.h"
#include "TestProfiles.h"

using namespace zel;
using namespace zel::machine::sim;
using namespace zel::machine::sim::test;

namespace {

// ControlCommands sits in an optional so the constructor body can assemble its hooks first and
// then build it from machine and platform, which already exist by then.
class ControlCommandsTest : public ::testing::Test {
protected:
    ControlCommandsTest() {
        ControlCommands::Hooks hooks;
        // Each hook reads or writes a fixture flag, so the smcAbsent and smcStalled faults show up
        // as smcPresent and smcStalled.
        hooks.smcPresent = [this] { return smcPresent; };
        hooks.setSmcPresent = [this](bool present) { smcPresent = present; };
        hooks.smcStalled = [this] { return smcStalled; };
        hooks.setSmcStalled = [this](bool stalled) { smcStalled = stalled; };
        hooks.manualTime = true;
        // The same instant the PlatformState starts at, so a log entry 5 seconds ago is stamped
        // 1'800'000'000 − 5 exactly.
        hooks.wallNow = [] { return 1'800'000'000.0; };
        commands.emplace(machine, platform, hooks);
    }

    // Sends one request line and parses the reply line, so tests index fields such as ok, error
    // and result directly.
    Json run(const std::string& line) { return json::parse(commands->handleLine(line)); }

    Machine machine{builtIn("apple-silicon-laptop")};
    PlatformState platform{machine.profile().platform, 1'800'000'000.0};
    bool smcPresent = true;
    bool smcStalled = false;
    std::optional<ControlCommands> commands;
};

}  // namespace

TEST_F(ControlCommandsTest, BadRequestsAreRefusedWithAReason) {
    struct Case {
        const char* line;
        const char* error;
    };
    // Each bad line is paired with a fragment of its expected error, matched as a substring so the
    // cases need not repeat whole messages.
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
        {R"({"cmd": "sysctl", "name": "hw.model"})", "exactly one of text"},
        {R"({"cmd": "sysctl", "name": "hw.model", "text": "a", "int32": 1})", "exactly one of text"},
        {R"({"cmd": "sysctl", "name": "hw.ncpu", "int32": 4294967296})", "32-bit range"},
        {R"({"cmd": "battery", "set": {"Type": "UPS"}})", "stays \"InternalBattery\""},
        {R"({"cmd": "battery", "cycleCount": -1})", "must not be negative"},
        {R"({"cmd": "thermalState", "value": 4})", "0 (nominal) … 3 (critical)"},
        {R"({"cmd": "powerSources", "value": [3]})", "object or null"},
        {R"({"cmd": "daemons"})", "runs no service manager"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Json reply = run(c.line);
        EXPECT_EQ(reply["ok"], false);
        // value with a default turns a reply lacking error into a failed find rather than an
        // exception.
        EXPECT_NE(reply.value("error", std::string()).find(c.error), std::string::npos) << reply.dump();
    }
}

TEST_F(ControlCommandsTest, ReadAndWriteSpeakInTheKeysOwnTypes) {
    Json reply = run(R"({"cmd": "read", "key": "F1Mx"})");
    EXPECT_EQ(reply["ok"], true);
    // A read reports the SMC type code with its trailing space, the size in bytes, the raw bytes
    // as hex and the decoded value.
    EXPECT_EQ(reply["type"], "flt ");
    EXPECT_EQ(reply["size"], 4);
    EXPECT_EQ(reply["bytes"], "0008c345");  // 6241 as a little-endian float
    EXPECT_EQ(reply["value"], 6241.0);

    // MSSD holds one byte: writing -128 stores 80, and writing raw bytes 07 reads back as 7.
    EXPECT_EQ(run(R"({"cmd": "write", "key": "MSSD", "value": -128})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd": "read", "key": "MSSD"})")["bytes"], "80");
    EXPECT_EQ(run(R"({"cmd": "write", "key": "MSSD", "bytes": "07"})")["ok"], true);
    EXPECT_EQ(run(R"({"cmd": "read", "key": "MSSD"})")["value"], 7.0);

    // A known key that cannot be written is refused with the SMC's own result code, not a command
    // error.
    reply = run(R"({"cmd": "write", "key": "F0Md", "value": 1})");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["result"], smcresult::keyNotWritable);
    reply = run(R"({"cmd": "read", "key": "ZZZZ"})");
    EXPECT_EQ(reply["result"], smcresult::keyNotFound);
    EXPECT_EQ(reply["error"], "SMC result 132 (key not found)");
}

TEST_F(ControlCommandsTest, FaultsAreSetListedAndClearedTogether) {
    // One fault of each kind; the last two reach the fixture flags through the hooks.
    for (const char* line :
         {R"({"cmd": "fault", "kind": "key", "key": "F0Md", "result": 133, "ops": ["write", "info"]})",
          R"({"cmd": "fault", "kind": "fanStuck", "fan": 1})", R"({"cmd": "fault", "kind": "fanZero", "fan": 0})",
          R"({"cmd": "fault", "kind": "sensorStuck", "key": "Tp01", "value": 0})",
          R"({"cmd": "fault", "kind": "smcAbsent"})", R"({"cmd": "fault", "kind": "smcStalled"})"})
        ASSERT_EQ(run(line)["ok"], true) << line;
    EXPECT_FALSE(smcPresent);
    EXPECT_TRUE(smcStalled);

    // The first fault set is listed first, echoing its result and ops.
    Json status = run(R"({"cmd": "status"})");
    EXPECT_EQ(status["smc"], "absent");
    EXPECT_EQ(status["faults"].size(), 6u);
    EXPECT_EQ(status["faults"][0], json::parse(R"({"kind":"key","key":"F0Md","result":133,"ops":["write","info"]})"));

    // A clear naming a kind and fan removes just that fault; a bare clear removes all of them and
    // restores both SMC flags.
    EXPECT_EQ(run(R"({"cmd": "clear", "kind": "fanStuck", "fan": 1})")["ok"], true);
    EXPECT_FALSE(machine.fans()[1].stuck);
    EXPECT_EQ(run(R"({"cmd": "status"})")["faults"].size(), 5u);

    EXPECT_EQ(run(R"({"cmd": "clear"})")["ok"], true);
    EXPECT_TRUE(smcPresent);
    EXPECT_FALSE(smcStalled);
    EXPECT_TRUE(run(R"({"cmd": "status"})")["faults"].empty());
}

TEST_F(ControlCommandsTest, AdvanceMovesTheModelAndStatusReportsIt) {
    EXPECT_EQ(run(R"({"cmd": "load", "value": 1})")["ok"], true);
    // After a full load, advance answers with the new model time.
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

TEST_F(ControlCommandsTest, TheOperatorChangesThePlatformFacts) {
    // Changes each kind of platform fact the operator may set; every line must be accepted before
    // the facts are checked.
    for (const char* line : {
             R"({"cmd": "sysctl", "name": "hw.model", "text": "Mac14,2"})",
             R"({"cmd": "sysctl", "name": "hw.memsize", "int64": 25769803776})",
             R"({"cmd": "sysctl", "name": "machdep.cpu.brand_string", "bytes": "41ff00"})",
             R"({"cmd": "sysctl", "name": "hw.perflevel0.physicalcpu", "remove": true})",
             R"({"cmd": "registry", "class": "AGXAccelerator", "property": "gpu-core-count", "value": 10})",
             R"({"cmd": "battery", "set": {"BatteryHealth": "Poor", "BatteryFailureModes": ["Cell Imbalance"]},
                 "cycleCount": 1001})",
             R"({"cmd": "adapter", "connected": false})",
             R"({"cmd": "thermalState", "value": 3})",
             R"({"cmd": "log", "message": "boot faults: crash", "secondsAgo": 5})",
         })
        ASSERT_EQ(run(line)["ok"], true) << line;

    // A sysctl set as bytes that are not valid text reports only its hex bytes, a removed sysctl
    // is gone, and the battery's cycle count also appears in the registry.
    const Json facts = run(R"({"cmd": "platform"})");
    EXPECT_EQ(facts["sysctl"]["hw.model"]["value"], "Mac14,2");
    EXPECT_EQ(facts["sysctl"]["hw.memsize"]["value"], 25769803776);
    EXPECT_EQ(facts["sysctl"]["machdep.cpu.brand_string"]["bytes"], "41ff00");
    EXPECT_FALSE(facts["sysctl"]["machdep.cpu.brand_string"].contains("value")) << "no text JSON could carry";
    EXPECT_FALSE(facts["sysctl"].contains("hw.perflevel0.physicalcpu"));
    EXPECT_EQ(facts["registry"]["AGXAccelerator"]["gpu-core-count"], 10);
    EXPECT_EQ(facts["registry"]["AppleSmartBattery"]["CycleCount"], 1001);
    const Json& battery = facts["powerSources"][0];
    EXPECT_EQ(battery["BatteryHealth"], "Poor");
    EXPECT_EQ(battery["BatteryFailureModes"], Json::array({"Cell Imbalance"}));
    // With the adapter unplugged, both the battery's state and the providing source read Battery
    // Power.
    EXPECT_EQ(battery["Power Source State"], "Battery Power");
    EXPECT_EQ(facts["providingPowerSource"], "Battery Power");
    EXPECT_EQ(facts["thermalState"], 3);
    EXPECT_EQ(facts["log"].back()["message"], "boot faults: crash");
    EXPECT_EQ(facts["log"].back()["process"], "DumpPanic");
    EXPECT_EQ(facts["log"].back()["time"], 1'800'000'000.0 - 5);
    const Json status = run(R"({"cmd": "status"})");
    EXPECT_EQ(status["power"], "Battery Power");
    EXPECT_EQ(status["thermalState"], 3);

    // A null inside battery set removes that key; a null powerSources removes the whole list, and
    // then reconnecting the adapter is refused.
    EXPECT_EQ(run(R"({"cmd": "battery", "set": {"BatteryFailureModes": null}})")["ok"], true);
    EXPECT_FALSE(run(R"({"cmd": "platform"})")["powerSources"][0].contains("BatteryFailureModes"));
    EXPECT_EQ(run(R"({"cmd": "powerSources", "value": null})")["ok"], true);
    EXPECT_TRUE(run(R"({"cmd": "platform"})")["powerSources"].is_null());
    EXPECT_EQ(run(R"({"cmd": "adapter", "connected": true})")["error"],
              "this machine has no internal battery: it always runs on AC power");
    EXPECT_EQ(run(R"({"cmd": "log", "clear": true})")["ok"], true);
    EXPECT_TRUE(run(R"({"cmd": "platform"})")["log"].empty());
}

// Who is at the machine: the operator's to set, anyone's to ask.
TEST_F(ControlCommandsTest, TheConsoleUserIsTheOperatorsToSetAndAnyonesToAsk) {
    // Asks through the platform request path, not through the control commands.
    const auto asked = [&] { return answerPlatformRequest(platform, machine, Json{{"op", "consoleUser"}}); };
    EXPECT_FALSE(asked().contains("uid")) << "nobody is at a machine until someone is named";
    EXPECT_EQ(run(R"({"cmd": "consoleUser", "uid": 501})")["uid"], 501);
    EXPECT_EQ(asked()["uid"], 501);
    EXPECT_EQ(run(R"({"cmd": "status"})")["consoleUser"], 501);
    EXPECT_EQ(run(R"({"cmd": "consoleUser"})")["uid"], 501) << "asking changes nothing";
    // A negative uid, the 32-bit all-ones value and a name are each refused, leaving the console
    // user unchanged.
    for (const char* bad : {R"({"cmd": "consoleUser", "uid": -1})", R"({"cmd": "consoleUser", "uid": 4294967295})",
                            R"({"cmd": "consoleUser", "uid": "root"})"})
        EXPECT_EQ(run(bad)["ok"], false) << bad;
    EXPECT_EQ(asked()["uid"], 501);
    // A null uid clears the console user: the reply's uid is null and platform answers omit uid.
    EXPECT_TRUE(run(R"({"cmd": "consoleUser", "uid": null})")["uid"].is_null());
    EXPECT_FALSE(asked().contains("uid"));
}
