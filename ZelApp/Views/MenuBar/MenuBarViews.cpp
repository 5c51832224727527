#include "ZelApp/MenuBar/MenuBarViews.h"
#include "FanUI/Core/ViewRules.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

int scaledWidth(double base, TextStyle style, const ViewEnvironment& env) {
    return static_cast<int>(std::lround(scaled(base, style, env.textSize)));
}

void showReading(TextView* view, const FanReadingText& reading) {
    view->setText(QString::fromStdString(reading.display));
    view->setReading(reading);
}

// A list the user has open keeps its rows while the store refreshes.
bool isOpen(const QComboBox* box) { return box->view() && box->view()->isVisible(); }

}  // namespace

// ------------------------------------------------------------ TemperatureBar

TemperatureBar::TemperatureBar(double height, QWidget* parent) : QWidget(parent), barHeight_(height) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TemperatureBar::setReading(double celsius, std::optional<double> maximum) {
    if (celsius == celsius_ && maximum == maximum_) return;
    celsius_ = celsius;
    maximum_ = maximum;
    update();
}

double TemperatureBar::fraction() const { return FanTemperatureRowRules::barFraction(celsius_); }

std::optional<double> TemperatureBar::markerFraction() const {
    if (!maximum_ || !(*maximum_ > celsius_)) return std::nullopt;
    return FanTemperatureRowRules::barFraction(*maximum_);
}

QSize TemperatureBar::sizeHint() const { return {28, static_cast<int>(std::ceil(barHeight_ + 4))}; }
QSize TemperatureBar::minimumSizeHint() const { return sizeHint(); }

void TemperatureBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const double h = barHeight_;
    const double mid = height() / 2.0;
    const QRectF track(0, mid - h / 2, width(), h);
    p.setPen(Qt::NoPen);
    p.setBrush(foreground(ForegroundLevel::quaternary, env));
    p.drawRoundedRect(track, h / 2, h / 2);
    const double w = fraction() * track.width();
    if (w > 0) {
        const QColor c = temperatureColor(celsius_, env);
        QLinearGradient g(track.topLeft(), track.bottomLeft());
        g.setColorAt(0, c.lighter(env.dark ? 125 : 118));
        g.setColorAt(1, c);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(track.left(), track.top(), w, h), std::min(h, w) / 2, h / 2);
    }
    if (const auto marker = markerFraction()) {
        const double x = std::clamp(*marker * track.width(), 1.0, std::max(1.0, track.width() - 1));
        p.setBrush(foreground(ForegroundLevel::secondary, env));
        p.drawRoundedRect(QRectF(x - 1, mid - (h + 4) / 2, 2, h + 4), 1, 1);
    }
}

// ------------------------------------------------------- MenuBarIndicatorRow

MenuBarIndicatorRow::MenuBarIndicatorRow(Binding<MenuBarIndicator> indicator, std::function<void()> remove,
                                         Sources sources, QWidget* parent)
    : QWidget(parent), indicator_(std::move(indicator)), removeAction_(std::move(remove)),
      sources_(std::move(sources)), type_(new QComboBox(this)), source_(new QComboBox(this)),
      enabled_(new QCheckBox(this)), remove_(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    type_->addItem(QStringLiteral("Temperature"));
    type_->addItem(QStringLiteral("Fan speed"));
    type_->setAccessibleName(QStringLiteral("Indicator type"));
    source_->setAccessibleName(QStringLiteral("Indicator source"));
    remove_->setAutoRaise(true);
    remove_->setAccessibleName(QStringLiteral("Remove indicator"));
    remove_->setToolTip(QStringLiteral("Remove this indicator"));
    row->addWidget(type_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(source_, 0, Qt::AlignVCenter);
    row->addWidget(enabled_, 0, Qt::AlignVCenter);
    row->addWidget(remove_, 0, Qt::AlignVCenter);

    // Choosing a type, also the one already shown, starts over at that
    // type's default source.
    connect(type_, &QComboBox::activated, this, [this](int i) {
        if (i < 0 || i >= static_cast<int>(MenuBarIndicator::allKinds.size())) return;
        auto value = indicator_.get();
        value.kind = MenuBarIndicator::allKinds[static_cast<std::size_t>(i)];
        value.source = std::string(MenuBarIndicator::defaultSource(value.kind));
        indicator_.set(value);
        refresh();
    });
    connect(source_, &QComboBox::activated, this, [this](int i) {
        auto value = indicator_.get();
        value.source = source_->itemData(i).toString().toStdString();
        indicator_.set(value);
        refresh();
    });
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        auto value = indicator_.get();
        value.isEnabled = on;
        indicator_.set(value);
        refresh();
    });
    connect(remove_, &QToolButton::clicked, this, [this] {
        if (removeAction_) removeAction_();
    });
    refresh();
    environmentChanged();
}

