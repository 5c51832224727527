/*
 * Tests the platform side of a simulated machine without a socket. PlatformFixture pairs a Machine
 * with a PlatformState built from the profile's platform section and kStart, and ask hands request
 * objects to answerPlatformRequest as a socket client's lines would. Tests change state directly
 * through PlatformState or Machine between asks and check the reply members. The last test feeds
 * raw lines through answerJsonLine to check the refusals.
 */
#include <gtest/gtest.h>

#include "MachineSim/Core/PlatformState.h"
#include "MachineSim/Service/JsonLineService.h"
#include "MachineSim/Service/SystemRequests.h"
#include "TestProfiles.h"

using namespace zel;
using namespace zel::machine::sim;
using namespace zel::machine::sim::test;

namespace {

// Simulated wall-clock start in seconds; its .25 fraction shows up as 250000 microseconds of boot
// time.
constexpr double kStart = 1'800'000'000.25;

// A simulated machine's platform side as a client of its socket sees it.
struct PlatformFixture {
    // machine is declared before platform and so is built first, which lets platform's initializer
    // read machine.profile().
    explicit PlatformFixture(std::string_view profile)
        : machine(builtIn(profile)), platform(machine.profile().platform, kStart) {}

    Json ask(const Json& request) { return answerPlatformRequest(platform, machine, request); }
    Json sysctl(const std::string& name, const std::string& as) {
        return ask({{"op", "sysctl"}, {"name", name}, {"as", as}});
    }

    Machine machine;
    PlatformState platform;
};

}  // namespace

// Replies keep "ok": true even when the value cannot be read that way; the member is then absent
// and compares as null. Bytes come back as hex, two characters per byte, least significant first:
// 10 in 4 bytes is "0a000000".
TEST(MachineSimPlatform, KernelValuesFollowTheProfileInTheLayoutTheCallerAsksFor) {
    struct Case {
        const char* profile;
        const char* name;
        const char* as;
        Json expected;  // the reply's value member, or null when the value cannot be read that way
    };
    const Case cases[] = {
        {"apple-silicon-laptop", "hw.model", "bytes", "4d6163426f6f6b50726f31382c3100"},  // text and its zero
        {"apple-silicon-laptop", "hw.optional.arm64", "int32", 1},
        {"apple-silicon-laptop", "hw.perflevel0.physicalcpu", "int32", 8},
        {"apple-silicon-laptop", "hw.perflevel1.physicalcpu", "int32", 2},
        {"apple-silicon-laptop", "hw.physicalcpu", "int32", 10},
        {"apple-silicon-laptop", "hw.memsize", "int64", 17179869184},
        {"apple-silicon-laptop", "machdep.cpu.brand_string", "bytes", "4170706c65204d312050726f00"},
        {"apple-silicon-desktop", "hw.model", "bytes", "4d61636d696e69392c3100"},
        {"apple-silicon-desktop", "hw.perflevel1.physicalcpu", "int32", 4},
        {"fanless-laptop", "hw.memsize", "int64", 8589934592},
        // One performance level and no Arm feature: those names do not exist.
        {"intel-laptop", "hw.optional.arm64", "int32", nullptr},
        {"intel-laptop", "hw.perflevel0.physicalcpu", "int32", nullptr},
        {"intel-laptop", "hw.physicalcpu", "int32", 4},
        // Layouts: a 64-bit value does not fit 4 bytes; a 32-bit one fills 8
        // zero-extended; anything reads as its raw bytes; a text reads as no number.
        {"apple-silicon-laptop", "hw.memsize", "int32", nullptr},
        {"apple-silicon-laptop", "hw.physicalcpu", "int64", 10},
        {"apple-silicon-laptop", "hw.physicalcpu", "bytes", "0a000000"},
        {"apple-silicon-laptop", "hw.model", "int32", nullptr},
        {"apple-silicon-laptop", "hw.model", "timeValue", nullptr},
        {"apple-silicon-laptop", "no.such.name", "bytes", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.name + " as " + c.as);
        PlatformFixture f(c.profile);
        const Json reply = f.sysctl(c.name, c.as);
        EXPECT_EQ(reply["ok"], true);
        const char* member = std::string(c.as) == "bytes" ? "bytes" : "value";
        EXPECT_EQ(reply.contains(member) ? reply[member] : Json(nullptr), c.expected) << reply.dump();
    }
}

