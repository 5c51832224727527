#pragma once

#include <QPointer>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include "FanUI/Views/Buttons.h"
#include "FanUI/Views/Text.h"

class QBoxLayout;
class QEventLoop;

class QVBoxLayout;

namespace zel {

// An alert or confirmation in the application's own look: the message in
// the headline style, the informative text under it, and capsule buttons
// (the first, the default, prominent; the others bordered) on a rounded
// card, with no icon gutter. It opens over the window or panel that asked:
// centred across it near its top, and, over a panel that closes when it
// loses the pointer, as a panel of its own so the one below stays open.
class FanAlert : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    FanAlert(const QString& message, const QString& informative, const std::vector<QString>& buttons,
             QWidget* over = nullptr);
    ~FanAlert() override;

    // Shows the alert and waits for the answer: the index of the button
    // chosen, or -1 when it was closed without a choice (Escape, `close`).
    int exec();
    // Shows the alert without waiting: the answer comes as `answered`, and
    // the alert hides itself then.
    void present();
    // Makes the button at `index` the default in the first one's place:
    // drawn prominent, focused as the alert opens and chosen by Return. For
    // an action that cannot be undone it is the one that keeps everything.
    void setDefaultChoice(int index);
    // Ends a waiting `exec` with `answer` and tells `answered`.
    void finish(int answer);
    // A longer plain text under the informative one (release notes, say),
    // scrolling within a few lines' height; the alert grows wider for it.
    // Lines that start with a bullet ("•", "-", "*" and a space) form a list
    // whose wrapped lines stand under the text, not under the bullet.
    void setDetails(const QString& text);
    // The text before any list (all of it when there is none).
    TextView* detailsText() const { return details_; }
    // The list's items: the bullet, then the item's text.
    const std::vector<std::pair<TextView*, TextView*>>& detailsList() const { return listItems_; }
    // The buttons one under the other: they could not fit side by side.
    bool buttonsStacked() const { return stacked_; }
    // The alert the user is looking at, when one is open.
    static FanAlert* current();

    TextView* messageText() const { return message_; }
    TextView* informativeText() const { return informative_; }
    const std::vector<FanButton*>& buttons() const { return buttons_; }
    // Where the alert goes for the window that asked (its own size given).
    static QPoint placement(const QRect& over, const QSize& size, const QRect& screen);
    void environmentChanged() override;

Q_SIGNALS:
    void answered(int answer);

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void arrangeButtons();
    TextView* message_;
    TextView* informative_;
    TextView* details_ = nullptr;
    QWidget* detailsArea_ = nullptr;
    QVBoxLayout* detailsColumn_ = nullptr;
    std::vector<QWidget*> detailsRows_;
    std::vector<std::pair<TextView*, TextView*>> listItems_;
    std::vector<FanButton*> buttons_;
    QPointer<QWidget> over_;
    QEventLoop* loop_ = nullptr;
    int answer_ = -1;
    int defaultChoice_ = 0;
    bool answeredOnce_ = false;
    int width_;
    QBoxLayout* line_ = nullptr;
    bool stacked_ = false;
};

// Runs an alert over `over`, by default the window or panel the user is
// working in (the open panel, else the active window), and returns its
// answer as `FanAlert::exec`.
int runFanAlert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
                QWidget* over = nullptr, int defaultChoice = 0);

}  // namespace zel
