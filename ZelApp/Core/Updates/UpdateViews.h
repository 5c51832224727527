#pragma once

#include <optional>
#include <string>

#include "ZelApp/Core/Updates/AppUpdater.h"

namespace zel {

// What the three update views show, from the updater's published state.
// The widgets paint these and forward their actions to the updater.

struct CheckForUpdatesButton {
    static constexpr std::string_view label = "Check for Updates…";
    static constexpr std::string_view symbol = "arrow.triangle.2.circlepath";
    bool enabled = false;
    std::string help;

    static CheckForUpdatesButton of(const AppUpdater& updater);
};

struct UpdateAvailableNotice {
    static constexpr std::string_view symbol = "arrow.down.circle";
    static constexpr std::string_view title = "Update available";
    static constexpr std::string_view reviewLabel = "Review…";
    std::string detail;
    bool reviewEnabled = false;

    // Nothing while no update waits.
    static std::optional<UpdateAvailableNotice> of(const AppUpdater& updater);
};

struct AppUpdateSettings {
    static constexpr std::string_view header = "Software Updates";
    static constexpr std::string_view footer =
        "Updates are signed and verified before installation. You choose when to install and relaunch; your "
        "settings are kept.";
    static constexpr std::string_view switchLabel = "Automatically check for updates";
    // Under the switch while it cannot be changed.
    static constexpr std::string_view unavailableNote =
        "Only an installed copy with a signed update source checks for updates; this copy does not.";
    std::string productName;
    std::optional<std::string> formerly;  // "Formerly …" when the names differ
    std::string version;
    // Off wherever updates cannot be checked, whatever was chosen before.
    bool automaticChecks = false;
    bool switchEnabled = false;

    static AppUpdateSettings of(const AppUpdater& updater);
};

}  // namespace zel
