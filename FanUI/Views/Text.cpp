#include "FanUI/Views/Text.h"

#include <array>
#include <optional>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QRawFont>
#include <QGlyphRun>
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

#include "FanUI/Views/Controls.h"
#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

ColorRole foregroundRole(ForegroundLevel level) {
    return [level](const ViewEnvironment& env) { return foreground(level, env); };
}

ColorRole paletteRole(const FanDesign::Palette& palette) {
    return [palette](const ViewEnvironment& env) { return resolve(palette, env); };
}

// ----------------------------------------------------------- TabularDigits

namespace TabularDigits {

namespace {
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
}  // namespace

namespace {

// What figures of one face at one size need, measured once: the digit cell
// and the advance of each other character met so far. Figures are sized and
// drawn at every sample, and shaping them each time is most of a panel's
// refresh. The metrics of a face at a size are told apart by their overall
// measures; the last few faces are kept (main thread only, like all drawing).
struct FaceMeasures {
    double height = 0, ascent = 0, averageWidth = 0, maxWidth = 0;
    double cell = 0;
    QHash<QChar, double> advances;
};

FaceMeasures& measuresOf(const QFontMetricsF& metrics) {
    static std::array<FaceMeasures, 8> kept{};
    static std::size_t next = 0;
    const double height = metrics.height(), ascent = metrics.ascent();
    const double average = metrics.averageCharWidth(), widest = metrics.maxWidth();
    for (FaceMeasures& k : kept)
        if (k.cell > 0 && k.height == height && k.ascent == ascent && k.averageWidth == average && k.maxWidth == widest)
            return k;
    FaceMeasures& made = kept[next];
    next = (next + 1) % kept.size();
    made = {height, ascent, average, widest, 0, {}};
    for (char d = '0'; d <= '9'; ++d) made.cell = std::max(made.cell, metrics.horizontalAdvance(QLatin1Char(d)));
    return made;
}

double advanceOf(FaceMeasures& face, const QFontMetricsF& metrics, QChar c) {
    auto found = face.advances.constFind(c);
    if (found != face.advances.cend()) return *found;
    return *face.advances.insert(c, metrics.horizontalAdvance(c));
}

// The glyphs of a face for drawing without shaping, the last few faces kept.
struct FaceGlyphs {
    QFont font;
    QRawFont raw;
    QHash<QChar, std::pair<quint32, double>> glyphs;  // index and advance
};

FaceGlyphs& glyphsOf(const QFont& font) {
    static std::array<FaceGlyphs, 8> kept{};
    static std::size_t next = 0;
    for (FaceGlyphs& k : kept)
        if (k.raw.isValid() && k.font == font) return k;
    FaceGlyphs& made = kept[next];
    next = (next + 1) % kept.size();
    made = {font, QRawFont::fromFont(font), {}};
    return made;
}

// A character's glyph in the face itself; none when the face lacks it and
// text drawing would take it from another face.
std::optional<std::pair<quint32, double>> glyphOf(FaceGlyphs& face, QChar c) {
    auto found = face.glyphs.constFind(c);
    if (found == face.glyphs.cend()) {
        const QList<quint32> index = face.raw.glyphIndexesForString(QString(c));
        std::pair<quint32, double> glyph{0, 0};
        if (index.size() == 1 && index[0] != 0) glyph = {index[0], face.raw.advancesForGlyphIndexes(index).value(0).x()};
        found = face.glyphs.insert(c, glyph);
    }
    if (found->first == 0) return std::nullopt;
    return *found;
}

}  // namespace

double cellWidth(const QFontMetricsF& metrics) { return measuresOf(metrics).cell; }

bool sameShape(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (!isDigit(a[i]) || !isDigit(b[i])) return false;
    }
    return true;
}

double width(const QFontMetricsF& metrics, const QString& text) {
    FaceMeasures& face = measuresOf(metrics);
    double w = 0;
    for (const QChar c : text) w += isDigit(c) ? face.cell : advanceOf(face, metrics, c);
    return w;
}

void draw(QPainter& painter, const QPointF& origin, const QString& text) {
    const QFontMetricsF metrics(painter.font());
    FaceMeasures& measures = measuresOf(metrics);
    FaceGlyphs& face = glyphsOf(painter.font());
    // One run of glyphs, each digit centred in its cell.
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(text.size());
    positions.reserve(text.size());
    double x = 0;
    bool whole = face.raw.isValid();
    for (const QChar c : text) {
        const auto glyph = whole ? glyphOf(face, c) : std::nullopt;
        if (!glyph) {
            whole = false;
            break;
        }
        const double advance = isDigit(c) ? measures.cell : glyph->second;
        indexes.push_back(glyph->first);
        positions.push_back(QPointF(x + (advance - glyph->second) / 2, 0));
        x += advance;
    }
    if (whole) {
        QGlyphRun run;
        run.setRawFont(face.raw);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        painter.drawGlyphRun(origin, run);
        return;
    }
    // A character from another face: each as text drawing places it.
    x = origin.x();
    for (const QChar c : text) {
        const QString one(c);
        const double advance = isDigit(c) ? measures.cell : advanceOf(measures, metrics, c);
        painter.drawText(QPointF(x + (advance - metrics.horizontalAdvance(one)) / 2, origin.y()), one);
        x += advance;
    }
}

}  // namespace TabularDigits

