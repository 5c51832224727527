/*
 * Checks the simulated machine's fan firmware, thermal model, fault injection and key write
 * permissions through its key interface. Each test builds a Machine from a built-in or parsed
 * profile, writes keys with put, advances simulated time with step, then compares decoded key
 * values from number with the fans() and sensors() snapshots. Forcing a fan needs a set order: on
 * mode-key profiles Ftst must be 1 before F<i>Md accepts 1, while the mask profile forces fans by
 * bit through "FS! ". Cases in a loop each build a fresh Machine, so no state carries between
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "MachineSim/Core/ValueCodec.h"
#include "TestProfiles.h"

using namespace zel;
using namespace zel::machine::sim;
using namespace zel::machine::sim::test;

namespace {

// Looks up the key's type first so the double is encoded in the type the key declares. Any
// non-zero keyInfo result, such as keyNotFound, is returned as is and nothing is written. The
// default Writer::client means an ordinary client's permission checks apply.
uint8_t put(Machine& m, std::string_view key, double value, Writer writer = Writer::client) {
    const auto info = m.keyInfo(code(key));
    if (info.result) return info.result;
    return m.write(code(key), *codec::encode(info.info.type, value), writer);
}

// Starts at -1000 so any real sensor replaces it; a machine with no sensors returns -1000.
double hottest(const Machine& m) {
    double t = -1000;
    for (const auto& s : m.sensors()) t = std::max(t, s.temperature);
    return t;
}

// Profiles that force fans through per-fan mode keys, unlike intel-laptop, which uses the "FS! "
// bitmask.
const char* const kModeKeyProfiles[] = {"apple-silicon-laptop", "apple-silicon-desktop"};

}  // namespace

// A mode-1 write before Ftst is 1 is refused with keyNotWritable and leaves mode 0. After Ftst=1,
// mode 1 and target 3000, 30 simulated seconds are enough for the ramp to bring F0Ac from rest to
// 3000.
TEST(MachineSimFirmware, ModeKeyProfilesGrantForcedModeOnlyInTestMode) {
    for (const char* name : kModeKeyProfiles) {
        SCOPED_TRACE(name);
        Machine m(builtIn(name));
        EXPECT_FALSE(m.fans()[0].forced);

        EXPECT_EQ(put(m, "F0Md", 1), smcresult::keyNotWritable);
        EXPECT_EQ(number(m, "F0Md"), 0.0);

        ASSERT_EQ(put(m, "Ftst", 1), 0);
        ASSERT_EQ(put(m, "F0Md", 1), 0);
        ASSERT_EQ(put(m, "F0Tg", 3000), 0);
        m.step(30);
        EXPECT_TRUE(m.fans()[0].forced);
        EXPECT_EQ(number(m, "F0Tg"), 3000.0);
        EXPECT_EQ(number(m, "F0Ac"), 3000.0);

        // Mode 0 hands the fan back: the firmware picks the target again.
        ASSERT_EQ(put(m, "F0Md", 0), 0);
        m.step(30);
        EXPECT_FALSE(m.fans()[0].forced);
        // Only checks that the target moved off 3000, because the automatic target depends on the
        // thermal model.
        EXPECT_NE(number(m, "F0Tg"), 3000.0);

        // Leaving test mode releases every forced fan and reads back as automatic.
        ASSERT_EQ(put(m, "F0Md", 1), 0);
        // The fan is forced again first, so that turning test mode off has a forced fan to
        // release.
        ASSERT_EQ(put(m, "Ftst", 0), 0);
        EXPECT_EQ(number(m, "F0Md"), 0.0);
        EXPECT_FALSE(m.fans()[0].forced);
    }
}

// A profile may list several mode-key suffixes; "Md" and "md" give F0Md and F0md. A write to
// either reads back through the other, so both drive one mode per fan.
TEST(MachineSimFirmware, BothModeKeysDriveTheSameFanMode) {
    Json doc = smallProfileDocument();
    doc["smc"]["modeKeys"] = Json::array({"Md", "md"});
    Machine m(MachineProfile::parse(doc));
    ASSERT_EQ(put(m, "Ftst", 1), 0);
    ASSERT_EQ(put(m, "F0md", 1), 0);
    EXPECT_EQ(number(m, "F0Md"), 1.0);
    EXPECT_TRUE(m.fans()[0].forced);
    ASSERT_EQ(put(m, "F0Md", 0), 0);
    EXPECT_EQ(number(m, "F0md"), 0.0);
    EXPECT_FALSE(m.fans()[0].forced);
}

// intel-laptop has no mode keys and no Ftst; "FS! " is a 2-byte key and the fan targets use the
// fpe2 type.
TEST(MachineSimFirmware, MaskProfileForcesFansByBitWithTheMinimumAsFloor) {
    Machine m(builtIn("intel-laptop"));
    for (const char* absent : {"F0Md", "F0md", "Ftst"})
        EXPECT_EQ(m.keyInfo(code(absent)).result, smcresult::keyNotFound);
    EXPECT_EQ(m.keyInfo(code("FS! ")).info.size, 2u);
    EXPECT_EQ(m.keyInfo(code("F0Tg")).info.type, "fpe2");

    // At rest both fans turn at their minimum.
    EXPECT_NEAR(*number(m, "F0Ac"), 2160, 1);
    EXPECT_NEAR(*number(m, "F1Ac"), 2000, 1);

    // The low bits sit in the second byte: {0x00, 0x01} sets bit 0 only, so fan 0 is forced and
    // fan 1 stays automatic.
    ASSERT_EQ(m.write(code("FS! "), std::vector<uint8_t>{0x00, 0x01}, Writer::client), 0);
    ASSERT_EQ(put(m, "F0Tg", 4000), 0);
    m.step(30);
    EXPECT_TRUE(m.fans()[0].forced);
    EXPECT_FALSE(m.fans()[1].forced);
    EXPECT_EQ(number(m, "F0Ac"), 4000.0);

    // A target below the minimum is held at the minimum.
    ASSERT_EQ(put(m, "F0Tg", 1000), 0);
    m.step(30);
    EXPECT_EQ(number(m, "F0Ac"), 2160.0);

    // In automatic mode a raised minimum is what the application uses here.
    ASSERT_EQ(put(m, "F1Mn", 3000), 0);
    m.step(30);
    EXPECT_GE(*number(m, "F1Ac"), 3000.0);

    // Clearing every bit releases fan 0 within a single one-second step.
    ASSERT_EQ(m.write(code("FS! "), std::vector<uint8_t>{0x00, 0x00}, Writer::client), 0);
    m.step(1);
    EXPECT_FALSE(m.fans()[0].forced);
}

// With FNum 0, every fan key is absent, yet one hundred twenty seconds at full load still raise
// the hottest sensor by more than 30 degrees.
TEST(MachineSimFirmware, FanlessProfileHasNoFanKeysYetHeatsUnderLoad) {
    Machine m(builtIn("fanless-laptop"));
    EXPECT_EQ(number(m, "FNum"), 0.0);
    for (const char* absent : {"F0Ac", "F0Tg", "Ftst", "FS! "})
        EXPECT_EQ(m.keyInfo(code(absent)).result, smcresult::keyNotFound);
    const double idle = hottest(m);
    m.setLoad(1);
    m.step(120);
    EXPECT_GT(hottest(m), idle + 30);
}

// Laptop fans stand at 0 at rest, stay within [minimum, maximum] under load, and stop again after
// 300 s at load 0.1. The desktop idles near 1700 and climbs by more than 500 with ambient 40 and
// full load.
TEST(MachineSimFirmware, AutomaticModeFollowsTheTemperatures) {
    Machine laptop(builtIn("apple-silicon-laptop"));
    for (const auto& f : laptop.fans()) EXPECT_EQ(f.actual, 0) << "laptop fans stand at rest";
    laptop.setLoad(1);
    laptop.step(120);
    for (const auto& f : laptop.fans()) {
        EXPECT_FALSE(f.forced);
        EXPECT_GE(f.actual, f.minimum);
        EXPECT_LE(f.actual, f.maximum);
    }
    laptop.setLoad(0.1);
    laptop.step(300);
    for (const auto& f : laptop.fans()) EXPECT_EQ(f.actual, 0) << "and stop again once cool";

    Machine desktop(builtIn("apple-silicon-desktop"));
    EXPECT_NEAR(desktop.fans()[0].actual, 1700, 1) << "a desktop fan never stops";
    const double idleSpeed = desktop.fans()[0].actual;
    desktop.setAmbient(40);
    desktop.setLoad(1);
    desktop.step(120);
    EXPECT_GT(desktop.fans()[0].actual, idleSpeed + 500);
}

// While far from the target, each 1 s step adds exactly rampRPMPerSecond. rampSeconds is 5000 /
// ramp truncated; with a ramp of 1500, three steps reach 4500, and the fourth step stops at 5000
// instead of 6000.
TEST(MachineSimFirmware, ActualSpeedMovesTowardTheTargetAtTheRampRate) {
    Machine m(builtIn("apple-silicon-laptop"));
    const double ramp = m.profile().smc.firmware.rampRPMPerSecond;
    ASSERT_EQ(put(m, "Ftst", 1), 0);
    ASSERT_EQ(put(m, "F0Md", 1), 0);
    ASSERT_EQ(put(m, "F0Tg", 5000), 0);
    double previous = m.fans()[0].actual;
    ASSERT_EQ(previous, 0);
    const int rampSeconds = static_cast<int>(5000 / ramp);
    for (int second = 1; second <= rampSeconds; ++second) {
        m.step(1);
        const double now = m.fans()[0].actual;
        EXPECT_NEAR(now - previous, ramp, 1e-6) << "full rate while far from the target";
        previous = now;
    }
    EXPECT_LT(previous, 5000);
    m.step(1);
    EXPECT_EQ(m.fans()[0].actual, 5000) << "and no overshoot";
    m.step(10);
    EXPECT_EQ(m.fans()[0].actual, 5000);

    // Beyond the maximum the fan stops at its maximum; the target reads as written.
    ASSERT_EQ(put(m, "F0Tg", 9000), 0);
    m.step(30);
    EXPECT_EQ(m.fans()[0].actual, 5779);
    EXPECT_EQ(number(m, "F0Tg"), 9000.0);
}

// Two machines per profile run at load 0.8, and one has its fans forced to 7000. After 180 s the
// forced fans sit at their maximum, the hottest sensor is more than 5 degrees cooler, and no
// sensor is warmer. Sensors are compared by index, because both machines come from the same
// profile.
TEST(MachineSimThermal, MoreFanSpeedLowersTemperatures) {
    struct Case {
        const char* profile;
        std::function<void(Machine&)> fansToMaximum;
    };
    const Case cases[] = {
        {"apple-silicon-laptop",
         [](Machine& m) {
             // Return codes are ignored here; the check at the end of the case shows whether
             // forcing took effect.
             put(m, "Ftst", 1);
             for (int i = 0; i < 2; ++i) {
                 put(m, "F" + std::to_string(i) + "Md", 1);
                 put(m, "F" + std::to_string(i) + "Tg", 7000);
             }
         }},
        {"intel-laptop",
         [](Machine& m) {
             // 0x03 forces fans 0 and 1 on the mask profile; their 7000 targets end at each fan's
             // maximum, as checked below.
             m.write(code("FS! "), std::vector<uint8_t>{0x00, 0x03}, Writer::client);
             for (int i = 0; i < 2; ++i) put(m, "F" + std::to_string(i) + "Tg", 7000);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        Machine automatic(builtIn(c.profile)), cooled(builtIn(c.profile));
        for (Machine* m : {&automatic, &cooled}) m->setLoad(0.8);
        // Forced before either machine steps, so both run the same 180 s under the same load.
        c.fansToMaximum(cooled);
        automatic.step(180);
        cooled.step(180);
        for (const auto& f : cooled.fans()) EXPECT_EQ(f.actual, f.maximum);
        EXPECT_LT(hottest(cooled), hottest(automatic) - 5);
        const auto a = automatic.sensors(), b = cooled.sensors();
        for (size_t i = 0; i < a.size(); ++i) EXPECT_LE(b[i].temperature, a[i].temperature) << a[i].key;
    }
}

// The second constructor argument is the noise seed: a and b share 7, c uses 8. Ten 0.1 s steps of
// a must give the same readings as one 1 s step of b, key by key. Each reading stays within noiseC
// of its temperature, and c's different seed changes at least one reading.
TEST(MachineSimThermal, ReadingsAreNoisyButReproducible) {
    Machine a(builtIn("apple-silicon-laptop"), 7), b(builtIn("apple-silicon-laptop"), 7),
        c(builtIn("apple-silicon-laptop"), 8);
    // Sliced differently, the same time gives the same state.
    for (int i = 0; i < 10; ++i) a.step(0.1);
    b.step(1);
    c.step(1);
    const double noise = a.profile().thermal.noiseC;
    bool differs = false;
    const auto sa = a.sensors(), sb = b.sensors(), sc = c.sensors();
    for (size_t i = 0; i < sa.size(); ++i) {
        EXPECT_EQ(number(a, sa[i].key), number(b, sb[i].key)) << sa[i].key;
        EXPECT_LE(std::abs(sa[i].reading - sa[i].temperature), noise);
        differs |= sa[i].reading != sc[i].reading;
    }
    EXPECT_TRUE(differs) << "another seed gives other noise";
    // Ten 0.1 s steps must add up to exactly 1.0 of simulated time.
    EXPECT_DOUBLE_EQ(a.time(), 1.0);
}

// Out-of-range settings throw invalid_argument: load 1.01 or NaN, ambient 61, and a negative step.
// A valid ambient of 35 warms the machine by more than 5 degrees over 300 s.
TEST(MachineSimThermal, LoadAndAmbientAreCheckedSettings) {
    Machine m(builtIn("intel-laptop"));
    EXPECT_THROW(m.setLoad(1.01), std::invalid_argument);
    EXPECT_THROW(m.setLoad(NAN), std::invalid_argument);
    EXPECT_THROW(m.setAmbient(61), std::invalid_argument);
    EXPECT_THROW(m.step(-1), std::invalid_argument);
    const double before = hottest(m);
    m.setAmbient(35);
    m.step(300);
    EXPECT_GT(hottest(m), before + 5);
}

TEST(MachineSimFaults, EachFaultShowsAsTheServiceAnswers) {
    Machine m(builtIn("apple-silicon-desktop"));

    // A stuck fan takes its target but keeps turning at the same speed.
    const double speed = m.fans()[0].actual;
    // The fan is stuck before it is forced, so the target write succeeds while the actual speed
    // stays frozen.
    m.setFanStuck(0, true);
    put(m, "Ftst", 1);
    put(m, "F0Md", 1);
    ASSERT_EQ(put(m, "F0Tg", 4000), 0);
    m.step(20);
    EXPECT_EQ(number(m, "F0Tg"), 4000.0);
    EXPECT_EQ(m.fans()[0].actual, speed);

    // A fan that reads 0 still turns (and still cools).
    m.setFanReadsZero(0, true);
    EXPECT_EQ(number(m, "F0Ac"), 0.0);
    EXPECT_GT(m.fans()[0].actual, 0);

    // A stuck sensor reads its sentinel whatever the model does.
    m.setSensorStuck("Tp01", -127);
    m.setLoad(1);
    m.step(10);
    EXPECT_EQ(number(m, "Tp01"), -127.0);
    // An unknown sensor key and fan index 1 on this profile are both refused with
    // invalid_argument.
    EXPECT_THROW(m.setSensorStuck("Tx99", 0), std::invalid_argument);
    EXPECT_THROW(m.setFanStuck(1, true), std::invalid_argument);

    // A key fault answers its byte for the chosen calls only.
    m.setKeyFault(code("F0Md"), {0x85, keyop::read | keyop::write});
    EXPECT_EQ(m.keyInfo(code("F0Md")).result, 0);
    EXPECT_EQ(m.read(code("F0Md")).result, 0x85);
    EXPECT_EQ(m.write(code("F0Md"), std::vector<uint8_t>{0}, Writer::client), 0x85);
    EXPECT_TRUE(m.fans()[0].forced) << "the failed write changed nothing";
    // A second fault on the same key replaces the first: now only keyInfo fails and read succeeds
    // again.
    m.setKeyFault(code("F0Md"), {0x85, keyop::info});
    EXPECT_EQ(m.keyInfo(code("F0Md")).result, 0x85);
    EXPECT_EQ(m.read(code("F0Md")).result, 0);

    m.clearFaults();
    EXPECT_TRUE(m.keyFaults().empty());
    EXPECT_GT(*number(m, "F0Ac"), 0);
    EXPECT_NE(number(m, "Tp01"), -127.0);
    m.step(20);
    // The 4000 target written while the fan was stuck still stands; once released, the fan reaches
    // it within 20 s.
    EXPECT_EQ(m.fans()[0].actual, 4000);
}

// Client writes to every key in the table fail with keyNotWritable and leave the value unchanged.
// The operator tool may write MSSD, FNum and F0Mx, but still not the measured F0Ac and Tp01 or the
// #KEY count. writable() for the client must agree with the client column.
TEST(MachineSimKeys, OperatorWritesReachKeysNoClientMayWrite) {
    Machine m(builtIn("apple-silicon-laptop"));
    struct Case {
        const char* key;
        double value;
        uint8_t client;
        uint8_t operatorTool;
    };
    const Case cases[] = {
        {"MSSD", -128, smcresult::keyNotWritable, smcresult::success},
        {"FNum", 11, smcresult::keyNotWritable, smcresult::success},
        {"F0Mx", 3000, smcresult::keyNotWritable, smcresult::success},
        {"F0Ac", 1000, smcresult::keyNotWritable, smcresult::keyNotWritable},
        {"Tp01", 50, smcresult::keyNotWritable, smcresult::keyNotWritable},
        {"#KEY", 1, smcresult::keyNotWritable, smcresult::keyNotWritable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Read first so the failed client write can be shown to leave the value as it was.
        const auto before = number(m, c.key);
        EXPECT_EQ(put(m, c.key, c.value, Writer::client), c.client);
        EXPECT_EQ(number(m, c.key), before);
        EXPECT_EQ(put(m, c.key, c.value, Writer::operatorTool), c.operatorTool);
        if (c.operatorTool == smcresult::success) {
            EXPECT_EQ(number(m, c.key), c.value);
        }
        EXPECT_EQ(m.writable(code(c.key), Writer::client), c.client == smcresult::success);
    }
    // The lowered maximum holds the fan.
    put(m, "Ftst", 1);
    put(m, "F0Md", 1);
    put(m, "F0Tg", 5000);
    m.step(30);
    EXPECT_EQ(m.fans()[0].actual, 3000);
}
