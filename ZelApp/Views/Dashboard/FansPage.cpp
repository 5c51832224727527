/*
 * Builds the Fans page: a card for each fan, laid out in a grid whose column count follows the
 * page's width. Each card shows a speed gauge, the current speed, the fan's range and, when the
 * model allows it, a slider for the fan's target minimum speed. Above the grid sit a placeholder
 * for no fans or for fans not yet known, hidden slots for an access notice, the mode switcher and
 * the link toggle, and the mode's explanation. FansPage::setModel updates the cards in place while
 * the fan numbers stay the same, and otherwise rebuilds them. A slider the user moves emits
 * sliderMoved, which the page passes to the controls' setManualRPM.
 */
#include "ZelApp/Views/Dashboard/DashboardPages.h"
#include "FanUI/Views/Layouts.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "FanUI/Core/FanReadingText.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

using FanDesign::ForegroundLevel;

// The narrowest width a fan column may take; it is handed to reflowCardGrid together with the
// spacing below.
constexpr int fanColumnMinimum = 350;
// The same gap is used between columns and between rows.
constexpr int fanGridSpacing = 16;

}  // namespace

// -------------------------------------------------------------- FanCardView

FanCardView::FanCardView(const FanCardModel& fan, bool sliders, QWidget* parent)
    : FanCard(parent, std::nullopt, 18), fan_(fan), gauge_(new FanGauge(84)), name_(new TextView),
      speed_(new TextView), range_(formNote({}, TextStyle::caption)), sliderRow_(new QWidget),
      slider_(new FanSlider), target_(new TextView) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    contentLayout()->addLayout(row);
    row->addWidget(gauge_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(6);
    name_->setStyle(TextStyle::headline, QFont::DemiBold);
    name_->setLineLimit(1);
    speed_->setStyle(TextStyle::title, QFont::DemiBold);
    speed_->setLineLimit(1);
    speed_->setTruncates(false);
    range_->setLineLimit(1);
    auto* sliderLayout = new QHBoxLayout(sliderRow_);
    sliderLayout->setContentsMargins(0, 0, 0, 0);
    sliderLayout->setSpacing(8);
    target_->setLineLimit(1);
    target_->setTruncates(false);
    target_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    slider_->setAccessibleName(qs(fan.name));
    // The arrow keys move the target by 50 rpm, and Page Up and Page Down move it by 500.
    slider_->setSingleStep(50);
    slider_->setPageStep(500);
    sliderLayout->addWidget(slider_, 1);
    sliderLayout->addWidget(target_);
    texts->addWidget(name_);
    texts->addWidget(speed_);
    texts->addWidget(range_);
    texts->addWidget(sliderRow_);
    row->addLayout(texts, 1);
    // Only what the user does reaches the store: programmatic values are set
    // with the slider's signals blocked.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int value) { Q_EMIT sliderMoved(fan_.fanNumber, FanRPM(sliderRequest(value))); });
    setModel(fan, sliders);
    environmentChanged();
}

// The target's column: 50 points, or a five-digit speed in the font it is
// drawn with now, whichever is wider, so large text is never cut.
void FanCardView::environmentChanged() {
    const double digits = QFontMetricsF(target_->currentFont()).horizontalAdvance(QStringLiteral("00000"));
    // If "00000" measures 47.3 the width is max(50, 48 + 2) = 50; if it measures 61.2 the width
    // becomes 64.
    target_->setFixedWidth(std::max(50, static_cast<int>(std::ceil(digits)) + 2));
}

void FanCardView::setModel(const FanCardModel& fan, bool sliders, bool loading, bool paused) {
    fan_ = fan;
    name_->setText(qs(fan.name));
    if (loading) {
        // Before the first sample a speed of 0 would read as a stopped fan.
        gauge_->setReading(0, fan.maxRPM.value, fan.name);
        // While loading, the gauge is spoken as unavailable rather than as a speed of 0.
        gauge_->setAccessibleName(qs(fan.name + ", " + std::string(FanReadingText::unavailable.spoken)));
        speed_->setText(qs(std::string(FanReadingText::placeholder) + " rpm"));
        speed_->setAccessibleName(qs(std::string(FanReadingText::unavailable.spoken)));
    } else {
        gauge_->setReading(fan.actualRPM.value, fan.maxRPM.value, fan.name);
        speed_->setText(QString::number(fan.actualRPM.value) + QStringLiteral(" rpm"));
        // Clears the spoken text set while loading, so the visible speed is read again.
        speed_->setAccessibleName({});
    }
    // Speeds read while readings are paused are drawn in the secondary colour.
    speed_->setColor(zel::foregroundRole(paused ? ForegroundLevel::secondary : ForegroundLevel::primary));
    range_->setText(qs(fanRangeText(fan.minRPM.value, fan.maxRPM.value)));
    // With sliders false the whole row is hidden, the target number along with the slider.
    setVisibleDroppingFocus(sliderRow_, sliders);
    // A drag in progress owns the slider; the store catches up afterwards.
    if (!slider_->isSliderDown()) {
        const QSignalBlocker block(slider_);
        const auto clamp = [](int64_t v) {
            // The int64 speeds are clamped into half the int range so they fit the slider's int;
            // for example, 3,000,000,000 becomes 1,073,741,823.
            return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
        };
        slider_->setRange(clamp(fan.minRPM.value), clamp(fan.sliderMaximum()));
        // The range is set before the value because QSlider clamps a value to its current range,
        // and the old range could cut the new value.
        slider_->setValue(clamp(fan.userSetMinRPM.value));
    }
    // The number beside the slider follows the model on every call, even during a drag, and it is
    // not clamped.
    target_->setText(QString::number(fan.userSetMinRPM.value));
}

