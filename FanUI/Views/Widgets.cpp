/*
 * Implements the kit's drawn views and the fan screen's cards built from them. Each view reads its
 * fonts and colours from ViewEnvironment::of(this) when it measures or paints, and colours are
 * ColorRole closures resolved at that moment, so a change of text size or appearance reaches views
 * already built. Setters store state and then call update() when only the drawing changes, or
 * updateGeometry() when the size hints change. Composite cards build their TextView, SymbolView
 * and gauge children once and push new readings into them through setReading. A redacted view
 * draws neutral placeholder shapes in place of its content, and FanOverviewSkeleton fills a
 * redacted page with sample content.
 */
#include "FanUI/Views/Widgets.h"

#include <QFile>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "FanUI/Core/ViewRules.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

// One wrap flag is shared by measuring (heightForWidth, boundingRect) and drawing, so a label's
// lines break the same way in both.
constexpr Qt::TextFlag wrapFlag = Qt::TextWordWrap;

// The primary ink made translucent: alpha 0.16 on a dark appearance and 0.12 on a light one. The
// redacted bars, rings and tracks of this file are drawn in it.
QColor placeholderColor(const ViewEnvironment& env) {
    QColor c = foreground(ForegroundLevel::primary, env);
    c.setAlphaF(env.dark ? 0.16f : 0.12f);
    return c;
}

// Rounds up, so a measured 12.1 pixels asks for 13 and text is never cut by a fraction of a pixel.
int ceilInt(double v) { return static_cast<int>(std::ceil(v)); }

// The pixel ratio a painter really draws at: a widget rendered into a
// high-density image reports the image's ratio only through its engine.
double pixelRatio(QPainter& p) {
    // Starts from the target device's ratio and takes the larger of that, the engine's device
    // ratio and the horizontal scale of the device transform. A transform scaling by 2 on a
    // ratio-1 device gives sqrt(2·2 + 0·0) = 2, while a pure rotation gives cos² + sin² = 1.
    double ratio = p.device()->devicePixelRatioF();
    if (QPaintEngine* engine = p.paintEngine())
        if (QPaintDevice* device = engine->paintDevice()) ratio = std::max(ratio, device->devicePixelRatioF());
    const QTransform t = p.deviceTransform();
    ratio = std::max(ratio, std::sqrt(t.m11() * t.m11() + t.m12() * t.m12()));
    // Never below 1, so a shrinking transform still gets pixmaps at least at logical size.
    return std::max(ratio, 1.0);
}

// Passes the view's size explicitly, so the text need not be null-terminated and exactly its bytes
// are converted.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A widget accepts a new layout only once its old one is gone, so views that change form call this
// before installing a new box. Items are taken from the front until takeAt returns null; deleting
// a widget item leaves its widget alive and still parented to the owner.
void clearLayout(QWidget* owner) {
    if (QLayout* old = owner->layout()) {
        // Widgets stay; only the arrangement goes.
        while (QLayoutItem* item = old->takeAt(0)) {
            // A nested layout's items are deleted before the nested layout's own item goes.
            if (item->layout()) {
                while (QLayoutItem* inner = item->layout()->takeAt(0)) delete inner;
            }
            delete item;
        }
        delete old;
    }
}

}  // namespace

// Returns a closure over the level rather than a colour, so the colour is worked out each time a
// view paints, with the environment it has then.
ColorRole foregroundRole(ForegroundLevel level) {
    return [level](const ViewEnvironment& env) { return foreground(level, env); };
}

// The palette is captured by value, so the role stays usable after the caller's palette is gone.
ColorRole paletteRole(const FanDesign::Palette& palette) {
    return [palette](const ViewEnvironment& env) { return resolve(palette, env); };
}

// ---------------------------------------------------------------- TextView

TextView::TextView(QString text, TextStyle style, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(style), color_(zel::foregroundRole(ForegroundLevel::primary)) {
    // Until setReading supplies a spoken form, the shown text doubles as the accessible name.
    setAccessibleName(text_);
    refreshGeometry();
}

// Eliding changes only what is drawn, never the size hints, so a repaint is enough.
void TextView::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    update();
}

void TextView::setText(const QString& text) {
    // Setting the same text again does nothing, not even a repaint.
    if (text == text_) return;
    // A one-line reading that changes every sample mostly keeps its size;
    // then only the text is drawn again, with no layout pass over the window.
    const bool oneLine = lineLimit_ == 1;
    // The hints are taken before the text changes. "1200 rpm" becoming "1300 rpm" usually measures
    // the same, so only a repaint follows; a wider text goes on to refreshGeometry. Wrapping views
    // always relayout.
    const QSize hint = oneLine ? sizeHint() : QSize();
    const QSize least = oneLine ? minimumSizeHint() : QSize();
    text_ = text;
    setAccessibleName(text);
    if (oneLine && sizeHint() == hint && minimumSizeHint() == least) {
        update();
        return;
    }
    refreshGeometry();
}

void TextView::setReading(const FanReadingText& reading) {
    // setText runs first because it sets the accessible name to the display text; the spoken form
    // has to come after it to take its place, also when setText returned early.
    setText(QString::fromStdString(reading.display));
    setAccessibleName(QString::fromStdString(reading.spoken));
}

// Both style and weight change the font, so the hints are recomputed.
void TextView::setStyle(TextStyle style, QFont::Weight weight) {
    style_ = style;
    weight_ = weight;
    refreshGeometry();
}

// A base size overrides the style's size but still scales with the environment's text size (see
// currentFont); nullopt returns to the style's own size.
void TextView::setPointSize(std::optional<double> basePoints) {
    basePoints_ = basePoints;
    refreshGeometry();
}

// Colour has no effect on size, so only a repaint is needed.
void TextView::setColor(ColorRole role) {
    color_ = std::move(role);
    update();
}

// 1 means a single line with a fixed height; 0 wraps without limit; a larger value wraps and caps
// the height at that many line spacings.
void TextView::setLineLimit(int lines) {
    lineLimit_ = lines;
    refreshGeometry();
}

// The fraction the font may shrink to when a single line does not fit, before eliding starts.
void TextView::setMinimumScale(double scale) {
    minimumScale_ = scale;
    refreshGeometry();
}

