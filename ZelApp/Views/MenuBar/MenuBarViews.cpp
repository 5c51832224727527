/*
 * Builds the menu-bar panel's rows. A FanTile shows one fan's speed as a ring gauge and as text,
 * and in manual mode it adds a slider that sends a target speed to the cooling controls. A
 * GroupLine shows a sensor group's hottest reading, and a SensorLine shows one sensor's reading. A
 * SensorLine stacks vertically at accessibility text sizes. Each row is built once and then
 * refreshed through its setter, which compares the new values with the stored ones so only changed
 * parts are redrawn. Pausing greys the readings, and environmentChanged rescales widths to the
 * text size.
 */
#include "ZelApp/Views/MenuBar/MenuBarViews.h"
#include "FanUI/Core/ViewRules.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "FanUI/Views/ViewHelpers.h"
#include "ZelApp/Core/Store/AppModel.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zel {

using FanDesign::ForegroundLevel;

namespace {


// Rounds the text-size-scaled length to the nearest whole pixel, so it can be passed to
// setMinimumWidth and setFixedWidth.
int scaledWidth(double base, TextStyle style, const ViewEnvironment& env) {
    return static_cast<int>(std::lround(scaled(base, style, env.textSize)));
}

// Besides the displayed string, the view is handed the whole reading, which it keeps with the
// text.
void showReading(TextView* view, const FanReadingText& reading) {
    view->setText(QString::fromStdString(reading.display));
    view->setReading(reading);
}

// Paused readings drop to the secondary foreground; live ones use the primary.
ColorRole readingRole(bool paused) {
    return zel::foregroundRole(paused ? FanDesign::ForegroundLevel::secondary : FanDesign::ForegroundLevel::primary);
}

}  // namespace

// ------------------------------------------------------------------- FanTile

FanTile::FanTile(CoolingControls& controls, const FanTileState& fan, bool showsSlider, QWidget* parent)
    : FanCard(parent, std::nullopt, 16), controls_(controls), gauge_(new FanGaugeRing),
      name_(new TextView({}, TextStyle::caption)), speed_(new TextView({}, TextStyle::title3)),
      unit_(new TextView(QStringLiteral("rpm"), TextStyle::caption2)), manual_(new QWidget),
      target_(new TextView({}, TextStyle::caption2)), slider_(new FanSlider),
      rangeLow_(new TextView({}, TextStyle::caption2)), rangeHigh_(new TextView({}, TextStyle::caption2)) {
    contentLayout()->setSpacing(8);
    // A tile the row makes taller than its content keeps the content in
    // its middle.
    contentLayout()->setAlignment(Qt::AlignVCenter);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(gauge_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    name_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    name_->setLineLimit(1);
    speed_->setStyle(TextStyle::title3, QFont::DemiBold);
    speed_->setLineLimit(1);
    speed_->setMonospacedDigits(true);
    // The column is narrow at large text sizes: the speed shrinks rather
    // than lose digits.
    speed_->setMinimumScale(0.6);
    name_->setMinimumScale(0.8);
    unit_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    unit_->setLineLimit(1);
    unit_->setTruncates(false);
    texts->addWidget(name_);
    texts->addWidget(speed_);
    texts->addWidget(unit_);
    row->addLayout(texts, 1);
    contentLayout()->addLayout(row);

    // Manual: the target above the slider, the fan's range under its ends.
    auto* manual = new QVBoxLayout(manual_);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(2);
    auto* targetRow = new QHBoxLayout;
    targetRow->setContentsMargins(0, 0, 0, 0);
    auto* targetTitle = new TextView(QStringLiteral("Target"), TextStyle::caption2);
    targetTitle->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    targetTitle->setLineLimit(1);
    targetTitle->setTruncates(false);
    target_->setStyle(TextStyle::caption2, QFont::DemiBold);
    target_->setLineLimit(1);
    target_->setTruncates(false);
    target_->setMonospacedDigits(true);
    target_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    targetRow->addWidget(targetTitle, 0);
    targetRow->addStretch(1);
    targetRow->addWidget(target_, 0);
    manual->addLayout(targetRow);
    manual->addWidget(slider_);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->setContentsMargins(0, 0, 0, 0);
    for (TextView* end : {rangeLow_, rangeHigh_}) {
        end->setColor(zel::foregroundRole(ForegroundLevel::tertiary));
        end->setLineLimit(1);
        end->setTruncates(false);
        end->setMonospacedDigits(true);
    }
    rangeHigh_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rangeRow->addWidget(rangeLow_, 0);
    rangeRow->addStretch(1);
    rangeRow->addWidget(rangeHigh_, 0);
    manual->addLayout(rangeRow);
    contentLayout()->addWidget(manual_);

    // The ring's line is 11% of its 32-point size, or 3.52 points.
    gauge_->setMetrics(32, 16, 0.11 * 32);
    slider_->setSingleStep(sliderStep);
    slider_->setPageStep(sliderPageStep);
    // Only user moves reach this handler: showSliderValue blocks the slider's signals while it
    // sets the range and value programmatically.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        const std::int64_t rpm = manualTarget(static_cast<double>(position));
        // The figure follows the hand at once; the store writes behind it.
        showTarget(rpm);
        controls_.setManualRPM(fan_.fanNumber, FanRPM(rpm));
    });
    // Called last, so every child already exists; on this first call name_ and rangeLow_ are still
    // empty, which forces the name and range to be filled in.
    setFan(fan, showsSlider);
}

