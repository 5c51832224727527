/*
 * Draws one fan curve as a line with point handles over a temperature-by-speed grid, and turns
 * mouse drags, arrow keys and accessibility actions into edits of a shared FanCurveChartModel. The
 * canvas holds only a reference to the model owned by FanCurveEditorChart, plus the press position
 * of a drag. Every read of the points goes back to model_.curve(). After each edit the canvas
 * repaints, refreshes its accessible description and emits changed, which the editor chart passes
 * on through EditorView::changed. When focus arrives with nothing chosen, the first point is
 * selected and selectionChanged refreshes only the header.
 */
#include "FanUI/Views/CurveChart.h"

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
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

// ------------------------------------------------------------ curve chart

namespace {
// Room the axis texts take around the plot.
struct ChartMargins {
    double left, top, right, bottom;
};

// The left margin fits the rotated axis title (one line height) and the widest speed label,
// measured with the text "100", each followed by a 6-pixel gap. The right margin is half the width
// of "120" plus 2, never under 14. The bottom holds two lines, the mark labels and the axis title,
// each with 4 pixels.
ChartMargins chartMargins(const ViewEnvironment& env) {
    const QFontMetricsF fm(fanFont(TextStyle::caption, env));
    const double tick = fm.horizontalAdvance(QStringLiteral("100"));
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
    // Reported with the Slider role, so assistive tools can offer the increase and decrease
    // actions on the chosen point.
    explicit ChartAccessible(FanCurveChartCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Slider) {}
    // With no valid selection every text comes from QAccessibleWidget, so the name and description
    // set on the canvas are read instead.
    QString text(QAccessible::Text t) const override {
        auto* canvas = static_cast<FanCurveChartCanvas*>(widget());
        const auto index = canvas->chartModel().validSelection();
        if (!index) return QAccessibleWidget::text(t);
        const FanCurve c = canvas->chartModel().curve();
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
    // Only the increase and decrease actions are handled here; adjustSelected turns each into one
    // model step of the chosen point, and any other name goes to the base class.
    void doAction(const QString& name) override {
        auto* canvas = static_cast<FanCurveChartCanvas*>(widget());
        if (name == increaseAction() || name == decreaseAction())
            canvas->adjustSelected(name == increaseAction());
        else
            QAccessibleWidget::doAction(name);
    }
};

// Returning null for any other object lets Qt try its other factories, so this one affects only
// chart canvases.
QAccessibleInterface* chartAccessibleFactory(const QString&, QObject* object) {
    if (auto* canvas = qobject_cast<FanCurveChartCanvas*>(object)) return new ChartAccessible(canvas);
    return nullptr;
}
}  // namespace


// Does nothing without a valid selection; otherwise the model steps the point and the canvas
// follows with the same repaint, description refresh and changed signal as a key press.
void FanCurveChartCanvas::adjustSelected(bool increment) {
    const auto index = model_.validSelection();
    if (!index) return;
    model_.adjust(*index, increment);
    update();
    refreshAccessibility();
    emit changed();
}

FanCurveChartCanvas::FanCurveChartCanvas(FanCurveChartModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    addViewAccessibleFactory(chartAccessibleFactory);
    // StrongFocus lets both Tab and a click give focus, so the arrow keys reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(static_cast<int>(FanCurveChartRules::chartHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(qs(FanCurveChartRules::title));
    refreshAccessibility();
}

QSize FanCurveChartCanvas::sizeHint() const { return {320, static_cast<int>(FanCurveChartRules::chartHeight)}; }
QSize FanCurveChartCanvas::minimumSizeHint() const { return {160, static_cast<int>(FanCurveChartRules::chartHeight)}; }

// The plot is the widget minus the margins. A width or height that is not above zero, as in a
// canvas narrower than its margins, yields the default Plot, which paintEvent skips through
// isEmpty. For example, margins of 40 left and 14 right in a 320-pixel-wide canvas leave a plot
// 266 wide.
FanCurveChartRules::Plot FanCurveChartCanvas::plot() const {
    const ChartMargins m = chartMargins(ViewEnvironment::of(this));
    const double w = width() - m.left - m.right;
    const double h = height() - m.top - m.bottom;
    if (!(w > 0) || !(h > 0)) return {};
    return {m.left, m.top, w, h};
}

// Reads the curve again on each call, so a handle always follows the model. Returns none for an
// index past the last point, or when FanCurveChartRules::position gives no place in the current
// plot.
std::optional<QPointF> FanCurveChartCanvas::handleCentre(std::size_t index) const {
    const FanCurve c = model_.curve();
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
        // The hit area is a square hitSide wide around the centre, not the drawn circle.
        if (std::abs(position.x() - centre->x()) <= half && std::abs(position.y() - centre->y()) <= half) return k;
    }
    return std::nullopt;
}

