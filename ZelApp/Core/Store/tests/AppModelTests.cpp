// The monitoring model on the virtual-time loop: the sampling timer, the
// per-sample chain, the derived values and the mode guards, over an SMC in
// memory, scripted sensor reads and a recording helper.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "Platform/System/MachineSystemServices.h"
#include "SMCKit/SMCTransport.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

void waitFor(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(done());
}

struct AppModelTest : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<AppModel> model;

    void SetUp() override {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu),
                                   sensor("TB1T", "Battery 1", SensorCategory::battery)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 60}, {"Tg0f", 45}, {"TB1T", 30}};
    }
    AppModel& make() {
        model = makeModel();
        return *model;
    }
    // One tick, run until its sample has been consumed.
    void sample() {
        const auto before = model->sampleNumber();
        model->update();
        ASSERT_TRUE(loop.runUntil([&] { return model->sampleNumber() == before + 1; }));
    }
};

TEST_F(AppModelTest, TheChainRunsInItsOrderAndEndsInOnUpdate) {
    auto& m = make();
    fans.setSpeed("F0Ac", 2345);
    struct Seen {
        int64_t sampleNumber;
        int64_t fan0;
        size_t temps;
        bool loading;
        std::string fanDiagnostic;
    };
    std::vector<Seen> seen;
    m.onUpdate = [&] {
        seen.push_back({m.sampleNumber(), m.controller().fans()[0]->actualRPM, m.temps().size(), m.isLoading(),
                        m.fanDiagnostic().text});
    };
    EXPECT_TRUE(m.isLoading());
    EXPECT_FALSE(m.sampledAt());
    sample();
    ASSERT_EQ(seen.size(), 1u);
    // The callback comes last: speeds read, temperatures in, the fan
    // diagnostic evaluated and the count advanced before it.
    EXPECT_EQ(seen[0].sampleNumber, 1);
    EXPECT_EQ(seen[0].fan0, 2345);
    EXPECT_EQ(seen[0].temps, 4u);
    EXPECT_FALSE(seen[0].loading);
    EXPECT_NE(seen[0].fanDiagnostic, AppModel::checkingText);
    EXPECT_EQ(m.sampledAt(), loop.clocks().wall());
    EXPECT_DOUBLE_EQ(m.lastFanSampleTime(), loop.clocks().continuousSeconds());
    EXPECT_EQ(m.ruleSensorKeys(), m.catalog().ruleMenuKeys());
    // The rule menu is stored only once it differs from the one stored.
    EXPECT_EQ(m.settings().stringArray(settingsKey::ruleSensorCatalog), std::nullopt);
    m.settings().set(PlistValue(PlistArray{PlistValue(std::string("Tp01"))}), settingsKey::ruleSensorCatalog);
    sample();
    EXPECT_EQ(m.settings().stringArray(settingsKey::ruleSensorCatalog), m.ruleSensorKeys());
}

TEST_F(AppModelTest, VerificationInTheChainResendsWhatTheFansLost) {
    auto& m = make();
    m.helperState = HelperInstaller::State::running(4);
    m.setFanControlType(FanControlType::manual);  // Max: every fan to its maximum
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    clearHelperCalls();
    // The SMC shows neither the forced mode nor the target, so the next
    // sample's verification sends them again before onUpdate.
    std::vector<std::string> atUpdate;
    m.onUpdate = [&] { atUpdate = helperCalls(); };
    sample();
    EXPECT_FALSE(atUpdate.empty());
}

TEST_F(AppModelTest, StartSamplesAtOnceThenOnTheIntervalWithItsTolerance) {
    appSettings().set(PlistValue(int64_t{3}), settingsKey::updateIntervalSecs);
    auto& m = make();
    m.start();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    EXPECT_EQ(sensors.reads(), 1);  // the second update of start() found the read running
    ASSERT_NE(m.timer(), nullptr);
    EXPECT_EQ(m.timer()->interval(), 3s);
    EXPECT_EQ(m.timer()->tolerance(), rt::fromSeconds(0.3));
    loop.advance(3s);
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 2; }));
    EXPECT_EQ(sensors.rebuilds(), (std::vector<bool>{true, false}));

    appSettings().set(PlistValue(int64_t{30}), settingsKey::updateIntervalSecs);
    m.scheduleTimer();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 3; }));
    EXPECT_EQ(m.timer()->tolerance(), rt::fromSeconds(0.5));
    loop.advance(29s);
    loop.runUntilIdle();
    EXPECT_EQ(sensors.reads(), 3);
    loop.advance(1s);
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 4; }));
}

TEST_F(AppModelTest, ATickDuringASlowReadIsDroppedNotQueued) {
    auto& m = make();
    sensors.hold();
    m.start();
    waitFor([&] { return sensors.reads() == 1; });
    loop.advance(2s);
    loop.advance(2s);
    loop.runUntilIdle();
    // A read the two ticks queued could not start before the held one ends:
    // the sampler's queue runs one read at a time, in order. So they are
    // counted once that queue has run everything it was given.
    sensors.release();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    loop.runUntilIdle();
    EXPECT_EQ(m.sampleNumber(), 1);
    loop.advance(2s);
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 2; }));
    model.reset();  // joins the sampler's queue after what was posted to it
    EXPECT_EQ(sensors.reads(), 2);
}

