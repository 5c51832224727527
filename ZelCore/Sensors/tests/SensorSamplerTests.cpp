/*
 * Tests SensorSampler driven by a VirtualLoop. A sample starts one temperature read on a serial
 * queue, hands the Snapshot back on the loop through its completion, and refuses further samples
 * while that read is in flight. The read comes either from a stub function or from a SensorReader
 * over FakeSensors, with a HardwareInfo used when building the catalogue. SamplerFixture's
 * completion checks that it runs on the loop. sampleOnce pumps the loop until a new snapshot
 * arrives and then checks that the sampler has gone idle.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Platform/Runtime/VirtualLoop.h"
#include "ZelCore/Sensors/SensorSampler.h"
#include "ZelCore/Sensors/tests/support/FakeSensors.h"

using namespace zel;
using zel::testing::FakeSensors;
using Snapshot = SensorSampler::Snapshot;

namespace {

// A machine whose rows ship with the program.
HardwareInfo miniM1() {
    // Only these fields are set, and they are the hardware description the catalogue is built
    // from.
    HardwareInfo info;
    info.modelIdentifier = "Macmini9,1";
    info.isAppleSilicon = true;
    info.performanceCores = 4;
    info.efficiencyCores = 4;
    info.gpuCores = 8;
    // 16 shifted left by 30 bits is 16 GiB.
    info.memoryBytes = uint64_t(16) << 30;
    return info;
}

struct SamplerFixture : ::testing::Test {
    rt::VirtualLoop loop;
    FakeSensors f;
    std::vector<Snapshot> delivered;

    SensorSampler::Completion collect() {
        return [this](Snapshot s) {
            // Every hand-back must run on the loop's thread, never on the sensor queue.
            EXPECT_TRUE(loop.isCurrent());
            delivered.push_back(std::move(s));
        };
    }
    // Samples once and waits for the hand-back.
    Snapshot sampleOnce(SensorSampler& sampler, const SensorCatalog& catalog, bool rebuild) {
        // The count is taken first so that a snapshot left over from an earlier sample cannot
        // satisfy the wait.
        const size_t before = delivered.size();
        EXPECT_TRUE(sampler.sample(catalog, rebuild, collect()));
        EXPECT_TRUE(loop.runUntil([&] { return delivered.size() > before; }));
        // The busy flag must already be clear by the time the completion has run.
        EXPECT_FALSE(sampler.isReading());
        return delivered.back();
    }
};

}  // namespace

TEST_F(SamplerFixture, OneReadInFlightAtATime) {
    std::promise<void> release;
    // The read blocks on this shared future, which keeps it in flight while more samples are
    // tried.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reads{0};
    std::string queueName;
    SensorSampler sampler(loop, [&](SensorCatalog catalog, bool) {
        // Records the label of the serial queue the read ran on, or an empty string when it ran on
        // no queue.
        queueName = rt::SerialQueue::current() ? rt::SerialQueue::current()->label() : "";
        ++reads;
        released.wait();
        return Snapshot{catalog, {{"TA0P", 30.0}}};
    });
    EXPECT_FALSE(sampler.isReading());
    EXPECT_TRUE(sampler.sample({}, false, collect()));
    EXPECT_TRUE(sampler.isReading());
    // Both a rebuild and a plain sample are refused while busy, and their completions never run.
    EXPECT_FALSE(sampler.sample({}, true, collect()));
    EXPECT_FALSE(sampler.sample({}, false, collect()));
    release.set_value();
    ASSERT_TRUE(loop.runUntil([&] { return !delivered.empty(); }));
    // Drains the loop so that any stray extra delivery would be counted.
    loop.runUntilIdle();
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(queueName, "com.brennick.Zel.sensors");
    EXPECT_FALSE(sampler.isReading());

    // Once the hand-back is done, the sampler accepts a new sample and runs a second read.
    EXPECT_TRUE(sampler.sample({}, false, collect()));
    ASSERT_TRUE(loop.runUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(reads, 2);
}

// The optional fourth argument runs on the queue after the temperature read and before the
// hand-back. A refused sample drops it unrun.
TEST_F(SamplerFixture, TheRestOfASampleIsReadOnTheQueueAfterTheTemperaturesAndOnlyForAReadStarted) {
    std::vector<std::string> order;  // written on the queue, read after the hand-back
    SensorSampler sampler(loop, [&](SensorCatalog catalog, bool) {
        order.push_back("temperatures");
        return Snapshot{catalog, {}};
    });
    const auto alsoRead = [&](std::string what) {
        // what is captured by value, so each label outlives the alsoRead call that made it.
        return [&order, what] {
            order.push_back(what + (rt::SerialQueue::current() ? " on the queue" : " elsewhere"));
        };
    };
    ASSERT_TRUE(sampler.sample({}, false, [&](Snapshot) { order.push_back("handed back"); }, alsoRead("fans")));
    // Refused because the first read is still in flight, so "dropped" never appears in the order.
    EXPECT_FALSE(sampler.sample({}, false, collect(), alsoRead("dropped")));
    ASSERT_TRUE(loop.runUntil([&] { return !sampler.isReading(); }));
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"temperatures", "fans on the queue", "handed back"}));
}

TEST_F(SamplerFixture, ASamplerGoneBeforeTheHandBackDeliversNothing) {
    std::promise<void> started, release;
    std::atomic<bool> finished{false};
    auto sampler = std::make_unique<SensorSampler>(loop, [&](SensorCatalog catalog, bool) {
        started.set_value();
        release.get_future().wait();
        finished = true;
        return Snapshot{catalog, {}};
    });
    ASSERT_TRUE(sampler->sample({}, false, collect()));
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the read was never started";
    std::thread releaser([&] { release.set_value(); });
    // Destroying the sampler blocks until the running read ends. That is why the release comes
    // from another thread, and why the completion never fires afterwards.
    sampler.reset();  // waits for the read, which still runs to its end
    releaser.join();
    EXPECT_TRUE(finished);
    loop.runUntilIdle();
    EXPECT_TRUE(delivered.empty());
}

TEST_F(SamplerFixture, StandardReadRebuildsAnEmptyCatalogueAndReadsOnlyValidValues) {
    // Tp05 reads 0 and TW0P reads 200, both invalid, and NAND CH0 has no temperature. None of the
    // three enter the built catalogue.
    f.smcKey("Tp01", 48).smcKey("Tp05", 0).smcKey("Tg05", 39).smcKey("TW0P", 200);
    f.hidSensor("PMU tdie1", 51).hidSensor("NAND CH0 temp", std::nullopt);
    SensorSampler sampler(loop, f.reader, miniM1());

    const Snapshot first = sampleOnce(sampler, {}, false);
    const SensorCatalog expected{{
        {"Tp01", "Performance Core 1", SensorCategory::cpu},
        {"PMU tdie1", "SoC Die 1", SensorCategory::cpuRelative},
        {"Tg05", "GPU Cluster (8 Cores)", SensorCategory::gpu},
    }};
    EXPECT_EQ(first.catalog, expected);
    // The temperature map is ordered by key, unlike the catalogue, which keeps display order.
    EXPECT_EQ(first.temperatures, (std::map<std::string, double, std::less<>>{
                                      {"PMU tdie1", 51.0}, {"Tg05", 39.0}, {"Tp01", 48.0}}));

    // Without a rebuild only the catalogue's sensors are read, from one HID
    // enumeration per read, and values gone bad are left out.
    f.smcKey("Tp05", 45);  // reads now, but is not in the catalogue
    // Tg05 stays in the catalogue, but NaN fails validation, so it drops out of the temperatures.
    f.smcKey("Tg05", std::nan(""));
    f.services[0].temperature = 52;
    f.system->setThermalServices(f.services);
    const int enumerations = f.system->thermalServiceReads();
    // Clears the SMC call log so only this sample's calls are counted.
    f.smcKeys.clearCalls();
    const Snapshot second = sampleOnce(sampler, first.catalog, false);
    // Exactly one HID enumeration serves all HID sensors of a sample.
    EXPECT_EQ(f.system->thermalServiceReads(), enumerations + 1);
    EXPECT_EQ(f.smcKeys.callCount(), 2u) << "one read call per SMC sensor of the catalogue, nothing else";
    EXPECT_EQ(second.catalog, first.catalog);
    EXPECT_EQ(second.temperatures,
              (std::map<std::string, double, std::less<>>{{"PMU tdie1", 52.0}, {"Tp01", 48.0}}));
}

// A rebuild keeps catalogue members that fail now, in their places, and appends newly found
// sensors after them.
TEST_F(SamplerFixture, ARebuildKeepsSensorsThatStoppedReading) {
    f.smcKey("Tp01", 48).smcKey("Tg05", 39);
    SensorSampler sampler(loop, f.reader, miniM1());
    const Snapshot first = sampleOnce(sampler, {}, false);
    ASSERT_EQ(first.catalog.sensors.size(), 2u);

    f.smcKeys.failKey("Tg05", zel::testing::smcReadCommand, 132);
    f.smcKey("TW0P", 35);
    const Snapshot rebuilt = sampleOnce(sampler, first.catalog, true);
    // Tg05 keeps its place although its read fails, and TW0P is appended at the end.
    EXPECT_EQ(rebuilt.catalog.ruleMenuKeys(), (std::vector<std::string>{"Tp01", "Tg05", "TW0P"}));
    EXPECT_EQ(rebuilt.temperatures, (std::map<std::string, double, std::less<>>{{"TW0P", 35.0}, {"Tp01", 48.0}}));
}

TEST_F(SamplerFixture, AMachineWithoutSensorsGivesEmptySnapshotsAndKeepsTrying) {
    SensorSampler sampler(loop, f.reader, miniM1());
    // A machine without sensors gives a snapshot that equals a default one, with an empty
    // catalogue and no temperatures.
    EXPECT_EQ(sampleOnce(sampler, {}, false), Snapshot{});
    // The empty catalogue is not kept: the next sample with an empty catalogue looks again and
    // finds TW0P.
    f.smcKey("TW0P", 35);
    const Snapshot later = sampleOnce(sampler, {}, false);
    EXPECT_EQ(later.catalog.sensors.size(), 1u);
    EXPECT_EQ(later.temperatures.size(), 1u);
}
