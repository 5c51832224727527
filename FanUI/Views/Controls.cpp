/*
 * Draws form controls by hand: toggle, stepper, segmented control, pop-up button, text and command
 * fields, slider, spinning progress indicator and tab view. Each control measures itself from the
 * environment's text size through scaled and fanFont, and its environmentChanged measures again
 * and repaints. Screen reader support goes through one factory installed with Qt. That factory
 * tries a static list of factories in order, starting with this file's own, which wraps pop-ups,
 * menu pickers, the profile chip, text views and segments in custom accessible interfaces. Pop-up
 * buttons announce their chosen title as a description change, and only when it differs from the
 * last one told. The tab bar switches between full, compact and symbol-only forms as its width
 * changes.
 */
#include "FanUI/Views/Controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFocusEvent>
#include <QFontDatabase>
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
#include <QStyle>
#include <QResizeEvent>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <functional>
#include <cmath>

#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/Buttons.h"
#include "FanUI/Views/ChoiceAccessible.h"
#include "FanUI/Views/Pickers.h"
#include "FanUI/Views/ProfilePicker.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

// ---------------------------------------------------------------- FormToggle

namespace {
// Room kept around the track for the focus ring, so it is never cut.
constexpr double toggleRingGap = 2.5;
// The room on each side of the track is the ring's gap plus the ring's own stroke width.
constexpr double toggleRingRoom = toggleRingGap + focusRingWidth;
}  // namespace

FormToggle::FormToggle(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    // An untitled toggle is exactly its track. A titled toggle stretches across the row and
    // reports height-for-width, so a wrapped title gets the rows it needs.
    QSizePolicy policy(title.isEmpty() ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(!title.isEmpty());
    setSizePolicy(policy);
}

QSizeF FormToggle::trackSize() const {
    const double h = scaled(22, TextStyle::body, ViewEnvironment::of(this).textSize);
    // The track is 22 pixels high at the body style's base size, with a width-to-height ratio of
    // 38:22. At base size that gives 38×22.
    return {h * 38.0 / 22.0, h};
}

void FormToggle::environmentChanged() {
    updateGeometry();
    update();
}

QRectF FormToggle::textRect(double width, double height) const {
    // The text takes the width left of the track, less the ring room and a 12-pixel gap, and never
    // less than 1.
    return QRectF(0, 0, std::max(1.0, width - trackSize().width() - toggleRingRoom - 12), height);
}

QSize FormToggle::sizeHint() const {
    const QSizeF track = trackSize();
    // Untitled, the ring room is kept on both sides of the track. Titled, it is kept only on the
    // right, where the track sits; the title takes the left.
    if (text().isEmpty()) return {ceilInt(track.width() + 2 * toggleRingRoom), ceilInt(track.height() + 2 * toggleRingRoom)};
    const QFontMetricsF fm(fanFont(TextStyle::body, ViewEnvironment::of(this)));
    // The height is the larger of the track or one line of body text, each plus 10.
    return {ceilInt(fm.horizontalAdvance(text()) + 12 + track.width() + toggleRingRoom),
            std::max(ceilInt(track.height() + 10), ceilInt(fm.height() + 10))};
}

QSize FormToggle::minimumSizeHint() const {
    const QSizeF track = trackSize();
    if (text().isEmpty()) return sizeHint();
    // At minimum, a titled toggle keeps 80 pixels for its title, which then wraps.
    return {ceilInt(track.width() + toggleRingRoom + 80), sizeHint().height()};
}

int FormToggle::heightForWidth(int width) const {
    const QFontMetricsF fm(fanFont(TextStyle::body, ViewEnvironment::of(this)));
    // The very tall box keeps the measurement from being cut, so the wrapped height is the full
    // height of the title.
    const QRectF room = textRect(width, 1e6);
    const double textHeight = fm.boundingRect(room, Qt::AlignLeading | Qt::TextWordWrap, text()).height();
    return std::max(sizeHint().height(), ceilInt(textHeight + 10));
}

void FormToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QSizeF size = trackSize();
    if (!text().isEmpty()) {
        p.setFont(fanFont(TextStyle::body, env));
        p.setPen(foreground(isEnabled() ? ForegroundLevel::primary : ForegroundLevel::tertiary, env));
        p.drawText(textRect(width(), height()), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, text());
    }
    // The track is right-aligned, with the ring room to its right, and vertically centred.
    const QRectF track(width() - size.width() - toggleRingRoom, (height() - size.height()) / 2, size.width(),
                       size.height());
    QColor on = resolve(FanDesign::accentPalette(), env);
    QColor off = foreground(ForegroundLevel::tertiary, env);
    if (!isEnabled()) {
        // When disabled, the on colour becomes a fixed 0.4 alpha and the off colour keeps half of
        // its own alpha.
        on.setAlphaF(0.4f);
        off.setAlphaF(off.alphaF() * 0.5f);
    }
    if (isDown()) p.setOpacity(0.85);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, size.height() / 2, size.height() / 2);
    // The knob's inset is 2/22 of the track height, so at a height of 22 it is 2, and the knob is
    // 18.
    const double inset = size.height() * 2 / 22;
    const double knob = size.height() - 2 * inset;
    // The knob sits at the right end when checked and at the left end when not.
    const double x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    // A faint ring keeps the knob apart from a light track. Unavailable on
    // a dark track, a white knob would still read as available: it dims too.
    p.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    p.setBrush(!isEnabled() && env.dark ? QColor(255, 255, 255, 110) : QColor(Qt::white));
    p.drawEllipse(QRectF(x, track.top() + inset, knob, knob));
    if (showsKeyboardFocus(this)) {
        // The ring's radius is the track's half-height plus the gap, so the ring stays concentric
        // with the pill.
        const double r = size.height() / 2 + toggleRingGap;
        p.setBrush(Qt::NoBrush);
        p.setPen(focusRingPen(env));
        p.drawRoundedRect(track.adjusted(-toggleRingGap, -toggleRingGap, toggleRingGap, toggleRingGap), r, r);
    }
}
// ------------------------------------------------------------ FormStepper