// When false, a single-line view's minimum size is its full text, so a layout can never squeeze
// it.
void TextView::setTruncates(bool truncates) {
    truncates_ = truncates;
    refreshGeometry();
}

// Changes drawing only; the wrapped height it also affects is asked again at the next layout pass.
void TextView::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QFont TextView::currentFont() const {
    // Read on every call, so sizes and painting follow the current environment.
    const ViewEnvironment env = ViewEnvironment::of(this);
    QFont font = fanFont(style_, env, weight_);
    // The base points are scaled for the style and text size, rounded, and kept at least 1 pixel.
    if (basePoints_) font.setPixelSize(std::max(1, static_cast<int>(std::lround(scaled(*basePoints_, style_, env.textSize)))));
    return font;
}

QColor TextView::currentColor() const { return color_(ViewEnvironment::of(this)); }

void TextView::refreshGeometry() {
    // A single line has a fixed height and no height-for-width; wrapping text asks the layout for
    // the height that matches the width it gets.
    QSizePolicy policy(QSizePolicy::Preferred, lineLimit_ == 1 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    policy.setHeightForWidth(lineLimit_ != 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void TextView::environmentChanged() { refreshGeometry(); }

// A single line wants its full advance by one font height. Wrapping text wants at most 420 pixels:
// an advance of 900 asks for 420 wide and the wrapped height at 420.
QSize TextView::sizeHint() const {
    const QFontMetricsF fm(currentFont());
    const double width = fm.horizontalAdvance(text_);
    if (lineLimit_ == 1) return {ceilInt(width), ceilInt(fm.height())};
    const int w = std::min(ceilInt(width), 420);
    return {w, heightForWidth(w)};
}

QSize TextView::minimumSizeHint() const {
    const QFontMetricsF fm(currentFont());
    // A non-truncating single line cannot go below its full size.
    if (lineLimit_ == 1 && !truncates_) return sizeHint();
    if (lineLimit_ == 1) {
        // Shrinks first, then elides; never below a few characters.
        const double full = fm.horizontalAdvance(text_);
        const double shrunk = full * minimumScale_;
        // Room for the first few characters and an ellipsis, or the whole
        // text at its smallest scale when that is narrower.
        const double least = std::min(shrunk, fm.horizontalAdvance(text_.left(6) + QStringLiteral("…")));
        return {ceilInt(least), ceilInt(fm.height())};
    }
    // Wrapping text may narrow to its longest space-separated word, capped at 160 pixels; longer
    // words are then broken or clipped by the drawing.
    double longest = 0;
    for (const QString& word : text_.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest = std::max(longest, fm.horizontalAdvance(word));
    // Narrow enough for the longest word; the height asked is the natural
    // one, since layouts ask heightForWidth for the width they really give.
    const int w = ceilInt(std::min(longest, 160.0));
    return {w, heightForWidth(sizeHint().width())};
}

// Agrees with the policy that refreshGeometry sets.
bool TextView::hasHeightForWidth() const { return lineLimit_ != 1; }

int TextView::heightForWidth(int width) const {
    const QFontMetricsF fm(currentFont());
    // Empty or single-line text still takes one line's height.
    if (lineLimit_ == 1 || text_.isEmpty()) return ceilInt(fm.height());
    // Measured in a box of the given width (at least 1) and a practically unlimited height, with
    // the same flags the paint uses.
    const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(width, 1), 1e6), wrapFlag | alignment_, text_);
    int h = ceilInt(r.height());
    // Example: a text that wraps into 3 lines of 17-pixel spacing under a limit of 2 gives min(51,
    // 34) = 34. A limit of 0 does not cap.
    if (lineLimit_ > 1) h = std::min(h, ceilInt(fm.lineSpacing() * lineLimit_));
    return std::max(h, ceilInt(fm.height()));
}

void TextView::paintEvent(QPaintEvent*) {
    // An empty text paints nothing, not even a redacted bar.
    if (text_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    QFont font = currentFont();
    const QRectF area = rect();
    if (isRedacted(this)) {
        // Neutral bars where the lines of text would be.
        const QFontMetricsF fm(font);
        // The placeholder covers what the text would cover: the single line's advance clipped to
        // the view's width, or the wrapped bounds.
        const QRectF bounds = lineLimit_ == 1
                                  ? QRectF(0, 0, std::min(fm.horizontalAdvance(text_), area.width()), fm.height())
                                  : fm.boundingRect(area, wrapFlag | alignment_, text_);
        const double lineHeight = fm.lineSpacing();
        // Bar count is the bounds' height in line spacings, rounded and at least 1. Bounds 51 high
        // at a spacing of 17 give three bars, the last at 60% width.
        const int lines = std::max(1, static_cast<int>(std::round(bounds.height() / lineHeight)));
        p.setPen(Qt::NoPen);
        p.setBrush(placeholderColor(env));
        for (int i = 0; i < lines; ++i) {
            double w = bounds.width();
            if (lines > 1 && i == lines - 1) w *= 0.6;
            double x = 0;
            if (alignment_ & Qt::AlignHCenter) x = (area.width() - w) / 2;
            if (alignment_ & Qt::AlignRight) x = area.width() - w;
            // Each bar starts 20% of a line down and is 62% of a line tall; a single line is
            // centred vertically first.
            const double y = (lineLimit_ == 1 ? (area.height() - fm.height()) / 2 : 0) + i * lineHeight +
                             fm.height() * 0.2;
            p.drawRoundedRect(QRectF(x, y, w, fm.height() * 0.62), 3, 3);
        }
        return;
    }
    p.setPen(currentColor());
    if (lineLimit_ == 1) {
        QFontMetricsF fm(font);
        const double full = fm.horizontalAdvance(text_);
        // Shrinks only when the text is too wide, shrinking is allowed and the text has width. The
        // scale is the fit ratio, but never below the minimum: a text 200 wide in 170 scales by
        // 0.85; in 120 the 0.6 is held at 0.8 and the rest is elided.
        if (full > area.width() && minimumScale_ < 1.0 && full > 0) {
            const double scale = std::max(minimumScale_, area.width() / full);
            font.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * scale))));
            fm = QFontMetricsF(font);
        }
        p.setFont(font);
        // The metrics match the font as drawn, so eliding cuts only what still fails to fit after
        // the shrink.
        const QString shown = fm.elidedText(text_, elideMode_, area.width());
        p.drawText(area, static_cast<int>(alignment_) | Qt::TextSingleLine, shown);
        return;
    }
    p.setFont(font);
    // Wrapped text is drawn with the alignment it was measured with; it is never elided.
    p.drawText(area, static_cast<int>(alignment_) | wrapFlag, text_);
}

