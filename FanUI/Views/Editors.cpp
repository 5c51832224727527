/*
 * Holds the form widgets of the fan configuration editor: shared helpers and controls, the curve
 * chart, forms for a curve, a rule list, the cooling setup and a profile, and the profile
 * indicator and picker. Each form is an EditorView whose controls write through model bindings and
 * then call changed, which runs refresh and emits edited. A nested form's edited is wired to its
 * parent's changed, so a write anywhere refreshes each form up the chain. refresh shows values
 * under QSignalBlocker so showing never writes back. Row lists follow the model by position,
 * except the cooling curve rows, which are rebuilt.
 */
#include "FanUI/Views/Editors.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "FanUI/Core/FanReadingText.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

// The length is passed explicitly, so the view needs no terminating null and embedded nulls are
// kept.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// Rounds up so a size never cuts text by a fraction of a pixel: 20.2 becomes 21.
int ceilInt(double v) { return static_cast<int>(std::ceil(v)); }
// Falls back to a ratio of 1 when the painter has no device.
double pixelRatio(QPainter& p) { return p.device() ? p.device()->devicePixelRatioF() : 1.0; }

TextView* note(std::string_view text, TextStyle style = TextStyle::caption) {
    auto* t = new TextView(qs(text), style);
    t->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    return t;
}

// A nullptr entry becomes a stretch of 1, so {title, nullptr, value} pushes the value to the right
// edge. The optional out receives the layout so a caller can set spacing or stretch afterwards.
QWidget* hbox(std::initializer_list<QWidget*> children, QBoxLayout** out = nullptr) {
    auto* box = new QWidget;
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : children) {
        if (w)
            line->addWidget(w);
        else
            line->addStretch(1);
    }
    if (out) *out = line;
    return box;
}

// A number field whose width follows the text size.
class ScaledField : public QLineEdit, public EnvironmentAware {
public:
    // environmentChanged runs once in the constructor to set the first width, and again when
    // joinEnvironment or an environment change reaches the field.
    explicit ScaledField(double baseWidth) : baseWidth_(baseWidth) { environmentChanged(); }
    void environmentChanged() override {
        // A base width of 0 leaves the width to the layout; otherwise the width scales with the
        // body text size and is rounded up.
        if (baseWidth_ > 0)
            setFixedWidth(ceilInt(scaled(baseWidth_, TextStyle::body, ViewEnvironment::of(this).textSize)));
    }

private:
    double baseWidth_;
};

QLineEdit* numberField(const QString& accessibleName, double baseWidth = 0) {
    auto* field = new ScaledField(baseWidth);
    field->setAccessibleName(accessibleName);
    fanNumberField(field);
    return field;
}

// Shows a number in a field unless the user is typing in it.
void showNumber(QLineEdit* field, const std::string& text) {
    // A focused field that has been typed in is left alone, so a refresh caused by another control
    // does not overwrite the typing. The blocker keeps setText from firing text signals, and
    // clearing the modified flag keeps the shown value from being written back when editing
    // finishes.
    if (field->hasFocus() && field->isModified()) return;
    const QSignalBlocker blocker(field);
    field->setText(qs(text));
    field->setModified(false);
}

// Writes a typed number when editing finishes; text that is no number is
// put back to the stored value.
void onNumberEdited(QLineEdit* field, QObject* context, std::function<void(double)> write,
                    std::function<void()> restore) {
    // An untouched field writes nothing. The flag is cleared before restore, so the refresh that
    // follows can overwrite bad text even while the field still has focus, since showNumber skips
    // only modified fields. With "12a", parseDecimal gives none and the stored value comes back.
    QObject::connect(field, &QLineEdit::editingFinished, context, [field, write, restore] {
        if (!field->isModified()) return;
        field->setModified(false);
        if (auto value = parseDecimal(field->text().toStdString()))
            write(*value);
        else
            restore();
    });
}

void showText(QLineEdit* field, const std::string& text) {
    // The same rule as showNumber: typing in a focused field is never overwritten.
    if (field->hasFocus() && field->isModified()) return;
    const QSignalBlocker blocker(field);
    field->setText(qs(text));
    field->setModified(false);
}

void showChecked(QAbstractButton* toggle, bool on) {
    // Blocked, so showing the stored state never emits toggled and cannot start a write.
    const QSignalBlocker blocker(toggle);
    toggle->setChecked(on);
}


