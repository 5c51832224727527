#include "ZelApp/Views/Controls/ModeSwitcher.h"

#include "FanUI/Views/Buttons.h"
#include "FanUI/Views/ChoiceAccessible.h"
#include "FanUI/Views/Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

// The modes exclude each other: each is a choice of the switcher's group,
// the current one checked.
QAccessibleInterface* modeButtonAccessibleFactory(const QString&, QObject* object) {
    if (auto* button = qobject_cast<ModeButton*>(object)) return new ChoiceAccessible(button);
    if (auto* switcher = qobject_cast<ModeSwitcher*>(object)) return new QAccessibleWidget(switcher, QAccessible::Grouping);
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- ModeButton

ModeButton::ModeButton(const ModeChoice& choice, QWidget* parent) : QAbstractButton(parent), choice_(choice) {
    addViewAccessibleFactory(modeButtonAccessibleFactory);
    setCheckable(true);  // the selected mode reads as checked to assistive technologies
    setText(qs(choice.title));
    setAccessibleName(qs(choice.title));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The four buttons share the row equally, whatever their titles need.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QFont ModeButton::labelFont() const { return fanFont(TextStyle::callout, ViewEnvironment::of(this), QFont::DemiBold); }

QSize ModeButton::sizeHint() const {
    const QFont font = labelFont();
    const double side = SymbolCatalog::sideFor(font);
    const QFontMetricsF fm(font);
    const double w = side + 5 + fm.horizontalAdvance(text()) + 16;
    const double h = std::max(28.0, std::max(side, fm.height())) + 8;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

QSize ModeButton::minimumSizeHint() const {
    const double side = SymbolCatalog::sideFor(labelFont());
    return {static_cast<int>(std::ceil(side + 12)), sizeHint().height()};
}

void ModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QRectF r = QRectF(rect());
    // Unavailable, the switcher's one job is to show the mode held: that
    // segment is raised in full ink with a quiet edge (an accent edge would
    // read as the focus ring), while the modes that cannot be picked fade.
    // The solid accent fill stays for a mode one can pick.
    const bool held = !isEnabled() && isChecked();
    if (!isEnabled() && !held) p.setOpacity(0.45);
    if (held) {
        p.setPen(QPen(foreground(ForegroundLevel::tertiary, env), 1));
        p.setBrush(resolve(FanDesign::heldSelectionFillPalette(), env));
        const QRectF edge = r.adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(edge, edge.height() / 2, edge.height() / 2);
    } else if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(resolve(FanDesign::accentPalette(), env));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    } else if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(foreground(ForegroundLevel::quaternary, env));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    if (showsFocusRing()) {
        // On the accent fill of the selected segment an accent ring would
        // vanish: there the ring runs inside the fill in the fill's ink.
        const bool onFill = isChecked();
        p.setPen(onFill ? focusRingOnAccentPen(env) : focusRingPen(env));
        p.setBrush(Qt::NoBrush);
        const QRectF ring = onFill ? r.adjusted(3, 3, -3, -3) : r.adjusted(1, 1, -1, -1);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    const QColor ink = held        ? resolve(FanDesign::heldSelectionLabelPalette(), env)
                       : isChecked() ? resolve(FanDesign::onAccentPalette(), env)
                                     : foreground(ForegroundLevel::primary, env);
    QFont font = labelFont();
    const double side = SymbolCatalog::sideFor(font);
    const double room = r.width() - 12 - side - 5;
    if (titleScale_ < 1)
        font.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * titleScale_))));
    const QFontMetricsF fm(font);
    const QString title = room > fm.horizontalAdvance(QStringLiteral("M…"))
                              ? fm.elidedText(text(), Qt::ElideRight, room)
                              : QString();
    const double textWidth = title.isEmpty() ? 0 : fm.horizontalAdvance(title);
    const double total = side + (title.isEmpty() ? 0 : 5 + textWidth);
    const double x = r.center().x() - total / 2;
    const QPixmap symbol = SymbolCatalog::pixmap(choice_.symbol, side, ink, p.device()->devicePixelRatioF());
    p.drawPixmap(QPointF(x, r.center().y() - side / 2), symbol);
    if (!title.isEmpty()) {
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(x + side + 5, r.top(), textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    }
}

void ModeButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = showsKeyboardFocus(this);
    QAbstractButton::focusInEvent(event);
    update();
}

void ModeButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void ModeButton::hideFocusRing() {
    if (!keyboardFocus_) return;
    keyboardFocus_ = false;
    update();
}

void ModeButton::keyPressEvent(QKeyEvent* event) {
    // The arrows walk the modes, wrapping at either end, and never leave
    // the switcher for the controls around it.
    const int key = event->key();
    const bool back = key == Qt::Key_Left || key == Qt::Key_Up;
    if (!back && key != Qt::Key_Right && key != Qt::Key_Down) return QAbstractButton::keyPressEvent(event);
    event->accept();
    const auto modes = parentWidget()->findChildren<ModeButton*>(Qt::FindDirectChildrenOnly);
    const auto count = modes.size();
    const auto here = modes.indexOf(this);
    if (here < 0 || count < 2) return;
    modes.at((here + (back ? count - 1 : 1)) % count)->setFocus(Qt::TabFocusReason);
}

void ModeButton::mousePressEvent(QMouseEvent* event) {
    // A click does not take the focus (tab focus only), so a ring left on a
    // sibling would read as a second selection beside the one clicked.
    if (auto* row = parentWidget())
        for (auto* sibling : row->findChildren<ModeButton*>(Qt::FindDirectChildrenOnly)) sibling->hideFocusRing();
    QAbstractButton::mousePressEvent(event);
}

// -------------------------------------------------------------- ModeSwitcher

namespace {
constexpr int inset = 3;  // the track around the buttons
constexpr int gap = 2;    // between two buttons
// A title may be drawn this much smaller before the form changes.
constexpr double tolerance = 0.9;
}  // namespace

ModeSwitcher::ModeSwitcher(CoolingControls& controls, QWidget* parent) : QWidget(parent), controls_(controls) {
    for (std::size_t i = 0; i < modeChoices.size(); ++i) {
        auto* b = new ModeButton(modeChoices[i], this);
        buttons_[i] = b;
        const ControlMode mode = modeChoices[i].mode;
        // Every click goes to the store, the highlighted mode's too; the
        // highlight itself waits for the store's answer.
        connect(b, &QAbstractButton::clicked, this, [this, b, mode] {
            if (!refusedWhileHeld(b)) controls_.selectControlMode(mode);
        });
    }
    setMaximumWidth(420);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setToolTip(qs(modeSwitcherHelp));
    setAccessibleName(QStringLiteral("Fan mode"));
    setSelected(ControlMode::automatic);
}

int ModeSwitcher::buttonHeight() const {
    int tallest = 0;
    for (auto* b : buttons_) tallest = std::max(tallest, b->sizeHint().height());
    return tallest;
}

int ModeSwitcher::widestButton() const {
    int widest = 0;
    for (auto* b : buttons_) widest = std::max(widest, b->sizeHint().width());
    return widest;
}

ModeSwitcher::Form ModeSwitcher::form(int width) const {
    const double needed = widestButton() * tolerance;
    const int inner = width - 2 * inset;
    if (needed <= (inner - 3 * gap) / 4.0) return Form::row;
    if (needed <= (inner - gap) / 2.0) return Form::twoByTwo;
    return Form::column;
}

int ModeSwitcher::heightForWidth(int width) const {
    const int rows = form(width) == Form::row ? 1 : form(width) == Form::twoByTwo ? 2 : 4;
    return rows * buttonHeight() + (rows - 1) * gap + 2 * inset;
}

QSize ModeSwitcher::sizeHint() const {
    return {std::min(420, widestButton() * 4 + 3 * gap + 2 * inset), buttonHeight() + 2 * inset};
}

