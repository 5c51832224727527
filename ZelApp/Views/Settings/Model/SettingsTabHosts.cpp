/*
 * Implements the store-backed hosts that the settings tabs call. The fan-control host reads helper
 * and machine state from the store's model on every call and forwards its actions to the store.
 * The alerts host connects the notification manager, the keychain password item and the desktop's
 * sounds. The logging host reaches the store's CSV logger only while an application delegate
 * exists, so every logging action quietly does nothing without one.
 */
#include "ZelApp/Views/Settings/Model/SettingsTabHosts.h"

#include <cstdlib>
#include <system_error>

#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelCore/Mail/Keychain.h"

namespace zel {

namespace {
// password() and setPassword() both use this one key, so they read and write the same secret item
// in whichever store is in use.
constexpr std::string_view passwordKey = "emailPassword";
}

HelperInstaller::State StoreFanControlHost::helperState() const { return store_.model().helperState; }

bool StoreFanControlHost::hasFans() const { return store_.model().controller().hasFans(); }

bool StoreFanControlHost::fansKnown() const { return store_.model().machineKnown(); }

bool StoreFanControlHost::readingsPaused() const { return store_.model().readingsPaused(); }

// True while either a status check or a removal is in progress; neither operation is told apart
// here.
bool StoreFanControlHost::helperOperationRunning() const {
    return store_.helperCheckRunning() || store_.helperRemovalRunning();
}

void StoreFanControlHost::setUpFanControl() {
    // The flag is set before the dashboard is opened, so the dashboard finds the setup request
    // already there when it appears; without an openDashboard callback only the flag is set.
    store_.setShowSetup(true);
    if (openDashboard_) openDashboard_();
}

void StoreFanControlHost::removeHelper() { store_.removeHelper(); }

void StoreFanControlHost::applyOverrideSettings() { store_.applyOverrideSettings(); }

StoreAlertsHost::StoreAlertsHost(Store& store, NotificationManager& notifications, DesktopActions& desktop,
                                 std::function<NotificationPermission()> permission,
                                 secrets::GenericPasswordStore* secrets)
    : store_(store), notifications_(notifications), desktop_(desktop), permission_(std::move(permission)),
      secrets_(secrets) {}

bool StoreAlertsHost::hasFans() const { return store_.model().controller().hasFans(); }

bool StoreAlertsHost::hasInternalBattery() const { return store_.model().hardware().hasInternalBattery; }

NotificationPermission StoreAlertsHost::notificationPermission() const {
    return permission_ ? permission_() : NotificationPermission::allowed;
}

void StoreAlertsHost::requestAuthorizationIfNeeded() { notifications_.requestAuthorizationIfNeeded(); }

void StoreAlertsHost::sendTestEmail(const std::string& subject, const std::string& html, TestCompletion completion) {
    // The SMTP error is turned into its message text, and success becomes no error, so the tabs
    // never see SMTP types; the completion is moved into the callback.
    notifications_.email(subject, html, [completion = std::move(completion)](std::optional<SMTPClient::SMTPError> e) {
        completion(e ? std::optional<std::string>(e->message) : std::nullopt);
    });
}

std::optional<std::string> StoreAlertsHost::password() const {
    return secrets_ ? Keychain::string(passwordKey, *secrets_) : Keychain::string(passwordKey);
}

bool StoreAlertsHost::setPassword(const std::string& password) {
    // An empty password becomes no value, which Keychain::set is given in place of text.
    const std::optional<std::string_view> value =
        password.empty() ? std::nullopt : std::optional<std::string_view>(password);
    return secrets_ ? Keychain::set(value, passwordKey, *secrets_) : Keychain::set(value, passwordKey);
}

std::shared_ptr<void> StoreAlertsHost::whenPasswordStoreReturns(std::function<void()> retry) {
    // Without an injected store, the Secret Service store gives the token; the caller keeps the
    // token alive for as long as it wants the retries.
    return (secrets_ ? *secrets_ : secrets::GenericPasswordStore::secretService()).whenBack(std::move(retry));
}

std::vector<std::string> StoreAlertsHost::soundNames() const {
    // When HOME is unset the home folder is empty, so the last folder becomes the relative path
    // ".local/share/sounds".
    const char* home = std::getenv("HOME");
    return systemSoundNames(systemSoundFolders(home ? home : ""));
}

void StoreAlertsHost::playSound(const std::string& name) { desktop_.playSound(name); }

std::shared_ptr<CSVLogger> StoreLoggingHost::logger() const {
    // Without a delegate there is no logger even if the model holds one, so currentFile() returns
    // none and reveal() and open() do nothing.
    if (!AppDelegate::shared()) return nullptr;
    return store_.model().csvLogger;
}

std::optional<std::filesystem::path> StoreLoggingHost::currentFile() {
    if (auto current = logger()) return current->currentFileURL();
    return std::nullopt;
}

void StoreLoggingHost::setupLogging() {
    if (auto* delegate = AppDelegate::shared()) delegate->setupLogging();
}

void StoreLoggingHost::reveal() {
    if (auto current = logger()) desktop_.reveal(current->currentFileURL());
}

void StoreLoggingHost::open() {
    auto current = logger();
    if (!current) return;
    const auto file = current->currentFileURL();
    std::error_code error;
    // The error_code overload makes a failed check count as "not there" instead of throwing, so
    // such a file is simply not opened.
    if (std::filesystem::exists(file, error)) desktop_.open(file);
}

}  // namespace zel
