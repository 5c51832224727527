/*
 * Implements the menu-style form fields. ConfigurationFieldLabel draws the face (title, value and
 * chevron) and switches to a stacked column at large text sizes. ConfigurationTextField puts a
 * FanTextField into that same face. ConfigurationMenuPicker keeps the option titles and the
 * selected index, shows the selected title through its label, and on a click or Space/Return
 * builds a fresh ConfigurationMenuPopover under itself. The popover lists one PickerRow per title,
 * sizes itself to its widest title within the screen, and emits `chosen` from a click or the
 * keyboard. The picker re-emits `chosen` and closes the list; its own selection changes only when
 * a caller calls setSelectedIndex.
 */
#include "FanUI/Views/Pickers.h"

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

// One option row of the popover. The selected row is tinted in the accent, a row the keyboard or
// the pointer is on gets a quaternary fill, and any other row is left unpainted.
class PickerRow : public ClickArea {
public:
    // Set and cleared by the popover's setCurrent, which also calls update(), because paintEvent
    // reads this flag only when the row repaints.
    bool current = false;
    PickerRow(const QString& title, bool selected) : selected_(selected) {
        // With WA_Hover the row repaints as the pointer enters and leaves, so the underMouse()
        // test in paintEvent takes effect.
        setAttribute(Qt::WA_Hover);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(12, 0, 12, 0);
        line->setSpacing(12);
        auto* text = new TextView(title);
        text->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        // Stretch 1 gives the title all the width left after the margins, the fixed 8-point gap
        // and the check column.
        line->addWidget(text, 1);
        line->addSpacing(8);
        // Every row keeps the check mark's column, so a title wraps alike
        // whether its row is the selected one or not.
        auto* check = new SymbolView("checkmark");
        check->setTextStyle(TextStyle::body, QFont::DemiBold);
        check->setColor(paletteRole(FanDesign::accentPalette()));
        QSizePolicy keepsRoom = check->sizePolicy();
        keepsRoom.setRetainSizeWhenHidden(true);
        check->setSizePolicy(keepsRoom);
        check->setVisible(selected);
        line->addWidget(check);
        check_ = check;
        // 44 points is the same minimum height as the field faces, so a row of the list is as tall
        // as the picker's own field.
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setAccessibleName(title);
        // Only the selected row carries a description, so a screen reader announces the checked
        // option without relying on the hidden or shown check mark.
        if (selected) setAccessibleDescription(QStringLiteral("Selected"));
    }

    // The row's width besides its title's.
    int chrome() const {
        // The constructor always installs a QHBoxLayout, so the cast holds. The sum is 12 + 12 of
        // margins, two spacings of 12 (title to gap and gap to check), the 8-point gap and the
        // check's width. With a 14-point check that is 24 + 24 + 8 + 14 = 70.
        const auto* line = static_cast<QHBoxLayout*>(layout());
        const QMargins m = line->contentsMargins();
        return m.left() + m.right() + 2 * line->spacing() + 8 + check_->sizeHint().width();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ViewEnvironment env = ViewEnvironment::of(this);
        QColor fill;
        // The selected tint wins over hover and keyboard, so the chosen option stays marked while
        // the pointer or the arrows are elsewhere.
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
            p.setPen(focusRingPen(env));
            p.setBrush(Qt::NoBrush);
            // The ring is inset by one point and its radius reduced from 8 to 7, so its pen stays
            // inside the filled rounded shape.
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }
    }

private:
    // Fixed at construction. The picker builds a new popover on each opening, so rows never need
    // to change which of them is selected.
    bool selected_;
    QWidget* check_ = nullptr;
};


}  // namespace

// ------------------------------------------------- ConfigurationFieldLabel

ConfigurationFieldLabel::ConfigurationFieldLabel(QString title, QString value, QWidget* parent)
    : QWidget(parent), title_(new TextView(std::move(title), TextStyle::body, this)),
      value_(new TextView(std::move(value), TextStyle::body, this)), chevron_(new SymbolView("chevron.down", this)) {
    // The title is the row's label, in the primary colour as a label is;
    // the value after it in the secondary one, as set by the menu.
    title_->setColor(zel::foregroundRole(ForegroundLevel::primary));
    // The value and the chevron share the secondary colour, which sets them apart from the
    // primary-coloured title.
    value_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    chevron_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The first arrange() builds the initial layout; later calls come from environmentChanged as
    // the text size moves.
    arrange();
}

// Only the text changes. The layout form depends on the text size alone.
void ConfigurationFieldLabel::setValue(const QString& value) { value_->setText(value); }

void ConfigurationFieldLabel::environmentChanged() { arrange(); }