void MenuBarIndicatorRow::refresh() {
    const auto value = indicator_.get();
    if (!isOpen(type_)) {
        const QSignalBlocker blocker(type_);
        type_->setCurrentIndex(value.kind == MenuBarIndicator::Kind::temperature ? 0 : 1);
    }
    if (!isOpen(source_)) {
        const QSignalBlocker blocker(source_);
        const auto sources = sources_ ? sources_(value.kind) : std::vector<MenuBarIndicatorSource>{};
        const bool known = std::any_of(sources.begin(), sources.end(),
                                       [&](const MenuBarIndicatorSource& s) { return s.id == value.source; });
        source_->clear();
        // A source that went away stays selected, by name of its absence,
        // until the user picks another.
        if (!known) source_->addItem(QString::fromLatin1(unavailableSource), QString::fromStdString(value.source));
        for (const auto& s : sources) source_->addItem(QString::fromStdString(s.title), QString::fromStdString(s.id));
        source_->setCurrentIndex(source_->findData(QString::fromStdString(value.source)));
    }
    source_->setEnabled(value.isEnabled);
    {
        const QSignalBlocker blocker(enabled_);
        enabled_->setChecked(value.isEnabled);
    }
    enabled_->setAccessibleName(value.kind == MenuBarIndicator::Kind::temperature
                                    ? QStringLiteral("Show temperature indicator")
                                    : QStringLiteral("Show fan speed indicator"));
}

void MenuBarIndicatorRow::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    type_->setFixedWidth(scaledWidth(130, TextStyle::body, env));
    source_->setFixedWidth(scaledWidth(200, TextStyle::body, env));
    const int side = static_cast<int>(SymbolCatalog::sideFor(fanFont(TextStyle::body, env)));
    remove_->setIcon(QIcon(SymbolCatalog::pixmap("minus.circle", side, foreground(ForegroundLevel::secondary, env),
                                                 devicePixelRatioF())));
    remove_->setIconSize(QSize(side, side));
    remove_->setFixedWidth(std::max(scaledWidth(20, TextStyle::body, env), side + 4));
}

// ---------------------------------------------------------------- ModeButton

ModeButton::ModeButton(const ModeChoice& choice, QWidget* parent) : QAbstractButton(parent), choice_(choice) {
    setCheckable(true);  // the selected mode reads as checked to assistive technologies
    setText(qs(choice.title));
    setAccessibleName(qs(choice.title));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The four buttons share the row equally, whatever their titles need.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QFont ModeButton::labelFont() const { return fanFont(TextStyle::callout, ViewEnvironment::of(this), QFont::DemiBold); }

QSize ModeButton::sizeHint() const {
    const QFont font = labelFont();
    const double side = SymbolCatalog::sideFor(font);
    const QFontMetricsF fm(font);
    const double w = side + 5 + fm.horizontalAdvance(text()) + 16;
    const double h = std::max(28.0, std::max(side, fm.height())) + 8;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

QSize ModeButton::minimumSizeHint() const {
    const double side = SymbolCatalog::sideFor(labelFont());
    return {static_cast<int>(std::ceil(side + 12)), sizeHint().height()};
}

void ModeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QRectF r = QRectF(rect());
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(resolve(FanDesign::accentPalette(), env));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    } else if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(foreground(ForegroundLevel::quaternary, env));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    if (hasFocus()) {
        p.setPen(QPen(resolve(FanDesign::accentPalette(), env, 0.6), 2));
        p.setBrush(Qt::NoBrush);
        const QRectF ring = r.adjusted(1, 1, -1, -1);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    const QColor ink =
        isChecked() ? resolve(FanDesign::onAccentPalette(), env) : foreground(ForegroundLevel::primary, env);
    QFont font = labelFont();
    const double side = SymbolCatalog::sideFor(font);
    const double room = r.width() - 12 - side - 5;
    if (titleScale_ < 1)
        font.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * titleScale_))));
    const QFontMetricsF fm(font);
    const QString title = room > fm.horizontalAdvance(QStringLiteral("M…"))
                              ? fm.elidedText(text(), Qt::ElideRight, room)
                              : QString();
    const double textWidth = title.isEmpty() ? 0 : fm.horizontalAdvance(title);
    const double total = side + (title.isEmpty() ? 0 : 5 + textWidth);
    const double x = r.center().x() - total / 2;
    const QPixmap symbol = SymbolCatalog::pixmap(choice_.symbol, side, ink, p.device()->devicePixelRatioF());
    p.drawPixmap(QPointF(x, r.center().y() - side / 2), symbol);
    if (!title.isEmpty()) {
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(x + side + 5, r.top(), textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    }
}

