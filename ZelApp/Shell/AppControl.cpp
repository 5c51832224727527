#include "ZelApp/Shell/AppControl.h"

#include <filesystem>

#include <QActionGroup>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>

#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Views/Controls/Model/CoolingControls.h"

namespace zel {

void ShellAlertPresenter::revealInFileBrowser(const std::string& path) {
    const auto folder = std::filesystem::path(path).parent_path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

ModeMenu::ModeMenu(Store& store) : store_(store), menu_(std::make_unique<QMenu>()) {
    auto* group = new QActionGroup(menu_.get());
    // The switcher's modes in the switcher's order, so the two read alike.
    for (const ModeChoice& choice : modeChoices) {
        const ControlMode mode = choice.mode;
        auto* action = menu_->addAction(QString::fromUtf8(choice.title.data(), static_cast<qsizetype>(choice.title.size())));
        action->setCheckable(true);
        action->setData(static_cast<int>(mode));
        group->addAction(action);
        modes_.push_back(action);
        // Queued: the Manual question opens after the menu has closed.
        connect(action, &QAction::triggered, this, [this, mode] {
            if (mode == ControlMode::manual && beforeManual) beforeManual();
            store_.selectControlMode(mode);
        }, Qt::QueuedConnection);
    }
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { update(); });
}

ModeMenu::~ModeMenu() = default;

void ModeMenu::update() {
    const auto current = MacControlAdapter::of(store_).readSettings().mode;
    // Without fans no mode can do anything, so, as in the panel, none is
    // offered (items added after the modes stay).
    const bool hasFans = store_.model().controller().hasFans();
    // An account that only watches, or a helper still learning the machine,
    // shows the modes, none to pick, with why: the switchers' reason.
    const auto reason = modeUnavailableReason(store_.model());
    menu_->setToolTipsVisible(!reason.empty());
    for (auto* action : modes_) {
        action->setVisible(hasFans);
        action->setEnabled(reason.empty());
        action->setToolTip(reason.empty() ? action->text() : QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())));
        action->setChecked(action->data().toInt() == static_cast<int>(current));
    }
}

}  // namespace zel