TEST_F(AppModelTest, AGapInSamplingIsOneLateSampleNotABurst) {
    auto& m = make();
    m.start();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    const double before = m.lastFanSampleTime();
    const auto wallBefore = *m.sampledAt();
    // The main loop was held up for a minute, then the machine slept ten.
    loop.manualClocks().advance(60s);
    loop.manualClocks().sleep(600s);
    loop.advance(0s);
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 2; }));
    loop.runUntilIdle();
    EXPECT_EQ(sensors.reads(), 2);
    EXPECT_DOUBLE_EQ(m.lastFanSampleTime() - before, 660);  // the continuous clock counts the sleep
    EXPECT_EQ(*m.sampledAt() - wallBefore, 660s);
    loop.advance(2s);
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 3; }));
    EXPECT_EQ(sensors.reads(), 3);
}

TEST_F(AppModelTest, AveragesAndHighestValues) {
    struct Case {
        const char* what;
        std::vector<Sensor> catalog;
        std::map<std::string, double, std::less<>> temps;
        double averageCPU, averageComputer, highestCPU, highest;
        std::string highestName;
        std::vector<std::string> pseudoKeys;
    };
    const auto core1 = sensor("Tp01", "CPU Core 1", SensorCategory::cpu);
    const auto core2 = sensor("Tp05", "CPU Core 2", SensorCategory::cpu);
    const auto die = sensor("TCXC", "CPU Die", SensorCategory::cpu);
    const auto gpu = sensor("Tg0f", "GPU 1", SensorCategory::gpu);
    const auto ssd = sensor("TH0x", "SSD", SensorCategory::hardDrive);
    const std::vector<Case> cases{
        {"core sensors only count for the CPU average", {core1, core2, die, gpu},
         {{"Tp01", 40}, {"Tp05", 60}, {"TCXC", 90}, {"Tg0f", 30}}, 50, 55, 90, 90, "CPU Die",
         {"any", "cpu.average", "cpu.highest"}},
        {"without cores every CPU sensor counts", {die, gpu}, {{"TCXC", 70}, {"Tg0f", 50}}, 70, 60, 70, 70, "CPU Die",
         {"any", "cpu.average", "cpu.highest"}},
        {"no CPU sensor", {gpu, ssd}, {{"Tg0f", 50}, {"TH0x", 50}}, 0, 50, 0, 50, "GPU 1", {"any"}},
        {"equal highest: the first in catalogue order", {ssd, gpu}, {{"Tg0f", 50}, {"TH0x", 50}}, 0, 50, 0, 50, "SSD",
         {"any"}},
        {"readings outside the catalogue are ignored", {gpu}, {{"Tg0f", 40}, {"XXXX", 99}}, 0, 40, 0, 40, "GPU 1",
         {"any"}},
        {"no readings", {gpu}, {}, 0, 0, 0, 0, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sensors.catalog.sensors = c.catalog;
        sensors.temps = c.temps;
        make();
        sample();
        EXPECT_DOUBLE_EQ(model->averageCPU(), c.averageCPU);
        EXPECT_DOUBLE_EQ(model->averageComputer(), c.averageComputer);
        EXPECT_DOUBLE_EQ(model->highestCPU(), c.highestCPU);
        EXPECT_DOUBLE_EQ(model->highestSensor(), c.highest);
        EXPECT_EQ(model->highestSensorName(), c.highestName);
        for (const char* key : {"any", "cpu.average", "cpu.highest"}) {
            const bool expected = std::find(c.pseudoKeys.begin(), c.pseudoKeys.end(), key) != c.pseudoKeys.end();
            EXPECT_EQ(model->seenSensorKeys().count(key) == 1, expected) << key;
        }
        EXPECT_FALSE(model->temps().count("XXXX"));
    }
}

TEST_F(AppModelTest, MaximaStayWhileReadingsFallOrVanish) {
    auto& m = make();
    sample();
    sensors.temps = {{"Tp01", 45}, {"Tp05", 70}, {"TB1T", 31}};  // the GPU stops reading
    sample();
    EXPECT_DOUBLE_EQ(m.maxTemps.at("Tp01"), 50);
    EXPECT_DOUBLE_EQ(m.maxTemps.at("Tp05"), 70);
    EXPECT_DOUBLE_EQ(m.maxTemps.at("Tg0f"), 45);
    EXPECT_FALSE(m.temps().count("Tg0f"));
    EXPECT_TRUE(m.seenSensorKeys().count("Tg0f"));
    m.maxTemps.clear();  // the temperatures page's reset
    sample();
    EXPECT_DOUBLE_EQ(m.maxTemps.at("Tp01"), 45);
    EXPECT_EQ(m.sampleNumber(), 3);
}

TEST_F(AppModelTest, MenuBarHelpers) {
    auto& m = make();
    fans.setSpeed("F0Ac", 2000);
    fans.setSpeed("F1Ac", 3001);
    sample();
    for (const auto& [index, rpm] : std::vector<std::pair<int64_t, int64_t>>{{0, 2500}, {1, 2500}, {2, 2000}, {3, 3001}, {5, 2500}})
        EXPECT_EQ(m.menuBarFanRPM(index), rpm) << index;

    const auto entries = m.menuBarTempEntries();
    using Kind = AppModel::MenuBarTempEntry::Kind;
    ASSERT_EQ(entries.size(), 5u + 4u + 2u);  // two separators between the three categories
    EXPECT_FALSE(entries[2]);
    EXPECT_EQ(entries[5]->kind, Kind::sensor);
    EXPECT_TRUE(entries[6]);  // two CPU sensors, no separator between them
    EXPECT_FALSE(entries[7]);
    EXPECT_DOUBLE_EQ(m.value(*entries[0]), m.averageComputer());
    EXPECT_DOUBLE_EQ(m.value(*entries[1]), 60);
    EXPECT_DOUBLE_EQ(m.value(*entries[5]), 50);
    EXPECT_DOUBLE_EQ(m.value({Kind::sensor, sensor("none", "None", SensorCategory::cpu)}), 0);
}

// What is made from the sensors alone (the rule menu, the shown names, the
// readout's choices) is made once per set of sensors, not per sample: it must
// follow every change of their keys, names or kinds, and only those.
TEST_F(AppModelTest, WhatIsMadeFromTheSensorsFollowsEveryChangeOfThem) {
    auto& m = make();
    const std::vector<Sensor> shapes[] = {
        sensors.catalog.sensors,
        {sensor("Tp01", "CPU Core 1", SensorCategory::cpu), sensor("Tp05", "CPU Core 1", SensorCategory::cpu)},
        {sensor("Tp01", "CPU Core 1", SensorCategory::cpu), sensor("Tp05", "CPU Core 1", SensorCategory::gpu),
         sensor("TB1T", "Battery 1", SensorCategory::battery)},
        {sensor("Tp01", "CPU Core 1", SensorCategory::cpu), sensor("Tp05", "CPU Core 2", SensorCategory::gpu),
         sensor("TB1T", "Battery 1", SensorCategory::battery)},
        {sensor("TB1T", "Battery 1", SensorCategory::battery)},
        {},
    };
    std::mt19937 random(7);
    for (int step = 0; step < 24; ++step) {
        const auto& shape = shapes[random() % std::size(shapes)];
        sensors.catalog.sensors = shape;
        for (auto& [key, temp] : sensors.temps) temp = 30 + double(random() % 60);
        sample();
        const auto& catalog = m.catalog();
        ASSERT_EQ(catalog.sensors, shape) << step;
        EXPECT_EQ(m.ruleSensorKeys(), catalog.ruleMenuKeys()) << step;
        EXPECT_EQ(m.sensorDisplayNames(), catalog.displayNames()) << step;
        EXPECT_EQ(m.menuBarTempEntries(), AppModel::menuBarTempEntriesOf(catalog)) << step;
    }
}

TEST_F(AppModelTest, ANonSystemModeNeedsARunningHelper) {
    auto& m = make();
    m.setFanControlType(FanControlType::manual);
    loop.runUntilIdle();
    EXPECT_EQ(m.controller().fanControlType(), FanControlType::system);
    EXPECT_EQ(m.settings().fanControlType(), FanControlType::system);
    EXPECT_TRUE(helperCalls().empty());

    int updates = 0;
    m.onUpdate = [&] { ++updates; };
    m.helperState = HelperInstaller::State::running(4);
    m.setFanControlType(FanControlType::manual);
    EXPECT_EQ(m.controller().fanControlType(), FanControlType::manual);
    EXPECT_EQ(m.settings().fanControlType(), FanControlType::manual);
    EXPECT_EQ(updates, 1);  // the change itself, then a sample is asked for
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
}

TEST_F(AppModelTest, AfterAnUncleanRemoteSessionTheFansGoBackOnce) {
    appSettings().set(PlistValue(int64_t{1}), settingsKey::fanControlType);
    appSettings().set(PlistValue(true), settingsKey::remoteOwnsFanControl);
    auto& m = make();
    EXPECT_TRUE(m.needsRemoteStartupRecovery());
    EXPECT_EQ(m.settings().fanControlType(), FanControlType::system);
    EXPECT_FALSE(m.settings().boolValue(settingsKey::remoteOwnsFanControl));

    m.applyInitialMode();  // helper not running: nothing
    EXPECT_TRUE(m.needsRemoteStartupRecovery());
    m.helperState = HelperInstaller::State::running(4);
    m.applyInitialMode();
    EXPECT_FALSE(m.needsRemoteStartupRecovery());
    EXPECT_EQ(m.controller().fanControlType(), FanControlType::system);

    m.settings().setFanControlType(FanControlType::manual);
    clearHelperCalls();
    m.applyInitialMode();
    EXPECT_EQ(m.controller().fanControlType(), FanControlType::manual);
    const auto calls = helperCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "release");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "mode 0 on"), calls.end());
}

