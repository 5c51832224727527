/*
 * Builds the pieces that form screens are made of. ConfigurationEntryRow puts its title beside its
 * field, or above it when the text size calls for stacking. ConfigurationDisclosureGroup pairs a
 * focusable header with content that it shows or hides, and reports each change to assistive
 * technologies. Free helpers create number fields, refresh them without overwriting what the user
 * is typing, and write the parsed value back when editing finishes. AdaptiveRowLayout is a QLayout
 * that puts all its items on one line while they fit and otherwise gives each group its own line,
 * and partner rows can be made to stack together; LabeledField is built on it.
 */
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
#include "FanUI/Views/Buttons.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

// --------------------------------------------------- ConfigurationEntryRow

ConfigurationEntryRow::ConfigurationEntryRow(QString title, double fieldWidth, std::optional<int> spacing,
                                             std::optional<int> minLength, QWidget* field, QWidget* parent)
    : QWidget(parent), title_(new TextView(std::move(title), TextStyle::body, this)), field_(field),
      fieldWidth_(fieldWidth), spacing_(spacing), minLength_(minLength) {
    // Reparents the field so the row owns it before arrange() puts it into either layout.
    field_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The first call always builds a layout, because arranged_ is still false.
    arrange();
}

int ConfigurationEntryRow::scaledFieldWidth() const {
    // Scales the base width for body text at the environment's current text size and rounds to the
    // nearest pixel.
    return static_cast<int>(std::lround(scaled(fieldWidth_, TextStyle::body, ViewEnvironment::of(this).textSize)));
}

// A text-size change reapplies the field's width every time, but rebuilds the layout only when
// stacking flips.
void ConfigurationEntryRow::environmentChanged() { arrange(); }

void ConfigurationEntryRow::arrange() {
    const bool stacked = ConfigurationFieldLayout::stacks(ViewEnvironment::of(this).textSize);
    const int width = scaledFieldWidth();
    // Stacked: the minimum width is cleared and the width is only capped, so a narrow row can
    // squeeze the field below its scaled width.
    if (stacked) {
        // At most the scaled width, narrower when the row is.
        field_->setMinimumWidth(0);
        field_->setMaximumWidth(width);
        field_->setSizePolicy(QSizePolicy::Expanding, field_->sizePolicy().verticalPolicy());
    } else {
        field_->setFixedWidth(width);
    }
    // The width limits above are applied on every call; this return skips only the layout rebuild
    // when the orientation has not changed since the last one.
    if (arranged_ && stacked == stacked_) return;
    arranged_ = true;
    stacked_ = stacked;
    // The old layout must go first, because Qt will not install a second layout on a widget that
    // already has one.
    clearLayout(this);
    if (stacked) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        title_->setLineLimit(0);
        column->addWidget(title_);
        // Under the title the field sits at the trailing edge instead of spanning the column.
        column->addWidget(field_, 0, Qt::AlignTrailing);
    } else {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        if (spacing_) line->setSpacing(*spacing_);
        title_->setLineLimit(1);
        line->addWidget(title_);
        // The gap after the title defaults to 8, and the stretch then pushes the field to the
        // trailing edge.
        line->addSpacing(minLength_.value_or(8));
        line->addStretch(1);
        line->addWidget(field_);
    }
}

// --------------------------------------------- ConfigurationDisclosureGroup

