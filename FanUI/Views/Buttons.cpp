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
#include <QPointer>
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

FanButton::FanButton(const QString& text, std::string symbol, FanDesign::ButtonKind kind, QWidget* parent)
    : FanButton(text, kind, parent) {
    symbol_ = std::move(symbol);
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

void FanButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    updateGeometry();
    update();
}

void FanButton::setIconOnly(bool iconOnly) {
    if (iconOnly == iconOnly_) return;
    iconOnly_ = iconOnly;
    setToolTip(iconOnly ? label() : QString());
    updateGeometry();
    update();
}

double FanButton::symbolRoom(const QFont& font) const {
    return symbol_.empty() ? 0 : SymbolCatalog::sideFor(font) + 6;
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
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    const int h = std::max(ceilInt(m.minimumHeight), ceilInt(fm.height() + 2 * m.verticalPadding));
    // Round, as tall as the button with a title.
    if (iconOnly_) return {h, h};
    // As wide as the title laid out on one line needs, which can be more than
    // its advance (a last glyph reaching past it): any less and the title
    // the button is drawn with wraps onto a second line it has no room for.
    const double title = std::max(fm.horizontalAdvance(label()),
                                  fm.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignCenter | Qt::TextWordWrap, label()).width());
    const int w = ceilInt(symbolRoom(font) + title + 2 * m.horizontalPadding) + 1;
    return {w, h};
}

QSize FanButton::minimumSizeHint() const {
    if (iconOnly_) return sizeHint();
    const auto m = FanButtonMetrics::metrics(large_);
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    double longest = 0;
    for (const QString& word : label().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest = std::max(longest, fm.horizontalAdvance(word));
    const int w = ceilInt(symbolRoom(font) + longest + 2 * m.horizontalPadding);
    return {w, heightForWidth(sizeHint().width())};
}

int FanButton::heightForWidth(int width) const {
    if (iconOnly_) return sizeHint().height();
    const auto m = FanButtonMetrics::metrics(large_);
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    const double textWidth = std::max(1.0, width - 2 * m.horizontalPadding - symbolRoom(font));
    const QRectF r = fm.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, label());
    return std::max(ceilInt(m.minimumHeight), ceilInt(r.height() + 2 * m.verticalPadding));
}

// The capsule: as tall as the label needs at this width, centred in the
// room the layout gave.
QRectF FanButton::shape() const {
    const double h = std::min<double>(height(), heightForWidth(width()));
    return QRectF(0, (height() - h) / 2, width(), h);
}

double FanButton::cornerRadius() const {
    // A symbol alone sits on a round face.
    return iconOnly_ ? std::min(width(), height()) / 2.0 : FanButtonMetrics::metrics(large_).cornerRadius;
}

