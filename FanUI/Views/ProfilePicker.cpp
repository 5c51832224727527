/*
 * Implements a compact indicator of the profile in force and a clickable chip that opens a menu of
 * profiles. The indicator asks FanProfilePickerRules::indicator for what to show. It hides itself
 * when there is nothing to show, and otherwise switches between a one-row and a stacked layout as
 * the text size changes. The picker either shows its own label or embeds the indicator. It
 * rebuilds its QMenu from FanProfilePickerRules::entries on each request and reports the choice
 * through select_, passing a profile copy or nullopt. It paints its own rounded fill and focus
 * ring.
 */
#include "FanUI/Views/ProfilePicker.h"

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
#include "FanUI/Views/Buttons.h"
#include "FanUI/Views/Controls.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {
// The tint is read from the context widget's environment when the icon is made, so a menu built
// later picks up any appearance change.
QIcon symbolIcon(const std::string& name, const QWidget* context) {
    const ViewEnvironment env = ViewEnvironment::of(context);
    const QColor colour = foreground(ForegroundLevel::primary, env);
    return QIcon(SymbolCatalog::pixmap(name, 16, colour, 2.0));
}
}  // namespace

// ------------------------------------------------ profile picker and indicator

FanProfileIndicator::FanProfileIndicator(ControlSettings settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), symbol_(new SymbolView("rectangle.stack", this)),
      name_(new TextView({}, TextStyle::caption, this)), status_(new TextView({}, TextStyle::caption, this)) {
    symbol_->setTextStyle(TextStyle::caption);
    symbol_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    status_->setLineLimit(1);
    status_->setTruncates(false);
    name_->setElideMode(Qt::ElideMiddle);
    // Ends in arrange() only when a profile is in force. Otherwise the widget is hidden and has no
    // layout until a later setSettings or environment change.
    setSettings(settings_);
}

void FanProfileIndicator::setSettings(ControlSettings settings) {
    settings_ = std::move(settings);
    const auto shown = FanProfilePickerRules::indicator(settings_);
    setVisible(shown.has_value());
    // With nothing to show, the accessible name is cleared and arrange() is skipped.
    if (!shown) {
        setAccessibleName({});
        return;
    }
    name_->setText(qs(shown->name));
    status_->setText(qs(shown->status));
    // Uses the secondary colour while the live settings still equal the profile, and the warning
    // palette once they differ.
    status_->setColor(shown->unchanged ? zel::foregroundRole(ForegroundLevel::secondary)
                                       : paletteRole(FanDesign::warningPalette()));
    setAccessibleName(qs(shown->accessibilityLabel));
    arrange();
}

void FanProfileIndicator::environmentChanged() { arrange(); }

void FanProfileIndicator::arrange() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    const bool stacked = ProfileIndicatorLayout::stacks(size);
    // The name's line limit is updated on every call, even when the layout itself is kept.
    name_->setLineLimit(ProfileIndicatorLayout::nameLineLimit(size));
    // The layout is rebuilt only on the first call or when the stacked choice flips.
    if (arranged_ && stacked == stacked_) return;
    arranged_ = true;
    stacked_ = stacked;
    // A widget holds one layout, so the old one must be gone before the new one is made with this
    // widget as parent. Deleting layout items never deletes the symbol, name and status widgets,
    // so the same three are re-added below.
    if (QLayout* old = layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            // In the stacked form the outer column holds the inner row, so that row's items are
            // taken out before the row itself is deleted.
            if (QLayout* inner = item->layout())
                while (QLayoutItem* i = inner->takeAt(0)) delete i;
            delete item;
        }
        delete old;
    }
    if (stacked) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* line = new QHBoxLayout;
        line->setSpacing(5);
        // Top alignment keeps the symbol beside the first line when the name wraps. The status
        // then gets its own row underneath.
        line->addWidget(symbol_, 0, Qt::AlignTop);
        line->addWidget(name_, 1);
        column->addLayout(line);
        column->addWidget(status_);
    } else {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(5);
        line->addWidget(symbol_);
        line->addWidget(name_, 1);
        line->addWidget(status_);
    }
}

