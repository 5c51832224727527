#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Clock.h"
#include "ZelApp/Core/Remote/RemoteAgentRecords.h"

namespace zel {

// How far remote access is from working on this Mac, and the one next step
// the Remote page offers. Every text is a pure function of the six fields.
struct RemoteReadiness {
    enum class Hardware {
        checking,
        supported,
        helperRequired,
        helperUpdateRequired,
        monitoringOnly,
        boundsUnavailable,
        // The helper lets only the user at the Mac change the fans, and
        // another account is there.
        anotherAccountAtTheMac,
        // The helper has not heard the machine answer yet: it changes
        // nothing for anyone until it does.
        machineNotAnswering,
    };
    enum class Readings { waiting, fresh, stale, sleeping };
    enum class Status { complete, waiting, actionNeeded, information };
    enum class Action { none, createPairingCode, approveAccount, enableRemoteAccess, reviewFanControlSetup, openRemoteApp };

    struct Item {
        std::string id;
        std::string title;
        std::string detail;
        Status status;
        bool operator==(const Item&) const = default;
    };

    bool paired = false;
    bool enabled = false;
    RemoteTransportState transport = RemoteTransportState::off;
    Hardware hardware = Hardware::checking;
    Readings readings = Readings::waiting;
    // False while the keyring has not given this Mac's pairing: neither
    // paired nor unpaired, and nothing is offered that would pair over it.
    bool pairingKnown = true;
    bool operator==(const RemoteReadiness&) const = default;

    std::string title() const;
    std::string detail() const;
    Action nextAction() const;
    // Always five: "pairing", "enabled", "connection", "hardware", "readings".
    std::vector<Item> items() const;
};

// What the hardware class is read from: the model, its fan controller and
// the control adapter.
struct RemoteHardwareFacts {
    bool isLoading = true;
    bool hasFans = false;
    bool usesTerminatorChip = false;
    bool helperRunning = false;
    uint64_t helperVersion = 0;
    bool remoteHardwareSupported = false;
    // The running helper lets this user change the fans (it answers for the
    // user at the Mac only).
    bool mayChangeFans = true;
    // It has learned the machine (without it, it lets nobody).
    bool helperKnowsMachine = true;
};
RemoteReadiness::Hardware remoteHardware(const RemoteHardwareFacts& facts);

// What the readings class is read from: the model at one moment.
struct RemoteReadingFacts {
    bool isSleeping = false;
    std::optional<rt::WallTime> sampledAt;
    bool hasTemperatures = false;
    int64_t updateIntervalSecs = 2;
};
// A sample is fresh for twice the interval plus 2 s, kept within 10...30 s;
// one dated in the future is stale.
RemoteReadiness::Readings remoteReadings(const RemoteReadingFacts& facts, rt::WallTime now);
double remoteReadingsLimitSeconds(int64_t updateIntervalSecs);

// The readiness of the agent's pairing, switch and connection with what the
// model says of the hardware and the readings at `now`: the one way the page
// comes by it, live and in the gallery.
RemoteReadiness remoteReadiness(bool paired, bool enabled, RemoteTransportState transport, bool pairingKnown,
                                const RemoteHardwareFacts& hardware, const RemoteReadingFacts& readings,
                                rt::WallTime now);

}  // namespace zel
