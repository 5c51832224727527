/*
 * Widgets for the overview screen: a temperature bar, a row of icon, name, bar and reading, a
 * summary card with its fan column, and a redacted placeholder shown while loading.
 * TemperatureBarView captures a BarLook (device pixels and a colour step) before and after each
 * reading and repaints only when that look changes. When it is animated and `glides` allows it,
 * the fill moves toward its new value over several frames. FanTemperatureRow rebuilds its layout
 * only when text size flips it between one line and stacked, and it matches name widths with its
 * sibling rows. FanOverviewSummary has no layout of its own: resizeEvent places the card and fans
 * by hand, using the same beside-or-below rule as heightForWidth.
 */
#include "FanUI/Views/Overview.h"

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
#include "FanUI/Views/Motion.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

// What a temperature bar shows, in whole device pixels and colour steps: a
// reading that leaves it alike is not drawn again.
struct BarLook {
    // Filled length in whole device pixels.
    long fill = 0;
    // Colour step of the reading; -1 with no reading.
    int step = -1;
    // Marker position in device pixels; -1 when no marker is shown.
    long marker = -1;
    // Defaulted equality compares all three fields, so any one changing counts as a new look.
    bool operator==(const BarLook&) const = default;
};

// E.g. shown 0.5 on a bar 200 device pixels wide gives fill 100, and a marker at 0.75 gives 150.
BarLook barLook(double shown, std::optional<double> celsius, std::optional<double> marker, double pixelsWide) {
    return {std::lround(shown * pixelsWide), celsius ? FanDesign::temperatureStep(*celsius) : -1,
            marker ? std::lround(*marker * pixelsWide) : -1};
}

}  // namespace

// ------------------------------------------------------ TemperatureBarView

TemperatureBarView::TemperatureBarView(TemperatureBarStyle style, QWidget* parent) : QWidget(parent), style_(style) {
    // Width stretches; height stays at the size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without `animated`, animation_ stays null and every reading jumps straight to its fraction.
    if (style_.animated) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(250);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // Every frame of the display, but drawn only when the fill has
            // moved by a whole pixel.
            const double wide = width() * devicePixelRatioF();
            // The old fill is measured before shown_ is overwritten, in device pixels so
            // high-density screens repaint at their own resolution.
            const long before = std::lround(shown_ * wide);
            shown_ = v.toDouble();
            if (std::lround(shown_ * wide) != before) update();
        });
    }
}

void TemperatureBarView::setReading(std::optional<double> celsius, std::optional<double> maximum) {
    // An identical reading returns before any repaint or restart of a glide.
    if (celsius == celsius_ && maximum == maximum_) return;
    const double wide = width() * devicePixelRatioF();
    // The old look is taken from the old celsius and maximum, before the fields below change.
    const BarLook before = barLook(shown_, celsius_, markerFraction(), wide);
    celsius_ = celsius;
    maximum_ = maximum;
    const double target = fraction();
    // Stopping a running glide leaves shown_ wherever it had reached, and a new glide starts from
    // there.
    if (animation_) animation_->stop();
    // The move is measured in device pixels: going from 0.3 to 0.5 on 200 pixels is 40, enough to
    // glide.
    if (animation_ && glides(this, (target - shown_) * wide)) {
        animation_->setStartValue(shown_);
        animation_->setEndValue(target);
        animation_->start();
        // Repainted at once because the colour step or marker may already differ while the fill is
        // still moving.
        update();
        return;
    }
    shown_ = target;
    // The jump path repaints only if the fill pixels, the colour step or the marker moved.
    if (barLook(shown_, celsius_, markerFraction(), wide) != before) update();
}

void TemperatureBarView::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    update();
}

double TemperatureBarView::fraction() const { return FanTemperatureRowRules::barFraction(celsius_); }

std::optional<double> TemperatureBarView::markerFraction() const {
    // Written as !(a < b) so that a maximum not above the current reading hides the marker, and so
    // does a NaN comparison.
    if (!celsius_ || !maximum_ || !(*celsius_ < *maximum_)) return std::nullopt;
    return FanTemperatureRowRules::barFraction(*maximum_);
}

