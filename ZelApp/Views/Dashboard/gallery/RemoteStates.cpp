// The Remote page's states for the gallery: in the window at its default
// size, and the whole page for what lies below the fold.
#include "FanUI/Views/Gallery.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"
#include "ZelApp/Core/Store/HelperInstaller.h"
#include "ZelApp/Views/Dashboard/RemotePage.h"

using namespace zel;
using namespace std::chrono_literals;

namespace {

using T = RemoteTransportState;
using H = RemoteReadiness::Hardware;
using R = RemoteReadiness::Readings;

// A fixed clock that every model below is built against, so expiry checks, reading ages and the
// times the page prints come out the same on each render.
const rt::WallTime now = rt::WallTime(std::chrono::seconds(1'797'000'000));
const std::string link =
    "zel://pair?server=https%3A%2F%2Fremote.example.com&id=6F1C2A34-52B0-4C1E-9D8A-0F6E1B2C3D4E&secret="
    "q8Zr1sTn0bYcXw5mKd2aPfLhEv7uJg3i";

// Gives the readiness verdicts outright rather than deriving them from facts, so a state can name
// its hardware and readings directly; with the defaults, the machine is supported and its readings
// are fresh.
RemotePageModel model(RemoteAgentState agent, H hardware = H::supported, R readings = R::fresh) {
    RemoteReadiness readiness{agent.paired, agent.enabled, agent.transport, hardware, readings};
    // pairingKnown is set after the braces because the initializer does not take it; without this
    // line, the false that pairingNotKnown sets would be left at the default.
    readiness.pairingKnown = agent.pairingKnown;
    // Times in the user's locale's forms, as the program writes them.
    return remotePageModel(agent, readiness, now, remoteLocaleTimeFormat());
}

// The page as the program makes it from what the model says of the helper
// and the readings.
RemotePageModel modelFrom(const RemoteAgentState& agent, const RemoteHardwareFacts& hardware,
                          const RemoteReadingFacts& readings) {
    // Unlike model, this derives readiness through remoteReadiness, which weighs the helper and
    // reading facts against the fixed now, so these states are judged as the program would judge
    // them.
    return remotePageModel(
        agent, remoteReadiness(agent.paired, agent.enabled, agent.transport, agent.pairingKnown, hardware, readings, now),
        now, remoteLocaleTimeFormat());
}

// A two-fan machine whose running helper says `access`; a sample `age` old.
RemoteHardwareFacts helperFacts(HelperFanAccess access) {
    RemoteHardwareFacts f;
    f.isLoading = false;
    f.hasFans = true;
    f.usesTerminatorChip = true;
    f.helperRunning = true;
    f.helperVersion = 4;
    f.remoteHardwareSupported = true;
    // mayChangeFans and helperKnowsMachine are the only fields that vary with access; reading them
    // from a running version-4 installer state keeps them in agreement with what HelperInstaller
    // itself says.
    const auto state = HelperInstaller::State::running(4, access);
    f.mayChangeFans = state.mayChangeFans();
    f.helperKnowsMachine = !state.waitsForMachine();
    return f;
}
RemoteReadingFacts readingFacts(std::chrono::seconds age) {
    RemoteReadingFacts f;
    // readingFacts(60s) puts sampledAt a minute before now, and readingFacts(2s) two seconds
    // before.
    f.sampledAt = now - age;
    f.hasTemperatures = true;
    return f;
}

RemoteAgentState pairing(bool expired) {
    RemoteAgentState a;
    a.transport = T::pairing;
    a.pairingLink = link;
    // An expired code ends one second before now; any other ends 600 s, or ten minutes, after it.
    a.pairingExpiry = expired ? now - 1s : now + 600s;
    return a;
}

RemoteAgentState awaiting() {
    // Starts from an unexpired pairing so the link and expiry stay set while the transport moves
    // on.
    RemoteAgentState a = pairing(false);
    a.transport = T::awaitingConfirmation;
    a.requestingAccount = "Ada Lovelace · ada@example.com";
    return a;
}

RemoteAgentState paired(bool on, T transport) {
    RemoteAgentState a;
    a.paired = true;
    a.enabled = on;
    a.transport = transport;
    // Last activity is 600 s before the fixed now, so every paired state shows the same age.
    a.lastActivity = now - 600s;
    return a;
}

RemoteAgentState failing() {
    RemoteAgentState a;
    a.notice = "This Mac was unpaired. Its remote data is being deleted.";
    a.error = "This Mac’s remote connection was removed or revoked. Create a new pairing code to reconnect.";
    return a;
}

RemoteAgentState unreachable() {
    RemoteAgentState a;
    a.error = "The service could not be reached; check the internet connection and try again.";
    return a;
}

// The keyring did not answer when the pairing was read.
RemoteAgentState pairingNotKnown() {
    RemoteAgentState a;
    a.pairingKnown = false;
    // The error is the agent's own text, so the page shows the same words the agent uses.
    a.error = std::string(MacRemoteAgent::identityUnreadText);
    return a;
}

RemoteAgentState busy() {
    // Paired, enabled and still connecting, with busy set alongside an error, so the page shows
    // all three at once.
    RemoteAgentState a = paired(true, T::connecting);
    a.busy = true;
    a.error = "A command result is waiting to upload. Fan control remains connected.";
    return a;
}

Gallery::Builder window(RemotePageModel m) {
    // The model is captured by copy, and each call builds a new dashboard with the page selected
    // and the window fixed at 980×680; readStoredPage answers "Remote".
    return [m] {
        DashboardActions actions;
        actions.readStoredPage = [] { return std::optional<std::string>("Remote"); };
        auto* view = new DashboardView(actions);
        auto* page = new RemotePage({});
        page->setModel(m);
        view->setPageContent(DashboardPage::remote, page);
        view->selectPage(DashboardPage::remote);
        view->setFixedSize(980, 680);
        return static_cast<QWidget*>(view);
    };
}

Gallery::Builder whole(RemotePageModel m) {
    // The page alone, without the dashboard or a fixed size around it.
    return [m] {
        auto* page = new RemotePage({});
        page->setModel(m);
        return static_cast<QWidget*>(page);
    };
}

}  // namespace

void registerRemoteGalleryStates(Gallery& gallery) {
    const std::vector<std::pair<QString, RemotePageModel>> states{
        {"not-paired", model({}, H::checking, R::waiting)},
        {"pairing", model(pairing(false))},
        {"pairing-expired", model(pairing(true))},
        {"awaiting-confirmation", model(awaiting())},
        {"paired-on", model(paired(true, T::connected))},
        {"paired-off", model(paired(false, T::off))},
        {"paired-helper-required", model(paired(true, T::connected), H::helperRequired)},
        {"paired-stale", model(paired(true, T::reconnecting), H::boundsUnavailable, R::stale)},
        {"paired-another-account", modelFrom(paired(true, T::connected), helperFacts({false, true}), readingFacts(2s))},
        // The helper has not heard the machine, whose last sample is a minute
        // old: the readings are out of date too.
        {"paired-machine-not-answering",
         modelFrom(paired(true, T::connected), helperFacts({false, false}), readingFacts(60s))},
        {"pairing-not-known", model(pairingNotKnown(), H::checking, R::waiting)},
        {"errors", model(failing())},
        {"not-paired-unreachable", model(unreachable())},
        {"busy", model(busy())},
    };
    for (const auto& [name, m] : states) {
        // Each state is added twice, for example "busy" as remote/busy and remote/page-busy; 980
        // matches the window's fixed width.
        gallery.add("remote/" + name, window(m), 980);
        gallery.add("remote/page-" + name, whole(m), 760);
    }
}
