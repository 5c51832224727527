/*
 * Checks SensorReader against the in-memory FakeSensors. The tests cover which key names go to the
 * SMC and which go to HID, which readings count as valid, the forced-temperature override, how a
 * failure in one source stays local, and how long a HID snapshot is reused. Each test builds its
 * own FakeSensors, so the fake SMC, the thermal services and the manual clocks start empty and
 * nothing carries over between tests. Some expectations check the fakes' call and enumeration
 * counters, so extra SMC reads or HID enumerations show up as a mismatched count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZelCore/Sensors/SensorReader.h"
#include "ZelCore/Sensors/tests/support/FakeSensors.h"

using namespace zel;
using namespace std::chrono_literals;
using zel::testing::FakeSensors;

// The cases pin the rule to exactly four bytes, not four characters, with a first byte of
// uppercase T or lowercase f. The three-character "TéP" passes, "Fxyz" and "tC0P" fail on case,
// and "TC0" and "TC0PX" fail on length.
TEST(SensorReader, KeysOfFourBytesBeginningWithTOrLowerFAreSMCKeys) {
    const std::pair<const char*, bool> cases[] = {
        {"TC0P", true},  {"Tp01", true},  {"fxyz", true},        {"T   ", true},
        {"T\xC3\xA9P", true},                                   // "TéP": three characters, four bytes
        {"Fxyz", false}, {"tC0P", false}, {"F0Ac", false},      {"TC0", false},
        {"TC0PX", false}, {"T\xC3\xA9" "0P", false},            // "Té0P": four characters, five bytes
        {"PMU tdie1", false}, {"", false},
    };
    // The key is streamed into the failure message so the failing case is named.
    for (const auto& [key, smc] : cases) EXPECT_EQ(SensorReader::isSMCKey(key), smc) << key;

    // The routing decides the source: the same name in both answers from one.
    FakeSensors f;
    // TC0P and fxyz have SMC-shaped names, so their SMC values 40 and 41 must win over the HID
    // entry of the same name.
    f.smcKey("TC0P", 40).smcKey("fxyz", 41).smcKey("Fxyz", 42);
    f.hidSensor("TC0P", 50).hidSensor("Fxyz", 52).hidSensor("TC0", 53);
    EXPECT_EQ(f.reader->temperature("TC0P"), 40);
    EXPECT_EQ(f.reader->temperature("fxyz"), 41);
    // Fxyz fails isSMCKey, so the SMC's 42 is never consulted and HID's 52 answers. TC0 is only
    // three bytes, so it goes to HID as well.
    EXPECT_EQ(f.reader->temperature("Fxyz"), 52);
    EXPECT_EQ(f.reader->temperature("TC0"), 53);
}

// Pins the edges of isValid. 150 passes but the next representable double above it fails, and zero
// of either sign fails while the smallest denormal passes.
TEST(SensorReader, ValidReadingsArePositiveFiniteAndAtMost150) {
    const std::pair<std::optional<double>, bool> cases[] = {
        {150.0, true},
        {std::nextafter(150.0, 200.0), false},
        {150.0001, false},
        {0.0, false},
        {-0.0, false},
        {std::numeric_limits<double>::denorm_min(), true},
        {std::nullopt, false},
        {std::nan(""), false},
        {std::numeric_limits<double>::infinity(), false},
        {-5.0, false},
        {42.5, true},
    };
    for (const auto& [reading, valid] : cases)
        EXPECT_EQ(SensorReader::isValid(reading), valid) << (reading ? std::to_string(*reading) : "none");
}

TEST(SensorReader, AForcedTemperatureAnswersForEveryKey) {
    FakeSensors f;
    f.smcKey("TC0P", 40).hidSensor("PMU tdie1", 45);
    // A forced value bypasses routing entirely, so even names that no source has answer 55.
    f.reader->setForcedTemperature(55);
    for (const char* key : {"TC0P", "PMU tdie1", "TZZZ", "no such sensor"}) EXPECT_EQ(f.reader->temperature(key), 55);
    // The override is not range-checked: 200 comes back unchanged and only isValid rejects it.
    f.reader->setForcedTemperature(200);
    EXPECT_EQ(f.reader->temperature("TC0P"), 200);
    EXPECT_FALSE(SensorReader::isValid(f.reader->temperature("TC0P")));
    f.reader->setForcedTemperature(std::nullopt);
    EXPECT_EQ(f.reader->temperature("TC0P"), 40);
    // Only the read made after clearing the override reaches the SMC. The forced answers add
    // nothing to the fake's call count.
    EXPECT_EQ(f.smcKeys.callCount(), 2u) << "the forced value is answered without touching the SMC";
}

TEST(SensorReader, EachSourceFailsAlone) {
    FakeSensors f;
    f.smcKey("TC0P", 40).smcKey("TC0D", 60).hidSensor("PMU tdie1", 45).hidSensor("NAND CH0 temp", std::nullopt);
    // Only TC0D's read command is made to fail, with status 132, so TC0P keeps answering.
    f.smcKeys.failKey("TC0D", zel::testing::smcReadCommand, 132);
    EXPECT_EQ(f.reader->temperature("TC0P"), 40);
    EXPECT_EQ(f.reader->temperature("TC0D"), std::nullopt);
    EXPECT_EQ(f.reader->temperature("TZZZ"), std::nullopt);
    // A HID service without a temperature yields 0.0, while a name that no service has (PMU tdie2)
    // yields nullopt.
    EXPECT_EQ(f.reader->temperature("NAND CH0 temp"), 0.0) << "a service without an event reads 0";
    EXPECT_EQ(f.reader->temperature("PMU tdie2"), std::nullopt);

    // A null SMC source leaves HID lookups working and SMC-shaped keys unanswered. The null-HID
    // reader below mirrors this.
    SensorReader noSMC(nullptr, f.hid, f.clocks);
    EXPECT_EQ(noSMC.temperature("TC0P"), std::nullopt);
    EXPECT_EQ(noSMC.temperature("PMU tdie1"), 45);

    SensorReader noHID(f.smc, nullptr, f.clocks);
    EXPECT_EQ(noHID.temperature("TC0P"), 40);
    EXPECT_EQ(noHID.temperature("PMU tdie1"), std::nullopt);

    // Every SMC call now fails with ioError, so even the healthy TC0P gives nullopt.
    f.smcKeys.failCalls(SMCStatus::ioError);
    EXPECT_EQ(f.reader->temperature("TC0P"), std::nullopt);
}

TEST(SensorReader, TheHIDSnapshotLastsThirtySecondsOfWallTime) {
    FakeSensors f;
    f.hidSensor("PMU tdie1", 45);
    const auto reads = [&] { return f.system->thermalServiceReads(); };

    EXPECT_EQ(f.reader->hidValue("PMU tdie1"), 45) << "the first lookup always reads";
    EXPECT_EQ(reads(), 1);
    // The fake's new value reaches the reader only through a new snapshot.
    f.services[0].temperature = 47;
    f.system->setThermalServices(f.services);

    f.clocks.advance(10s);
    EXPECT_EQ(f.reader->hidValue("PMU tdie1"), 45);
    f.clocks.advance(20s);
    // 10 s plus 20 s is exactly 30 s, and the snapshot is still used, so the age limit is
    // inclusive.
    EXPECT_EQ(f.reader->hidValue("PMU tdie1"), 45) << "exactly 30 s is not older than 30 s";
    EXPECT_EQ(reads(), 1);
    // At 31 s the snapshot has expired, and the second enumeration picks up 47.
    f.clocks.advance(1s);
    EXPECT_EQ(f.reader->hidValue("PMU tdie1"), 47);
    EXPECT_EQ(reads(), 2);

    // The calendar set back: the snapshot counts as fresh until the clock
    // is 30 s past the time it was taken.
    const auto taken = f.clocks.wall();
    // With the wall clock an hour behind the time the snapshot was taken, its age is negative and
    // it is not treated as stale.
    f.clocks.setWall(taken - 3600s);
    f.services[0].temperature = 49;
    f.system->setThermalServices(f.services);
    EXPECT_EQ(f.reader->hidValue("PMU tdie1"), 47);
    f.clocks.setWall(taken + 30s);
    EXPECT_EQ(f.reader->hidValue("PMU tdie1"), 47);
    // Only at 31 s past the taking time does the third enumeration happen and pick up 49.
    f.clocks.setWall(taken + 31s);
    EXPECT_EQ(f.reader->hidValue("PMU tdie1"), 49);

    // An explicit refresh reads at once, whatever the snapshot's age.
    f.services[0].temperature = 51;
    f.system->setThermalServices(f.services);
    // refreshHID enumerates at once, making the fourth read, and the lookup that follows reuses
    // that snapshot.
    f.reader->refreshHID();
    EXPECT_EQ(f.reader->hidValue("PMU tdie1"), 51);
    EXPECT_EQ(reads(), 4);
}
