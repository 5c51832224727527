/*
 * Shows a frameless, application-modal question with a message, optional informative text,
 * optional bulleted details and a row of answer buttons, and reports which answer was chosen as
 * the button's index, or -1 when dismissed. present() sizes and places the alert over the asking
 * window and records it as the current one; exec() runs a nested event loop until finish() ends
 * it, while without exec() finish() hides the alert itself. Every ending goes through finish(),
 * which emits answered at most once per showing. runFanAlert picks a window to sit over and wraps
 * the whole round trip.
 */
#include "FanUI/Views/Alerts.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "FanUI/Views/Cards.h"
#include "FanUI/Views/Controls.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

// The alert the user is looking at; alerts do not stack.
QPointer<FanAlert>& currentAlert() {
    // A QPointer clears itself when the alert is destroyed, so current() does not return a
    // destroyed alert.
    static QPointer<FanAlert> alert;
    return alert;
}

// A question is heard as an alert: a screen reader presents its message
// (its name, the informative text its description) as it opens.
QAccessibleInterface* alertAccessibleFactory(const QString&, QObject* object) {
    auto* alert = qobject_cast<FanAlert*>(object);
    // Any other object gets null, leaving it to other factories.
    return alert ? new QAccessibleWidget(alert, QAccessible::AlertMessage) : nullptr;
}

// Widths in pixels of the plain alert and of one with details; the margin insets all content.
constexpr int alertWidth = 340;
constexpr int detailedAlertWidth = 440;
constexpr int alertMargin = 20;
constexpr double alertRadius = 14;

}  // namespace

// Over a popup window the alert is a popup too, otherwise a frameless dialog; over_ keeps the
// top-level window that present() places the alert against.
FanAlert::FanAlert(const QString& message, const QString& informative, const std::vector<QString>& buttons,
                   QWidget* over)
    : QWidget(over, (over && over->window()->windowType() == Qt::Popup)
                        ? Qt::Popup | Qt::FramelessWindowHint
                        : Qt::Dialog | Qt::FramelessWindowHint),
      message_(new TextView(message, TextStyle::headline)),
      informative_(new TextView(informative, TextStyle::callout)), over_(over ? over->window() : nullptr),
      width_(alertWidth) {
    addViewAccessibleFactory(alertAccessibleFactory);
    setObjectName(QStringLiteral("fanAlert"));
    // Lets the corners outside the rounded shape drawn in paintEvent stay transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(message);
    setAccessibleName(message);
    setAccessibleDescription(informative);
    message_->setStyle(TextStyle::headline, QFont::DemiBold);
    message_->setLineLimit(0);
    informative_->setLineLimit(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(alertMargin, alertMargin, alertMargin, alertMargin);
    column->setSpacing(8);
    column->addWidget(message_);
    column->addWidget(informative_);
    // Only once it is inside the alert: shown before, without a parent, it
    // would open as a window of its own, and a new window closes the panel
    // the alert was asked from.
    informative_->setVisible(!informative.isEmpty());
    column->addSpacing(8);
    line_ = new QBoxLayout(QBoxLayout::LeftToRight);
    line_->setSpacing(8);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // A single "&" would make the next letter a mnemonic; doubling each shows the title's
        // ampersands as written.
        auto* button = new FanButton(QString(buttons[i]).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // Button 0 starts as the unbordered default; setDefaultChoice moves that role.
        button->setBordered(i != 0);
        buttons_.push_back(button);
        // Each button reports its own position, so the answer is the index into `buttons`.
        connect(button, &QAbstractButton::clicked, this, [this, i] { finish(static_cast<int>(i)); });
    }
    column->addLayout(line_);
    // line_ is still empty here, so this call always fills it.
    arrangeButtons();
    if (!buttons_.empty()) {
        buttons_.front()->setDefault(true);
        buttons_.front()->setFocus(Qt::OtherFocusReason);
    }
    setFixedWidth(width_);
}

// Stacks the buttons when their preferred widths plus 8 between each exceed the content width: at
// the plain width of 340 with 20-pixel margins, more than 300 pixels stacks them. The line is
// rebuilt only when that choice changes or the line is empty; deleting the taken layout items
// leaves the buttons themselves in place.
void FanAlert::arrangeButtons() {
    int wanted = 0;
    for (auto* button : buttons_) wanted += button->sizeHint().width();
    wanted += std::max(0, static_cast<int>(buttons_.size()) - 1) * line_->spacing();
    const bool stacked = wanted > width_ - 2 * alertMargin;
    if (stacked == stacked_ && line_->count() > 0) return;
    stacked_ = stacked;
    while (QLayoutItem* item = line_->takeAt(0)) delete item;
    if (stacked) {
        // One under the other across the alert's width where they cannot
        // fit side by side (long titles, large text): the default on top.
        line_->setDirection(QBoxLayout::TopToBottom);
        for (auto* button : buttons_) {
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            line_->addWidget(button);
        }
    } else {
        // The default answer sits at the trailing edge, the others before
        // it, as the desktop's own dialogs order them.
        line_->setDirection(QBoxLayout::LeftToRight);
        line_->addStretch(1);
        // Reversed, so button 0 ends at the trailing edge and later buttons come before it.
        for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
            (*it)->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            line_->addWidget(*it);
        }
    }
}