namespace {

// The header row of a disclosure group: one stop of the keyboard, which
// Space, Enter and the arrows open and close as a click does.
class DisclosureHeader final : public ClickArea {
public:
    explicit DisclosureHeader(ConfigurationDisclosureGroup* group) : ClickArea(group), group_(group) {
        setFocusPolicy(Qt::StrongFocus);
    }
    ConfigurationDisclosureGroup* group() const { return group_; }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Only unmodified keys act here; the keypad modifier is masked off so that keypad Enter
        // also counts.
        if ((e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            switch (e->key()) {
            case Qt::Key_Space:
            case Qt::Key_Return:
            case Qt::Key_Enter: group_->setExpanded(!group_->isExpanded()); return;
            case Qt::Key_Right: group_->setExpanded(true); return;
            case Qt::Key_Left: group_->setExpanded(false); return;
            default: break;
            }
        }
        // Any other key, or a key pressed with a modifier, goes to ClickArea's handling.
        ClickArea::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        ClickArea::focusInEvent(e);
        // Repaints so the focus ring appears now and is cleared again on focus out.
        update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        ClickArea::focusOutEvent(e);
        update();
    }
    void paintEvent(QPaintEvent*) override {
        // The header draws nothing of its own except the focus ring, and draws that only when
        // keyboard focus should be shown.
        if (!showsKeyboardFocus(this)) return;
        QPainter p(this);
        paintFocusRing(p, QRectF(rect()), ViewEnvironment::of(this));
    }

private:
    ConfigurationDisclosureGroup* group_;
};

// What assistive technologies see of a header: a button named after its
// row that can be expanded, with its state, pressed as a click.
class DisclosureHeaderAccessible final : public QAccessibleWidget {
public:
    explicit DisclosureHeaderAccessible(DisclosureHeader* header) : QAccessibleWidget(header, QAccessible::Button) {}
    ConfigurationDisclosureGroup* group() const { return static_cast<DisclosureHeader*>(widget())->group(); }
    QString text(QAccessible::Text t) const override {
        // When the header has no accessible name of its own, it is named after the group's title.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return group()->title();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Always expandable; expanded and collapsed mirror the group's current state, so exactly
        // one of them is set.
        s.expandable = true;
        s.expanded = group()->isExpanded();
        s.collapsed = !s.expanded;
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        // Both actions flip the group, just as a click does.
        if (name == pressAction() || name == toggleAction()) group()->setExpanded(!group()->isExpanded());
        else QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* disclosureHeaderAccessibleFactory(const QString&, QObject* object) {
    // Returns an interface only for DisclosureHeader objects; nullptr leaves any other object to
    // the remaining factories.
    if (auto* header = dynamic_cast<DisclosureHeader*>(object)) return new DisclosureHeaderAccessible(header);
    return nullptr;
}

}  // namespace

ConfigurationDisclosureGroup::ConfigurationDisclosureGroup(QWidget* label, QWidget* content, bool expanded,
                                                           QWidget* parent)
    : QWidget(parent), chevron_(new SymbolView("chevron.right")), label_(label), content_(content),
      expanded_(expanded) {
    // Registers the factory so that assistive technologies see headers through
    // DisclosureHeaderAccessible.
    addViewAccessibleFactory(disclosureHeaderAccessibleFactory);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new DisclosureHeader(this);
    header_ = header;
    header->setMinimumHeight(44);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A click flips the group; keys and accessibility actions reach the same setExpanded.
    header->onClick = [this] { setExpanded(!expanded_); };
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    chevron_->setTextStyle(TextStyle::caption, QFont::DemiBold);
    chevron_->setFrameWidth(12);
    chevron_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    line->addWidget(chevron_);
    // Clicks pass through the label to the header, so the whole row toggles.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(label);
    line->addStretch(1);
    column->addWidget(header);
    column->addWidget(content_);
    // Here the value equals expanded_, so this only sets the chevron and the content's visibility,
    // and sends no event or signal.
    setExpanded(expanded);
}

void ConfigurationDisclosureGroup::setExpanded(bool expanded) {
    const bool changed = expanded != expanded_;
    expanded_ = expanded;
    chevron_->setSymbol(expanded ? "chevron.down" : "chevron.right");
    content_->setVisible(expanded);
    // Visibility changes the group's height, so the parent layout is asked to measure again.
    updateGeometry();
    // Reapplying the same state updates the visuals but returns before notifying anyone.
    if (!changed) return;
    QAccessible::State states;
    // In a state-change event the flags mark which states changed, not their new values; clients
    // read the values back through state().
    states.expanded = true;
    states.collapsed = true;
    QAccessibleStateChangeEvent told(header_, states);
    QAccessible::updateAccessibility(&told);
    // Emitted last, after the chevron, the content and assistive technologies are already up to
    // date.
    emit expandedChanged(expanded);
}

QString ConfigurationDisclosureGroup::title() const {
    // A label that is itself one TextView gives its text; otherwise the non-empty child texts are
    // joined, e.g. "Fan 1" and "Auto" become "Fan 1, Auto".
    if (auto* single = qobject_cast<TextView*>(label_)) return single->text();
    QStringList parts;
    for (auto* t : label_->findChildren<TextView*>())
        if (!t->text().isEmpty()) parts.append(t->text());
    return parts.join(QStringLiteral(", "));
}



void nameStepper(FormStepper* stepper, const QString& subject) {
    const QString value = subject + QStringLiteral(", ") + stepper->label();
    // The increment button gets "Increase <subject>" and every other button "Decrease <subject>";
    // each description reads "<subject>, <label>", e.g. "Point 1 speed, 40%".
    for (QAbstractButton* b : stepper->findChildren<QAbstractButton*>()) {
        const bool up = b == stepper->incrementButton();
        const QString name = (up ? QStringLiteral("Increase ") : QStringLiteral("Decrease ")) + subject;
        // Each name and description is written only when it differs from what the button already
        // has.
        if (b->accessibleName() != name) b->setAccessibleName(name);
        if (b->accessibleDescription() != value) b->setAccessibleDescription(value);
    }
}

// ------------------------------------------------------------ form fields

TextView* formNote(std::string_view text, TextStyle style) {
    auto* t = new TextView(qs(text), style);
    t->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    return t;
}

QLineEdit* numberField(const QString& accessibleName, double baseWidth) {
    // fanNumberField hands back the widget unchanged, so the field keeps only its name and base
    // width.
    auto* field = new FanTextField(baseWidth);
    field->setAccessibleName(accessibleName);
    fanNumberField(field);
    return field;
}

// Numbers reach the field as preformatted text, so they follow exactly the same rule as any other
// text.
void showNumber(QLineEdit* field, const std::string& text) { showText(field, text); }

void showText(QLineEdit* field, const std::string& text) {
    // While the field has focus and the user has typed in it, the stored value does not overwrite
    // the typing.
    if (field->hasFocus() && field->isModified()) return;
    // Blocking signals keeps this programmatic change from looking like a user edit to anything
    // connected to the field.
    const QSignalBlocker blocker(field);
    field->setText(qs(text));
    field->setModified(false);
}

void onNumberEdited(QLineEdit* field, QObject* context, std::function<void(double)> write,
                    std::function<void()> restore) {
    // `context` bounds the connection's lifetime; the lambda holds copies of both callbacks.
    QObject::connect(field, &QLineEdit::editingFinished, context, [field, write, restore] {
        // editingFinished also fires on Return and again on focus loss; clearing the flag first
        // means one edit is written at most once.
        if (!field->isModified()) return;
        field->setModified(false);
        // Text that parseDecimal rejects calls restore() instead of writing.
        if (auto value = parseDecimal(field->text().toStdString()))
            write(*value);
        else
            restore();
    });
}

// --------------------------------------------------------- AdaptiveRowLayout

AdaptiveRowLayout::AdaptiveRowLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveRowLayout::~AdaptiveRowLayout() {
    // The layout owns its items and deletes them; the widgets live on as children of the parent
    // widget.
    for (auto& e : entries_) delete e.item;
}

void AdaptiveRowLayout::addWidget(QWidget* widget, Give give, int group) {
    // Reparents the widget into the widget that the layout manages.
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), give, group, false});
    invalidate();
}

