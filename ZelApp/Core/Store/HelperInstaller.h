#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Services/DaemonService.h"
#include "ZelApp/Core/Store/HelperLink.h"
#include "ZelCore/Helper/HelperHandover.h"

namespace zel {

// The clock and the pause the installer's wait for a helper just started
// runs on (outside the class: its defaults serve as a default argument there).
struct HelperStartPace {
    HelperHandover::Clock now = HelperHandover::systemUptime;
    HelperHandover::Sleep sleep = HelperHandover::sleepSeconds;
};

// The helper daemon's registration and the checks of whether it answers.
// The operations block their thread (service-manager calls, pings of up to
// 2 s): the store runs them on its helper queue.
class HelperInstaller {
public:
    // Where the helper stands as the last check found it.
    class State {
    public:
        enum class Kind { running, failed, requiresApproval, notRegistered };

        // `mayChangeFans`: whether the helper lets this user change the fans
        // (it lets only the user at the machine and root).
        static State running(uint64_t version, bool mayChangeFans = true) {
            return running(version, HelperFanAccess{mayChangeFans, true});
        }
        // As the helper's ping said it (see HelperClient::fanAccess).
        static State running(uint64_t version, HelperFanAccess access) {
            return State(Kind::running, version, {}, access);
        }
        static State failed(std::string text) { return State(Kind::failed, 0, std::move(text)); }
        static State requiresApproval() { return State(Kind::requiresApproval, 0, {}); }
        // `mayRegister`: whether the service manager would let this account
        // register the helper (it lets the user at the machine and root).
        static State notRegistered(bool mayRegister = true) {
            return State(Kind::notRegistered, 0, {}, {}, mayRegister);
        }

        Kind kind() const { return kind_; }
        bool isRunning() const { return kind_ == Kind::running; }
        // Running, and this user may change the fans through it.
        bool mayChangeFans() const { return isRunning() && access_.mayChangeFans && access_.machineKnown; }
        // Running, but it has not learned the machine yet (it started while
        // the SMC did not answer): it changes nothing for anyone, which says
        // nothing of who is at the machine. Neither absence nor permission.
        bool waitsForMachine() const { return isRunning() && !access_.machineKnown; }
        // Running, knowing the machine, and serving another account: the
        // one state that says this user is not at the machine.
        bool anotherAccountAtTheMac() const {
            return isRunning() && access_.machineKnown && !access_.mayChangeFans;
        }
        // What the helper said (both true unless running).
        HelperFanAccess fanAccess() const { return access_; }
        // Not registered, and this account could not register it: it is
        // told so instead of being offered a setup it would be refused.
        bool registeredOnlyByOthers() const { return kind_ == Kind::notRegistered && !mayRegister_; }
        // Either of the two above: this account is not the one at the
        // machine, so it can only watch. Nothing that changes the fans, or
        // the helper, is offered to it.
        bool onlyWatches() const { return anotherAccountAtTheMac() || registeredOnlyByOthers(); }
        // The protocol version; 0 unless running.
        uint64_t version() const { return version_; }
        // The text shown for a failure; empty otherwise.
        const std::string& text() const { return text_; }

        bool operator==(const State&) const = default;

    private:
        State(Kind kind, uint64_t version, std::string text, HelperFanAccess access = {}, bool mayRegister = true)
            : kind_(kind), version_(version), text_(std::move(text)), access_(access), mayRegister_(mayRegister) {}
        Kind kind_;
        uint64_t version_;
        std::string text_;
        HelperFanAccess access_;
        bool mayRegister_;
    };

    // The property-list name the helper is registered under.
    static std::string plistName();
    // The machine's service manager is driven by its control tool: the
    // command that approves the helper (there is no settings page for it on
    // this desktop), and the one that removes it by hand.
    static std::string approvalCommand();
    static std::string unregisterCommand();

    static constexpr double pingTimeout = 2;
    static constexpr std::string_view noAnswerText = "The fan helper is registered but did not respond.";
    static constexpr std::string_view disconnectedText = "Fan helper disconnected. Reconnecting…";
    // Said where a mode that drives the fans is refused because another
    // account is at the machine.
    static constexpr std::string_view notAtTheMachineTitle = "Only the user at this Mac can change the fans";
    static constexpr std::string_view notAtTheMachineText =
        "Another account is signed in at this Mac’s screen, or nobody is. You can still watch temperatures "
        "and fan speeds; the fans stay under the control of the user at the Mac.";
    // Said there instead while the helper has not learned the machine yet.
    static constexpr std::string_view machineNotAnsweringTitle = "Your Mac is not answering";
    static constexpr std::string_view machineNotAnsweringText =
        "The fans cannot be changed until it answers. Readings resume by themselves when it does.";

    // Said by the setup and the Fan Control tab where the helper runs while
    // this account is not the one at the machine: it serves that user, and
    // this account can only watch.
    static constexpr std::string_view readyForTheUserAtTheMacTitle = "Fan control is ready for the user at this Mac";
    static constexpr std::string_view watchOnlyText =
        "This account can watch temperatures and fan speeds. Only the user at this Mac can change them.";
    // The service manager refused this account a change of the helper's
    // registration: who may make it instead.
    static constexpr std::string_view registerRefusedText =
        "Only the user at this Mac, or an administrator, can enable fan control.";
    static constexpr std::string_view unregisterRefusedText =
        "Only the user at this Mac, or an administrator, can remove the fan helper.";

    // The state a plain check reports: an enabled daemon is pinged.
    static State currentState(HelperConnection& client, platform::DaemonService& service);