TEST(MachineSimPlatform, TheBootTimeAndTheLogAreLaidOutFromTheStart) {
    // Boot seconds are 1'800'000'000 - 5400 = 1'799'994'600. The 32 hex characters of the bytes
    // layout are 16 bytes.
    PlatformFixture f("apple-silicon-laptop");  // booted 5400 s before the start
    const Json boot = f.sysctl("kern.boottime", "timeValue");
    EXPECT_EQ(boot["seconds"], 1'800'000'000 - 5400);
    EXPECT_EQ(boot["microseconds"], 250000);
    EXPECT_EQ(f.sysctl("kern.boottime", "bytes")["bytes"].get<std::string>().size(), 32u);

    const Json log = f.ask({{"op", "log"}});
    EXPECT_EQ(log["bootTime"], kStart - 5400);
    ASSERT_EQ(log["entries"].size(), 3u);
    // The first entry lies 86370 s before this boot; the last lies 21 s after it.
    EXPECT_EQ(log["entries"][0]["time"], kStart - 5400 - 86370) << "an entry of the boot before";
    EXPECT_EQ(log["entries"][2]["time"], kStart - 5400 + 21);
    EXPECT_EQ(log["entries"][2]["processImagePath"], "/usr/libexec/DumpPanic");
    EXPECT_EQ(log["entries"][2]["message"], "boot faults: rst");

    // An entry at boot + 10 lands between the existing ones and becomes index 2, so the log stays
    // in time order rather than insertion order.
    f.platform.addLogEntry({kStart - 5400 + 10, {"DumpPanic", "/usr/libexec/DumpPanic", 1, "", "", "inserted"}});
    EXPECT_EQ(f.ask({{"op", "log"}})["entries"][2]["message"], "inserted") << "kept in time order";
}

// Setting a property to null removes it, and the reply then has no "value". intel-laptop has no
// AGXAccelerator service at all.
TEST(MachineSimPlatform, RegistryValuesAreThoseOfTheFirstServiceOfTheClass) {
    PlatformFixture arm("apple-silicon-laptop");
    EXPECT_EQ(arm.ask({{"op", "registry"}, {"class", "AGXAccelerator"}, {"property", "gpu-core-count"}})["value"], 16);
    EXPECT_EQ(arm.ask({{"op", "registry"}, {"class", "AppleSmartBattery"}, {"property", "CycleCount"}})["value"], 212);
    arm.platform.setRegistryProperty("AGXAccelerator", "gpu-core-count", nullptr);
    EXPECT_FALSE(
        arm.ask({{"op", "registry"}, {"class", "AGXAccelerator"}, {"property", "gpu-core-count"}}).contains("value"));

    PlatformFixture intel("intel-laptop");
    EXPECT_FALSE(
        intel.ask({{"op", "registry"}, {"class", "AGXAccelerator"}, {"property", "gpu-core-count"}}).contains("value"));
    EXPECT_EQ(intel.ask({{"op", "registry"}, {"class", "AppleSmartBattery"}, {"property", "CycleCount"}})["value"],
              734);
}

// Steps run in order on one fixture, each building on the state the step before left. "Is
// Charging" holds only when connected and not full, and "Is Charged" only when connected at 100.
// value() defaults the member to false when it is absent.
TEST(MachineSimPlatform, ThePowerAdapterMovesTheBatterysDescription) {
    struct Step {
        const char* what;
        std::optional<int> charge;  // Current Capacity set first
        bool connected;
        const char* state;
        bool charging;
        bool charged;
    };
    const Step steps[] = {
        {"unplugged", std::nullopt, false, "Battery Power", false, false},
        {"plugged in while not full", std::nullopt, true, "AC Power", true, false},
        {"plugged in when full", 100, true, "AC Power", false, true},
        {"unplugged when full", std::nullopt, false, "Battery Power", false, false},
    };
    PlatformFixture f("apple-silicon-laptop");
    EXPECT_EQ(f.platform.providingPowerSource(), "AC Power");
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.charge) f.platform.updateBattery({{"Current Capacity", *s.charge}});
        f.platform.setAdapterConnected(s.connected);
        const Json sources = f.ask({{"op", "powerSources"}})["sources"];
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0]["Power Source State"], s.state);
        EXPECT_EQ(sources[0]["Is Charging"], s.charging);
        EXPECT_EQ(sources[0].value("Is Charged", false), s.charged);
        EXPECT_EQ(f.platform.providingPowerSource(), s.state);
    }

    // Without a battery the list is empty and both battery setters throw.
    // setPowerSources(std::nullopt) drops the snapshot, so the reply omits "sources" instead of
    // sending an empty list.
    PlatformFixture desktop("apple-silicon-desktop");
    EXPECT_EQ(desktop.ask({{"op", "powerSources"}})["sources"], Json::array());
    EXPECT_THROW(desktop.platform.setAdapterConnected(false), std::invalid_argument);
    EXPECT_THROW(desktop.platform.updateBattery({{"BatteryHealth", "Poor"}}), std::invalid_argument);
    desktop.platform.setPowerSources(std::nullopt);
    EXPECT_FALSE(desktop.ask({{"op", "powerSources"}}).contains("sources")) << "no snapshot";
}