// -------------------------------------------------------------- SymbolView

SymbolView::SymbolView(std::string name, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(zel::foregroundRole(ForegroundLevel::primary)) {
    // The size comes from side() and the symbol takes no mouse events, so clicks fall through to
    // the control beneath it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(std::string name) {
    name_ = std::move(name);
    update();
}
// An explicit colour takes the place of the brand gradient.
void SymbolView::setColor(ColorRole role) {
    color_ = std::move(role);
    brand_ = false;
    update();
}
void SymbolView::setBrand(bool brand) {
    brand_ = brand;
    update();
}
// A fixed side takes precedence over text-style sizing until setTextStyle clears it.
void SymbolView::setSide(double points) {
    fixedSide_ = points;
    updateGeometry();
}
// Returns to text-based sizing; `largest` caps the text size the symbol grows with.
void SymbolView::setTextStyle(TextStyle style, QFont::Weight weight, std::optional<TextSize> largest) {
    fixedSide_.reset();
    style_ = style;
    weight_ = weight;
    largest_ = largest;
    updateGeometry();
}
void SymbolView::setFrameWidth(double points) {
    frameWidth_ = points;
    updateGeometry();
}

double SymbolView::side() const {
    if (fixedSide_) return *fixedSide_;
    TextSize size = ViewEnvironment::of(this).textSize;
    // Example: at an accessibility text size above `largest`, the symbol stays at the size it has
    // at `largest`.
    if (largest_ && size > *largest_) size = *largest_;
    return SymbolCatalog::sideFor(fanFont(style_, size, weight_));
}

QSize SymbolView::sizeHint() const {
    const double s = side();
    // The width is at least the frame width, so symbols of different widths in rows line up: side
    // 16 with frame 22 asks for 22×16.
    return {ceilInt(std::max(s, frameWidth_)), ceilInt(s)};
}

void SymbolView::environmentChanged() {
    updateGeometry();
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double s = side();
    // The symbol is drawn in a centred square whatever the widget's own size.
    const QRectF target((width() - s) / 2, (height() - s) / 2, s, s);
    const ViewEnvironment env = ViewEnvironment::of(this);
    if (isRedacted(this)) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(placeholderColor(env));
        // Redacted: a rounded square inset 10% on each side, with corners at 20% of the side.
        p.drawRoundedRect(target.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1), s * 0.2, s * 0.2);
        return;
    }
    // The brand brush spans the pixmap's own square, so the gradient fills the symbol and not the
    // whole widget.
    const QBrush brush = brand_ ? brandBrush(QRectF(0, 0, s, s)) : QBrush(color_(env));
    const QPixmap pm = SymbolCatalog::pixmap(name_, s, brush, pixelRatio(p));
    // A name the catalog cannot draw leaves the area empty.
    if (!pm.isNull()) p.drawPixmap(target.topLeft(), pm);
}

// ----------------------------------------------------------------- FanCard

FanCard::FanCard(QWidget* parent, std::optional<FanDesign::Palette> tint, double radius)
    : QWidget(parent), layout_(new QVBoxLayout(this)), tint_(std::move(tint)), radius_(radius) {
    // The padding is truncated to whole pixels; content sits at the top, and the card widens to
    // fill its row.
    const int pad = static_cast<int>(FanCardMetrics::padding);
    layout_->setContentsMargins(pad, pad, pad, pad);
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FanCard::setTint(std::optional<FanDesign::Palette> tint) {
    tint_ = std::move(tint);
    update();
}

void FanCard::setRadius(double radius) {
    radius_ = radius;
    update();
}

void FanCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QRectF r = rect();
    QPainterPath shape;
    shape.addRoundedRect(r, radius_, radius_);
    // The tint is laid under the surface fill, so it shows through the surface's translucency.
    if (tint_) p.fillPath(shape, resolve(*tint_, env, FanCardMetrics::tintOpacity));
    // A placeholder card is drawn faded, like everything else in it.
    const double fade = isRedacted(this) ? 0.65 : 1.0;
    // The surface opacity depends on reduced transparency and is multiplied by 0.65 when redacted:
    // an opacity of 0.8 becomes 0.52.
    p.fillPath(shape, toQColor(FanDesign::surface(env.appearance()),
                               FanCardMetrics::surfaceOpacity(env.reduceTransparency) * fade));
    // The hairline lies inside the outline.
    const double inner = std::max(0.0, radius_ - 0.5);
    QPen pen(toQColor(FanDesign::labelColor(env.appearance()), FanCardMetrics::borderOpacity(env.increasedContrast)));
    pen.setWidthF(1.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
}

void applyFanPageStyle(QWidget* page) {
    // Colours are taken from the page's environment at the time of the call; autofill makes Qt
    // paint the window colour behind the page.
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    const ViewEnvironment env = ViewEnvironment::of(page);
    pal.setColor(QPalette::Window, toQColor(FanDesign::canvas(env.appearance())));
    pal.setColor(QPalette::Highlight, resolve(FanDesign::accentPalette(), env));
    page->setPalette(pal);
}

// --------------------------------------------------------------- FanButton

FanButton::FanButton(const QString& text, FanDesign::ButtonKind kind, QWidget* parent)
    : QPushButton(text, parent), kind_(kind) {
    // Installs the default size policy.
    setFullWidth(false);
}

void FanButton::setKind(FanDesign::ButtonKind kind) {
    kind_ = kind;
    updateGeometry();
    update();
}
// The destructive role changes the effective kind, and with it the label weight and the button's
// width.
void FanButton::setDestructiveRole(bool destructive) {
    destructive_ = destructive;
    updateGeometry();
    update();
}
void FanButton::setFullWidth(bool fullWidth) {
    fullWidth_ = fullWidth;
    // Full width expands both ways; otherwise the button grows no wider than its hint and keeps a
    // fixed height. Height-for-width is set in both cases so a wrapped label makes the button
    // taller.
    QSizePolicy policy = fullWidth ? QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding)
                                   : QSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    updateGeometry();
}
void FanButton::setLargeControl(bool large) {
    large_ = large;
    updateGeometry();
    update();
}