// ---------------------------------------------------------------- TextView

TextView::TextView(QString text, TextStyle style, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(style), color_(zel::foregroundRole(ForegroundLevel::primary)) {
    installKitAccessibility();
    setAccessibleName(text_);
    refreshGeometry();
}

void TextView::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    update();
}

void TextView::setText(const QString& text) {
    if (text == text_) return;
    // A figure whose digits take cells changes every sample without
    // changing its size: it is only drawn again, unmeasured.
    if (monospacedDigits_ && lineLimit_ == 1 && TabularDigits::sameShape(text, text_)) {
        text_ = text;
        setAccessibleName(text);
        update();
        return;
    }
    // A one-line reading that changes every sample mostly keeps its size;
    // then only the text is drawn again, with no layout pass over the window.
    const bool oneLine = lineLimit_ == 1;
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
    setText(QString::fromStdString(reading.display));
    // A name set again is told again: only a new one is.
    const QString spoken = QString::fromStdString(reading.spoken);
    if (spoken != accessibleName()) setAccessibleName(spoken);
}

void TextView::setMonospacedDigits(bool monospaced) {
    monospacedDigits_ = monospaced;
    refreshGeometry();
}

void TextView::setStyle(TextStyle style, QFont::Weight weight) {
    style_ = style;
    weight_ = weight;
    refreshGeometry();
}

void TextView::setPointSize(std::optional<double> basePoints) {
    basePoints_ = basePoints;
    refreshGeometry();
}

void TextView::setColor(ColorRole role) {
    color_ = std::move(role);
    update();
}

void TextView::setLineLimit(int lines) {
    lineLimit_ = lines;
    refreshGeometry();
}

void TextView::setMinimumScale(double scale) {
    minimumScale_ = scale;
    refreshGeometry();
}

void TextView::setTruncates(bool truncates) {
    truncates_ = truncates;
    refreshGeometry();
}

void TextView::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QFont TextView::currentFont() const {
    const ViewEnvironment env = ViewEnvironment::of(this);
    QFont font = fanFont(style_, env, weight_);
    if (basePoints_) font.setPixelSize(std::max(1, static_cast<int>(std::lround(scaled(*basePoints_, style_, env.textSize)))));
    return font;
}

QColor TextView::currentColor() const { return color_(ViewEnvironment::of(this)); }