void AdaptiveRowLayout::insertWidget(int index, QWidget* widget, Give give, int group) {
    addChildWidget(widget);
    // A negative index inserts at the front, and one past the end appends.
    const auto at = std::clamp(index, 0, static_cast<int>(entries_.size()));
    entries_.insert(entries_.begin() + at, Entry{new QWidgetItem(widget), give, group, false});
    invalidate();
}

void AdaptiveRowLayout::addStretch(int group) {
    // A stretch is an expanding spacer flagged as such; its Give is never read, because
    // neededWidth treats every stretch as zero wide.
    entries_.push_back({new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), Give::fixed, group, true});
    invalidate();
}

void AdaptiveRowLayout::setGroupIndent(int group, int indent) {
    // operator[] creates a missing group with indent 0, so setting 0 on a new group does not
    // invalidate.
    if (indents_[group] == indent) return;
    indents_[group] = indent;
    invalidate();
}

void AdaptiveRowLayout::stackTogether(const std::vector<AdaptiveRowLayout*>& rows) {
    // Every row shares one partner list; QPointer turns null when a layout is destroyed, and
    // arrange skips null entries.
    auto partners = std::make_shared<std::vector<QPointer<QLayout>>>();
    for (auto* row : rows) {
        partners->emplace_back(row);
        row->partners_ = partners;
        row->invalidate();
    }
}