FanDesign::ButtonKind FanButton::effectiveKind() const { return FanDesign::effectiveKind(kind_, destructive_); }

QFont FanButton::labelFont() const {
    const auto kind = effectiveKind();
    // Prominent buttons use DemiBold, the rest Medium; the weight changes the label's width.
    return fanFont(TextStyle::body, ViewEnvironment::of(this),
                   kind == FanDesign::ButtonKind::prominent ? QFont::DemiBold : QFont::Medium);
}

void FanButton::environmentChanged() {
    updateGeometry();
    update();
}

QSize FanButton::sizeHint() const {
    const auto m = FanButtonMetrics::metrics(large_);
    const QFontMetricsF fm(labelFont());
    // The preferred size is the label on one line plus the padding, never lower than the minimum
    // height.
    const int w = ceilInt(fm.horizontalAdvance(text()) + 2 * m.horizontalPadding);
    return {w, std::max(ceilInt(m.minimumHeight), ceilInt(fm.height() + 2 * m.verticalPadding))};
}

QSize FanButton::minimumSizeHint() const {
    const auto m = FanButtonMetrics::metrics(large_);
    const QFontMetricsF fm(labelFont());
    double longest = 0;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest = std::max(longest, fm.horizontalAdvance(word));
    // A button may narrow to its longest word plus padding, so labels wrap between words and do
    // not clip inside them.
    const int w = ceilInt(longest + 2 * m.horizontalPadding);
    return {w, heightForWidth(sizeHint().width())};
}

int FanButton::heightForWidth(int width) const {
    const auto m = FanButtonMetrics::metrics(large_);
    const QFontMetricsF fm(labelFont());
    const double textWidth = std::max(1.0, width - 2 * m.horizontalPadding);
    const QRectF r = fm.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::AlignHCenter | wrapFlag, text());
    return std::max(ceilInt(m.minimumHeight), ceilInt(r.height() + 2 * m.verticalPadding));
}

QRectF FanButton::shape() const { return QRectF(rect()); }

bool FanButton::hitButton(const QPoint& pos) const {
    const auto m = FanButtonMetrics::metrics(large_);
    QPainterPath path;
    path.addRoundedRect(shape(), m.cornerRadius, m.cornerRadius);
    // Only points inside the rounded outline press the button; the half-pixel offset tests the
    // centre of the clicked pixel, so a click in a cut-off corner misses.
    return path.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void FanButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const auto m = FanButtonMetrics::metrics(large_);
    const auto& colors = FanDesign::buttonColors(effectiveKind(), isEnabled());
    // The pressed opacity dims everything drawn after it: fill, ring and label.
    if (isDown()) p.setOpacity(FanButtonMetrics::pressedOpacity);
    p.setPen(Qt::NoPen);
    p.setBrush(resolve(colors.fill, env));
    // The radius of the minimum height, also when a wrapped label makes
    // the button taller.
    p.drawRoundedRect(shape(), m.cornerRadius, m.cornerRadius);
    // The ring is inset by 1 so its 2-pixel stroke stays inside the face, with its radius reduced
    // by 1 to stay concentric; it uses the accent at 55% opacity.
    if (hasFocus() && keyboardFocus_) {
        // Only focus reached from the keyboard is shown, as on the desktop.
        QPen ring(resolve(FanDesign::accentPalette(), env, 0.55));
        ring.setWidthF(2);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(shape().adjusted(1, 1, -1, -1), m.cornerRadius - 1, m.cornerRadius - 1);
    }
    p.setFont(labelFont());
    p.setPen(resolve(colors.label, env));
    const QRectF textRect = shape().adjusted(m.horizontalPadding, m.verticalPadding, -m.horizontalPadding,
                                             -m.verticalPadding);
    // The label is centred and wraps inside the padding, matching heightForWidth's measure.
    p.drawText(textRect, Qt::AlignCenter | wrapFlag, text());
}

void FanButton::focusInEvent(QFocusEvent* event) {
    // Only Tab and Shift+Tab mark keyboard focus; a click or programmatic focus draws no ring. The
    // flag is set before the base handler, which repaints the widget.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QPushButton::focusInEvent(event);
}

void FanButton::focusOutEvent(QFocusEvent* event) {
    // Cleared so focus given later by other means draws no ring.
    keyboardFocus_ = false;
    QPushButton::focusOutEvent(event);
}

// ----------------------------------------------------------- FanIconButton

FanIconButton::FanIconButton(std::string symbol, FanDesign::Palette palette, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), palette_(std::move(palette)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The symbol name is the accessible name until the owner sets another.
    setAccessibleName(qs(symbol_));
}

QSize FanIconButton::sizeHint() const {
    // A square as large as a symbol for body text at the current text size.
    const int s = ceilInt(SymbolCatalog::sideFor(fanFont(TextStyle::body, ViewEnvironment::of(this))));
    return {s, s};
}

void FanIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ViewEnvironment env = ViewEnvironment::of(this);
    if (isDown()) p.setOpacity(FanButtonMetrics::pressedIconOpacity);
    // The symbol takes the largest centred square, coloured by the palette for the enabled state.
    const double s = std::min(width(), height());
    const QColor c = resolve(FanDesign::iconButtonPalette(palette_, isEnabled()), env);
    const QPixmap pm = SymbolCatalog::pixmap(symbol_, s, c, pixelRatio(p));
    p.drawPixmap(QPointF((width() - s) / 2, (height() - s) / 2), pm);
}

// ------------------------------------------------------------ FanGaugeRing