QSize ModeSwitcher::minimumSizeHint() const {
    // One mode a row: as narrow as the widest title allows.
    const int w = static_cast<int>(std::ceil(widestButton() * tolerance)) + 2 * inset;
    return {w, heightForWidth(w)};
}

void ModeSwitcher::environmentChanged() {
    updateGeometry();
    arrange();
}

void ModeSwitcher::setSelected(ControlMode mode) {
    selected_ = mode;
    for (auto* b : buttons_) {
        const QSignalBlocker blocker(b);
        b->setChecked(b->mode() == mode);
        b->update();
    }
}

void ModeSwitcher::setUnavailableReason(const QString& reason) {
    if (reason == unavailableReason_) return;
    unavailableReason_ = reason;
    const bool available = reason.isEmpty();
    for (auto* b : buttons_) {
        // A mode the keyboard is on keeps the focus while it waits.
        setEnabledKeepingFocus(b, available, reason);
        b->setToolTip(reason);
        b->setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    setToolTip(available ? qs(modeSwitcherHelp) : reason);
    setAccessibleDescription(reason);
    update();
}

namespace {

void dropFocusFrom(QWidget* w) {
    QWidget* focused = QApplication::focusWidget();
    if (focused && (focused == w || w->isAncestorOf(focused))) focused->clearFocus();
}

}  // namespace

void setVisibleDroppingFocus(QWidget* w, bool visible) {
    if (!visible) dropFocusFrom(w);
    w->setVisible(visible);
}

void setEnabledDroppingFocus(QWidget* w, bool enabled) {
    if (!enabled) dropFocusFrom(w);
    w->setEnabled(enabled);
}

ModeButton* ModeSwitcher::button(ControlMode mode) const {
    for (auto* b : buttons_)
        if (b->mode() == mode) return b;
    return nullptr;
}

double ModeButton::titleScale(double width) const {
    const QFont font = labelFont();
    const double room = width - 12 - SymbolCatalog::sideFor(font) - 5;
    const double full = QFontMetricsF(font).horizontalAdvance(text());
    if (full <= room || room <= 0) return 1;
    return room / full;
}

void ModeButton::setTitleScale(double scale) {
    titleScale_ = scale;
    update();
}

void ModeSwitcher::resizeEvent(QResizeEvent*) {
    // At least as tall as its form needs at the width it got: a place that
    // lays it out by its one-row hint (a leading-aligned row of a page)
    // would cut the lower rows off at large text.
    const int needed = heightForWidth(width());
    if (minimumHeight() != needed) setMinimumHeight(needed);
    arrange();
}

void ModeSwitcher::arrange() {
    const Form shape = form();
    const int columns = shape == Form::row ? 4 : shape == Form::twoByTwo ? 2 : 1;
    const int h = buttonHeight();
    const double share = (width() - 2 * inset - (columns - 1) * gap) / static_cast<double>(columns);
    // In reading order: System, Manual on the first row of two, Max, Rules
    // on the second.
    double scale = 1;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const int column = static_cast<int>(i) % columns;
        const int row = static_cast<int>(i) / columns;
        const int left = inset + static_cast<int>(std::lround(column * (share + gap)));
        const int right = inset + static_cast<int>(std::lround(column * (share + gap) + share));
        buttons_[i]->setGeometry(left, inset + row * (h + gap), right - left, h);
        scale = std::min(scale, buttons_[i]->titleScale(right - left));
    }
    // Titles a little too wide for their share shrink together.
    for (auto* b : buttons_) b->setTitleScale(std::max(tolerance, scale));
    update();
}

void ModeSwitcher::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!unavailableReason_.isEmpty()) p.setOpacity(0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(foreground(ForegroundLevel::quaternary, ViewEnvironment::of(this)));
    // A capsule around one row; around several, corners as round as a
    // button's ends.
    const QRectF r = QRectF(rect());
    const double radius = std::min(r.height(), buttonHeight() + 2.0 * inset) / 2;
    p.drawRoundedRect(r, radius, radius);
}

}  // namespace zel
