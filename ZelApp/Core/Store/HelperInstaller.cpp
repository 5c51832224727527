/*
 * Registers the fan helper daemon through a DaemonService and judges its state from the service
 * manager's status plus a ping over the HelperConnection. `check` chooses between that plain state
 * and `ensureInstalled`, which registers a missing helper or passes a too-old one to `install`.
 * Every path that registers drops the connection first and then asks `stateOf`, which for a daemon
 * just registered retries its ping through `firstAnswer`. `uninstall` unregisters only after the
 * helper has confirmed the fans back, reporting through `AnswerNoting`, and
 * `HelperRemoval::message` turns its result into texts named by `HostAppName`. `LoginItem` is
 * separate: it writes or deletes the desktop autostart entry.
 */
#include "ZelApp/Core/Store/HelperInstaller.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "HelperShared/HelperProtocol.h"
#include "Platform/Defaults/UserDefaults.h"
#include "RemoteControl/AppBrand.h"
#include "ZelCore/Helper/HelperHandover.h"

namespace zel {

// The helper label plus ".plist"; both control-tool commands below embed this name.
std::string HelperInstaller::plistName() { return std::string(HelperProtocol::helperLabel) + ".plist"; }
std::string HelperInstaller::approvalCommand() { return "zel-machine-ctl daemon approve " + plistName(); }
std::string HelperInstaller::unregisterCommand() { return "zel-machine-ctl daemon unregister " + plistName(); }

// A single ping of up to `pingTimeout` seconds; no retry loop for a starting helper.
HelperInstaller::State HelperInstaller::currentState(HelperConnection& client, platform::DaemonService& service) {
    return stateOf(client, service, nullptr);
}

HelperInstaller::State HelperInstaller::stateOf(HelperConnection& client, platform::DaemonService& service,
                                                const Pace* starting) {
    // Any status other than enabled or requiresApproval, such as notRegistered or notFound, is
    // reported as not registered.
    switch (service.status()) {
        case platform::DaemonStatus::enabled: {
            // A helper just registered gets `firstAnswer`'s retries; otherwise one ping, whose
            // failure is final.
            const auto version = starting ? firstAnswer(client, *starting) : client.ping(pingTimeout);
            if (!version) return State::failed(std::string(noAnswerText));
            // The fan access is read from the connection after the ping, so it reflects what that
            // ping answered.
            return State::running(*version, client.fanAccess());
        }
        case platform::DaemonStatus::requiresApproval:
            return State::requiresApproval();
        default:
            return unregisteredState(service);
    }
}

// Retries the ping until one answers or `pingTimeout` has passed by the pace's clock. For example,
// if each ping fails at once, pings go out about every 0.1 s for 2 s; if a ping instead waits its
// whole timeout, that one ping uses up the bound.
std::optional<uint64_t> HelperInstaller::firstAnswer(HelperConnection& client, const Pace& pace) {
    // Until it listens, its connect fails at once: that is a helper starting,
    // not one that did not respond. Only the whole bound passing says that.
    const double giveUpAt = pace.now() + pingTimeout;
    for (double left = pingTimeout;;) {
        if (const auto version = client.ping(left)) return version;
        // Recomputed before and after the pause, so neither the pause nor the next ping's timeout
        // reaches past `giveUpAt`.
        left = giveUpAt - pace.now();
        if (left <= 0) return std::nullopt;
        // The pause is capped by what is left, so the last one ends at the bound.
        pace.sleep(std::min(startRetryInterval, left));
        left = giveUpAt - pace.now();
        if (left <= 0) return std::nullopt;
    }
}

// An empty answer counts as allowed, so the setup is still offered.
HelperInstaller::State HelperInstaller::unregisteredState(const platform::DaemonService& service) {
    // Unsaid (an older service manager): offered, and a refusal says who may.
    return State::notRegistered(service.mayChangeRegistration().value_or(true));
}

HelperInstaller::State HelperInstaller::registrationFailed(const platform::DaemonServiceError& error,
                                                           platform::DaemonService& service, DiagnosticLog& log) {
    // A registration that throws while the service now waits for approval is reported as that
    // wait, and nothing is logged.
    if (service.status() == platform::DaemonStatus::requiresApproval) return State::requiresApproval();
    log.error("helper", std::string("Helper registration failed: ") + error.what());
    // A bare "Permission denied" leaves the user no way on: say who may.
    if (error.code() == EACCES) return State::failed(std::string(registerRefusedText));
    return State::failed(error.what());
}

HelperInstaller::State HelperInstaller::ensureInstalled(HelperConnection& client, bool /*interactive*/,
                                                        platform::DaemonService& service, DiagnosticLog& log,
                                                        const Pace& pace) {
    const auto status = service.status();
    // Waiting for approval: nothing is registered again, and no ping is sent.
    if (status == platform::DaemonStatus::requiresApproval) return State::requiresApproval();
    if (status == platform::DaemonStatus::enabled) {
        const auto version = client.ping(pingTimeout);
        // An enabled helper that does not answer is reported as failed; it is not replaced.
        if (!version) return State::failed(std::string(noAnswerText));
        // Version 4 or newer is kept as it is; an older one is reinstalled, with the fans handed
        // back within `handoverTimeout` (3 s).
        if (*version >= currentVersion) return State::running(*version, client.fanAccess());
        return install(client, true, service, handoverTimeout, log, pace);
    }
    bool registered = false;
    try {
        // Status is read again: if the daemon became enabled since the first read, `registered`
        // stays false and only a single ping judges it.
        if (service.status() != platform::DaemonStatus::enabled) {
            service.registerService();
            registered = true;
        }
    } catch (const platform::DaemonServiceError& e) {
        return registrationFailed(e, service, log);
    }
    // The next request opens a fresh connection, to the daemon just started.
    client.disconnect();
    // Only a registration done here earns the retrying first ping.
    return registered ? stateOf(client, service, &pace) : currentState(client, service);
}

HelperInstaller::State HelperInstaller::install(HelperConnection& client, bool reinstall,
                                                platform::DaemonService& service, double timeout, DiagnosticLog& log,
                                                const Pace& pace) {
    bool registered = false;
    try {
        const auto status = service.status();
        // Reinstall of a running helper: the fans are handed back first, then the connection is
        // dropped, so nothing is still talking to the old daemon when it is unregistered and
        // registered again.
        if (reinstall && status == platform::DaemonStatus::enabled) {
            // The fans go back to the system before the old helper stops.
            HelperHandover::restoreAutomatic(client, timeout, 0.1, HelperHandover::systemUptime,
                                             HelperHandover::sleepSeconds, log);
            client.disconnect();
            service.unregister();
            service.registerService();
            registered = true;
        } else if (status != platform::DaemonStatus::enabled) {
            service.registerService();
            registered = true;
        }
    } catch (const platform::DaemonServiceError& e) {
        return registrationFailed(e, service, log);
    }
    client.disconnect();
    return registered ? stateOf(client, service, &pace) : currentState(client, service);
}

HelperInstaller::CheckResult HelperInstaller::check(HelperConnection& client, bool install, bool upgradePending,
                                                    const ServiceSource& source, DiagnosticLog& log) {
    // With no service available, the result is notRegistered, with `answered` still true.
    CheckResult result{State::notRegistered(), false};
    auto service = source ? source() : nullptr;
    if (!service) return result;
    const auto answered = service->answeredStatus();
    // An unanswered status ends the check only when no installation is wanted; then `answered`
    // false tells the store to keep its last known state.
    if (!answered && !install && !upgradePending) {
        result.answered = false;
        return result;
    }
    // When an installation is wanted, a status that did not answer is treated as notFound.
    const auto status = answered.value_or(platform::DaemonStatus::notFound);
    std::optional<uint64_t> version;
    if (status == platform::DaemonStatus::enabled) {
        version = client.ping(pingTimeout);
        // Set only when a ping answered with a version below `currentVersion`; a silent helper
        // does not count as an upgrade.
        result.upgradeSeen = version && *version < currentVersion;
    }
    if (install || result.upgradeSeen || upgradePending) {
        // After an upgrade the full procedure runs again, even while the
        // helper answers, until a current one is confirmed.
        auto fresh = source();
        result.state = fresh ? ensureInstalled(client, false, *fresh, log) : State::notRegistered();
        return result;
    }
    // The plain state reuses the ping above instead of sending a second one.
    if (status == platform::DaemonStatus::enabled)
        result.state = version ? State::running(*version, client.fanAccess())
                               : State::failed(std::string(noAnswerText));
    else if (status == platform::DaemonStatus::requiresApproval)
        result.state = State::requiresApproval();
    else
        result.state = unregisteredState(*service);
    return result;
}


namespace {

// The helper's connection as the hand-back sees it, noting whether any of
// its status questions was answered: a helper that said nothing at all is
// told apart from one that answered with a fan still forced.
class AnswerNoting final : public AutomaticHandoverClient {
public:
    explicit AnswerNoting(AutomaticHandoverClient& client) : client_(client) {}
    void recoverAutomatic() override { client_.recoverAutomatic(); }
    std::optional<HelperControlStatus> controlStatusNow(double timeout) override {
        auto status = client_.controlStatusNow(timeout);
        // Once any status question has answered, `answered` stays true for the rest of the
        // hand-back.
        answered = answered || status.has_value();
        return status;
    }
    bool answered = false;

private:
    AutomaticHandoverClient& client_;
};

}  // namespace

HelperInstaller::RemovalResult HelperInstaller::uninstall(HelperConnection& client, platform::DaemonService& service,
                                                          double handoverTimeout, DiagnosticLog& log) {
    RemovalResult result;
    // No answer at all says nothing of the daemon: the unregistration asked
    // anyway says what the service manager can.
    const auto status = service.answeredStatus();
    // Nothing registered: the helper is neither asked nor unregistered. A status that did not
    // answer, or requiresApproval, leaves `handBack` at notAsked and goes on to unregister.
    if (status == platform::DaemonStatus::notRegistered || status == platform::DaemonStatus::notFound) {
        result.handBack = HandBack::nothingInstalled;
        log.notice("helper", "No helper registered: nothing to remove");
        return result;
    }
    if (status == platform::DaemonStatus::enabled) {
        AnswerNoting noting(client);
        // The hand-back runs through `AnswerNoting`, so a helper that answered without confirming
        // can be told apart from one that said nothing.
        if (HelperHandover::restoreAutomatic(noting, handoverTimeout, 0.1, HelperHandover::systemUptime,
                                             HelperHandover::sleepSeconds, log))
            result.handBack = HandBack::confirmed;
        // A helper whose SMC does not answer tells its status only after
        // half a second, which a status question of the hand-back may not
        // wait for; its ping it answers at once.
        else if (noting.answered || client.ping(pingTimeout))
            result.handBack = HandBack::notConfirmed;
        else
            result.handBack = HandBack::noAnswer;
    }
    // Dropped before unregistering, so no request goes to a daemon being stopped.
    client.disconnect();
    // A helper kept registered returns without `error`; the log line tells a silent helper from an
    // unconfirming one.
    if (result.kept()) {
        log.error("helper", std::string(result.handBack == HandBack::noAnswer ? keptSilentText : keptText));
        return result;
    }
    try {
        service.unregister();
        log.notice("helper", std::string("Helper unregistered (fans handed back: ") +
                                 (result.fansHandedBack() ? "true" : "false") + ")");
    } catch (const platform::DaemonServiceError& e) {
        log.error("helper", std::string("Helper unregister failed: ") + e.what());
        // EACCES becomes the text naming who may remove it; other errors keep the system's
        // description.
        result.error = e.code() == EACCES ? std::string(unregisterRefusedText) : std::string(e.what());
    }
    return result;
}

HostAppName::HostAppName(std::string_view bundlePath, std::string_view product, std::string_view former)
    : product(product), former(former) {
    // Example: "/Applications/Zel Beta.APP" gives the extension ".app" once lowercased and the
    // stem "Zel Beta". A path ending in a slash has an empty file name and no extension, so
    // `installed` stays empty.
    const std::filesystem::path path{std::string(bundlePath)};
    auto extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".app") {
        const auto stem = path.stem().string();
        if (!stem.empty()) installed = stem;
    }
}