namespace {
class StepButton : public QAbstractButton {
public:
    // It is made without a parent; FormStepper's layout adopts it. Auto-repeat makes a held button
    // click again and again, so stepped is emitted for each repeat.
    StepButton(bool up) : up_(up) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(up ? QStringLiteral("Increment") : QStringLiteral("Decrement"));
        setAutoRepeat(true);
    }

    // Grows with the text beside it.
    QSize sizeHint() const override {
        // The button is at least 28 pixels high and grows with the body font's line height plus 8.
        // It is 1.15 times as wide as it is high.
        const double h = std::max(28.0, QFontMetricsF(fanFont(TextStyle::body, ViewEnvironment::of(this))).height() + 8);
        return {ceilInt(h * 1.15), ceilInt(h)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewEnvironment env = ViewEnvironment::of(this);
        QColor fill = foreground(ForegroundLevel::quaternary, env);
        // When pressed, the fill's alpha doubles, capped at full opacity.
        if (isDown()) fill.setAlphaF(std::min(1.0f, fill.alphaF() * 2));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        QPainterPath shape;
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        shape.addRoundedRect(r, 7, 7);
        p.drawPath(shape);
        // The focus ring goes on before the mark, so the mark stays on top.
        if (showsKeyboardFocus(this)) paintFocusRing(p, QRectF(rect()), env, 6.5);
        const QColor mark = isEnabled() ? foreground(ForegroundLevel::primary, env)
                                        : foreground(ForegroundLevel::tertiary, env);
        p.setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        // Each arm is 18% of the height. The minus is the horizontal stroke; the plus adds the
        // vertical one.
        const double arm = r.height() * 0.18;
        p.drawLine(c + QPointF(-arm, 0), c + QPointF(arm, 0));
        if (up_) p.drawLine(c + QPointF(0, -arm), c + QPointF(0, arm));
    }

private:
    bool up_;
};
}  // namespace

FormStepper::FormStepper(QWidget* parent)
    : QWidget(parent), label_(new TextView), down_(new StepButton(false)), up_(new StepButton(true)) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(2);
    // The label takes all spare width, pushing the fixed-size buttons to the right end.
    line->addWidget(label_, 1);
    line->addSpacing(8);
    line->addWidget(down_);
    line->addWidget(up_);
    // The stepper keeps no value of its own. It only reports the direction; the owner changes the
    // value and calls setLimits.
    connect(down_, &QAbstractButton::clicked, this, [this] { emit stepped(false); });
    connect(up_, &QAbstractButton::clicked, this, [this] { emit stepped(true); });
}

void FormStepper::setLabel(const QString& text) {
    label_->setText(text);
    setAccessibleName(text);
}

QString FormStepper::label() const { return label_->text(); }

void FormStepper::setLimits(bool canDecrement, bool canIncrement) {
    // A disabled button stops the auto-repeat at a limit.
    down_->setEnabled(canDecrement);
    up_->setEnabled(canIncrement);
}



// ------------------------------------------------------- segmented control

QAbstractButton* formToggle(std::string_view title) { return new FormToggle(qs(title)); }

SegmentButton::SegmentButton(const QString& title) {
    // Installing the kit's factory here makes sure the segment is heard through ChoiceAccessible.
    installKitAccessibility();
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SegmentButton::sizeHint() const {
    // Measured in the chosen segment's heavier weight, so choosing it never
    // cuts its title.
    const QFontMetricsF fm(fanFont(TextStyle::callout, ViewEnvironment::of(this), QFont::DemiBold));
    // The width is the title plus 20, and the height is at least 28.
    return {ceilInt(fm.horizontalAdvance(text()) + 20), std::max(28, ceilInt(fm.height() + 10))};
}

// The track shares its room among the segments; none may get less than its
// title needs.
QSize SegmentButton::minimumSizeHint() const { return sizeHint(); }

void SegmentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    // Only the chosen segment gets a plate: the tertiary foreground when dark, the surface colour
    // when light, with a quaternary hairline.
    if (isChecked()) {
        p.setPen(QPen(foreground(ForegroundLevel::quaternary, env), 0.5));
        p.setBrush(env.dark ? foreground(ForegroundLevel::tertiary, env) : toQColor(FanDesign::surface(env.appearance())));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    if (showsKeyboardFocus(this)) paintFocusRing(p, QRectF(rect()), env, 5.5);
    // The chosen title is heavier, which is why sizeHint measures in DemiBold.
    p.setFont(fanFont(TextStyle::callout, env, isChecked() ? QFont::DemiBold : QFont::Normal));
    p.setPen(foreground(ForegroundLevel::primary, env));
    p.drawText(rect(), Qt::AlignCenter, text());
}

void SegmentTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(foreground(ForegroundLevel::quaternary, ViewEnvironment::of(this)));
    // The track's radius of 8, less the layout's 2-pixel margin, matches the segments' radius of
    // 6, so a chosen plate sits concentric in the track.
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace zel

namespace zel {

// ------------------------------------------------------ FanSegmentedControl

FanSegmentedControl::FanSegmentedControl(const std::vector<QString>& titles, QWidget* parent) : QWidget(parent) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* track = new SegmentTrack;
    auto* line = new QHBoxLayout(track);
    line->setContentsMargins(2, 2, 2, 2);
    line->setSpacing(2);
    // The exclusive group checks the clicked segment and unchecks the others.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* segment = new SegmentButton(titles[i]);
        group->addButton(segment);
        line->addWidget(segment, 1);
        segments_.push_back(segment);
        // Each lambda captures its own index, and chosen reports it on a click.
        connect(segment, &QAbstractButton::clicked, this, [this, i] { Q_EMIT chosen(i); });
    }
    outer->addWidget(track);
    // A fixed policy holds the control to the sum of its segments' hints.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FanSegmentedControl::setSelectedIndex(std::optional<std::size_t> index) {
    // Each segment is set to match the given index; with none, no segment is shown as checked.
    for (std::size_t i = 0; i < segments_.size(); ++i) showChecked(segments_[i], index == i);
}