double TemperatureBarView::markerOffset(double width) const {
    // The minus 1 centres the 2-wide marker on the maximum's position.
    return FanTemperatureRowRules::barFraction(maximum_.value_or(0)) * width - 1;
}

// Four more than the thickness leaves room for the marker, which stands 2 above and 2 below the
// track.
QSize TemperatureBarView::sizeHint() const { return {style_.preferredWidth, ceilInt(style_.thickness + 4)}; }
QSize TemperatureBarView::minimumSizeHint() const { return {style_.minimumWidth, ceilInt(style_.thickness + 4)}; }

void TemperatureBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const double h = style_.thickness;
    // The track is centred vertically in the widget.
    const QRectF track(0, (height() - h) / 2, width(), h);
    p.setPen(Qt::NoPen);
    // A redacted bar draws only a placeholder track, with no fill or marker.
    if (isRedacted(this)) {
        p.setBrush(placeholderColor(env));
        p.drawRoundedRect(track, h / 2, h / 2);
        return;
    }
    p.setBrush(foreground(ForegroundLevel::quaternary, env));
    p.drawRoundedRect(track, h / 2, h / 2);
    // The fill uses shown_, the animated value, not the target fraction.
    const double w = shown_ * track.width();
    // With no reading there is no fill to draw.
    if (w > 0 && celsius_) {
        // Fainter than the marker, which stays in sight on it.
        const QColor c = paused_ ? foreground(ForegroundLevel::tertiary, env) : temperatureColor(*celsius_, env);
        QLinearGradient g(track.topLeft(), track.bottomLeft());
        // Lighter at the top: 125% in dark mode, 118% in light.
        g.setColorAt(0, c.lighter(env.dark ? 125 : 118));
        g.setColorAt(1, c);
        p.setBrush(g);
        // The horizontal radius is at most half the fill width, so a fill shorter than the bar's
        // height still rounds its ends.
        p.drawRoundedRect(QRectF(track.left(), track.top(), w, h), std::min(h, w) / 2, h / 2);
    }
    if (markerFraction()) {
        // The clamp keeps the 2-wide marker inside the track; max(0, ...) covers tracks narrower
        // than 2.
        const double x = std::clamp(markerOffset(track.width()), 0.0, std::max(0.0, track.width() - 2));
        p.setBrush(foreground(ForegroundLevel::secondary, env));
        p.drawRoundedRect(QRectF(x, track.center().y() - (h + 4) / 2, 2, h + 4), 1, 1);
    }
}

// ------------------------------------------------------- FanTemperatureRow

FanTemperatureRow::FanTemperatureRow(QString name, std::string symbol, std::optional<double> celsius,
                                     bool fahrenheit, QWidget* parent)
    : QWidget(parent), celsius_(celsius), fahrenheit_(fahrenheit), icon_(new SymbolView(std::move(symbol), this)),
      name_(new TextView(std::move(name), TextStyle::callout, this)), bar_(new TemperatureBarView(TemperatureBarStyle::line(), this)),
      reading_(new TextView({}, TextStyle::callout, this)) {
    icon_->setTextStyle(TextStyle::callout);
    reading_->setStyle(TextStyle::callout, QFont::DemiBold);
    reading_->setLineLimit(1);
    reading_->setTruncates(false);
    reading_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The reading is set before the first `arrange`, which always builds a layout because
    // arranged_ is still false.
    setReading(celsius, fahrenheit);
    arrange();
}

