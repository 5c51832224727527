#include "FanUI/Views/Buttons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

// --------------------------------------------------------------- FanButton

FanButton::FanButton(const QString& text, FanDesign::ButtonKind kind, QWidget* parent)
    : QPushButton(text, parent), kind_(kind) {
    setFullWidth(false);
}

void FanButton::setKind(FanDesign::ButtonKind kind) {
    kind_ = kind;
    updateGeometry();
    update();
}
void FanButton::setDestructiveRole(bool destructive) {
    destructive_ = destructive;
    updateGeometry();
    update();
}
void FanButton::setFullWidth(bool fullWidth) {
    fullWidth_ = fullWidth;
    // Never fixed in height: a label that wraps in a narrow row needs the
    // height it asks for width by width. Room beyond that is left around
    // the capsule (see shape()), so a button never looks stretched.
    QSizePolicy policy = fullWidth ? QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum)
                                   : QSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    updateGeometry();
}
void FanButton::setLargeControl(bool large) {
    large_ = large;
    updateGeometry();
    update();
}

void FanButton::setBordered(bool bordered) {
    bordered_ = bordered;
    updateGeometry();
    update();
}

FanDesign::ButtonKind FanButton::effectiveKind() const { return FanDesign::effectiveKind(kind_, destructive_); }

QString FanButton::label() const {
    // The text as shown: "&&" stands for "&", a lone "&" marks a mnemonic.
    QString shown;
    const QString raw = text();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == QLatin1Char('&') && i + 1 < raw.size()) ++i;
        shown += raw[i];
    }
    return shown;
}

QFont FanButton::labelFont() const {
    const auto kind = effectiveKind();
    return fanFont(TextStyle::body, ViewEnvironment::of(this),
                   kind == FanDesign::ButtonKind::prominent && !bordered_ ? QFont::DemiBold : QFont::Medium);
}

void FanButton::environmentChanged() {
    updateGeometry();
    update();
}

QSize FanButton::sizeHint() const {
    const auto m = FanButtonMetrics::metrics(large_);
    const QFontMetricsF fm(labelFont());
    const int w = ceilInt(fm.horizontalAdvance(label()) + 2 * m.horizontalPadding);
    return {w, std::max(ceilInt(m.minimumHeight), ceilInt(fm.height() + 2 * m.verticalPadding))};
}

QSize FanButton::minimumSizeHint() const {
    const auto m = FanButtonMetrics::metrics(large_);
    const QFontMetricsF fm(labelFont());
    double longest = 0;
    for (const QString& word : label().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest = std::max(longest, fm.horizontalAdvance(word));
    const int w = ceilInt(longest + 2 * m.horizontalPadding);
    return {w, heightForWidth(sizeHint().width())};
}

int FanButton::heightForWidth(int width) const {
    const auto m = FanButtonMetrics::metrics(large_);
    const QFontMetricsF fm(labelFont());
    const double textWidth = std::max(1.0, width - 2 * m.horizontalPadding);
    const QRectF r = fm.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, label());
    return std::max(ceilInt(m.minimumHeight), ceilInt(r.height() + 2 * m.verticalPadding));
}

// The capsule: as tall as the label needs at this width, centred in the
// room the layout gave.
QRectF FanButton::shape() const {
    const double h = std::min<double>(height(), heightForWidth(width()));
    return QRectF(0, (height() - h) / 2, width(), h);
}