std::optional<std::size_t> FanSegmentedControl::selectedIndex() const {
    // The first checked segment wins; with none checked, the result is empty.
    for (std::size_t i = 0; i < segments_.size(); ++i)
        if (segments_[i]->isChecked()) return i;
    return std::nullopt;
}

// ------------------------------------------------------------ FanPopUpButton


namespace {

// A control that opens a list or a menu of choices: heard as a combo box
// (a field's pop-up or a menu picker, by its label, its value the chosen
// title) or a menu button (the profile chip), which Space, Enter or the
// reader's press opens. Qt names its own pop-up button on Linux by its
// chosen item, leaving the label to a relation not every screen reader
// follows; and Qt's bridge hands a screen reader no value text for a
// combo box, only its name and description: the chosen title is its
// description too (unless it has one of its own), so it is heard with the
// label. Its list is a part of it while it is open; a closed list is no
// part of what shows (Qt would still call its entries showing, at the
// screen's corner).
class OpensChoicesAccessible : public QAccessibleWidget {
public:
    // These callbacks let one interface serve widgets with different ways to read the value, tell
    // whether it is open and open it.
    struct Choices {
        std::function<QString()> value;
        std::function<bool()> open;
        std::function<void()> show;
        // The open list, a widget of its own; none for a menu.
        std::function<QObject*()> list = [] { return nullptr; };
    };
    OpensChoicesAccessible(QWidget* widget, QAccessible::Role role, Choices choices)
        : QAccessibleWidget(widget, role), choices_(std::move(choices)) {}

    QString text(QAccessible::Text t) const override {
        // The value is also given as the description whenever the widget has no description of its
        // own.
        if (t == QAccessible::Value) return choices_.value();
        if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty()) return choices_.value();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        s.expandable = true;
        // expanded follows whether the pop-up is open now, and is read at each query.
        s.expanded = choices_.open();
        return s;
    }
    // While the list callback returns nothing, the control has no children, so a closed list or a
    // menu adds no parts.
    int childCount() const override { return choices_.list() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        QObject* list = choices_.list();
        return index == 0 && list ? QAccessible::queryAccessibleInterface(list) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        QObject* list = choices_.list();
        // Any other child, or any child while the list is closed, is not found.
        return child && list && child->object() == list ? 0 : -1;
    }
    QStringList actionNames() const override {
        // When disabled, only the base actions are offered.
        return widget()->isEnabled() ? QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames()
                                     : QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (widget()->isEnabled() && (action == showMenuAction() || action == pressAction())) {
            // A request made while the list is already open does nothing, and is not passed on to
            // the base.
            if (!choices_.open()) choices_.show();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    Choices choices_;
};


// Qt asks with the class name it reached while walking up the object's class tree. The pop-up
// matches as QComboBox and a segment as QAbstractButton, so each gets the custom interface at that
// level. Returning null lets later factories, and then Qt's own, answer.
QAccessibleInterface* kitAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox")) {
        auto* button = dynamic_cast<FanPopUpButton*>(object);
        if (!button) return nullptr;
        // The callbacks hold a guarded pointer, so once the widget is destroyed they return an
        // empty title, report closed and skip opening.
        QPointer<FanPopUpButton> b(button);
        return new OpensChoicesAccessible(
            button, QAccessible::ComboBox,
            {.value = [b] { return b ? b->chosenTitle() : QString(); },
             .open = [b] { return b && b->isOpen(); },
             .show = [b] { if (b) b->showPopup(); },
             .list = [b]() -> QObject* { return b && b->isOpen() ? b->view() : nullptr; }});
    }
    if (auto* text = qobject_cast<TextView*>(object)) return new QAccessibleWidget(text, QAccessible::StaticText);
    if (auto* picker = qobject_cast<ConfigurationMenuPicker*>(object)) {
        QPointer<ConfigurationMenuPicker> p(picker);
        return new OpensChoicesAccessible(picker, QAccessible::ComboBox,
                                          {.value = [p] { return p ? p->selectedTitle() : QString(); },
                                           .open = [p] { return p && p->isExpanded(); },
                                           .show = [p] { if (p) p->expand(); }});
    }
    if (auto* chip = qobject_cast<FanProfilePicker*>(object)) {
        QPointer<FanProfilePicker> p(chip);
        // Its name already says the profile and its state.
        return new OpensChoicesAccessible(chip, QAccessible::ButtonMenu,
                                          {.value = [] { return QString(); },
                                           .open = [p] { return p && p->isMenuOpen(); },
                                           .show = [p] { if (p) p->popup(); }});
    }
    // A segment is matched only by the QAbstractButton name, so it gets one ChoiceAccessible and
    // not a second one at another level.
    if (auto* segment = dynamic_cast<SegmentButton*>(object); segment && className == QLatin1String("QAbstractButton"))
        return new ChoiceAccessible(segment);
    return nullptr;
}