void ConfigurationFieldLabel::arrange() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    const bool stacked = ConfigurationFieldLayout::stacks(size);
    // The fonts and alignment are applied on every call, so they follow each text-size step even
    // when the stacked or inline form stays the same.
    title_->setStyle(stacked ? ConfigurationFieldLayout::stackedTitleFont : TextStyle::body);
    value_->setStyle(stacked ? ConfigurationFieldLayout::stackedValueFont(size) : TextStyle::body);
    value_->setAlignment((stacked ? Qt::AlignLeading : Qt::AlignTrailing) | Qt::AlignVCenter);
    chevron_->setTextStyle(TextStyle::caption, QFont::DemiBold,
                           stacked ? std::optional(ConfigurationFieldLayout::chevronLargestSize) : std::nullopt);
    // Past this point a new layout is built, and only when changesForm lets the call through for
    // the stacked flag against the arranged_ and stacked_ record.
    if (!changesForm(this, stacked, arranged_, stacked_)) return;
    if (stacked) {
        // Stacked form: the title and the chevron share the top line, and the leading-aligned
        // value sits under them.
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
        // The title keeps its preferred width, so the value's stretch of 1 takes the remaining
        // room and the value is pushed against the chevron.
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
    // The picker around it holds the focus; its ring is drawn here.
    const bool ring = parentWidget() && showsKeyboardFocus(parentWidget());
    // paintFieldFace draws the same face as the text fields, so menu rows and text rows of a form
    // look alike.
    paintFieldFace(p, QRectF(rect()), ViewEnvironment::of(this), ring, isEnabled());
}

// ------------------------------------------------- ConfigurationTextField

ConfigurationTextField::ConfigurationTextField(QString title, FanTextField* field, QWidget* parent)
    : QWidget(parent), title_(new TextView(std::move(title), TextStyle::body, this)), field_(field) {
    // Reparented so the field is laid out inside this row and is deleted with it.
    field_->setParent(this);
    field_->setFaceless(true);
    // The title says it already.
    if (field_->placeholderText() == title_->text()) field_->setPlaceholderText({});
    title_->setColor(zel::foregroundRole(ForegroundLevel::primary));
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    arrange();
}

void ConfigurationTextField::environmentChanged() { arrange(); }

void ConfigurationTextField::arrange() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    const bool stacked = ConfigurationFieldLayout::stacks(size);
    title_->setStyle(stacked ? ConfigurationFieldLayout::stackedTitleFont : TextStyle::body);
    if (!changesForm(this, stacked, arranged_, stacked_)) return;
    // The title where the menu fields' titles start; the field's own text
    // margin (8) puts its text after it, or under the title when stacked.
    if (stacked) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(4, 6, 4, 6);
        column->setSpacing(0);
        auto* titleLine = new QHBoxLayout;
        titleLine->setContentsMargins(8, 0, 8, 0);
        titleLine->addWidget(title_);
        column->addLayout(titleLine);
        column->addWidget(field_);
    } else {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(12, 6, 4, 6);
        line->setSpacing(12);
        line->addWidget(title_, 0, Qt::AlignVCenter);
        line->addWidget(field_, 1);
    }
}

void ConfigurationTextField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The ring follows the inner field's focus, because this wrapper itself never takes the
    // keyboard.
    paintFieldFace(p, QRectF(rect()), ViewEnvironment::of(this), field_->hasFocus(), isEnabled());
}

void ConfigurationTextField::mousePressEvent(QMouseEvent* e) {
    // A click on the title edits the text, as a click on a label's field would.
    field_->setFocus(Qt::MouseFocusReason);
    // The press still reaches QWidget's handling after the field has taken the focus.
    QWidget::mousePressEvent(e);
}

// ------------------------------------------------- ConfigurationMenuPicker

ConfigurationMenuPicker::ConfigurationMenuPicker(QString title, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), field_(new ConfigurationFieldLabel(title_, {}, this)) {
    // With no margins the field label fills the whole picker, so its face is the picker's visible
    // bounds.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_);
    installKitAccessibility();
    // StrongFocus lets Tab and clicks reach the picker, so keyPressEvent can open the list from
    // the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Shows the unavailable title from the start. With titles_ still empty, any index resolves to
    // none.
    setSelectedIndex(std::nullopt);
}

void ConfigurationMenuPicker::setOptions(std::vector<QString> titles) {
    titles_ = std::move(titles);
    // Shrinking the options drops a selection that no longer exists. Selected 4 with 3 new titles
    // resets to none, and the label shows the unavailable title.
    if (selected_ && *selected_ >= titles_.size()) selected_.reset();
    field_->setValue(selectedTitle());
    tellChosenTitle(this, toldTitle_, selectedTitle());
}

