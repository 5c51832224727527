/*
 * Shows sensor temperatures as one card per group, with one row per sensor holding a name, a bar,
 * the current reading and the maximum. TemperaturesPage builds a fixed header (explanation text
 * and a reset button), a loading row that is visible only while the model loads, and a closing
 * stretch; the group cards go between them. Each setModel call either pushes new row models into
 * the existing row views, when the groups and row ids match in order, or deletes every card and
 * builds new ones. Row views remember the pause state, so the reading's color changes only when
 * that state flips.
 */
#include "ZelApp/Views/Dashboard/DashboardPages.h"
#include "FanUI/Views/Layouts.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace zel {

// ------------------------------------------------------- TemperatureRowView

namespace {

// Rounds the text's advance in the view's current font up to whole pixels and adds 2 of slack, so
// text measuring 41.3 px gives a 44 px column.
int columnWidth(const TextView& view, const QString& widest) {
    return static_cast<int>(std::ceil(QFontMetricsF(view.currentFont()).horizontalAdvance(widest))) + 2;
}
}  // namespace

TemperatureRowView::TemperatureRowView(const TemperatureRowModel& row, QWidget* parent)
    : QWidget(parent), name_(new TextView), bar_(new TemperatureBarView(TemperatureBarStyle::row())), reading_(new TextView),
      max_(formNote({}, TextStyle::caption)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    name_->setLineLimit(1);
    // A fixed name column makes every bar start at the same x, and the bar's stretch of 1 takes
    // whatever width the row has left.
    name_->setFixedWidth(260);
    reading_->setStyle(TextStyle::body, QFont::DemiBold);
    reading_->setLineLimit(1);
    // The reading and maximum never truncate; sizeColumns makes them wide enough for their widest
    // expected text instead.
    reading_->setTruncates(false);
    reading_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    max_->setLineLimit(1);
    max_->setTruncates(false);
    max_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    layout->addWidget(name_);
    layout->addWidget(bar_, 1, Qt::AlignVCenter);
    layout->addWidget(reading_);
    layout->addWidget(max_);
    // Called with the default pause flag; the page calls setModel again with the real flag right
    // after it constructs a row.
    setModel(row);
    // The columns' widths follow the font only, never the readings.
    sizeColumns();
}

void TemperatureRowView::setModel(const TemperatureRowModel& row, bool paused) {
    name_->setText(qs(row.name));
    name_->setToolTip(qs(row.name));
    bar_->setReading(row.temp, row.max);
    bar_->setPaused(paused);
    // The color is set on the first call, while shown_ is still false, and after that only when
    // the pause state changes, not on every new reading.
    if (paused != paused_ || !shown_)
        reading_->setColor(zel::foregroundRole(paused ? FanDesign::ForegroundLevel::secondary
                                                      : FanDesign::ForegroundLevel::primary));
    paused_ = paused;
    shown_ = true;
    reading_->setText(qs(row.reading.display));
    reading_->setReading(row.reading);
    max_->setText(qs(row.maxDisplay()));
    max_->setAccessibleName(qs(row.maxSpoken()));
}

// The two reading columns line up across rows at every text size: each is as
// wide as the widest text it can hold in the font it draws with now.
void TemperatureRowView::sizeColumns() {
    reading_->setFixedWidth(columnWidth(*reading_, QStringLiteral("150°")));
    max_->setFixedWidth(columnWidth(*max_, QStringLiteral("max 150°")));
}

// --------------------------------------------------------- TemperaturesPage

TemperaturesPage::TemperaturesPage(DashboardActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), layout_(columnLayout(this, 16)),
      reset_(new FanButton(QStringLiteral("Reset Maximums"), "arrow.counterclockwise", FanDesign::ButtonKind::tinted)),
      explanation_(formNote(temperaturesExplanation, TextStyle::body)), loading_(sensorsLoadingRow()) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(explanation_, 1);
    header->addWidget(reset_, 0, Qt::AlignVCenter);
    layout_->addLayout(header);
    loading_->hide();
    layout_->addWidget(loading_);
    layout_->addStretch(1);
    // The lambda checks resetMaximums first, so a page built without that action ignores clicks.
    connect(reset_, &QPushButton::clicked, this, [this] {
        if (actions_.resetMaximums) actions_.resetMaximums();
    });
}

// Walks every card's rows in order and returns the first view whose id matches, or nullptr when
// none does.
TemperatureRowView* TemperaturesPage::row(const std::string& id) const {
    for (const auto& card : cards_)
        for (const auto& [rowID, view] : card.rows)
            if (rowID == id) return view;
    return nullptr;
}

void TemperaturesPage::setModel(const TemperaturesPageModel& model) {
    loading_->setVisible(model.isLoading);
    // The window's notice says the readings are paused; the page only
    // stops calling them live.
    explanation_->setText(qs(model.explanation()));
    // Reset stays disabled while the model is loading.
    reset_->setEnabled(!model.isLoading);
    // Same shape means the same number of groups, the same group at each index, and the same row
    // ids in the same order; a renamed, added or reordered row forces a full rebuild.
    const auto sameShape = [&] {
        if (model.groups.size() != cards_.size()) return false;
        for (size_t g = 0; g < cards_.size(); ++g) {
            const auto& rows = model.groups[g].rows;
            if (model.groups[g].group != cards_[g].group || rows.size() != cards_[g].rows.size()) return false;
            for (size_t r = 0; r < rows.size(); ++r)
                if (rows[r].id != cards_[g].rows[r].first) return false;
        }
        return true;
    };
    // Updating in place keeps the existing widgets, so their sized columns and remembered pause
    // state carry over.
    if (sameShape()) {
        for (size_t g = 0; g < cards_.size(); ++g)
            for (size_t r = 0; r < cards_[g].rows.size(); ++r)
                cards_[g].rows[r].second->setModel(model.groups[g].rows[r], model.readingsPaused);
        return;
    }
    // Each card widget is deleted and cards_ is then cleared, so row() cannot return a pointer
    // into a deleted card.
    for (auto& card : cards_) delete card.card;
    cards_.clear();
    for (const auto& group : model.groups) {
        Card card{group.group, new FanCard(this, std::nullopt, 18), {}};
        card.card->contentLayout()->setSpacing(8);
        card.card->contentLayout()->addWidget(new SectionLabel(qs(group.title), group.symbol));
        for (const auto& row : group.rows) {
            auto* view = new TemperatureRowView(row);
            // The row's constructor applied the default pause flag, so the model's real flag is
            // set here.
            view->setModel(row, model.readingsPaused);
            card.card->contentLayout()->addWidget(view);
            card.rows.emplace_back(row.id, view);
        }
        // After the header, before the closing stretch.
        layout_->insertWidget(layout_->count() - 1, card.card);
        cards_.push_back(std::move(card));
    }
}

}  // namespace zel
