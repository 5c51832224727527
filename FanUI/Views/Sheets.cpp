#include "FanUI/Views/Sheets.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>

#include "FanUI/Views/Cards.h"
#include "FanUI/Views/Text.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {
// How far the shadow reaches beyond the sheet's edge.
constexpr int shadowReach = 18;
}  // namespace

// ------------------------------------------------------------------ FanSheet

FanSheet::FanSheet(QWidget* window)
    : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint), window_(window ? window->window() : nullptr) {
    setWindowModality(Qt::WindowModal);
    if (window_) {
        setWindowTitle(window_->windowTitle());
        ViewEnvironment::inherit(this, window_);
        window_->installEventFilter(this);
    }
    applyFanPageStyle(this);
    followKeyboard(this);
}

FanSheet::~FanSheet() { delete scrim_.data(); }

FanSheet* FanSheet::shownOn(const QWidget* window) {
    if (!window) return nullptr;
    for (auto* sheet : window->findChildren<FanSheet*>(Qt::FindDirectChildrenOnly))
        if (sheet->isVisible() && !sheet->ending_) return sheet;
    return nullptr;
}

bool FanSheet::present() {
    if (FanSheet* other = shownOn(window_); other && other != this) return false;
    ending_ = false;
    fit();
    open();
    return true;
}

void FanSheet::done(int result) {
    // Ended once: the modality, the dimming and the owner's hold all go
    // with this one call, whatever asked for it.
    if (ending_) return;
    ending_ = true;
    QDialog::done(result);
}

int FanSheet::room(const QWidget* window) {
    if (!window) return 0;
    int top = 0;
    if (auto* anchor = window->findChild<QWidget*>(QLatin1String(anchorName)); anchor && anchor->isVisible())
        top = std::clamp(anchor->mapTo(window, QPoint(0, anchor->height())).y(), 0, window->height());
    return window->height() - top;
}

void FanSheet::setPreferredSize(const QSize& size) {
    preferred_ = size;
    fit();
}

void FanSheet::fit() {
    if (preferred_.isEmpty()) return;
    const int note = note_ ? note_->heightForWidth(preferred_.width()) : 0;
    setContentsMargins(0, 0, 0, note);
    // Never taller than the room under the toolbar: the sheet's own page
    // scrolls instead of hanging out of the window's bottom edge.
    const int wanted = preferred_.height() + note;
    const int height = window_ && window_->isVisible() ? fittedHeight(wanted, room(window_)) : wanted;
    setFixedSize(preferred_.width(), height);
    placeNote();
}

namespace {

// The note's strip: a hairline over it, an information symbol and the
// wrapped text, on the sheet's surface.
class SheetNote final : public QWidget {
public:
    explicit SheetNote(TextView* text, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("sheetNote"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(18, 10, 18, 10);
        layout->setSpacing(8);
        auto* symbol = new SymbolView("info.circle");
        symbol->setTextStyle(TextStyle::callout);
        symbol->setColor(paletteRole(FanDesign::accentPalette()));
        layout->addWidget(symbol, 0, Qt::AlignTop);
        layout->addWidget(text, 1);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(std::max(1, width - 2)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(foreground(ForegroundLevel::quaternary, ViewEnvironment::of(this)), 1));
        p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    }
};

}  // namespace

void FanSheet::setNote(const QString& note) {
    if (note.isEmpty()) {
        delete note_;
        note_ = nullptr;
        noteText_ = nullptr;
    } else if (!note_) {
        noteText_ = new TextView(note, TextStyle::callout);
        noteText_->setLineLimit(0);
        noteText_->setAccessibleName(note);
        note_ = new SheetNote(noteText_, this);
        note_->show();
    } else {
        noteText_->setText(note);
        noteText_->setAccessibleName(note);
    }
    fit();
}

QString FanSheet::note() const { return noteText_ ? noteText_->text() : QString(); }

void FanSheet::placeNote() {
    if (!note_) return;
    // Inside the sheet's edge, under its content.
    const int h = contentsMargins().bottom();
    note_->setGeometry(1, height() - h - 1, width() - 2, h);
    note_->raise();
}

int FanSheet::fittedHeight(int preferred, int room) { return std::min(preferred, std::max(200, room)); }

QPoint FanSheet::placement(const QRect& window, const QSize& size, const QRect& screen) {
    // Centred across the window, hanging from the top of its content, like
    // a sheet from under the title bar; kept on the screen.
    int x = window.center().x() + 1 - size.width() / 2;
    int y = window.top();
    if (!screen.isEmpty()) {
        x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
        y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    }
    return {x, y};
}

void FanSheet::paintSurface(QPainter& p, const QRectF& rect, const ViewEnvironment& env) {
    p.save();
    p.fillRect(rect, toQColor(FanDesign::canvas(env.appearance())));
    // The edge: a hairline that strengthens with increased contrast, so the
    // sheet stands apart from the dimmed window even where the two colours
    // are alike.
    QPen edge(foreground(env.increasedContrast ? ForegroundLevel::secondary : ForegroundLevel::tertiary, env), 1);
    p.setPen(edge);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
}

void FanSheet::environmentChanged() {
    applyFanPageStyle(this);
    // The note's height follows the text size, also once its text has
    // taken the new size.
    if (note_) {
        fit();
        QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
    }
    update();
}

void FanSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintSurface(p, rect(), ViewEnvironment::of(this));
}