FanGaugeRing::FanGaugeRing(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    // The animation is a child of the ring, and each step it produces becomes the shown fraction
    // and a repaint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A critically damped spring of a quarter second, as an ease-out.
    animation_->setDuration(250);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        update();
    });
}

void FanGaugeRing::setMetrics(double side, double symbolSide, double lineWidth) {
    side_ = side;
    symbolSide_ = symbolSide;
    lineWidth_ = lineWidth;
    updateGeometry();
    update();
}

void FanGaugeRing::setSymbol(std::string name) {
    symbol_ = std::move(name);
    update();
}

void FanGaugeRing::setFraction(double fraction) {
    // Repeating the target does nothing, so an unchanged reading does not restart the animation.
    if (fraction == target_) return;
    target_ = fraction;
    animation_->stop();
    // With reduced motion, or while the ring is hidden, the fraction jumps straight to its target.
    if (ViewEnvironment::of(this).reduceMotion || !isVisible()) {
        shown_ = fraction;
        update();
        return;
    }
    // The animation starts from the fraction drawn now: interrupting a run from 0.3 towards 0.8 at
    // 0.5 continues from 0.5, with no jump.
    animation_->setStartValue(shown_);
    animation_->setEndValue(fraction);
    animation_->start();
}

// The hint is the configured side; paint centres the square in whatever size the widget gets.
QSize FanGaugeRing::sizeHint() const { return {ceilInt(side_), ceilInt(side_)}; }

void FanGaugeRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QRectF square((width() - side_) / 2, (height() - side_) / 2, side_, side_);
    // Inset by half the line width, so the stroke stays inside the square.
    const QRectF ring = square.adjusted(lineWidth_ / 2, lineWidth_ / 2, -lineWidth_ / 2, -lineWidth_ / 2);
    if (isRedacted(this)) {
        p.setPen(QPen(placeholderColor(env), lineWidth_));
        p.drawEllipse(ring);
        return;
    }
    // The track is a full flat-capped circle; the fill is drawn over it with round caps.
    QPen track(foreground(ForegroundLevel::quaternary, env), lineWidth_, Qt::SolidLine, Qt::FlatCap);
    p.setPen(track);
    p.drawEllipse(ring);
    if (shown_ > 0) {
        QPen fill(brandBrush(square), lineWidth_, Qt::SolidLine, Qt::RoundCap);
        p.setPen(fill);
        // Qt's angles are sixteenths of a degree: the arc starts at 90·16 (twelve o'clock), and a
        // negative span runs clockwise. A fraction of 0.25 gives −1440, a quarter turn to three
        // o'clock.
        p.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(shown_ * 360 * 16)));
    }
    const QRectF symbolRect(square.center().x() - symbolSide_ / 2, square.center().y() - symbolSide_ / 2,
                            symbolSide_, symbolSide_);
    // The symbol sits in the ring's centre with the brand gradient spanning its own square.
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
    // A row holding the gauge and a text column; the column gets stretch 1 and takes the spare
    // width.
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
    // The name shrinks to 85% and the speed to 80% before eliding; the unit is never truncated.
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
    row_->addLayout(texts, 1);
    const auto m = FanSpeedCardRules::metrics(compact);
    gauge_->setMetrics(m.gauge, m.symbol, m.lineWidth);
    setAccessibleName(name_);
    // refresh fills gauge and texts; environmentChanged then sets the row spacing for the current
    // text size.
    refresh();
    environmentChanged();
}

void FanSpeedCard::setReading(std::optional<std::int64_t> rpm, std::optional<std::int64_t> maximumRPM) {
    // Both values are kept, since the fill fraction depends on the pair.
    rpm_ = rpm;
    maximumRPM_ = maximumRPM;
    refresh();
}

void FanSpeedCard::refresh() {
    // Symbol, fill fraction, shown and spoken speed, and the accessible description all come from
    // the rules for the current reading.
    gauge_->setSymbol(std::string(FanSpeedCardRules::symbol(rpm_)));
    gauge_->setFraction(FanSpeedCardRules::fillFraction(rpm_, maximumRPM_, sample_));
    speed_->setReading(FanReadingText::rpm(rpm_));
    setAccessibleDescription(QString::fromStdString(FanSpeedCardRules::accessibilityValue(rpm_)));
}

void FanSpeedCard::environmentChanged() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    // Spacing scales from 8 points (compact, with headline text) or 14 points (with title2 text)
    // by the text size, rounded to whole pixels.
    row_->setSpacing(static_cast<int>(std::lround(
        compact_ ? scaled(8, TextStyle::headline, size) : scaled(14, TextStyle::title2, size))));
}

// ------------------------------------------------------ FanTemperatureCard

FanTemperatureCard::FanTemperatureCard(QString title, double celsius, std::optional<QString> subtitle,
                                       bool fahrenheit, QWidget* parent)
    : FanCard(parent), celsius_(celsius), fahrenheit_(fahrenheit), value_(new TextView) {
    auto* layout = contentLayout();
    layout->setSpacing(6);
    // The title and the optional subtitle are fixed; only the value changes afterwards.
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
    // Gives the value its text, colour and the card's tint.
    setReading(celsius, fahrenheit);
}

void FanTemperatureCard::setReading(double celsius, bool fahrenheit) {
    celsius_ = celsius;
    fahrenheit_ = fahrenheit;
    const FanReadingText text = FanTemperatureCardRules::value(celsius, fahrenheit);
    value_->setReading(text);
    // A finite reading colours the value by temperature, through a closure over it so the colour
    // follows the appearance, and tints the card with that temperature's palette.
    if (std::isfinite(celsius)) {
        value_->setColor([celsius](const ViewEnvironment& env) { return temperatureColor(celsius, env); });
        setTint(temperaturePalette(celsius));
    } else {
        // An unavailable reading has no step: neutral, untinted.
        value_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
        setTint(std::nullopt);
    }
}

// ----------------------------------------------------------------- FanLogo

