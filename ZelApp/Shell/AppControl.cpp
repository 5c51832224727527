#include "ZelApp/Shell/AppControl.h"

#include <filesystem>

#include <QActionGroup>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QWidgetAction>
#include <QUrl>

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
    // Why the modes take no click, when they take none: a line of text, not
    // an item to pick, wrapped at the width a menu of short titles has.
    reasonLabel_ = new QLabel;
    reasonLabel_->setWordWrap(true);
    reasonLabel_->setTextFormat(Qt::PlainText);
    reasonLabel_->setForegroundRole(QPalette::PlaceholderText);
    reasonLabel_->setContentsMargins(menu_->style()->pixelMetric(QStyle::PM_MenuHMargin) + 8, 2, 8, 4);
    reasonLabel_->setMaximumWidth(reasonLabel_->fontMetrics().averageCharWidth() * 36);
    reasonLine_ = new QWidgetAction(menu_.get());
    reasonLine_->setDefaultWidget(reasonLabel_);
    reasonLine_->setEnabled(false);
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { update(); });
}

ModeMenu::~ModeMenu() = default;

void ModeMenu::update() {
    // The mode every switcher shows: the saved one while the helper still
    // learns the machine. Read without changing anything: opening the menu
    // never drives the fans.
    const ControlMode current = selectedControlMode(store_.model());
    // Without fans no mode can do anything, so, as in the panel, none is
    // offered (items added after the modes stay).
    const bool hasFans = store_.model().controller().hasFans();
    // An account that only watches, or a helper still learning the machine,
    // shows the modes, none to pick, with why: the switchers' reason.
    const auto reason = modeUnavailableReason(store_.model());
    const QString why = QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    menu_->setToolTipsVisible(!reason.empty());
    for (auto* action : modes_) {
        action->setVisible(hasFans);
        action->setEnabled(reason.empty());
        action->setToolTip(reason.empty() ? action->text() : why);
        action->setChecked(action->data().toInt() == static_cast<int>(current));
    }
    // A tooltip waits for the pointer and a disabled item is skipped by the
    // keyboard: the reason also stands in the menu, under the modes.
    reasonLabel_->setText(why);
    reasonLine_->setText(why);
    // In the menu only while it has something to say, right under the modes,
    // before whatever the program added after them.
    const bool shown = menu_->actions().contains(reasonLine_);
    if (hasFans && !reason.empty() && !shown) {
        const auto actions = menu_->actions();
        const auto after = actions.indexOf(modes_.back()) + 1;
        menu_->insertAction(after < actions.size() ? actions.at(after) : nullptr, reasonLine_);
    } else if ((!hasFans || reason.empty()) && shown) {
        menu_->removeAction(reasonLine_);
    }
}

}  // namespace zel
