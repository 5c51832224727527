// Rules and curves of every sample in Rules mode: which request drives each
// fan and why, power-source filtering, sensors that are missing or lost,
// machines whose fans take a float target, and the boost announcements.
#include <gtest/gtest.h>

#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Store/tests/support/RecordingNotifications.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

// Arguments in order are percent, limit, sensor index, fan, optional sensor key and battery list;
// every rule built here also gets true as its last constructor argument. From the cases, rule fan
// 0 covers every fan and fan n drives the n-th fan counted from 1.
std::shared_ptr<AutoBoostRule> rule(int64_t percent, double limit, int64_t sensor, int64_t fan = 0,
                                    std::optional<std::string> key = std::nullopt, bool battery = false) {
    return std::make_shared<AutoBoostRule>(percent, limit, sensor, fan, std::move(key), battery, true);
}

// A straight line from 40 °C at `low` % to 80 °C at `high` %.
FanCurve curve(std::string name, std::string sensor, int64_t low, int64_t high,
               std::optional<int64_t> fan = std::nullopt,
               std::optional<CoolingPowerSource> source = std::nullopt) {
    // A fresh random id for each curve, so two curves built with the same name are still distinct.
    FanCurve c;
    c.id = Uuid::random();
    c.name = std::move(name);
    c.sensor = std::move(sensor);
    c.fanID = fan;
    c.enabled = true;
    c.powerSource = source;
    // Linear between the points. At 60 °C, halfway between 40 and 80, a 50-to-100 curve asks for
    // 75 %; at the CPU average of 55 °C it asks for 50 + 50 × 15/40 = 68.75, shown as 69 %.
    c.points = {{40, low}, {80, high}};
    return c;
}

// Power-source entries in the shape the system services return; the "Power Source State" value
// tells battery from adapter.
const std::vector<Json> batteryPower{Json{{"Type", "InternalBattery"}, {"Power Source State", "Battery Power"}}};
const std::vector<Json> adapterPower{Json{{"Type", "InternalBattery"}, {"Power Source State", "AC Power"}}};

// One machine in Rules mode: CPU cores at 50 and 60 °C, the GPU at 45 °C.
struct RulesMachine : CoreTestEnvironment {
    std::unique_ptr<RecordingNotifications> alerts;
    std::unique_ptr<AppModel> model;

    // floatKeys is passed to the environment and selects the float-target fan behaviour used in
    // the rules cases; it defaults to on.
    explicit RulesMachine(bool floatKeys = true) : CoreTestEnvironment(floatKeys) {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 60}, {"Tg0f", 45}};
        alerts = std::make_unique<RecordingNotifications>(loop, appSettings());
        // Set before start() builds the model, so rule announcements land in the recording
        // manager.
        notifications = alerts->manager.get();
    }
    AppModel& start() {
        model = makeModel();
        // A non-system mode is applied only while the helper runs, so the helper state is set
        // before Rules mode is chosen.
        model->helperState = HelperInstaller::State::running(4);
        model->setFanControlType(FanControlType::autoBoost);
        // Choosing the mode asks for a sample, and start() returns only once that first sample has
        // been taken.
        EXPECT_TRUE(loop.runUntil([&] { return model->sampleNumber() == 1; }));
        return *model;
    }
    void sample() {
        const auto before = model->sampleNumber();
        model->update();
        ASSERT_TRUE(loop.runUntil([&] { return model->sampleNumber() == before + 1; }));
    }
    // Rules are stored per power source; the flag picks the battery list or the adapter list.
    void rules(AutoBoostRuleList list, bool battery = false) { appSettings().setAutoBoostRules(list, battery); }
    void curves(std::vector<FanCurve> list) { appSettings().setFanCurves(list); }
    void set(std::string_view key, PlistValue value) { appSettings().set(std::move(value), key); }
    // Fan names come from the controller, so announcement texts can be matched without writing the
    // names out here.
    std::string fanName(size_t n) { return model->controller().fans()[n]->name; }
};

}  // namespace