namespace FanLogoBundle {

namespace {
QString& root() {
    // A function-level static, initialised on first use; setResourceRoot replaces it for every
    // later lookup.
    static QString r = QStringLiteral(":/fanui/logo");
    return r;
}
}  // namespace

std::optional<QString> resourcePath(const QString& name) {
    // The resources are registered before any file under them is looked up.
    ensureFanUIResources();
    const QString path = root() + QLatin1Char('/') + name + QStringLiteral(".svg");
    // nullopt when the artwork is absent, so callers can skip the logo.
    if (!QFile::exists(path)) return std::nullopt;
    return path;
}

void setResourceRoot(const QString& r) { root() = r; }

}  // namespace FanLogoBundle

FanLogo::FanLogo(Appearance appearance, Variant variant, QWidget* parent)
    : QWidget(parent), appearance_(appearance), variant_(variant) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without its artwork the logo takes no space at all.
    if (!hasImage()) setVisible(false);
}

QString FanLogo::imageName() const {
    return variant_ == Variant::bold ? QStringLiteral("FanLogoBoldBlue") : QStringLiteral("FanLogoBlue");
}

bool FanLogo::hasImage() const { return FanLogoBundle::resourcePath(imageName()).has_value(); }

bool FanLogo::glyphIsWhite() const {
    // White when asked for, or when adaptive and the environment is dark; otherwise the brand
    // gradient.
    return appearance_ == Appearance::white ||
           (appearance_ == Appearance::adaptive && ViewEnvironment::of(this).dark);
}

QSize FanLogo::sizeHint() const { return hasImage() ? QSize(32, 32) : QSize(0, 0); }

void FanLogo::paintEvent(QPaintEvent*) {
    // The path is looked up again at each paint; without it nothing is drawn.
    const auto path = FanLogoBundle::resourcePath(imageName());
    if (!path) return;
    QPainter p(this);
    const double side = std::min(width(), height());
    const QBrush brush = glyphIsWhite() ? QBrush(Qt::white) : brandBrush(QRectF(0, 0, side, side));
    // The artwork is masked with the brush in the largest centred square.
    const QPixmap pm = maskedSvg(*path, QSizeF(side, side), brush, pixelRatio(p));
    p.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2), pm);
}

QImage FanLogo::menuBarImage(double side, double devicePixelRatio) {
    // Always the regular artwork, masked in black at the given ratio; an empty image when it is
    // absent.
    const auto path = FanLogoBundle::resourcePath(QStringLiteral("FanLogoBlue"));
    if (!path) return {};
    return maskedSvg(*path, QSizeF(side, side), QBrush(Qt::black), devicePixelRatio).toImage();
}

// ------------------------------------------------------ TemperatureBarView

TemperatureBarView::TemperatureBarView(QWidget* parent) : QWidget(parent) {
    // Expands across its row with a fixed height and lets clicks pass through.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The bar's size does not depend on the reading, so only a repaint follows.
void TemperatureBarView::setReading(std::optional<double> celsius) {
    celsius_ = celsius;
    update();
}

double TemperatureBarView::fraction() const { return FanTemperatureRowRules::barFraction(celsius_); }

void TemperatureBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const double h = 6;
    // A 6-pixel track centred vertically, capsule-shaped.
    const QRectF track(0, (height() - h) / 2, width(), h);
    p.setPen(Qt::NoPen);
    if (isRedacted(this)) {
        p.setBrush(placeholderColor(env));
        p.drawRoundedRect(track, h / 2, h / 2);
        return;
    }
    p.setBrush(foreground(ForegroundLevel::quaternary, env));
    p.drawRoundedRect(track, h / 2, h / 2);
    // The fill's width is the rules' fraction of the track; a zero fraction leaves only the track.
    const double w = fraction() * track.width();
    if (w <= 0) return;
    // A missing reading is coloured as 0 °C; the gradient is 25% (dark) or 18% (light) lighter at
    // the top.
    const QColor c = temperatureColor(celsius_.value_or(0), env);
    QLinearGradient g(track.topLeft(), track.bottomLeft());
    g.setColorAt(0, c.lighter(env.dark ? 125 : 118));
    g.setColorAt(1, c);
    p.setBrush(g);
    // The horizontal radius shrinks with a short fill: 4 wide gives a radius of 2 across and 3
    // down, so the rounding never exceeds the fill.
    const double r = std::min(h, w) / 2;
    p.drawRoundedRect(QRectF(track.left(), track.top(), w, h), r, h / 2);
}

// ------------------------------------------------------- FanTemperatureRow

FanTemperatureRow::FanTemperatureRow(QString name, std::string symbol, std::optional<double> celsius,
                                     bool fahrenheit, QWidget* parent)
    : QWidget(parent), celsius_(celsius), fahrenheit_(fahrenheit), icon_(new SymbolView(std::move(symbol), this)),
      name_(new TextView(std::move(name), TextStyle::callout, this)), bar_(new TemperatureBarView(this)),
      reading_(new TextView({}, TextStyle::callout, this)) {
    // The children are parented to the row, so they survive clearLayout when the row changes form.
    icon_->setTextStyle(TextStyle::callout);
    reading_->setStyle(TextStyle::callout, QFont::DemiBold);
    reading_->setLineLimit(1);
    reading_->setTruncates(false);
    reading_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The reading is set before arrange, so the first layout measures real text.
    setReading(celsius, fahrenheit);
    arrange();
}

void FanTemperatureRow::setReading(std::optional<double> celsius, bool fahrenheit) {
    celsius_ = celsius;
    fahrenheit_ = fahrenheit;
    // A missing reading colours the icon as 0 °C.
    const double colorCelsius = celsius.value_or(0);
    icon_->setColor([colorCelsius](const ViewEnvironment& env) { return temperatureColor(colorCelsius, env); });
    bar_->setReading(celsius);
    const FanReadingText reading = FanReadingText::temperature(celsius, fahrenheit);
    reading_->setReading(reading);
    // Read as one element: the sensor name, a comma, then the spoken reading.
    setAccessibleName(name_->text() + QStringLiteral(", ") + QString::fromStdString(reading.spoken));
}

void FanTemperatureRow::environmentChanged() { arrange(); }

