#include "ZelApp/Views/MenuBar/MenuPanel.h"
#include "FanUI/Views/Layouts.h"

#include <QEvent>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "FanUI/Core/ViewRules.h"
#include "ZelApp/Views/Controls/LinkedFanSpeedsToggle.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/Controls/ReadingsPausedNotice.h"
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
    auto* layout = columnLayout(box, 0);
    reading = new TextView({}, TextStyle::title3);
    reading->setStyle(TextStyle::title3, QFont::DemiBold);
    reading->setLineLimit(1);
    reading->setTruncates(false);
    reading->setMonospacedDigits(true);
    layout->addWidget(reading);
    auto* caption = secondaryText(qs(title), TextStyle::caption2);
    caption->setTruncates(false);
    layout->addWidget(caption);
    return box;
}

// A glass button of the panel: the kit's neutral capsule with a symbol.
FanButton* panelButton(const QString& title, std::string_view symbol) {
    auto* button = new FanButton(title, std::string(symbol), FanDesign::ButtonKind::tinted);
    button->setBordered(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

constexpr int panelMargin = 14;
constexpr int panelSpacing = 12;
// The panel's content is 380 points less its margins wide.
constexpr int contentWidth = MenuPanelRules::width - 2 * panelMargin;
// Less than this between header and footer would show too little to
// scroll through.
constexpr int middleLeast = 120;

}  // namespace

// --------------------------------------------------------------- PanelFooter

namespace {
constexpr int footerGap = 8;
}  // namespace

PanelFooter::PanelFooter(FanButton* dashboard, FanButton* settings, FanButton* update, FanButton* quit,
                         QWidget* parent)
    : QWidget(parent), buttons_{dashboard, settings, update, quit} {
    for (auto* b : buttons_) b->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int PanelFooter::rows(int width) const {
    int all = 3 * footerGap;
    for (auto* b : buttons_) all += b->sizeHint().width();
    if (all <= width) return 1;
    // Dashboard and Settings, then the update check and Quit.
    const int first = buttons_[0]->sizeHint().width() + footerGap + buttons_[1]->sizeHint().width();
    const int second = buttons_[2]->sizeHint().width() + footerGap + buttons_[3]->sizeHint().width();
    if (std::max(first, second) <= width) return 2;
    return 3;
}

int PanelFooter::heightForWidth(int width) const {
    const int h = buttons_[0]->sizeHint().height();
    const int n = rows(width);
    return n * h + (n - 1) * footerGap;
}

QSize PanelFooter::sizeHint() const {
    int w = 3 * footerGap;
    for (auto* b : buttons_) w += b->sizeHint().width();
    return {w, buttons_[0]->sizeHint().height()};
}

QSize PanelFooter::minimumSizeHint() const {
    int w = 0;
    for (auto* b : buttons_) w = std::max(w, b->sizeHint().width());
    return {w, heightForWidth(w)};
}

void PanelFooter::environmentChanged() {
    updateGeometry();
    arrange();
}

void PanelFooter::resizeEvent(QResizeEvent*) { arrange(); }

void PanelFooter::arrange() {
    const int h = buttons_[0]->sizeHint().height();
    auto size = [](FanButton* b) { return b->sizeHint().width(); };
    auto [dashboard, settings, update, quit] = buttons_;
    switch (rows(width())) {
    case 1: {
        int x = 0;
        for (auto* b : {dashboard, settings, update}) {
            b->setGeometry(x, 0, size(b), h);
            x += size(b) + footerGap;
        }
        quit->setGeometry(width() - size(quit), 0, size(quit), h);
        break;
    }
    case 2:
        dashboard->setGeometry(0, 0, size(dashboard), h);
        settings->setGeometry(size(dashboard) + footerGap, 0, size(settings), h);
        update->setGeometry(0, h + footerGap, size(update), h);
        quit->setGeometry(width() - size(quit), h + footerGap, size(quit), h);
        break;
    default:
        // One a row, the update check and Quit sharing the last.
        dashboard->setGeometry(0, 0, std::min(width(), size(dashboard)), h);
        settings->setGeometry(0, h + footerGap, std::min(width(), size(settings)), h);
        update->setGeometry(0, 2 * (h + footerGap), size(update), h);
        quit->setGeometry(std::max(size(update) + footerGap, width() - size(quit)), 2 * (h + footerGap),
                          std::min(size(quit), width()), h);
        break;
    }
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

void HottestReadingView::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    update();
}

QSize HottestReadingView::sizeHint() const {
    const QFontMetricsF fm(readingFont());
    const QString shown = text_.isEmpty() ? QStringLiteral("--") : text_;
    return {static_cast<int>(std::ceil(TabularDigits::width(fm, shown))) + 2, static_cast<int>(std::ceil(fm.height()))};
}

void HottestReadingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const QColor c = paused_ ? foreground(FanDesign::ForegroundLevel::secondary, env) : temperatureColor(celsius_, env);
    // The colour's own gradient, a touch lighter at the top.
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, c.lighter(env.dark ? 130 : 115));
    g.setColorAt(1, c);
    const QFont font = readingFont();
    p.setFont(font);
    p.setPen(QPen(QBrush(g), 0));
    TabularDigits::draw(p, QPointF(0, QFontMetricsF(font).ascent()), text_);
}