// The views' factories, the kit's own first; Qt knows only the one that asks them.
std::vector<QAccessible::InterfaceFactory>& viewAccessibleFactories() {
    // This is a function-local static, made on first use with the kit's factory first. Factories
    // added later are appended after it.
    static std::vector<QAccessible::InterfaceFactory> factories{kitAccessibleFactory};
    return factories;
}

QAccessibleInterface* viewsAccessibleFactory(const QString& className, QObject* object) {
    for (const QAccessible::InterfaceFactory factory : viewAccessibleFactories())
        if (QAccessibleInterface* found = factory(className, object)) return found;
    return nullptr;
}

}  // namespace

// Several constructors call this, so any of these controls can bring the chain into use.
void installKitAccessibility() { QAccessible::installFactory(viewsAccessibleFactory); }

void addViewAccessibleFactory(QAccessible::InterfaceFactory factory) {
    installKitAccessibility();
    auto& factories = viewAccessibleFactories();
    // A factory already in the list is not added again.
    if (std::find(factories.begin(), factories.end(), factory) == factories.end()) factories.push_back(factory);
}

FanPopUpButton::FanPopUpButton(QWidget* parent) : QComboBox(parent) {
    installKitAccessibility();
    // The size is adjusted to the contents, and the combo box is sized by this class's own
    // sizeHint.
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Seeding with the current title means a later call with the same title announces nothing.
    toldTitle_ = chosenTitle();
    // The user's choice; a refresh tells its own once its items are in.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { tellChosenTitle(); });
    environmentChanged();
}

// The pop-up counts as open only while its list view exists and is visible.
bool FanPopUpButton::isOpen() const { return view() && view()->isVisible(); }

// With no current item (index −1), the placeholder text is the title.
QString FanPopUpButton::chosenTitle() const { return currentIndex() < 0 ? placeholderText() : currentText(); }

void FanPopUpButton::tellChosenTitle() { zel::tellChosenTitle(this, toldTitle_, chosenTitle()); }

void tellChosenTitle(QWidget* control, QString& told, const QString& title) {
    // told is updated through the reference, so each control keeps its own record of the last
    // title it announced.
    if (title == told) return;
    told = title;
    // Heard as the control's description (its value has no way to a screen
    // reader through Qt's bridge).
    QAccessibleEvent event(control, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void FanPopUpButton::setItems(const std::vector<QString>& titles, const std::vector<QVariant>& values,
                              std::optional<int> selected) {
    // The items are left untouched while the list is open, so the entries do not change under the
    // user.
    if (isOpen()) return;
    // Signals are blocked, so rebuilding and selecting do not trigger the currentIndexChanged
    // announcement; a single announcement follows at the end.
    const QSignalBlocker blocker(this);
    // The list is rebuilt only when a title or value differs. values must have an entry for each
    // title.
    bool same = count() == static_cast<int>(titles.size());
    for (int i = 0; same && i < count(); ++i)
        same = itemText(i) == titles[static_cast<std::size_t>(i)] && itemData(i) == values[static_cast<std::size_t>(i)];
    if (!same) {
        clear();
        for (std::size_t i = 0; i < titles.size(); ++i) addItem(titles[i], values[i]);
    }
    // An empty selection sets the index to −1, which shows the placeholder.
    setCurrentIndex(selected.value_or(-1));
    updateGeometry();
    tellChosenTitle();
}

void FanPopUpButton::showValue(const QVariant& value) {
    if (isOpen()) return;
    {
        const QSignalBlocker blocker(this);
        // findData returns −1 for an unknown value, which leaves the placeholder showing.
        setCurrentIndex(findData(value));
    }
    tellChosenTitle();
}

void FanPopUpButton::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    setFont(fanFont(TextStyle::body, env));
    // The open list uses the body font too, so its rows match the closed face.
    if (view()) view()->setFont(fanFont(TextStyle::body, env));
    updateGeometry();
    update();
}

QSize FanPopUpButton::sizeHint() const {
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QFontMetricsF fm(fanFont(TextStyle::body, env));
    // The width fits the widest of the placeholder and every item. The chevron, a gap and 10
    // pixels of padding on each side are added, so changing the selection never resizes the
    // control.
    double widest = fm.horizontalAdvance(placeholderText());
    for (int i = 0; i < count(); ++i) widest = std::max(widest, fm.horizontalAdvance(itemText(i)));
    const double chevron = SymbolCatalog::sideFor(fanFont(TextStyle::caption, env));
    return {ceilInt(widest + chevron + 10 + 2 * 10), ceilInt(fieldHeight(env))};
}

QSize FanPopUpButton::minimumSizeHint() const {
    const ViewEnvironment env = ViewEnvironment::of(this);
    // At minimum, the control keeps the chevron and 60 pixels for the text, which is then elided.
    return {ceilInt(SymbolCatalog::sideFor(fanFont(TextStyle::caption, env)) + 60), ceilInt(fieldHeight(env))};
}

void FanPopUpButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ViewEnvironment env = ViewEnvironment::of(this);
    // The face is fieldHeight tall and centred vertically in whatever height the layout gives.
    const QRectF face = QRectF(rect()).adjusted(0, (height() - fieldHeight(env)) / 2, 0, -(height() - fieldHeight(env)) / 2);
    // The focus ring is suppressed while the list is open.
    paintFieldFace(p, face, env, showsKeyboardFocus(this) && !isOpen(), isEnabled());
    const QFont captionFont = fanFont(TextStyle::caption, env, QFont::DemiBold);
    const double chevron = SymbolCatalog::sideFor(captionFont);
    const QColor ink = foreground(isEnabled() ? ForegroundLevel::primary : ForegroundLevel::tertiary, env);
    p.drawPixmap(QPointF(face.right() - 10 - chevron, face.center().y() - chevron / 2),
                 SymbolCatalog::pixmap("chevron.down", chevron,
                                       foreground(isEnabled() ? ForegroundLevel::secondary : ForegroundLevel::tertiary, env),
                                       pixelRatio(p)));
    const QFont font = fanFont(TextStyle::body, env);
    const bool empty = currentIndex() < 0;
    p.setFont(font);
    p.setPen(empty ? foreground(ForegroundLevel::tertiary, env) : ink);
    // The text sits 10 pixels from the left and stops 8 pixels short of the chevron.
    const QRectF textRect = face.adjusted(10, 0, -(10 + chevron + 8), 0);
    p.drawText(textRect, Qt::AlignLeading | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(empty ? placeholderText() : currentText(), Qt::ElideRight,
                                              textRect.width()));
}

