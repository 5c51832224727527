/*
 * Builds the snapshot message the agent publishes: the journal's snapshot wrapped with what this
 * Mac can do and its current readings. The capability lists depend on remoteHardwareSupported.
 * Without it, only preference and rule commands are offered, with no modes, profiles or curves.
 * isFreshSample is the age check the caller applies before publishing readings.
 */
#include "ZelApp/Core/Remote/RemoteSnapshot.h"

#include <algorithm>

#include "RemoteControl/ControlJson.h"
#include "RemoteControl/PreferencePolicy.h"
#include "RemoteControl/SensorID.h"

namespace zel {

// A missing time is never fresh. A future time gives a negative age, which counts as fresh. With
// the 30 s limit, a sample 29 s old passes and one exactly 30 s old does not, because the
// comparison is strict.
bool isFreshSample(const std::optional<rt::WallTime>& sampledAt, rt::WallTime now) {
    return sampledAt && now - *sampledAt < snapshotFreshness;
}

Json remoteSnapshotMessage(const ControlSnapshot& snapshot, const RemoteSnapshotSource& source) {
    const bool supported = source.remoteHardwareSupported;

    Json commands = Json::array();
    if (supported) {
        // The full command set is offered only when the remote side may drive the hardware.
        for (const char* kind : {"applyCooling", "setMode", "setFanRPM", "configureManual", "updatePreferences",
                                 "replaceRules", "saveProfile", "deleteProfile", "activateProfile",
                                 "deactivateProfile", "saveCurve", "deleteCurve"})
            commands.push_back(kind);
    } else {
        commands = Json::array({"updatePreferences", "replaceRules"});
    }
    Json modes = supported ? Json::array({"automatic", "manual", "maximum", "rules"}) : Json::array();

    Json ruleSensors = Json::array();
    // Built-in IDs come first, then one ID per temperature reading. Only sensors with a valid
    // reading can therefore be chosen for rules.
    for (const auto id : sensorID::builtIn) ruleSensors.push_back(id);
    // The sensors in byte order of their keys.
    for (const auto& [key, celsius] : source.temperatures) ruleSensors.push_back(sensorID::ofSensor(key));

    std::vector<std::string> writable(PreferencePolicy::booleans().begin(), PreferencePolicy::booleans().end());
    for (const auto& [key, range] : PreferencePolicy::integers()) writable.push_back(key);
    writable.emplace_back(PreferencePolicy::rampTimeKey);
    // Booleans, integer keys and the ramp time are merged and then sorted, so the list does not
    // depend on the order of the policy tables.
    std::sort(writable.begin(), writable.end());

    Json capabilities = Json::object();
    capabilities["commands"] = std::move(commands);
    capabilities["modes"] = std::move(modes);
    capabilities["fans"] = toJson(source.fans);
    capabilities["ruleSensors"] = std::move(ruleSensors);
    capabilities["writablePreferences"] = writable;
    capabilities["hasBattery"] = source.hasBattery;
    capabilities["profiles"] = supported;
    capabilities["curves"] = supported;
    Json names = Json::object();
    for (const auto& [key, name] : source.sensorNames) names[key] = name;
    capabilities["sensorNames"] = std::move(names);

    Json message = Json::object();
    message["snapshot"] = toJson(snapshot);
    message["capabilities"] = std::move(capabilities);
    // Sent as whole seconds since the epoch, or 0 when nothing has been sampled yet.
    message["sampledAt"] =
        source.sampledAt
            ? std::chrono::duration_cast<std::chrono::seconds>(source.sampledAt->time_since_epoch()).count()
            : 0;
    Json temperatures = Json::object();
    for (const auto& [key, celsius] : source.temperatures) temperatures[key] = celsius;
    message["temperatures"] = std::move(temperatures);
    Json rpms = Json::array();
    // An unread fan becomes null rather than being dropped, so each entry's position still matches
    // its fan's index.
    for (const auto& rpm : source.fanRPMs) rpms.push_back(rpm ? Json(*rpm) : Json(nullptr));
    message["fanRPMs"] = std::move(rpms);
    if (!source.coolingReasons.empty()) {
        Json reasons = Json::object();
        // Keys take the form "fan:N", so fan 1 gives "fan:1". The member is left out entirely when
        // no fan has a reason.
        for (const auto& [fan, reason] : source.coolingReasons) reasons["fan:" + std::to_string(fan)] = reason;
        message["fanReasons"] = std::move(reasons);
    }
    Json groups = Json::array();
    for (const auto& [name, celsius] : source.groups) groups.push_back(Json{{"name", name}, {"celsius", celsius}});
    message["overview"] = Json{{"hottestSensorName", source.hottestSensorName},
                               {"cpuAverage", source.cpuAverage},
                               {"average", source.average},
                               {"groups", std::move(groups)}};
    return message;
}

}  // namespace zel