void FanTile::setPaused(bool paused) {
    // Returning early when the state is unchanged avoids resetting the colour and focus on every
    // refresh.
    if (paused == paused_) return;
    paused_ = paused;
    speed_->setColor(readingRole(paused));
    // The keyboard stays on a slider the pause makes wait.
    setEnabledKeepingFocus(slider_, !paused, paused ? qs(AppModel::readingsPausedText) : QString());
}

void FanTile::setFan(const FanTileState& fan, bool showsSlider) {
    // Name and range are rewritten only when they change, or while their text is still empty,
    // which covers the first call.
    const bool named = fan.name != fan_.name || name_->text().isEmpty();
    const bool ranged = fan.minRPM != fan_.minRPM || fan.maxRPM != fan_.maxRPM || rangeLow_->text().isEmpty();
    fan_ = fan;
    if (named) {
        name_->setText(QString::fromStdString(fan.name));
        slider_->setAccessibleName(qs(fanTileSliderName(fan.name)));
    }
    const QString speed = qs(fanTileSpeedText(fan.actualRPM.value));
    speed_->setText(speed);
    // A maximum below 1 gives an empty ring rather than a division by zero; for example, 1500 rpm
    // of 3000 gives 0.5, and a speed above the maximum is held at 1.
    gauge_->setFraction(fan.maxRPM.value < 1 ? 0.0
                                             : std::clamp(static_cast<double>(fan.actualRPM.value) /
                                                              static_cast<double>(fan.maxRPM.value),
                                                          0.0, 1.0));
    gauge_->setAccessibleName(QString::fromStdString(fan.name) + QStringLiteral(", ") + speed +
                              QStringLiteral(" revolutions per minute"));
    if (ranged) {
        // The low end comes from the slider's own range, while the high end shows the fan's
        // maximum directly.
        const SliderRange range = fanSliderRange(fan.minRPM.value, fan.maxRPM.value);
        rangeLow_->setText(qs(fanTileSpeedText(static_cast<std::int64_t>(range.lower))));
        rangeHigh_->setText(qs(fanTileSpeedText(fan.maxRPM.value)));
    }
    // Also acts when the panel's hidden state disagrees with the flag, for example on the first
    // call, where the flags match but the panel's visibility may not.
    if (showsSlider != showsSlider_ || manual_->isHidden() == showsSlider) setVisibleDroppingFocus(manual_, showsSlider);
    showsSlider_ = showsSlider;
    showSliderValue();
}

void FanTile::showTarget(std::int64_t rpm) {
    target_->setText(qs(fanTileTargetText(rpm)));
    const QString described = qs(fanTileTargetDescription(fan_.minRPM.value, fan_.maxRPM.value));
    // The description is set only when it differs, which avoids repeated accessibility updates.
    if (slider_->accessibleDescription() != described) slider_->setAccessibleDescription(described);
}

void FanTile::showSliderValue() {
    // The user's hand wins over a refresh: a slider being dragged keeps its
    // position, its range and the target it shows until it is let go.
    if (slider_->isSliderDown()) return;
    // Without the blocker, setRange and setValue would emit valueChanged and write the slider's
    // position back to the store as a new manual target.
    const QSignalBlocker blocker(slider_);
    const SliderRange range = fanSliderRange(fan_.minRPM.value, fan_.maxRPM.value);
    auto position = [](double rpm) {
        // Clamping to about two billion before the cast keeps the value inside int's range, which
        // ends near 2.147e9, so extreme rpm values cannot overflow.
        return static_cast<int>(std::clamp(rpm, -2.0e9, 2.0e9));
    };
    slider_->setRange(position(range.lower), position(range.upper));
    slider_->setValue(position(static_cast<double>(fan_.userSetMinRPM.value)));
    // The target shown is the stored value, not the slider's position, which the range may have
    // clamped.
    showTarget(fan_.userSetMinRPM.value);
}

void FanTile::environmentChanged() {
    // The gauge keeps its 32 points: the fan column's width is fixed too.
    gauge_->updateGeometry();
}

// ----------------------------------------------------------------- GroupLine

GroupLine::GroupLine(SensorCategory::Group group, double hottest, TempUnit unit, QWidget* parent)
    : QWidget(parent), symbol_(new SymbolView), title_(new TextView({}, TextStyle::callout)), bar_(new TemperatureBarView(TemperatureBarStyle::line())),
      reading_(new TextView({}, TextStyle::callout)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    symbol_->setTextStyle(TextStyle::callout);
    // The colour is computed at paint time from paused_ and hottest_, so updating those fields and
    // calling update() is enough to recolour the symbol.
    symbol_->setColor([this](const ViewEnvironment& env) {
        return paused_ ? foreground(FanDesign::ForegroundLevel::secondary, env) : temperatureColor(hottest_, env);
    });
    title_->setLineLimit(1);
    reading_->setStyle(TextStyle::callout, QFont::DemiBold);
    reading_->setLineLimit(1);
    reading_->setTruncates(false);
    reading_->setMonospacedDigits(true);
    reading_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addWidget(bar_, 1, Qt::AlignVCenter);
    row->addWidget(reading_, 0, Qt::AlignVCenter);
    setSummary(group, hottest, unit);
    // Sets the widths once at construction; later text-size changes call environmentChanged again.
    environmentChanged();
}