void AdaptiveRowLayout::setLineSpacing(int spacing) {
    lineSpacing_ = spacing;
    invalidate();
}

void AdaptiveRowLayout::addItem(QLayoutItem* item) {
    // Items added through the plain QLayout interface land in group 0 as fixed.
    entries_.push_back({item, Give::fixed, 0, false});
    invalidate();
}

QLayoutItem* AdaptiveRowLayout::itemAt(int index) const {
    return index >= 0 && index < static_cast<int>(entries_.size()) ? entries_[static_cast<std::size_t>(index)].item
                                                                    : nullptr;
}

QLayoutItem* AdaptiveRowLayout::takeAt(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return nullptr;
    QLayoutItem* item = entries_[static_cast<std::size_t>(index)].item;
    // Removes the entry without deleting it; the caller takes over the item.
    entries_.erase(entries_.begin() + index);
    invalidate();
    return item;
}

int AdaptiveRowLayout::count() const { return static_cast<int>(entries_.size()); }

namespace {
// An unset (negative) spacing falls back to an 8-pixel gap.
int gapOf(const QLayout& layout) { return layout.spacing() >= 0 ? layout.spacing() : 8; }
}  // namespace

// A wrapping text asks for its hint capped at half the row but never below its minimum: a row of
// 300 with hint 220 and minimum 40 needs 150. A filling item needs only its minimum, and a fixed
// one its hint, raised to its minimum if that is larger.
int AdaptiveRowLayout::neededWidth(const Entry& e, int rowWidth) const {
    if (e.stretch || e.item->isEmpty()) return 0;
    const int least = e.item->minimumSize().width();
    const int hint = std::max(least, e.item->sizeHint().width());
    switch (e.give) {
        case Give::wraps: return std::max(least, std::min(hint, rowWidth / 2));
        case Give::fills: return least;
        case Give::fixed: break;
    }
    return hint;
}

// Stretches add no width and no gap: items needing 150 and 100 with a gap of 12 fit in a width of
// 262.
bool AdaptiveRowLayout::fitsOnOneLine(int width) const {
    int total = 0, placed = 0;
    for (const auto& e : entries_) {
        if (e.item->isEmpty() && !e.stretch) continue;
        total += neededWidth(e, width);
        if (!e.stretch) ++placed;
    }
    return total + std::max(0, placed - 1) * gapOf(*this) <= width;
}

