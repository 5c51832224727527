#include "ZelApp/Views/Dashboard/DashboardPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "FanUI/Views/Layouts.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zel {

namespace {

using FanDesign::ForegroundLevel;


constexpr int groupColumnMinimum = 110;
constexpr int groupSpacing = 12;

// The colour of a reading: its temperature step, or a neutral one when the
// reading is unusable.
ColorRole tintRole(std::optional<double> celsius) {
    if (!celsius) return zel::foregroundRole(ForegroundLevel::secondary);
    const double c = *celsius;
    return [c](const ViewEnvironment& env) { return temperatureColor(c, env); };
}

// The colours a reading's tint resolves to, in both appearances: equal
// ones draw the same, so a sample that keeps its temperature step repaints
// nothing for it.
std::optional<FanDesign::Palette> tintPalette(std::optional<double> celsius) {
    if (!celsius) return std::nullopt;
    return temperaturePalette(*celsius);
}

// Series colours after the named ones, distinct in both appearances.
const std::vector<FanDesign::Palette>& fanSeriesPalettes() {
    static const std::vector<FanDesign::Palette> palettes{
        FanDesign::accentPalette(),
        FanDesign::Palette({0.20, 0.66, 0.33}, {0.19, 0.82, 0.35}),
        FanDesign::Palette({0.58, 0.32, 0.84}, {0.75, 0.52, 0.95}),
        FanDesign::Palette({0.85, 0.25, 0.45}, {1.00, 0.42, 0.58}),
        FanDesign::Palette({0.10, 0.62, 0.68}, {0.35, 0.80, 0.85}),
    };
    return palettes;
}

}  // namespace

// ------------------------------------------------------------ LineChartView

LineChartView::LineChartView(double plotHeight, QWidget* parent) : QWidget(parent), plotHeight_(plotHeight) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    measureLabels();
}

void LineChartView::setModel(const ChartModel& model, std::vector<ColorRole> colors) {
    colors_ = std::move(colors);
    if (model == model_) return;
    const bool legendChanged = model.series.size() != model_.series.size();
    model_ = model;
    measureLabels();
    if (legendChanged) environmentChanged();
    update();
    for (auto* other : aligned_) other->update();
}

void LineChartView::alignWith(LineChartView* other) {
    if (!other || other == this) return;
    aligned_.push_back(other);
    other->aligned_.push_back(this);
    connect(other, &QObject::destroyed, this,
            [this, other] { aligned_.erase(std::remove(aligned_.begin(), aligned_.end(), other), aligned_.end()); });
    connect(this, &QObject::destroyed, other, [this, other] {
        other->aligned_.erase(std::remove(other->aligned_.begin(), other->aligned_.end(), this), other->aligned_.end());
    });
}

QFont LineChartView::axisFont() const { return fanFont(TextStyle::caption2, ViewEnvironment::of(this)); }

double LineChartView::legendHeight() const {
    if (model_.series.empty()) return 0;
    return std::ceil(QFontMetricsF(fanFont(TextStyle::caption, ViewEnvironment::of(this))).height()) + 8;
}

QSize LineChartView::sizeHint() const {
    const QFontMetricsF axis(axisFont());
    // Title above the plot, tick labels below it, the legend last.
    const double height = axis.height() * 1.5 + 4 + plotHeight_ + 6 + axis.height() + legendHeight();
    return {320, static_cast<int>(std::ceil(height))};
}

QSize LineChartView::minimumSizeHint() const { return {160, sizeHint().height()}; }

void LineChartView::environmentChanged() {
    measureLabels();
    updateGeometry();
    update();
    for (auto* other : aligned_) other->update();
}

namespace {

// A text laid out once for `font` (kept with its advance), from `kept`: the
// chart's labels and names mostly stay from sample to sample, and shaping
// them again was most of a repaint's text work. A text that no longer shows
// goes once the set grows: time labels move on with the clock.
const std::pair<QStaticText, double>& laidOutText(QHash<QString, std::pair<QStaticText, double>>& kept,
                                                   const QFont& font, const QString& text) {
    auto found = kept.find(text);
    if (found == kept.end()) {
        if (kept.size() > 64) kept.clear();
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.prepare(QTransform(), font);
        found = kept.insert(text, {laidOut, QFontMetricsF(font).horizontalAdvance(text)});
    }
    return *found;
}

}  // namespace