void TextView::refreshGeometry() {
    QSizePolicy policy(QSizePolicy::Preferred, lineLimit_ == 1 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    policy.setHeightForWidth(lineLimit_ != 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void TextView::environmentChanged() { refreshGeometry(); }

// A reading set again asks for its width several times over (the size it
// had, the one it gets, the layout's pass), and shaping the text is what
// that costs; a reading that changes every sample mostly comes back to a
// figure it showed a moment ago. The last few answers are kept for their
// text and font.
double TextView::lineWidth(const QFontMetricsF& fm, const QFont& font) const {
    const bool cells = monospacedDigits_ && lineLimit_ == 1;
    for (const auto& m : measured_)
        if (m && m->cells == cells && m->text == text_ && m->font == font) return m->width;
    const double width = cells ? TabularDigits::width(fm, text_) : fm.horizontalAdvance(text_);
    measured_[nextMeasured_] = Measured{text_, font, cells, width};
    nextMeasured_ = (nextMeasured_ + 1) % measured_.size();
    return width;
}

QSize TextView::sizeHint() const {
    const QFont font = currentFont();
    const QFontMetricsF fm(font);
    const double width = lineWidth(fm, font);
    if (lineLimit_ == 1) return {ceilInt(width), ceilInt(fm.height())};
    const int w = std::min(ceilInt(width), 420);
    return {w, heightForWidth(w)};
}

QSize TextView::minimumSizeHint() const {
    const QFont font = currentFont();
    const QFontMetricsF fm(font);
    if (lineLimit_ == 1 && !truncates_) return sizeHint();
    if (lineLimit_ == 1) {
        // Shrinks first, then elides; never below a few characters.
        const double full = lineWidth(fm, font);
        const double shrunk = full * minimumScale_;
        // Room for the first few characters and an ellipsis, or the whole
        // text at its smallest scale when that is narrower.
        const double least = std::min(shrunk, fm.horizontalAdvance(text_.left(6) + QStringLiteral("…")));
        return {ceilInt(least), ceilInt(fm.height())};
    }
    double longest = 0;
    for (const QString& word : text_.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest = std::max(longest, fm.horizontalAdvance(word));
    // Narrow enough for the longest word; the height asked is the natural
    // one, since layouts ask heightForWidth for the width they really give.
    const int w = ceilInt(std::min(longest, 160.0));
    return {w, heightForWidth(sizeHint().width())};
}

bool TextView::hasHeightForWidth() const { return lineLimit_ != 1; }

int TextView::heightForWidth(int width) const {
    const QFontMetricsF fm(currentFont());
    if (lineLimit_ == 1 || text_.isEmpty()) return ceilInt(fm.height());
    const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(width, 1), 1e6), Qt::TextWordWrap | alignment_, text_);
    int h = ceilInt(r.height());
    if (lineLimit_ > 1) h = std::min(h, ceilInt(fm.lineSpacing() * lineLimit_));
    return std::max(h, ceilInt(fm.height()));
}

void TextView::paintEvent(QPaintEvent*) {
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
        const QRectF bounds = lineLimit_ == 1
                                  ? QRectF(0, 0, std::min(fm.horizontalAdvance(text_), area.width()), fm.height())
                                  : fm.boundingRect(area, Qt::TextWordWrap | alignment_, text_);
        const double lineHeight = fm.lineSpacing();
        const int lines = std::max(1, static_cast<int>(std::round(bounds.height() / lineHeight)));
        p.setPen(Qt::NoPen);
        p.setBrush(placeholderColor(env));
        for (int i = 0; i < lines; ++i) {
            double w = bounds.width();
            if (lines > 1 && i == lines - 1) w *= 0.6;
            double x = 0;
            if (alignment_ & Qt::AlignHCenter) x = (area.width() - w) / 2;
            if (alignment_ & Qt::AlignRight) x = area.width() - w;
            const double y = (lineLimit_ == 1 ? (area.height() - fm.height()) / 2 : 0) + i * lineHeight +
                             fm.height() * 0.2;
            p.drawRoundedRect(QRectF(x, y, w, fm.height() * 0.62), 3, 3);
        }
        return;
    }
    p.setPen(currentColor());
    if (lineLimit_ == 1) {
        QFontMetricsF fm(font);
        auto measure = [this](const QFontMetricsF& m) {
            return monospacedDigits_ ? TabularDigits::width(m, text_) : m.horizontalAdvance(text_);
        };
        const double full = measure(fm);
        if (full > area.width() && minimumScale_ < 1.0 && full > 0) {
            const double scale = std::max(minimumScale_, area.width() / full);
            font.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * scale))));
            fm = QFontMetricsF(font);
        }
        p.setFont(font);
        if (monospacedDigits_) {
            const double w = measure(fm);
            if (w <= area.width() + 0.5) {
                double x = area.left();
                if (alignment_ & Qt::AlignRight) x = area.left() + area.width() - w;
                else if (alignment_ & Qt::AlignHCenter) x = area.left() + (area.width() - w) / 2;
                double top = area.top() + (area.height() - fm.height()) / 2;
                if (alignment_ & Qt::AlignTop) top = area.top();
                else if (alignment_ & Qt::AlignBottom) top = area.top() + area.height() - fm.height();
                TabularDigits::draw(p, QPointF(x, top + fm.ascent()), text_);
                return;
            }
        }
        const QString shown = fm.elidedText(text_, elideMode_, area.width());
        p.drawText(area, static_cast<int>(alignment_) | Qt::TextSingleLine, shown);
        return;
    }
    p.setFont(font);
    p.drawText(area, static_cast<int>(alignment_) | Qt::TextWordWrap, text_);
}

// -------------------------------------------------------------- SymbolView

SymbolView::SymbolView(std::string name, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(zel::foregroundRole(ForegroundLevel::primary)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(std::string name) {
    if (name == name_) return;
    name_ = std::move(name);
    update();
}
void SymbolView::setColor(ColorRole role) {
    color_ = std::move(role);
    brand_ = false;
    update();
}
void SymbolView::setBrand(bool brand) {
    brand_ = brand;
    update();
}
void SymbolView::setSide(double points) {
    fixedSide_ = points;
    updateGeometry();
}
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
    if (largest_ && size > *largest_) size = *largest_;
    return SymbolCatalog::sideFor(fanFont(style_, size, weight_));
}

QSize SymbolView::sizeHint() const {
    const double s = side();
    return {ceilInt(std::max(s, frameWidth_)), ceilInt(s)};
}

void SymbolView::environmentChanged() {
    updateGeometry();
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double s = side();
    const QRectF target((width() - s) / 2, (height() - s) / 2, s, s);
    const ViewEnvironment env = ViewEnvironment::of(this);
    if (isRedacted(this)) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(placeholderColor(env));
        p.drawRoundedRect(target.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1), s * 0.2, s * 0.2);
        return;
    }
    const QBrush brush = brand_ ? brandBrush(QRectF(0, 0, s, s)) : QBrush(color_(env));
    const QPixmap pm = SymbolCatalog::pixmap(name_, s, brush, pixelRatio(p));
    if (!pm.isNull()) p.drawPixmap(target.topLeft(), pm);
}


}  // namespace zel