std::optional<std::string> HostAppName::listedAs() const {
    // The installed name only when present and different from the product.
    if (installed && *installed != product) return installed;
    return std::nullopt;
}

std::string HostAppName::systemSettingsName() const {
    const auto listed = listedAs();
    if (!listed) return product;
    return product + " (it may be listed as " + *listed + ")";
}

std::string HostAppName::quotedSystemSettingsName() const {
    const std::string quoted = "\"" + product + "\"";
    const auto listed = listedAs();
    if (!listed) return quoted;
    return quoted + " (it may be listed as \"" + *listed + "\")";
}

std::string HostAppName::deleteApp() const {
    // Names the installed bundle when known, otherwise the product.
    return "To delete " + product + " completely, quit it, then move " + installed.value_or(product) +
           " from the Applications folder to the Trash. You can set up fan control again from Settings at any time.";
}

HelperRemoval::Message HelperRemoval::message(const Outcome& outcome, const HostAppName& names) {
    using HandBack = HelperInstaller::HandBack;
    // A service-manager error outranks the hand-back: its message offers the manual unregister
    // command.
    if (outcome.error) {
        return {"The fan helper could not be removed",
                "The system reported: " + *outcome.error +
                    "\n\nYou can remove it with the machine’s control tool:\n" + HelperInstaller::unregisterCommand()};
    }
    const std::string unconfirmed = names.product + " could not confirm that every fan returned to system control";
    switch (outcome.handBack) {
        case HandBack::notConfirmed:
            return {"The fan helper was not removed",
                    unconfirmed + ", so the helper stays installed: it hands the fans back as soon as the Mac answers "
                                  "again. Try removing it again in a moment."};
        case HandBack::noAnswer:
            return {"The fan helper was not removed",
                    "The fan helper did not answer, so " + unconfirmed +
                        ". The helper stays installed: it hands the fans back when it runs again (restarting the Mac "
                        "starts it). Try removing it again in a moment."};
        case HandBack::confirmed:
        case HandBack::notAsked:
        case HandBack::nothingInstalled:
            break;
    }
    // Only the helper's own word says the fans are back; without it, what
    // gives them back is said instead.
    std::string detail;
    std::string title = "Fan helper removed";
    if (outcome.handBack == HandBack::confirmed) {
        detail = "The system controls the fans again. Temperature monitoring keeps working.";
    } else if (outcome.handBack == HandBack::notAsked) {
        detail = "The helper was removed, but " + unconfirmed + ". Restart the Mac if a fan stays at a fixed speed.";
    } else {
        // nothingInstalled gets its own title; notAsked says the helper was removed but the fans
        // are unconfirmed.
        title = "The fan helper is not installed";
        detail = "There was nothing to remove. Without the helper, " + names.product +
                 " cannot confirm that every fan is under system control. Restart the Mac if a fan stays at a fixed "
                 "speed.";
    }
    // Still enabled at login: the message adds how to turn that off.
    if (!outcome.loginItemDisabled)
        detail += "\n\nTurn off " + names.systemSettingsName() +
                  " in the desktop’s startup applications to stop it opening at login.";
    detail += "\n\n" + names.deleteApp();
    return {title, detail};
}