bool FanButton::hitButton(const QPoint& pos) const {
    const auto m = FanButtonMetrics::metrics(large_);
    QPainterPath path;
    path.addRoundedRect(shape(), m.cornerRadius, m.cornerRadius);
    return path.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void FanButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const auto m = FanButtonMetrics::metrics(large_);
    const auto& colors = FanDesign::buttonColors(effectiveKind(), isEnabled());
    if (isDown()) p.setOpacity(FanButtonMetrics::pressedOpacity);
    QColor fill = resolve(colors.fill, env);
    QColor ink = resolve(colors.label, env);
    if (bordered_) {
        fill = foreground(ForegroundLevel::quaternary, env);
        fill.setAlphaF(fill.alphaF() * 0.7f);
        if (isEnabled())
            ink = effectiveKind() == FanDesign::ButtonKind::destructive ? resolve(FanDesign::criticalPalette(), env)
                                                                          : foreground(ForegroundLevel::primary, env);
    }
    p.setPen(bordered_ ? QPen(foreground(ForegroundLevel::quaternary, env), 1) : Qt::NoPen);
    p.setBrush(fill);
    // The radius of the minimum height, also when a wrapped label makes
    // the button taller.
    p.drawRoundedRect(bordered_ ? shape().adjusted(0.5, 0.5, -0.5, -0.5) : shape(), m.cornerRadius, m.cornerRadius);
    if (hasFocus() && keyboardFocus_) {
        // Only focus reached from the keyboard is shown, as on the desktop.
        QPen ring(resolve(FanDesign::accentPalette(), env, 0.55));
        ring.setWidthF(2);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(shape().adjusted(1, 1, -1, -1), m.cornerRadius - 1, m.cornerRadius - 1);
    }
    p.setFont(labelFont());
    p.setPen(ink);
    const QRectF textRect = shape().adjusted(m.horizontalPadding, m.verticalPadding, -m.horizontalPadding,
                                             -m.verticalPadding);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, label());
}

void FanButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QPushButton::focusInEvent(event);
}

void FanButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QPushButton::focusOutEvent(event);
}

// ----------------------------------------------------------- FanIconButton

FanIconButton::FanIconButton(std::string symbol, FanDesign::Palette palette, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), palette_(std::move(palette)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(qs(symbol_));
}

QSize FanIconButton::sizeHint() const {
    const int s = ceilInt(SymbolCatalog::sideFor(fanFont(TextStyle::body, ViewEnvironment::of(this))));
    return {s, s};
}

void FanIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ViewEnvironment env = ViewEnvironment::of(this);
    if (isDown()) p.setOpacity(FanButtonMetrics::pressedIconOpacity);
    const double s = std::min(width(), height());
    const QColor c = resolve(FanDesign::iconButtonPalette(palette_, isEnabled()), env);
    const QPixmap pm = SymbolCatalog::pixmap(symbol_, s, c, pixelRatio(p));
    p.drawPixmap(QPointF((width() - s) / 2, (height() - s) / 2), pm);
}

// ------------------------------------------------------- FormActionButton

FormActionButton::FormActionButton(const QString& title, std::string symbol, bool destructive, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), destructive_(destructive) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize FormActionButton::sizeHint() const {
    const QFont font = fanFont(TextStyle::body, ViewEnvironment::of(this));
    const QFontMetricsF fm(font);
    const double icon = symbol_.empty() ? 0 : SymbolCatalog::sideFor(font) + 6;
    return {ceilInt(icon + fm.horizontalAdvance(text()) + 8), std::max(36, ceilInt(fm.height() + 12))};
}

QSize FormActionButton::minimumSizeHint() const { return {std::min(sizeHint().width(), 80), sizeHint().height()}; }

void FormActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    QColor colour = !isEnabled() ? foreground(ForegroundLevel::tertiary, env)
                    : destructive_ ? resolve(FanDesign::criticalPalette(), env)
                                   : resolve(FanDesign::accentPalette(), env);
    if (isDown()) colour.setAlphaF(colour.alphaF() * 0.6f);
    const QFont font = fanFont(TextStyle::body, env);
    double x = 4;
    if (!symbol_.empty()) {
        const double side = SymbolCatalog::sideFor(font);
        p.drawPixmap(QPointF(x, (height() - side) / 2), SymbolCatalog::pixmap(symbol_, side, colour, pixelRatio(p)));
        x += side + 6;
    }
    p.setFont(font);
    p.setPen(colour);
    const QRectF textRect(x, 0, width() - x, height());
    p.drawText(textRect, Qt::AlignLeading | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
    if (hasFocus()) {
        p.setPen(QPen(resolve(FanDesign::accentPalette(), env, 0.5), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}



FormActionButton* menuButton(const QString& title, QMenu* menu) {
    auto* button = new FormActionButton(title, "plus");
    QObject::connect(button, &QAbstractButton::clicked, menu,
                     [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    return button;
}

}  // namespace zel