// Measured when the labels or the text size change, not per point drawn
// nor at every sample: shaping text is what a chart's refresh would
// otherwise spend most of its time on.
void LineChartView::measureLabels() {
    const QFont font = axisFont();
    std::vector<std::string> labels{model_.yTitle};
    for (const auto& tick : model_.y.ticks) labels.push_back(tick.label);
    labels.emplace_back();  // between the value labels and the time labels
    for (const auto& tick : model_.x.ticks) labels.push_back(tick.label);
    if (font == measuredFont_ && labels == measuredLabels_) return;
    if (font != measuredFont_) laidOutLabels_.clear();
    measuredFont_ = font;
    measuredLabels_ = std::move(labels);
    const QFontMetricsF axis(font);
    // Laid out here once, for the margins and for every repaint after.
    const auto advance = [&](const QString& text) { return laidOutText(laidOutLabels_, font, text).second; };
    double labelWidth = advance(qs(model_.yTitle));
    for (const auto& tick : model_.y.ticks) labelWidth = std::max(labelWidth, advance(qs(tick.label)));
    // Room on the right for the second half of the widest time label, with
    // seconds or without, so the last one is never cut at the edge.
    double timeWidth = advance(QStringLiteral("00:00"));
    for (const auto& tick : model_.x.ticks) timeWidth = std::max(timeWidth, advance(qs(tick.label)));
    margins_ = {std::ceil(labelWidth) + 8, std::ceil(timeWidth / 2) + 2};
    axisHeight_ = axis.height();
}

QRectF LineChartView::plotRect() const {
    auto [left, right] = margins_;
    for (const auto* other : aligned_) {
        left = std::max(left, other->margins_.first);
        right = std::max(right, other->margins_.second);
    }
    // The title sits clear above the top tick's label.
    const double top = axisHeight_ * 1.5 + 4;
    return QRectF(left, top, std::max(10.0, width() - left - right), plotHeight_);
}

QPointF LineChartView::position(const ChartPoint& point) const { return position(point, plotRect()); }

QPointF LineChartView::position(const ChartPoint& point, const QRectF& plot) const {
    return {plot.left() + model_.x.fraction(point.x) * plot.width(),
            plot.bottom() - model_.y.fraction(point.y) * plot.height()};
}

QColor LineChartView::seriesColor(size_t index) const {
    const ViewEnvironment env = ViewEnvironment::of(this);
    if (index < colors_.size()) return colors_[index](env);
    const auto& palettes = fanSeriesPalettes();
    return resolve(palettes[(index - colors_.size()) % palettes.size()], env);
}

void LineChartView::drawAxisLabel(QPainter& p, const QRectF& box, Qt::Alignment align, const QString& text) {
    const QStaticText& laidOut = laidOutText(laidOutLabels_, p.font(), text).first;
    const QSizeF size = laidOut.size();
    double x = box.left();
    if (align & Qt::AlignRight) x = box.right() - size.width();
    else if (align & Qt::AlignHCenter) x = box.center().x() - size.width() / 2;
    p.drawStaticText(QPointF(x, box.top() + (box.height() - size.height()) / 2), laidOut);
}

namespace {

// A widget that draws nothing of its own: a container of a layout, or the
// Overview page itself (which draws only through its children).
bool drawsNothing(const QWidget* w) {
    const bool container = w->metaObject() == &QWidget::staticMetaObject || qobject_cast<const OverviewPage*>(w);
    return container && !w->autoFillBackground() && w->styleSheet().isEmpty();
}

}  // namespace

// Qt draws everything beneath a widget that does not say it covers its
// rect, at each of its updates: the page's fill and the card's two
// translucent ones under both charts at every sample. Where what lies
// beneath is one colour the chart knows (a card's plain face, nothing
// between that draws, over a page filled with one opaque colour, and no
// effect that would draw any of them apart first), the chart draws that
// colour itself and says it covers its rect.
std::optional<QColor> LineChartView::backgroundBeneath(QPainter& p) const {
    if (graphicsEffect()) return std::nullopt;
    const FanCard* card = nullptr;
    const QWidget* w = parentWidget();
    for (; w && !(card = qobject_cast<const FanCard*>(w)); w = w->parentWidget())
        if (w->graphicsEffect() || !drawsNothing(w)) return std::nullopt;
    if (!card || card->graphicsEffect() || !card->clearOfOutline(QRect(mapTo(card, QPoint(0, 0)), size())))
        return std::nullopt;
    for (w = card->parentWidget(); w; w = w->parentWidget()) {
        if (w->graphicsEffect()) return std::nullopt;
        if (!w->autoFillBackground()) {
            if (!drawsNothing(w)) return std::nullopt;
            continue;
        }
        const QBrush brush = w->palette().brush(w->backgroundRole());
        if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255) return std::nullopt;
        // Blended as on the device drawn on (the window's backing store, or
        // the image a picture of the window is taken into).
        QImage::Format format = QImage::Format_ARGB32_Premultiplied;
        if (QPaintEngine* engine = p.paintEngine())
            if (const auto* image = dynamic_cast<const QImage*>(engine->paintDevice())) format = image->format();
        return card->faceOver(brush.color(), format);
    }
    return std::nullopt;
}

void LineChartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const std::optional<QColor> beneath = backgroundBeneath(p);
    if (beneath) p.fillRect(rect(), *beneath);
    if (beneath.has_value() != testAttribute(Qt::WA_OpaquePaintEvent)) {
        setAttribute(Qt::WA_OpaquePaintEvent, beneath.has_value());
        // No longer covered: what lies beneath is drawn again at once.
        if (!beneath && parentWidget()) parentWidget()->update(geometry());
    }
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QRectF plot = plotRect();
    const QFont font = axisFont();
    const QFontMetricsF axis(font);
    const QColor labels = foreground(ForegroundLevel::secondary, env);
    p.setFont(font);

    // The values' title above their labels, then one grid line per tick.
    p.setPen(labels);
    drawAxisLabel(p, QRectF(0, 0, plot.left() - 8, axis.height()), Qt::AlignRight | Qt::AlignVCenter,
                  qs(model_.yTitle));
    // Grid lines stay quieter than the data, also with increased contrast.
    // Each is a pixel row (or column) filled whole, as a one-pixel line on
    // the pixel's middle draws it, with its square caps' half pixel at the
    // ends, without the stroker's work.
    const QColor grid = foreground(ForegroundLevel::quaternary, env);
    for (const auto& tick : model_.y.ticks) {
        const double y = std::round(plot.bottom() - model_.y.fraction(tick.value) * plot.height()) + 0.5;
        p.fillRect(QRectF(plot.left() - 0.5, y - 0.5, plot.width() + 1, 1), grid);
        drawAxisLabel(p, QRectF(0, y - axis.height() / 2, plot.left() - 8, axis.height()),
                      Qt::AlignRight | Qt::AlignVCenter, qs(tick.label));
    }
    // Time labels centred under their ticks, each with a short mark.
    for (const auto& tick : model_.x.ticks) {
        const double x = std::round(plot.left() + model_.x.fraction(tick.value) * plot.width()) + 0.5;
        p.fillRect(QRectF(x - 0.5, plot.bottom() - 0.5, 1, 5), grid);
        drawAxisLabel(p, QRectF(x - 50, plot.bottom() + 6, 100, axis.height()), Qt::AlignCenter, qs(tick.label));
    }

    // The lines, clipped to the plot so a curve's swing stays inside.
    p.save();
    p.setClipRect(plot.adjusted(-2, -2, 2, 2));
    for (size_t i = 0; i < model_.series.size(); ++i) {
        const QColor color = seriesColor(i);
        QPen line(color, 2);
        line.setCapStyle(Qt::RoundCap);
        line.setJoinStyle(Qt::RoundJoin);
        for (const auto& segment : model_.series[i].segments) {
            std::vector<ChartPoint> points;
            for (const auto& v : segment) {
                const QPointF at = position(v, plot);
                points.push_back({at.x(), at.y()});
            }
            if (points.size() == 1) {
                // A lone reading between two gaps still shows.
                p.setPen(Qt::NoPen);
                p.setBrush(color);
                p.drawEllipse(QPointF(points[0].x, points[0].y), 2.5, 2.5);
                continue;
            }
            QPainterPath path(QPointF(points[0].x, points[0].y));
            for (const auto& piece : smoothLine(points))
                path.cubicTo(QPointF(piece.control1.x, piece.control1.y), QPointF(piece.control2.x, piece.control2.y),
                             QPointF(piece.to.x, piece.to.y));
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
    }
    p.restore();

    // The legend: a dot in each series' colour and its name.
    if (model_.series.empty()) return;
    const QFont legendFont = fanFont(TextStyle::caption, env);
    if (legendFont != legendFont_) {
        legendFont_ = legendFont;
        legendNames_.clear();
    }
    const double legendHeight = QFontMetricsF(legendFont).height();
    p.setFont(legendFont);
    double x = plot.left();
    const double y = plot.bottom() + 6 + axis.height() + 8;
    for (size_t i = 0; i < model_.series.size(); ++i) {
        const QString name = qs(model_.series[i].name);
        const double dot = 8;
        p.setPen(Qt::NoPen);
        p.setBrush(seriesColor(i));
        p.drawEllipse(QRectF(x, y + (legendHeight - dot) / 2, dot, dot));
        x += dot + 5;
        p.setPen(labels);
        const auto& [laidOut, advance] = laidOutText(legendNames_, legendFont, name);
        p.drawStaticText(QPointF(x, y), laidOut);
        x += advance + 1 + 14;
    }
}