TEST_F(AppModelTest, SavedTargetsLoadClampedWithoutDrivingTheFans) {
    appSettings().setUserSetMinRPMs({9000, 100});
    auto& m = make();
    EXPECT_EQ(m.controller().fans()[0]->userSetMinRPM(), 6000);
    EXPECT_EQ(m.controller().fans()[1]->userSetMinRPM(), 1300);
    EXPECT_TRUE(helperCalls().empty());
}

TEST_F(AppModelTest, DiagnosticsAreReadWithTheFirstSampleThenEvery300Seconds) {
    const auto battery = [](const char* health) {
        return std::vector<Json>{Json{{"Type", "InternalBattery"}, {"BatteryHealth", health}}};
    };
    system->setPowerSources(battery("Good"));
    auto& m = make();
    int updates = 0;
    m.onUpdate = [&] { ++updates; };
    m.start();
    EXPECT_EQ(m.batteryDiagnostic().text, AppModel::checkingText);  // read on the sampler's queue, not here
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    EXPECT_NE(m.sensorDiagnostic().text, AppModel::checkingText);
    EXPECT_NE(m.shutdown().cause, AppModel::checkingText);
    const auto good = m.batteryDiagnostic();
    ASSERT_NE(m.diagnosticsTimer(), nullptr);
    system->setPowerSources(battery("Poor"));
    // No sample of their own: every update is a sample's.
    for (int64_t n = 2; n <= 151; ++n) {
        loop.advance(2s);
        ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == n; }));
        EXPECT_EQ(m.batteryDiagnostic() == good, n <= 150) << n;
    }
    loop.runUntilIdle();
    EXPECT_EQ(updates, m.sampleNumber());
    // Asked for (the diagnostics page's button): read with a sample now.
    system->setPowerSources(battery("Good"));
    m.updateAllDiagnostics();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 152; }));
    EXPECT_EQ(m.batteryDiagnostic(), good);
}

