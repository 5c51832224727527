#pragma once

#include <QAbstractButton>
#include <QAccessibleWidget>

#include "FanUI/Views/ViewHelpers.h"

namespace zel {

// What a screen reader is told of one choice among a few that exclude each
// other (a segment, a mode): a radio button, checked while it is the chosen
// one. Qt's action for a checkable button would only flip its check mark;
// here a reader's press or toggle clicks the choice, as a pointer does,
// after the reader's request has returned (a choice may ask a question).
class ChoiceAccessible : public QAccessibleWidget {
public:
    explicit ChoiceAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override {
        return widget()->isEnabled() ? QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames()
                                     : QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        const bool press = name == pressAction() || name == toggleAction();
        // A choice that waits with the keyboard on it refuses the press now,
        // saying why: the click it would animate lands after the wait may
        // have ended.
        if (press && refusedWhileHeld(widget())) return;
        if (widget()->isEnabled() && press)
            button()->animateClick();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

}  // namespace zel
