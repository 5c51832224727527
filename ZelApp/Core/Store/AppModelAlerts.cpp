// The alert checks and the CSV row of every sample. The checks decide what
// a sample raises; the notification manager delivers it under its own
// settings and repeat rules.
#include <cmath>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Core/Store/AppModel.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

namespace {

// A specific sensor alerts again only after this long.
constexpr auto sensorAlertRepeat = std::chrono::seconds(600);
// Readings above this are taken for a sensor fault, never for heat.
constexpr double plausibleLimit = 150;

}  // namespace

NotificationManager* AppModel::notifications() const {
    if (notifications_) return notifications_;
    return NotificationManager::hasShared() ? &NotificationManager::shared() : nullptr;
}

void AppModel::checkAlerts() {
    NotificationManager* manager = notifications();
    if (!manager) {
        hadBoost_ = !boostedFans_.empty();
        return;
    }
    auto& settings = settings_;
    manager->hasFans = controller_->hasFans();
    const TempFormatter formatter(settings.tempUnit());

    if (settings.boolValue(settingsKey::showSpecificAreaAlerts)) {
        const double limit = static_cast<double>(settings.intValue(settingsKey::limitForSpecificArea));
        for (const auto& sensor : catalog_.sensors) {
            const auto reading = temps_.find(sensor.key);
            if (reading == temps_.end()) continue;
            const double t = reading->second;
            if (!std::isfinite(t) || t <= 0 || t > plausibleLimit || t <= limit) continue;
            const std::string key = "sensor:" + sensor.key;
            const auto now = loop_.clocks().wall();
            if (auto last = manager->lastAlert.find(key);
                last != manager->lastAlert.end() && now - last->second < sensorAlertRepeat)
                continue;
            // Written before delivery: an alert that is switched off or
            // fails still uses up its 600 s.
            manager->lastAlert[key] = now;
            const std::string shown = formatter.string(t);
            manager->post(sensor.name + " is " + shown, manager->temperatureAdvice(),
                          NotificationManager::Category::specificTemperature);
            // Sensor names come from the machine; they are text, never markup.
            manager->email(std::string(AppBrand::name) + " - Temperature Alert",
                           "<p>" + htmlEscaped(sensor.name) + " is <b>" + htmlEscaped(shown) + "</b></p>");
        }
    }

    if (settings.boolValue(settingsKey::showHighestCPUAlerts) &&
        highestCPU_ > static_cast<double>(settings.intValue(settingsKey::limitForHighestCPU)))
        manager->overlimitHighestCPU(highestCPU_, formatter);

    if (settings.boolValue(settingsKey::showLastShutdownAlerts) && !shutdown_.isGood)
        manager->badShutdown(shutdown_.cause);

    if (settings.boolValue(settingsKey::showBatteryHealthAlerts) && hardware_.hasInternalBattery &&
        !batteryDiagnostic_.isGood)
        manager->badBattery(batteryDiagnostic_.text);

    if (controller_->fanControlType() == FanControlType::autoBoost && boostedFans_.empty() && hadBoost_ &&
        settings.boolValue(settingsKey::showAutoBoostAlerts))
        manager->fanBoost(false, 0, std::nullopt);
    hadBoost_ = !boostedFans_.empty();
}

void AppModel::writeLog() {
    if (!settings_.boolValue(settingsKey::logToFile) || !csvLogger) return;
    const TempFormatter unit(settings_.tempUnit());

    std::vector<CSVLogger::SensorSample> sensors;
    sensors.reserve(catalog_.sensors.size());
    for (const auto& sensor : catalog_.sensors) {
        std::optional<double> value;
        if (auto it = temps_.find(sensor.key); it != temps_.end()) value = unit.convert(it->second);
        sensors.push_back({sensor.key, sensor.name, value});
    }
    std::vector<CSVLogger::FanSample> fans;
    for (const auto& fan : controller_->fans()) fans.push_back({fan->name, fan->actualRPM});

    CSVLogger::Diagnostics diagnostics{shutdown_.cause, fanDiagnostic_.text, sensorDiagnostic_.text,
                                       batteryDiagnostic_.text};
    csvLogger->log(std::move(sensors), std::move(fans), unit.convert(averageCPU_), unit.convert(averageComputer_),
                   std::move(diagnostics));
}

}  // namespace zel
