#include "FanUI/Views/Forms.h"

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
#include "FanUI/Core/ConfigurationEditors.h"
#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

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



// ------------------------------------------------------------ form fields

TextView* formNote(std::string_view text, TextStyle style) {
    auto* t = new TextView(qs(text), style);
    t->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    return t;
}

QLineEdit* numberField(const QString& accessibleName, double baseWidth) {
    auto* field = new FanTextField(baseWidth);
    field->setAccessibleName(accessibleName);
    fanNumberField(field);
    return field;
}

void showNumber(QLineEdit* field, const std::string& text) { showText(field, text); }

void showText(QLineEdit* field, const std::string& text) {
    if (field->hasFocus() && field->isModified()) return;
    const QSignalBlocker blocker(field);
    field->setText(qs(text));
    field->setModified(false);
}

void onNumberEdited(QLineEdit* field, QObject* context, std::function<void(double)> write,
                    std::function<void()> restore) {
    QObject::connect(field, &QLineEdit::editingFinished, context, [field, write, restore] {
        if (!field->isModified()) return;
        field->setModified(false);
        if (auto value = parseDecimal(field->text().toStdString()))
            write(*value);
        else
            restore();
    });
}

LabeledField::LabeledField(const QString& title, QWidget* field, Placement placement)
    : title_(new TextView(title)), field_(field), placement_(placement) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(title_, placement == Placement::trailing ? 1 : 0);
    layout_->addWidget(field_, placement == Placement::trailing ? 0 : 1);
    environmentChanged();
}

void LabeledField::environmentChanged() {
    const bool stacked = ConfigurationFieldLayout::stacks(ViewEnvironment::of(this).textSize);
    stacked_ = stacked;
    layout_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    layout_->setSpacing(stacked ? 6 : 12);
    const bool trailing = placement_ == Placement::trailing;
    title_->setLineLimit(stacked || trailing ? 0 : 1);
    title_->setSizePolicy(stacked || trailing ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Beside its title a control is centred on the title's line; under it,
    // a trailing control keeps to the leading edge like the title.
    layout_->setAlignment(field_, stacked ? (trailing ? Qt::AlignLeading : Qt::Alignment()) : Qt::AlignVCenter);
    layout_->setAlignment(title_, stacked ? Qt::Alignment() : Qt::AlignVCenter);
}

QWidget* formRow(QWidget* leading, QWidget* trailing) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (leading)
        layout->addWidget(leading, 1, leading->hasHeightForWidth() ? Qt::Alignment() : Qt::AlignVCenter);
    else
        layout->addStretch(1);
    if (trailing) layout->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

LabeledField* formTitledRow(const QString& title, QWidget* control) {
    return new LabeledField(title, control, LabeledField::Placement::trailing);
}

}  // namespace zel
