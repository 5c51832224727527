/*
 * Draws the app's cards and builds the fan and temperature cards on top of them. A FanCard paints
 * a rounded surface over an optional tint, with a hairline border. When only a patch clear of that
 * outline needs repainting, it fills the patch flat instead of redrawing the outline. FanGaugeRing
 * holds a target fraction and a shown fraction, which a QVariantAnimation carries toward the
 * target. It repaints only when the arc moves by a whole device pixel. FanSpeedCard and
 * FanTemperatureCard turn readings into text, gauge fraction, symbol and tint through the rules
 * types, and FormSection puts a header above a FanCard whose content layout holds the rows.
 */
#include "FanUI/Views/Cards.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPaintEvent>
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
#include <numbers>

#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/Motion.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {
// A gauge's arc for a fraction, in device pixels along the ring: it is
// drawn again only when that moves by a whole pixel.
double arcPixels(double fraction, double side, double lineWidth, const QWidget* ring) {
    // The arc runs along the stroke's centreline, whose diameter is side minus line width. For
    // example, side 56 and line width 6 give a 50-pixel circle of about 157.1 logical pixels; at a
    // device ratio of 2, a fraction of 0.5 is about 157 device pixels.
    return fraction * std::numbers::pi * (side - lineWidth) * ring->devicePixelRatioF();
}
}  // namespace

// ----------------------------------------------------------------- FanCard