void FanCurveChartCanvas::refreshAccessibility() {
    const FanCurve c = model_.curve();
    if (auto index = model_.validSelection()) {
        // The text is label, colon, value, then the hint, so a reader that speaks only the
        // description still hears the chosen point; with nothing chosen only the hint is left.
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
    // The press position is kept because every later move is measured from it, not from the
    // previous move.
    pressedAt_ = at;
    model_.beginDrag({at.x(), at.y()}, *handle, plot());
    // A zero offset is applied at once, so the model receives one drag update and changed is
    // emitted before the mouse moves at all.
    model_.dragChanged({0, 0}, plot());
    update();
    refreshAccessibility();
    emit changed();
}

void FanCurveChartCanvas::mouseMoveEvent(QMouseEvent* e) {
    if (!pressedAt_ || !model_.isDragging()) return QWidget::mouseMoveEvent(e);
    const QPointF moved = e->position() - *pressedAt_;
    const FanCurve before = model_.curve();
    model_.dragChanged({moved.x(), moved.y()}, plot());
    update();
    // Moves that leave the curve unchanged still repaint but skip the description refresh and the
    // changed signal.
    if (!(model_.curve() == before)) {
        refreshAccessibility();
        emit changed();
    }
}

void FanCurveChartCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (!pressedAt_) return QWidget::mouseReleaseEvent(e);
    // pressedAt_ is cleared first, so any move that arrives afterwards is passed on to QWidget.
    pressedAt_.reset();
    model_.endDrag();
    update();
}