bool FanButton::hitButton(const QPoint& pos) const {
    QPainterPath path;
    path.addRoundedRect(shape(), cornerRadius(), cornerRadius());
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
    QPen edge = Qt::NoPen;
    if (bordered_) edge = QPen(foreground(ForegroundLevel::quaternary, env), 1);
    // A pale fill needs an edge of its own where contrast is asked for.
    else if (env.increasedContrast && effectiveKind() != FanDesign::ButtonKind::prominent) edge = QPen(ink, 1);
    p.setPen(edge);
    p.setBrush(fill);
    // The radius of the minimum height, also when a wrapped label makes
    // the button taller.
    const double radius = cornerRadius();
    p.drawRoundedRect(edge.style() != Qt::NoPen ? shape().adjusted(0.5, 0.5, -0.5, -0.5) : shape(), radius, radius);
    if (hasFocus() && keyboardFocus_) {
        // Only focus reached from the keyboard is shown, as on the desktop.
        // A filled button's accent face would swallow an accent ring: there
        // the ring is a line of the label's ink inside the fill.
        const bool onFill = !bordered_ && effectiveKind() == FanDesign::ButtonKind::prominent && isEnabled();
        p.setOpacity(1);
        p.setBrush(Qt::NoBrush);
        if (onFill) {
            p.setPen(QPen(ink, focusRingWidth));
            const double inset = 2 + focusRingWidth / 2;
            p.drawRoundedRect(shape().adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
        } else {
            p.setPen(focusRingPen(env));
            p.drawRoundedRect(shape().adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }
        if (isDown()) p.setOpacity(FanButtonMetrics::pressedOpacity);
    }
    const QFont font = labelFont();
    const double side = SymbolCatalog::sideFor(font);
    const QRectF face = shape();
    if (iconOnly_) {
        p.drawPixmap(QPointF(face.center().x() - side / 2, face.center().y() - side / 2),
                     SymbolCatalog::pixmap(symbol_, side, ink, pixelRatio(p)));
        return;
    }
    p.setFont(font);
    p.setPen(ink);
    QRectF textRect = face.adjusted(m.horizontalPadding, m.verticalPadding, -m.horizontalPadding, -m.verticalPadding);
    if (!symbol_.empty()) {
        // Symbol and title centred together; a wrapped title keeps the
        // symbol beside its lines.
        const QFontMetricsF fm(font);
        const double room = symbolRoom(font);
        const QRectF lines = fm.boundingRect(QRectF(0, 0, std::max(1.0, textRect.width() - room), 1e6),
                                             Qt::AlignCenter | Qt::TextWordWrap, label());
        const double content = std::min(textRect.width(), room + lines.width());
        const double left = textRect.left() + (textRect.width() - content) / 2;
        p.drawPixmap(QPointF(left, face.center().y() - side / 2),
                     SymbolCatalog::pixmap(symbol_, side, ink, pixelRatio(p)));
        textRect = QRectF(left + room, textRect.top(), content - room, textRect.height());
    }
    p.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, label());
}

bool focusShowsRing(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

namespace {

// Enter on a focused button presses it, as Space does, wherever a dialog's
// default button does not take Enter already (Qt's own rule for push
// buttons in a dialog) and no shortcut took it first.
bool activatesFocusedButton(QWidget* widget, const QKeyEvent* key) {
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat()) return false;
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible()) return false;
    if (auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault()))
        return false;
    button->click();
    return true;
}

// Watches every focus change of the application once, so custom controls
// need no focus handlers of their own to follow the rule.
class KeyboardFocusWatch final : public QObject {
public:
    QPointer<QWidget> keyboardFocused;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && !keyInFlight_) {
            // Focus that moves while a key is handled (a tab switch by
            // Ctrl+Tab hands the page's focus back with no reason of its
            // own) was moved by the keyboard: it shows, as Tab's does. The
            // key is over once the loop turns.
            keyInFlight_ = true;
            QMetaObject::invokeMethod(this, [this] { keyInFlight_ = false; }, Qt::QueuedConnection);
        }
        if (event->type() == QEvent::MouseButtonPress) keyInFlight_ = false;
        if (event->type() == QEvent::MouseButtonPress && keyboardFocused) {
            // The pointer in use: no ring, wherever the click lands.
            QWidget* was = keyboardFocused;
            keyboardFocused = nullptr;
            was->update();
            return false;
        }
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
            activatesFocusedButton(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)))
            return true;
        if (event->type() == QEvent::KeyPress && !keyboardFocused && watched->isWidgetType()) {
            // The arrows move within the focused control: the keyboard is back.
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* widget = static_cast<QWidget*>(watched);
            if ((key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) &&
                widget->hasFocus()) {
                keyboardFocused = widget;
                widget->update();
            }
            return false;
        }
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        const bool returning = reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason;
        if (focusShowsRing(reason) || (keyInFlight_ && reason == Qt::OtherFocusReason))
            keyboardFocused = widget;
        else if (!returning || keyboardFocused != widget)
            keyboardFocused = nullptr;
        return false;
    }

private:
    bool keyInFlight_ = false;
};

KeyboardFocusWatch* keyboardFocusWatch() {
    static QPointer<KeyboardFocusWatch> watch;
    if (!watch && QCoreApplication::instance()) {
        watch = new KeyboardFocusWatch;
        watch->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(watch);
    }
    return watch;
}

