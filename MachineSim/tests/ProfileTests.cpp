/*
 * Checks the simulator's machine profiles. It covers what each built-in profile describes, how a
 * name resolves to a built-in file while a path stays as given, and how parsing refuses faulty
 * documents with an error that names the member at fault. Each refusal case starts from a fresh
 * smallProfileDocument, applies one edit, and looks for a fragment of the ProfileError text. Some
 * faults only show when a Machine is built from an accepted profile, as a key defined twice does.
 * Sections the parser does not model stay readable through section().
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TestProfiles.h"

using namespace zel;
using namespace zel::machine::sim;
using namespace zel::machine::sim::test;

TEST(MachineSimProfiles, BuiltInProfilesDescribeTheMachinesWeSimulate) {
    // One row per built-in profile. fanType and sensorType are four-byte SMC type strings, and
    // battery says whether the machine has an internal battery.
    struct Expected {
        const char* name;
        size_t fans;
        const char* fanType;
        ForcedModeControl forced;
        bool testMode;
        const char* sensorType;
        bool battery;
        bool appleSilicon;
    };
    const Expected expected[] = {
        {"apple-silicon-laptop", 2, "flt ", ForcedModeControl::modeKey, true, "flt ", true, true},
        {"apple-silicon-desktop", 1, "flt ", ForcedModeControl::modeKey, true, "flt ", false, true},
        {"intel-laptop", 2, "fpe2", ForcedModeControl::mask, false, "sp78", true, false},
        {"fanless-laptop", 0, "flt ", ForcedModeControl::modeKey, false, "flt ", true, true},
    };
    for (const auto& e : expected) {
        // Names the profile in every failure reported inside this loop iteration.
        SCOPED_TRACE(e.name);
        const MachineProfile p = builtIn(e.name);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.smc.fans.size(), e.fans);
        EXPECT_EQ(p.smc.fanValueType, e.fanType);
        EXPECT_EQ(p.smc.forcedMode, e.forced);
        EXPECT_EQ(p.smc.testModeKey, e.testMode);
        ASSERT_FALSE(p.thermal.sensors.empty());
        for (const auto& s : p.thermal.sensors) EXPECT_EQ(s.type, e.sensorType) << s.key;
        // A battery sensor is one whose key starts with "TB". Calling rfind at position 0 tests
        // for a prefix without searching further.
        const bool batterySensor = std::any_of(p.thermal.sensors.begin(), p.thermal.sensors.end(),
                                               [](const SensorSpec& s) { return s.key.rfind("TB", 0) == 0; });
        EXPECT_EQ(batterySensor, e.battery);
        // The default given to value() is the opposite of the expected answer, so a missing member
        // fails the check rather than passing by luck.
        EXPECT_EQ(p.section("platform").value("internalBattery", !e.battery), e.battery);
        EXPECT_EQ(p.platform.internalBattery, e.battery);
        EXPECT_EQ(p.platform.model, p.section("platform")["model"].get<std::string>());
        EXPECT_EQ(p.platform.appleSilicon, e.appleSilicon);
        EXPECT_TRUE(p.platform.cpuBrand && p.platform.memoryBytes);
        // The battery's gauges show up among the HID sensors of the Arm machines.
        const auto gauges = std::count_if(p.platform.thermalServices.begin(), p.platform.thermalServices.end(),
                                          [](const ThermalServiceSpec& s) { return s.product == "gas gauge battery"; });
        // Gauges must appear only when the machine both has a battery and is Apple Silicon. So
        // intel-laptop, which has a battery, must list none.
        EXPECT_EQ(gauges > 0, e.battery && p.platform.appleSilicon);
        EXPECT_TRUE(p.section("no such section").is_null());
        for (const auto& f : p.smc.fans) {
            EXPECT_GT(f.maximum, f.minimum);
            // The upper bound matches the parse rule tested below, which refuses a max of 100000.
            EXPECT_LT(f.maximum, 100000);
        }
        // Building the Machine throws ProfileError for a duplicate key, as the test further down
        // shows. Reaching FNum therefore confirms each built-in profile is consistent. FNum then
        // reports the fan count, 0 for fanless-laptop.
        Machine machine(p);  // every key is defined once
        EXPECT_EQ(number(machine, "FNum"), static_cast<double>(e.fans));
    }
    const auto names = builtInProfileNames();
    // Every profile in the table must also be listed by builtInProfileNames.
    for (const auto& e : expected) EXPECT_NE(std::find(names.begin(), names.end(), e.name), names.end());
}

TEST(MachineSimProfiles, NamesResolveToBuiltInFilesAndPathsStayAsGiven) {
    // A bare name resolves into the built-in directory with ".json" appended. A relative path and
    // a plain file name ending in ".json" both come back unchanged.
    EXPECT_EQ(resolveProfile("intel-laptop"), builtInProfileDirectory() + "/intel-laptop.json");
    EXPECT_EQ(resolveProfile("./mine.json"), "./mine.json");
    EXPECT_EQ(resolveProfile("mine.json"), "mine.json");
    // An unknown name still resolves to a path, so the error comes from load, not from
    // resolveProfile.
    EXPECT_THROW(MachineProfile::load(resolveProfile("no-such-machine")), ProfileError);
}

TEST(MachineSimProfiles, MistakesAreRefusedWithTheMemberNamed) {
    // platform(section) returns an edit that replaces the whole platform section. Each platform
    // case therefore holds only the members it lists.
    auto platform = [](Json section) { return [section](Json& d) { d["platform"] = section; }; };
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        const char* message;
    };
    // The message is matched with find, so it need only be a substring of the error. Several cases
    // match the member path, such as smc.fans[0].max, rather than the wording.
    const Case cases[] = {
        {"misspelt member", [](Json& d) { d["smc"]["fanValueTyp"] = "flt "; }, "unknown member \"fanValueTyp\""},
        {"minimum above maximum", [](Json& d) { d["smc"]["fans"][0]["min"] = 6000; }, "min is above max"},
        {"maximum of 100000", [](Json& d) { d["smc"]["fans"][0]["max"] = 100000; }, "smc.fans[0].max"},
        {"type not numeric", [](Json& d) { d["smc"]["fanValueType"] = "ch8*"; }, "not a numeric type"},
        {"type of 3 bytes", [](Json& d) { d["smc"]["fanValueType"] = "flt"; }, "exactly 4 bytes"},
        {"unknown forced mode", [](Json& d) { d["smc"]["forcedMode"] = "both"; }, "smc.forcedMode"},
        {"mode keys missing", [](Json& d) { d["smc"]["modeKeys"] = Json::array(); }, "at least one mode key"},
        {"unknown mode key", [](Json& d) { d["smc"]["modeKeys"] = Json::array({"MD"}); }, "smc.modeKeys"},
        {"eleven fans",
         [](Json& d) {
             // The fan array is rebuilt with eleven fans whose min is below max, so only the fan
             // count can be refused.
             d["smc"]["fans"] = Json::array();
             for (int i = 0; i < 11; ++i) d["smc"]["fans"].push_back({{"min", 1}, {"max", 2}});
         },
         "at most 10 fans"},
        {"hot below cool", [](Json& d) { d["smc"]["firmware"]["hotC"] = 40; }, "hotC must be above coolC"},
        {"key with value and bytes", [](Json& d) { d["smc"]["keys"][0]["bytes"] = "05"; }, "exactly one of"},
        {"bytes not hex",
         [](Json& d) {
             // "value" is erased first so that only "bytes" is present. Otherwise the "exactly one
             // of" rule would fire before the hex check.
             d["smc"]["keys"][0].erase("value");
             d["smc"]["keys"][0]["bytes"] = "zz";
         },
         "hexadecimal"},
        {"load above 1", [](Json& d) { d["thermal"]["load"] = 1.5; }, "thermal.load"},
        {"sensor key of 5 bytes", [](Json& d) { d["thermal"]["sensors"][0]["key"] = "Tp01x"; }, "exactly 4 bytes"},
        {"sensor without type", [](Json& d) { d["thermal"].erase("sensorType"); }, "missing \"type\""},
        {"wrongly typed member", [](Json& d) { d["thermal"]["ambientC"] = "warm"; }, "expected a number"},
        {"no smc section", [](Json& d) { d.erase("smc"); }, "missing \"smc\""},
        {"misspelt platform member", platform({{"modell", "Mac14,2"}}), "unknown member \"modell\""},
        {"battery without a power source", platform({{"internalBattery", true}}),
         "needs a power source of Type \"InternalBattery\""},
        {"battery source on a machine without one", platform({{"powerSources", {{{"Type", "InternalBattery"}}}}}),
         "internalBattery is false"},
        {"cores of both kinds", platform({{"physicalCores", 8}, {"performanceCores", 4}, {"efficiencyCores", 4}}),
         "either physicalCores or"},
        {"performance cores alone", platform({{"performanceCores", 4}}), "go together"},
        {"thermal state 4", platform({{"thermalState", 4}}), "platform.thermalState"},
        {"HID sensor of an unknown sensor",
         platform({{"hidThermalSensors", {{{"product", "PMU tdie1"}, {"sensor", "Tx99"}}}}}),
         "\"Tx99\" is not a thermal sensor"},
        {"registry class not an object", platform({{"registry", {{"AGXAccelerator", 8}}}}),
         "platform.registry.AGXAccelerator"},
        {"log entry without a message", platform({{"log", {{{"secondsAfterBoot", 3}, {"process", "DumpPanic"}}}}}),
         "missing \"message\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh document for each case keeps one edit from leaking into the next.
        Json doc = smallProfileDocument();
        c.edit(doc);
        try {
            MachineProfile::parse(doc);
            // Reaching this line means parse accepted the broken document. ADD_FAILURE records
            // that and lets the loop go on.
            ADD_FAILURE() << "accepted";
        } catch (const ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(MachineSimProfiles, AKeyDefinedTwiceIsRefusedWhenTheMachineIsBuilt) {
    Json doc = smallProfileDocument();
    // F0Ac is already defined by the machine, so this explicit entry defines it twice. parse
    // accepts the document; the Machine constructor refuses it.
    doc["smc"]["keys"].push_back({{"key", "F0Ac"}, {"type", "ui8 "}, {"value", 1}});
    EXPECT_THROW(Machine(MachineProfile::parse(doc)), ProfileError);
}

TEST(MachineSimProfiles, UnknownSectionsAreKeptForTheServicesThatReadThem) {
    Json doc = smallProfileDocument();
    // Only "model" is given here, and parse still keeps the section as written for section() to
    // return.
    doc["platform"] = {{"model", "Mac99,1"}};
    const auto p = MachineProfile::parse(doc);
    EXPECT_EQ(p.section("platform")["model"], "Mac99,1");
}