// ----------------------------------------------------------------- FansPage

FansPage::FansPage(DashboardActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), noFans_(new QWidget), noticeSlot_(new QWidget),
      modeSlot_(new QWidget),
      explanation_(formNote({}, TextStyle::callout)), grid_(new QGridLayout), linkSlot_(new QWidget) {
    auto* layout = columnLayout(this, 16);

    auto* unavailable = columnLayout(noFans_, 6);
    // Gives the placeholder 24 extra points above and below.
    unavailable->setContentsMargins(0, 24, 0, 24);
    auto* symbol = noFansSymbol_ = new SymbolView("fanblades.slash");
    symbol->setSide(44);
    symbol->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    noFansTitle_ = new TextView(QStringLiteral("No Fans"), TextStyle::title2);
    noFansTitle_->setStyle(TextStyle::title2, QFont::Bold);
    noFansTitle_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    noFansText_ = formNote("This Mac has no controllable fans.", TextStyle::body);
    noFansText_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    unavailable->addWidget(symbol, 0, Qt::AlignHCenter);
    unavailable->addWidget(noFansTitle_);
    unavailable->addWidget(noFansText_);
    layout->addWidget(noFans_);

    noticeSlot_->setObjectName(QStringLiteral("accessNoticeSlot"));
    columnLayout(noticeSlot_, 16);
    noticeSlot_->hide();
    layout->addWidget(noticeSlot_);
    modeSlot_->setObjectName(QStringLiteral("modeSwitcherSlot"));
    columnLayout(modeSlot_, 0);
    // The mode slot stays hidden until setModel finds something in its layout.
    modeSlot_->hide();
    layout->addWidget(modeSlot_);
    layout->addWidget(explanation_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(fanGridSpacing);
    grid_->setVerticalSpacing(fanGridSpacing);
    layout->addLayout(grid_);
    linkSlot_->setObjectName(QStringLiteral("linkToggleSlot"));
    columnLayout(linkSlot_, 0);
    layout->addWidget(linkSlot_);
    layout->addStretch(1);
    // Running setModel on the default model applies the visibility rules before the store's first
    // model arrives.
    setModel(model_);
}

void FansPage::setModel(const FansPageModel& model) {
    // The new fans are checked against the previous model's fans by fan number, in order: fans [1,
    // 2] followed by [1, 2] are updated in place, while [2, 1] or [1, 2, 3] rebuild the cards.
    const bool sameFans = model.fans.size() == cards_.size() &&
                          std::equal(model.fans.begin(), model.fans.end(), model_.fans.begin(),
                                     [](const auto& a, const auto& b) { return a.fanNumber == b.fanNumber; });
    // model_ is replaced only after the comparison, because the comparison reads the old fans.
    model_ = model;
    // The placeholder shows for an empty fan list whether or not the fans are known; fansKnown
    // chooses only its symbol, title and text.
    noFans_->setVisible(model.fans.empty());
    // A machine that has not answered yet is not one without fans: it is
    // paused (the window's notice says so), and the fans come with it.
    noFansTitle_->setVisible(model.fansKnown);
    noFansSymbol_->setSymbol(model.fansKnown ? "fanblades.slash" : "pause.circle");
    const QString noFansText = model.fansKnown ? QStringLiteral("This Mac has no controllable fans.")
                                               : qs(FansPageModel::fansWaitingText);
    if (noFansText_->text() != noFansText) noFansText_->setText(noFansText);
    // Checked on every model, so a switcher placed in the slot after construction appears with the
    // next model.
    modeSlot_->setVisible(modeSlot_->layout()->count() > 0);
    explanation_->setText(qs(model.modeExplanation));
    // The link toggle's place shows once something is put in it.
    linkSlot_->setVisible(model.showsLinkToggle() && linkSlot_->layout()->count() > 0);
    if (sameFans) {
        for (size_t i = 0; i < cards_.size(); ++i)
            cards_[i]->setModel(model.fans[i], model.showsSliders, model.isLoading, model.readingsPaused);
        // A pause never takes the keyboard off the slider it is on.
        for (auto* card : cards_)
            setEnabledKeepingFocus(card->slider(), model.slidersEnabled(), qs(AppModel::readingsPausedText));
        return;
    }
    for (auto* card : cards_) delete card;
    cards_.clear();
    for (const auto& fan : model.fans) {
        auto* card = new FanCardView(fan, model.showsSliders, this);
        // The constructor passes no loading or paused flag, so this second call applies them when
        // either one is set.
        if (model.isLoading || model.readingsPaused)
            card->setModel(fan, model.showsSliders, model.isLoading, model.readingsPaused);
        // A new card has no focus to keep, so plain setEnabled is enough here; in-place updates
        // use setEnabledKeepingFocus instead.
        card->slider()->setEnabled(model.slidersEnabled());
        connect(card, &FanCardView::sliderMoved, this, [this](FanNumber fan, FanRPM target) {
            // Without controls, slider moves go nowhere.
            if (actions_.controls) actions_.controls->setManualRPM(fan, target);
        });
        cards_.push_back(card);
    }
    // reflowCardGrid writes the column count back into columns_; resetting it to 0 means the count
    // from the old cards is not reused for the new ones.
    columns_ = 0;
    arrangeGrid();
}

void FansPage::arrangeGrid() {
    reflowCardGrid(grid_, cards_, width(), fanColumnMinimum, fanGridSpacing, false, columns_);
}

void FansPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The count from before the reflow shows whether the number of columns changed.
    const int before = columns_;
    arrangeGrid();
    // Laid out now, not at the next turn, so the new columns are drawn at once.
    if (columns_ != before) layout()->activate();
}

}  // namespace zel