// Installed before the first window shows, so the first focus is seen too.
[[maybe_unused]] const bool keyboardFocusWatchInstalled = [] {
    qAddPreRoutine([] { keyboardFocusWatch(); });
    return true;
}();

}  // namespace

bool showsKeyboardFocus(const QWidget* w) {
    auto* watch = keyboardFocusWatch();
    return w && w->hasFocus() && watch && watch->keyboardFocused == w;
}

void FanButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = showsKeyboardFocus(this);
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

namespace {
// Room around an icon button's symbol for its focus ring, so the ring
// neither touches the symbol nor is cut by the button's edge.
constexpr double iconRingGap = 1.5;
constexpr double iconRingRoom = iconRingGap + focusRingWidth;
}  // namespace

int FanIconButton::side(const ViewEnvironment& env) {
    return ceilInt(SymbolCatalog::sideFor(fanFont(TextStyle::body, env)) + 2 * iconRingRoom);
}

QSize FanIconButton::sizeHint() const {
    const int s = side(ViewEnvironment::of(this));
    return {s, s};
}

void FanIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ViewEnvironment env = ViewEnvironment::of(this);
    if (isDown()) p.setOpacity(FanButtonMetrics::pressedIconOpacity);
    const double s = std::max(1.0, std::min(width(), height()) - 2 * iconRingRoom);
    const QColor c = resolve(FanDesign::iconButtonPalette(palette_, isEnabled()), env);
    const QPixmap pm = SymbolCatalog::pixmap(symbol_, s, c, pixelRatio(p));
    const QRectF symbol((width() - s) / 2, (height() - s) / 2, s, s);
    p.drawPixmap(symbol.topLeft(), pm);
    if (showsKeyboardFocus(this)) {
        // Round, as the symbols are, just outside the symbol.
        const double out = iconRingGap + focusRingWidth / 2;
        p.setOpacity(1);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(focusRingPen(env));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(symbol.adjusted(-out, -out, out, out));
    }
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

void FormActionButton::setTrailing(bool trailing) {
    trailing_ = trailing;
    updateGeometry();
    update();
}

void FormActionButton::setTextStyle(TextStyle style) {
    style_ = style;
    updateGeometry();
    update();
}

QSize FormActionButton::sizeHint() const {
    const QFont font = fanFont(style_, ViewEnvironment::of(this));
    const QFontMetricsF fm(font);
    const double icon = symbol_.empty() ? 0 : SymbolCatalog::sideFor(font) + 6;
    // Room for the focus ring on the leading side; none after a trailing title.
    return {ceilInt(icon + fm.horizontalAdvance(text()) + (trailing_ ? 4 : 8)), std::max(36, ceilInt(fm.height() + 12))};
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
    const QFont font = fanFont(style_, env);
    double x = 4;
    if (!symbol_.empty()) {
        const double side = SymbolCatalog::sideFor(font);
        p.drawPixmap(QPointF(x, (height() - side) / 2), SymbolCatalog::pixmap(symbol_, side, colour, pixelRatio(p)));
        x += side + 6;
    }
    p.setFont(font);
    p.setPen(colour);
    const QRectF textRect(x, 0, width() - x, height());
    p.drawText(textRect, (trailing_ ? Qt::AlignTrailing : Qt::AlignLeading) | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
    if (showsFocusRing()) paintFocusRing(p, QRectF(rect()), env);
}

void FormActionButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = showsKeyboardFocus(this);
    QAbstractButton::focusInEvent(event);
    update();
}

void FormActionButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

FormActionButton* menuButton(const QString& title, QMenu* menu) {
    auto* button = new FormActionButton(title, "plus");
    QObject::connect(button, &QAbstractButton::clicked, menu, [button, menu] { popUpMenu(menu, button); });
    // What an item adds above the button may push it out of sight: while it
    // keeps the focus it stays in view.
    QObject::connect(menu, &QMenu::triggered, button, [button] {
        QMetaObject::invokeMethod(
            button,
            [button] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                if (button->hasFocus()) scrollIntoView(button);
            },
            Qt::QueuedConnection);
    });
    return button;
}

}  // namespace zel