void FanPopUpButton::showPopup() {
    // The fonts are refreshed before opening, so the list shows the current text size.
    environmentChanged();
    // The list is heard by the pop-up's label.
    if (view()) view()->setAccessibleName(accessibleName());
    QComboBox::showPopup();
    // The list takes the focus as it opens, on the chosen item, which Qt
    // tells only once the item under the focus changes: told here, so the
    // chosen title is heard first, not only the next one after a key.
    const int row = currentIndex();
    // Nothing is told when the list failed to open, when nothing is chosen, or when the list did
    // not take focus.
    if (!isOpen() || row < 0 || !view()->hasFocus()) return;
    QAccessibleEvent event(view(), QAccessible::Focus);
    event.setChild(row);  // a list's part is its row, as Qt's own focus events name it
    QAccessible::updateAccessibility(&event);
}

void FanPopUpButton::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Tab belongs to the window (its tabs), not to the search by typing.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && (event->modifiers() & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}

// -------------------------------------------------------------- FanTextField

FanTextField::FanTextField(double baseWidth, QWidget* parent) : QLineEdit(parent), baseWidth_(baseWidth) {
    // The native frame is off; paintEvent draws the field's face itself.
    setFrame(false);
    environmentChanged();
}

void FanTextField::setBaseWidth(double baseWidth) {
    baseWidth_ = baseWidth;
    environmentChanged();
}

void FanTextField::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    setFont(fanFont(TextStyle::body, env));
    QPalette palette = this->palette();
    // A transparent base lets the painted face show through the line edit's own painting.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, foreground(ForegroundLevel::primary, env));
    palette.setColor(QPalette::PlaceholderText, foreground(ForegroundLevel::tertiary, env));
    palette.setColor(QPalette::Highlight, resolve(FanDesign::accentPalette(), env, 0.35));
    palette.setColor(QPalette::HighlightedText, foreground(ForegroundLevel::primary, env));
    setPalette(palette);
    // The vertical margins centre one text line in fieldHeight. For example, a field 28 high with
    // a font line of 17 gives ceil(5.5) − 1 = 5 pixels above and below.
    const int vertical = std::max(0, ceilInt((fieldHeight(env) - QFontMetricsF(font()).height()) / 2) - 1);
    setTextMargins(8, vertical, 8, vertical);
    // A positive base width fixes the width, scaled by the text size; 0 leaves the width to the
    // size policy.
    if (baseWidth_ > 0) setFixedWidth(ceilInt(scaled(baseWidth_, TextStyle::body, env.textSize)));
    updateGeometry();
    update();
}

void FanTextField::setFaceless(bool faceless) {
    // A faceless field draws no face or ring; its parent draws both.
    faceless_ = faceless;
    update();
}

void FanTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The box around a faceless field draws its ring.
    if (faceless_ && parentWidget()) parentWidget()->update();
}

void FanTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (faceless_ && parentWidget()) parentWidget()->update();
}

void FanTextField::paintEvent(QPaintEvent* event) {
    // The face is drawn first; QLineEdit then paints the text and cursor over it.
    if (!faceless_) {
        QPainter p(this);
        // A read-only field rings only when the keyboard reached it, as buttons do.
        const bool ring = isReadOnly() ? showsKeyboardFocus(this) : hasFocus();
        paintFieldFace(p, QRectF(rect()), ViewEnvironment::of(this), ring, isEnabled());
    }
    QLineEdit::paintEvent(event);
}

// -------------------------------------------------------------- CommandField