TEST(AppModelRules, TheHighestRequestDrivesEachFanAndTiesKeepTheEarlierText) {
    struct Case {
        const char* what;
        bool floatKeys;
        bool insteadOfAutoMax;
        AutoBoostRuleList rules;
        std::vector<FanCurve> curves;
        // Fan index (counted from 0) mapped to the text of the request that drives it.
        std::map<int64_t, std::string> reasons;
    };
    // The hottest reading is 60 °C, so a 0-to-100 curve asks for 50 %.
    const std::vector<Case> cases{
        {"a curve above the rule takes the fan", false, false, {rule(60, 55, 0)},
         {curve("Quiet", "cpu.highest", 50, 100, 0)},
         {{0, "Quiet requests 75%"}, {1, "Temperature boost requests 60%"}}},
        {"a curve level with the rule leaves the rule's text", false, false, {rule(60, 55, 0)},
         {curve("Quiet", "cpu.highest", 20, 100)},
         {{0, "Temperature boost requests 60%"}, {1, "Temperature boost requests 60%"}}},
        {"two curves level: the first keeps the text", false, false, {},
         {curve("First", "any", 0, 100), curve("Second", "sensor:Tp05", 0, 100)},
         {{0, "First requests 50%"}, {1, "First requests 50%"}}},
        {"the higher of two curves wins wherever it applies", false, false, {},
         {curve("Low", "any", 0, 100), curve("High", "cpu.average", 50, 100, 1)},
         {{0, "Low requests 50%"}, {1, "High requests 69%"}}},
        {"a float-target machine runs a triggered rule at full speed", true, false, {rule(40, 55, 0, 2)},
         {curve("Quiet", "any", 50, 100)},
         {{0, "Quiet requests 75%"}, {1, "Temperature boost requests 100%"}}},
        {"unless the rule's own percent is asked for", true, true, {rule(40, 55, 0, 2)},
         {curve("Quiet", "any", 50, 100)},
         {{0, "Quiet requests 75%"}, {1, "Quiet requests 75%"}}},
        {"a curve for a fan no machine has changes nothing", false, false, {},
         {curve("Elsewhere", "sensor:Tg0f", 0, 100, 7)}, {}},
    };
    // The specific sensors in use, which the catalogue keeps looking for.
    const std::vector<SensorKeySet> referenced{{}, {}, {"Tp05"}, {}, {}, {}, {"Tg0f"}};
    // Each case gets a fresh machine, so no settings or rule state carry over from one case to the
    // next.
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        RulesMachine m(c.floatKeys);
        // With this setting off, a triggered rule on a float-target machine asks for 100 %; with
        // it on, the rule keeps its own percent, so its 40 % loses to the curve's 75 %.
        m.set(settingsKey::useAutoBoostInsteadOfAutoMax, c.insteadOfAutoMax);
        m.rules(c.rules);
        m.curves(c.curves);
        auto& model = m.start();
        EXPECT_EQ(model.coolingReasons(), c.reasons);
        std::set<int64_t> boosted;
        // Here every fan with a reason is expected to be boosted; the missing-sensor test below
        // shows a fan with a reason that is not boosted.
        for (const auto& [fan, text] : c.reasons) boosted.insert(fan);
        EXPECT_EQ(model.boostedFans(), boosted);
        EXPECT_EQ(model.ruleSensorWarning(), std::nullopt);
        // Only curves naming a specific sensor add to the referenced keys. Pseudo-sensors such as
        // "any" or "cpu.highest" add nothing, and the fan-7 curve still adds Tg0f even though no
        // fan matches it.
        EXPECT_EQ(model.referencedSensorKeys(), referenced[i]);
    }
}

