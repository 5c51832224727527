#pragma once

#include <QtCore/QPointer>

#include <string>

#include "ZelApp/Core/Updates/Updater.h"

class QMessageBox;
class QWidget;

namespace zel {

// The updater's windows, as message boxes that do not block the main loop:
// each answers through its reply when the user picks a button. Texts from
// the feed are shown as plain text only.
class UpdateWindows final : public update::UserInterface {
public:
    static constexpr const char* installLabel = "Install Update";
    static constexpr const char* laterLabel = "Remind Me Later";
    static constexpr const char* skipLabel = "Skip This Version";
    static constexpr const char* relaunchLabel = "Relaunch Now";
    static constexpr const char* notNowLabel = "Not Now";

    explicit UpdateWindows(std::string currentDisplayVersion = {}) : current_(std::move(currentDisplayVersion)) {}
    ~UpdateWindows() override;

    void showUpdateFound(const update::AppcastItem& item, std::function<void(Choice)> reply) override;
    void showUpToDate(const std::string& currentDisplayVersion) override;
    void showError(const std::string& message) override;
    void showInstalled(const update::AppcastItem& item, std::function<void(bool relaunch)> reply) override;

    // The window on screen now, if any.
    QMessageBox* window() const { return window_; }

private:
    QMessageBox* open(const QString& title, const QString& text, const QString& detail);

    std::string current_;
    QPointer<QMessageBox> window_;
};

}  // namespace zel