void FanTemperatureRow::setReading(std::optional<double> celsius, bool fahrenheit) {
    celsius_ = celsius;
    fahrenheit_ = fahrenheit;
    // With no reading the icon takes the colour for 0.
    const double colorCelsius = celsius.value_or(0);
    // The lambda holds the value, so the colour is worked out again for each environment, e.g. on
    // a switch to dark.
    icon_->setColor([colorCelsius](const ViewEnvironment& env) { return temperatureColor(colorCelsius, env); });
    bar_->setReading(celsius);
    const FanReadingText reading = FanReadingText::temperature(celsius, fahrenheit);
    reading_->setReading(reading);
    // The accessible name reads "name, spoken reading".
    setAccessibleName(name_->text() + QStringLiteral(", ") + QString::fromStdString(reading.spoken));
}

// A new text size can change both the stacking and the width the names need.
void FanTemperatureRow::environmentChanged() {
    arrange();
    alignWithSiblings();
}

void FanTemperatureRow::showEvent(QShowEvent* event) {
    // Aligned on show, since sibling rows may have been added after this one was built.
    alignWithSiblings();
    QWidget::showEvent(event);
}

void FanTemperatureRow::alignWithSiblings() {
    // Without a parent there are no siblings to align with.
    if (!parentWidget()) return;
    const auto rows = parentWidget()->findChildren<FanTemperatureRow*>(Qt::FindDirectChildrenOnly);
    int widest = 0;
    for (const FanTemperatureRow* row : rows)
        if (!row->stacked_) widest = std::max(widest, row->name_->sizeHint().width());
    // Every sibling is updated, not just this row, so all names end at the same x.
    for (FanTemperatureRow* row : rows) row->name_->setMinimumWidth(row->stacked_ ? 0 : widest);
}

void FanTemperatureRow::arrange() {
    const TextSize size = ViewEnvironment::of(this).textSize;
    // Accessibility text sizes put the name above the icon, bar and reading.
    const bool stacked = isAccessibilitySize(size);
    // These sizes follow the text size on every call, even when the layout stays.
    icon_->setFrameWidth(scaled(18, TextStyle::callout, size));
    reading_->setMinimumWidth(static_cast<int>(std::ceil(scaled(40, TextStyle::callout, size))));
    setMinimumHeight(24);
    // The layout is rebuilt only on the first call or when stacking flips.
    if (arranged_ && stacked == stacked_) return;
    arranged_ = true;
    stacked_ = stacked;
    // The old layout is cleared first; Qt installs a layout built with a parent widget only when
    // that widget has none.
    clearLayout(this);
    // Stacked names wrap freely (0 lines); one-line rows keep the name to one line.
    name_->setLineLimit(stacked ? 0 : 1);
    if (stacked) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(name_);
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        line->addWidget(icon_);
        // Stretch 1 gives the bar all leftover width in both arrangements.
        line->addWidget(bar_, 1);
        line->addWidget(reading_);
        column->addLayout(line);
    } else {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addWidget(icon_);
        line->addWidget(name_);
        // The longest name keeps clear of its bar: more than the gaps
        // between the other parts, so it never reads as the bar's label.
        line->addSpacing(8);
        line->addWidget(bar_, 1);
        line->addWidget(reading_);
    }
}

// ------------------------------------------------------ FanOverviewSummary