TEST(AppModelRules, OnlyTheCurrentPowerSourceCounts) {
    RulesMachine m;
    m.rules({rule(30, 55, 0, 0, std::nullopt, true)}, true);
    m.rules({rule(70, 55, 0)}, false);
    // Rules keep their own percent here, so the battery rule shows 30 % rather than full speed on
    // this float-target machine.
    m.set(settingsKey::useAutoBoostInsteadOfAutoMax, true);
    m.curves({curve("Mains", "sensor:Tg0f", 100, 100, 1, CoolingPowerSource::powerAdapter),
              curve("Travel", "sensor:Txxx", 100, 100, 1, CoolingPowerSource::battery)});
    // Set before start(), so the very first sample already reads battery power and uses the
    // battery rule list.
    m.system->setPowerSources(batteryPower);
    auto& model = m.start();
    // On battery: the battery rules, and the mains-only curve is skipped
    // outright (no request, its sensor not referenced). The battery curve's
    // sensor never reported, so it waits.
    EXPECT_EQ(model.coolingReasons(), (std::map<int64_t, std::string>{{0, "Temperature boost requests 30%"},
                                                                       {1, "Temperature boost requests 30%"}}));
    EXPECT_EQ(model.referencedSensorKeys(), SensorKeySet{"Txxx"});
    EXPECT_EQ(model.ruleSensorWarning(),
              "Waiting for sensor Txxx to report. Rules and curves that use it are ignored until it does.");

    m.system->setPowerSources(adapterPower);
    // On the adapter, the 70 % rule drives fan 0, and the Mains curve's 100 % beats it on fan 1.
    // Travel is now skipped, so Txxx is neither referenced nor waited for.
    m.sample();
    EXPECT_EQ(model.coolingReasons(), (std::map<int64_t, std::string>{{0, "Temperature boost requests 70%"},
                                                                       {1, "Mains requests 100%"}}));
    EXPECT_EQ(model.referencedSensorKeys(), SensorKeySet{"Tg0f"});
    EXPECT_EQ(model.ruleSensorWarning(), std::nullopt);
}

TEST(AppModelRules, ASensorNeverSeenWaitsAndOneThatWasSeenFailsSafe) {
    RulesMachine m(false);
    // Limits of 90 keep every rule untriggered at these readings. Rule index 40 lies past the end
    // of the sensor menu, and rule fan 2 is fan index 1.
    m.rules({rule(50, 90, 6, 1, "Tx99"), rule(45, 90, 6, 1, "Tx99"), rule(35, 90, 40, 2),
             rule(40, 90, 6, 2, "Tg0f")});
    // Gpu runs 0 to 10 % on fan index 1; at the GPU's 45 °C it asks for 10 × 5/40 = 1.25, shown as
    // 1 %.
    m.curves({curve("Missing", "sensor:Tx99", 0, 100), curve("Gpu", "sensor:Tg0f", 0, 10, 1)});
    auto& model = m.start();
    // The missing sensor is named once though two rules and a curve wait
    // for it; a legacy rule past the end of the sensor menu has no sensor.
    EXPECT_EQ(model.ruleSensorWarning(),
              "Waiting for sensor Tx99, a sensor that is not available on this Mac to report. Rules and curves "
              "that use it are ignored until it does.");
    EXPECT_EQ(model.coolingReasons(),
              (std::map<int64_t, std::string>{{0, "Rule needs a sensor that has not reported since launch; ignored"},
                                              {1, "Gpu requests 1%"}}));
    EXPECT_EQ(model.referencedSensorKeys(), (SensorKeySet{"Tg0f", "Tx99"}));
    EXPECT_EQ(m.appSettings().autoBoostRules(false)[0]->status, AutoBoostRuleStatus::needsSensor);

    // The GPU reported before; without a reading now its rule holds on and
    // its curve asks for full speed.
    m.sensors.temps.erase("Tg0f");
    // Tg0f has reported before, so losing its reading is handled as an unavailable sensor rather
    // than one still awaited.
    m.sample();
    EXPECT_EQ(model.coolingReasons(),
              (std::map<int64_t, std::string>{{0, "Rule needs a sensor that has not reported since launch; ignored"},
                                              {1, "Gpu: sensor unavailable; requesting Max"}}));
    EXPECT_EQ(m.appSettings().autoBoostRules(false)[3]->status, AutoBoostRuleStatus::sensorUnavailable);
    // Once the Gpu curve is gone, the rule on the lost GPU sensor holds its 40 % on fan index 1.
    // Fan 0 keeps its "ignored" reason but is not counted as boosted.
    m.curves({curve("Missing", "sensor:Tx99", 0, 100)});
    m.sample();
    EXPECT_EQ(model.coolingReasons().at(1), "Rule sensor unavailable; requesting 40%");
    EXPECT_EQ(model.boostedFans(), std::set<int64_t>{1});
}