void FanTemperatureRow::arrange() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    const bool stacked = isAccessibilitySize(size);
    // Icon frame width and the reading's minimum width scale with the text size on every call,
    // whether or not the form changes.
    icon_->setFrameWidth(scaled(18, TextStyle::callout, size));
    reading_->setMinimumWidth(static_cast<int>(std::ceil(scaled(40, TextStyle::callout, size))));
    setMinimumHeight(24);
    // The layout is rebuilt only on the first call or when the stacked form flips, not on every
    // environment change.
    if (arranged_ && stacked == stacked_) return;
    arranged_ = true;
    stacked_ = stacked;
    clearLayout(this);
    // Side by side the name is held to one line; stacked it wraps without limit above the icon,
    // bar and reading.
    name_->setLineLimit(stacked ? 0 : 1);
    if (stacked) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(name_);
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        line->addWidget(icon_);
        line->addWidget(bar_, 1);
        line->addWidget(reading_);
        column->addLayout(line);
    } else {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addWidget(icon_);
        line->addWidget(name_);
        line->addWidget(bar_, 1);
        line->addWidget(reading_);
    }
}

// ------------------------------------------------------ FanOverviewSummary

namespace {

// A value over its caption; both are single-line and never truncated, and the box has a fixed
// size, so the layout never squeezes a statistic.
QWidget* statistic(const QString& title, std::optional<double> celsius, bool fahrenheit) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* value = new TextView({}, TextStyle::headline);
    value->setStyle(TextStyle::headline, QFont::DemiBold);
    value->setLineLimit(1);
    value->setTruncates(false);
    value->setReading(FanReadingText::temperature(celsius, fahrenheit));
    auto* caption = new TextView(title, TextStyle::caption2);
    caption->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    caption->setLineLimit(1);
    caption->setTruncates(false);
    column->addWidget(value);
    column->addWidget(caption);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

}  // namespace

FanOverviewSummary::FanOverviewSummary(std::optional<double> hottest, QString sensorName,
                                       std::optional<double> cpuAverage, std::optional<double> average,
                                       bool fahrenheit, std::optional<QString> limitCaption, QWidget* fans,
                                       QWidget* parent)
    : QWidget(parent), card_(new FanCard(this)), fans_(fans) {
    auto* layout = card_->contentLayout();
    layout->setSpacing(8);
    auto* heading = new TextView(QStringLiteral("Hottest"), TextStyle::caption);
    heading->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    layout->addWidget(heading);
    auto* hero = new TextView;
    hero->setStyle(TextStyle::largeTitle, QFont::DemiBold);
    // 40 base points, scaled with the text size, shrinking to half before eliding.
    hero->setPointSize(40);
    hero->setLineLimit(1);
    hero->setMinimumScale(0.5);
    hero->setReading(FanReadingText::temperature(hottest, fahrenheit));
    // A missing reading colours the hero as 0 °C.
    const double heroCelsius = hottest.value_or(0);
    hero->setColor([heroCelsius](const ViewEnvironment& env) { return temperatureColor(heroCelsius, env); });
    layout->addWidget(hero);
    auto* sensor = new TextView(sensorName, TextStyle::caption);
    // The name lets environmentChanged find the label again to set its line limit.
    sensor->setObjectName(QStringLiteral("sensorName"));
    sensor->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    sensor->setLineLimit(1);
    layout->addWidget(sensor);
    if (limitCaption) {
        auto* line = new QHBoxLayout;
        line->setSpacing(5);
        auto* icon = new SymbolView("exclamationmark.triangle.fill");
        icon->setTextStyle(TextStyle::caption, QFont::DemiBold);
        icon->setColor(paletteRole(FanDesign::warningPalette()));
        auto* text = new TextView(*limitCaption, TextStyle::caption);
        text->setStyle(TextStyle::caption, QFont::DemiBold);
        line->addWidget(icon, 0, Qt::AlignTop);
        line->addWidget(text, 1);
        layout->addLayout(line);
    }
    // The stretch pushes the statistics to the bottom of the card.
    layout->addSpacing(4);
    layout->addStretch(1);
    if (cpuAverage || average) {
        // Created only when at least one average exists; the items are parented to it so
        // arrangeStatistics can move them between layouts.
        statistics_ = new QWidget;
        if (cpuAverage) statisticItems_.push_back(statistic(QStringLiteral("CPU average"), cpuAverage, fahrenheit));
        if (average) statisticItems_.push_back(statistic(QStringLiteral("All sensors"), average, fahrenheit));
        for (QWidget* item : statisticItems_) item->setParent(statistics_);
        layout->addWidget(statistics_);
    }
    card_->setAccessibleName(QString::fromStdString(FanOverviewLayout::accessibilityText(
        hottest, sensorName.toStdString(), cpuAverage, average, fahrenheit,
        limitCaption ? std::optional<std::string>(limitCaption->toStdString()) : std::nullopt)));
    // The fan column is a direct child outside any layout, placed by hand in resizeEvent.
    if (fans_) fans_->setParent(this);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    // Builds the statistics layout for the current text size.
    environmentChanged();
}

void FanOverviewSummary::arrangeStatistics() {
    if (!statistics_) return;
    // The old box goes and the same statistic widgets go into a new vertical or horizontal one.
    clearLayout(statistics_);
    QBoxLayout* box = stacked_ ? static_cast<QBoxLayout*>(new QVBoxLayout(statistics_))
                               : static_cast<QBoxLayout*>(new QHBoxLayout(statistics_));
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(stacked_ ? 8 : 12);
    // The same statistic widgets move between the two arrangements.
    for (QWidget* item : statisticItems_) box->addWidget(item, 0, Qt::AlignLeading | Qt::AlignBottom);
    box->addStretch(1);
}

void FanOverviewSummary::environmentChanged() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    // Text size decides both the statistics' form and the sensor name's line limit.
    stacked_ = FanOverviewLayout::stacksStatistics(size);
    if (auto* sensor = card_->findChild<TextView*>(QStringLiteral("sensorName")))
        sensor->setLineLimit(FanOverviewLayout::sensorNameLineLimit(size));
    arrangeStatistics();
    updateGeometry();
}