FanProfilePicker::FanProfilePicker(ControlSettings settings, bool enabled, bool canTurnOff, Select select,
                                   QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), canTurnOff_(canTurnOff), select_(std::move(select)),
      labelSymbol_(new SymbolView("rectangle.stack")), labelText_(new TextView({}, TextStyle::caption)),
      indicator_(new FanProfileIndicator(settings_)) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 4, 8, 4);
    line->setSpacing(6);
    labelSymbol_->setTextStyle(TextStyle::caption);
    labelSymbol_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    labelText_->setLineLimit(1);
    labelText_->setTruncates(false);
    line->addWidget(labelSymbol_);
    line->addWidget(labelText_);
    line->addWidget(indicator_, 1);
    auto* chevron = new SymbolView("chevron.down");
    chevron->setTextStyle(TextStyle::caption2, QFont::DemiBold);
    chevron->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    line->addWidget(chevron);
    installKitAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setEnabled(enabled);
    if (!enabled) {
        // Nothing can be chosen: the whole menu reads as unavailable.
        auto* faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(0.45);
        setGraphicsEffect(faded);
    }
    // The chip never grows past its size hint and keeps a fixed height.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    refresh();
}

void FanProfilePicker::setSettings(ControlSettings settings) {
    settings_ = std::move(settings);
    refresh();
}

void FanProfilePicker::refresh() {
    const auto label = FanProfilePickerRules::label(settings_);
    // Shows the picker's own symbol and title unless the rules ask for the indicator instead.
    const bool own = label.kind != FanProfilePickerRules::LabelKind::indicator;
    labelSymbol_->setVisible(own);
    labelText_->setVisible(own);
    labelText_->setText(qs(label.title));
    // Must run before the accessible name is read below, because the indicator's accessible name
    // is set inside its setSettings.
    indicator_->setSettings(settings_);
    setAccessibleName(own ? qs(label.title) : indicator_->accessibleName());
    // The hint changes with whichever label is shown, so the parent layout is asked to recompute.
    updateGeometry();
}

QMenu* FanProfilePicker::menu() {
    // Each call builds a fresh menu so that its entries match settings_ as they are now. The old
    // menu is released with deleteLater rather than deleted immediately.
    if (menu_) menu_->deleteLater();
    menu_ = new QMenu(this);
    for (const auto& entry : FanProfilePickerRules::entries(settings_, canTurnOff_)) {
        using Kind = FanProfilePickerRules::Entry::Kind;
        if (entry.kind == Kind::divider) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(qs(entry.title));
        if (!entry.symbol.empty()) action->setIcon(symbolIcon(entry.symbol, this));
        action->setEnabled(entry.enabled);
        if (entry.kind == Kind::profile) {
            // The profile is copied into the action when the menu is built. A selection therefore
            // still delivers that profile even if settings_ changes afterwards.
            const FanProfile chosen = settings_.profiles[*entry.profileIndex];
            connect(action, &QAction::triggered, this, [this, chosen] {
                // An empty select_ callback makes the choice a no-op.
                if (select_) select_(chosen);
            });
        } else if (entry.kind == Kind::turnOff) {
            connect(action, &QAction::triggered, this, [this] {
                // nullopt tells the caller to turn the profile off.
                if (select_) select_(std::nullopt);
            });
        }
    }
    return menu_;
}

bool FanProfilePicker::isMenuOpen() const { return menu_ && menu_->isVisible(); }

void FanProfilePicker::popup() {
    // A disabled picker never opens its menu.
    if (!isEnabled()) return;
    popUpMenu(menu(), this);
}

void FanProfilePicker::mouseReleaseEvent(QMouseEvent* e) {
    // A release only counts inside the chip, so a press that drags off before release opens
    // nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) popup();
}

void FanProfilePicker::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        popup();
    else
        QWidget::keyPressEvent(e);
}

void FanProfilePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    QColor fill = foreground(ForegroundLevel::quaternary, env);
    // The fill's alpha is halved when enabled and quartered when disabled. For example, a base
    // alpha of 0.4 becomes 0.2 or 0.1.
    fill.setAlphaF(fill.alphaF() * (isEnabled() ? 0.5f : 0.25f));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    if (showsKeyboardFocus(this)) {
        p.setPen(focusRingPen(env));
        p.setBrush(Qt::NoBrush);
        // The ring sits half a pixel further in than the fill with a radius one smaller, so it
        // follows the fill's rounded outline from the inside.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

}  // namespace zel