TEST(AppModelRules, LeavingRulesModeClearsWhatTheRulesLeft) {
    RulesMachine m;
    // The first rule triggers at 60 °C against a limit of 55, and the second waits for Tx99, so
    // both a reason and a warning exist before the mode changes.
    m.rules({rule(60, 55, 0), rule(50, 55, 6, 0, "Tx99")});
    auto& model = m.start();
    ASSERT_FALSE(model.coolingReasons().empty());
    ASSERT_TRUE(model.ruleSensorWarning());
    model.setFanControlType(FanControlType::manual);
    // The mode change asks for a sample, and only after that second sample is the clearing
    // checked.
    ASSERT_TRUE(m.loop.runUntil([&] { return model.sampleNumber() == 2; }));
    EXPECT_TRUE(model.coolingReasons().empty());
    EXPECT_EQ(model.ruleSensorWarning(), std::nullopt);
    EXPECT_TRUE(model.referencedSensorKeys().empty());
    EXPECT_TRUE(model.boostedFans().empty());
    // Each stored rule is put back to idle and inactive, not just the model's derived maps.
    for (const auto& r : m.appSettings().autoBoostRules(false)) {
        EXPECT_EQ(r->status, AutoBoostRuleStatus::idle);
        EXPECT_FALSE(r->isActive);
    }
}

TEST(AppModelRules, BoostsAreAnnouncedOnlyWhenAskedForAndTheLastReleaseOnce) {
    for (const bool announce : {false, true}) {
        SCOPED_TRACE(announce);
        RulesMachine m(false);
        m.set(settingsKey::showAutoBoostAlerts, announce);
        // Fan 1 follows the CPU, fan 2 the GPU.
        m.rules({rule(60, 55, 4, 1), rule(80, 40, 6, 2, "Tg0f")});
        auto& model = m.start();
        const std::string left = m.fanName(0), right = m.fanName(1);
        std::vector<std::string> expected;
        if (announce)
            expected = {"Fan Rules: " + left + " is being boosted to 60%.",
                        "Fan Rules: " + right + " is being boosted to 80%."};
        EXPECT_EQ(m.alerts->posted, expected);
        // The boost is tracked whether or not it is announced.
        EXPECT_TRUE(model.hadBoost());

        // The GPU cools: only its fan goes back, named.
        m.alerts->clear();
        // 30 °C drops the GPU below its limit of 40, while the CPU rule stays triggered.
        m.sensors.temps["Tg0f"] = 30;
        m.sample();
        expected.clear();
        if (announce) expected = {"Fan Rules: " + right + " speed is being returned to normal."};
        EXPECT_EQ(m.alerts->posted, expected);

        // The CPU cools as well: one notice for all fans, then silence.
        m.alerts->clear();
        // 40 °C is below the CPU rule's limit of 55, so this sample releases the last boost. It
        // produces the single all-fans notice instead of a per-fan one.
        m.sensors.temps = {{"Tp01", 40}, {"Tp05", 40}, {"Tg0f", 30}};
        m.sample();
        expected.clear();
        if (announce) expected = {"Fan Rules: Fan speeds are being returned to normal."};
        EXPECT_EQ(m.alerts->posted, expected);
        EXPECT_FALSE(model.hadBoost());
        m.alerts->clear();
        // With nothing boosted any more, a further sample announces nothing, so the release notice
        // is posted only once.
        m.sample();
        EXPECT_TRUE(m.alerts->posted.empty());
    }
}