void ConfigurationMenuPicker::setSelectedIndex(std::optional<std::size_t> index) {
    // An index past the end becomes none: with 5 titles, index 5 is rejected and index 4 is kept.
    selected_ = index && *index < titles_.size() ? index : std::nullopt;
    field_->setValue(selectedTitle());
    tellChosenTitle(this, toldTitle_, selectedTitle());
}

QString ConfigurationMenuPicker::selectedTitle() const {
    if (!selected_) return QString::fromUtf8(ConfigurationMenuPickerRules::unavailableTitle.data());
    return titles_[*selected_];
}

// After closing, the popover object can still exist, hidden; only a visible one counts as
// expanded.
bool ConfigurationMenuPicker::isExpanded() const { return popover_ && popover_->isVisible(); }

void ConfigurationMenuPicker::expand() {
    if (isExpanded()) return;
    // Any earlier popover is deleted later and a new one is built, so the rows reflect every
    // setOptions and setSelectedIndex made since the last opening.
    if (popover_) popover_->deleteLater();
    popover_ = new ConfigurationMenuPopover(titles_, selected_, this);
    // The popover is a separate top-level popup window; the picker's environment is applied to it
    // before it is shown.
    ViewEnvironment::apply(popover_, ViewEnvironment::of(this));
    // The picker does not change selected_ here; a listener of `chosen`, such as the one
    // bindMenuPicker installs, writes the value and calls setSelectedIndex.
    connect(popover_, &ConfigurationMenuPopover::chosen, this, [this](std::size_t i) {
        emit chosen(i);
        if (popover_) popover_->close();
    });
    // Centred under the field with a 4-point gap; the popover's width was already fixed by its
    // constructor. A 300-wide field under a 360-wide list gives x = (300 − 360) / 2 = −30.
    const QPoint below = mapToGlobal(QPoint((width() - popover_->width()) / 2, height() + 4));
    popover_->move(below);
    popover_->show();
}

void ConfigurationMenuPicker::mouseReleaseEvent(QMouseEvent* e) {
    // The list opens on release inside the field, so a press dragged off the field does nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) expand();
}

void ConfigurationMenuPicker::keyPressEvent(QKeyEvent* e) {
    // Space, Return and Enter open the list; any other key, Tab among them, goes to QWidget's
    // handling.
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        expand();
    else
        QWidget::keyPressEvent(e);
}

// ------------------------------------------------ ConfigurationMenuPopover

ConfigurationMenuPopover::ConfigurationMenuPopover(const std::vector<QString>& titles,
                                                   std::optional<std::size_t> selected, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), titles_(titles), selected_(selected),
      scroll_(new QScrollArea(this)) {
    // StrongFocus lets showEvent give the popup the keyboard, so the arrow keys reach
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    // With a translucent background, the corners outside the rounded shape painted in paintEvent
    // stay clear.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    // Rows scroll inside the outline, never over it.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->addWidget(scroll_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A list that fits shows no bar; a longer one shows the kit's.
    scroll_->setVerticalScrollBarPolicy(titles.size() > static_cast<std::size_t>(ConfigurationMenuPickerRules::visibleRows)
                                            ? Qt::ScrollBarAlwaysOn
                                            : Qt::ScrollBarAlwaysOff);
    // A resizable widget follows the viewport's width, so the Expanding rows span the list.
    scroll_->setWidgetResizable(true);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    // The popover's own surface shows behind the rows and the bar.
    QPalette clear = scroll_->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    scroll_->setPalette(clear);
    scroll_->verticalScrollBar()->setPalette(clear);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* row = new PickerRow(titles[i], selected && *selected == i);
        // Each row captures its own index; a click emits `chosen` with it, just as Return does.
        row->onClick = [this, i] { emit chosen(i); };
        rows_.push_back(row);
        column->addWidget(row);
    }
    // The trailing stretch keeps the rows at the top when the list is shorter than the viewport.
    column->addStretch(1);
    scroll_->setWidget(list);
    // Runs once here, so the size is fixed before the picker centres the popover by its width in
    // expand().
    environmentChanged();
}

