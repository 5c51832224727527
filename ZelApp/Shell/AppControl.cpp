#include "ZelApp/Shell/AppControl.h"

#include <filesystem>

#include <QDesktopServices>
#include <QMenu>
#include <QUrl>

#include "ZelApp/Views/Controls/Model/CoolingControls.h"

namespace zel {

void ShellAlertPresenter::revealInFileBrowser(const std::string& path) {
    const auto folder = std::filesystem::path(path).parent_path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

ModeMenu::ModeMenu(Store& store)
    : store_(store), menu_(std::make_unique<QMenu>()), items_(new TrayModeItems(*menu_)) {
    items_->picked = [this](ControlMode mode) {
        if (mode == ControlMode::manual && beforeManual) beforeManual();
        store_.selectControlMode(mode);
    };
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { update(); });
}

ModeMenu::~ModeMenu() = default;

void ModeMenu::update() {
    // Without fans no mode can do anything, so, as in the panel, none is
    // offered. The mode checked is the one every switcher shows (the saved
    // one while the helper learns the machine), read without changing
    // anything: opening the menu never drives the fans. An account that only
    // watches, or a helper still learning the machine, shows the modes, none
    // to pick, with the switchers' reason.
    items_->show({.hasFans = store_.model().controller().hasFans(),
                  .checked = selectedControlMode(store_.model()),
                  .unavailableReason = modeUnavailableReason(store_.model())});
}

}  // namespace zel