// ----------------------------------------------------------------- MenuPanel

MenuPanel::MenuPanel(CoolingControls& controls, SettingsStore& settings, MenuPanelActions actions, QWidget* parent)
    : QWidget(parent), controls_(controls), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("menuPanelContent"));
    // The header row and the footer stay; what lies between scrolls when the
    // panel would otherwise be taller than the screen allows. The scroll
    // area spans the panel's whole width so its bar takes the margin, not
    // the content's width.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, panelMargin, 0, panelMargin);
    root->setSpacing(panelSpacing);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // Top row: the header card beside the fan column.
    top_ = new QBoxLayout(QBoxLayout::LeftToRight);
    top_->setSpacing(10);
    top_->setContentsMargins(panelMargin, 0, panelMargin, 0);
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
    // Under the readings it explains, on as many lines as it takes (the
    // card is as tall as the fan column beside it, and grows past it only
    // at large text).
    readingsNotice_ = new ReadingsPausedNotice(TextStyle::caption, true, true);
    readingsNotice_->hide();
    header_->contentLayout()->addWidget(readingsNotice_);
    top_->addWidget(header_, 1);
    fanColumn_ = new QWidget;
    fanLayout_ = new QGridLayout(fanColumn_);
    fanLayout_->setContentsMargins(0, 0, 0, 0);
    fanLayout_->setSpacing(10);
    top_->addWidget(fanColumn_, 0);
    root->addLayout(top_);

    middleScroll_ = new QScrollArea;
    middleScroll_->setObjectName(QStringLiteral("menuPanelMiddle"));
    middleScroll_->setFrameShape(QFrame::NoFrame);
    middleScroll_->setWidgetResizable(true);
    middleScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    middleScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    middleScroll_->setAutoFillBackground(false);
    middleScroll_->viewport()->setAutoFillBackground(false);
    middleScroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* middleBox = new QWidget;
    middle_ = columnLayout(middleBox, panelSpacing);
    middle_->setContentsMargins(panelMargin, 0, panelMargin, 0);
    // As tall as its parts need at the panel's width: their least heights
    // (each text at its narrowest) are no floor, else it would scroll by the
    // difference, or stretch its cards by it.
    middleBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    middleScroll_->setWidget(middleBox);
    middleBox->setAutoFillBackground(false);
    // Refitted whenever what it holds changes its height.
    middleBox->installEventFilter(this);
    root->addWidget(middleScroll_);

    switcher_ = new ModeSwitcher(controls_);
    middle_->addWidget(switcher_);
    profileSlot_ = new QWidget;
    columnLayout(profileSlot_, 0);
    profileSlot_->hide();
    middle_->addWidget(profileSlot_);
    // The switch on a card of its own, like every other group of the panel.
    linkedCard_ = new FanCard(nullptr, std::nullopt, 18);
    // A card's content held to the top is laid out at its preferred height,
    // which a wrapped explanation exceeds in the panel's narrower column;
    // these cards are exactly as tall as their content at the panel's width.
    linkedCard_->contentLayout()->setAlignment(Qt::Alignment());
    linked_ = new LinkedFanSpeedsToggle(settings, controls_);
    linkedCard_->contentLayout()->addWidget(linked_);
    middle_->addWidget(linkedCard_);
    noticeSlot_ = new QWidget;
    columnLayout(noticeSlot_, 0);
    noticeSlot_->hide();
    middle_->addWidget(noticeSlot_);

    // The update notice, while an update waits: its symbol, the title over
    // the detail, and "Review…" at the trailing end, or under the texts
    // where the row cannot hold all three.
    updateNotice_ = new FanCard(nullptr, std::nullopt, 18);
    updateNotice_->contentLayout()->setAlignment(Qt::Alignment());
    {
        updateRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
        updateRow_->setContentsMargins(0, 0, 0, 0);
        updateRow_->setSpacing(12);
        auto* texts = new QHBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(12);
        auto* symbol = new SymbolView("arrow.down.circle");
        symbol->setTextStyle(TextStyle::title3);
        symbol->setColor(paletteRole(FanDesign::accentPalette()));
        auto* words = new QVBoxLayout;
        words->setContentsMargins(0, 0, 0, 0);
        words->setSpacing(3);
        updateTitle_ = new TextView(QStringLiteral("Update available"), TextStyle::headline);
        updateTitle_->setStyle(TextStyle::headline, QFont::DemiBold);
        updateTitle_->setLineLimit(0);
        updateDetail_ = secondaryText({}, TextStyle::caption);
        updateDetail_->setLineLimit(0);
        words->addWidget(updateTitle_);
        words->addWidget(updateDetail_);
        texts->addWidget(symbol, 0, Qt::AlignVCenter);
        texts->addLayout(words, 1);
        review_ = panelButton(QString::fromUtf8("Review…"), {});
        updateRow_->addLayout(texts, 1);
        updateRow_->addWidget(review_, 0, Qt::AlignVCenter);
        updateNotice_->contentLayout()->addLayout(updateRow_);
        connect(review_, &QAbstractButton::clicked, this, [this] { run(actions_.checkForUpdates); });
    }
    updateNotice_->hide();
    middle_->addWidget(updateNotice_);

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
        // Its title ends where the readings below end.
        toggle->setTrailing(true);
        toggle->setTextStyle(TextStyle::caption);
        sensorToggle_ = toggle;
        heading->addWidget(toggle, 0, Qt::AlignVCenter);
        sensorCard_->contentLayout()->addLayout(heading);
        connect(toggle, &QAbstractButton::clicked, this, [this] { setShowsAllSensors(!showAllSensors_); });
    }
    groupBox_ = new QWidget;
    groupLayout_ = columnLayout(groupBox_, 6);
    sensorCard_->contentLayout()->addWidget(groupBox_);
    sensorScroll_ = new QScrollArea;
    sensorScroll_->setFrameShape(QFrame::NoFrame);
    sensorScroll_->setWidgetResizable(true);
    sensorScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sensorScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The card shows through the list.
    sensorScroll_->setAutoFillBackground(false);
    sensorScroll_->viewport()->setAutoFillBackground(false);
    auto* sensorBox = new QWidget;
    sensorLayout_ = columnLayout(sensorBox, 6);
    sensorLayout_->addStretch(1);
    sensorScroll_->setWidget(sensorBox);
    // Set after setWidget, which fills the list's background.
    sensorBox->setAutoFillBackground(false);
    // The lines' heights are known once they have laid out in the text
    // size they are shown at: the list's height is fitted then.
    sensorBox->installEventFilter(this);
    sensorScroll_->hide();
    sensorCard_->contentLayout()->addWidget(sensorScroll_);
    middle_->addWidget(sensorCard_);

    // The footer: Dashboard, Settings, the update check (its symbol alone),
    // then Quit at the far end.
    dashboard_ = panelButton(qs(MenuPanelRules::dashboardTitle), MenuPanelRules::dashboardSymbol);
    settings_ = panelButton(qs(MenuPanelRules::settingsTitle), MenuPanelRules::settingsSymbol);
    checkUpdates_ = panelButton(qs(MenuPanelRules::checkForUpdatesTitle), MenuPanelRules::checkForUpdatesSymbol);
    checkUpdates_->setIconOnly(true);
    checkUpdates_->setAccessibleName(qs(MenuPanelRules::checkForUpdatesTitle));
    quit_ = panelButton(qs(MenuPanelRules::quitTitle), MenuPanelRules::quitSymbol);
    footer_ = new PanelFooter(dashboard_, settings_, checkUpdates_, quit_);
    auto* footerRow = new QVBoxLayout;
    footerRow->setContentsMargins(panelMargin, 0, panelMargin, 0);
    footerRow->addWidget(footer_);
    root->addLayout(footerRow);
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

    installEventFilter(this);
    setState(MenuPanelState{});
    environmentChanged();
    orderTabStopsByLayout(this);
}

