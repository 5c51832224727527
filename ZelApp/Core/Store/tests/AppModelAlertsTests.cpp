// The alert checks and the CSV row of every sample, through a real
// notification manager (recording its deliveries) and a real CSV logger.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Store/tests/support/RecordingNotifications.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

struct AppModelAlerts : ::testing::Test, CoreTestEnvironment {
    // The model keeps a raw pointer to this manager through notifications, and members are
    // destroyed in reverse order of declaration, so declaring alerts before model lets the model
    // go first.
    std::unique_ptr<RecordingNotifications> alerts;
    std::unique_ptr<AppModel> model;

    void SetUp() override {
        // CPU Core 2 at 60 °C is the hottest reading and the CPU average is (50 + 60) / 2 = 55;
        // the highest-CPU and CSV checks below depend on these numbers.
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 60}, {"Tg0f", 45}};
        alerts = std::make_unique<RecordingNotifications>(loop, appSettings());
        // Set in SetUp, before make() or the first sample builds the model, so every model in
        // these tests delivers through the recording manager.
        notifications = alerts->manager.get();
    }
    AppModel& make() {
        model = makeModel();
        return *model;
    }
    void sample() {
        // The model is built lazily, so settings changed before the first sample are already in
        // place when it is made; the CSV test calls make() itself so that it can attach its logger
        // first.
        if (!model) make();
        const auto before = model->sampleNumber();
        model->update();
        // update() only starts a read; the loop is pumped until the counter moves on by exactly
        // one, and the test fails if it never does.
        ASSERT_TRUE(loop.runUntil([&] { return model->sampleNumber() == before + 1; }));
    }
    void set(std::string_view key, PlistValue value) { appSettings().set(std::move(value), key); }
    std::string subject() const { return std::string(AppBrand::name) + " - Temperature Alert"; }
};

// Uses the same formatter as the model, so the expected text matches its rounding without writing
// that rounding out here.
std::string celsius(double t) { return TempFormatter(TempUnit::celsius).string(t); }

}  // namespace

// From the steps, a reading of exactly 100 °C stays quiet and 100.1 °C alerts, so the default
// limit is strict.
TEST_F(AppModelAlerts, ASensorAlertsAboveItsLimitOncePer600Seconds) {
    const std::string advice =
        "To reduce the Mac's temperature, consider quitting high CPU usage applications or adjusting the fan "
        "settings.";
    struct Step {
        // Cumulative times: the alert comes at 1 s, and 1 + 10 + 589 = 600 s is only 599 s after
        // it, so 120 °C stays quiet; the alert at 601 s is 600 s after, so a gap of exactly 600 s
        // is enough.
        std::chrono::seconds after;  // since the previous step
        double reading;
        bool alerts;
    };
    const std::vector<Step> steps{
        {0s, 100.0, false},   // at the limit: nothing
        {1s, 100.1, true},    // above it
        {10s, 100.1, false},  // again 10 s later
        {589s, 120, false},   // 599 s after the alert
        {1s, 100.1, true},    // 600 s after it
        {1s, 99, false},
    };
    // A reading above 150 °C, at or below zero is a sensor fault, never heat.
    sensors.temps["Tg0f"] = 151;
    sensors.temps["Tp05"] = -4;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.reading);
        // Clearing the recordings before each step means every step sees only what its own sample
        // delivered.
        alerts->clear();
        loop.advance(step.after);
        sensors.temps["Tp01"] = step.reading;
        sample();
        if (!step.alerts) {
            EXPECT_TRUE(alerts->posted.empty());
            EXPECT_TRUE(alerts->mails.empty());
            continue;
        }
        EXPECT_EQ(alerts->posted, std::vector<std::string>{"CPU Core 1 is " + celsius(step.reading) + ": " + advice});
        ASSERT_EQ(alerts->mails.size(), 1u);
        EXPECT_EQ(alerts->mails[0].subject, subject());
        EXPECT_NE(alerts->mails[0].document.find("<p>CPU Core 1 is <b>" + celsius(step.reading) + "</b></p>"),
                  std::string::npos);
        // Each alert stores the loop's wall time under "sensor:" plus the sensor key; the
        // 600-second spacing is measured from this value.
        EXPECT_EQ(alerts->manager->lastAlert.at("sensor:Tp01"), loop.clocks().wall());
    }
    EXPECT_FALSE(alerts->manager->lastAlert.contains("sensor:Tg0f"));
}

