/*
 * Reduces raw hardware and reading facts to one readiness value and turns it into the Remote
 * page's words. remoteHardware and remoteReadings each pick one state from their facts by first
 * match, and remoteReadiness bundles them with the pairing, switch and transport state. title,
 * nextAction, detail and items all read the same fields. detail first gives the text for
 * nextAction, and checks its own cases only when there is no action. items lists the rows in a
 * fixed order: pairing, remote access, connection, fan controls and sensor readings.
 */
#include "ZelApp/Views/Dashboard/Model/RemoteReadiness.h"

#include <algorithm>

#include "RemoteControl/AppBrand.h"

namespace zel {

namespace {

using T = RemoteTransportState;
using H = RemoteReadiness::Hardware;
using R = RemoteReadiness::Readings;
using S = RemoteReadiness::Status;
using A = RemoteReadiness::Action;

// Shared by the unpaired pairing row and the createPairingCode detail, so both say the same thing.
const char* const pairingInvitation = "Pair this Mac with the account you use on iPhone, Mac or the web.";

}  // namespace

// The order of checks matters: an unread pairing comes first, then the unpaired stages, then the
// switch. Sleeping is checked before plain connected, so a connected but sleeping Mac reads
// "Monitoring paused". Paired, enabled, connected and stale gives "Waiting for fresh readings".
std::string RemoteReadiness::title() const {
    if (!paired && !pairingKnown) return "Reading this Mac’s pairing";
    if (!paired) {
        if (transport == T::pairing) return "Your pairing code is ready";
        if (transport == T::awaitingConfirmation) return "Approve your account on this Mac";
        return "Connect this Mac once. Reach it from anywhere.";
    }
    if (!enabled) return "Remote access is off";
    // Any hardware state other than supported, including helperRequired, gives "Monitoring
    // available".
    if (transport == T::connected && readings == R::fresh)
        return hardware == H::supported ? "Connected · Monitoring and controls supported"
                                        : "Connected · Monitoring available";
    if (readings == R::sleeping) return "Monitoring paused while this Mac sleeps";
    if (transport == T::connected) return "Connected · Waiting for fresh readings";
    return "Checking your remote connection";
}

// The switch is checked before the hardware. Paired, off and helperRequired gives
// enableRemoteAccess. The helper is checked before the connection, so connected, fresh and
// helperUpdateRequired gives reviewFanControlSetup, not openRemoteApp.
RemoteReadiness::Action RemoteReadiness::nextAction() const {
    // A code made now would pair over a pairing not read yet (the agent
    // refuses it): nothing is offered until the keyring answers.
    if (!paired && !pairingKnown) return A::none;
    if (!paired) {
        if (transport == T::awaitingConfirmation) return A::approveAccount;
        // While a code is already showing, nothing new is offered.
        if (transport == T::pairing) return A::none;
        return A::createPairingCode;
    }
    if (!enabled) return A::enableRemoteAccess;
    if (hardware == H::helperRequired || hardware == H::helperUpdateRequired) return A::reviewFanControlSetup;
    if (transport == T::connected && readings == R::fresh) return A::openRemoteApp;
    return A::none;
}

// Paired, enabled, connecting and fresh has no action and matches none of the later checks, so it
// ends at the final "Keep this Mac awake" text.
std::string RemoteReadiness::detail() const {
    switch (nextAction()) {
    case A::createPairingCode:
        return std::string(pairingInvitation) + " Confirm that account here before remote access starts.";
    case A::approveAccount:
        return "Review the account below, then approve it. Only the approved account can access this Mac.";
    case A::enableRemoteAccess:
        return "Turn on remote access when you want to use your paired account. Your local cooling setup stays "
               "available.";
    case A::reviewFanControlSetup:
        return "Remote fan changes need the current approved fan helper.";
    case A::openRemoteApp:
        return "Open " + std::string(AppBrand::remoteAppName) +
               " on iPhone, another Mac or the web. Each requested change is checked and confirmed by this Mac.";
    case A::none:
        break;
    }
    if (!paired && !pairingKnown)
        return "Pairing and remote access wait until this Mac’s pairing has been read from the keyring.";
    if (transport == T::pairing)
        return "Scan the code on iPhone, or paste its link into the iPhone or Mac remote app. Confirm your account "
               "here, then use the same account on the web.";
    // A sleeping Mac is left out here and falls through to the final text.
    if (readings == R::waiting || readings == R::stale)
        return "This Mac needs fresh sensor readings before they can appear remotely. Keep the app open; the status "
               "updates automatically.";
    return "Keep this Mac awake, online and running " + std::string(AppBrand::name) +
           ". Connection checks retry automatically.";
}

std::vector<RemoteReadiness::Item> RemoteReadiness::items() const {
    std::vector<Item> list;
    if (paired)
        list.push_back({"pairing", "Paired account", "Account approved on this Mac", S::complete});
    else if (!pairingKnown)
        list.push_back({"pairing", "Paired account", "Not known yet · waiting for the keyring", S::waiting});
    else if (transport == T::awaitingConfirmation)
        list.push_back({"pairing", "Paired account", "Account waiting for your approval", S::actionNeeded});
    else
        list.push_back({"pairing", "Paired account", pairingInvitation, S::actionNeeded});

    // The switch is a setting, known before the keyring gives the pairing:
    // it is told as set. Whether a connection starts waits for the pairing.
    const bool pairingUnread = !paired && !pairingKnown;
    // The remote access row reflects the switch even while the pairing is unread.
    list.push_back(enabled ? Item{"enabled", "Remote access", "Enabled on this Mac", S::complete}
                           : Item{"enabled", "Remote access", "Off until you choose to connect", S::information});

    switch (transport) {
    case T::connecting: list.push_back({"connection", "Connection", "Connecting securely…", S::waiting}); break;
    case T::connected:
        list.push_back({"connection", "Connection", "Encrypted connection established", S::complete});
        break;
    case T::reconnecting:
        list.push_back({"connection", "Connection", "Connection interrupted · retrying", S::waiting});
        break;
    case T::unavailable:
        list.push_back({"connection", "Connection", "Unavailable · check your Internet connection", S::waiting});
        break;
    case T::off:
        // Off while the pairing is unread is waiting. Otherwise off falls through to the
        // informational "Starts once paired" text that the unpaired stages use.
        if (pairingUnread) {
            list.push_back({"connection", "Connection", "Not started · waiting for this Mac’s pairing", S::waiting});
            break;
        }
        [[fallthrough]];
    case T::pairing:
    case T::awaitingConfirmation:
        list.push_back({"connection", "Connection", "Starts once this Mac is paired and remote access is on",
                        S::information});
        break;
    }

    switch (hardware) {
    case H::checking: list.push_back({"hardware", "Fan controls", "Checking this Mac’s hardware", S::waiting}); break;
    case H::supported:
        list.push_back({"hardware", "Fan controls", "Supported · each change is validated on this Mac", S::complete});
        break;
    case H::helperRequired:
        list.push_back(
            {"hardware", "Fan controls", "Approve the fan helper to enable remote fan changes", S::actionNeeded});
        break;
    case H::helperUpdateRequired:
        list.push_back(
            {"hardware", "Fan controls", "Update the fan helper for verified remote fan changes", S::actionNeeded});
        break;
    case H::monitoringOnly:
        list.push_back({"hardware", "Fan controls",
                        "Monitoring only · verified remote fan control is unavailable on this hardware",
                        S::information});
        break;
    case H::boundsUnavailable:
        list.push_back(
            {"hardware", "Fan controls", "Fan limits unavailable · fan changes are blocked", S::actionNeeded});
        break;
    case H::anotherAccountAtTheMac:
        list.push_back({"hardware", "Fan controls",
                        "Another account is at this Mac · fan changes wait until you are back", S::information});
        break;
    case H::machineNotAnswering:
        list.push_back(
            {"hardware", "Fan controls", "Your Mac is not answering · fan changes wait until it does", S::waiting});
        break;
    }

    switch (readings) {
    case R::waiting:
        list.push_back({"readings", "Sensor readings", "Waiting for this Mac’s first sensor reading", S::waiting});
        break;
    case R::fresh: list.push_back({"readings", "Sensor readings", "Fresh local readings available", S::complete}); break;
    case R::stale:
        list.push_back(
            {"readings", "Sensor readings", "Readings are out of date · waiting for a new sample", S::waiting});
        break;
    case R::sleeping:
        list.push_back({"readings", "Sensor readings", "Paused while this Mac sleeps", S::information});
        break;
    }
    return list;
}

// The first match wins. A Mac without fans or without the chip is monitoring only, whether or not
// the helper runs. A running helper below version 4 needs an update before any other helper check.
// A helper with version 4, that knows the machine and may change fans, but with
// remoteHardwareSupported false, gives boundsUnavailable.
RemoteReadiness::Hardware remoteHardware(const RemoteHardwareFacts& facts) {
    if (facts.isLoading) return H::checking;
    if (!facts.hasFans || !facts.usesTerminatorChip) return H::monitoringOnly;
    if (facts.helperRunning && facts.helperVersion < 4) return H::helperUpdateRequired;
    if (facts.helperRunning && !facts.helperKnowsMachine) return H::machineNotAnswering;
    if (facts.helperRunning && !facts.mayChangeFans) return H::anotherAccountAtTheMac;
    if (facts.helperRunning) return facts.remoteHardwareSupported ? H::supported : H::boundsUnavailable;
    return H::helperRequired;
}

double remoteReadingsLimitSeconds(int64_t updateIntervalSecs) {
    // limit = 2 × interval + 2, clamped to 10–30 seconds. An interval of 1 gives 4, raised to 10.
    // An interval of 5 gives 12. An interval of 20 gives 42, cut to 30.
    const double limit = 2.0 * static_cast<double>(updateIntervalSecs) + 2.0;
    return std::clamp(limit, 10.0, 30.0);
}

RemoteReadiness::Readings remoteReadings(const RemoteReadingFacts& facts, rt::WallTime now) {
    // Sleep wins over every other fact. A missing sample or missing temperatures means waiting.
    if (facts.isSleeping) return R::sleeping;
    if (!facts.sampledAt || !facts.hasTemperatures) return R::waiting;
    const double age = std::chrono::duration<double>(now - *facts.sampledAt).count();
    // A sample dated after now (negative age) counts as stale, and so does an age exactly at the
    // limit. With a 5-second interval, an age of 11.9 s is fresh and 12 s is stale.
    return age >= 0 && age < remoteReadingsLimitSeconds(facts.updateIntervalSecs) ? R::fresh : R::stale;
}

RemoteReadiness remoteReadiness(bool paired, bool enabled, RemoteTransportState transport, bool pairingKnown,
                                const RemoteHardwareFacts& hardware, const RemoteReadingFacts& readings,
                                rt::WallTime now) {
    RemoteReadiness r{paired, enabled, transport, remoteHardware(hardware), remoteReadings(readings, now)};
    // pairingKnown is set after construction, apart from the five values given in order.
    r.pairingKnown = pairingKnown;
    return r;
}

}  // namespace zel
