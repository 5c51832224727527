#include "ZelApp/Views/Controls/ModeSwitcher.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {


}  // namespace

// ---------------------------------------------------------------- ModeButton

ModeButton::ModeButton(const ModeChoice& choice, QWidget* parent) : QAbstractButton(parent), choice_(choice) {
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
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(resolve(FanDesign::accentPalette(), env));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    } else if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(foreground(ForegroundLevel::quaternary, env));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    if (hasFocus()) {
        p.setPen(QPen(resolve(FanDesign::accentPalette(), env, 0.6), 2));
        p.setBrush(Qt::NoBrush);
        const QRectF ring = r.adjusted(1, 1, -1, -1);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    const QColor ink =
        isChecked() ? resolve(FanDesign::onAccentPalette(), env) : foreground(ForegroundLevel::primary, env);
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

// -------------------------------------------------------------- ModeSwitcher

ModeSwitcher::ModeSwitcher(CoolingControls& controls, QWidget* parent) : QWidget(parent), controls_(controls) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    for (std::size_t i = 0; i < modeChoices.size(); ++i) {
        auto* b = new ModeButton(modeChoices[i], this);
        buttons_[i] = b;
        row->addWidget(b, 1);
        const ControlMode mode = modeChoices[i].mode;
        // Every click goes to the store, the highlighted mode's too; the
        // highlight itself waits for the store's answer.
        connect(b, &QAbstractButton::clicked, this, [this, mode] { controls_.selectControlMode(mode); });
    }
    setMaximumWidth(420);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(qs(modeSwitcherHelp));
    setSelected(ControlMode::automatic);
}

QSize ModeSwitcher::sizeHint() const {
    int widest = 0, tallest = 0;
    for (auto* b : buttons_) {
        widest = std::max(widest, b->sizeHint().width());
        tallest = std::max(tallest, b->sizeHint().height());
    }
    return {std::min(420, widest * 4 + 2 * 3 + 3 * 2), tallest + 3 * 2};
}

QSize ModeSwitcher::minimumSizeHint() const {
    int widest = 0;
    for (auto* b : buttons_) widest = std::max(widest, b->minimumSizeHint().width());
    return {widest * 4 + 2 * 3 + 3 * 2, sizeHint().height()};
}

void ModeSwitcher::setSelected(ControlMode mode) {
    selected_ = mode;
    for (auto* b : buttons_) {
        const QSignalBlocker blocker(b);
        b->setChecked(b->mode() == mode);
        b->update();
    }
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
    // Titles that do not fit their share of the row shrink together, a
    // little, before they are shortened.
    const double share = (width() - 2 * 3 - 3 * 2) / 4.0;
    double scale = 1;
    for (auto* b : buttons_) scale = std::min(scale, b->titleScale(share));
    for (auto* b : buttons_) b->setTitleScale(std::max(0.75, scale));
}

void ModeSwitcher::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(foreground(ForegroundLevel::quaternary, ViewEnvironment::of(this)));
    const QRectF r = QRectF(rect());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

}  // namespace zel