int AdaptiveRowLayout::placeLine(const std::vector<const Entry*>& line, int x, int y, int width, bool ownLine,
                                 bool apply) const {
    const int gap = gapOf(*this);
    std::vector<int> widths;
    int used = 0, placed = 0;
    for (const Entry* e : line) {
        widths.push_back(neededWidth(*e, width));
        used += widths.back();
        if (!e->stretch) ++placed;
    }
    // Positive extra is room to hand out; negative means the items must shrink.
    int extra = width - used - std::max(0, placed - 1) * gap;
    const auto share = [&](auto wanted) {
        std::vector<std::size_t> takers;
        for (std::size_t i = 0; i < line.size(); ++i)
            if (wanted(*line[i])) takers.push_back(i);
        // Splits the extra evenly and gives the remainder to the first taker (10 over 3 gives 4,
        // 3, 3); returning false lets the next kind of taker try.
        if (takers.empty() || extra <= 0) return false;
        const int each = extra / static_cast<int>(takers.size());
        for (std::size_t k = 0; k < takers.size(); ++k)
            widths[takers[k]] += each + (k == 0 ? extra % static_cast<int>(takers.size()) : 0);
        extra = 0;
        return true;
    };
    // A text first grows to its one-line width; what is left goes to the
    // stretches, else to what fills, else (beside other items) to the texts,
    // so a trailing control stands at the trailing edge.
    for (std::size_t i = 0; i < line.size() && extra > 0; ++i) {
        if (line[i]->give != Give::wraps || line[i]->item->isEmpty()) continue;
        // A wrapping text first grows back toward its one-line hint, in order, until the extra
        // runs out.
        const int grow = std::min(extra, std::max(0, line[i]->item->sizeHint().width() - widths[i]));
        widths[i] += grow;
        extra -= grow;
    }
    // A line of its own (ownLine) never pads its texts, so leftover room stays unused rather than
    // widening a title.
    if (!share([](const Entry& e) { return e.stretch; }) &&
        !share([](const Entry& e) { return e.give == Give::fills && !e.item->isEmpty(); }) && !ownLine)
        share([](const Entry& e) { return e.give == Give::wraps && !e.item->isEmpty(); });
    if (extra < 0) {
        // Narrower than the line needs: what may shrink gives way first.
        for (std::size_t i = 0; i < line.size() && extra < 0; ++i) {
            if (line[i]->give == Give::fixed || line[i]->stretch) continue;
            // Shrinks wrapping and filling items down to their minimums, in order; fixed items and
            // stretches never shrink, so the line can still overflow.
            const int give = std::min(-extra, std::max(0, widths[i] - line[i]->item->minimumSize().width()));
            widths[i] -= give;
            extra += give;
        }
    }
    std::vector<int> heights;
    int lineHeight = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const QLayoutItem* item = line[i]->item;
        int h = 0;
        if (!line[i]->stretch && !item->isEmpty()) {
            // Height follows the width just assigned where the item supports that, and is clamped
            // to its range; a maximum below the minimum counts as the minimum.
            h = item->hasHeightForWidth() ? item->heightForWidth(widths[i]) : item->sizeHint().height();
            h = std::clamp(h, item->minimumSize().height(), std::max(item->minimumSize().height(), item->maximumSize().height()));
        }
        heights.push_back(h);
        lineHeight = std::max(lineHeight, h);
    }
    if (apply) {
        bool first = true;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A stretch moves x on without a gap, so gaps fall only between real items.
            if (line[i]->stretch) {
                x += widths[i];
                continue;
            }
            if (!first) x += gap;
            first = false;
            line[i]->item->setGeometry(QRect(x, y + (lineHeight - heights[i]) / 2, widths[i], heights[i]));
            x += widths[i];
        }
    }
    return lineHeight;
}

int AdaptiveRowLayout::arrange(const QRect& rect, bool apply) const {
    // std::map keeps the groups in ascending order, so stacked lines run in group-number order.
    std::map<int, std::vector<const Entry*>> groups;
    std::vector<const Entry*> all;
    for (const auto& e : entries_) {
        if (e.item->isEmpty() && !e.stretch) continue;
        all.push_back(&e);
        groups[e.group].push_back(&e);
    }
    // With partners, this row stacks whenever any partner would not fit at this row's width.
    bool fits = fitsOnOneLine(rect.width());
    if (partners_)
        for (const auto& partner : *partners_)
            if (partner && partner != this)
                fits = fits && static_cast<const AdaptiveRowLayout*>(partner.data())->fitsOnOneLine(rect.width());
    // A single group never stacks; its line is squeezed by placeLine instead.
    const bool stacked = groups.size() > 1 && !fits;
    // Only a real layout pass updates isStacked(); measuring for heightForWidth leaves it alone.
    if (apply) stacked_ = stacked;
    if (!stacked) return placeLine(all, rect.x(), rect.y(), rect.width(), false, apply);
    const int between = lineSpacing_ >= 0 ? lineSpacing_ : gapOf(*this);
    int y = rect.y();
    bool firstLine = true;
    for (const auto& [group, line] : groups) {
        // A line holding only stretches takes no room.
        if (std::all_of(line.begin(), line.end(), [](const Entry* e) { return e->stretch; })) continue;
        if (!firstLine) y += between;
        const auto found = indents_.find(group);
        // The first drawn line starts at the leading edge even if its group has an indent.
        const int indent = firstLine || found == indents_.end() ? 0 : found->second;
        // Each stacked line is laid out as its own line, so its texts are not padded.
        y += placeLine(line, rect.x() + indent, y, rect.width() - indent, true, apply);
        firstLine = false;
    }
    return y - rect.y();
}