TEST_F(AppModelTest, ThePowerSourceIsTheLastSamplesAndAnUnreadableOneKeepsIt) {
    const std::vector<Json> onBattery{Json{{"Type", "InternalBattery"}, {"Power Source State", "Battery Power"}}};
    const std::vector<Json> onAC{Json{{"Type", "InternalBattery"}, {"Power Source State", "AC Power"}}};
    system->setPowerSources(onBattery);
    auto& m = make();
    EXPECT_FALSE(m.isOnBattery());  // nothing read before the first sample
    sample();
    EXPECT_TRUE(m.isOnBattery());
    system->setPowerSources(onAC);
    EXPECT_TRUE(m.isOnBattery());  // asking reads the sample, never the machine
    sample();
    EXPECT_FALSE(m.isOnBattery());
    system->setPowerSources(onBattery);
    sample();
    system->setPowerSources(std::nullopt);
    sample();
    EXPECT_TRUE(m.isOnBattery());

    hardware.hasInternalBattery = false;
    system->setPowerSources(onBattery);
    auto& without = make();
    sample();
    EXPECT_FALSE(without.isOnBattery());
}

TEST_F(AppModelTest, TheThermalStateComesWithTheSample) {
    auto& m = make();
    system->setThermalState(2);
    sample();
    EXPECT_EQ(m.thermalState(), 2);
    system->setThermalState(0);
    EXPECT_EQ(m.thermalState(), 2);
    sample();
    EXPECT_EQ(m.thermalState(), 0);
}

TEST_F(AppModelTest, AStalledReadIsSaidAfterThreeTicksAndSamplingResumesByItself) {
    auto& m = make();
    std::vector<bool> pausedAtUpdate;
    m.onUpdate = [&] { pausedAtUpdate.push_back(m.readingsPaused()); };
    m.start();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    sensors.hold();
    loop.advance(2s);
    waitFor([&] { return sensors.reads() == 2; });
    for (int tick = 1; tick < AppModel::pausedAfterMissedTicks; ++tick) {
        loop.advance(2s);
        EXPECT_FALSE(m.readingsPaused()) << tick;
    }
    loop.advance(2s);
    EXPECT_TRUE(m.readingsPaused());
    EXPECT_EQ(pausedAtUpdate, (std::vector<bool>{false, true}));  // said once, when it starts
    loop.advance(2s);
    loop.advance(2s);
    loop.runUntilIdle();
    EXPECT_EQ(pausedAtUpdate.size(), 2u);
    EXPECT_EQ(sensors.reads(), 2);  // no read piled up behind the stalled one
    sensors.release();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 2; }));
    EXPECT_FALSE(m.readingsPaused());
    EXPECT_EQ(pausedAtUpdate.back(), false);
    loop.advance(2s);
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 3; }));
}