FanCard::FanCard(QWidget* parent, std::optional<FanDesign::Palette> tint, double radius)
    : QWidget(parent), layout_(new QVBoxLayout), tint_(std::move(tint)), radius_(radius) {
    // Content sits at the top and takes the card's whole width, and room
    // beyond what it asks for goes below it. A stretch does that where an
    // aligned layout would not: that one is held to its one-line height and
    // cuts the lines of a wrapped text or button label.
    auto* frame = new QVBoxLayout(this);
    // The padding is truncated to whole pixels, because layout margins take integers.
    const int pad = static_cast<int>(FanCardMetrics::padding);
    frame->setContentsMargins(pad, pad, pad, pad);
    frame->setSpacing(0);
    // The inner layout adds no margins of its own, so the padding lives only on the outer frame.
    layout_->setContentsMargins(0, 0, 0, 0);
    frame->addLayout(layout_);
    frame->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FanCard::setTint(std::optional<FanDesign::Palette> tint) {
    // Setting the same tint again causes no repaint.
    if (tint == tint_) return;
    tint_ = std::move(tint);
    update();
}

void FanCard::setRadius(double radius) {
    // There is no equality check here, so every call repaints.
    radius_ = radius;
    update();
}

// Whether `patch` lies inside the hairline and the rounded corners, with a
// pixel to spare for their antialiased edge.
bool FanCard::clearOfOutline(const QRect& patch) const {
    // The box is inset 1.5 on each side to cover the hairline drawn at 0.5 and its antialiased
    // pixel. On a 200×100 card, the patch must lie within (1.5,1.5)–(198.5,98.5).
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const QRectF p(patch);
    if (!box.contains(p)) return false;
    // Each corner of the patch that falls in a corner's square must lie
    // within that corner's arc.
    const double r = radius_;
    const double w = width(), h = height();
    // The corner centres and the patch's corners are listed in the same order, top-left,
    // top-right, bottom-left and bottom-right, so index i pairs each patch corner with its own
    // arc.
    const QPointF centres[] = {{r, r}, {w - r, r}, {r, h - r}, {w - r, h - r}};
    const QPointF points[] = {p.topLeft(), QPointF(p.right(), p.top()), QPointF(p.left(), p.bottom()),
                              p.bottomRight()};
    for (int i = 0; i < 4; ++i) {
        const QPointF& c = centres[i];
        const QPointF& q = points[i];
        // Even indexes are left corners and test x below the centre; indexes under 2 are top
        // corners and test y above it. With radius 12, a patch corner at (3,3) lies in the
        // top-left square, and its distance from (12,12) is about 12.73, more than 10.5, so the
        // patch is not plain fill.
        const bool inSquare = (i % 2 == 0 ? q.x() < c.x() : q.x() > c.x()) && (i < 2 ? q.y() < c.y() : q.y() > c.y());
        if (inSquare && std::hypot(q.x() - c.x(), q.y() - c.y()) > r - 1.5) return false;
    }
    return true;
}

std::pair<std::optional<QColor>, QColor> FanCard::faceFills(const ViewEnvironment& env) const {
    // A placeholder card is drawn faded, like everything else in it.
    const double fade = isRedacted(this) ? 0.65 : 1.0;
    const QColor surface =
        toQColor(FanDesign::surface(env.appearance()), FanCardMetrics::surfaceOpacity(env.reduceTransparency) * fade);
    std::optional<QColor> tint;
    if (tint_) tint = resolve(*tint_, env, FanCardMetrics::tintOpacity);
    return {tint, surface};
}

// The blend is done by really painting one pixel in the target format, so the rounding and
// premultiplication match what the card itself produces on that device. The tint goes first and
// the surface second, as in paintEvent.
QColor FanCard::faceOver(const QColor& backdrop, QImage::Format format) const {
    const auto [tint, surface] = faceFills(ViewEnvironment::of(this));
    QImage pixel(1, 1, format);
    pixel.fill(backdrop);
    QPainter p(&pixel);
    if (tint) p.fillRect(QRect(0, 0, 1, 1), *tint);
    p.fillRect(QRect(0, 0, 1, 1), surface);
    p.end();
    return pixel.pixelColor(0, 0);
}

void FanCard::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QRectF r = rect();
    const auto [tint, surface] = faceFills(env);
    // A child that changes (a chart at every sample) asks for its own patch
    // only: away from the corners and the hairline that patch is plain fill,
    // drawn without tracing the card's outline again.
    const QRect patch = event->region().boundingRect();
    // The fast path fills in the same order as the full path, tint under surface, so both give the
    // same colour.
    if (clearOfOutline(patch)) {
        if (tint) fillInBands(p, patch, *tint);
        fillInBands(p, patch, surface);
        return;
    }
    // Otherwise the whole rounded shape is filled again and the hairline is stroked on top of it.
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(r, radius_, radius_);
    if (tint) p.fillPath(shape, *tint);
    p.fillPath(shape, surface);
    // The hairline lies inside the outline.
    const double inner = std::max(0.0, radius_ - 0.5);
    QPen pen(toQColor(FanDesign::labelColor(env.appearance()), FanCardMetrics::borderOpacity(env.increasedContrast)));
    pen.setWidthF(1.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A 1-pixel pen centred half a pixel in lands on whole pixels and stays inside the widget.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
}

// The palette is read from the environment once, at this call. Automatic fill is what makes the
// Window colour actually show behind the page.
void applyFanPageStyle(QWidget* page) {
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    const ViewEnvironment env = ViewEnvironment::of(page);
    pal.setColor(QPalette::Window, toQColor(FanDesign::canvas(env.appearance())));
    pal.setColor(QPalette::Highlight, resolve(FanDesign::accentPalette(), env));
    page->setPalette(pal);
}

// ------------------------------------------------------------ FanGaugeRing

FanGaugeRing::FanGaugeRing(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    // A fixed size policy holds the ring to its sizeHint, a square of side_.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A critically damped spring of a quarter second, as an ease-out.
    animation_->setDuration(250);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step compares the arc's rounded device-pixel length before and after the
    // change. Steps smaller than a pixel update shown_ without a repaint.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const long before = std::lround(arcPixels(shown_, side_, lineWidth_, this));
        shown_ = v.toDouble();
        if (std::lround(arcPixels(shown_, side_, lineWidth_, this)) != before) update();
    });
}

void FanGaugeRing::setMetrics(double side, double symbolSide, double lineWidth) {
    side_ = side;
    symbolSide_ = symbolSide;
    lineWidth_ = lineWidth;
    // sizeHint depends on side_, so the layout must ask for it again.
    updateGeometry();
    update();
}

void FanGaugeRing::setSymbol(std::string name) {
    if (name == symbol_) return;
    symbol_ = std::move(name);
    update();
}