void FanCurveChartCanvas::keyPressEvent(QKeyEvent* e) {
    const std::size_t count = model_.curve().points.size();
    // With no points every key goes on to QWidget.
    if (count == 0) return QWidget::keyPressEvent(e);
    const auto selected = model_.validSelection();
    switch (e->key()) {
    case Qt::Key_Left:
        // Left and Right move one point and stop at the ends; with no valid selection both choose
        // the first point. With four points and index 3 chosen, Right gives min(4, 3) = 3.
        model_.select(selected ? (*selected > 0 ? *selected - 1 : 0) : 0);
        break;
    case Qt::Key_Right:
        model_.select(selected ? std::min(*selected + 1, count - 1) : 0);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // With nothing chosen, Up or Down only selects the first point; otherwise the model steps
        // that point's speed.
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
    // The point the arrows will move is marked before the first key: the
    // first one, until another is chosen.
    if (!model_.validSelection() && !model_.curve().points.empty()) {
        model_.select(0);
        refreshAccessibility();
        emit selectionChanged();
    }
    // Repaints so the focus ring and the dotted ring around the chosen point appear.
    update();
}

void FanCurveChartCanvas::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

// Draws back to front: grid lines and labels, axis titles, the curve line, then the points, so
// later shapes cover earlier ones.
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
    if (area.isEmpty()) return;

    // Grid and marks.
    for (double t : FanCurveChartRules::xMarks) {
        // A mark sits at its share of the temperature domain: one at half the domain lands at the
        // middle of the plot width.
        const double x = area.x + t / FanCurveChartRules::temperatureDomain * area.width;
        // The zero line is solid and 1 pixel wide; every other grid line is dashed and 0.8 wide.
        p.setPen(QPen(grid, t == 0 ? 1.0 : 0.8, t == 0 ? Qt::SolidLine : Qt::DashLine));
        p.drawLine(QPointF(x, area.y), QPointF(x, area.y + area.height));
        p.setPen(axisText);
        const QString label = QString::number(t);
        const double w = fm.horizontalAdvance(label);
        p.drawText(QRectF(x - w / 2 - 2, area.y + area.height + 3, w + 4, fm.height()), Qt::AlignCenter, label);
    }
    for (double v : FanCurveChartRules::yMarks) {
        // Screen y grows downward, so the share is taken from 1: speed 0 sits on the bottom edge
        // and percentDomain on the top edge.
        const double y = area.y + (1 - v / FanCurveChartRules::percentDomain) * area.height;
        p.setPen(QPen(grid, v == 0 ? 1.0 : 0.8, v == 0 ? Qt::SolidLine : Qt::DashLine));
        p.drawLine(QPointF(area.x, y), QPointF(area.x + area.width, y));
        p.setPen(axisText);
        const QString label = QString::number(v);
        // Speed labels are right-aligned in a box as wide as "100" that ends 6 pixels left of the
        // plot, the room chartMargins keeps.
        p.drawText(QRectF(area.x - 6 - fm.horizontalAdvance(QStringLiteral("100")), y - fm.height() / 2,
                          fm.horizontalAdvance(QStringLiteral("100")), fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    // Axis titles: under the marks, and turned along the speed axis.
    p.setPen(axisText);
    p.drawText(QRectF(area.x, area.y + area.height + 3 + fm.height() + 2, area.width, fm.height()), Qt::AlignCenter,
               qs(FanCurveChartRules::xAxisLabel));
    p.save();
    // After moving to x = 2 at the plot's vertical middle and turning -90 degrees, the title reads
    // bottom to top, and a rectangle centred on the new origin centres it along the speed axis.
    p.translate(2, area.y + area.height / 2);
    p.rotate(-90);
    p.drawText(QRectF(-area.height / 2, 0, area.height, fm.height()), Qt::AlignCenter,
               qs(FanCurveChartRules::yAxisLabel));
    p.restore();

    const FanCurve curve = model_.curve();
    std::vector<QPointF> at;
    // centres stays aligned with point indices so the selection can be matched, while at keeps
    // only placed points for the line.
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
    // The widget-wide focus ring is painted before the points, so they are drawn over it.
    if (showsKeyboardFocus(this)) paintFocusRing(p, QRectF(rect()), env);
    // The radius comes from the symbol's area, r = sqrt(A / π): an area of 64 gives about 4.5.
    const double symbolRadius = std::sqrt(FanCurveChartRules::pointSymbolArea / M_PI);
    const auto selected = model_.validSelection();
    for (std::size_t i = 0; i < centres.size(); ++i) {
        if (!centres[i]) continue;
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(*centres[i], symbolRadius, symbolRadius);
        // The chosen point gets a translucent disc with an accent ring, 1.5 inside half of
        // markerDiameter.
        if (selected && *selected == i) {
            const double r = FanCurveChartRules::markerDiameter / 2;
            QColor fill = accent;
            fill.setAlphaF(static_cast<float>(FanCurveChartRules::selectedFillOpacity));
            p.setBrush(fill);
            p.setPen(QPen(accent, FanCurveChartRules::selectedRingWidth));
            p.drawEllipse(*centres[i], r - 1.5, r - 1.5);
            // Only while the canvas has focus, a dotted ring 3 pixels outside the marker shows
            // which point the arrow keys move.
            if (hasFocus()) {
                // Where the arrow keys act.
                p.setBrush(Qt::NoBrush);
                QPen ring = focusRingPen(env);
                ring.setStyle(Qt::DotLine);
                p.setPen(ring);
                p.drawEllipse(*centres[i], r + 3, r + 3);
            }
        }
    }
}

// model_ is declared before canvas_ and so is built first; the canvas keeps a reference to it, so
// that order must stay. The empty entry in hbox becomes a stretch that pushes the value to the
// right edge.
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
    column->addWidget(formNote(FanCurveChartRules::footnote));
    // A canvas edit runs EditorView::changed, so the header refreshes and edited reaches the form.
    connect(canvas_, &FanCurveChartCanvas::changed, this, [this] { changed(); });
    // A selection made by focus refreshes the header and description only; edited is not emitted
    // because nothing was written.
    connect(canvas_, &FanCurveChartCanvas::selectionChanged, this, [this] { refresh(); });
    refresh();
}

void FanCurveEditorChart::refresh() {
    const auto header = model_.headerValue();
    value_->setText(header ? qs(*header) : QString());
    value_->setVisible(header.has_value());
    canvas_->refreshAccessibility();
    canvas_->update();
}


}  // namespace zel
