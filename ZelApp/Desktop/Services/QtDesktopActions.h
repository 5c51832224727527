#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ZelApp/Views/Settings/Model/SettingsTabHosts.h"

namespace zel {

// The desktop as Qt reaches it: the file manager, the default application,
// the folder dialog and the sound theme player.
class QtDesktopActions final : public DesktopActions {
public:
    void reveal(const std::filesystem::path& file) override;
    void open(const std::filesystem::path& file) override;
    std::optional<std::filesystem::path> chooseFolder() override;
    void playSound(const std::string& name) override;
};

// Whether the desktop shows notifications now: a notification service on
// the session bus, or none (no bus, or nothing answering there). The
// freedesktop service has no per-application refusal to report.
NotificationPermission freedesktopNotificationPermission();

}  // namespace zel