namespace {

// The text after a bullet that starts `line`, or nothing.
std::optional<QString> listItem(const QString& line) {
    // Indentation is trimmed first, and a bullet counts only when followed by whitespace and more
    // text: "- item" gives "item", while "-5" or a lone "-" gives nothing.
    const QString trimmed = line.trimmed();
    for (const QString& bullet : {QStringLiteral("\u2022"), QStringLiteral("-"), QStringLiteral("*")})
        if (trimmed.startsWith(bullet) && trimmed.size() > bullet.size() && trimmed.at(bullet.size()).isSpace())
            return trimmed.mid(bullet.size()).trimmed();
    return std::nullopt;
}

}  // namespace

// The first call builds the scrolling card, widens the alert to 440 and re-checks whether the
// buttons stack; every call replaces the rows of the previous one.
void FanAlert::setDetails(const QString& text) {
    if (!details_) {
        details_ = new TextView({}, TextStyle::callout);
        details_->setLineLimit(0);
        auto* card = new FanCard(nullptr, std::nullopt, 8);
        card->contentLayout()->setAlignment(Qt::Alignment());
        card->contentLayout()->setContentsMargins(10, 8, 10, 8);
        card->contentLayout()->setSpacing(4);
        card->contentLayout()->addWidget(details_);
        detailsColumn_ = card->contentLayout();
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("alertDetails"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setWidget(card);
        // Beyond 160 pixels the details scroll instead of growing the alert.
        scroll->setMaximumHeight(160);
        detailsArea_ = scroll;
        // Under the informative text, above the buttons.
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->insertWidget(column->indexOf(informative_) + 1, scroll);
        width_ = detailedAlertWidth;
        setFixedWidth(width_);
        arrangeButtons();
    }
    for (QWidget* row : detailsRows_) dropWidget(row);
    detailsRows_.clear();
    listItems_.clear();
    // What comes before the first bullet stays one text; from there on each
    // bullet starts an item and other lines are paragraphs between them.
    const QStringList lines = text.split(QLatin1Char('\n'));
    qsizetype first = 0;
    while (first < lines.size() && !listItem(lines[first])) ++first;
    const QString before = lines.mid(0, first).join(QLatin1Char('\n'));
    // Leading text that is only whitespace counts as none and hides its label.
    details_->setText(before.trimmed().isEmpty() ? QString() : before);
    details_->setVisible(!details_->text().isEmpty());
    for (qsizetype i = first; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty()) continue;
        QWidget* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* body = new TextView({}, TextStyle::callout);
        body->setLineLimit(0);
        if (const auto item = listItem(lines[i])) {
            auto* bullet = new TextView(QStringLiteral("\u2022"), TextStyle::callout);
            bullet->setTruncates(false);
            line->addWidget(bullet, 0, Qt::AlignTop);
            body->setText(*item);
            listItems_.emplace_back(bullet, body);
        } else {
            body->setText(lines[i].trimmed());
        }
        line->addWidget(body, 1);
        // Naming each row by its text lets a screen reader read it as one element.
        row->setAccessibleName(body->text());
        detailsColumn_->addWidget(row);
        detailsRows_.push_back(row);
        joinEnvironment(row);
    }
    // The whole area hides when the new details are blank, even if earlier details were shown.
    detailsArea_->setVisible(!text.trimmed().isEmpty());
}

FanAlert::~FanAlert() {
    if (loop_) loop_->exit(-1);
}

FanAlert* FanAlert::current() { return currentAlert(); }

// Example: a 600×400 window at (100, 100) and a 340×200 alert give x = 399 − 170 = 229 and y = 100
// + min(48, 100) = 148. The clamps keep the whole alert on the screen, and on a screen narrower
// than the alert the left edge wins; an empty screen rectangle skips them.
QPoint FanAlert::placement(const QRect& over, const QSize& size, const QRect& screen) {
    // Centred across the window, a little below its top edge, like a sheet;
    // kept on the screen.
    int x = over.center().x() - size.width() / 2;
    int y = over.top() + std::min(48, std::max(0, (over.height() - size.height()) / 2));
    if (!screen.isEmpty()) {
        x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() - size.width() + 1));
        y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() - size.height() + 1));
    }
    return {x, y};
}

