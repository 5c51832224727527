/*
 * Builds everything the Remote page draws from one snapshot of the agent and one readiness value,
 * without any UI toolkit. remotePageModel copies the readiness and narrows its pairingKnown by the
 * agent's own flag. It then asks that copy for the title, detail, next action and checklist rows,
 * so they all agree. While the agent is busy, the controls that start work are disabled.
 * PairingLinkClipboard remembers the link it put on the clipboard, and removes it once the agent's
 * link changes, but only if the clipboard still holds that exact text.
 */
#include "ZelApp/Views/Dashboard/Model/RemotePageModel.h"

#include <ctime>

#include "RemoteControl/AppBrand.h"

namespace zel {

namespace {

using A = RemoteReadiness::Action;
using H = RemoteReadiness::Hardware;

// Converts to time_t, splits it into local calendar fields and formats them into a 64-byte buffer.
// strftime returns 0 when the result does not fit, and that gives an empty string.
std::string formatLocal(rt::WallTime t, const char* pattern) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, n);
}

}  // namespace

// 24-hour clock: a quarter past nine in the evening becomes "21:15"; the date form gives
// "2024-01-31 21:15" style text.
std::string RemoteTimeFormat::defaultShortTime(rt::WallTime t) { return formatLocal(t, "%H:%M"); }
std::string RemoteTimeFormat::defaultDateTime(rt::WallTime t) { return formatLocal(t, "%Y-%m-%d %H:%M"); }

std::string remotePairingInstruction() {
    return "In the remote app, open " + std::string(AppBrand::remoteAppName) + " → Pair Mac.";
}

std::string remoteFooterText() {
    return "Leave this Mac awake, online and running " + std::string(AppBrand::name) +
           ". Remote access does not wake a sleeping Mac.";
}

// Each status has its own case; the return after the switch is reached only by a value outside the
// four enumerators.
std::string remoteStatusSymbol(RemoteReadiness::Status status) {
    switch (status) {
    case RemoteReadiness::Status::complete: return "checkmark.circle.fill";
    case RemoteReadiness::Status::waiting: return "clock";
    case RemoteReadiness::Status::actionNeeded: return "circle.dashed";
    case RemoteReadiness::Status::information: return "info.circle";
    }
    return "info.circle";
}

std::vector<RemoteLink> remoteSecondaryLinks() {
    return {{"Try Demo", "play.circle", AppBrand::website() + "#demo"},
            {"Setup Guide", "questionmark.circle", AppBrand::setupPage()},
            {"Account & Data", "person.crop.circle", AppBrand::website() + "#privacy"}};
}

std::string remoteWorkspaceURL() { return AppBrand::website() + "#workspace"; }

RemotePageModel remotePageModel(const RemoteAgentState& agent, const RemoteReadiness& readiness, rt::WallTime now,
                                const RemoteTimeFormat& format) {
    RemotePageModel m;
    m.readiness = readiness;
    // The agent is the one that knows whether its pairing has been read,
    // whatever the readiness was given.
    m.readiness.pairingKnown = readiness.pairingKnown && agent.pairingKnown;
    m.title = m.readiness.title();
    m.detail = m.readiness.detail();
    // The agent supplies paired, enabled and transport, and the readiness supplies readings. A
    // paired, enabled, connected agent with stale readings therefore gets the antenna, not the
    // check.
    m.statusComplete = agent.paired && agent.enabled && agent.transport == RemoteTransportState::connected &&
                       readiness.readings == RemoteReadiness::Readings::fresh;
    m.statusSymbol = m.statusComplete ? "checkmark.circle.fill" : "antenna.radiowaves.left.and.right";
    m.showsSwitch = agent.paired;
    m.switchOn = agent.enabled;
    m.switchEnabled = !agent.busy;

    // Only three actions get a control of their own. For approveAccount, enableRemoteAccess and
    // none, control stays empty. Creating a code is disabled while busy; the other two controls
    // are always enabled.
    switch (m.readiness.nextAction()) {
    case A::createPairingCode: m.control = {A::createPairingCode, "Create Pairing Code", "qrcode", false, !agent.busy}; break;
    case A::reviewFanControlSetup:
        m.control = {A::reviewFanControlSetup, "Review Fan Control Setup", "wrench.and.screwdriver", false, true};
        break;
    case A::openRemoteApp:
        m.control = {A::openRemoteApp, "Open " + std::string(AppBrand::remoteAppName), "", true, true};
        break;
    case A::approveAccount:
    case A::enableRemoteAccess:
    case A::none: break;
    }

    m.account = agent.requestingAccount;
    m.accountEnabled = !agent.busy;
    if (agent.pairingLink) {
        RemotePageModel::PairingBlock block;
        block.link = *agent.pairingLink;
        if (agent.pairingExpiry) {
            // An expiry equal to now already counts as expired. Without an expiry, the expiry text
            // stays absent and expired stays false.
            block.expired = !(*agent.pairingExpiry > now);
            block.expiry = block.expired ? std::string("Code expired · create a new one")
                                         : "Expires " + format.shortTime(*agent.pairingExpiry) + " · One use";
        }
        block.createNewEnabled = !agent.busy;
        m.pairing = std::move(block);
    }
    m.busy = agent.busy;
    m.notice = agent.notice;
    m.error = agent.error;

    for (const auto& item : m.readiness.items()) {
        RemotePageModel::Row row;
        row.item = item;
        row.symbol = remoteStatusSymbol(item.status);
        // The Set Up button appears only on the hardware row, and only for the two helper states
        // that also make nextAction return reviewFanControlSetup.
        row.showsSetUp =
            item.id == "hardware" && (readiness.hardware == H::helperRequired || readiness.hardware == H::helperUpdateRequired);
        // Every row except the readings row gets a divider.
        row.divider = item.id != "readings";
        m.rows.push_back(std::move(row));
    }

    m.paired = agent.paired;
    // Last activity is formatted only while paired, so an unpaired agent's old activity is not
    // shown.
    if (agent.paired && agent.lastActivity) m.lastActivity = format.dateTime(*agent.lastActivity);
    m.unpairEnabled = !agent.busy;
    return m;
}

// Remembering the copied link lets pairingLinkChanged recognize it later.
void PairingLinkClipboard::copy(const std::string& link) {
    clipboard_.setSensitiveText(link);
    copied_ = link;
}

void PairingLinkClipboard::pairingLinkChanged(const std::optional<std::string>& link) {
    // A nullopt link differs from any copied link, so end() clears the clipboard when a copy is
    // pending.
    if (!copied_ || link == copied_) return;
    // Whatever the user copied since stays where it is.
    if (clipboard_.text() == copied_) clipboard_.clear();
    // Reset whether or not the clipboard was cleared, so later link changes leave the clipboard
    // alone.
    copied_.reset();
}

}  // namespace zel