// Services come back in spec order. A spec with a sensor reports that sensor's noisy reading plus
// offsetC, and one without reports null.
TEST(MachineSimPlatform, HidThermalServicesReportTheThermalModelInTheirOwnOrder) {
    PlatformFixture f("apple-silicon-laptop");
    const auto& specs = f.platform.thermalServiceSpecs();
    // Returns -1 when no sensor has the key.
    auto reading = [&](const std::string& key) {
        for (const auto& s : f.machine.sensors())
            if (s.key == key) return s.reading;
        return -1.0;
    };
    auto check = [&]() -> Json {
        const Json services = f.ask({{"op", "thermalServices"}})["services"];
        EXPECT_EQ(services.size(), specs.size());
        // Stops at a size mismatch so the loop never indexes past the shorter list.
        if (services.size() != specs.size()) return services;
        for (size_t i = 0; i < specs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(services[i]["product"], specs[i].product ? Json(*specs[i].product) : Json(nullptr));
            if (specs[i].sensor)
                EXPECT_DOUBLE_EQ(services[i]["temperature"].get<double>(),
                                 reading(*specs[i].sensor) + specs[i].offsetC);
            else
                EXPECT_TRUE(services[i]["temperature"].is_null()) << "a service without a temperature event";
        }
        return services;
    };
    const Json idle = check();
    EXPECT_EQ(
        std::count_if(idle.begin(), idle.end(), [](const Json& s) { return s["product"] == "gas gauge battery"; }), 3);

    f.machine.setLoad(1);
    f.machine.step(60);
    const Json hot = check();
    EXPECT_GT(hot[0]["temperature"].get<double>(), idle[0]["temperature"].get<double>() + 10)
        << "PMU tdie1 follows the load";
    f.machine.setSensorStuck("Tp01", 120);
    // Service 0 follows Tp01: stuck at 120, it reads 121.5, which makes its offset 1.5.
    EXPECT_EQ(f.ask({{"op", "thermalServices"}})["services"][0]["temperature"], 121.5) << "faults show through";
}

TEST(MachineSimPlatform, TheThermalStateIsTheOperatorsToSet) {
    PlatformFixture f("fanless-laptop");
    EXPECT_EQ(f.ask({{"op", "thermalState"}})["value"], 0);
    f.platform.setThermalState(2);
    EXPECT_EQ(f.ask({{"op", "thermalState"}})["value"], 2);
    // Only non-negative states are accepted; -1 throws.
    EXPECT_THROW(f.platform.setThermalState(-1), std::invalid_argument);
}

TEST(MachineSimPlatform, MalformedRequestsAreRefusedOnTheWire) {
    PlatformFixture f("apple-silicon-laptop");
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"nonsense", "malformed JSON"},
        {"[]", "a request is a JSON object"},
        {R"({"op": "reboot"})", "unknown op \"reboot\""},
        {R"({"op": "sysctl", "name": "hw.model"})", "missing key \"as\""},
        {R"({"op": "sysctl", "name": "hw.model", "as": "float"})", "\"as\" is bytes, int32, int64 or timeValue"},
        {R"({"op": "registry", "class": 3, "property": "x"})", "expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // answerJsonLine parses the line and passes the object to the callback. Every refusal
        // comes back as "ok": false with an error that is matched here by substring.
        const Json reply = json::parse(answerJsonLine(c.line, [&](const Json& request) { return f.ask(request); }));
        EXPECT_EQ(reply["ok"], false);
        EXPECT_NE(reply["error"].get<std::string>().find(c.error), std::string::npos) << reply.dump();
    }
}