void GroupLine::setSummary(SensorCategory::Group group, double hottest, TempUnit unit, bool paused) {
    // The symbol's colour moves in temperature steps: it is drawn again
    // only when the step or the symbol changes.
    const bool recoloured = FanDesign::temperatureColor(hottest, FanDesign::Appearance::light) !=
                                FanDesign::temperatureColor(hottest_, FanDesign::Appearance::light) ||
                            paused != paused_;
    // Also checked before paused_ is assigned, so the reading's colour is set only when the pause
    // state flips.
    if (paused != paused_) reading_->setColor(readingRole(paused));
    hottest_ = hottest;
    paused_ = paused;
    bar_->setPaused(paused);
    const std::string symbol(SensorCategory::symbolName(group));
    // setSymbol redraws the symbol itself; only when the symbol is unchanged is an explicit update
    // needed, and then only after a recolour.
    if (symbol != symbol_->symbol()) symbol_->setSymbol(symbol);
    else if (recoloured) symbol_->update();
    title_->setText(qs(SensorCategory::rawValue(group)));
    bar_->setReading(hottest);
    // The reading is converted into the user's unit when it is shown.
    showReading(reading_, panelReading(hottest, unit));
}

void GroupLine::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    // The symbol gets an 18-point frame, scaled with the callout style, so the titles of different
    // groups line up.
    symbol_->setFrameWidth(scaled(18, TextStyle::callout, env.textSize));
    reading_->setMinimumWidth(scaledWidth(40, TextStyle::callout, env));
}

// ---------------------------------------------------------------- SensorLine

SensorLine::SensorLine(const QString& name, double celsius, double maximum, TempUnit unit, QWidget* parent)
    : QWidget(parent), outer_(new QBoxLayout(QBoxLayout::LeftToRight, this)), name_(new TextView({}, TextStyle::callout)),
      bar_(new TemperatureBarView(TemperatureBarStyle::line())), reading_(new TextView({}, TextStyle::callout)) {
    outer_->setContentsMargins(0, 0, 0, 0);
    name_->setLineLimit(1);
    reading_->setStyle(TextStyle::callout, QFont::DemiBold);
    reading_->setLineLimit(1);
    reading_->setTruncates(false);
    reading_->setMonospacedDigits(true);
    reading_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    outer_->addWidget(name_, 1);
    auto* values = new QHBoxLayout;
    values->setContentsMargins(0, 0, 0, 0);
    values->setSpacing(10);
    values->addWidget(bar_, 1, Qt::AlignVCenter);
    values->addWidget(reading_, 0, Qt::AlignVCenter);
    outer_->addLayout(values, 0);
    setRow(name, celsius, maximum, unit);
    // As in GroupLine, the widths are set once here and again on each environment change.
    environmentChanged();
}

void SensorLine::setRow(const QString& name, double celsius, double maximum, TempUnit unit, bool paused) {
    name_->setText(name);
    bar_->setReading(celsius, maximum);
    bar_->setPaused(paused);
    // The colour role changes only when the pause state flips.
    if (paused != paused_) reading_->setColor(readingRole(paused));
    paused_ = paused;
    showReading(reading_, panelReading(celsius, unit));
}

// Reads the layout's direction, so it always reflects the most recent environmentChanged.
bool SensorLine::isStacked() const { return outer_->direction() == QBoxLayout::TopToBottom; }

void SensorLine::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    const bool stacked = isAccessibilitySize(env.textSize);
    outer_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // In one line the name gives way first, after a gap of at least 8
    // points before the bar; stacked, the bar takes the width the name
    // leaves free.
    outer_->setSpacing(stacked ? 4 : 10 + 8 + 10);
    // Stretch slot 0 is the name: in one line it takes the spare width; stacked, it takes none.
    outer_->setStretch(0, stacked ? 0 : 1);
    name_->setMinimumWidth(stacked ? 0 : scaledWidth(24, TextStyle::callout, env));
    if (stacked) {
        // setFixedWidth in the one-line branch set both the minimum and the maximum width, so
        // stacking has to lift the maximum again for the bar to widen.
        bar_->setMinimumWidth(28);
        bar_->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        // In one line the bar has a fixed width of 90 points, scaled with the callout style.
        bar_->setFixedWidth(scaledWidth(90, TextStyle::callout, env));
    }
    // The reading keeps a scaled minimum width in both layouts, so values of different lengths
    // stay aligned.
    reading_->setMinimumWidth(scaledWidth(40, TextStyle::callout, env));
}

}  // namespace zel
