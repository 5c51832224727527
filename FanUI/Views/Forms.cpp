#include "FanUI/Views/Forms.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

void clearLayout(QWidget* owner) {
    if (QLayout* old = owner->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            if (QLayout* inner = item->layout()) {
                while (QLayoutItem* i = inner->takeAt(0)) {
                    if (QLayout* deeper = i->layout())
                        while (QLayoutItem* d = deeper->takeAt(0)) delete d;
                    delete i;
                }
            }
            delete item;
        }
        delete old;
    }
}

// A whole rectangle that answers a click.
class ClickArea : public QWidget {
public:
    std::function<void()> onClick;
    using QWidget::QWidget;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
    }
};

class PickerRow : public ClickArea {
public:
    bool current = false;
    PickerRow(const QString& title, bool selected) : selected_(selected) {
        setAttribute(Qt::WA_Hover);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(12, 0, 12, 0);
        line->setSpacing(12);
        auto* text = new TextView(title);
        text->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        line->addWidget(text, 1);
        line->addSpacing(8);
        if (selected) {
            auto* check = new SymbolView("checkmark");
            check->setTextStyle(TextStyle::body, QFont::DemiBold);
            check->setColor(paletteRole(FanDesign::accentPalette()));
            line->addWidget(check);
        }
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setAccessibleName(title);
        if (selected) setAccessibleDescription(QStringLiteral("Selected"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ViewEnvironment env = ViewEnvironment::of(this);
        QColor fill;
        if (selected_)
            fill = resolve(FanDesign::accentPalette(), env, 0.12);
        else if (current || underMouse())
            fill = foreground(ForegroundLevel::quaternary, env);
        else
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        if (selected_ && current) {
            // The keyboard's place on the selected row: a ring in the accent.
            p.setPen(QPen(resolve(FanDesign::accentPalette(), env, 0.5), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 7.5, 7.5);
        }
    }

private:
    bool selected_;
};

}  // namespace

// ------------------------------------------------- ConfigurationFieldLabel

ConfigurationFieldLabel::ConfigurationFieldLabel(QString title, QString value, QWidget* parent)
    : QWidget(parent), title_(new TextView(std::move(title), TextStyle::body, this)),
      value_(new TextView(std::move(value), TextStyle::body, this)), chevron_(new SymbolView("chevron.down", this)) {
    title_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    chevron_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    arrange();
}

void ConfigurationFieldLabel::setValue(const QString& value) { value_->setText(value); }

void ConfigurationFieldLabel::environmentChanged() { arrange(); }

void ConfigurationFieldLabel::arrange() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    const bool stacked = ConfigurationFieldLayout::stacks(size);
    title_->setStyle(stacked ? ConfigurationFieldLayout::stackedTitleFont : TextStyle::body);
    value_->setStyle(stacked ? ConfigurationFieldLayout::stackedValueFont(size) : TextStyle::body);
    value_->setAlignment((stacked ? Qt::AlignLeading : Qt::AlignTrailing) | Qt::AlignVCenter);
    chevron_->setTextStyle(TextStyle::caption, QFont::DemiBold,
                           stacked ? std::optional(ConfigurationFieldLayout::chevronLargestSize) : std::nullopt);
    if (arranged_ && stacked == stacked_) return;
    arranged_ = true;
    stacked_ = stacked;
    clearLayout(this);
    if (stacked) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 6, 12, 6);
        column->setSpacing(2);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        top->addWidget(title_, 1);
        top->addWidget(chevron_);
        column->addLayout(top);
        column->addWidget(value_);
    } else {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(12, 6, 12, 6);
        line->setSpacing(12);
        title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        line->addWidget(title_);
        line->addSpacing(8);
        line->addStretch(0);
        line->addWidget(value_, 1);
        line->addWidget(chevron_);
    }
}

void ConfigurationFieldLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    QColor fill = foreground(ForegroundLevel::quaternary, env);
    fill.setAlphaF(fill.alphaF() * 0.4f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    QPen stroke(foreground(ForegroundLevel::quaternary, env));
    stroke.setWidthF(1);
    p.setPen(stroke);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
}

// ------------------------------------------------- ConfigurationMenuPicker

