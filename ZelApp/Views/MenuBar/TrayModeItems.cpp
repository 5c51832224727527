/*
 * Lists the fan modes as checkable, mutually exclusive actions in a menu, each carrying its mode
 * as an int so show() can tick the held one. A click hands the mode to `picked`, queued. show()
 * updates visibility, enabled state, tooltips and the tick, then rebuilds the disabled reason
 * lines just after the last mode. It relies on the constructor having added the modes first.
 */
#include "ZelApp/Views/MenuBar/TrayModeItems.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "ZelApp/Views/Controls/Model/CoolingControls.h"

namespace zel {

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A menu line is not wrapped: each sentence of the reason on its own.
QStringList sentences(const QString& reason) {
    // Splits on ". " and keeps the period: "No fans. Ask later." gives "No fans." and "Ask
    // later.".
    QStringList lines;
    QString rest = reason.trimmed();
    for (qsizetype end = rest.indexOf(QStringLiteral(". ")); end >= 0; end = rest.indexOf(QStringLiteral(". "))) {
        lines << rest.left(end + 1);
        rest = rest.mid(end + 2).trimmed();
    }
    if (!rest.isEmpty()) lines << rest;
    return lines;
}

}  // namespace

TrayModeItems::TrayModeItems(QMenu& menu) : QObject(&menu), menu_(menu) {
    auto* group = new QActionGroup(this);
    for (const ModeChoice& choice : modeChoices) {
        const ControlMode mode = choice.mode;
        auto* action = menu_.addAction(text(choice.title));
        action->setCheckable(true);
        action->setData(static_cast<int>(mode));
        group->addAction(action);
        modes_.push_back(action);
        // Queued: a question the pick asks opens after the menu has closed.
        connect(action, &QAction::triggered, this, [this, mode] {
            // With `picked` unset, a click does nothing.
            if (picked) picked(mode);
        }, Qt::QueuedConnection);
    }
}

void TrayModeItems::show(const Shown& shown) {
    const QString why = text(shown.unavailableReason);
    const bool available = why.isEmpty();
    // Tooltips show only while a reason blocks the modes.
    menu_.setToolTipsVisible(!available);
    for (auto* action : modes_) {
        action->setVisible(shown.hasFans);
        action->setEnabled(available);
        action->setToolTip(available ? action->text() : why);
        action->setChecked(action->data().toInt() == static_cast<int>(shown.checked));
    }
    // Without fans the modes are hidden, so no reason lines are shown either.
    const QStringList lines = shown.hasFans ? sentences(why) : QStringList{};
    QStringList now;
    for (auto* line : reasonLines_) now << line->text();
    // Same sentences as now: the menu keeps its existing actions.
    if (now == lines) return;
    for (auto* line : reasonLines_) {
        menu_.removeAction(line);
        line->deleteLater();
    }
    reasonLines_.clear();
    // Right under the modes, before whatever follows them.
    const auto actions = menu_.actions();
    const auto after = actions.indexOf(modes_.back()) + 1;
    // With nothing after the modes, `before` is null and insertAction appends at the end.
    QAction* before = after < actions.size() ? actions.at(after) : nullptr;
    for (const QString& sentence : lines) {
        auto* line = new QAction(sentence, this);
        line->setEnabled(false);
        menu_.insertAction(before, line);
        reasonLines_.push_back(line);
    }
}

}  // namespace zel