TEST_F(AppModelAlerts, EverySensorAlertsUnderItsOwnKeyEvenWhenNothingIsDelivered) {
    set(settingsKey::limitForSpecificArea, int64_t{55});
    // With the limit at 55, Tp01 (58) and Tp05 (60) each alert once under their own keys, while
    // the GPU at 45 stays below.
    sensors.temps = {{"Tp01", 58}, {"Tp05", 60}, {"Tg0f", 45}};
    sample();
    EXPECT_EQ(alerts->posted.size(), 2u);
    EXPECT_EQ(alerts->mails.size(), 2u);
    EXPECT_TRUE(alerts->manager->lastAlert.contains("sensor:Tp01"));
    EXPECT_TRUE(alerts->manager->lastAlert.contains("sensor:Tp05"));

    // With e-mail and notifications off the allowance is still used up.
    set(settingsKey::useEmailNotifications, false);
    set(settingsKey::useLocalNotifications, false);
    // The GPU now passes the limit with both delivery channels off, yet its key is still recorded.
    // Once e-mail is back on, 300 s later, it falls inside its 600-second window and sends
    // nothing.
    sensors.temps["Tg0f"] = 70;
    alerts->clear();
    sample();
    EXPECT_TRUE(alerts->mails.empty());
    EXPECT_TRUE(alerts->manager->lastAlert.contains("sensor:Tg0f"));
    set(settingsKey::useEmailNotifications, true);
    alerts->clear();
    loop.advance(300s);
    sample();
    EXPECT_TRUE(alerts->mails.empty());
}

TEST_F(AppModelAlerts, FahrenheitShowsInTheTextButTheLimitStaysInCelsius) {
    set(settingsKey::tempUnit, int64_t{1});
    // 99 °C stays below the 100 °C limit even though its Fahrenheit number is far higher, so the
    // comparison has to be made in Celsius.
    sensors.temps["Tp01"] = 99;  // 210 °F: below the limit of 100 °C
    sample();
    EXPECT_TRUE(alerts->posted.empty());
    sensors.temps["Tp01"] = 101;
    sample();
    const std::string shown = TempFormatter(TempUnit::fahrenheit).string(101);
    ASSERT_EQ(alerts->posted.size(), 1u);
    EXPECT_TRUE(alerts->posted[0].starts_with("CPU Core 1 is " + shown + ": ")) << alerts->posted[0];
    EXPECT_NE(shown.find("°F"), std::string::npos);
}

TEST_F(AppModelAlerts, SensorNamesAreTextInTheMailedHtml) {
    // The name holds HTML specials; the mail must escape them to entities rather than let the raw
    // markup through.
    sensors.catalog.sensors.push_back(sensor("Ts0P", "Palm <b>rest</b> & \"left\"", SensorCategory::palmRest));
    sensors.temps["Ts0P"] = 101;
    sample();
    ASSERT_EQ(alerts->mails.size(), 1u);
    const auto& document = alerts->mails[0].document;
    EXPECT_NE(document.find("<p>Palm &lt;b&gt;rest&lt;/b&gt; &amp; &quot;left&quot; is <b>"), std::string::npos)
        << document;
    EXPECT_EQ(document.find("<b>rest</b>"), std::string::npos);
}

TEST_F(AppModelAlerts, HighestCPUAlertsAboveItsOwnLimitWhenSwitchedOn) {
    set(settingsKey::limitForHighestCPU, int64_t{55});
    // Fan 2's 60 °C is above the highest-CPU limit of 55, but nothing is posted until
    // showHighestCPUAlerts is switched on.
    sample();
    EXPECT_TRUE(alerts->posted.empty());
    set(settingsKey::showHighestCPUAlerts, true);
    sample();
    ASSERT_EQ(alerts->posted.size(), 1u);
    EXPECT_TRUE(alerts->posted[0].starts_with("Highest CPU Temp is " + celsius(60)));
    EXPECT_TRUE(alerts->manager->hasFans);
}

TEST_F(AppModelAlerts, EachSampleIsOneCsvRowWithEveryCatalogueSensor) {
    auto& m = make();
    CSVLogger::Options options;
    // The logger takes its time from the loop's virtual wall clock, so samples and file names
    // follow virtual time.
    m.csvLogger = std::make_shared<CSVLogger>(folder.path() / "logs", options, [this] { return loop.clocks().wall(); });
    sample();  // logging off: nothing
    m.csvLogger->flush();
    // Logging is off, so even after a flush no file exists.
    EXPECT_FALSE(std::filesystem::exists(m.csvLogger->currentFileURL()));

    set(settingsKey::logToFile, true);
    fans.setSpeed("F0Ac", 2000);
    fans.setSpeed("F1Ac", 3000);
    // The sensor has no reading, yet it still gets a column, which the row fills with "Invalid".
    sensors.temps.erase("Tg0f");  // lost its reading: still a column
    sample();
    m.csvLogger->flush();
    std::ifstream in(m.csvLogger->currentFileURL());
    std::string header, row, extra;
    std::getline(in, header);
    std::getline(in, row);
    EXPECT_FALSE(std::getline(in, extra));
    EXPECT_NE(header.find("CPU Core 1 (C),CPU Core 2 (C),GPU 1 (C),CPU Average (C),Computer Average (C),"),
              std::string::npos)
        << header;
    // The row traced: 50, 60, Invalid for the three sensors; 55 for both the CPU and computer
    // averages, since only 50 and 60 were read; fan speeds 2000 and 3000 and their mean 2500.
    EXPECT_NE(row.find(",50,60,Invalid,55,55,2000,3000,2500,"), std::string::npos) << row;
    EXPECT_NE(row.find(m.fanDiagnostic().text), std::string::npos) << row;
}