void MenuPanel::run(const std::function<void()>& action) const {
    if (action) action();
}

QSize MenuPanel::sizeHint() const {
    // Wrapped texts, the switcher and the footer take the height they need
    // at the panel's one width; the middle what it needs or what the limit
    // leaves it, also before it was fitted to that.
    return {MenuPanelRules::width, chromeHeight() + middleShownHeight()};
}

void MenuPanel::environmentChanged() {
    setFixedWidth(MenuPanelRules::width);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const bool accessibility = isAccessibilitySize(env.textSize);
    alignGroupTitles();
    // At the accessibility sizes the two statistics stand one above the other.
    stats_->setDirection(accessibility ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    stats_->setSpacing(accessibility ? 4 : 16);
    topStacked_ = accessibility;
    arrangeTopRow();
    arrangeUpdateNotice();
    fitSensorList();
    fitMiddle();
    updateGeometry();
}

void MenuPanel::arrangeTopRow() {
    // Beside the header the fans have a column of their own; at the
    // accessibility sizes that column is too narrow for the header's
    // figures and names, so the header takes the width and the fans go
    // under it, two a row.
    // Under the header they scroll with the rest, so the header stays.
    const bool moved = (middle_->indexOf(fanColumn_) >= 0) != topStacked_;
    if (topStacked_) {
        if (moved) {
            top_->removeWidget(fanColumn_);
            middle_->insertWidget(0, fanColumn_);
        }
        fanColumn_->setMinimumWidth(0);
        fanColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        if (moved) {
            middle_->removeWidget(fanColumn_);
            top_->addWidget(fanColumn_, 0);
        }
        fanColumn_->setFixedWidth(MenuPanelRules::fanColumnWidth);
    }
    // A new parent hides it until it is shown again.
    if (moved) fanColumn_->setVisible(MenuPanelRules::showsFanControls(state_));
    for (auto* tile : tiles_) fanLayout_->removeWidget(tile);
    const int columns = topStacked_ && tiles_.size() > 1 ? 2 : 1;
    for (std::size_t i = 0; i < tiles_.size(); ++i)
        fanLayout_->addWidget(tiles_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    for (int c = 0; c < 2; ++c) fanLayout_->setColumnStretch(c, c < columns ? 1 : 0);
    // The fans moved, or came and went.
    orderTabStopsByLayout(this);
}

void MenuPanel::arrangeUpdateNotice() {
    // The button beside the texts while the title still fits its line there.
    const ViewEnvironment env = ViewEnvironment::of(this);
    const double symbol = SymbolCatalog::sideFor(fanFont(TextStyle::title3, env));
    const double beside = contentWidth - 2 * FanCardMetrics::padding - symbol - 12 - 12 - review_->sizeHint().width();
    const double title = QFontMetricsF(fanFont(TextStyle::headline, env, QFont::DemiBold))
                             .horizontalAdvance(updateTitle_->text());
    const bool stacked = title > beside;
    updateRow_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    updateRow_->setAlignment(review_, stacked ? Qt::AlignLeading : Qt::AlignVCenter);
}

void MenuPanel::setState(const MenuPanelState& s) {
    const bool force = !shown_;
    showHeader(s, force);
    showFans(s, force);
    showGroups(s, force);
    showSensors(s, force);
    showUpdate(s, force);
    linked_->refresh();
    state_ = s;
    showPresence(s);
    shown_ = true;
}

void MenuPanel::showHeader(const MenuPanelState& s, bool force) {
    const bool unit = force || s.unit != state_.unit;
    const bool paused = force || s.readingsPaused != state_.readingsPaused;
    if (unit || paused || s.hottest != state_.hottest) {
        hottest_->setReading(s.hottest, panelReading(s.hottest, s.unit));
        hottest_->setPaused(s.readingsPaused);
        // The tint moves in steps: a new step repaints the card, a new
        // reading within one repaints only the figure. A frozen reading
        // tints nothing.
        const auto step = FanDesign::temperatureColor(s.hottest, FanDesign::Appearance::light);
        if (paused || step != FanDesign::temperatureColor(state_.hottest, FanDesign::Appearance::light))
            header_->setTint(s.readingsPaused ? std::nullopt : std::optional(temperaturePalette(s.hottest)));
    }
    if (paused) {
        for (TextView* average : {cpuAverage_, allAverage_})
            average->setColor(zel::foregroundRole(s.readingsPaused ? FanDesign::ForegroundLevel::secondary
                                                                   : FanDesign::ForegroundLevel::primary));
    }
    if (force || s.hottestName != state_.hottestName) hottestName_->setText(QString::fromStdString(s.hottestName));
    if (unit || s.averageCPU != state_.averageCPU) cpuAverage_->setReading(panelReading(s.averageCPU, s.unit));
    if (unit || s.averageComputer != state_.averageComputer)
        allAverage_->setReading(panelReading(s.averageComputer, s.unit));
    if (force || s.readingsPaused != state_.readingsPaused) readingsNotice_->setVisible(s.readingsPaused);
}

void MenuPanel::showFans(const MenuPanelState& s, bool force) {
    // Tiles are kept by position: a slider being dragged survives the
    // refresh, and only a tile whose fan changed is touched.
    const bool counted = tiles_.size() != s.fans.size();
    while (tiles_.size() > s.fans.size()) {
        delete tiles_.back();
        tiles_.pop_back();
    }
    for (std::size_t i = 0; i < s.fans.size(); ++i) {
        if (i == tiles_.size()) {
            tiles_.push_back(new FanTile(controls_, s.fans[i], s.showsSliders));
            continue;
        }
        if (force || s.fans[i] != state_.fans[i] || s.showsSliders != state_.showsSliders)
            tiles_[i]->setFan(s.fans[i], s.showsSliders);
    }
    for (auto* tile : tiles_) tile->setPaused(s.readingsPaused);
    if (counted) arrangeTopRow();
    if (force || s.selectedMode != state_.selectedMode) switcher_->setSelected(s.selectedMode);
    // Shown only with fans: the reasons left are an account that only
    // watches, told why rather than led into a setup or a refusal, and a
    // helper still learning the machine.
    if (force || s.onlyWatches != state_.onlyWatches || s.helperLearnsMachine != state_.helperLearnsMachine)
        switcher_->setUnavailableReason(
            qs(modeSwitcherUnavailableReason({true, true, s.onlyWatches, s.helperLearnsMachine})));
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
            groupLines_.back()->setSummary(g.group, g.hottest, s.unit, s.readingsPaused);
            groupLayout_->addWidget(groupLines_.back());
            named = true;
            continue;
        }
        named = named || g.group != state_.groups[i].group;
        if (unit || g != state_.groups[i] || s.readingsPaused != state_.readingsPaused)
            groupLines_[i]->setSummary(g.group, g.hottest, s.unit, s.readingsPaused);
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
    const bool all = force || sensorsStale_ || s.unit != state_.unit || s.readingsPaused != state_.readingsPaused;
    const bool counted = sensorLines_.size() != s.sensors.size();
    while (sensorLines_.size() > s.sensors.size()) {
        delete sensorLines_.back();
        sensorLines_.pop_back();
    }
    for (std::size_t i = 0; i < s.sensors.size(); ++i) {
        const auto& row = s.sensors[i];
        if (i == sensorLines_.size()) {
            sensorLines_.push_back(new SensorLine(QString::fromStdString(row.name), row.temp, row.max, s.unit));
            sensorLines_.back()->setRow(QString::fromStdString(row.name), row.temp, row.max, s.unit, s.readingsPaused);
            sensorLayout_->insertWidget(static_cast<int>(i), sensorLines_.back());
            continue;
        }
        if (all || i >= state_.sensors.size() || row != state_.sensors[i])
            sensorLines_[i]->setRow(QString::fromStdString(row.name), row.temp, row.max, s.unit, s.readingsPaused);
    }
    sensorsStale_ = false;
    if (counted) fitSensorList();
}

bool MenuPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == accessNotice_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        showPresence(state_);
    if (event->type() == QEvent::LayoutRequest) {
        if (watched == sensorScroll_->widget()) fitSensorList();
        if (watched == middleScroll_->widget() || watched == this) fitMiddle();
    }
    return QWidget::eventFilter(watched, event);
}