ConfigurationMenuPicker::ConfigurationMenuPicker(QString title, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), field_(new ConfigurationFieldLabel(title_, {}, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setSelectedIndex(std::nullopt);
}

void ConfigurationMenuPicker::setOptions(std::vector<QString> titles) {
    titles_ = std::move(titles);
    if (selected_ && *selected_ >= titles_.size()) selected_.reset();
    field_->setValue(selectedTitle());
}

void ConfigurationMenuPicker::setSelectedIndex(std::optional<std::size_t> index) {
    selected_ = index && *index < titles_.size() ? index : std::nullopt;
    field_->setValue(selectedTitle());
    setAccessibleDescription(selectedTitle());
}

QString ConfigurationMenuPicker::selectedTitle() const {
    if (!selected_) return QString::fromUtf8(ConfigurationMenuPickerRules::unavailableTitle.data());
    return titles_[*selected_];
}

bool ConfigurationMenuPicker::isExpanded() const { return popover_ && popover_->isVisible(); }

void ConfigurationMenuPicker::expand() {
    if (isExpanded()) return;
    if (popover_) popover_->deleteLater();
    popover_ = new ConfigurationMenuPopover(titles_, selected_, this);
    ViewEnvironment::apply(popover_, ViewEnvironment::of(this));
    connect(popover_, &ConfigurationMenuPopover::chosen, this, [this](std::size_t i) {
        emit chosen(i);
        if (popover_) popover_->close();
    });
    const QPoint below = mapToGlobal(QPoint((width() - popover_->width()) / 2, height() + 4));
    popover_->move(below);
    popover_->show();
}

void ConfigurationMenuPicker::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) expand();
}

void ConfigurationMenuPicker::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        expand();
    else
        QWidget::keyPressEvent(e);
}

// ------------------------------------------------ ConfigurationMenuPopover

ConfigurationMenuPopover::ConfigurationMenuPopover(const std::vector<QString>& titles,
                                                   std::optional<std::size_t> selected, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), selected_(selected), scroll_(new QScrollArea(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    // Rows scroll inside the outline, never over it.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->addWidget(scroll_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(titles.size() > static_cast<std::size_t>(ConfigurationMenuPickerRules::visibleRows)
                                            ? Qt::ScrollBarAlwaysOn
                                            : Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 11px; margin: 8px 3px 8px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.5); border-radius: 4px; min-height: 28px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* row = new PickerRow(titles[i], selected && *selected == i);
        row->onClick = [this, i] { emit chosen(i); };
        rows_.push_back(row);
        column->addWidget(row);
    }
    column->addStretch(1);
    scroll_->setWidget(list);
    setFixedSize(static_cast<int>(ConfigurationMenuPickerRules::popoverWidth),
                 static_cast<int>(ConfigurationMenuPickerRules::popoverHeight(titles.size())));
}

void ConfigurationMenuPopover::scrollToSelection() {
    if (!selected_ || *selected_ >= rows_.size()) return;
    QWidget* row = rows_[*selected_];
    if (auto* l = scroll_->widget()->layout()) l->activate();
    const int centre = row->y() + row->height() / 2;
    QScrollBar* bar = scroll_->verticalScrollBar();
    bar->setValue(std::clamp(centre - scroll_->viewport()->height() / 2, bar->minimum(), bar->maximum()));
}

void ConfigurationMenuPopover::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    scrollToSelection();
    setFocus(Qt::PopupFocusReason);
}

void ConfigurationMenuPopover::setCurrent(std::optional<std::size_t> row) {
    if (current_ && *current_ < rows_.size()) {
        static_cast<PickerRow*>(rows_[*current_])->current = false;
        rows_[*current_]->update();
    }
    current_ = row;
    if (!row || *row >= rows_.size()) return;
    static_cast<PickerRow*>(rows_[*row])->current = true;
    rows_[*row]->update();
    scroll_->ensureWidgetVisible(rows_[*row], 0, 8);
}

void ConfigurationMenuPopover::keyPressEvent(QKeyEvent* e) {
    if (rows_.empty()) {
        if (e->key() == Qt::Key_Escape) close();
        return;
    }
    const std::size_t last = rows_.size() - 1;
    switch (e->key()) {
    case Qt::Key_Down:
        setCurrent(current_ ? std::min(*current_ + 1, last) : (selected_ ? selected_ : std::optional<std::size_t>(0)));
        break;
    case Qt::Key_Up:
        setCurrent(current_ ? (*current_ > 0 ? *current_ - 1 : 0) : (selected_ ? selected_ : std::optional<std::size_t>(last)));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (current_) emit chosen(*current_);
        break;
    case Qt::Key_Escape: close(); break;
    default: QFrame::keyPressEvent(e);
    }
}

void ConfigurationMenuPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    p.setPen(QPen(toQColor(FanDesign::labelColor(env.appearance()), env.increasedContrast ? 0.35 : 0.12), 1));
    p.setBrush(toQColor(FanDesign::surface(env.appearance())));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// --------------------------------------------------- ConfigurationEntryRow