void FanGaugeRing::setFraction(double fraction) {
    // target_ holds the requested value even while shown_ is still on its way to it. Repeating the
    // same target does nothing, and a running glide is left alone.
    if (fraction == target_) return;
    target_ = fraction;
    // Stopping first, then starting from the current shown_, lets a new target take over mid-glide
    // without a jump.
    animation_->stop();
    const double from = arcPixels(shown_, side_, lineWidth_, this);
    const double to = arcPixels(fraction, side_, lineWidth_, this);
    if (!glides(this, to - from)) {
        // When there is no glide, the ring jumps straight to the value and repaints only if the
        // arc's rounded pixel length changed.
        shown_ = fraction;
        if (std::lround(to) != std::lround(from)) update();
        return;
    }
    animation_->setStartValue(shown_);
    animation_->setEndValue(fraction);
    animation_->start();
}

// The hint is a square of side_ rounded up.
QSize FanGaugeRing::sizeHint() const { return {ceilInt(side_), ceilInt(side_)}; }

void FanGaugeRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    // The square is centred, so a widget stretched larger than side_ keeps the ring in its middle.
    const QRectF square((width() - side_) / 2, (height() - side_) / 2, side_, side_);
    // The ring is inset by half the line width, so the stroke stays within the square.
    const QRectF ring = square.adjusted(lineWidth_ / 2, lineWidth_ / 2, -lineWidth_ / 2, -lineWidth_ / 2);
    if (isRedacted(this)) {
        p.setPen(QPen(placeholderColor(env), lineWidth_));
        p.drawEllipse(ring);
        return;
    }
    QPen track(foreground(ForegroundLevel::quaternary, env), lineWidth_, Qt::SolidLine, Qt::FlatCap);
    p.setPen(track);
    p.drawEllipse(ring);
    // Nothing is drawn for a zero or negative fraction, leaving only the track.
    if (shown_ > 0) {
        QPen fill(brandBrush(square), lineWidth_, Qt::SolidLine, Qt::RoundCap);
        p.setPen(fill);
        // Qt's arc angles are in sixteenths of a degree, counter-clockwise from three o'clock.
        // 90×16 starts at the top, and a negative span runs clockwise. Shown 0.25 gives −1440, a
        // quarter turn ending at three o'clock.
        p.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(shown_ * 360 * 16)));
    }
    const QRectF symbolRect(square.center().x() - symbolSide_ / 2, square.center().y() - symbolSide_ / 2,
                            symbolSide_, symbolSide_);
    // The gradient is laid over the pixmap's own rectangle at the origin, since the symbol is
    // painted in pixmap coordinates and not the widget's.
    const QPixmap pm = SymbolCatalog::pixmap(symbol_, symbolSide_, brandBrush(QRectF(0, 0, symbolSide_, symbolSide_)),
                                             pixelRatio(p));
    p.drawPixmap(symbolRect.topLeft(), pm);
}

// ------------------------------------------------------------ FanSpeedCard

