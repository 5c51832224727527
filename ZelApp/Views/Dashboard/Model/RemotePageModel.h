#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Clock.h"
#include "ZelApp/Views/Dashboard/Model/RemoteReadiness.h"

namespace zel {

// The remote agent's observable state at one moment: all the Remote page
// draws of it.
struct RemoteAgentState {
    bool paired = false;
    // The agent has read this Mac's pairing from the keyring (see
    // MacRemoteAgent::identityKnown).
    bool pairingKnown = true;
    bool enabled = false;
    bool busy = false;
    RemoteTransportState transport = RemoteTransportState::off;
    std::optional<std::string> error;
    std::optional<std::string> notice;
    std::optional<std::string> pairingLink;
    std::optional<rt::WallTime> pairingExpiry;
    std::optional<std::string> requestingAccount;
    std::optional<rt::WallTime> lastActivity;
    bool operator==(const RemoteAgentState&) const = default;
};

// How the page writes times: a time of day in the short style, and a date
// with its time. The widgets pass the user's locale; the default is fixed.
struct RemoteTimeFormat {
    std::function<std::string(rt::WallTime)> shortTime = defaultShortTime;
    std::function<std::string(rt::WallTime)> dateTime = defaultDateTime;
    static std::string defaultShortTime(rt::WallTime t);
    static std::string defaultDateTime(rt::WallTime t);
};

// Everything the Remote page shows, decided without Qt.
struct RemotePageModel {
    struct Control {
        RemoteReadiness::Action action = RemoteReadiness::Action::none;
        std::string title;
        std::string symbol;
        bool isLink = false;
        bool enabled = true;
        bool operator==(const Control&) const = default;
    };
    struct PairingBlock {
        std::string link;
        // Absent without an expiry.
        std::optional<std::string> expiry;
        bool expired = false;
        bool createNewEnabled = true;
        bool operator==(const PairingBlock&) const = default;
    };
    struct Row {
        RemoteReadiness::Item item;
        std::string symbol;
        bool showsSetUp = false;
        bool divider = true;
        bool operator==(const Row&) const = default;
    };

    RemoteReadiness readiness;
    std::string title;
    std::string detail;
    // Paired, on, connected and fresh: a green check; otherwise the antenna.
    bool statusComplete = false;
    std::string statusSymbol;
    bool showsSwitch = false;
    bool switchOn = false;
    bool switchEnabled = true;
    // Absent when the step needs no control of its own.
    std::optional<Control> control;
    std::optional<std::string> account;
    bool accountEnabled = true;
    std::optional<PairingBlock> pairing;
    bool busy = false;
    std::optional<std::string> notice;
    std::optional<std::string> error;
    std::vector<Row> rows;
    bool paired = false;
    std::optional<std::string> lastActivity;
    bool unpairEnabled = true;
    bool operator==(const RemotePageModel&) const = default;
};

RemotePageModel remotePageModel(const RemoteAgentState& agent, const RemoteReadiness& readiness, rt::WallTime now,
                                const RemoteTimeFormat& format = {});

// The page's fixed texts.
namespace RemotePageText {
inline constexpr const char* introTitle = "Your Mac, within reach";
inline constexpr const char* intro =
    "Check temperatures and fan speeds, switch profiles, and adjust supported cooling settings from iPhone, "
    "another Mac or your browser.";
inline constexpr const char* enableSwitch = "Enable Remote Access";
inline constexpr const char* accountHeading = "Account requesting access";
inline constexpr const char* accountAdvice =
    "Confirm only an account you recognize. Decline an account you don’t recognize; it is not paired and you can "
    "create a new code.";
inline constexpr const char* confirm = "Confirm Account and Pair Mac";
inline constexpr const char* decline = "Decline";
inline constexpr const char* qrAccessibleName = "Temporary pairing QR code";
inline constexpr const char* copyLink = "Copy Pairing Link";
inline constexpr const char* createNewCode = "Create New Code";
inline constexpr const char* pasteHint =
    "You can paste the link into the iPhone or Mac remote app. After pairing, sign in with the same account on the "
    "web.";
inline constexpr const char* readinessHeading = "Remote readiness";
inline constexpr const char* pairedCaption =
    "Turning Remote off ends remote control. Local changes take precedence over older remote commands.";
inline constexpr const char* lastActivity = "Last remote activity";
inline constexpr const char* unpairButton = "Unpair This Mac…";
inline constexpr const char* unpairCaption =
    "Removes this Mac from your account and deletes its remote data. Fan settings stay on this Mac.";
inline constexpr const char* setUp = "Set Up";
inline constexpr const char* unpairQuestion = "Unpair this Mac?";
inline constexpr const char* unpairConfirm = "Unpair Mac";
inline constexpr const char* cancel = "Cancel";
}  // namespace RemotePageText

// "In the remote app, open <remote app> → Pair Mac."
std::string remotePairingInstruction();
// "Leave this Mac awake, online and running <product>. …"
std::string remoteFooterText();
// The status symbol of a checklist row.
std::string remoteStatusSymbol(RemoteReadiness::Status status);

struct RemoteLink {
    std::string title;
    std::string symbol;
    std::string url;
    bool operator==(const RemoteLink&) const = default;
};
// "Try Demo", "Setup Guide", "Account & Data".
std::vector<RemoteLink> remoteSecondaryLinks();
// The website page the "Open <remote app>" link opens.
std::string remoteWorkspaceURL();

// The system clipboard as the Remote page uses it.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the whole content with `text`, marked as a secret so that
    // clipboard managers keep no history of it.
    virtual void setSensitiveText(const std::string& text) = 0;
    virtual std::optional<std::string> text() const = 0;
    virtual void clear() = 0;
};

// The pairing link on the clipboard: copied on request, taken off again
// once its pairing has ended (confirmed, declined, expired, replaced or
// cleared) unless the user has copied something else meanwhile.
class PairingLinkClipboard {
public:
    explicit PairingLinkClipboard(Clipboard& clipboard) : clipboard_(clipboard) {}
    void copy(const std::string& link);
    // The agent's current link, after every change of the agent.
    void pairingLinkChanged(const std::optional<std::string>& link);
    // The link is no longer shown at all (the page goes away).
    void end() { pairingLinkChanged(std::nullopt); }
    const std::optional<std::string>& copied() const { return copied_; }

private:
    Clipboard& clipboard_;
    std::optional<std::string> copied_;
};

}  // namespace zel
