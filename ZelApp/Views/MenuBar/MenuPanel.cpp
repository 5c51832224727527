#include "ZelApp/Views/MenuBar/MenuPanel.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <array>
#include <cmath>

#include "FanUI/Core/ViewRules.h"
#include "ZelApp/Views/Controls/LinkedFanSpeedsToggle.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/MenuBar/MenuBarViews.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {


TextView* secondaryText(const QString& text, TextStyle style) {
    auto* t = new TextView(text, style);
    t->setColor(foregroundRole(ForegroundLevel::secondary));
    t->setLineLimit(1);
    return t;
}

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A title with its symbol, in small upper-case letters.
QWidget* sectionLabel(std::string_view title, std::string_view symbol) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* image = new SymbolView(std::string(symbol));
    image->setTextStyle(TextStyle::caption, QFont::DemiBold);
    image->setColor(foregroundRole(ForegroundLevel::secondary));
    auto* text = secondaryText(qs(title).toUpper(), TextStyle::caption);
    text->setStyle(TextStyle::caption, QFont::DemiBold);
    text->setTruncates(false);
    row->addWidget(image, 0, Qt::AlignVCenter);
    row->addWidget(text, 0, Qt::AlignVCenter);
    return box;
}

// One statistic of the header: the reading above its title.
QWidget* stat(std::string_view title, TextView*& reading) {
    auto* box = new QWidget;
    auto* layout = column(box, 0);
    reading = new TextView({}, TextStyle::title3);
    reading->setStyle(TextStyle::title3, QFont::DemiBold);
    reading->setLineLimit(1);
    reading->setTruncates(false);
    layout->addWidget(reading);
    auto* caption = secondaryText(qs(title), TextStyle::caption2);
    caption->setTruncates(false);
    layout->addWidget(caption);
    return box;
}

}  // namespace

// --------------------------------------------------------------- PanelButton

PanelButton::PanelButton(QString title, std::string symbol, bool iconOnly, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), iconOnly_(iconOnly) {
    setText(title);
    setAccessibleName(title);
    if (iconOnly) setToolTip(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PanelButton::setIconOnly(bool iconOnly) {
    if (iconOnly == iconOnly_) return;
    iconOnly_ = iconOnly;
    setToolTip(iconOnly ? text() : QString());
    updateGeometry();
    update();
}

QFont PanelButton::labelFont() const { return fanFont(TextStyle::body, ViewEnvironment::of(this)); }

QSize PanelButton::sizeHint() const {
    const QFont font = labelFont();
    const double side = SymbolCatalog::sideFor(font);
    const QFontMetricsF fm(font);
    const double h = std::max(28.0, fm.height() + 10);
    const double w = iconOnly_ ? h : 12 + side + 6 + fm.horizontalAdvance(text()) + 14;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void PanelButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A translucent capsule with a hairline, a little stronger under the
    // pointer and while pressed.
    QColor fill = foreground(ForegroundLevel::quaternary, env);
    if (isDown()) fill.setAlphaF(std::min(1.0, fill.alphaF() * 2.2));
    else if (underMouse() && isEnabled()) fill.setAlphaF(std::min(1.0, fill.alphaF() * 1.5));
    QColor line = foreground(ForegroundLevel::tertiary, env);
    line.setAlphaF(line.alphaF() * (env.increasedContrast ? 1.0 : 0.5));
    p.setPen(QPen(line, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    if (hasFocus()) {
        p.setPen(QPen(resolve(FanDesign::accentPalette(), env, 0.6), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), r.height() / 2 - 1, r.height() / 2 - 1);
    }
    const QColor ink = foreground(isEnabled() ? ForegroundLevel::primary : ForegroundLevel::tertiary, env);
    const QFont font = labelFont();
    const double side = SymbolCatalog::sideFor(font);
    const QPixmap symbol = SymbolCatalog::pixmap(symbol_, side, ink, p.device()->devicePixelRatioF());
    if (iconOnly_) {
        p.drawPixmap(QPointF(r.center().x() - side / 2, r.center().y() - side / 2), symbol);
        return;
    }
    p.drawPixmap(QPointF(r.left() + 12, r.center().y() - side / 2), symbol);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(r.left() + 12 + side + 6, r.top(), r.width() - 12 - side - 6, r.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
}

// -------------------------------------------------------- HottestReadingView

HottestReadingView::HottestReadingView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QFont HottestReadingView::readingFont() const {
    QFont font = fanFont(TextStyle::largeTitle, ViewEnvironment::of(this), QFont::DemiBold);
    font.setPixelSize(40);  // a fixed size: the header's figure does not follow the text size
    return font;
}

void HottestReadingView::setReading(double celsius, const FanReadingText& reading) {
    const QString text = QString::fromStdString(reading.display);
    setAccessibleName(QString::fromStdString(reading.spoken));
    const bool recoloured = FanDesign::temperatureColor(celsius, FanDesign::Appearance::light) !=
                            FanDesign::temperatureColor(celsius_, FanDesign::Appearance::light);
    celsius_ = celsius;
    if (!recoloured && text == text_) return;
    const bool wider = text.size() != text_.size();
    text_ = text;
    if (wider) updateGeometry();
    update();
}

QSize HottestReadingView::sizeHint() const {
    const QFontMetricsF fm(readingFont());
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(text_.isEmpty() ? QStringLiteral("--") : text_))) + 2,
            static_cast<int>(std::ceil(fm.height()))};
}

void HottestReadingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QColor c = temperatureColor(celsius_, env);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, c.lighter(env.dark ? 130 : 115));
    g.setColorAt(1, c);
    QPainterPath path;
    const QFont font = readingFont();
    const QFontMetricsF fm(font);
    path.addText(QPointF(0, fm.ascent()), font, text_);
    p.fillPath(path, g);
}