// -------------------------------------------------------------- ModeSwitcher

ModeSwitcher::ModeSwitcher(CoolingControls& controls, QWidget* parent) : QWidget(parent), controls_(controls) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    for (std::size_t i = 0; i < modeChoices.size(); ++i) {
        auto* b = new ModeButton(modeChoices[i], this);
        buttons_[i] = b;
        row->addWidget(b, 1);
        const ControlMode mode = modeChoices[i].mode;
        // Every click goes to the store, the highlighted mode's too; the
        // highlight itself waits for the store's answer.
        connect(b, &QAbstractButton::clicked, this, [this, mode] { controls_.selectControlMode(mode); });
    }
    setMaximumWidth(420);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(qs(modeSwitcherHelp));
    setSelected(ControlMode::automatic);
}

QSize ModeSwitcher::sizeHint() const {
    int widest = 0, tallest = 0;
    for (auto* b : buttons_) {
        widest = std::max(widest, b->sizeHint().width());
        tallest = std::max(tallest, b->sizeHint().height());
    }
    return {std::min(420, widest * 4 + 2 * 3 + 3 * 2), tallest + 3 * 2};
}

QSize ModeSwitcher::minimumSizeHint() const {
    int widest = 0;
    for (auto* b : buttons_) widest = std::max(widest, b->minimumSizeHint().width());
    return {widest * 4 + 2 * 3 + 3 * 2, sizeHint().height()};
}

void ModeSwitcher::setSelected(ControlMode mode) {
    selected_ = mode;
    for (auto* b : buttons_) {
        const QSignalBlocker blocker(b);
        b->setChecked(b->mode() == mode);
        b->update();
    }
}

ModeButton* ModeSwitcher::button(ControlMode mode) const {
    for (auto* b : buttons_)
        if (b->mode() == mode) return b;
    return nullptr;
}

double ModeButton::titleScale(double width) const {
    const QFont font = labelFont();
    const double room = width - 12 - SymbolCatalog::sideFor(font) - 5;
    const double full = QFontMetricsF(font).horizontalAdvance(text());
    if (full <= room || room <= 0) return 1;
    return room / full;
}

void ModeButton::setTitleScale(double scale) {
    titleScale_ = scale;
    update();
}

void ModeSwitcher::resizeEvent(QResizeEvent*) {
    // Titles that do not fit their share of the row shrink together, a
    // little, before they are shortened.
    const double share = (width() - 2 * 3 - 3 * 2) / 4.0;
    double scale = 1;
    for (auto* b : buttons_) scale = std::min(scale, b->titleScale(share));
    for (auto* b : buttons_) b->setTitleScale(std::max(0.75, scale));
}

void ModeSwitcher::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(foreground(ForegroundLevel::quaternary, ViewEnvironment::of(this)));
    const QRectF r = QRectF(rect());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// ------------------------------------------------------------------- FanTile

FanTile::FanTile(CoolingControls& controls, const FanTileState& fan, bool showsSlider, QWidget* parent)
    : FanCard(parent, std::nullopt, 16), controls_(controls), gauge_(new FanGaugeRing),
      name_(new TextView({}, TextStyle::caption)), speed_(new TextView({}, TextStyle::title3)),
      unit_(new TextView(QStringLiteral("rpm"), TextStyle::caption2)), slider_(new QSlider(Qt::Horizontal)) {
    contentLayout()->setSpacing(8);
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
    contentLayout()->addWidget(slider_);
    gauge_->setMetrics(32, 16, 0.11 * 32);
    slider_->setAccessibleName(QStringLiteral("Target speed"));
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        controls_.setManualRPM(manualTarget(static_cast<double>(position) / sliderScale), fan_.fanNumber);
    });
    setFan(fan, showsSlider);
}

void FanTile::setFan(const FanTileState& fan, bool showsSlider) {
    fan_ = fan;
    name_->setText(QString::fromStdString(fan.name));
    const QString speed = QString::number(fan.actualRPM);
    speed_->setText(speed);
    gauge_->setFraction(fan.maxRPM < 1 ? 0.0
                                       : std::clamp(static_cast<double>(fan.actualRPM) / static_cast<double>(fan.maxRPM),
                                                    0.0, 1.0));
    gauge_->setAccessibleName(QString::fromStdString(fan.name) + QStringLiteral(", ") + speed +
                              QStringLiteral(" revolutions per minute"));
    slider_->setVisible(showsSlider);
    showSliderValue();
}