// ------------------------------------------------------------- ProgressRing

QWidget* sensorsLoadingRow() {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* text = new TextView(qs(overviewLoadingText), TextStyle::callout);
    text->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    text->setLineLimit(1);
    line->addWidget(new ProgressRing, 0, Qt::AlignVCenter);
    line->addWidget(text, 1, Qt::AlignVCenter);
    return row;
}

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent), spin_(new QVariantAnimation(this)) {
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ProgressRing::sizeHint() const {
    const double symbol = SymbolCatalog::sideFor(fanFont(TextStyle::body, ViewEnvironment::of(this)));
    const int side = static_cast<int>(std::ceil(symbol));
    return {side, side};
}

void ProgressRing::environmentChanged() {
    setFixedSize(sizeHint());
    if (ViewEnvironment::of(this).reduceMotion) spin_->stop();
    else if (isVisible()) spin_->start();
}

void ProgressRing::showEvent(QShowEvent*) {
    if (!ViewEnvironment::of(this).reduceMotion) spin_->start();
}

void ProgressRing::hideEvent(QHideEvent*) { spin_->stop(); }

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const double w = std::max(2.0, width() / 8.0);
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    p.setPen(QPen(foreground(ForegroundLevel::quaternary, env), w));
    p.drawEllipse(r);
    QPen arc(foreground(ForegroundLevel::secondary, env), w);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    p.drawArc(r, static_cast<int>((90 - angle_) * 16), -100 * 16);
}

// ------------------------------------------------------------- OverviewTile

OverviewTile::OverviewTile(QWidget* parent)
    : FanCard(parent, std::nullopt, 18), title_(new TextView({}, TextStyle::caption)), reading_(new TextView),
      subtitle_(new TextView({}, TextStyle::caption)) {
    contentLayout()->setSpacing(4);
    title_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    title_->setLineLimit(1);
    reading_->setStyle(TextStyle::largeTitle, QFont::DemiBold);
    reading_->setPointSize(34);
    reading_->setLineLimit(1);
    reading_->setTruncates(false);
    subtitle_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    subtitle_->setLineLimit(1);
    subtitle_->setMinimumScale(0.8);
    contentLayout()->addWidget(title_);
    contentLayout()->addWidget(reading_);
    contentLayout()->addWidget(subtitle_);
}

void OverviewTile::setModel(const OverviewTileModel& tile) {
    const bool first = tile_.title.empty();
    const bool tintChanged = tintPalette(tile.tint) != tintPalette(tile_.tint) || first;
    const bool spokenChanged = tile.title != tile_.title || tile.reading.spoken != tile_.reading.spoken ||
                               tile.subtitle != tile_.subtitle || first;
    const bool subtitleChanged = tile.subtitle != tile_.subtitle || first;
    tile_ = tile;
    title_->setText(qs(tile.title));
    reading_->setReading(tile.reading);
    subtitle_->setText(qs(tile.subtitle));
    // Most samples change one figure at most: what did not change is not
    // told again (each name set is an accessibility event, each colour set
    // a repaint).
    if (subtitleChanged) subtitle_->setToolTip(qs(tile.subtitle));
    if (spokenChanged) setAccessibleName(qs(tile.title + ", " + tile.reading.spoken + ", " + tile.subtitle));
    if (tintChanged) environmentChanged();
}

void OverviewTile::environmentChanged() {
    reading_->setColor(tintRole(tile_.tint));
    // Tinted with the reading's step; an unusable reading tints nothing.
    setTint(tile_.tint ? std::optional(temperaturePalette(*tile_.tint)) : std::nullopt);
}

// -------------------------------------------------------- OverviewGroupCard

OverviewGroupCard::OverviewGroupCard(const OverviewGroupModel& group, QWidget* parent)
    : FanCard(parent, std::nullopt, 14), symbol_(new SymbolView), reading_(new TextView),
      name_(new TextView({}, TextStyle::caption)) {
    contentLayout()->setSpacing(6);
    symbol_->setTextStyle(TextStyle::title3);
    reading_->setStyle(TextStyle::title3, QFont::DemiBold);
    reading_->setLineLimit(1);
    reading_->setTruncates(false);
    name_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    name_->setLineLimit(1);
    contentLayout()->addWidget(symbol_, 0, Qt::AlignLeading);
    contentLayout()->addWidget(reading_);
    contentLayout()->addWidget(name_);
    setModel(group);
}