// ----------------------------------------------------------------- MenuPanel

MenuPanel::MenuPanel(CoolingControls& controls, SettingsStore& settings, MenuPanelActions actions, QWidget* parent)
    : QWidget(parent), controls_(controls), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("menuPanelContent"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 14, 14, 14);
    root->setSpacing(12);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // Top row: the header card beside the fan column.
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->setContentsMargins(0, 0, 0, 0);
    header_ = new FanCard(nullptr, temperaturePalette(0), 18);
    header_->contentLayout()->setSpacing(6);
    auto* hottestTitle = secondaryText(qs(MenuPanelRules::hottestTitle), TextStyle::caption);
    hottest_ = new HottestReadingView;
    hottestName_ = secondaryText({}, TextStyle::caption);
    auto* stats = new QBoxLayout(QBoxLayout::LeftToRight);
    stats_ = stats;
    stats->setContentsMargins(0, 0, 0, 0);
    stats->setSpacing(16);
    stats->addWidget(stat(MenuPanelRules::cpuAverageTitle, cpuAverage_));
    stats->addWidget(stat(MenuPanelRules::allSensorsTitle, allAverage_));
    stats->addStretch(1);
    header_->contentLayout()->addWidget(hottestTitle);
    header_->contentLayout()->addWidget(hottest_);
    header_->contentLayout()->addWidget(hottestName_);
    header_->contentLayout()->addStretch(1);
    header_->contentLayout()->addSpacing(4);
    header_->contentLayout()->addLayout(stats);
    top->addWidget(header_, 1);
    fanColumn_ = new QWidget;
    fanColumn_->setFixedWidth(MenuPanelRules::fanColumnWidth);
    fanLayout_ = column(fanColumn_, 10);
    top->addWidget(fanColumn_, 0);
    root->addLayout(top);

    switcher_ = new ModeSwitcher(controls_);
    root->addWidget(switcher_);
    profileSlot_ = new QWidget;
    column(profileSlot_, 0);
    profileSlot_->hide();
    root->addWidget(profileSlot_);
    linked_ = new LinkedFanSpeedsToggle(settings, controls_);
    root->addWidget(linked_);
    noticeSlot_ = new QWidget;
    column(noticeSlot_, 0);
    noticeSlot_->hide();
    root->addWidget(noticeSlot_);

    // The update notice, while an update waits.
    updateNotice_ = new FanCard(nullptr, std::nullopt, 18);
    {
        // The detail wraps below the title and the button, across the card.
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* symbol = new SymbolView("arrow.down.circle");
        symbol->setTextStyle(TextStyle::title3);
        symbol->setColor(paletteRole(FanDesign::accentPalette()));
        auto* title = new TextView(QStringLiteral("Update available"), TextStyle::headline);
        title->setLineLimit(1);
        title->setMinimumScale(0.75);
        auto* review = new PanelButton(QString::fromUtf8("Review…"), "arrow.down.circle");
        review_ = review;
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        row->addWidget(title, 1, Qt::AlignVCenter);
        row->addWidget(review, 0, Qt::AlignVCenter);
        updateDetail_ = secondaryText({}, TextStyle::caption);
        updateDetail_->setLineLimit(0);
        updateNotice_->contentLayout()->setSpacing(3);
        updateNotice_->contentLayout()->addLayout(row);
        updateNotice_->contentLayout()->addWidget(updateDetail_);
        connect(review, &QAbstractButton::clicked, this, [this] { run(actions_.checkForUpdates); });
    }
    updateNotice_->hide();
    root->addWidget(updateNotice_);

    // The sensor card: groups, or every sensor in a scrolling list.
    sensorCard_ = new FanCard(nullptr, std::nullopt, 18);
    sensorCard_->contentLayout()->setSpacing(8);
    {
        auto* heading = new QHBoxLayout;
        heading->setContentsMargins(0, 0, 0, 0);
        heading->addWidget(sectionLabel(MenuPanelRules::temperaturesTitle, MenuPanelRules::temperaturesSymbol), 0,
                           Qt::AlignVCenter);
        heading->addStretch(1);
        auto* toggle = new FormActionButton(qs(MenuPanelRules::sensorToggleTitle(false)));
        toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        sensorToggle_ = toggle;
        heading->addWidget(toggle, 0, Qt::AlignVCenter);
        sensorCard_->contentLayout()->addLayout(heading);
        connect(toggle, &QAbstractButton::clicked, this, [this] { setShowsAllSensors(!showAllSensors_); });
    }
    groupBox_ = new QWidget;
    groupLayout_ = column(groupBox_, 6);
    sensorCard_->contentLayout()->addWidget(groupBox_);
    sensorScroll_ = new QScrollArea;
    sensorScroll_->setFrameShape(QFrame::NoFrame);
    sensorScroll_->setWidgetResizable(true);
    sensorScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sensorScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The card shows through the list.
    sensorScroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    sensorScroll_->viewport()->setAutoFillBackground(false);
    auto* sensorBox = new QWidget;
    sensorBox->setAutoFillBackground(false);
    sensorLayout_ = column(sensorBox, 6);
    sensorLayout_->addStretch(1);
    sensorScroll_->setWidget(sensorBox);
    sensorScroll_->hide();
    sensorCard_->contentLayout()->addWidget(sensorScroll_);
    root->addWidget(sensorCard_);

    // The footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    dashboard_ = new PanelButton(qs(MenuPanelRules::dashboardTitle), std::string(MenuPanelRules::dashboardSymbol));
    settings_ = new PanelButton(qs(MenuPanelRules::settingsTitle), std::string(MenuPanelRules::settingsSymbol));
    checkUpdates_ = new PanelButton(QString::fromUtf8("Check for Updates…"), "arrow.triangle.2.circlepath", true);
    quit_ = new PanelButton(qs(MenuPanelRules::quitTitle), std::string(MenuPanelRules::quitSymbol));
    footer->addWidget(dashboard_);
    footer->addWidget(settings_);
    footer->addWidget(checkUpdates_);
    footer->addStretch(1);
    footer->addWidget(quit_);
    root->addLayout(footer);
    connect(dashboard_, &QAbstractButton::clicked, this, [this] {
        run(actions_.activate);
        run(actions_.openDashboard);
    });
    connect(settings_, &QAbstractButton::clicked, this, [this] {
        run(actions_.activate);
        run(actions_.openSettings);
    });
    connect(checkUpdates_, &QAbstractButton::clicked, this, [this] { run(actions_.checkForUpdates); });
    connect(quit_, &QAbstractButton::clicked, this, [this] { run(actions_.quit); });

    setState(MenuPanelState{});
    environmentChanged();
}