void FanSheet::place() {
    if (!window_) return;
    // Under the window's toolbar where it names one, so the toolbar's
    // controls stay whole and in sight, dimmed, above the sheet.
    const int top = window_->height() - room(window_);
    const QPoint origin = window_->mapToGlobal(QPoint(0, 0));
    const QRect content(origin + QPoint(0, top), QSize(window_->width(), window_->height() - top));
    QScreen* screen = window_->screen();
    move(placement(content, size(), screen ? screen->availableGeometry() : QRect()));
    if (scrim_) scrim_->setSheetRect(QRect(pos() - origin, size()));
}

void FanSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (window_ && !scrim_) {
        scrim_ = new FanSheetScrim(window_);
        scrim_->show();
        scrim_->raise();
    }
    place();
}

void FanSheet::hideEvent(QHideEvent* event) {
    delete scrim_.data();
    QDialog::hideEvent(event);
    // Out of sight without being ended (hidden by a window going away, or
    // by anything but the sheet's own end): ended now, so its owner hears
    // `finished` and no hold on it outlives it.
    if (!ending_ && !event->spontaneous())
        QMetaObject::invokeMethod(this, [this] {
            if (!isVisible() && !ending_) done(QDialog::Rejected);
        }, Qt::QueuedConnection);
}

void FanSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeNote();
    if (isVisible()) place();
}

bool FanSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && isVisible()) {
        switch (event->type()) {
        case QEvent::Resize:
            fit();
            place();
            break;
        case QEvent::Move: place(); break;
        case QEvent::ZOrderChange:
        case QEvent::WindowActivate:
        case QEvent::Show:
            // Without a window manager nothing keeps a sheet over its window:
            // a window raised or activated (opened again from the panel, or
            // clicked) would cover its own sheet, which stays open and holds
            // the window, out of sight and out of reach of the keyboard. The
            // sheet comes back over it, with the focus.
            QMetaObject::invokeMethod(this, [this] {
                if (!isVisible()) return;
                raise();
                if (QApplication::activeWindow() != this) activateWindow();
            }, Qt::QueuedConnection);
            break;
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ------------------------------------------------------------- FanSheetScrim

FanSheetScrim::FanSheetScrim(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("sheetScrim"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window->rect());
    window->installEventFilter(this);
}

void FanSheetScrim::setSheetRect(const QRect& rect) {
    if (rect == sheet_) return;
    sheet_ = rect;
    update();
}

double FanSheetScrim::dimming(const ViewEnvironment& env) {
    const double base = env.dark ? 0.45 : 0.22;
    return env.increasedContrast ? base + 0.1 : base;
}

void FanSheetScrim::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(255 * dimming(env)))));
    if (sheet_.isEmpty()) return;
    // A soft shadow around the sheet, deepest at its edge and falling a
    // little further below it than beside it.
    p.setPen(Qt::NoPen);
    for (int i = shadowReach; i > 0; --i) {
        const double t = 1.0 - static_cast<double>(i) / shadowReach;
        p.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround(255 * 0.05 * t * t))));
        const QRectF r = QRectF(sheet_).adjusted(-i * 0.8, -i * 0.3, i * 0.8, i * 1.2);
        p.drawRoundedRect(r, i, i);
    }
}

bool FanSheetScrim::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

}  // namespace zel
