#pragma once

#include <QAbstractButton>
#include <QAccessibleWidget>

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
        if (widget()->isEnabled() && (name == pressAction() || name == toggleAction()))
            button()->animateClick();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

}  // namespace zel