    using Pace = HelperStartPace;
    // A helper this program has just registered is started by the service
    // manager and has no socket (or does not listen on it) for a moment: it
    // is asked again this often until `pingTimeout` has passed in all.
    static constexpr double startRetryInterval = 0.1;

    // The oldest helper that is kept; older ones are replaced.
    static constexpr uint64_t currentVersion = 4;
    static constexpr double handoverTimeout = 3;
    static constexpr std::string_view removingText = "Removing the fan helper…";

    // Brings the helper to a usable state without disturbing a good one:
    // registers it when it is not, replaces one that is too old.
    static State ensureInstalled(HelperConnection& client, bool interactive, platform::DaemonService& service,
                                 DiagnosticLog& log = DiagnosticLog::shared(), const Pace& pace = {});
    // Registers the helper, or with `reinstall` hands the fans back from a
    // running one, unregisters it and registers it again.
    static State install(HelperConnection& client, bool reinstall, platform::DaemonService& service,
                         double handoverTimeout, DiagnosticLog& log = DiagnosticLog::shared(), const Pace& pace = {});

    // A daemon service obtained afresh for each step.
    using ServiceSource = std::function<std::unique_ptr<platform::DaemonService>()>;
    struct CheckResult {
        State state;
        bool upgradeSeen = false;  // the helper answered with a version too old
        // False: the service manager did not answer the plain check, so
        // `state` tells nothing and the last known state stands.
        bool answered = true;
    };
    // The store's status check: the plain state, or an installation when
    // asked, when the helper is too old or while an upgrade is pending.
    static CheckResult check(HelperConnection& client, bool install, bool upgradePending, const ServiceSource& service,
                             DiagnosticLog& log = DiagnosticLog::shared());

    // What a removal learned of the fans. Only the helper can tell: where
    // it was not asked, or did not answer, nothing is known of them.
    enum class HandBack {
        confirmed,         // the helper saw every fan back under system control
        notConfirmed,      // it answered but did not see them back: kept registered
        noAnswer,          // enabled, but it did not answer: kept registered
        notAsked,          // registered but not allowed to run: nobody to ask
        nothingInstalled,  // not registered: nothing to remove, nobody to ask
    };
    struct RemovalResult {
        HandBack handBack = HandBack::notAsked;
        std::optional<std::string> error;  // the service manager's description
        bool fansHandedBack() const { return handBack == HandBack::confirmed; }
        // Left registered so that it hands the fans back once it can.
        bool kept() const { return keptFor(handBack); }
        bool operator==(const RemovalResult&) const = default;
    };
    static bool keptFor(HandBack handBack) {
        return handBack == HandBack::notConfirmed || handBack == HandBack::noAnswer;
    }

private:
    // The state the service manager and a ping give. `starting`: this
    // program has just registered the helper, and an enabled one is given
    // `pingTimeout` in all for its first answer (none: a single ping).
    static State stateOf(HelperConnection& client, platform::DaemonService& service, const Pace* starting);
    static std::optional<uint64_t> firstAnswer(HelperConnection& client, const Pace& pace);
    // Not registered, with what the service manager said of this account.
    static State unregisteredState(const platform::DaemonService& service);
    static State registrationFailed(const platform::DaemonServiceError& error, platform::DaemonService& service,
                                    DiagnosticLog& log);

public:
    // Hands the fans back (waiting up to `handoverTimeout` seconds) when the
    // daemon is enabled, drops the connection and unregisters the daemon,
    // but only once the helper has confirmed the fans back: unregistered,
    // it would be stopped with them still forced and nothing left to hand
    // them back. A daemon waiting for approval is unregistered unasked (it
    // does not run); with none registered there is nothing to do.
    static RemovalResult uninstall(HelperConnection& client, platform::DaemonService& service, double handoverTimeout,
                                   DiagnosticLog& log = DiagnosticLog::shared());
    // The log's line when the helper is kept for that reason: it answered
    // without seeing the fans back (its machine silent), or did not answer
    // at all, when nothing is known of the fans.
    static constexpr std::string_view keptText = "Helper left registered: it did not confirm the fans back under "
                                                 "automatic control, and hands them back once the machine answers";
    static constexpr std::string_view keptSilentText =
        "Helper left registered: it did not answer, so the fans were not confirmed back under automatic control";
};

// The application's names in the removal texts: the product, and the name
// it is installed under when that differs.
struct HostAppName {
    std::string product;
    // Kept for the views that mention the product's former name.
    std::string former;
    // The running bundle's file name without its extension: present only
    // for a bundle path ending in ".app" (in any case) with a name before it.
    std::optional<std::string> installed;

    HostAppName(std::string_view bundlePath, std::string_view product, std::string_view former);
    // The texts name the installed bundle only where it differs from the product.
    std::string systemSettingsName() const;
    std::string quotedSystemSettingsName() const;
    std::string deleteApp() const;
    bool operator==(const HostAppName&) const = default;

private:
    std::optional<std::string> listedAs() const;
};

namespace HelperRemoval {
struct Outcome {
    HelperInstaller::HandBack handBack = HelperInstaller::HandBack::confirmed;
    std::optional<std::string> error;
    bool loginItemDisabled = true;
};
struct Message {
    std::string title;
    std::string detail;
};
Message message(const Outcome& outcome, const HostAppName& names);
}  // namespace HelperRemoval

// The application's own start at login: an XDG autostart entry.
namespace LoginItem {
// The autostart file of the application.
std::string path();
// True when the entry is now as asked (or already was).
bool set(bool enabled, DiagnosticLog& log = DiagnosticLog::shared());
bool isEnabled();
}  // namespace LoginItem

}  // namespace zel
