#include "FanUI/Views/Sheets.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>

#include "FanUI/Views/Cards.h"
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
}

FanSheet::~FanSheet() { delete scrim_.data(); }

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
    int top = 0;
    if (auto* anchor = window_->findChild<QWidget*>(QLatin1String(anchorName)); anchor && anchor->isVisible())
        top = std::clamp(anchor->mapTo(window_, QPoint(0, anchor->height())).y(), 0, window_->height());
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
}

void FanSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (isVisible()) place();
}

bool FanSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        place();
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
