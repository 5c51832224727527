#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/Json.h"
#include "Platform/Runtime/Clock.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/ControlValues.h"
#include "RemoteControl/RemoteCommand.h"

namespace zel {

// What the service sees of this Mac besides its settings, read from the
// model, the store and the control adapter at one moment.
struct RemoteSnapshotSource {
    std::optional<rt::WallTime> sampledAt{};      // the latest sample, if any
    std::map<std::string, double> temperatures{};  // sensor key → °C, valid readings only
    std::vector<std::optional<int64_t>> fanRPMs{};  // per fan in the controller's order; absent when not read
    std::map<int64_t, std::string> coolingReasons{};  // fan number → why it cools
    std::string hottestSensorName{};
    double cpuAverage = 0;
    double average = 0;
    std::vector<std::pair<std::string, double>> groups{};  // display name, hottest °C, in the store's order
    bool remoteHardwareSupported = false;
    std::vector<FanCapability> fans{};
    bool hasBattery = false;
    std::map<std::string, std::string> sensorNames{};  // sensor key → display name
};

// Readings older than this are never published.
inline constexpr rt::Duration snapshotFreshness = std::chrono::seconds(30);

// Whether a sample taken at `sampledAt` may still be published at `now`
// (a sample time in the future may).
bool isFreshSample(const std::optional<rt::WallTime>& sampledAt, rt::WallTime now);

// The snapshot message around the journal's snapshot. Non-finite readings
// are kept as they are, so the message then fails to encode and is dropped.
Json remoteSnapshotMessage(const ControlSnapshot& snapshot, const RemoteSnapshotSource& source);

}  // namespace zel