namespace {

// A value above a caption, fixed at its natural size; it is created without a parent and parented
// at its use.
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
    // All text goes into the card's layout; fans_ stays outside the card and is placed by
    // resizeEvent.
    auto* layout = card_->contentLayout();
    layout->setSpacing(8);
    auto* heading = new TextView(QStringLiteral("Hottest"), TextStyle::caption);
    heading->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    layout->addWidget(heading);
    auto* hero = new TextView;
    hero->setStyle(TextStyle::largeTitle, QFont::DemiBold);
    hero->setPointSize(40);
    hero->setLineLimit(1);
    hero->setMinimumScale(0.5);
    hero->setReading(FanReadingText::temperature(hottest, fahrenheit));
    // A missing hottest reading takes the colour for 0.
    const double heroCelsius = hottest.value_or(0);
    hero->setColor([heroCelsius](const ViewEnvironment& env) { return temperatureColor(heroCelsius, env); });
    layout->addWidget(hero);
    auto* sensor = new TextView(sensorName, TextStyle::caption);
    // The object name lets environmentChanged find this text again.
    sensor->setObjectName(QStringLiteral("sensorName"));
    sensor->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    sensor->setLineLimit(1);
    layout->addWidget(sensor);
    // The warning line appears only when a limit caption is given.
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
    layout->addSpacing(4);
    // The stretch pushes the statistics to the card's bottom when the card is taller than its
    // content.
    layout->addStretch(1);
    // The statistics container is created only when at least one average exists.
    if (cpuAverage || average) {
        statistics_ = new QWidget;
        if (cpuAverage) statisticItems_.push_back(statistic(QStringLiteral("CPU average"), cpuAverage, fahrenheit));
        if (average) statisticItems_.push_back(statistic(QStringLiteral("All sensors"), average, fahrenheit));
        // Parented to the container so the same widgets survive each layout swap in
        // arrangeStatistics.
        for (QWidget* item : statisticItems_) item->setParent(statistics_);
        layout->addWidget(statistics_);
    }
    // One accessible name on the card carries every value, including the limit caption when there
    // is one.
    card_->setAccessibleName(QString::fromStdString(FanOverviewLayout::accessibilityText(
        hottest, sensorName.toStdString(), cpuAverage, average, fahrenheit,
        limitCaption ? std::optional<std::string>(limitCaption->toStdString()) : std::nullopt)));
    // The fans become a child of the summary itself, not of the card.
    if (fans_) fans_->setParent(this);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred));
    // This first call sets stacked_ and builds the statistics layout.
    environmentChanged();
}

void FanOverviewSummary::arrangeStatistics() {
    if (!statistics_) return;
    clearLayout(statistics_);
    // Both layouts share QBoxLayout, so one pointer serves either direction.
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
    stacked_ = FanOverviewLayout::stacksStatistics(size);
    if (auto* sensor = card_->findChild<TextView*>(QStringLiteral("sensorName")))
        sensor->setLineLimit(FanOverviewLayout::sensorNameLineLimit(size));
    arrangeStatistics();
    // A new arrangement can change heightForWidth, so the parent layout is told to ask again.
    updateGeometry();
}

// Fans go beside when the width holds the card's preferred width, a 10 gap and the fan column;
// with no fans the answer is always true.
bool FanOverviewSummary::fansBesideAt(int width) const {
    if (!fans_) return true;
    return width >= card_->sizeHint().width() + 10 + static_cast<int>(FanOverviewLayout::fanColumnWidth);
}

namespace {
// Height for a width from the widget, then from its layout, and otherwise from its size hint.
int heightAt(const QWidget* w, int width) {
    if (w->hasHeightForWidth()) return w->heightForWidth(width);
    if (w->layout() && w->layout()->hasHeightForWidth()) return w->layout()->totalHeightForWidth(width);
    return w->sizeHint().height();
}
}  // namespace

// Beside: the taller of the card at the width left over and the fans at column width. Below: card,
// 10 gap, then fans at min(width, their preferred width).
int FanOverviewSummary::heightForWidth(int width) const {
    const int column = static_cast<int>(FanOverviewLayout::fanColumnWidth);
    if (!fans_) return heightAt(card_, width);
    if (fansBesideAt(width))
        return std::max(heightAt(card_, width - column - 10), heightAt(fans_, column));
    const int fansWidth = std::min(width, fans_->sizeHint().width());
    return heightAt(card_, width) + 10 + heightAt(fans_, fansWidth);
}

QSize FanOverviewSummary::sizeHint() const {
    // The preferred width is exactly the card's width plus gap and column, so at its size hint the
    // fans sit beside.
    const int column = fans_ ? static_cast<int>(FanOverviewLayout::fanColumnWidth) + 10 : 0;
    const int w = card_->sizeHint().width() + column;
    return {w, heightForWidth(w)};
}