ConfigurationEntryRow::ConfigurationEntryRow(QString title, double fieldWidth, std::optional<int> spacing,
                                             std::optional<int> minLength, QWidget* field, QWidget* parent)
    : QWidget(parent), title_(new TextView(std::move(title), TextStyle::body, this)), field_(field),
      fieldWidth_(fieldWidth), spacing_(spacing), minLength_(minLength) {
    field_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    arrange();
}

int ConfigurationEntryRow::scaledFieldWidth() const {
    return static_cast<int>(std::lround(scaled(fieldWidth_, TextStyle::body, ViewEnvironment::of(this).textSize)));
}

void ConfigurationEntryRow::environmentChanged() { arrange(); }

void ConfigurationEntryRow::arrange() {
    const bool stacked = ConfigurationFieldLayout::stacks(ViewEnvironment::of(this).textSize);
    const int width = scaledFieldWidth();
    if (stacked) {
        // At most the scaled width, narrower when the row is.
        field_->setMinimumWidth(0);
        field_->setMaximumWidth(width);
        field_->setSizePolicy(QSizePolicy::Expanding, field_->sizePolicy().verticalPolicy());
    } else {
        field_->setFixedWidth(width);
    }
    if (arranged_ && stacked == stacked_) return;
    arranged_ = true;
    stacked_ = stacked;
    clearLayout(this);
    if (stacked) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        title_->setLineLimit(0);
        column->addWidget(title_);
        column->addWidget(field_, 0, Qt::AlignTrailing);
    } else {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        if (spacing_) line->setSpacing(*spacing_);
        title_->setLineLimit(1);
        line->addWidget(title_);
        line->addSpacing(minLength_.value_or(8));
        line->addStretch(1);
        line->addWidget(field_);
    }
}

// --------------------------------------------- ConfigurationDisclosureGroup

ConfigurationDisclosureGroup::ConfigurationDisclosureGroup(QWidget* label, QWidget* content, bool expanded,
                                                           QWidget* parent)
    : QWidget(parent), chevron_(new SymbolView("chevron.right")), content_(content), expanded_(expanded) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new ClickArea(this);
    header_ = header;
    header->setMinimumHeight(44);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->onClick = [this] { setExpanded(!expanded_); };
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    chevron_->setTextStyle(TextStyle::caption, QFont::DemiBold);
    chevron_->setFrameWidth(12);
    chevron_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    line->addWidget(chevron_);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(label);
    line->addStretch(1);
    column->addWidget(header);
    column->addWidget(content_);
    setExpanded(expanded);
}

void ConfigurationDisclosureGroup::setExpanded(bool expanded) {
    const bool changed = expanded != expanded_;
    expanded_ = expanded;
    chevron_->setSymbol(expanded ? "chevron.down" : "chevron.right");
    content_->setVisible(expanded);
    header_->setAccessibleDescription(expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    updateGeometry();
    if (changed) emit expandedChanged(expanded);
}

// ---------------------------------------------------------------- FormToggle

FormToggle::FormToggle(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize FormToggle::sizeHint() const {
    const QFontMetricsF fm(fanFont(TextStyle::body, ViewEnvironment::of(this)));
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(text()) + 12 + trackWidth)),
            std::max(32, static_cast<int>(std::ceil(fm.height() + 10)))};
}

QSize FormToggle::minimumSizeHint() const {
    return {static_cast<int>(std::ceil(trackWidth + 60)), sizeHint().height()};
}

void FormToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QFont font = fanFont(TextStyle::body, env);
    p.setFont(font);
    p.setPen(foreground(isEnabled() ? ForegroundLevel::primary : ForegroundLevel::tertiary, env));
    const QRectF textRect(0, 0, width() - trackWidth - 12, height());
    p.drawText(textRect, Qt::AlignLeading | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
    const QRectF track(width() - trackWidth - 1, (height() - trackHeight) / 2, trackWidth, trackHeight);
    QColor on = resolve(FanDesign::accentPalette(), env);
    QColor off = foreground(ForegroundLevel::tertiary, env);
    if (!isEnabled()) {
        on.setAlphaF(0.4f);
        off.setAlphaF(off.alphaF() * 0.5f);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, trackHeight / 2, trackHeight / 2);
    const double knob = trackHeight - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(QColor(Qt::white));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(resolve(FanDesign::accentPalette(), env, 0.5), 1.5));
        p.drawRoundedRect(track.adjusted(-2.5, -2.5, 2.5, 2.5), trackHeight / 2 + 2.5, trackHeight / 2 + 2.5);
    }
}

}  // namespace zel