// A machine that stops answering in the middle of sampling: its reads end
// in time-outs, and what they bring back (no temperature, no speed) is no
// reading. The last ones stay as read, with the count they had, and the
// readings are said to be paused (and logged so); the first read it answers
// whole takes over.
TEST_F(AppModelTest, ReadsTheMachineLeavesUnansweredKeepTheLastReadings) {
    std::mutex logged;
    std::vector<std::string> lines;
    DiagnosticLog recorded([&](const DiagnosticLog::Entry& e) {
        const std::lock_guard lock(logged);
        if (e.message.starts_with("Readings")) lines.push_back(e.message);
    });
    log = &recorded;
    for (const auto& [key, celsius] : sensors.temps) fans.setSpeed(key, celsius);
    fans.setSpeed("F0Ac", 2345);
    auto answering = std::make_shared<std::atomic<bool>>(true);
    auto env = environment();
    env.read = nullptr;  // the sampler's own read, through the SMC below
    env.smc = std::make_shared<SMC>(std::make_unique<WatchedSMCTransport>(
        std::make_unique<SilentWhileStopped>(fans.fake().transport(), answering), machineCalls));
    model = std::make_unique<AppModel>(std::move(env));
    auto& m = *model;
    int updates = 0;
    m.onUpdate = [&] { ++updates; };
    const auto tick = [&] {
        loop.advance(2s);
        return loop.runUntil([&] { return !m.isSampling(); });
    };
    m.start();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    const auto temps = m.temps();
    ASSERT_EQ(temps.size(), 4u);
    const double highest = m.highestSensor(), average = m.averageComputer();
    ASSERT_EQ(m.controller().fans()[0]->actualRPM, 2345);

    *answering = false;
    fans.setSpeed("Tp01", 80);
    fans.setSpeed("F0Ac", 3000);
    for (int round = 1; round <= AppModel::pausedAfterMissedTicks + 2; ++round) {
        const int updatesBefore = updates;
        ASSERT_TRUE(tick());
        EXPECT_EQ(m.readingsPaused(), round >= AppModel::pausedAfterMissedTicks) << round;
        // Said once, as the readings turn paused.
        EXPECT_EQ(updates - updatesBefore, round == AppModel::pausedAfterMissedTicks ? 1 : 0) << round;
        EXPECT_EQ(m.temps(), temps);
        EXPECT_EQ(m.highestSensor(), highest);
        EXPECT_EQ(m.averageComputer(), average);
        EXPECT_EQ(m.controller().fans()[0]->actualRPM, 2345);
        EXPECT_EQ(m.sampleNumber(), 1);
    }

    *answering = true;
    ASSERT_TRUE(tick());
    EXPECT_FALSE(m.readingsPaused());
    EXPECT_EQ(m.sampleNumber(), 2);
    {
        const std::lock_guard lock(logged);
        EXPECT_EQ(lines, (std::vector<std::string>{"Readings paused: the machine does not answer", "Readings resumed"}));
    }
    EXPECT_EQ(m.temps().at("Tp01"), 80);
    EXPECT_EQ(m.controller().fans()[0]->actualRPM, 3000);
    model.reset();  // before the log it writes to
}

namespace {

// A machine whose SMC leaves a call unanswered as `silent` says, by the key
// asked (the first four bytes of the request, as the SMC client lays them).
class SilentFor final : public SMCTransport {
public:
    using Silent = std::function<bool(std::string_view key)>;
    SilentFor(std::unique_ptr<SMCTransport> inner, Silent silent)
        : inner_(std::move(inner)), silent_(std::move(silent)) {}
    int32_t call(const SMCBlock& input, SMCBlock& output) override {
        std::string key(4, ' ');
        uint32_t raw = 0;
        for (size_t i = 0; i < 4; ++i) raw |= static_cast<uint32_t>(input[i]) << (8 * i);
        for (size_t i = 0; i < 4; ++i) key[i] = static_cast<char>(raw >> (8 * (3 - i)));
        return silent_(key) ? SMCStatus::timeout : inner_->call(input, output);
    }

private:
    std::unique_ptr<SMCTransport> inner_;
    Silent silent_;
};

}  // namespace