void MenuPanel::setHeightLimit(int limit) {
    if (limit == heightLimit_) return;
    heightLimit_ = limit;
    fitMiddle();
}

namespace {
// What a layout needs at the panel's width: its preferred height, or its
// least where a part cannot shrink to what it prefers.
int neededHeight(const QLayout* layout) {
    const int preferred = layout->hasHeightForWidth() ? layout->totalHeightForWidth(MenuPanelRules::width)
                                                      : layout->totalSizeHint().height();
    return std::max(preferred, layout->totalMinimumSize().height());
}
}  // namespace

int MenuPanel::middleHeight() const {
    return middle_->hasHeightForWidth() ? middle_->totalHeightForWidth(MenuPanelRules::width)
                                        : middle_->totalSizeHint().height();
}

int MenuPanel::chromeHeight() const {
    // Everything but the middle, as the panel's own layout measures it (the
    // middle is in it at the height it was last given).
    return neededHeight(layout()) - middleScroll_->minimumHeight();
}

int MenuPanel::middleShownHeight() const {
    // The middle is as tall as it needs, or as tall as the limit leaves
    // between the header row and the footer; then it scrolls.
    const int natural = middleHeight();
    if (heightLimit_ <= 0) return natural;
    return std::min(natural, std::max(middleLeast, heightLimit_ - chromeHeight()));
}