void MenuPanel::run(const std::function<void()>& action) const {
    if (action) action();
}

QSize MenuPanel::sizeHint() const {
    // Wrapped texts (the update notice) take the height they need at the
    // panel's one width.
    const QLayout* root = layout();
    const int height = root && root->hasHeightForWidth() ? root->totalHeightForWidth(MenuPanelRules::width)
                                                         : QWidget::sizeHint().height();
    return {MenuPanelRules::width, height};
}

void MenuPanel::environmentChanged() {
    setFixedWidth(MenuPanelRules::width);
    alignGroupTitles();
    const ViewEnvironment env = ViewEnvironment::of(this);
    sensorToggle_->setFont(fanFont(TextStyle::caption, env));
    sensorScroll_->setMaximumHeight(MenuPanelRules::sensorScrollHeight);
    fitUpdateDetail();
    // At the accessibility sizes the two statistics stand one above the other.
    stats_->setDirection(isAccessibilitySize(env.textSize) ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    stats_->setSpacing(isAccessibilitySize(env.textSize) ? 4 : 16);
    // The footer keeps its buttons' titles while they fit the row.
    std::array<PanelButton*, 4> footer{dashboard_, settings_, checkUpdates_, quit_};
    for (auto* b : {dashboard_, settings_, quit_}) b->setIconOnly(false);
    int needed = 8 * 3;
    for (auto* b : footer) needed += b->sizeHint().width();
    const bool fits = needed <= MenuPanelRules::width - 28;
    for (auto* b : {dashboard_, settings_, quit_}) b->setIconOnly(!fits);
    QPalette palette = sensorToggle_->palette();
    palette.setColor(QPalette::ButtonText, resolve(FanDesign::accentPalette(), env));
    sensorToggle_->setPalette(palette);
}

void MenuPanel::setState(const MenuPanelState& s) {
    const bool force = !shown_;
    showHeader(s, force);
    showFans(s, force);
    showGroups(s, force);
    showSensors(s, force);
    showUpdate(s, force);
    state_ = s;
    showPresence(s);
    shown_ = true;
}

void MenuPanel::showHeader(const MenuPanelState& s, bool force) {
    const bool unit = force || s.unit != state_.unit;
    if (unit || s.hottest != state_.hottest) {
        hottest_->setReading(s.hottest, panelReading(s.hottest, s.unit));
        // The tint moves in steps: a new step repaints the card, a new
        // reading within one repaints only the figure.
        const auto step = FanDesign::temperatureColor(s.hottest, FanDesign::Appearance::light);
        if (force || step != FanDesign::temperatureColor(state_.hottest, FanDesign::Appearance::light))
            header_->setTint(temperaturePalette(s.hottest));
    }
    if (force || s.hottestName != state_.hottestName) hottestName_->setText(QString::fromStdString(s.hottestName));
    if (unit || s.averageCPU != state_.averageCPU) cpuAverage_->setReading(panelReading(s.averageCPU, s.unit));
    if (unit || s.averageComputer != state_.averageComputer)
        allAverage_->setReading(panelReading(s.averageComputer, s.unit));
}

void MenuPanel::showFans(const MenuPanelState& s, bool force) {
    // Tiles are kept by position: a slider being dragged survives the
    // refresh, and only a tile whose fan changed is touched.
    while (tiles_.size() > s.fans.size()) {
        delete tiles_.back();
        tiles_.pop_back();
    }
    for (std::size_t i = 0; i < s.fans.size(); ++i) {
        if (i == tiles_.size()) {
            auto* tile = new FanTile(controls_, s.fans[i], s.showsSliders);
            fanLayout_->insertWidget(static_cast<int>(i), tile);
            tiles_.push_back(tile);
            continue;
        }
        if (force || s.fans[i] != state_.fans[i] || s.showsSliders != state_.showsSliders)
            tiles_[i]->setFan(s.fans[i], s.showsSliders);
    }
    if (force || s.selectedMode != state_.selectedMode) switcher_->setSelected(s.selectedMode);
}

void MenuPanel::showGroups(const MenuPanelState& s, bool force) {
    while (groupLines_.size() > s.groups.size()) {
        delete groupLines_.back();
        groupLines_.pop_back();
    }
    const bool unit = force || s.unit != state_.unit;
    bool named = force || s.groups.size() != state_.groups.size();
    for (std::size_t i = 0; i < s.groups.size(); ++i) {
        const auto& g = s.groups[i];
        if (i == groupLines_.size()) {
            groupLines_.push_back(new GroupLine(g.group, g.hottest, s.unit));
            groupLayout_->addWidget(groupLines_.back());
            named = true;
            continue;
        }
        named = named || g.group != state_.groups[i].group;
        if (unit || g != state_.groups[i]) groupLines_[i]->setSummary(g.group, g.hottest, s.unit);
    }
    // The bars start in one column, after the longest group name, so their
    // lengths can be compared at a glance.
    if (named) alignGroupTitles();
}

void MenuPanel::alignGroupTitles() {
    // Measured with the font the titles get in this environment: the
    // environment may reach the panel before its lines.
    const QFontMetricsF metrics(fanFont(TextStyle::callout, ViewEnvironment::of(this)));
    int widest = 0;
    for (auto* line : groupLines_)
        widest = std::max(widest, static_cast<int>(std::ceil(metrics.horizontalAdvance(line->title()->text()))));
    for (auto* line : groupLines_) line->title()->setMinimumWidth(widest);
}

void MenuPanel::showSensors(const MenuPanelState& s, bool force) {
    // The full list is kept up to date only while it is shown; it catches
    // up when it is opened.
    if (!showAllSensors_) {
        sensorsStale_ = true;
        return;
    }
    const bool all = force || sensorsStale_ || s.unit != state_.unit;
    while (sensorLines_.size() > s.sensors.size()) {
        delete sensorLines_.back();
        sensorLines_.pop_back();
    }
    for (std::size_t i = 0; i < s.sensors.size(); ++i) {
        const auto& row = s.sensors[i];
        if (i == sensorLines_.size()) {
            sensorLines_.push_back(new SensorLine(QString::fromStdString(row.name), row.temp, row.max, s.unit));
            sensorLayout_->insertWidget(static_cast<int>(i), sensorLines_.back());
            continue;
        }
        if (all || i >= state_.sensors.size() || row != state_.sensors[i])
            sensorLines_[i]->setRow(QString::fromStdString(row.name), row.temp, row.max, s.unit);
    }
    sensorsStale_ = false;
}

void MenuPanel::showUpdate(const MenuPanelState& s, bool force) {
    if (force || s.update != state_.update) {
        if (s.update) {
            updateDetail_->setText(QString::fromStdString(s.update->detail));
            fitUpdateDetail();
            review_->setEnabled(s.update->reviewEnabled);
        }
        updateNotice_->setVisible(s.update.has_value());
    }
    if (force || s.canCheckForUpdates != state_.canCheckForUpdates ||
        s.checkForUpdatesHelp != state_.checkForUpdatesHelp) {
        checkUpdates_->setEnabled(s.canCheckForUpdates);
        checkUpdates_->setToolTip(QString::fromStdString(s.checkForUpdatesHelp));
    }
}

void MenuPanel::fitUpdateDetail() {
    // The card's column is as wide as the panel allows; the wrapped detail
    // reserves its height for that width up front.
    const int width = MenuPanelRules::width - 28 - 2 * static_cast<int>(FanCardMetrics::padding);
    updateDetail_->setMinimumHeight(updateDetail_->heightForWidth(width));
}

void MenuPanel::showPresence(const MenuPanelState& s) {
    const bool fans = MenuPanelRules::showsFanControls(s);
    // setVisible only on a change: a hidden-and-shown-again widget loses
    // focus and closes an open menu.
    auto show = [](QWidget* w, bool visible) {
        if (w->isVisibleTo(w->parentWidget()) != visible) w->setVisible(visible);
    };
    show(fanColumn_, fans);
    show(switcher_, fans);
    show(profileSlot_, fans && profileMenu_);
    show(linked_, MenuPanelRules::showsLinkedSpeeds(s));
    show(noticeSlot_, MenuPanelRules::showsAccessNotice(s) && accessNotice_);
    show(groupBox_, !showAllSensors_);
    show(sensorScroll_, showAllSensors_);
}

void MenuPanel::setShowSetup(bool showSetup) {
    if (!setup_.changed(showSetup)) return;
    run(actions_.activate);
    run(actions_.openDashboard);
}

void MenuPanel::restartSetupWatch(bool showSetup) {
    setup_ = SetupWatch{};
    setup_.changed(showSetup);
}

void MenuPanel::setShowsAllSensors(bool all) {
    if (all == showAllSensors_) return;
    showAllSensors_ = all;
    sensorToggle_->setText(qs(MenuPanelRules::sensorToggleTitle(all)));
    if (all) showSensors(state_, false);
    showPresence(state_);
}

void MenuPanel::setProfileMenu(QWidget* menu) {
    delete profileMenu_;
    profileMenu_ = menu;
    if (menu) profileSlot_->layout()->addWidget(menu);
    showPresence(state_);
}

void MenuPanel::setAccessNotice(QWidget* notice) {
    delete accessNotice_;
    accessNotice_ = notice;
    if (notice) noticeSlot_->layout()->addWidget(notice);
    showPresence(state_);
}

}  // namespace zel
