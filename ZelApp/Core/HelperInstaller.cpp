/*
 * Works out the helper daemon's state from the service manager and a ping, removes the helper
 * after trying to hand the fans back, builds the user-facing removal texts, and keeps a desktop
 * autostart entry for starting at login. uninstall asks for the fans back only while the daemon is
 * enabled, then disconnects the client and unregisters, and it returns failures in its result
 * rather than throwing. HelperRemoval::message turns an outcome and a HostAppName into a title and
 * a detail text. LoginItem works on one file under the user config folder, and that file's
 * presence alone is the enabled state.
 */
#include "ZelApp/Core/HelperInstaller.h"

#include "HelperShared/HelperProtocol.h"

namespace zel {

std::string HelperInstaller::plistName() { return std::string(HelperProtocol::helperLabel) + ".plist"; }

// Only an enabled daemon is pinged. If no version comes back within pingTimeout, the state is
// failed with noAnswerText, so a registered but silent helper is not mistaken for a missing one.
// Any status other than enabled or requiresApproval counts as not registered.
HelperInstaller::State HelperInstaller::currentState(HelperConnection& client, platform::DaemonService& service) {
    switch (service.status()) {
        case platform::DaemonStatus::enabled: {
            const auto version = client.ping(pingTimeout);
            if (!version) return State::failed(std::string(noAnswerText));
            return State::running(*version);
        }
        case platform::DaemonStatus::requiresApproval:
            return State::requiresApproval();
        default:
            return State::notRegistered();
    }
}

}  // namespace zel

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/Defaults/UserDefaults.h"
#include "RemoteControl/AppBrand.h"
#include "ZelCore/Helper/HelperHandover.h"

namespace zel {

HelperInstaller::RemovalResult HelperInstaller::uninstall(HelperConnection& client, platform::DaemonService& service,
                                                          double handoverTimeout, DiagnosticLog& log) {
    RemovalResult result;
    // The hand-back is tried only while the daemon is enabled; otherwise fansHandedBack keeps the
    // default of RemovalResult.
    if (service.status() == platform::DaemonStatus::enabled)
        result.fansHandedBack = HelperHandover::restoreAutomatic(client, handoverTimeout, 0.1,
                                                                 HelperHandover::systemUptime,
                                                                 HelperHandover::sleepSeconds, log);
    // The client is disconnected whether or not the hand-back ran or succeeded.
    client.disconnect();
    // An unregister failure is logged and kept in result.error with the same text. fansHandedBack
    // is kept either way, and nothing is rethrown to the caller.
    try {
        service.unregister();
        log.notice("helper", std::string("Helper unregistered (fans handed back: ") +
                                 (result.fansHandedBack ? "true" : "false") + ")");
    } catch (const platform::DaemonServiceError& e) {
        log.error("helper", std::string("Helper unregister failed: ") + e.what());
        result.error = e.what();
    }
    return result;
}

// installed is set only when the path ends in ".app" and its stem is non-empty and differs from
// the product. For example, "/Applications/Fans 2.app" with product "Fans" gives "Fans 2", while
// "/Applications/Fans.app" leaves installed empty. The third argument is ignored.
HostAppName::HostAppName(std::string_view bundlePath, std::string_view product, std::string_view /*former*/)
    : product(product) {
    const std::filesystem::path path{std::string(bundlePath)};
    if (path.extension() == ".app") {
        const auto stem = path.stem().string();
        if (!stem.empty() && stem != this->product) installed = stem;
    }
}

std::string HostAppName::systemSettingsName() const {
    if (!installed) return product;
    return product + " (it may be listed as " + *installed + ")";
}

// Same as systemSettingsName, but each name is wrapped in double quotes for a sentence that quotes
// it.
std::string HostAppName::quotedSystemSettingsName() const {
    const std::string quoted = "\"" + product + "\"";
    if (!installed) return quoted;
    return quoted + " (it may be listed as \"" + *installed + "\")";
}

// value_or names the product's own bundle when no differing installed name was found.
std::string HostAppName::deleteApp() const {
    return "To delete " + product + " completely, quit it, then move " + installed.value_or(product) +
           " from the Applications folder to the Trash. You can set up fan control again from Settings at any time.";
}

// An error returns only the failure and the manual switch-off hint. Otherwise the detail is built
// as the hand-back sentence, then the login-item hint only when it is still enabled, then the
// deletion advice, joined by blank lines.
HelperRemoval::Message HelperRemoval::message(const Outcome& outcome, const HostAppName& names) {
    if (outcome.error) {
        return {"The fan helper could not be removed",
                "macOS reported: " + *outcome.error + "\n\nYou can turn off " + names.quotedSystemSettingsName() +
                    " under System Settings > General > Login Items & Extensions > Allow in the Background."};
    }
    std::string detail = outcome.fansHandedBack
                             ? "macOS controls the fans again. Temperature monitoring keeps working."
                             : "The helper was removed, but " + names.product +
                                   " could not confirm that every fan returned to macOS control. Restart the Mac if "
                                   "a fan stays at a fixed speed.";
    if (!outcome.loginItemDisabled)
        detail += "\n\nTurn off " + names.systemSettingsName() +
                  " in System Settings > General > Login Items & Extensions to stop it opening at login.";
    detail += "\n\n" + names.deleteApp();
    return {"Fan helper removed", detail};
}

std::string LoginItem::path() {
    return (UserDefaults::userConfigFolder() / "autostart" / "com.brennick.Zel.desktop").string();
}

bool LoginItem::isEnabled() { return std::filesystem::exists(path()); }

bool LoginItem::set(bool enabled, DiagnosticLog& log) {
    // Nothing is touched when the file's presence already matches the request.
    if (enabled == isEnabled()) return true;
    std::error_code ec;
    if (!enabled) {
        // remove returning false with no error code means the file was already gone, which still
        // counts as success.
        if (std::filesystem::remove(path(), ec) || !ec) return true;
        log.error("app", "Login item unregister failed: " + ec.message());
        return false;
    }
    // A failing create_directories is not checked here. The ofstream below then fails to open, and
    // that failure is reported.
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path(), ec);
    char exe[4096];
    // readlink does not add a terminator, so exactly n bytes are used later. One byte of the
    // buffer is held back, and a failure gives n of -1.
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
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    out << "[Desktop Entry]\nType=Application\nName=" << AppBrand::name << "\nExec=\"" << quoted << "\"\nX-GNOME-Autostart-enabled=true\n";
    // The result is the stream state after writing, so a write that fails after a successful open
    // returns false without a log entry.
    return static_cast<bool>(out);
}

}  // namespace zel