void MenuPanel::fitMiddle() {
    const int shown = middleShownHeight();
    // The bar takes the trailing margin, so the content keeps its width.
    const int bar = middleScroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, middleScroll_);
    const int trailing = shown < middleHeight() ? panelMargin - bar : panelMargin;
    middle_->setContentsMargins(panelMargin, 0, std::max(0, trailing), 0);
    if (middleScroll_->minimumHeight() != shown || middleScroll_->maximumHeight() != shown)
        middleScroll_->setFixedHeight(shown);
    // Shown on its own (tests, the gallery), it follows its content as the
    // popup that holds it in the program does.
    if (isWindow() && height() != sizeHint().height()) resize(MenuPanelRules::width, sizeHint().height());
}

void MenuPanel::resizeEvent(QResizeEvent* event) {
    // Measured afresh for the size it now has: a change above the middle
    // may not have reached it yet.
    fitMiddle();
    QWidget::resizeEvent(event);
}

void MenuPanel::scrollToTop() {
    middleScroll_->verticalScrollBar()->setValue(0);
    sensorScroll_->verticalScrollBar()->setValue(0);
    // The focus the last opening left goes too, so the first Tab starts at
    // the top again.
    if (QWidget* left = window()->focusWidget(); left && (left == this || isAncestorOf(left))) left->clearFocus();
}