// Applies the application's environment, re-checks the button layout, sizes the height for the
// fixed width and places the alert against the asking window when it is visible, else against the
// screen's available area, before showing it.
void FanAlert::present() {
    ViewEnvironment::applyApplication(this);
    environmentChanged();
    arrangeButtons();
    adjustSize();
    // A heightForWidth of 0 or less means the layout gives none, so the size hint's height is
    // used.
    resize(width_, heightForWidth(width_) > 0 ? heightForWidth(width_) : sizeHint().height());
    QScreen* screen = over_ ? over_->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QRect target = over_ && over_->isVisible() ? over_->frameGeometry() : area;
    move(placement(target, size(), area));
    currentAlert() = this;
    // Reset for each showing, so an alert shown again can answer again.
    answer_ = -1;
    answeredOnce_ = false;
    show();
    raise();
    activateWindow();
    // Focus goes to the default answer, so Return picks it.
    if (!buttons_.empty()) buttons_[static_cast<std::size_t>(defaultChoice_)]->setFocus(Qt::OtherFocusReason);
}

void FanAlert::setDefaultChoice(int index) {
    // An index outside the buttons is ignored and the previous default stays.
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
    defaultChoice_ = index;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // Only the default button is drawn without a border.
        buttons_[i]->setBordered(static_cast<int>(i) != index);
        buttons_[i]->setDefault(static_cast<int>(i) == index);
    }
    buttons_[static_cast<std::size_t>(index)]->setFocus(Qt::OtherFocusReason);
}

// Blocks in a nested loop until finish() exits it; the result is answer_, so -1 for Escape,
// closing, or a popup hidden by a click elsewhere.
int FanAlert::exec() {
    QEventLoop loop;
    loop_ = &loop;
    present();
    loop.exec(QEventLoop::DialogExec);
    loop_ = nullptr;
    hide();
    if (currentAlert() == this) currentAlert() = nullptr;
    return answer_;
}

// With exec() running, the loop is exited and exec() hides the alert afterwards; otherwise the
// alert is hidden here.
void FanAlert::finish(int answer) {
    answer_ = answer;
    if (loop_) {
        loop_->exit(answer);
    } else if (isVisible()) {
        hide();
        if (currentAlert() == this) currentAlert() = nullptr;
    }
    // Told once per showing, however the alert ends.
    if (answeredOnce_) return;
    answeredOnce_ = true;
    Q_EMIT answered(answer);
}

void FanAlert::environmentChanged() {
    if (line_) arrangeButtons();
    updateGeometry();
    update();
}

void FanAlert::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    // Inset by half a pixel so the one-pixel border falls on whole pixels.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, alertRadius, alertRadius);
    // Opaque: the alert stands apart from whatever lies under it.
    p.fillPath(shape, palette().color(QPalette::Window));
    // A surface tint over the opaque window colour: faint in dark appearances (0.08), strong in
    // light ones (0.6).
    p.fillPath(shape, toQColor(FanDesign::surface(env.appearance()), env.dark ? 0.08 : 0.6));
    // The border is stronger with increased contrast.
    p.setPen(QPen(foreground(env.increasedContrast ? ForegroundLevel::secondary : ForegroundLevel::tertiary, env), 1));
    p.drawPath(shape);
}

void FanAlert::keyPressEvent(QKeyEvent* event) {
    // Escape dismisses the alert without a choice.
    if (event->key() == Qt::Key_Escape) return finish(-1);
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !buttons_.empty()) {
        // Return answers with the focused button, or with the default when no button has focus.
        for (std::size_t i = 0; i < buttons_.size(); ++i)
            if (buttons_[i]->hasFocus()) return finish(static_cast<int>(i));
        return finish(defaultChoice_);
    }
    QWidget::keyPressEvent(event);
}

void FanAlert::closeEvent(QCloseEvent* event) {
    finish(-1);
    QWidget::closeEvent(event);
}

void FanAlert::hideEvent(QHideEvent* event) {
    // A popup alert hides when the pointer goes elsewhere: no choice made.
    if (loop_ && loop_->isRunning()) finish(answer_);
    QWidget::hideEvent(event);
}

int runFanAlert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
                QWidget* over, int defaultChoice) {
    // Without a given window: the open popup, then the active window, then the first visible
    // top-level that is neither a tooltip nor a menu. If none is found the alert is placed on the
    // primary screen's available area.
    if (!over) over = QApplication::activePopupWidget();
    if (!over) over = QApplication::activeWindow();
    if (!over)
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->windowType() != Qt::ToolTip && !window->inherits("QMenu")) {
                over = window;
                break;
            }
    std::vector<QString> titles;
    for (const auto& b : buttons) titles.push_back(qs(b));
    FanAlert alert(qs(message), qs(informative), titles, over);
    // An out-of-range defaultChoice leaves button 0 as the default.
    alert.setDefaultChoice(defaultChoice);
    return alert.exec();
}

}  // namespace zel
