#pragma once

#include <QtCore/QPointer>

#include <functional>
#include <string>
#include <vector>

#include "FanUI/Views/Alerts.h"
#include "ZelApp/Core/Updates/Updater.h"

namespace zel {

// The updater's windows, as the application's styled alerts that do not
// block the main loop: each answers through its reply when the user picks
// a button (closing one counts as its last, cautious answer). Texts from
// the feed are shown as plain text only.
class UpdateWindows final : public update::UserInterface {
public:
    static constexpr const char* installLabel = "Install Update";
    static constexpr const char* laterLabel = "Remind Me Later";
    static constexpr const char* skipLabel = "Skip This Version";
    static constexpr const char* relaunchLabel = "Relaunch Now";
    static constexpr const char* notNowLabel = "Not Now";
    static constexpr const char* okLabel = "OK";

    explicit UpdateWindows(std::string currentDisplayVersion = {}) : current_(std::move(currentDisplayVersion)) {}
    ~UpdateWindows() override;

    void showUpdateFound(const update::AppcastItem& item, std::function<void(Choice)> reply) override;
    void showUpToDate(const std::string& currentDisplayVersion) override;
    void showError(const std::string& message) override;
    void showInstalled(const update::AppcastItem& item, std::function<void(bool relaunch)> reply) override;

    // The window on screen now, if any.
    FanAlert* window() const { return window_; }
    // Whether a window opens on screen at once (the default); the gallery
    // takes it unshown, to draw it in its own environments.
    void setShowsWindows(bool shows) { shows_ = shows; }

private:
    // An alert of `buttons` over the window the user works in, the earlier
    // one closed; `answer` gets the chosen button's index, or -1. `show`
    // puts it on screen.
    FanAlert* open(const QString& message, const QString& informative, const std::vector<QString>& buttons,
                   std::function<void(int)> answer);
    void show(FanAlert* alert) const;

    std::string current_;
    QPointer<FanAlert> window_;
    bool shows_ = true;
};

}  // namespace zel