// Measures the row as one line: the sum of the hints and gaps, and the tallest hint.
QSize AdaptiveRowLayout::sizeHint() const {
    int l, t, r, b;
    getContentsMargins(&l, &t, &r, &b);
    int w = 0, h = 0, placed = 0;
    for (const auto& e : entries_) {
        if (e.stretch || e.item->isEmpty()) continue;
        const QSize s = e.item->sizeHint();
        w += s.width();
        h = std::max(h, s.height());
        ++placed;
    }
    return {w + std::max(0, placed - 1) * gapOf(*this) + l + r, h + t + b};
}

// Width is the widest single group line at minimum sizes plus its indent, since a stacked row only
// has to fit one group per line.
QSize AdaptiveRowLayout::minimumSize() const {
    int l, t, r, b;
    getContentsMargins(&l, &t, &r, &b);
    std::map<int, std::pair<int, int>> lines;  // width, items
    int h = 0;
    for (const auto& e : entries_) {
        if (e.stretch || e.item->isEmpty()) continue;
        auto& line = lines[e.group];
        line.first += e.item->minimumSize().width();
        ++line.second;
        h = std::max(h, e.item->minimumSize().height());
    }
    int w = 0;
    bool firstLine = true;
    for (const auto& [group, line] : lines) {
        const auto found = indents_.find(group);
        const int indent = firstLine || found == indents_.end() ? 0 : found->second;
        w = std::max(w, indent + line.first + std::max(0, line.second - 1) * gapOf(*this));
        firstLine = false;
    }
    return {w + l + r, h + t + b};
}

Qt::Orientations AdaptiveRowLayout::expandingDirections() const { return Qt::Horizontal; }

int AdaptiveRowLayout::heightForWidth(int width) const {
    // The cache is keyed on width alone; invalidate() resets it to -1.
    if (width == cachedWidth_) return cachedHeight_;
    int l, t, r, b;
    getContentsMargins(&l, &t, &r, &b);
    cachedWidth_ = width;
    // A measuring pass (apply false) on the width inside the margins, then adds the top and bottom
    // margins.
    cachedHeight_ = arrange(QRect(0, 0, std::max(0, width - l - r), 0), false) + t + b;
    return cachedHeight_;
}

void AdaptiveRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    int l, t, r, b;
    getContentsMargins(&l, &t, &r, &b);
    // Lays out inside the margins and records whether the row is now stacked.
    arrange(rect.adjusted(l, t, -r, -b), true);
}

void AdaptiveRowLayout::invalidate() {
    // Drops the cached height before Qt's own invalidation, so the next query measures afresh.
    cachedWidth_ = -1;
    QLayout::invalidate();
}

// -------------------------------------------------------------- LabeledField

LabeledField::LabeledField(const QString& title, QWidget* field, Placement placement)
    : title_(new TextView(title)), field_(field), layout_(new AdaptiveRowLayout(this)) {
    // Trailing: the title wraps and the control keeps its width. Filling: the title keeps its
    // width and the control takes the rest. Groups 0 and 1 put the title above the control when
    // stacked.
    const bool trailing = placement == Placement::trailing;
    title_->setLineLimit(0);
    // A filling control takes what the title leaves; a trailing one keeps its
    // width while the title wraps beside it.
    layout_->addWidget(title_, trailing ? AdaptiveRowLayout::Give::wraps : AdaptiveRowLayout::Give::fixed, 0);
    layout_->addWidget(field_, trailing ? AdaptiveRowLayout::Give::fixed : AdaptiveRowLayout::Give::fills, 1);
    // 12 pixels between the title and the control side by side, 6 between the stacked lines.
    layout_->setSpacing(12);
    layout_->setLineSpacing(6);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    environmentChanged();
}

// A text-size change only invalidates, so the next layout pass measures again at the new sizes.
void LabeledField::environmentChanged() { layout_->invalidate(); }

QWidget* formRow(QWidget* leading, QWidget* trailing) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Leading takes the spare width; one with height-for-width is not centred and keeps the row's
    // full height.
    if (leading)
        layout->addWidget(leading, 1, leading->hasHeightForWidth() ? Qt::Alignment() : Qt::AlignVCenter);
    else
        layout->addStretch(1);
    // With no leading widget the stretch above pushes `trailing` to the trailing edge.
    if (trailing) layout->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

LabeledField* formTitledRow(const QString& title, QWidget* control) {
    // A titled row is a LabeledField with trailing placement.
    return new LabeledField(title, control, LabeledField::Placement::trailing);
}

}  // namespace zel