FanSpeedCard::FanSpeedCard(QString name, std::optional<std::int64_t> rpm, std::optional<std::int64_t> maximumRPM,
                           bool sample, bool compact, QWidget* parent)
    : FanCard(parent), name_(std::move(name)), rpm_(rpm), maximumRPM_(maximumRPM), sample_(sample),
      compact_(compact), gauge_(new FanGaugeRing), nameText_(new TextView(name_)), speed_(new TextView),
      unit_(new TextView(QStringLiteral("rpm"), TextStyle::caption)) {
    // The row holds the gauge and the column of texts. Its spacing is set in environmentChanged,
    // because it scales with the text size.
    row_ = new QHBoxLayout;
    row_->setContentsMargins(0, 0, 0, 0);
    contentLayout()->addLayout(row_);
    row_->addWidget(gauge_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->setContentsMargins(0, 0, 0, 0);
    nameText_->setStyle(compact ? TextStyle::caption2 : TextStyle::subheadline);
    nameText_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    nameText_->setLineLimit(1);
    nameText_->setMinimumScale(0.85);
    speed_->setStyle(compact ? TextStyle::headline : TextStyle::title2, QFont::DemiBold);
    speed_->setLineLimit(1);
    speed_->setMinimumScale(0.8);
    unit_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    unit_->setLineLimit(1);
    unit_->setTruncates(false);
    texts->addWidget(nameText_);
    texts->addWidget(speed_);
    texts->addWidget(unit_);
    // The text column takes all the room left beside the fixed-size gauge.
    row_->addLayout(texts, 1);
    // The gauge's size, symbol size and stroke come from the compact or regular rule set.
    const auto m = FanSpeedCardRules::metrics(compact);
    gauge_->setMetrics(m.gauge, m.symbol, m.lineWidth);
    setAccessibleName(name_);
    // refresh fills in the gauge and the speed text from the starting reading; environmentChanged
    // then sets the row spacing.
    refresh();
    environmentChanged();
}

void FanSpeedCard::setReading(std::optional<std::int64_t> rpm, std::optional<std::int64_t> maximumRPM) {
    rpm_ = rpm;
    maximumRPM_ = maximumRPM;
    refresh();
}

void FanSpeedCard::refresh() {
    // Every shown value is derived from rpm_, maximumRPM_ and sample_ through the rules. The gauge
    // ignores a symbol or fraction equal to its current one, so refreshing an unchanged reading
    // does not repaint it.
    gauge_->setSymbol(std::string(FanSpeedCardRules::symbol(rpm_)));
    gauge_->setFraction(FanSpeedCardRules::fillFraction(rpm_, maximumRPM_, sample_));
    speed_->setReading(FanReadingText::rpm(rpm_));
    setAccessibleDescription(QString::fromStdString(FanSpeedCardRules::accessibilityValue(rpm_)));
}

void FanSpeedCard::environmentChanged() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    // The gap scales with the text size: 8 at headline size when compact, 14 at title2 size
    // otherwise, then rounded to whole pixels.
    row_->setSpacing(static_cast<int>(std::lround(
        compact_ ? scaled(8, TextStyle::headline, size) : scaled(14, TextStyle::title2, size))));
}

// ------------------------------------------------------ FanTemperatureCard

FanTemperatureCard::FanTemperatureCard(QString title, double celsius, std::optional<QString> subtitle,
                                       bool fahrenheit, QWidget* parent)
    : FanCard(parent), celsius_(celsius), fahrenheit_(fahrenheit), value_(new TextView) {
    auto* layout = contentLayout();
    layout->setSpacing(6);
    auto* titleText = new TextView(std::move(title), TextStyle::subheadline);
    titleText->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    layout->addWidget(titleText);
    value_->setStyle(TextStyle::largeTitle, QFont::DemiBold);
    value_->setLineLimit(1);
    layout->addWidget(value_);
    if (subtitle) {
        auto* sub = new TextView(*subtitle, TextStyle::caption);
        sub->setColor(zel::foregroundRole(ForegroundLevel::secondary));
        layout->addWidget(sub);
    }
    // The starting reading goes through setReading, so the first display follows the same rules as
    // every later update.
    setReading(celsius, fahrenheit);
}

void FanTemperatureCard::setReading(double celsius, bool fahrenheit) {
    celsius_ = celsius;
    fahrenheit_ = fahrenheit;
    const FanReadingText text = FanTemperatureCardRules::value(celsius, fahrenheit);
    value_->setReading(text);
    // NaN and infinities take the unavailable branch.
    if (std::isfinite(celsius)) {
        // The colour is passed as a function of the environment that captures this reading's
        // value.
        value_->setColor([celsius](const ViewEnvironment& env) { return temperatureColor(celsius, env); });
        setTint(temperaturePalette(celsius));
    } else {
        // An unavailable reading has no step: neutral, untinted.
        value_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
        setTint(std::nullopt);
    }
}

// ------------------------------------------------------------ FormSection

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent), header_(header) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // With an empty header, no title widget is made and the card sits at the top.
    if (!header.isEmpty()) {
        auto* title = new TextView(header, TextStyle::footnote);
        title->setStyle(TextStyle::footnote, QFont::DemiBold);
        title->setColor(zel::foregroundRole(ForegroundLevel::secondary));
        // The title is indented 4 pixels from the card's edge.
        title->setContentsMargins(4, 0, 0, 0);
        column->addWidget(title);
    }
    auto* card = new FanCard(this, std::nullopt, 12);
    // rows_ is the inner card's content layout, so rows added through rows() land inside the
    // card's padding.
    rows_ = card->contentLayout();
    rows_->setSpacing(8);
    column->addWidget(card);
}


}  // namespace zel