// The minimum width fits the wider of the two pieces; narrow widths stack the fans below.
QSize FanOverviewSummary::minimumSizeHint() const {
    int w = card_->minimumSizeHint().width();
    if (fans_) w = std::max(w, fans_->minimumSizeHint().width());
    return {w, heightForWidth(w)};
}

// No layout is installed on the summary, so its children are placed here by hand.
void FanOverviewSummary::resizeEvent(QResizeEvent*) {
    const int w = width();
    const int column = static_cast<int>(FanOverviewLayout::fanColumnWidth);
    beside_ = fansBesideAt(w);
    if (!fans_) {
        card_->setGeometry(0, 0, w, height());
        return;
    }
    if (beside_) {
        const int fansHeight = heightAt(fans_, column);
        card_->setGeometry(0, 0, w - column - 10, height());
        // The fans stay at the right edge at their own height, top-aligned, while the card takes
        // the full height.
        fans_->setGeometry(w - column, 0, column, fansHeight);
    } else {
        const int cardHeight = heightAt(card_, w);
        const int fansWidth = std::min(w, fans_->sizeHint().width());
        card_->setGeometry(0, 0, w, cardHeight);
        // The fans are centred below the card after a 10 gap; e.g. width 400 and fans 300 wide
        // gives x 50.
        fans_->setGeometry((w - fansWidth) / 2, cardHeight + 10, fansWidth, heightAt(fans_, fansWidth));
    }
}

// ----------------------------------------------------- FanOverviewSkeleton

namespace {

// Three equal placeholder labels on a pill-shaped background, used only in the skeleton.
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

// Sample widgets with made-up values stand in for the overview, drawn redacted and untouchable
// until real readings arrive.
FanOverviewSkeleton::FanOverviewSkeleton(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(this);
    // The whole content is marked redacted, so its pieces draw placeholders.
    setRedacted(content, true);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* fans = new QWidget;
    auto* fanColumn = new QVBoxLayout(fans);
    fanColumn->setContentsMargins(0, 0, 0, 0);
    fanColumn->setSpacing(10);
    fanColumn->addWidget(new FanSpeedCard(QStringLiteral("Left Side"), 1800, std::nullopt, false, true));
    fanColumn->addWidget(new FanSpeedCard(QStringLiteral("Right Side"), 1900, std::nullopt, false, true));
    // Sample summary: hottest 60, averages 50 and 45, fahrenheit off, no limit caption.
    column->addWidget(new FanOverviewSummary(60, QStringLiteral("Loading sensor"), 50, 45, false, std::nullopt, fans));

    column->addWidget(new ModeStrip);

    auto* temperatures = new FanCard;
    temperatures->contentLayout()->setSpacing(8);
    auto* heading = new TextView(QStringLiteral("TEMPERATURES"), TextStyle::caption);
    heading->setStyle(TextStyle::caption, QFont::DemiBold);
    heading->setLineLimit(1);
    temperatures->contentLayout()->addWidget(heading);
    // Ten identical sample rows fill the temperatures card.
    for (int i = 0; i < 10; ++i)
        temperatures->contentLayout()->addWidget(
            new FanTemperatureRow(QStringLiteral("Temperature sensor"), "thermometer.medium", 50, false));
    column->addWidget(temperatures);
    // The placeholder ignores the mouse, so nothing in it can be clicked.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    outer->addWidget(content);

    // Drawn at zero opacity: the only thing assistive technologies read.
    auto* loading = new TextView(QStringLiteral("Loading Mac readings"), TextStyle::caption, this);
    loading->setColor([](const ViewEnvironment&) { return QColor(Qt::transparent); });
    loading->setLineLimit(1);
    loading->move(0, 0);
    // It is sized to its own hint, since no layout places it.
    loading->resize(loading->sizeHint());
    // Raised above the content.
    loading->raise();
    // The skeleton itself carries the same name as the hidden text.
    setAccessibleName(QStringLiteral("Loading Mac readings"));
}

// Nothing here depends on the environment; the child widgets follow it themselves.
void FanOverviewSkeleton::environmentChanged() {}

}  // namespace zel