CommandField::CommandField(const QString& command, QWidget* parent) : FanTextField(0, parent) {
    // A base width of 0 leaves the field's width free for the size policy.
    setObjectName(QStringLiteral("commandField"));
    setReadOnly(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCommand(command);
    // The base constructor's environmentChanged call cannot reach this override, because virtual
    // calls in a base constructor dispatch to the base. Calling it again here applies the
    // monospace font.
    environmentChanged();
}

void CommandField::setCommand(const QString& command) {
    if (text() != command) setText(command);
    // The name stays "Command" and the command itself is the description.
    setAccessibleName(QStringLiteral("Command"));
    setAccessibleDescription(command);
    // Its start in sight, where the command's name is.
    setCursorPosition(0);
    updateGeometry();
}

QSize CommandField::sizeHint() const {
    const QMargins m = textMargins();
    // The hint fits the whole command, plus the text margins and 8 pixels.
    return {ceilInt(QFontMetricsF(font()).horizontalAdvance(text())) + m.left() + m.right() + 8,
            FanTextField::sizeHint().height()};
}

// A form row stacks before the command would scroll much: the field asks
// for most of its width, the rest scrolls sideways.
QSize CommandField::minimumSizeHint() const {
    // When the command is shorter than 320, its whole width is the minimum.
    return {std::min(sizeHint().width(), 320), FanTextField::sizeHint().height()};
}

void CommandField::environmentChanged() {
    // The base sets the colours, margins and width first; the font is then replaced.
    FanTextField::environmentChanged();
    const QFont base = fanFont(TextStyle::callout, ViewEnvironment::of(this));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setStyleHint(QFont::Monospace);
    // The monospace font takes the callout size in whichever unit that font defines it, pixels or
    // points.
    if (base.pixelSize() > 0)
        mono.setPixelSize(base.pixelSize());
    else
        mono.setPointSizeF(base.pointSizeF());
    setFont(mono);
    updateGeometry();
}

// ----------------------------------------------------------------- FanSlider

FanSlider::FanSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The knob is 18 pixels at the body style's base size and scales with the text size.
double FanSlider::knobSide() const { return scaled(18, TextStyle::body, ViewEnvironment::of(this).textSize); }

namespace {
// The focus ring stands this far around the knob; the knob's travel stops
// that far from either end, so the ring is whole at the minimum and the
// maximum too.
constexpr double knobRingGap = 2.5;
constexpr double knobRingRoom = knobRingGap + focusRingWidth;
}  // namespace

// The preferred width is a fixed 160; the height fits the knob plus 8.
QSize FanSlider::sizeHint() const { return {160, ceilInt(knobSide() + 8)}; }
// At minimum, the slider leaves room for three knobs plus the ring room at both ends.
QSize FanSlider::minimumSizeHint() const { return {ceilInt(knobSide() * 3 + 2 * knobRingRoom), ceilInt(knobSide() + 8)}; }

void FanSlider::environmentChanged() {
    updateGeometry();
    update();
}

int FanSlider::valueAt(double x) const {
    const double knob = knobSide();
    // The knob's centre travels from ringRoom + knob/2 to width − ringRoom − knob/2. The span is
    // at least 1, so a narrow slider does not divide by zero.
    const double span = std::max(1.0, width() - knob - 2 * knobRingRoom);
    // The value is mapped so the knob's centre lands under the pointer. For example, x = ringRoom
    // + knob/2 maps to position 0, the minimum, or the maximum when the appearance is inverted.
    return QStyle::sliderValueFromPosition(minimum(), maximum(),
                                           static_cast<int>(std::lround(x - knobRingRoom - knob / 2)),
                                           static_cast<int>(span), invertedAppearance());
}

void FanSlider::mousePressEvent(QMouseEvent* event) {
    // A left press on a non-empty range jumps the knob to the pointer. Other buttons, or a range
    // whose minimum equals its maximum, get the base behaviour.
    if (event->button() != Qt::LeftButton || maximum() == minimum()) return QSlider::mousePressEvent(event);
    event->accept();
    setSliderDown(true);
    setSliderPosition(valueAt(event->position().x()));
    // The jump is triggered as a slider move, so it is treated the same as a drag step.
    triggerAction(QAbstractSlider::SliderMove);
}

void FanSlider::mouseMoveEvent(QMouseEvent* event) {
    // Moves are handled here only while the knob is held down.
    if (!isSliderDown()) return QSlider::mouseMoveEvent(event);
    event->accept();
    setSliderPosition(valueAt(event->position().x()));
    triggerAction(QAbstractSlider::SliderMove);
}

void FanSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!isSliderDown()) return QSlider::mouseReleaseEvent(event);
    event->accept();
    // Releasing clears the down state, which ends the drag.
    setSliderDown(false);
}

void FanSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const double knob = knobSide();
    // The track is a quarter of the knob's size divided by 4.5, and never thinner than 4.
    const double thickness = std::max(4.0, knob / 4.5);
    const double mid = height() / 2.0;
    const double travel = std::max(0.0, width() - knob - 2 * knobRingRoom);
    const QRectF track(knobRingRoom + knob / 2, mid - thickness / 2, travel, thickness);
    const double span = std::max(1.0, travel);
    // x is the knob's left edge, matching the mapping in valueAt.
    const double x = knobRingRoom + QStyle::sliderPositionFromValue(minimum(), maximum(), sliderPosition(),
                                                                    static_cast<int>(span), invertedAppearance());
    p.setPen(Qt::NoPen);
    p.setBrush(foreground(ForegroundLevel::quaternary, env));
    p.drawRoundedRect(track, thickness / 2, thickness / 2);
    QColor accent = resolve(FanDesign::accentPalette(), env);
    if (!isEnabled()) accent = foreground(ForegroundLevel::tertiary, env);
    p.setBrush(accent);
    // The filled part runs from the track's start to under the knob's centre. It is at least one
    // thickness long, so a rounded stub shows at the minimum.
    p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(thickness, x - knobRingRoom), thickness),
                      thickness / 2, thickness / 2);
    const QRectF knobRect(x, mid - knob / 2, knob, knob);
    // A soft shadow under the knob, then the knob with a hairline.
    p.setBrush(QColor(0, 0, 0, env.dark ? 70 : 35));
    // The shadow is offset 0.75 down and grown by half a pixel, darker on dark backgrounds.
    p.drawEllipse(knobRect.translated(0, 0.75).adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(235, 235, 235));
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.drawEllipse(knobRect);
    if (showsKeyboardFocus(this)) {
        p.setBrush(Qt::NoBrush);
        p.setPen(focusRingPen(env));
        p.drawEllipse(knobRect.adjusted(-knobRingGap, -knobRingGap, knobRingGap, knobRingGap));
    }
}

// ------------------------------------------------------ FanProgressIndicator

FanProgressIndicator::FanProgressIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("In progress"));
    // Each 80-millisecond tick turns the arc 30 degrees, so a full turn is 12 ticks, about 0.96
    // seconds.
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