// A title and a field beside it, or above it at large text sizes.
class LabeledField : public QWidget, public EnvironmentAware {
public:
    LabeledField(const QString& title, QWidget* field) : title_(new TextView(title)), field_(field) {
        layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->addWidget(title_);
        layout_->addWidget(field_, 1);
        environmentChanged();
    }
    void environmentChanged() override {
        // Whether to stack is decided by the text size alone. Side by side, the title keeps one
        // line and a fixed width while the field stretches; stacked, the title's line limit is 0
        // and its width is preferred, with 6 pixels of spacing instead of 12.
        const bool stacked = ConfigurationFieldLayout::stacks(ViewEnvironment::of(this).textSize);
        layout_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        layout_->setSpacing(stacked ? 6 : 12);
        title_->setLineLimit(stacked ? 0 : 1);
        title_->setSizePolicy(stacked ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

private:
    TextView* title_;
    QWidget* field_;
    QBoxLayout* layout_;
};

QIcon symbolIcon(const std::string& name, const QWidget* context) {
    const ViewEnvironment env = ViewEnvironment::of(context);
    const QColor colour = foreground(ForegroundLevel::primary, env);
    // A 16-pixel pixmap in the primary foreground, drawn at a fixed ratio of 2 rather than the
    // screen's.
    return QIcon(SymbolCatalog::pixmap(name, 16, colour, 2.0));
}

// A pull-down button of the forms: "plus" and a title in the accent over
// the full width, opening its menu under it.
FormActionButton* menuButton(const QString& title, QMenu* menu) {
    auto* button = new FormActionButton(title, "plus");
    // The menu opens at the button's bottom-left corner mapped to global coordinates; with the
    // menu as context, the connection ends when the menu is destroyed.
    QObject::connect(button, &QAbstractButton::clicked, menu,
                     [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
    return button;
}

// New rows take the environment of the form they join; it is inherited,
// not pinned on them, so a later change of the form's environment reaches
// them too.
void joinEnvironment(QWidget* root) {
    // The root is included with all its descendants, and each one that is EnvironmentAware is told
    // once, so rows added after the form was built pick up its current environment.
    std::vector<QWidget*> all{root};
    for (QWidget* child : root->findChildren<QWidget*>()) all.push_back(child);
    for (QWidget* w : all)
        if (auto* aware = dynamic_cast<EnvironmentAware*>(w)) aware->environmentChanged();
}

template <class T>
void dropWidget(T* w) {
    // A null widget is ignored. Hiding and unparenting take it off screen and out of its parent's
    // children at once, while deleteLater defers deletion. A remove button's own click handler can
    // drop the row holding it, and that button must outlive the running slot.
    if (!w) return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

// One choice of a segmented control; the chosen one is raised on the track.
class SegmentButton : public QAbstractButton {
public:
    // Checkable, so a QButtonGroup holding these keeps only one chosen.
    explicit SegmentButton(const QString& title) {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF fm(fanFont(TextStyle::callout, ViewEnvironment::of(this)));
        // The text width plus 20 pixels of padding, and at least 28 pixels high.
        return {ceilInt(fm.horizontalAdvance(text()) + 20), std::max(28, ceilInt(fm.height() + 10))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewEnvironment env = ViewEnvironment::of(this);
        // Only the checked segment draws its raised rounded rectangle: tertiary foreground in dark
        // appearance, the surface colour otherwise. The others show the track behind them.
        if (isChecked()) {
            p.setPen(QPen(foreground(ForegroundLevel::quaternary, env), 0.5));
            p.setBrush(env.dark ? foreground(ForegroundLevel::tertiary, env) : toQColor(FanDesign::surface(env.appearance())));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        p.setFont(fanFont(TextStyle::callout, env, isChecked() ? QFont::DemiBold : QFont::Normal));
        p.setPen(foreground(ForegroundLevel::primary, env));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

class SegmentTrack : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The rounded quaternary track behind the segments; its corner radius of 8 exceeds the
    // segments' 6 so they sit inside it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(foreground(ForegroundLevel::quaternary, ViewEnvironment::of(this)));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

QAbstractButton* toggle(std::string_view title) { return new FormToggle(qs(title)); }

}  // namespace

// ------------------------------------------------------- FormActionButton

FormActionButton::FormActionButton(const QString& title, std::string symbol, bool destructive, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), destructive_(destructive) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    // Expanding horizontally, so the button spans the form's width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize FormActionButton::sizeHint() const {
    const QFont font = fanFont(TextStyle::body, ViewEnvironment::of(this));
    const QFontMetricsF fm(font);
    // Room for the symbol is its side plus a 6-pixel gap, or nothing without a symbol. With a side
    // of 17 and a text width of 60, the width is 17 + 6 + 60 + 8 = 91; the height is at least 36.
    const double icon = symbol_.empty() ? 0 : SymbolCatalog::sideFor(font) + 6;
    return {ceilInt(icon + fm.horizontalAdvance(text()) + 8), std::max(36, ceilInt(fm.height() + 12))};
}

// The minimum width is capped at 80, so a long title can shrink, and paintEvent elides it.
QSize FormActionButton::minimumSizeHint() const { return {std::min(sizeHint().width(), 80), sizeHint().height()}; }

void FormActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    // Disabled uses the tertiary foreground, a destructive button the critical colour, and any
    // other the accent; pressing keeps 60 % of the alpha.
    QColor colour = !isEnabled() ? foreground(ForegroundLevel::tertiary, env)
                    : destructive_ ? resolve(FanDesign::criticalPalette(), env)
                                   : resolve(FanDesign::accentPalette(), env);
    if (isDown()) colour.setAlphaF(colour.alphaF() * 0.6f);
    const QFont font = fanFont(TextStyle::body, env);
    // Content starts 4 pixels in; the text takes everything right of the symbol and is elided with
    // an ellipsis when it does not fit.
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
    // Focus is shown by a half-opacity accent outline inset by 1 pixel.
    if (hasFocus()) {
        p.setPen(QPen(resolve(FanDesign::accentPalette(), env, 0.5), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

// ------------------------------------------------------------ FormStepper

namespace {
class StepButton : public QAbstractButton {
public:
    StepButton(bool up) : up_(up) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(up ? QStringLiteral("Increment") : QStringLiteral("Decrement"));
        // Auto-repeat makes a held button click again and again, so the stepper keeps stepping.
        setAutoRepeat(true);
    }

    // Grows with the text beside it.
    QSize sizeHint() const override {
        // At least 28 pixels or the body line height plus 8, and 1.15 times as wide: a height of
        // 28 gives 32.2, rounded up to 33.
        const double h = std::max(28.0, QFontMetricsF(fanFont(TextStyle::body, ViewEnvironment::of(this))).height() + 8);
        return {ceilInt(h * 1.15), ceilInt(h)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewEnvironment env = ViewEnvironment::of(this);
        QColor fill = foreground(ForegroundLevel::quaternary, env);
        // Pressing doubles the fill's alpha, capped at 1.
        if (isDown()) fill.setAlphaF(std::min(1.0f, fill.alphaF() * 2));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        QPainterPath shape;
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        shape.addRoundedRect(r, 7, 7);
        p.drawPath(shape);
        const QColor mark = isEnabled() ? foreground(ForegroundLevel::primary, env)
                                        : foreground(ForegroundLevel::tertiary, env);
        p.setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        // The arms are 18 % of the height. Both buttons draw the horizontal bar, and only the up
        // button adds the vertical one, making a plus.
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
    // The label takes the spare width, so the two buttons stay together at the right.
    line->addWidget(label_, 1);
    line->addSpacing(8);
    line->addWidget(down_);
    line->addWidget(up_);
    // A click becomes stepped(false) for down and stepped(true) for up, and auto-repeat on the
    // buttons repeats it.
    connect(down_, &QAbstractButton::clicked, this, [this] { emit stepped(false); });
    connect(up_, &QAbstractButton::clicked, this, [this] { emit stepped(true); });
}

void FormStepper::setLabel(const QString& text) {
    label_->setText(text);
    // The accessible name follows the label, so a screen reader hears the current value.
    setAccessibleName(text);
}

QString FormStepper::label() const { return label_->text(); }

void FormStepper::setLimits(bool canDecrement, bool canIncrement) {
    down_->setEnabled(canDecrement);
    up_->setEnabled(canIncrement);
}

// ------------------------------------------------------------ FormSection

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent), header_(header) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // An empty header adds no title, leaving only the card.
    if (!header.isEmpty()) {
        auto* title = new TextView(header, TextStyle::footnote);
        title->setStyle(TextStyle::footnote, QFont::DemiBold);
        title->setColor(zel::foregroundRole(ForegroundLevel::secondary));
        title->setContentsMargins(4, 0, 0, 0);
        column->addWidget(title);
    }
    auto* card = new FanCard(this, std::nullopt, 12);
    // Rows added through rows() go into the card's content layout.
    rows_ = card->contentLayout();
    rows_->setSpacing(8);
    column->addWidget(card);
}

// ------------------------------------------------------------ curve chart

namespace {
// Room the axis texts take around the plot.
struct ChartMargins {
    double left, top, right, bottom;
};

ChartMargins chartMargins(const ViewEnvironment& env) {
    const QFontMetricsF fm(fanFont(TextStyle::caption, env));
    const double tick = fm.horizontalAdvance(QStringLiteral("100"));
    // The left margin fits the rotated axis title plus the label "100" with two 6-pixel gaps. The
    // right margin is half of "120" plus 2, never under 14. The bottom holds the mark labels and
    // the axis title, each line plus 4 pixels.
    return {fm.height() + 6 + tick + 6, 14, std::max(14.0, fm.horizontalAdvance(QStringLiteral("120")) / 2 + 2),
            fm.height() + 4 + fm.height() + 4};
}
}  // namespace

namespace {
// What assistive technologies see of the chart: the chosen point with its
// label and value, and the increase and decrease actions that step its
// speed by 5 %.
class ChartAccessible : public QAccessibleWidget {
public:
    explicit ChartAccessible(FanCurveChartCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Slider) {}
    QString text(QAccessible::Text t) const override {
        auto* canvas = static_cast<FanCurveChartCanvas*>(widget());
        const auto index = canvas->chartModel().validSelection();
        if (!index) return QAccessibleWidget::text(t);
        const FanCurve c = canvas->chartModel().curve();
        // A valid selection is needed for these texts; Name, Value and Help then describe the
        // chosen point, and other kinds come from the base class.
        switch (t) {
        case QAccessible::Name: return qs(FanCurveChartRules::accessibilityLabel(*index));
        case QAccessible::Value: return qs(FanCurveChartRules::accessibilityValue(c.points[*index]));
        case QAccessible::Help: return qs(FanCurveChartRules::accessibilityHint);
        default: return QAccessibleWidget::text(t);
        }
    }
    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString& name) override {
        auto* canvas = static_cast<FanCurveChartCanvas*>(widget());
        // Increase and decrease step the chosen point through adjustSelected; any other action
        // name goes to QAccessibleWidget.
        if (name == increaseAction() || name == decreaseAction())
            canvas->adjustSelected(name == increaseAction());
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* chartAccessibleFactory(const QString&, QObject* object) {
    // Returns null for objects other than chart canvases, so Qt goes on to its other factories.
    if (auto* canvas = qobject_cast<FanCurveChartCanvas*>(object)) return new ChartAccessible(canvas);
    return nullptr;
}
}  // namespace

void FanCurveChartCanvas::adjustSelected(bool increment) {
    const auto index = model_.validSelection();
    // Without a valid selection there is nothing to step.
    if (!index) return;
    model_.adjust(*index, increment);
    update();
    refreshAccessibility();
    emit changed();
}

FanCurveChartCanvas::FanCurveChartCanvas(FanCurveChartModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    // A function-local static runs installFactory only for the first canvas built; the comma
    // expression gives the static its value, and the void cast keeps the unused variable quiet.
    static const bool factoryInstalled = (QAccessible::installFactory(chartAccessibleFactory), true);
    (void)factoryInstalled;
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(static_cast<int>(FanCurveChartRules::chartHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(qs(FanCurveChartRules::title));
    refreshAccessibility();
}

QSize FanCurveChartCanvas::sizeHint() const { return {320, static_cast<int>(FanCurveChartRules::chartHeight)}; }
QSize FanCurveChartCanvas::minimumSizeHint() const { return {160, static_cast<int>(FanCurveChartRules::chartHeight)}; }

FanCurveChartRules::Plot FanCurveChartCanvas::plot() const {
    const ChartMargins m = chartMargins(ViewEnvironment::of(this));
    const double w = width() - m.left - m.right;
    const double h = height() - m.top - m.bottom;
    // A width or height that is not above zero gives the default Plot, which paintEvent treats as
    // empty.
    if (!(w > 0) || !(h > 0)) return {};
    return {m.left, m.top, w, h};
}

std::optional<QPointF> FanCurveChartCanvas::handleCentre(std::size_t index) const {
    const FanCurve c = model_.curve();
    // An index past the last point, or a point without a place in the plot, has no centre.
    if (index >= c.points.size()) return std::nullopt;
    const auto at = FanCurveChartRules::position(c.points[index], plot());
    if (!at) return std::nullopt;
    return QPointF(at->x, at->y);
}

std::optional<std::size_t> FanCurveChartCanvas::handleAt(QPointF position) const {
    const std::size_t count = model_.curve().points.size();
    // Later handles lie over earlier ones.
    for (std::size_t k = count; k-- > 0;) {
        const auto centre = handleCentre(k);
        if (!centre) continue;
        const double half = FanCurveChartRules::hitSide / 2;
        if (std::abs(position.x() - centre->x()) <= half && std::abs(position.y() - centre->y()) <= half) return k;
    }
    return std::nullopt;
}

void FanCurveChartCanvas::refreshAccessibility() {
    const FanCurve c = model_.curve();
    if (auto index = model_.validSelection()) {
        setAccessibleDescription(qs(FanCurveChartRules::accessibilityLabel(*index) + ": " +
                                    FanCurveChartRules::accessibilityValue(c.points[*index]) + ". " +
                                    std::string(FanCurveChartRules::accessibilityHint)));
    } else {
        setAccessibleDescription(qs(FanCurveChartRules::accessibilityHint));
    }
}

void FanCurveChartCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    const auto handle = handleAt(e->position());
    if (!handle) return QWidget::mousePressEvent(e);
    const QPointF at = e->position();
    pressedAt_ = at;
    // A drag starts only on a handle hit by the left button, and the zero offset applied next
    // updates the model once before any move.
    model_.beginDrag({at.x(), at.y()}, *handle, plot());
    model_.dragChanged({0, 0}, plot());
    update();
    refreshAccessibility();
    emit changed();
}

void FanCurveChartCanvas::mouseMoveEvent(QMouseEvent* e) {
    if (!pressedAt_ || !model_.isDragging()) return QWidget::mouseMoveEvent(e);
    // Offsets are totals from the press position, not steps from the previous event.
    const QPointF moved = e->position() - *pressedAt_;
    const FanCurve before = model_.curve();
    model_.dragChanged({moved.x(), moved.y()}, plot());
    update();
    // changed is emitted only when the move altered the curve.
    if (!(model_.curve() == before)) {
        refreshAccessibility();
        emit changed();
    }
}

void FanCurveChartCanvas::mouseReleaseEvent(QMouseEvent* e) {
    // A release only ends a drag that a press on a handle began.
    if (!pressedAt_) return QWidget::mouseReleaseEvent(e);
    pressedAt_.reset();
    model_.endDrag();
    update();
}

void FanCurveChartCanvas::keyPressEvent(QKeyEvent* e) {
    const std::size_t count = model_.curve().points.size();
    if (count == 0) return QWidget::keyPressEvent(e);
    const auto selected = model_.validSelection();
    switch (e->key()) {
    case Qt::Key_Left:
        // Left stops at the first point, Right at the last; without a valid selection both pick
        // the first. With three points and index 2 chosen, Right gives min(3, 2) = 2.
        model_.select(selected ? (*selected > 0 ? *selected - 1 : 0) : 0);
        break;
    case Qt::Key_Right:
        model_.select(selected ? std::min(*selected + 1, count - 1) : 0);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // With nothing chosen, Up or Down only makes a choice; otherwise Up raises and Down lowers
        // the chosen point's speed.
        if (!selected) {
            model_.select(0);
            break;
        }
        model_.adjust(*selected, e->key() == Qt::Key_Up);
        break;
    default: return QWidget::keyPressEvent(e);
    }
    update();
    refreshAccessibility();
    emit changed();
}

void FanCurveChartCanvas::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // Focus changes only repaint, so the dotted ring around the chosen point appears or goes.
    update();
}

void FanCurveChartCanvas::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

void FanCurveChartCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const FanCurveChartRules::Plot area = plot();
    const QFont font = fanFont(TextStyle::caption, env);
    const QFontMetricsF fm(font);
    p.setFont(font);
    const QColor grid = foreground(ForegroundLevel::quaternary, env);
    const QColor axisText = foreground(ForegroundLevel::secondary, env);
    const QColor accent = resolve(FanDesign::accentPalette(), env);
    // The colours and font are set up first, but nothing at all is drawn when the plot is empty.
    if (area.isEmpty()) return;

    // Grid and marks.
    for (double t : FanCurveChartRules::xMarks) {
        // Each mark is placed by its share of the temperature domain across the plot width.
        const double x = area.x + t / FanCurveChartRules::temperatureDomain * area.width;
        p.setPen(QPen(grid, t == 0 ? 1.0 : 0.8, t == 0 ? Qt::SolidLine : Qt::DashLine));
        p.drawLine(QPointF(x, area.y), QPointF(x, area.y + area.height));
        p.setPen(axisText);
        const QString label = QString::number(t);
        const double w = fm.horizontalAdvance(label);
        p.drawText(QRectF(x - w / 2 - 2, area.y + area.height + 3, w + 4, fm.height()), Qt::AlignCenter, label);
    }
    for (double v : FanCurveChartRules::yMarks) {
        // The speed share is taken from 1 because screen y grows downward: 0 % lies on the bottom
        // edge.
        const double y = area.y + (1 - v / FanCurveChartRules::percentDomain) * area.height;
        p.setPen(QPen(grid, v == 0 ? 1.0 : 0.8, v == 0 ? Qt::SolidLine : Qt::DashLine));
        p.drawLine(QPointF(area.x, y), QPointF(area.x + area.width, y));
        p.setPen(axisText);
        const QString label = QString::number(v);
        p.drawText(QRectF(area.x - 6 - fm.horizontalAdvance(QStringLiteral("100")), y - fm.height() / 2,
                          fm.horizontalAdvance(QStringLiteral("100")), fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    // Axis titles: under the marks, and turned along the speed axis.
    p.setPen(axisText);
    p.drawText(QRectF(area.x, area.y + area.height + 3 + fm.height() + 2, area.width, fm.height()), Qt::AlignCenter,
               qs(FanCurveChartRules::xAxisLabel));
    p.save();
    // Moved to x = 2 at the plot's vertical middle and turned -90 degrees, so the speed title
    // reads bottom to top, centred along the axis.
    p.translate(2, area.y + area.height / 2);
    p.rotate(-90);
    p.drawText(QRectF(-area.height / 2, 0, area.height, fm.height()), Qt::AlignCenter,
               qs(FanCurveChartRules::yAxisLabel));
    p.restore();

    const FanCurve curve = model_.curve();
    std::vector<QPointF> at;
    // centres keeps one entry per point index for matching the selection; at keeps only placed
    // points for the line.
    std::vector<std::optional<QPointF>> centres;
    for (std::size_t i = 0; i < curve.points.size(); ++i) {
        centres.push_back(handleCentre(i));
        if (centres.back()) at.push_back(*centres.back());
    }
    // The line, then the points over it.
    if (at.size() >= 2) {
        QPainterPath line(at.front());
        for (std::size_t i = 1; i < at.size(); ++i) line.lineTo(at[i]);
        p.setPen(QPen(accent, FanCurveChartRules::lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(line);
    }
    // The radius is derived from the symbol's area as sqrt(A / π).
    const double symbolRadius = std::sqrt(FanCurveChartRules::pointSymbolArea / M_PI);
    const auto selected = model_.validSelection();
    for (std::size_t i = 0; i < centres.size(); ++i) {
        if (!centres[i]) continue;
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(*centres[i], symbolRadius, symbolRadius);
        if (selected && *selected == i) {
            const double r = FanCurveChartRules::markerDiameter / 2;
            QColor fill = accent;
            fill.setAlphaF(static_cast<float>(FanCurveChartRules::selectedFillOpacity));
            p.setBrush(fill);
            p.setPen(QPen(accent, FanCurveChartRules::selectedRingWidth));
            p.drawEllipse(*centres[i], r - 1.5, r - 1.5);
            if (hasFocus()) {
                // Where the arrow keys act.
                p.setBrush(Qt::NoBrush);
                // The focus ring around the chosen point is a dotted accent ring at 45 % opacity,
                // 3 pixels outside the marker.
                p.setPen(QPen(resolve(FanDesign::accentPalette(), env, 0.45), 1.5, Qt::DotLine));
                p.drawEllipse(*centres[i], r + 3, r + 3);
            }
        }
    }
}

// model_ must stay declared before canvas_, because the canvas is built with a reference to it.
FanCurveEditorChart::FanCurveEditorChart(Binding<FanCurve> curve, QWidget* parent)
    : EditorView(parent), model_(std::move(curve)), value_(new TextView({}, TextStyle::caption)),
      canvas_(new FanCurveChartCanvas(model_)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new TextView(qs(FanCurveChartRules::title), TextStyle::subheadline);
    title->setStyle(TextStyle::subheadline, QFont::DemiBold);
    title->setLineLimit(1);
    value_->setColor(paletteRole(FanDesign::accentPalette()));
    value_->setLineLimit(1);
    value_->setTruncates(false);
    column->addWidget(hbox({title, nullptr, value_}));
    column->addWidget(canvas_);
    column->addWidget(note(FanCurveChartRules::footnote));
    // Canvas edits run changed, so the header refreshes and edited is emitted to the form.
    connect(canvas_, &FanCurveChartCanvas::changed, this, [this] { changed(); });
    refresh();
}

void FanCurveEditorChart::refresh() {
    const auto header = model_.headerValue();
    value_->setText(header ? qs(*header) : QString());
    value_->setVisible(header.has_value());
    canvas_->refreshAccessibility();
    canvas_->update();
}

// ------------------------------------------------------------- curve form

FanCurveFields::FanCurveFields(Binding<FanCurve> curve, std::vector<FanCapability> fans,
                               std::vector<std::string> sensors, bool hasBattery, SensorNames sensorNames,
                               QWidget* parent)
    : EditorView(parent), model_(std::move(curve), std::move(fans), std::move(sensors), hasBattery,
                                 std::move(sensorNames)),
      name_(new QLineEdit), sensor_(new ConfigurationMenuPicker(QStringLiteral("Temperature sensor"))),
      fan_(new ConfigurationMenuPicker(QStringLiteral("Fan"))),
      source_(new ConfigurationMenuPicker(QStringLiteral("Power source"))), enabled_(toggle("Enabled in Rules mode")),
      chart_(new FanCurveEditorChart(model_.curve())), pointsLayout_(new QVBoxLayout),
      addPoint_(new FormActionButton(QStringLiteral("Add Point"), "plus")) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    name_->setAccessibleName(QStringLiteral("Curve name"));
    name_->setPlaceholderText(QStringLiteral("Name"));
    // The name field sits in a LabeledField, which stacks its title above it at large text sizes.
    column->addWidget(new LabeledField(QStringLiteral("Name"), name_));
    column->addWidget(sensor_);
    column->addWidget(fan_);
    column->addWidget(source_);
    column->addWidget(enabled_);
    column->addWidget(chart_);
    pointsLayout_->setSpacing(0);
    column->addLayout(pointsLayout_);
    column->addWidget(addPoint_);
    column->addWidget(note(FanCurveFieldsModel::footnote));

    // Unmodified finishes, such as focus leaving an untouched field, write nothing; the flag is
    // cleared before the write.
    connect(name_, &QLineEdit::editingFinished, this, [this] {
        if (!name_->isModified()) return;
        name_->setModified(false);
        model_.name().set(name_->text().toStdString());
        changed();
    });
    connect(enabled_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.enabled().set(on);
        changed();
    });
    // A chart edit refreshes this whole form, so the point rows show the dragged values.
    connect(chart_, &EditorView::edited, this, [this] { changed(); });
    connect(addPoint_, &QAbstractButton::clicked, this, [this] {
        model_.addPoint();
        changed();
    });
    refresh();
}

// Rows follow the point count by position: extra rows are dropped from the end and missing ones
// appended, each capturing its own index.
void FanCurveFields::syncPointRows() {
    const std::size_t count = model_.pointCount();
    while (points_.size() > count) {
        dropWidget(points_.back().row);
        points_.pop_back();
    }
    while (points_.size() < count) {
        const std::size_t i = points_.size();
        PointRow r{};
        r.temperature = numberField(qs(FanCurveFieldsModel::temperatureAccessibilityLabel(i)), 64);
        r.percent = new FormStepper;
        auto* remove = new FanIconButton("minus.circle", FanDesign::criticalPalette());
        remove->setAccessibleName(qs(FanCurveFieldsModel::removeAccessibilityLabel(i)));
        r.remove = remove;
        fanRowButton(remove);
        auto* unit = note("°C", TextStyle::body);
        unit->setLineLimit(1);
        unit->setTruncates(false);
        QBoxLayout* line = nullptr;
        r.row = hbox({r.temperature, unit, r.percent, remove}, &line);
        line->setSpacing(8);
        line->setStretch(2, 1);
        r.row->setMinimumHeight(44);
        // A typed temperature that parses is written to point i; text that does not parse triggers
        // a refresh that shows the stored value again.
        onNumberEdited(
            r.temperature, this,
            [this, i](double v) {
                model_.temperature(i).set(v);
                changed();
            },
            [this] { refresh(); });
        // Each step reads the current percent and writes it plus or minus 1.
        connect(r.percent, &FormStepper::stepped, this, [this, i](bool up) {
            const auto b = model_.percent(i);
            b.set(b.get() + (up ? 1 : -1));
            changed();
        });
        // Removing refreshes through changed, and syncPointRows then drops the last row, so the
        // rows after i show the points that moved up.
        connect(remove, &QAbstractButton::clicked, this, [this, i] {
            model_.removePoint(i);
            changed();
        });
        pointsLayout_->addWidget(r.row);
        points_.push_back(r);
    }
}

void FanCurveFields::refresh() {
    const FanCurve c = model_.curve().get();
    showText(name_, c.name);
    bindMenuPicker(sensor_, model_.sensorOptions(), notifying(model_.sensor()));
    bindMenuPicker(fan_, model_.fanOptions(), notifying(model_.fan()));
    bindMenuPicker(source_, model_.powerSourceOptions(), notifying(model_.powerSource()));
    showChecked(enabled_, c.enabled);
    chart_->refresh();
    syncPointRows();
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const FanCurvePoint& point = c.points[i];
        showNumber(points_[i].temperature, formatDecimal(point.temperatureCelsius, 3));
        points_[i].percent->setLabel(qs(FanCurveFieldsModel::percentLabel(point.percent)));
        // Decrement is disabled at 0 % and increment at 100 %.
        points_[i].percent->setLimits(point.percent > 0, point.percent < 100);
        points_[i].remove->setEnabled(model_.canRemovePoint());
    }
    // Add Point follows the model's rule on the number of points.
    addPoint_->setEnabled(model_.canAddPoint());
}

// ------------------------------------------------------------- rules form

ConfigurationRulesFields::ConfigurationRulesFields(Binding<std::vector<ControlRule>> rules,
                                                   std::vector<FanCapability> fans, std::vector<std::string> sensors,
                                                   SensorNames sensorNames, QWidget* parent)
    : EditorView(parent), model_(std::move(rules), std::move(fans), std::move(sensors), std::move(sensorNames)),
      list_(new QVBoxLayout), add_(new FormActionButton(QStringLiteral("Add Rule"), "plus")) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    list_->setSpacing(4);
    column->addLayout(list_);
    column->addWidget(add_);
    connect(add_, &QAbstractButton::clicked, this, [this] {
        model_.add();
        changed();
    });
    refresh();
}

// Builds the controls for the rule at position i. Every handler captures i, and refresh only trims
// or appends groups at the end, so group i always edits rule i.
ConfigurationRulesFields::RuleGroup ConfigurationRulesFields::makeGroup(std::size_t i) {
    RuleGroup g{};
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    // The content is indented 20 pixels under the disclosure header.
    rows->setContentsMargins(20, 0, 0, 8);
    rows->setSpacing(8);
    g.enabled = toggle("Enabled");
    g.sensor = new ConfigurationMenuPicker(QStringLiteral("Sensor"));
    g.fan = new ConfigurationMenuPicker(QStringLiteral("Fan"));
    g.threshold = numberField(QStringLiteral("Temperature"), ConfigurationFieldLayout::thresholdFieldWidth);
    g.threshold->setPlaceholderText(QStringLiteral("Temperature"));
    g.speed = new FormStepper;
    // An empty symbol and destructive set, so the title shows in the critical colour without an
    // icon.
    g.remove = new FormActionButton(QStringLiteral("Delete Rule"), {}, true);
    rows->addWidget(g.enabled);
    rows->addWidget(g.sensor);
    rows->addWidget(g.fan);
    auto* above = new TextView(QStringLiteral("Above °C"));
    above->setLineLimit(1);
    above->setTruncates(false);
    QBoxLayout* line = nullptr;
    rows->addWidget(hbox({above, g.threshold, nullptr}, &line));
    line->setSpacing(8);
    rows->addWidget(g.speed);
    rows->addWidget(g.remove);
    g.title = new TextView(qs(ConfigurationRulesModel::title(i)));
    // Groups start closed.
    g.group = new ConfigurationDisclosureGroup(g.title, content, false);

    connect(g.enabled, &QAbstractButton::toggled, this, [this, i](bool on) {
        model_.enabled(i).set(on);
        changed();
    });
    onNumberEdited(
        g.threshold, this,
        [this, i](double v) {
            model_.threshold(i).set(v);
            changed();
        },
        [this] { refresh(); });
    // Each step writes the rule's percent plus or minus 1 through its binding.
    connect(g.speed, &FormStepper::stepped, this, [this, i](bool up) {
        const auto b = model_.percent(i);
        b.set(b.get() + (up ? 1 : -1));
        changed();
    });
    connect(g.remove, &QAbstractButton::clicked, this, [this, i] {
        model_.remove(i);
        changed();
    });
    return g;
}

void ConfigurationRulesFields::refresh() {
    const std::size_t count = model_.count();
    // Groups are kept by position, so each keeps the open state of its place.
    while (groups_.size() > count) {
        dropWidget(groups_.back().group);
        groups_.pop_back();
    }
    while (groups_.size() < count) {
        groups_.push_back(makeGroup(groups_.size()));
        list_->addWidget(groups_.back().group);
        // A new group takes the form's environment right after joining the layout, so its scaled
        // fields and labelled rows size to the current text size.
        joinEnvironment(groups_.back().group);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const RuleGroup& g = groups_[i];
        const ControlRule r = model_.rule(i).get();
        showChecked(g.enabled, r.enabled);
        // Pickers are bound again on each refresh with notifying bindings, so a choice writes the
        // rule and then runs changed.
        bindMenuPicker(g.sensor, model_.sensorOptions(), notifying(model_.sensor(i)));
        bindMenuPicker(g.fan, model_.fanOptions(), notifying(model_.fan(i)));
        showNumber(g.threshold, formatDecimal(r.thresholdCelsius, 3));
        g.speed->setLabel(qs(ConfigurationRulesModel::speedLabel(r.percent)));
        // Speed steps stop at 0 % and 100 %.
        g.speed->setLimits(r.percent > 0, r.percent < 100);
    }
    add_->setEnabled(model_.canAdd());
}

// ----------------------------------------------------- cooling setup form

CoolingSetupFields::CoolingSetupFields(Binding<FanProfile> profile, std::vector<FanCapability> fans,
                                       std::vector<std::string> sensors, bool hasBattery,
                                       std::vector<FanCurve> library, SensorNames sensorNames, QWidget* parent)
    : EditorView(parent), model_(std::move(profile), fans, sensors, hasBattery, std::move(library), sensorNames),
      fans_(std::move(fans)), sensors_(std::move(sensors)), sensorNames_(std::move(sensorNames)),
      addRule_(new FormActionButton(QStringLiteral("Add Temperature Rule"), "plus")), curveList_(new QVBoxLayout),
      noCurves_(note(CoolingSetupModel::noCurvesText, TextStyle::body)), useCurveMenu_(new QMenu(this)),
      customSpeeds_(toggle("Custom rule speeds")), customSpeedsNote_(note({})), rampValue_(new TextView),
      rampSlider_(new QSlider(Qt::Horizontal)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // 1. Introduction and the power source.
    auto* intro = new FormSection;
    intro->rows()->addWidget(note(CoolingSetupModel::intro, TextStyle::callout));
    // The power-source choice appears only on machines with a battery; otherwise sourceButtons_
    // stays empty.
    if (model_.hasBattery()) {
        auto* segmentsBox = new QWidget;
        auto* line = new QHBoxLayout(segmentsBox);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        line->addStretch(1);
        // The title goes above the choices at large text sizes.
        sourcePicker_ = new LabeledField(QStringLiteral("Power source"), segmentsBox);
        // A QButtonGroup is exclusive by default, so checking one segment unchecks the rest.
        auto* group = new QButtonGroup(sourcePicker_);
        auto* track = new SegmentTrack;
        auto* segments = new QHBoxLayout(track);
        segments->setContentsMargins(2, 2, 2, 2);
        segments->setSpacing(2);
        line->addWidget(track);
        // Buttons are stored in the order of sourceOptions, which refresh relies on when it checks
        // button i against option i.
        for (const auto& [value, label] : CoolingSetupModel::sourceOptions()) {
            auto* segment = new SegmentButton(qs(label));
            group->addButton(segment);
            segments->addWidget(segment);
            sourceButtons_.push_back(segment);
            const CoolingPowerSource v = value;
            // Choosing a source calls refresh, not changed, so edited is not emitted.
            connect(segment, &QAbstractButton::clicked, this, [this, v] { chooseSource(v); });
        }
        sourcePicker_->setAccessibleName(QStringLiteral("Power source"));
        intro->rows()->addWidget(sourcePicker_);
    }
    column->addWidget(intro);

    // 2. The rule button.
    auto* ruleSection = new FormSection;
    ruleSection->rows()->addWidget(addRule_);
    column->addWidget(ruleSection);
    connect(addRule_, &QAbstractButton::clicked, this, [this] {
        model_.addRule();
        changed();
    });

    // 3. Curves.
    auto* curves = new FormSection(QStringLiteral("Cooling curves"));
    curves->rows()->addWidget(noCurves_);
    curveList_->setSpacing(4);
    curves->rows()->addLayout(curveList_);
    useCurve_ = menuButton(QStringLiteral("Use Curve"), useCurveMenu_);
    useCurve_->setAccessibleName(QStringLiteral("Use Curve"));
    curves->rows()->addWidget(useCurve_);
    curves->rows()->addWidget(note(CoolingSetupModel::copiedNote));
    column->addWidget(curves);

    // 4 and 5. Rules of each power source.
    powerSection_ = new FormSection(qs(model_.powerRulesHeader()));
    // These rules edit model_.powerRules(), and their edited runs this form's changed so the whole
    // setup refreshes.
    powerRules_ = new ConfigurationRulesFields(model_.powerRules(), fans_, sensors_, sensorNames_);
    powerSection_->rows()->addWidget(powerRules_);
    connect(powerRules_, &EditorView::edited, this, [this] { changed(); });
    // The battery section and both copy buttons exist only with a battery; batterySection_ stays
    // null otherwise, which later code checks.
    if (model_.hasBattery()) {
        auto* copy = new FormActionButton(QStringLiteral("Copy rules to Battery"), "doc.on.doc");
        powerSection_->rows()->addWidget(copy);
        connect(copy, &QAbstractButton::clicked, this, [this] {
            model_.copyRulesToBattery();
            changed();
        });
        batterySection_ = new FormSection(QStringLiteral("Battery rules"));
        batteryRules_ = new ConfigurationRulesFields(model_.batteryRules(), fans_, sensors_, sensorNames_);
        batterySection_->rows()->addWidget(batteryRules_);
        auto* back = new FormActionButton(QStringLiteral("Copy rules to Power Adapter"), "doc.on.doc");
        batterySection_->rows()->addWidget(back);
        connect(batteryRules_, &EditorView::edited, this, [this] { changed(); });
        connect(back, &QAbstractButton::clicked, this, [this] {
            model_.copyRulesToPowerAdapter();
            changed();
        });
    }
    column->addWidget(powerSection_);
    if (batterySection_) column->addWidget(batterySection_);

    // 6. Cooling response.
    auto* response = new FormSection(QStringLiteral("Cooling response"));
    response->rows()->addWidget(customSpeeds_);
    response->rows()->addWidget(customSpeedsNote_);
    auto* rampTitle = new TextView(QStringLiteral("Ramp time"));
    rampTitle->setLineLimit(1);
    rampValue_->setLineLimit(1);
    rampValue_->setTruncates(false);
    response->rows()->addWidget(hbox({rampTitle, nullptr, rampValue_}));
    // Ramp time runs from 1 to 120 in single steps, with 10 per page.
    rampSlider_->setRange(1, 120);
    rampSlider_->setSingleStep(1);
    rampSlider_->setPageStep(10);
    rampSlider_->setAccessibleName(QStringLiteral("Ramp time"));
    response->rows()->addWidget(rampSlider_);
    response->rows()->addWidget(note(CoolingSetupModel::rampNote));
    column->addWidget(response);
    column->addStretch(1);

    connect(customSpeeds_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.customRuleSpeeds().set(on);
        changed();
    });
    // valueChanged fires for each value while the slider is dragged, so each one writes and
    // refreshes. refresh sets the value under a signal blocker, so showing does not write again.
    connect(rampSlider_, &QSlider::valueChanged, this, [this](int v) {
        model_.setRampTime(v);
        changed();
    });
    // The menu's items depend only on the library, so it is built once and
    // never rebuilt under a chosen item.
    rebuildUseCurveMenu();
    refresh();
}

// The source is written straight to the model and the form shown again, without emitting edited.
void CoolingSetupFields::chooseSource(CoolingPowerSource source) {
    model_.setSource(source);
    refresh();
}

// The first action always creates a new curve. Saved curves follow under a section heading only
// when the library has any; each action holds its own copy of the saved curve and adds
// model_.copyOf of it.
void CoolingSetupFields::rebuildUseCurveMenu() {
    useCurveMenu_->clear();
    useCurveMenu_->addAction(QStringLiteral("Create New Curve"), this, [this] {
        model_.add(model_.newCurve());
        changed();
    });
    if (!model_.library().empty()) {
        useCurveMenu_->addSection(QStringLiteral("Saved curves"));
        for (const FanCurve& saved : model_.library()) {
            useCurveMenu_->addAction(qs(saved.name), this, [this, saved] {
                model_.add(model_.copyOf(saved));
                changed();
            });
        }
    }
}

// Drops every row and builds one for each visible curve. Only the expanded curve gets a
// FanCurveFields editor, and what was shown is recorded so refresh can tell when to rebuild.
void CoolingSetupFields::rebuildCurveRows() {
    for (auto& row : curveRows_) dropWidget(row.group);
    curveRows_.clear();
    for (std::size_t index : model_.visibleCurves()) {
        const FanCurve c = model_.curve(index).get();
        auto* label = new QWidget;
        auto* stack = new QVBoxLayout(label);
        stack->setContentsMargins(0, 4, 0, 4);
        stack->setSpacing(4);
        auto* icon = new SymbolView("chart.xyaxis.line");
        icon->setColor(paletteRole(FanDesign::accentPalette()));
        auto* name = new TextView(qs(c.name));
        name->setLineLimit(1);
        QBoxLayout* nameLine = nullptr;
        stack->addWidget(hbox({icon, name}, &nameLine));
        nameLine->setSpacing(6);
        nameLine->setStretch(1, 1);
        stack->addWidget(note(model_.curveSubtitle(index)));

        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(20, 0, 0, 8);
        rows->setSpacing(8);
        FanCurveFields* fields = nullptr;
        // Closed rows carry no editor; fields stays null, and refresh uses that to spot a row
        // whose open state changed.
        const bool open = model_.isExpanded(index);
        if (open) {
            fields = new FanCurveFields(model_.curve(index), fans_, sensors_, model_.hasBattery(), sensorNames_);
            rows->addWidget(fields);
            connect(fields, &EditorView::edited, this, [this] { changed(); });
        }
        auto* remove = new FormActionButton(QStringLiteral("Remove from Setup"), {}, true);
        fanRowButton(remove);
        rows->addWidget(remove);
        auto* group = new ConfigurationDisclosureGroup(label, content, open);
        // The captured index is the model's curve index, not the row's position.
        connect(remove, &QAbstractButton::clicked, this, [this, index] {
            model_.removeCurve(index);
            changed();
        });
        // The refresh is queued because a rebuild drops the group whose signal is still running;
        // it runs once the signal has returned.
        connect(group, &ConfigurationDisclosureGroup::expandedChanged, this, [this, index](bool isOpen) {
            model_.setExpanded(index, isOpen);
            // Opening builds the editor and closes any other row.
            QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
        });
        curveList_->addWidget(group);
        joinEnvironment(group);
        curveRows_.push_back({index, group, fields});
    }
    shownCurves_ = model_.visibleCurves();
    shownExpanded_ = model_.expandedCurve();
}

void CoolingSetupFields::refresh() {
    for (std::size_t i = 0; i < sourceButtons_.size(); ++i)
        showChecked(sourceButtons_[i], CoolingSetupModel::sourceOptions()[i].first == model_.source());
    addRule_->setEnabled(model_.canAddRule());
    noCurves_->setVisible(model_.showsNoCurvesText());

    // Rows are rebuilt when the rows shown or the open one change; otherwise
    // the open editor and the row labels refresh in place.
    bool rebuild = shownCurves_ != model_.visibleCurves() || shownExpanded_ != model_.expandedCurve() ||
                   curveRows_.size() != shownCurves_.size();
    if (!rebuild) {
        for (const auto& row : curveRows_) {
            const bool open = model_.isExpanded(row.index);
            // A row whose editor presence no longer matches its open state also forces a rebuild.
            if (open != (row.fields != nullptr)) rebuild = true;
        }
    }
    if (rebuild) {
        rebuildCurveRows();
    } else {
        for (const auto& row : curveRows_) {
            if (row.fields) row.fields->refresh();
            // The label: name and the line under it.
            auto labels = row.group->header()->findChildren<TextView*>();
            if (labels.size() >= 2) {
                const FanCurve c = model_.curve(row.index).get();
                labels[0]->setText(qs(c.name));
                labels[1]->setText(qs(model_.curveSubtitle(row.index)));
            }
        }
    }
    useCurve_->setEnabled(model_.canAddCurve());

    powerSection_->setVisible(model_.showsPowerRules());
    powerRules_->refresh();
    if (batterySection_) {
        batterySection_->setVisible(model_.showsBatteryRules());
        batteryRules_->refresh();
    }
    showChecked(customSpeeds_, model_.customRuleSpeeds().get());
    customSpeedsNote_->setText(qs(model_.customRuleSpeedsNote()));
    rampValue_->setText(qs(model_.rampTimeText()));
    {
        const QSignalBlocker blocker(rampSlider_);
        // The model's value is clamped to the slider's 1–120 range and rounded: 0.4 shows as 1,
        // 37.6 as 38. The blocker keeps the slider from writing it back.
        rampSlider_->setValue(static_cast<int>(std::lround(std::clamp(model_.rampTimeValue(), 1.0, 120.0))));
    }
}

// ------------------------------------------------------------ profile form

FanProfileFields::FanProfileFields(Binding<FanProfile> profile, std::vector<FanCapability> fans,
                                   std::vector<std::string> sensors, bool hasBattery, bool rulesUseMaximum,
                                   std::vector<FanCurve> library, SensorNames sensorNames, bool planningOnly,
                                   QWidget* parent)
    : EditorView(parent), model_(std::move(profile), fans, sensors, hasBattery, rulesUseMaximum, std::move(library),
                                 sensorNames, planningOnly),
      sensors_(std::move(sensors)), sensorNames_(std::move(sensorNames)), name_(new QLineEdit),
      mode_(new ConfigurationMenuPicker(QStringLiteral("Mode"))), targetsText_(note({})),
      legacy_(note(FanProfileFieldsModel::legacyNote)), ramp_(new FormStepper),
      customSpeeds_(toggle("Custom rule speeds")), maximumNote_(note(FanProfileFieldsModel::maximumNote)),
      curveList_(new QVBoxLayout), addCurveMenu_(new QMenu(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // 1. Profile.
    auto* profileSection = new FormSection(QStringLiteral("Profile"));
    profileSection->rows()->addWidget(note(model_.profileText()));
    name_->setAccessibleName(QStringLiteral("Profile name"));
    name_->setPlaceholderText(QStringLiteral("Name"));
    profileSection->rows()->addWidget(new LabeledField(QStringLiteral("Name"), name_));
    profileSection->rows()->addWidget(mode_);
    column->addWidget(profileSection);
    // Unmodified finishes write nothing; the flag is cleared before the write.
    connect(name_, &QLineEdit::editingFinished, this, [this] {
        if (!name_->isModified()) return;
        name_->setModified(false);
        model_.name().set(name_->text().toStdString());
        changed();
    });

    // 2. Manual targets.
    auto* targets = new FormSection(QStringLiteral("Manual targets"));
    targets->rows()->addWidget(targetsText_);
    // The link toggle exists only when the model asks for it; link_ stays null otherwise and
    // refresh checks it.
    if (model_.showsLinkToggle()) {
        link_ = toggle("Link fan speeds");
        targets->rows()->addWidget(link_);
        connect(link_, &QAbstractButton::toggled, this, [this](bool on) {
            model_.linkFanSpeeds().set(on);
            changed();
        });
    }
    targetsBox_ = new QWidget;
    auto* targetRows = new QVBoxLayout(targetsBox_);
    targetRows->setContentsMargins(0, 0, 0, 0);
    targetRows->setSpacing(12);
    // A row for every fan; those without a saved target stay hidden until
    // the profile has one for them.
    for (std::size_t fanIndex = 0; fanIndex < model_.fans().size(); ++fanIndex) {
        const FanCapability& fan = model_.fans()[fanIndex];
        // Fans with a negative id get no row, so targets_ holds the others, each tagged with its
        // index in model_.fans().
        if (fan.id < 0) continue;
        auto* box = new QWidget;
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        auto* field = numberField(qs(fan.name + " profile RPM"));
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setPlaceholderText(QStringLiteral("RPM"));
        stack->addWidget(new ConfigurationEntryRow(qs(fan.name), ConfigurationFieldLayout::rpmFieldWidth, std::nullopt,
                                                   std::nullopt, field));
        auto* slider = new QSlider(Qt::Horizontal);
        const auto [low, high] = model_.sliderRange(fanIndex);
        slider->setRange(static_cast<int>(low), static_cast<int>(high));
        // The single step is one hundredth of the range, at least 1: a range of 1,000 to 6,000
        // steps by 50.
        slider->setSingleStep(std::max<int>(1, static_cast<int>((high - low) / 100)));
        slider->setAccessibleName(qs(fan.name + " profile target RPM"));
        stack->addWidget(slider);
        stack->addWidget(note(model_.rangeText(fanIndex)));
        targetRows->addWidget(box);
        targets_.push_back({fanIndex, field, slider});
        onNumberEdited(
            field, this,
            [this, fanIndex](double v) {
                // The typed value is truncated toward zero and clamped to ±9e15 before the int64
                // conversion, so a huge entry stays in range: 1e20 becomes 9e15, and -3.7 becomes
                // -3.
                model_.typeTarget(fanIndex, static_cast<int64_t>(std::clamp(std::trunc(v), -9.0e15, 9.0e15)));
                changed();
            },
            [this] { refresh(); });
        // Each slider value writes a target and refreshes; refresh does not move a slider the user
        // is dragging.
        connect(slider, &QSlider::valueChanged, this, [this, fanIndex](int v) {
            model_.slideTarget(fanIndex, v);
            changed();
        });
    }
    targets->rows()->addWidget(targetsBox_);
    column->addWidget(targets);

    // 3. Cooling response.
    auto* response = new FormSection(QStringLiteral("Cooling response"));
    response->rows()->addWidget(legacy_);
    response->rows()->addWidget(ramp_);
    response->rows()->addWidget(customSpeeds_);
    column->addWidget(response);
    // Ramp steps go to the model, which decides the step size; refresh disables the buttons at 1
    // and 120.
    connect(ramp_, &FormStepper::stepped, this, [this](bool up) {
        model_.stepRampTime(up);
        changed();
    });
    connect(customSpeeds_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.setCustomRuleSpeeds(on);
        changed();
    });

    // 4. Rules.
    auto* rules = new FormSection(QStringLiteral("Profile rules"));
    rules->rows()->addWidget(maximumNote_);
    rules->rows()->addWidget(note(FanProfileFieldsModel::rulesNote));
    powerRules_ = new ConfigurationRulesFields(model_.powerRules(), model_.fans(), sensors_, sensorNames_);
    rules->rows()->addWidget(
        new ConfigurationDisclosureGroup(new TextView(QStringLiteral("Power adapter")), powerRules_, false));
    connect(powerRules_, &EditorView::edited, this, [this] { changed(); });
    if (model_.hasBattery()) {
        batteryRules_ = new ConfigurationRulesFields(model_.batteryRules(), model_.fans(), sensors_, sensorNames_);
        batteryGroup_ = new ConfigurationDisclosureGroup(new TextView(QStringLiteral("Battery")), batteryRules_, false);
        rules->rows()->addWidget(batteryGroup_);
        connect(batteryRules_, &EditorView::edited, this, [this] { changed(); });
    }
    column->addWidget(rules);

    // 5. Curves.
    auto* curves = new FormSection(QStringLiteral("Profile curves"));
    curves->rows()->addWidget(note(model_.curvesText()));
    curveList_->setSpacing(4);
    curves->rows()->addLayout(curveList_);
    // The add-curve menu is built once: a new curve first, then a copy of each saved curve,
    // captured by value.
    addCurveMenu_->addAction(QStringLiteral("Create New Curve"), this, [this] {
        model_.addCurve(model_.newCurve());
        changed();
    });
    for (const FanCurve& saved : model_.library()) {
        addCurveMenu_->addAction(qs(saved.name), this, [this, saved] {
            model_.addCurve(FanProfileFieldsModel::copyOf(saved));
            changed();
        });
    }
    addCurve_ = menuButton(QStringLiteral("Add Curve"), addCurveMenu_);
    addCurve_->setAccessibleName(QStringLiteral("Add Curve"));
    curves->rows()->addWidget(addCurve_);
    column->addWidget(curves);

    // 6. Closing note.
    auto* closing = new FormSection;
    closing->rows()->addWidget(note(model_.closingText()));
    column->addWidget(closing);
    column->addStretch(1);
    refresh();
}

// Groups, editors and titles are three parallel lists, grown and shrunk together at the end, so
// index i matches across them and editor i edits model_.curve(i).
void FanProfileFields::syncCurveGroups() {
    const std::size_t count = model_.profile().get().curves.size();
    while (curveGroups_.size() > count) {
        dropWidget(curveGroups_.back());
        curveGroups_.pop_back();
        curveFields_.pop_back();
        curveTitles_.pop_back();
    }
    while (curveGroups_.size() < count) {
        const std::size_t i = curveGroups_.size();
        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(20, 0, 0, 8);
        rows->setSpacing(8);
        auto* fields = new FanCurveFields(model_.curve(i), model_.fans(), sensors_, model_.hasBattery(), sensorNames_);
        rows->addWidget(fields);
        auto* remove = new FormActionButton(QStringLiteral("Remove Curve"), {}, true);
        fanRowButton(remove);
        rows->addWidget(remove);
        auto* title = new TextView;
        title->setLineLimit(1);
        auto* group = new ConfigurationDisclosureGroup(title, content, false);
        // A curve edit refreshes the whole profile form, so the group titles follow renamed
        // curves.
        connect(fields, &EditorView::edited, this, [this] { changed(); });
        connect(remove, &QAbstractButton::clicked, this, [this, i] {
            model_.removeCurve(i);
            changed();
        });
        curveList_->addWidget(group);
        joinEnvironment(group);
        curveGroups_.push_back(group);
        curveFields_.push_back(fields);
        curveTitles_.push_back(title);
    }
}

void FanProfileFields::refresh() {
    const FanProfile p = model_.profile().get();
    showText(name_, p.name);
    bindMenuPicker(mode_, FanProfileFieldsModel::modeOptions(), notifying(model_.mode()));
    targetsText_->setText(qs(model_.targetsText()));
    if (link_) showChecked(link_, p.linkFanSpeeds);
    const auto rowsNow = model_.targetRows();
    for (const auto& row : targets_) {
        // A row shows only while its fan is among the model's target rows.
        const bool shown = std::find(rowsNow.begin(), rowsNow.end(), row.fanIndex) != rowsNow.end();
        // Visibility is set on the field's grandparent, so the box and entry-row nesting built in
        // the constructor must stay as it is.
        row.field->parentWidget()->parentWidget()->setVisible(shown);
        if (!shown) continue;
        const int64_t target = model_.target(row.fanIndex);
        showNumber(row.field, formatGroupedInteger(target));
        // A slider being dragged is not moved. Otherwise the target is clamped into the slider's
        // range and set under a blocker: with a range of 1,000 to 6,000, a target of 8,000 shows
        // at 6,000.
        if (!row.slider->isSliderDown()) {
            const QSignalBlocker blocker(row.slider);
            row.slider->setValue(static_cast<int>(std::clamp<int64_t>(target, row.slider->minimum(), row.slider->maximum())));
        }
    }
    legacy_->setVisible(model_.showsLegacyNote());
    ramp_->setLabel(qs(model_.rampTimeLabel()));
    // Ramp steps are disabled at the 1 and 120 ends.
    ramp_->setLimits(model_.rampTimeValue() > 1, model_.rampTimeValue() < 120);
    showChecked(customSpeeds_, model_.effectiveCustomRuleSpeeds());
    maximumNote_->setVisible(model_.showsMaximumNote());
    powerRules_->refresh();
    if (batteryRules_) batteryRules_->refresh();
    syncCurveGroups();
    // syncCurveGroups has just matched the groups to p.curves, so p.curves[i] exists for each
    // group.
    for (std::size_t i = 0; i < curveGroups_.size(); ++i) {
        curveTitles_[i]->setText(qs(p.curves[i].name));
        curveFields_[i]->refresh();
    }
    addCurve_->setEnabled(model_.canAddCurve());
}

// ------------------------------------------------ profile picker and indicator

FanProfileIndicator::FanProfileIndicator(ControlSettings settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), symbol_(new SymbolView("rectangle.stack", this)),
      name_(new TextView({}, TextStyle::caption, this)), status_(new TextView({}, TextStyle::caption, this)) {
    symbol_->setTextStyle(TextStyle::caption);
    symbol_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    status_->setLineLimit(1);
    status_->setTruncates(false);
    name_->setElideMode(Qt::ElideMiddle);
    setSettings(settings_);
}

// With no indicator from the rules, the widget hides and clears its accessible name. Otherwise the
// status shows in the secondary colour when unchanged and the warning colour when not.
void FanProfileIndicator::setSettings(ControlSettings settings) {
    settings_ = std::move(settings);
    const auto shown = FanProfilePickerRules::indicator(settings_);
    setVisible(shown.has_value());
    if (!shown) {
        setAccessibleName({});
        return;
    }
    name_->setText(qs(shown->name));
    status_->setText(qs(shown->status));
    status_->setColor(shown->unchanged ? zel::foregroundRole(ForegroundLevel::secondary)
                                       : paletteRole(FanDesign::warningPalette()));
    setAccessibleName(qs(shown->accessibilityLabel));
    arrange();
}

void FanProfileIndicator::environmentChanged() { arrange(); }

void FanProfileIndicator::arrange() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    const bool stacked = ProfileIndicatorLayout::stacks(size);
    name_->setLineLimit(ProfileIndicatorLayout::nameLineLimit(size));
    // The name's line limit follows each text size change, but the layout is rebuilt only the
    // first time or when stacking flips.
    if (arranged_ && stacked == stacked_) return;
    arranged_ = true;
    stacked_ = stacked;
    if (QLayout* old = layout()) {
        // Layout items are taken out and deleted, nested layouts emptied first, but the widgets
        // stay children of the indicator and go into the new layout.
        while (QLayoutItem* item = old->takeAt(0)) {
            if (QLayout* inner = item->layout())
                while (QLayoutItem* i = inner->takeAt(0)) delete i;
            delete item;
        }
        delete old;
    }
    // Stacked puts the status under the symbol and name, with the symbol aligned to the top of a
    // wrapping name; otherwise all three share one line.
    if (stacked) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* line = new QHBoxLayout;
        line->setSpacing(5);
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
    setFocusPolicy(Qt::StrongFocus);
    setEnabled(enabled);
    // A disabled picker is drawn at 45 % opacity as a whole.
    if (!enabled) {
        // Nothing can be chosen: the whole menu reads as unavailable.
        auto* faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(0.45);
        setGraphicsEffect(faded);
    }
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    refresh();
}

void FanProfilePicker::setSettings(ControlSettings settings) {
    settings_ = std::move(settings);
    refresh();
}

void FanProfilePicker::refresh() {
    const auto label = FanProfilePickerRules::label(settings_);
    // The picker shows its own symbol and title unless the rules say to show the indicator, whose
    // accessible name it then uses.
    const bool own = label.kind != FanProfilePickerRules::LabelKind::indicator;
    labelSymbol_->setVisible(own);
    labelText_->setVisible(own);
    labelText_->setText(qs(label.title));
    indicator_->setSettings(settings_);
    setAccessibleName(own ? qs(label.title) : indicator_->accessibleName());
    updateGeometry();
}

QMenu* FanProfilePicker::menu() {
    // A fresh menu is built from the current settings on each open; the previous one is freed
    // later by the event loop.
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
            // The profile is copied when the menu is built, so later settings do not change what
            // an open menu selects.
            const FanProfile chosen = settings_.profiles[*entry.profileIndex];
            connect(action, &QAction::triggered, this, [this, chosen] {
                // An empty select_ makes the action do nothing.
                if (select_) select_(chosen);
            });
        } else if (entry.kind == Kind::turnOff) {
            connect(action, &QAction::triggered, this, [this] {
                if (select_) select_(std::nullopt);
            });
        }
    }
    return menu_;
}

void FanProfilePicker::popup() {
    // A disabled picker does not open; the menu appears under its bottom-left corner.
    if (!isEnabled()) return;
    menu()->popup(mapToGlobal(QPoint(0, height())));
}

void FanProfilePicker::mouseReleaseEvent(QMouseEvent* e) {
    // Only a left release inside the widget opens the menu, so dragging off before release
    // cancels.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) popup();
}

void FanProfilePicker::keyPressEvent(QKeyEvent* e) {
    // Space, Return and Enter open the menu; other keys go on to QWidget.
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
    // The background keeps half the quaternary alpha, or a quarter when disabled.
    fill.setAlphaF(fill.alphaF() * (isEnabled() ? 0.5f : 0.25f));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    if (hasFocus()) {
        p.setPen(QPen(resolve(FanDesign::accentPalette(), env, 0.5), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6.5, 6.5);
    }
}

}  // namespace zel
