/*
 * Turns an AppUpdater's published state into the texts and flags the three update views paint;
 * each `of` reads the updater once and builds a fresh value, keeping no state of its own.
 */
#include "ZelApp/Core/Updates/UpdateViews.h"

#include "RemoteControl/AppBrand.h"

namespace zel {

CheckForUpdatesButton CheckForUpdatesButton::of(const AppUpdater& updater) {
    // Enabled only when the updater is configured and can check right now, so an unconfigured copy
    // shows a disabled button even when its controller could check.
    return {updater.isConfigured() && updater.canCheckForUpdates,
            "Check for a signed " + std::string(AppBrand::name) + " update"};
}

std::optional<UpdateAvailableNotice> UpdateAvailableNotice::of(const AppUpdater& updater) {
    if (!updater.pendingUpdateVersion) return std::nullopt;
    return UpdateAvailableNotice{std::string(AppBrand::name) + " " + *updater.pendingUpdateVersion +
                                     " is ready. It installs only when you choose.",
                                 updater.canCheckForUpdates};
}

AppUpdateSettings AppUpdateSettings::of(const AppUpdater& updater) {
    AppUpdateSettings s;
    s.productName = std::string(AppBrand::name);
    // Left empty when both brand names are the same, so no "Formerly" line appears.
    if (AppBrand::formerName != AppBrand::name) s.formerly = "Formerly " + std::string(AppBrand::formerName);
    s.version = updater.versionDescription();
    s.switchEnabled = updater.isConfigured();
    s.automaticChecks = s.switchEnabled && updater.automaticallyChecksForUpdates;
    return s;
}

}  // namespace zel