void MenuPanel::keyPressEvent(QKeyEvent* event) {
    // Keys no control took page through the middle.
    QScrollBar* bar = middleScroll_->verticalScrollBar();
    switch (event->key()) {
        case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
        case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
        case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
        case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
        case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); break;
        case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void MenuPanel::fitSensorList() {
    // The list scrolls within 280 points, and ends between two lines rather
    // than across one: a line cut in half reads as a broken card, and the
    // scroll bar says there is more.
    const int spacing = sensorLayout_->spacing();
    int height = 0;
    int shown = 0;
    for (auto* line : sensorLines_) {
        const int h = line->sizeHint().height();
        const int next = height + (shown ? spacing : 0) + h;
        if (next > MenuPanelRules::sensorScrollHeight) break;
        height = next;
        ++shown;
    }
    const bool scrolls = shown < static_cast<int>(sensorLines_.size());
    sensorScroll_->setFixedHeight(scrolls ? height : std::max(0, sensorLayout_->sizeHint().height()));
}

void MenuPanel::showUpdate(const MenuPanelState& s, bool force) {
    if (force || s.update != state_.update) {
        if (s.update) {
            updateDetail_->setText(QString::fromStdString(s.update->detail));
            review_->setEnabled(s.update->reviewEnabled);
        }
        updateNotice_->setVisible(s.update.has_value());
    }
    if (force || s.canCheckForUpdates != state_.canCheckForUpdates ||
        s.checkForUpdatesHelp != state_.checkForUpdatesHelp) {
        checkUpdates_->setEnabled(s.canCheckForUpdates);
        // Its symbol alone: the tooltip says what it does, its title at least.
        checkUpdates_->setToolTip(s.checkForUpdatesHelp.empty() ? checkUpdates_->label()
                                                                : QString::fromStdString(s.checkForUpdatesHelp));
    }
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
    show(linkedCard_, MenuPanelRules::showsLinkedSpeeds(s));
    // An empty slot would still take a gap of its own between its neighbours.
    show(noticeSlot_, MenuPanelRules::showsAccessNotice(s) && accessNotice_ && !accessNotice_->isHidden());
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
    sensorToggle_->setAccessibleName(sensorToggle_->text());
    sensorToggle_->updateGeometry();
    if (all) showSensors(state_, false);
    showPresence(state_);
}

void MenuPanel::setProfileMenu(QWidget* menu) {
    delete profileMenu_;
    profileMenu_ = menu;
    if (menu) profileSlot_->layout()->addWidget(menu);
    orderTabStopsByLayout(this);
    showPresence(state_);
}

void MenuPanel::setAccessNotice(QWidget* notice) {
    delete accessNotice_;
    accessNotice_ = notice;
    if (notice) {
        noticeSlot_->layout()->addWidget(notice);
        // It shows and hides itself as the helper's state changes.
        notice->installEventFilter(this);
    }
    orderTabStopsByLayout(this);
    showPresence(state_);
}

}  // namespace zel