void FanTile::showSliderValue() {
    // The user's hand wins over a refresh: a slider being dragged keeps its
    // position and range until it is let go.
    if (slider_->isSliderDown()) return;
    const QSignalBlocker blocker(slider_);
    const SliderRange range = fanSliderRange(fan_.minRPM, fan_.maxRPM);
    auto position = [](double rpm) {
        return static_cast<int>(std::clamp(rpm * sliderScale, -2.0e9, 2.0e9));
    };
    slider_->setRange(position(range.lower), position(range.upper));
    slider_->setValue(position(static_cast<double>(fan_.userSetMinRPM)));
}

void FanTile::environmentChanged() {
    // The gauge keeps its 32 points: the fan column's width is fixed too.
    gauge_->updateGeometry();
}

// ----------------------------------------------------------------- GroupLine

GroupLine::GroupLine(SensorCategory::Group group, double hottest, TempUnit unit, QWidget* parent)
    : QWidget(parent), symbol_(new SymbolView), title_(new TextView({}, TextStyle::callout)), bar_(new TemperatureBar(6)),
      reading_(new TextView({}, TextStyle::callout)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    symbol_->setTextStyle(TextStyle::callout);
    symbol_->setColor([this](const ViewEnvironment& env) { return temperatureColor(hottest_, env); });
    title_->setLineLimit(1);
    reading_->setStyle(TextStyle::callout, QFont::DemiBold);
    reading_->setLineLimit(1);
    reading_->setTruncates(false);
    reading_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addWidget(bar_, 1, Qt::AlignVCenter);
    row->addWidget(reading_, 0, Qt::AlignVCenter);
    setSummary(group, hottest, unit);
    environmentChanged();
}

void GroupLine::setSummary(SensorCategory::Group group, double hottest, TempUnit unit) {
    // The symbol's colour moves in temperature steps: it is drawn again
    // only when the step or the symbol changes.
    const bool recoloured = FanDesign::temperatureColor(hottest, FanDesign::Appearance::light) !=
                            FanDesign::temperatureColor(hottest_, FanDesign::Appearance::light);
    hottest_ = hottest;
    const std::string symbol(SensorCategory::symbolName(group));
    if (symbol != symbol_->symbol()) symbol_->setSymbol(symbol);
    else if (recoloured) symbol_->update();
    title_->setText(qs(SensorCategory::rawValue(group)));
    bar_->setReading(hottest);
    showReading(reading_, panelReading(hottest, unit));
}

void GroupLine::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    symbol_->setFrameWidth(scaled(18, TextStyle::callout, env.textSize));
    reading_->setMinimumWidth(scaledWidth(40, TextStyle::callout, env));
}

// ---------------------------------------------------------------- SensorLine

SensorLine::SensorLine(const QString& name, double celsius, double maximum, TempUnit unit, QWidget* parent)
    : QWidget(parent), name_(new TextView({}, TextStyle::callout)), bar_(new TemperatureBar(6)),
      reading_(new TextView({}, TextStyle::callout)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    name_->setLineLimit(1);
    reading_->setStyle(TextStyle::callout, QFont::DemiBold);
    reading_->setLineLimit(1);
    reading_->setTruncates(false);
    reading_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(name_, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(bar_, 0, Qt::AlignVCenter);
    row->addWidget(reading_, 0, Qt::AlignVCenter);
    setRow(name, celsius, maximum, unit);
    environmentChanged();
}

void SensorLine::setRow(const QString& name, double celsius, double maximum, TempUnit unit) {
    name_->setText(name);
    bar_->setReading(celsius, maximum);
    showReading(reading_, panelReading(celsius, unit));
}

void SensorLine::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    // The name gives way first: at large sizes it is shortened to a few
    // letters rather than push the reading out of the line.
    name_->setMinimumWidth(scaledWidth(24, TextStyle::callout, env));
    bar_->setFixedWidth(scaledWidth(90, TextStyle::callout, env));
    reading_->setMinimumWidth(scaledWidth(40, TextStyle::callout, env));
}

// ----------------------------------------------------- LinkedFanSpeedsToggle

LinkedFanSpeedsToggle::LinkedFanSpeedsToggle(SettingsStore& settings, CoolingControls& controls, QWidget* parent)
    : QWidget(parent), toggle_(new QCheckBox(qs(linkFanSpeedsTitle))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* explanation = new TextView(qs(linkFanSpeedsExplanation), TextStyle::caption);
    explanation->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    column->addWidget(toggle_);
    column->addWidget(explanation);

    const auto linked = storedBinding<bool>(settings, QString::fromLatin1(key), true);
    const auto show = bindToggle(toggle_, linked);
    shown_ = linked.get();
    // Runs after the value is stored, for changes only: never when the
    // toggle first appears, and not for a write of the same value.
    onSettingChanged(settings, QString::fromLatin1(key), this, [this, show, linked, &controls] {
        show();
        const bool now = linked.get();
        if (now == shown_) return;
        shown_ = now;
        controls.applyOverrideSettings();
    });
}

}  // namespace zel
