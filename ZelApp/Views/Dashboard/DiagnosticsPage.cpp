/*
 * Builds the Diagnostics page: a column of cards, one per diagnostic check, above a button that
 * asks the dashboard's actions to run the checks. Each card shows the check's symbol, its title, a
 * detail text the user can select, and a status symbol. Passed checks are coloured green, failed
 * ones orange with an orange tint on the card, and the rest take the secondary foreground. The
 * page's setModel updates the existing cards in place while their titles match in order, and
 * otherwise deletes and rebuilds them all; each card's setModel stores its model and then
 * reapplies colours and fonts through environmentChanged.
 */
#include "ZelApp/Views/Dashboard/DashboardPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zel {

namespace {

using FanDesign::ForegroundLevel;


// Only passed and failed get a colour of their own; checking and waiting break out of the switch
// to the secondary foreground below.
ColorRole stateRole(DiagnosticState state) {
    switch (state) {
        case DiagnosticState::passed:
            return [](const ViewEnvironment& env) { return toQColor(FanDesign::systemGreen(env.appearance())); };
        case DiagnosticState::failed:
            return [](const ViewEnvironment& env) { return toQColor(FanDesign::systemOrange(env.appearance())); };
        case DiagnosticState::checking:
        case DiagnosticState::waiting: break;
    }
    return zel::foregroundRole(ForegroundLevel::secondary);
}

// Built once, on the first call, from system orange in the light and the dark appearance.
const FanDesign::Palette& orangePalette() {
    static const FanDesign::Palette palette(FanDesign::systemOrange(FanDesign::Appearance::light),
                                            FanDesign::systemOrange(FanDesign::Appearance::dark));
    return palette;
}

}  // namespace

// ----------------------------------------------------------- DiagnosticCard

DiagnosticCard::DiagnosticCard(const DiagnosticCardModel& card, QWidget* parent)
    : FanCard(parent, std::nullopt, 18), symbol_(new SymbolView), title_(new TextView({}, TextStyle::headline)),
      detail_(new QLabel), status_(new SymbolView) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    symbol_->setTextStyle(TextStyle::title2);
    symbol_->setFrameWidth(36);
    title_->setStyle(TextStyle::headline, QFont::DemiBold);
    title_->setLineLimit(1);
    // The text can be selected and copied, so it is a label, not a drawing.
    detail_->setWordWrap(true);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detail_->setCursor(Qt::IBeamCursor);
    detail_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    status_->setTextStyle(TextStyle::title3);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    // Only the text column stretches, so the two symbols keep their size and any extra width goes
    // to the title and the detail.
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(status_, 0, Qt::AlignVCenter);
    contentLayout()->addLayout(row);
    setModel(card);
}

void DiagnosticCard::setModel(const DiagnosticCardModel& card) {
    card_ = card;
    symbol_->setSymbol(card.symbol);
    title_->setText(qs(card.title));
    // A selection the user is making survives a refresh with the same text.
    if (detail_->text() != qs(card.text)) detail_->setText(qs(card.text));
    status_->setSymbol(card.statusSymbol());
    status_->setAccessibleName(qs(card.statusSpoken()));
    status_->setToolTip(qs(card.statusSpoken()));
    // The card is spoken as its title and then its status, so a title of "Sensors" with the status
    // "Passed" reads "Sensors, Passed".
    setAccessibleName(qs(card.title + ", " + card.statusSpoken()));
    // The colours depend on the state just stored, so they are reapplied now rather than waiting
    // for the environment to change.
    environmentChanged();
}

void DiagnosticCard::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    symbol_->setColor(stateRole(card_.state));
    status_->setColor(stateRole(card_.state));
    // Only a failed card is tinted; any other state clears a tint left over from an earlier
    // failure.
    setTint(card_.state == DiagnosticState::failed ? std::optional(orangePalette()) : std::nullopt);
    detail_->setFont(fanFont(TextStyle::body, env));
    QPalette palette = detail_->palette();
    palette.setColor(QPalette::WindowText, foreground(ForegroundLevel::secondary, env));
    palette.setColor(QPalette::Text, foreground(ForegroundLevel::secondary, env));
    QColor selection = resolve(FanDesign::accentPalette(), env);
    // The selection is the accent colour at 30% opacity, so the secondary text under a selection
    // still shows through.
    selection.setAlphaF(0.3f);
    palette.setColor(QPalette::Highlight, selection);
    palette.setColor(QPalette::HighlightedText, foreground(ForegroundLevel::primary, env));
    detail_->setPalette(palette);
}

// ---------------------------------------------------------- DiagnosticsPage

DiagnosticsPage::DiagnosticsPage(DashboardActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), layout_(new QVBoxLayout(this)),
      run_(new FanButton(qs(runChecksTitle), "arrow.clockwise", FanDesign::ButtonKind::tinted)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    // Aligned to the leading edge, the button keeps its own width instead of filling the column,
    // and the stretch below holds it and the cards at the top.
    layout_->addWidget(run_, 0, Qt::AlignLeading);
    layout_->addStretch(1);
    // The checks run at once; their results come back with the store's
    // next refresh.
    connect(run_, &QAbstractButton::clicked, this, [this] {
        // Without a runDiagnostics action the button does nothing.
        if (actions_.runDiagnostics) actions_.runDiagnostics();
    });
}

void DiagnosticsPage::setModel(const DiagnosticsPageModel& model) {
    // The cards are kept only if the count matches and each title matches in order: titles [A, B]
    // against cards [A, B] are updated in place, while [A, C] or [A, B, C] rebuild every card.
    const bool sameCards = model.cards.size() == cards_.size() &&
                           std::equal(model.cards.begin(), model.cards.end(), cards_.begin(),
                                      [](const auto& a, const auto* b) { return a.title == b->model().title; });
    if (sameCards) {
        // Updating in place keeps the same widgets, so a selection in a detail text survives when
        // that text has not changed.
        for (size_t i = 0; i < cards_.size(); ++i) cards_[i]->setModel(model.cards[i]);
        return;
    }
    // Deleting a card also removes it from the layout, leaving only the button and the stretch.
    for (auto* card : cards_) delete card;
    cards_.clear();
    for (const auto& card : model.cards) {
        auto* view = new DiagnosticCard(card, this);
        // Above the button.
        layout_->insertWidget(static_cast<int>(cards_.size()), view);
        cards_.push_back(view);
    }
}

}  // namespace zel