QSize FanProgressIndicator::sizeHint() const {
    const int side = ceilInt(scaled(14, TextStyle::body, ViewEnvironment::of(this).textSize));
    return {side, side};
}

void FanProgressIndicator::environmentChanged() {
    updateGeometry();
    update();
}

bool FanProgressIndicator::isTurning() const { return timer_->isActive(); }

// The timer runs only while the widget is shown, so a hidden indicator does no work.
void FanProgressIndicator::showEvent(QShowEvent*) { timer_->start(); }
void FanProgressIndicator::hideEvent(QHideEvent*) { timer_->stop(); }

void FanProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    // The stroke is a seventh of the smaller side, at least 2. At side 14 it is 2, and the
    // circle's box is 11.
    const double line = std::max(2.0, std::min(width(), height()) / 7.0);
    const double side = std::min(width(), height()) - line - 1;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(QPen(foreground(ForegroundLevel::quaternary, env), line));
    p.drawEllipse(box);
    p.setPen(QPen(foreground(ForegroundLevel::secondary, env), line, Qt::SolidLine, Qt::RoundCap));
    // The 100-degree arc starts at −angle_, so growing angles move it clockwise.
    p.drawArc(box, -angle_ * 16, 100 * 16);
}

// ---------------------------------------------------------------- FanTabView

namespace {

// Symbol-over-title tabs in the environment's colours; the chosen tab sits
// on a raised plate and takes the accent. When the titles cannot all fit
// the bar's width (large text, a narrow window), the bar changes its form
// rather than hiding tabs: symbols only, the chosen tab with its title
// beside its symbol; every tab keeps its title as its tooltip.
class FanTabBar : public QTabBar {
public:
    explicit FanTabBar(QWidget* parent = nullptr) : QTabBar(parent) {
        setDrawBase(false);
        // Expanding spreads the tabs across the bar's width; without scroll buttons or eliding,
        // the form switch in chooseForm has to make them fit.
        setExpanding(true);
        setUsesScrollButtons(false);
        setElideMode(Qt::ElideNone);
        setCursor(Qt::PointingHandCursor);
        connect(this, &QTabBar::currentChanged, this, [this] {
            // The chosen tab's width differs in the compact form.
            if (compact_) {
                // The form is chosen again against the last width given, because a new chosen
                // tab's title changes whether it fits.
                chooseForm(available_);
                relayout();
            }
        });
    }

    bool compact() const { return compact_; }

    // Picks the form for `available` width; lays the tabs out again when it
    // changes. Narrower still than the compact form, the chosen tab drops
    // its title too.
    void chooseForm(int available) {
        available_ = available;
        double full = 0;
        for (int i = 0; i < count(); ++i) full += fullSize(i).width();
        // The compact form is used only when there are tabs, a width is known, and the full tabs'
        // total width exceeds it.
        const bool compact = count() > 0 && available > 0 && full > available;
        // In compact form, each tab needs symbol + 20, and the chosen title adds 6 + text + 4. For
        // example, five tabs with a 20-pixel symbol need 200, and a 50-pixel title adds 60. At 250
        // the chosen tab keeps its title; at 240 it drops it.
        const double symbols = count() * (symbolSide() + 20);
        const double chosenTitle = currentIndex() >= 0
                                       ? 6 + QFontMetricsF(titleFont()).horizontalAdvance(tabText(currentIndex())) + 4
                                       : 0;
        const bool titled = !compact || symbols + chosenTitle <= available;
        for (int i = 0; i < count(); ++i)
            if (tabToolTip(i) != tabText(i)) setTabToolTip(i, tabText(i));
        // Nothing is laid out again unless the form actually changed.
        if (compact == compact_ && titled == titledChosen_) return;
        compact_ = compact;
        titledChosen_ = titled;
        relayout();
    }

protected:
    QFont titleFont() const { return fanFont(TextStyle::caption, ViewEnvironment::of(this), QFont::Medium); }
    double symbolSide() const { return SymbolCatalog::sideFor(fanFont(TextStyle::title3, ViewEnvironment::of(this))); }

    QSizeF fullSize(int index) const {
        const QFontMetricsF fm(titleFont());
        const double symbol = symbolSide();
        // A full tab is at least as wide as its title plus 20, or the symbol plus 28. Its height
        // stacks the symbol and one title line, plus 18.
        return {std::max(fm.horizontalAdvance(tabText(index)) + 20, symbol + 28), symbol + fm.height() + 18};
    }