void OverviewGroupCard::setModel(const OverviewGroupModel& group) {
    const bool first = !set_;
    const OverviewGroupModel before = std::exchange(group_, group);
    set_ = true;
    if (first || group.symbol != before.symbol) symbol_->setSymbol(group.symbol);
    if (first || tintPalette(group.tint) != tintPalette(before.tint)) symbol_->setColor(tintRole(group.tint));
    reading_->setReading(group.reading);
    name_->setText(qs(group.title));
    if (first || group.title != before.title || group.reading.spoken != before.reading.spoken)
        setAccessibleName(qs(group.title + ", " + group.reading.spoken));
}

// ------------------------------------------------------------- OverviewPage

OverviewPage::OverviewPage(QWidget* parent)
    : QWidget(parent), loading_(sensorsLoadingRow()), noticeSlot_(new QWidget), temperatureChart_(new LineChartView(200)),
      fanCard_(new FanCard(nullptr, std::nullopt, 18)), fanChart_(new LineChartView(160)),
      groupGrid_(new QGridLayout) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    layout->addWidget(loading_);

    noticeSlot_->setObjectName(QStringLiteral("accessNoticeSlot"));
    auto* notice = new QVBoxLayout(noticeSlot_);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(16);
    noticeSlot_->hide();
    layout->addWidget(noticeSlot_);

    auto* tiles = new QHBoxLayout;
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(12);
    for (int i = 0; i < 3; ++i) {
        auto* tile = new OverviewTile;
        tiles_.push_back(tile);
        tiles->addWidget(tile, 1);
    }
    layout->addLayout(tiles);

    auto* history = new FanCard(nullptr, std::nullopt, 18);
    history->contentLayout()->setSpacing(8);
    history->contentLayout()->addWidget(new SectionLabel(QStringLiteral("Temperature history"), "chart.xyaxis.line"));
    temperatureChart_->setAccessibleName(QStringLiteral("Temperature history"));
    history->contentLayout()->addWidget(temperatureChart_);
    layout->addWidget(history);

    fanCard_->contentLayout()->setSpacing(8);
    fanCard_->contentLayout()->addWidget(new SectionLabel(QStringLiteral("Fan speed"), "fanblades"));
    fanChart_->setAccessibleName(QStringLiteral("Fan speed"));
    fanChart_->alignWith(temperatureChart_);
    fanCard_->contentLayout()->addWidget(fanChart_);
    layout->addWidget(fanCard_);

    groupGrid_->setContentsMargins(0, 0, 0, 0);
    groupGrid_->setHorizontalSpacing(groupSpacing);
    groupGrid_->setVerticalSpacing(groupSpacing);
    layout->addLayout(groupGrid_);
    layout->addStretch(1);
    setModel(OverviewPageModel{});
}

void OverviewPage::setModel(const OverviewPageModel& model) {
    loading_->setVisible(model.isLoading);
    for (size_t i = 0; i < tiles_.size(); ++i)
        tiles_[i]->setModel(i < model.tiles.size() ? model.tiles[i] : OverviewTileModel{});
    const ColorRole orange = [](const ViewEnvironment& env) {
        return toQColor(FanDesign::systemOrange(env.appearance()));
    };
    temperatureChart_->setModel(model.temperatureChart, {orange, paletteRole(FanDesign::accentPalette())});
    fanCard_->setVisible(model.fanChart.has_value());
    if (model.fanChart) fanChart_->setModel(*model.fanChart, {});

    const bool sameGroups =
        model.groups.size() == groupCards_.size() &&
        std::equal(model.groups.begin(), model.groups.end(), model_.groups.begin(),
                   [](const auto& a, const auto& b) { return a.group == b.group; });
    model_ = model;
    if (sameGroups) {
        for (size_t i = 0; i < groupCards_.size(); ++i) groupCards_[i]->setModel(model.groups[i]);
        return;
    }
    for (auto* card : groupCards_) delete card;
    groupCards_.clear();
    for (const auto& group : model.groups) groupCards_.push_back(new OverviewGroupCard(group, this));
    groupColumns_ = 0;
    arrangeGroups();
}

// No more columns than cards: a short row spans the page instead of
// leaving empty columns at its end.
void OverviewPage::arrangeGroups() {
    reflowCardGrid(groupGrid_, groupCards_, width(), groupColumnMinimum, groupSpacing, true, groupColumns_);
}

void OverviewPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int before = groupColumns_;
    arrangeGroups();
    if (groupColumns_ != before) layout()->activate();
}

}  // namespace zel