// A machine that answers again in the middle of a read (the read that hung
// on it ends partly unanswered, so it is no sample) is read again at once:
// the first sample after a stop comes as soon as the machine answers, not a
// tick later. A machine that answers only part of every read is not read
// again and again: one more read at most, then the timer's pace.
TEST_F(AppModelTest, AMachineAnsweringAgainIsReadAtOnceAndOnlyOnceMore) {
    for (const auto& [key, celsius] : sensors.temps) fans.setSpeed(key, celsius);
    fans.setSpeed("F0Ac", 2345);
    ASSERT_EQ(SMCKeyCode::fromText("F0Ac")->raw >> 24, static_cast<uint32_t>('F'));
    // How many more temperature questions go unanswered (negative: all of
    // them), and how many reads asked the first fan's speed.
    auto silentTemperatures = std::make_shared<std::atomic<int>>(0);
    auto fanReads = std::make_shared<std::atomic<int>>(0);
    auto env = environment();
    env.read = nullptr;  // the sampler's own read, through the SMC below
    env.smc = std::make_shared<SMC>(std::make_unique<SilentFor>(
        fans.fake().transport(), [silentTemperatures, fanReads](std::string_view key) {
            if (key == "F0Ac") ++*fanReads;
            if (key.front() != 'T' || *silentTemperatures == 0) return false;
            if (*silentTemperatures > 0) --*silentTemperatures;
            return true;
        }));
    model = std::make_unique<AppModel>(std::move(env));
    auto& m = *model;
    m.start();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    const auto tick = [&] {
        loop.advance(2s);
        return loop.runUntil([&] { return !m.isSampling(); });
    };

    // Answers only the fans of every read: never a sample, and at most two
    // reads a tick.
    *silentTemperatures = -1;
    for (int round = 1; round <= AppModel::pausedAfterMissedTicks + 2; ++round) {
        const int before = *fanReads;
        // Waits out the read asked at once too: its sampler is busy until it ends.
        ASSERT_TRUE(tick());
        EXPECT_GE(*fanReads - before, 1) << round;
        EXPECT_LE(*fanReads - before, 2) << round;
        EXPECT_EQ(m.sampleNumber(), 1) << round;
    }
    EXPECT_TRUE(m.readingsPaused());

    // Answers again after the read's first temperature question: that read
    // is no sample, the one asked at once is, at the same moment.
    *silentTemperatures = 1;
    fans.setSpeed("Tp01", 80);
    const auto resumedAt = loop.now() + 2s;
    loop.advance(2s);
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 2; }, 5s));
    EXPECT_EQ(loop.now(), resumedAt);
    EXPECT_FALSE(m.readingsPaused());
    EXPECT_EQ(m.temps().at("Tp01"), 80);
}

namespace {

// A whole machine stopped and resumed on the virtual clock. A question asked
// while it is stopped waits as the program's clients wait on a peer that
// does not answer (an SMC call its 5 s, a system service its 1 s) and is
// answered when the machine resumes within that time. The test sets the
// time before it moves the loop, and waits until each read either waits on
// the machine or has ended: a question that starts waiting wakes the loop.
class VirtualStop {
public:
    explicit VirtualStop(rt::Executor& loop) : loop_(loop) {}
    void setNow(rt::Duration now) {
        {
            const std::lock_guard lock(mutex_);
            now_ = now;
        }
        changed_.notify_all();
    }
    void stop() {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    void resume() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = false;
        }
        changed_.notify_all();
    }
    // A question waits on the stopped machine past the time now.
    bool waiting() const {
        const std::lock_guard lock(mutex_);
        return !waitingUntil_.empty() && *waitingUntil_.rbegin() > now_;
    }
    // On the sampler's queue: whether the question asked now is answered.
    bool answers(rt::Duration timeLimit) {
        std::unique_lock lock(mutex_);
        if (!stopped_) return true;
        const auto until = now_ + timeLimit;
        const auto waiting = waitingUntil_.insert(until);
        loop_.post([] {});
        changed_.wait(lock, [&] { return !stopped_ || now_ >= until; });
        waitingUntil_.erase(waiting);
        return !stopped_;
    }

private:
    rt::Executor& loop_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    rt::Duration now_{};
    std::multiset<rt::Duration> waitingUntil_;  // of each question waiting
};

class StoppableSMCTransport final : public SMCTransport {
public:
    StoppableSMCTransport(std::unique_ptr<SMCTransport> inner, std::shared_ptr<VirtualStop> stop)
        : inner_(std::move(inner)), stop_(std::move(stop)) {}
    int32_t call(const SMCBlock& input, SMCBlock& output) override {
        if (!stop_->answers(SocketSMCTransport::defaultIOTimeout)) return SMCStatus::timeout;
        return inner_->call(input, output);
    }

private:
    std::unique_ptr<SMCTransport> inner_;
    std::shared_ptr<VirtualStop> stop_;
};

class StoppableSystemServices final : public platform::SystemServices {
public:
    StoppableSystemServices(std::shared_ptr<platform::SystemServices> inner, std::shared_ptr<VirtualStop> stop)
        : inner_(std::move(inner)), stop_(std::move(stop)) {}
    std::optional<std::string> sysctlBytes(std::string_view name) override {
        return answers() ? inner_->sysctlBytes(name) : std::nullopt;
    }
    std::optional<int32_t> sysctlInt32(std::string_view name) override {
        return answers() ? inner_->sysctlInt32(name) : std::nullopt;
    }
    std::optional<int64_t> sysctlInt64(std::string_view name) override {
        return answers() ? inner_->sysctlInt64(name) : std::nullopt;
    }
    std::optional<platform::TimeValue> sysctlTimeValue(std::string_view name) override {
        return answers() ? inner_->sysctlTimeValue(name) : std::nullopt;
    }
    std::optional<Json> registryProperty(std::string_view serviceClass, std::string_view property) override {
        return answers() ? inner_->registryProperty(serviceClass, property) : std::nullopt;
    }
    std::optional<std::vector<Json>> powerSources() override {
        return answers() ? inner_->powerSources() : std::nullopt;
    }
    std::optional<std::vector<platform::ThermalService>> thermalServices() override {
        return answers() ? inner_->thermalServices() : std::nullopt;
    }
    int thermalState() override { return answers() ? inner_->thermalState() : 0; }
    uint64_t unansweredQuestions() const override { return unanswered_; }

private:
    bool answers() {
        if (stop_->answers(platform::MachineSystemServices::defaultTimeout)) return true;
        ++unanswered_;
        return false;
    }
    std::shared_ptr<platform::SystemServices> inner_;
    std::shared_ptr<VirtualStop> stop_;
    std::atomic<uint64_t> unanswered_{0};
};

}  // namespace

