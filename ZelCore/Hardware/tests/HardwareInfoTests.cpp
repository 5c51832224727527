/*
 * Checks how HardwareInfo turns raw system readings into its facts, with FakeSystemServices
 * scripting sysctl values, registry properties and power sources. A table of cases compares the
 * whole struct from current() against expected values, fallbacks included. Narrower tests cover
 * gpuCoreCount, sysctlString's zero-byte and UTF-8 handling, and readableModelName. The last test
 * runs the no-argument current() against an empty machine folder.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Platform/System/FakeSystemServices.h"
#include "ZelCore/Hardware/HardwareInfo.h"
#include "ZelCore/Hardware/tests/support/TestEnvironment.h"

using namespace zel;
using platform::FakeSystemServices;

namespace {

// 2^30 = 1073741824. The memory field must equal the raw hw.memsize bytes, so 32 * GiB appears on
// both sides.
constexpr uint64_t GiB = uint64_t(1) << 30;

void appleSilicon(FakeSystemServices& s) {
    // The explicit length keeps the trailing zero byte a real sysctl string carries; the expected
    // identifier has it stripped.
    s.setSysctl("hw.model", std::string("MacBookPro18,1\0", 15));
    s.setSysctl("hw.optional.arm64", 1);
    // Two core levels: perflevel0 supplies the 8 and perflevel1 the 2 in the expected value, not
    // hw.physicalcpu's 10.
    s.setSysctl("hw.perflevel0.physicalcpu", 8);
    s.setSysctl("hw.perflevel1.physicalcpu", 2);
    s.setSysctl("hw.physicalcpu", 10);
    s.setRegistry("AGXAccelerator", "gpu-core-count", 16);
    s.setSysctl64("hw.memsize", int64_t(32 * GiB));
    s.setPowerSources(std::vector<Json>{Json{{"Type", "InternalBattery"}, {"Name", "InternalBattery-0"}}});
    s.setSysctl("machdep.cpu.brand_string", std::string("Apple M1 Pro\0", 13));
}

}  // namespace

TEST(HardwareInfo, ReadsEveryFactWithItsFallback) {
    struct Case {
        const char* what;
        std::function<void(FakeSystemServices&)> setUp;
        HardwareInfo expected;
    };
    // Expected values follow HardwareInfo's member order: identifier, Apple silicon, performance
    // cores, efficiency cores, GPU cores, memory bytes, battery, CPU brand.
    const Case cases[] = {
        {"an Apple-silicon laptop", appleSilicon,
         {"MacBookPro18,1", true, 8, 2, 16, 32 * GiB, true, "Apple M1 Pro"}},
        {"one core level: every physical core counts as performance",
         [](FakeSystemServices& s) {
             s.setSysctl("hw.model", "MacBookPro11,4");
             s.setSysctl("hw.optional.arm64", 0);
             s.setSysctl("hw.physicalcpu", 4);
             s.setSysctl64("hw.memsize", int64_t(16 * GiB));
             // Entries that are not objects or lack Type are skipped, and a UPS does not count;
             // the final InternalBattery entry still makes the battery flag true.
             s.setPowerSources(std::vector<Json>{Json{{"Type", "UPS"}}, Json(nullptr), Json{{"Name", "x"}},
                                                 Json{{"Type", "InternalBattery"}}});
             s.setSysctl("machdep.cpu.brand_string", "Intel(R) Core(TM) i7-4770HQ CPU @ 2.20GHz");
         },
         {"MacBookPro11,4", false, 4, 0, 0, 16 * GiB, true, "Intel(R) Core(TM) i7-4770HQ CPU @ 2.20GHz"}},
        {"nothing readable", [](FakeSystemServices&) {}, {"Unknown", false, 0, 0, 0, 0, false, ""}},
        {"odd values",
         [](FakeSystemServices& s) {
             // Only 1 reads as Apple silicon; 2 gives false.
             s.setSysctl("hw.optional.arm64", 2);
             // A text "10" is not a number, so the GPU core count stays 0.
             s.setRegistry("AGXAccelerator", "gpu-core-count", "10");
             s.setPowerSources(std::vector<Json>{Json{{"Type", "UPS"}}, Json{{"Type", 1}}});
             // -1 read as unsigned is UINT64_MAX, which is what the expected memory holds.
             s.setSysctl64("hw.memsize", -1);
             // A lone zero byte gives an empty identifier, unlike the "Unknown" used when hw.model
             // is missing entirely.
             s.setSysctl("hw.model", std::string("\0", 1));
         },
         {"", false, 0, 0, 0, UINT64_MAX, false, ""}},
    };
    for (const auto& c : cases) {
        // A fresh fake per case, so no setting from one case leaks into the next.
        FakeSystemServices system;
        c.setUp(system);
        EXPECT_EQ(HardwareInfo::current(system), c.expected) << c.what;
    }
}

TEST(HardwareInfo, GpuCoreCountTakesOnlyNumbers) {
    // 10.9 truncates to 10; a boolean, a text, an array and null all give 0, as does a missing
    // property.
    const std::pair<std::optional<Json>, int64_t> cases[] = {
        {std::nullopt, 0}, {Json(10), 10}, {Json(10.9), 10}, {Json(true), 0},
        {Json("10"), 0},   {Json::array({10}), 0}, {Json(nullptr), 0},
    };
    for (const auto& [property, expected] : cases) {
        FakeSystemServices system;
        if (property) system.setRegistry("AGXAccelerator", "gpu-core-count", *property);
        // Set in every case, yet no expected value is 99, so only the exact AGXAccelerator entry
        // is read.
        system.setRegistry("AGXAcceleratorG13X", "gpu-core-count", 99);
        EXPECT_EQ(HardwareInfo::gpuCoreCount(system), expected) << (property ? property->dump() : "none");
    }
}

TEST(HardwareInfo, TextValuesEndAtTheFirstZeroByteAndAreRepaired) {
    // The text ends at the first zero byte, so "ab\0cd\0" gives "ab". Empty input gives none,
    // while a lone zero byte gives an empty text. Bytes that are not valid UTF-8, including a
    // sequence cut off at the end, become the UTF-8 replacement character.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Mac14,2", "Mac14,2"},
        {std::string("Mac14,2\0", 8), "Mac14,2"},
        {std::string("ab\0cd\0", 6), "ab"},
        {std::string("\0", 1), ""},
        {"", std::nullopt},
        {"M\xff" "1", "M\xEF\xBF\xBD" "1"},
        {"Apple M1 \xE2\x80", "Apple M1 \xEF\xBF\xBD"},
    };
    for (const auto& [bytes, expected] : cases) {
        FakeSystemServices system;
        system.setSysctl("machdep.cpu.brand_string", bytes);
        EXPECT_EQ(HardwareInfo::sysctlString(system, "machdep.cpu.brand_string"), expected);
    }
    FakeSystemServices none;
    // A key that was never set also gives none.
    EXPECT_EQ(HardwareInfo::sysctlString(none, "machdep.cpu.brand_string"), std::nullopt);
}

TEST(HardwareInfo, ReadableModelNameFallsBackToTheIdentifier) {
    // The lookup is exact and case-sensitive: "macmini9,1" finds no name and comes back unchanged,
    // as do "Unknown" and the empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"Macmini9,1", "Mac mini (M1, 2020)"},
        {"MacBookPro11,4", "MacBook Pro (Retina, 15-inch, Mid 2015)"},
        {"Unknown", "Unknown"},
        {"macmini9,1", "macmini9,1"},
        {"", ""},
    };
    for (const auto& [model, name] : cases) {
        HardwareInfo info;
        info.modelIdentifier = model;
        EXPECT_EQ(info.readableModelName(), name) << model;
    }
}

TEST(HardwareInfo, NoMachineAnsweringGivesEveryFallback) {
    zel::testing::TempFolder machineFolder;  // holds no machine sockets
    // Points the machine lookup at the empty folder for as long as machineDir lives.
    zel::testing::ScopedEnvironment machineDir("ZEL_MACHINE_DIR", machineFolder.path().string());
    const HardwareInfo expected{"Unknown", false, 0, 0, 0, 0, false, ""};
    EXPECT_EQ(HardwareInfo::current(), expected);
}