void ConfigurationMenuPopover::environmentChanged() {
    // Titles that nearly fit would each wrap or not by their own glyphs
    // ("…Core 13" onto two lines, "…Core 12" on one): the list is as wide
    // as its widest title needs, never narrower than its 360 points.
    const QFontMetricsF fm(fanFont(TextStyle::body, ViewEnvironment::of(this)));
    double widest = 0;
    for (const QString& title : titles_) widest = std::max(widest, fm.horizontalAdvance(title));
    int needed = 0;
    if (!rows_.empty()) {
        const QMargins outer = layout()->contentsMargins();
        const QMargins list = scroll_->widget()->layout()->contentsMargins();
        const int bar = scroll_->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn
                            ? scroll_->verticalScrollBar()->sizeHint().width()
                            : 0;
        // The widest title plus the row's chrome, the list and outer margins, the scroll bar when
        // it is shown, and 2 spare. A widest title of 300.4 becomes 301, and with 70 of chrome, 16
        // + 2 of margins and no bar that gives 301 + 70 + 16 + 2 + 0 + 2 = 391.
        needed = static_cast<int>(std::ceil(widest)) + static_cast<PickerRow*>(rows_.front())->chrome() +
                 list.left() + list.right() + outer.left() + outer.right() + bar + 2;
    }
    int width = std::max(static_cast<int>(ConfigurationMenuPickerRules::popoverWidth), needed);
    if (const QScreen* shown = parentWidget() ? parentWidget()->screen() : screen())
        width = std::min(width, std::max(static_cast<int>(ConfigurationMenuPickerRules::popoverWidth),
                                         shown->availableGeometry().width() - 32));
    // The height comes from the row count alone, through the rule shared with the tests of the
    // eight-row limit.
    setFixedSize(width, static_cast<int>(ConfigurationMenuPickerRules::popoverHeight(titles_.size())));
}

void ConfigurationMenuPopover::scrollToSelection() {
    if (!selected_ || *selected_ >= rows_.size()) return;
    QWidget* row = rows_[*selected_];
    // Activating the layout first gives the rows their real positions on the first show; before
    // that, y() of every row can still be 0.
    if (auto* l = scroll_->widget()->layout()) l->activate();
    const int centre = row->y() + row->height() / 2;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The selected row's centre is aimed at the viewport's centre, clamped to the bar's range. Row
    // 10 at centre 480 in a 320-high viewport asks for 320, which is kept only if the maximum
    // allows it.
    bar->setValue(std::clamp(centre - scroll_->viewport()->height() / 2, bar->minimum(), bar->maximum()));
}

void ConfigurationMenuPopover::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    // The scroll runs after the base show, so the viewport has its size; the focus then puts the
    // keyboard on the list.
    scrollToSelection();
    setFocus(Qt::PopupFocusReason);
}

void ConfigurationMenuPopover::setCurrent(std::optional<std::size_t> row) {
    // Clears the previous row's mark before moving it, so at most one row paints as current.
    if (current_ && *current_ < rows_.size()) {
        static_cast<PickerRow*>(rows_[*current_])->current = false;
        rows_[*current_]->update();
    }
    current_ = row;
    // None, or an index past the end, leaves no current row, and Return then does nothing.
    if (!row || *row >= rows_.size()) return;
    static_cast<PickerRow*>(rows_[*row])->current = true;
    rows_[*row]->update();
    // The 8-point vertical margin keeps the reached row clear of the list's edges.
    scroll_->ensureWidgetVisible(rows_[*row], 0, 8);
}

void ConfigurationMenuPopover::keyPressEvent(QKeyEvent* e) {
    // An empty list reacts only to Escape.
    if (rows_.empty()) {
        if (e->key() == Qt::Key_Escape) close();
        return;
    }
    const std::size_t last = rows_.size() - 1;
    switch (e->key()) {
    case Qt::Key_Down:
        // The first Down starts at the selection, or at row 0 when there is none; later presses
        // step down and stop at the last row.
        setCurrent(current_ ? std::min(*current_ + 1, last) : (selected_ ? selected_ : std::optional<std::size_t>(0)));
        break;
    case Qt::Key_Up:
        // The first Up starts at the selection, or at the last row when there is none; later
        // presses step up and stop at row 0.
        setCurrent(current_ ? (*current_ > 0 ? *current_ - 1 : 0) : (selected_ ? selected_ : std::optional<std::size_t>(last)));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Return and Space choose only a row the arrows have reached; the picker then closes the
        // list.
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
    // A one-point outline in the label colour, stronger under increased contrast so the popup's
    // edge stands out from what lies behind it.
    p.setPen(QPen(toQColor(FanDesign::labelColor(env.appearance()), env.increasedContrast ? 0.35 : 0.12), 1));
    p.setBrush(toQColor(FanDesign::surface(env.appearance())));
    // The half-point inset puts the one-point pen on whole pixels inside the widget, and the
    // 10-point radius matches the clear corners.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}


}  // namespace zel