// The first sample after the machine stopped comes as it answers again,
// however long the stop: a read is under way whenever it answers again (a
// read held by time-outs is followed by the next at once, as the tick it
// outlasted would have started it), and that read, answered from wherever
// it had got to, is followed at once by one more. The machine answers at
// once once resumed, so the sample is due at the very moment of the resume.
TEST_F(AppModelTest, TheFirstSampleAfterAStopComesAsTheMachineAnswers) {
    sensors.temps["Tp09"] = 55;
    for (const auto& [key, celsius] : sensors.temps) fans.setSpeed(key, celsius);
    constexpr auto step = 100ms;
    for (const auto stopped : {10s, 60s, 180s}) {
        SCOPED_TRACE(::testing::Message() << "stopped " << stopped.count() << " s");
        const auto stop = std::make_shared<VirtualStop>(loop);
        stop->setNow(loop.now());
        // However the case ends, the read waiting on the machine ends too.
        struct ResumeAtTheEnd {
            VirtualStop& stop;
            ~ResumeAtTheEnd() { stop.resume(); }
        } resumeAtTheEnd{*stop};
        auto env = environment();
        env.read = nullptr;  // the sampler's own read, through the SMC below
        env.smc = std::make_shared<SMC>(std::make_unique<StoppableSMCTransport>(fans.fake().transport(), stop));
        env.system = std::make_shared<StoppableSystemServices>(system, stop);
        model = std::make_unique<AppModel>(std::move(env));
        auto& m = *model;
        std::optional<rt::Duration> firstSampleAt;
        m.onUpdate = [&] {
            if (m.sampleNumber() > 1 && !firstSampleAt) firstSampleAt = loop.now();
        };
        const auto moveOn = [&](rt::Duration by) {
            for (const auto until = loop.now() + by; loop.now() < until;) {
                stop->setNow(loop.now() + step);
                loop.advance(step);
                ASSERT_TRUE(loop.runUntil([&] { return !m.isSampling() || stop->waiting(); }))
                    << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(loop.now()).count() << " ms";
            }
        };
        // Manual: each read asks the fans' targets too, as the user's does.
        m.helperState = HelperInstaller::State::running(4);
        m.setFanControlType(FanControlType::manual);
        m.start();
        ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1 && !m.isSampling(); }));

        stop->stop();
        moveOn(stopped);
        ASSERT_TRUE(m.readingsPaused());
        ASSERT_EQ(m.sampleNumber(), 1);
        const auto resumedAt = loop.now();
        stop->resume();
        // The reads the machine's answer ends, without moving time; then,
        // were the sample late, how late (to the next tick at most).
        ASSERT_TRUE(loop.runUntil([&] { return firstSampleAt.has_value() || !m.isSampling(); }));
        moveOn(std::chrono::duration_cast<rt::Duration>(
            firstSampleAt ? 0s : std::chrono::seconds(m.settings().updateIntervalSecs() + 1)));
        ASSERT_TRUE(firstSampleAt.has_value());
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*firstSampleAt - resumedAt).count(), 0);
        EXPECT_FALSE(m.readingsPaused());
        model.reset();
    }
}

TEST_F(AppModelTest, NothingTheMainLoopRunsCallsTheMachine) {
    hardware.modelIdentifier = "MacBookPro18,1";
    system->setSysctl("hw.model", hardware.modelIdentifier);
    system->setSysctl("hw.optional.arm64", 1);
    // Built as the program builds it: the machine is asked on the sampler's
    // queue.
    auto env = environment();
    env.openSMC = [smc = std::exchange(env.smc, nullptr)] { return smc; };
    model = std::make_unique<AppModel>(std::move(env));
    auto& m = *model;
    ASSERT_TRUE(loop.runUntil([&] { return m.machineKnown(); }));
    m.helperState = HelperInstaller::State::running(4);
    machineCalls->restart();
    m.start();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    // Every mode, the rules run between samples, the diagnostics asked for
    // and the initial mode: each reads what the last sample read.
    for (const auto type : {FanControlType::manual, FanControlType::autoBoost, FanControlType::system}) {
        m.setFanControlType(type);
        m.runAutoBoost();
        m.applyInitialMode();
        m.updateAllDiagnostics();
        loop.advance(2s);
        ASSERT_TRUE(loop.runUntil([&] { return !m.isSampling(); }));
        (void)m.isOnBattery();
        (void)m.thermalState();
    }
    m.setFanControlType(FanControlType::system);
    m.controller().resetToSystem();
    EXPECT_EQ(machineCalls->onWatched, 0);
    EXPECT_GT(machineCalls->elsewhere, 0);
}