    QSize tabSizeHint(int index) const override {
        if (!compact_) {
            const QSizeF s = fullSize(index);
            return {ceilInt(s.width()), ceilInt(s.height())};
        }
        const QFontMetricsF fm(titleFont());
        const double symbol = symbolSide();
        const double height = std::max(symbol, fm.height()) + 18;
        // The chosen titled tab is symbol + 6 + title + 24, the same total that chooseForm tested
        // against the width.
        const double width = index == currentIndex() && titledChosen_
                                 ? symbol + 6 + fm.horizontalAdvance(tabText(index)) + 24
                                 : symbol + 20;
        return {ceilInt(width), ceilInt(height)};
    }
    // The minimum equals the hint, so the bar never squeezes a tab below what its form needs.
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewEnvironment env = ViewEnvironment::of(this);
        const QFont font = titleFont();
        const QFontMetricsF fm(font);
        const double symbol = symbolSide();
        for (int i = 0; i < count(); ++i) {
            // Tabs are inset 3 pixels sideways and 4 vertically, so the plates do not touch.
            const QRectF r = QRectF(tabRect(i)).adjusted(3, 4, -3, -4);
            const bool chosen = i == currentIndex();
            if (chosen) {
                QColor plate = foreground(ForegroundLevel::quaternary, env);
                plate.setAlphaF(plate.alphaF() * 0.9f);
                p.setPen(Qt::NoPen);
                p.setBrush(plate);
                p.drawRoundedRect(r, 8, 8);
            }
            const QColor ink = chosen ? resolve(FanDesign::accentPalette(), env)
                                      : foreground(isTabEnabled(i) ? ForegroundLevel::secondary : ForegroundLevel::tertiary, env);
            // The symbol's name is the tab's data, set by setTabSymbol; a tab without one draws no
            // symbol.
            const std::string name = tabData(i).toString().toStdString();
            p.setFont(font);
            if (compact_) {
                const bool titled = chosen && titledChosen_;
                const double titleWidth = titled ? 6 + fm.horizontalAdvance(tabText(i)) : 0;
                // The symbol and the optional title are centred as one group.
                const double left = r.center().x() - (symbol + titleWidth) / 2;
                if (!name.empty())
                    p.drawPixmap(QPointF(left, r.center().y() - symbol / 2),
                                 SymbolCatalog::pixmap(name, symbol, ink, pixelRatio(p)));
                if (titled) {
                    p.setPen(ink);
                    p.drawText(QRectF(left + symbol + 6, r.top(), titleWidth, r.height()),
                               Qt::AlignLeft | Qt::AlignVCenter, tabText(i));
                }
            } else {
                // In full form, the symbol stands 2 pixels above the title, with the pair centred
                // vertically.
                const double top = r.center().y() - (symbol + 2 + fm.height()) / 2;
                if (!name.empty())
                    p.drawPixmap(QPointF(r.center().x() - symbol / 2, top),
                                 SymbolCatalog::pixmap(name, symbol, ink, pixelRatio(p)));
                p.setPen(chosen ? ink : foreground(ForegroundLevel::primary, env));
                p.drawText(QRectF(r.left(), top + symbol + 2, r.width(), fm.height()), Qt::AlignCenter, tabText(i));
            }
            if (showsKeyboardFocus(this) && chosen) {
                p.setBrush(Qt::NoBrush);
                p.setPen(focusRingPen(env));
                p.drawRoundedRect(r.adjusted(-1, -1, 1, 1), 9, 9);
            }
        }
        // A hairline between the bar and the pages, in the foreground's
        // faintest level so it never glares in dark mode.
        p.setPen(QPen(foreground(ForegroundLevel::quaternary, env), 1));
        // The line sits half a pixel up, so a 1-pixel pen covers exactly the bottom row.
        p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }

private:
    // The bar measures its tabs again only when told that a tab changed.
    void relayout() {
        // Setting the same text again on the first tab is what triggers that re-measure.
        if (count() > 0) setTabText(0, tabText(0));
        updateGeometry();
        update();
    }

    bool compact_ = false;
    bool titledChosen_ = true;
    int available_ = 0;
};

}  // namespace

FanTabView::FanTabView(QWidget* parent) : QTabWidget(parent) {
    // The custom bar is set before any tab is added, so every tab is measured by it.
    setTabBar(new FanTabBar);
    setDocumentMode(true);
    // The keyboard, brought to a page by its tab (Ctrl+Tab), lands on the
    // page's first stop, or where it was; never on a button that destroys
    // something, where a Space too many would do it: on the page's next
    // stop, or the one before where it is the last.
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* page = widget(index);
        const auto destroys = [](QWidget* w) {
            auto* button = qobject_cast<FanButton*>(w);
            return button && button->isDestructiveRole();
        };
        QWidget* focused = QApplication::focusWidget();
        // Nothing happens unless the focus has landed on a destructive FanButton inside the newly
        // shown page.
        if (!page || !focused || !destroys(focused) || !page->isAncestorOf(focused)) return;
        const auto safe = [&](QWidget* w) {
            return page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
                   !w->focusProxy() && !destroys(w);
        };
        // The focus chain is walked forward first and then backward, each walk stopping when it
        // returns to the focused widget. If no safe stop exists, the focus stays where it is.
        for (auto step : {&QWidget::nextInFocusChain, &QWidget::previousInFocusChain})
            for (QWidget* w = (focused->*step)(); w && w != focused; w = (w->*step)())
                if (safe(w)) {
                    w->setFocus(Qt::TabFocusReason);
                    return;
                }
    });
}

void FanTabView::setTabSymbol(int index, std::string symbol) {
    // The symbol's name is stored as the tab's data, where the bar's paintEvent reads it.
    tabBar()->setTabData(index, QString::fromStdString(symbol));
    tabBar()->update();
}

// The cast relies on the bar installed in the constructor being a FanTabBar.
bool FanTabView::isCompact() const { return static_cast<const FanTabBar*>(tabBar())->compact(); }

void FanTabView::resizeEvent(QResizeEvent* event) {
    // The form is chosen for the new width before the base lays out the bar.
    static_cast<FanTabBar*>(tabBar())->chooseForm(event->size().width());
    QTabWidget::resizeEvent(event);
}

void FanTabView::tabInserted(int index) {
    QTabWidget::tabInserted(index);
    // The form is chosen again after the base has added the tab, so the new tab is counted.
    static_cast<FanTabBar*>(tabBar())->chooseForm(width());
}

void FanTabView::environmentChanged() {
    static_cast<FanTabBar*>(tabBar())->chooseForm(width());
    tabBar()->updateGeometry();
    tabBar()->update();
    // The bar's height follows the text size; the tab widget caches it.
    QEvent relayout(QEvent::StyleChange);
    QApplication::sendEvent(this, &relayout);
}

}  // namespace zel