std::string LoginItem::path() {
    return (UserDefaults::userConfigFolder() / "autostart" / "com.brennick.Zel.desktop").string();
}

// Only the file's existence counts, not its contents.
bool LoginItem::isEnabled() { return std::filesystem::exists(path()); }

bool LoginItem::set(bool enabled, DiagnosticLog& log) {
    // Already as asked: true, and the file is neither rewritten nor removed.
    if (enabled == isEnabled()) return true;
    std::error_code ec;
    if (!enabled) {
        // `remove` returns false with no error when the file is already gone; that also counts as
        // success.
        if (std::filesystem::remove(path(), ec) || !ec) return true;
        log.error("app", "Login item unregister failed: " + ec.message());
        return false;
    }
    // A failure here is not checked itself; it shows as the stream failing to open below.
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path(), ec);
    char exe[4096];
    // One byte is kept in reserve; `readlink` adds no terminator, so the length `n` bounds the
    // copy.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::ofstream out(path(), std::ios::trunc);
    if (n <= 0 || !out) {
        log.error("app", "Login item register failed: the autostart entry could not be written");
        return false;
    }
    // Exec keys take quoted arguments; the path is quoted whole.
    std::string program(exe, static_cast<size_t>(n));
    std::string quoted;
    for (char c : program) {
        // A backslash goes before each quote, backquote, dollar sign or backslash: "/opt/a$b" is
        // written as "/opt/a\$b" inside the quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    out << "[Desktop Entry]\nType=Application\nName=" << AppBrand::name << "\nExec=\"" << quoted << "\"\nX-GNOME-Autostart-enabled=true\n";
    // The stream's state after the writes decides the result, so a failed write returns false.
    return static_cast<bool>(out);
}

}  // namespace zel