bool FanOverviewSummary::fansBesideAt(int width) const {
    // Without fans there is nothing to place, so the beside form is taken.
    if (!fans_) return true;
    // Fans stand beside the card when the width holds the card's preferred width, a 10-pixel gap
    // and the fan column: a 300-wide card with a 180 column needs 490.
    return width >= card_->sizeHint().width() + 10 + static_cast<int>(FanOverviewLayout::fanColumnWidth);
}

namespace {
// A widget's own height-for-width comes first, then its layout's total height for the width, else
// its preferred height.
int heightAt(const QWidget* w, int width) {
    if (w->hasHeightForWidth()) return w->heightForWidth(width);
    if (w->layout() && w->layout()->hasHeightForWidth()) return w->layout()->totalHeightForWidth(width);
    return w->sizeHint().height();
}
}  // namespace

int FanOverviewSummary::heightForWidth(int width) const {
    const int column = static_cast<int>(FanOverviewLayout::fanColumnWidth);
    if (!fans_) return heightAt(card_, width);
    // Beside: the taller of the card in the remaining width and the fans in their column.
    if (fansBesideAt(width))
        return std::max(heightAt(card_, width - column - 10), heightAt(fans_, column));
    // Stacked: the card's height, a gap of 10, then the fans at their preferred width or the whole
    // width if that is narrower.
    const int fansWidth = std::min(width, fans_->sizeHint().width());
    return heightAt(card_, width) + 10 + heightAt(fans_, fansWidth);
}

QSize FanOverviewSummary::sizeHint() const {
    const int column = fans_ ? static_cast<int>(FanOverviewLayout::fanColumnWidth) + 10 : 0;
    // Exactly the width fansBesideAt needs, so the preferred size is the side-by-side form.
    const int w = card_->sizeHint().width() + column;
    return {w, heightForWidth(w)};
}

QSize FanOverviewSummary::minimumSizeHint() const {
    // The wider of the two minimums, a width at which the fans stack under the card.
    int w = card_->minimumSizeHint().width();
    if (fans_) w = std::max(w, fans_->minimumSizeHint().width());
    return {w, heightForWidth(w)};
}

void FanOverviewSummary::resizeEvent(QResizeEvent*) {
    const int w = width();
    const int column = static_cast<int>(FanOverviewLayout::fanColumnWidth);
    // Decided again at every resize from the width alone.
    beside_ = fansBesideAt(w);
    if (!fans_) {
        card_->setGeometry(0, 0, w, height());
        return;
    }
    if (beside_) {
        const int fansHeight = heightAt(fans_, column);
        // Beside: the card takes the full height at the left; the fans sit top right at their own
        // height for the column.
        card_->setGeometry(0, 0, w - column - 10, height());
        fans_->setGeometry(w - column, 0, column, fansHeight);
    } else {
        // Stacked: the card takes its own height for the full width, and the fans are centred 10
        // pixels below it.
        const int cardHeight = heightAt(card_, w);
        const int fansWidth = std::min(w, fans_->sizeHint().width());
        card_->setGeometry(0, 0, w, cardHeight);
        fans_->setGeometry((w - fansWidth) / 2, cardHeight + 10, fansWidth, heightAt(fans_, fansWidth));
    }
}

// ----------------------------------------------------- FanOverviewSkeleton

namespace {

// A non-interactive strip of three equal centred labels on a capsule background.
class ModeStrip : public QWidget {
public:
    ModeStrip() {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(3, 3, 3, 3);
        line->setSpacing(0);
        for (const char* mode : {"System", "Max", "Rules"}) {
            auto* text = new TextView(QString::fromUtf8(mode), TextStyle::callout);
            text->setStyle(TextStyle::callout, QFont::DemiBold);
            text->setLineLimit(1);
            text->setAlignment(Qt::AlignCenter);
            text->setMinimumHeight(36);
            text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            line->addWidget(text, 1);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(foreground(ForegroundLevel::quaternary, ViewEnvironment::of(this)));
        // A radius of half the height makes the ends fully round.
        const double r = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
};

}  // namespace

FanOverviewSkeleton::FanOverviewSkeleton(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(this);
    // Everything under the content is redacted, so each view in it draws its placeholder shapes.
    setRedacted(content, true);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* fans = new QWidget;
    auto* fanColumn = new QVBoxLayout(fans);
    fanColumn->setContentsMargins(0, 0, 0, 0);
    fanColumn->setSpacing(10);
    // Sample readings give the placeholders the size real content would have.
    fanColumn->addWidget(new FanSpeedCard(QStringLiteral("Left Side"), 1800, std::nullopt, false, true));
    fanColumn->addWidget(new FanSpeedCard(QStringLiteral("Right Side"), 1900, std::nullopt, false, true));
    column->addWidget(new FanOverviewSummary(60, QStringLiteral("Loading sensor"), 50, 45, false, std::nullopt, fans));

    column->addWidget(new ModeStrip);

    auto* temperatures = new FanCard;
    temperatures->contentLayout()->setSpacing(8);
    auto* heading = new TextView(QStringLiteral("TEMPERATURES"), TextStyle::caption);
    heading->setStyle(TextStyle::caption, QFont::DemiBold);
    heading->setLineLimit(1);
    temperatures->contentLayout()->addWidget(heading);
    // Ten sample rows so the placeholder page reaches a realistic length.
    for (int i = 0; i < 10; ++i)
        temperatures->contentLayout()->addWidget(
            new FanTemperatureRow(QStringLiteral("Temperature sensor"), "thermometer.medium", 50, false));
    column->addWidget(temperatures);
    // The sample content takes no clicks.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    outer->addWidget(content);

    // Drawn at zero opacity: the only thing assistive technologies read.
    auto* loading = new TextView(QStringLiteral("Loading Mac readings"), TextStyle::caption, this);
    // The text is drawn in a transparent colour, kept on top of the content at its own size.
    loading->setColor([](const ViewEnvironment&) { return QColor(Qt::transparent); });
    loading->setLineLimit(1);
    loading->move(0, 0);
    loading->resize(loading->sizeHint());
    loading->raise();
    setAccessibleName(QStringLiteral("Loading Mac readings"));
}

void FanOverviewSkeleton::environmentChanged() {}

}  // namespace zel