TEST_F(AppModelTest, VerificationLeavesAKeyAskedForDuringTheReadToTheNextSample) {
    appSettings().set(PlistValue(true), settingsKey::useManualInsteadOfMax);
    appSettings().set(PlistValue(false), settingsKey::linkFanSpeeds);
    auto& m = make();
    m.helperState = HelperInstaller::State::running(4);
    m.setFanControlType(FanControlType::manual);
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    // The machine shows what was asked for: nothing to repair.
    for (const auto& fan : m.controller().fans())
        fans.setSpeed("F" + std::to_string(fan->fanNumber) + "Tg", double(fan->userSetMinRPM()));
    fans.setSpeed("F0Md", 1);
    fans.setSpeed("F1Md", 1);
    clearHelperCalls();
    sample();
    EXPECT_EQ(helperCalls(), std::vector<std::string>{});

    // A new speed asked for while the read runs: the read shows the old
    // one, which is no loss to repair.
    sensors.hold();
    m.update();
    waitFor([&] { return sensors.reads() == 3; });
    m.controller().setMinimumRPM(1800, *m.controller().fans()[1]);
    clearHelperCalls();
    sensors.release();
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 3; }));
    EXPECT_EQ(helperCalls(), std::vector<std::string>{});
    // The next sample sees it lost and sends it again.
    sample();
    EXPECT_EQ(helperCalls(), std::vector<std::string>{"F1Tg 1800"});
}

}  // namespace

// Made to ask the machine later, the model reads nothing of it where it is
// made or on the main loop. A machine that does not answer leaves it
// without fans and writes none (Manual is saved and the helper runs), and
// sampling goes on; each tick asks again, and once the machine answers the
// fans are taken with the facts read with them, their saved targets, and
// the saved mode.
TEST_F(AppModelTest, AMachineAskedLaterGivesItsFansWhenItAnswersAndOnlyThenIsTheSavedModeApplied) {
    system->setSysctl("hw.model", std::string("Mac14,2"));
    system->setSysctl("hw.optional.arm64", 1);
    appSettings().setFanControlType(FanControlType::manual);
    appSettings().set(PlistValue(true), settingsKey::useManualInsteadOfMax);
    appSettings().setUserSetMinRPMs({2500, 2600});
    auto answering = std::make_shared<std::atomic<bool>>(false);
    auto env = environment();
    env.smc = nullptr;
    env.hardware = HardwareInfo{};
    env.machineStartWait = 0ms;
    env.openSMC = [this, answering] {
        return std::make_shared<SMC>(std::make_unique<WatchedSMCTransport>(
            std::make_unique<SilentWhileStopped>(fans.fake().transport(), answering), machineCalls));
    };
    machineCalls->restart();
    model = std::make_unique<AppModel>(std::move(env));
    auto& m = *model;
    m.helperState = HelperInstaller::State::running(4);
    m.applyInitialMode();
    m.start();
    // One tick and its sample.
    const auto tick = [&] {
        const auto before = m.sampleNumber();
        loop.advance(2s);
        return loop.runUntil([&] { return m.sampleNumber() > before && !m.isSampling(); });
    };
    ASSERT_TRUE(loop.runUntil([&] { return m.sampleNumber() == 1; }));
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(tick());
    EXPECT_FALSE(m.machineKnown());
    EXPECT_TRUE(m.controller().fans().empty());
    EXPECT_EQ(m.hardware(), HardwareInfo{});
    EXPECT_EQ(helperCalls(), std::vector<std::string>{});

    const auto readsBefore = sensors.reads();
    *answering = true;
    ASSERT_TRUE(tick());
    ASSERT_TRUE(m.machineKnown());
    ASSERT_EQ(m.controller().fans().size(), 2u);
    EXPECT_EQ(m.controller().fans()[0]->name, "Left Side");
    EXPECT_EQ(m.hardware().modelIdentifier, "Mac14,2");
    EXPECT_EQ(m.controller().fans()[1]->userSetMinRPM(), 2600);
    EXPECT_EQ(m.controller().fanControlType(), FanControlType::manual);
    const auto calls = helperCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "release");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "mode 1 on"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "F1Tg 2600"), calls.end());
    // The fans' speeds come with the next sample, through the SMC now taken.
    fans.setSpeed("F1Ac", 3100);
    ASSERT_TRUE(tick());
    EXPECT_EQ(m.controller().fans()[1]->actualRPM, 3100);
    // The sensors are looked for again, now with the SMC (the read beside
    // the discovery still went without it).
    const auto rebuilds = sensors.rebuilds();
    ASSERT_GT(rebuilds.size(), static_cast<size_t>(readsBefore + 1));
    EXPECT_NE(std::find(rebuilds.begin() + readsBefore + 1, rebuilds.end(), true), rebuilds.end());
    EXPECT_EQ(machineCalls->onWatched, 0);
    EXPECT_GT(machineCalls->elsewhere, 0);
}
