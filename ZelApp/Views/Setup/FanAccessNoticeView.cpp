/*
 * Builds a stack of notices about fan access, two orange warning rows and a monitoring-only card,
 * into a box layout, and shows only those the store's current facts call for. The constructor
 * inserts all three widgets hidden, then subscribes to store revisions. Each revision queues at
 * most one refresh on the event loop, or, while the host widget is hidden, only marks the notice
 * stale and waits for the host's next Show event. A refresh reads the facts from the store and
 * toggles each widget, and the optional slot, to match. The two install functions wire the card's
 * "Set Up…" button to opening setup from the notice.
 */
#include "ZelApp/Views/Setup/FanAccessNoticeView.h"
#include "FanUI/Views/Layouts.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/Setup/SetupParts.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zel {

// The QObject parent is the stack's parent widget, so this object is deleted along with that
// widget.
FanAccessNoticeView::FanAccessNoticeView(QBoxLayout* stack, int index, Store* store, std::function<void()> setUp,
                                         QWidget* slot)
    : QObject(stack->parentWidget()), store_(store), slot_(slot), stackHost_(stack->parentWidget()) {
    // Both warning rows share one look: an orange triangle beside orange callout text.
    const auto warningRow = [](std::string_view text) {
        SymbolView* symbol = nullptr;
        TextView* label = nullptr;
        auto* root = labelRow(symbol, label, TextStyle::callout, QFont::Normal);
        symbol->setSymbol("exclamationmark.triangle");
        symbol->setColor(toneRole(SetupTone::orange));
        label->setColor(toneRole(SetupTone::orange));
        label->setLineLimit(0);
        label->setText(qs(text));
        return root;
    };
    recovery_ = warningRow(FanAccessNoticeText::recovery);
    recovery_->setObjectName(QStringLiteral("configurationRecoveryNotice"));
    limits_ = warningRow(FanAccessNoticeText::fanLimits);
    limits_->setObjectName(QStringLiteral("fanLimitsNotice"));

    // Created without a parent; inserting it into the stack below reparents it.
    card_ = new MeasuredCard(nullptr, std::nullopt, 18);
    card_->setObjectName(QStringLiteral("monitoringOnlyNotice"));
    // The card's own top-leading alignment would hold its row to the
    // one-line height; the row takes the card's width and wraps instead.
    card_->contentLayout()->setAlignment(Qt::Alignment());
    // Nested layouts rather than container widgets: the card measures its
    // wrapped texts directly.
    // The symbol and texts, with "Set Up…" beside them; at the largest text
    // sizes under them, so the texts keep the card's width.
    auto* noticeLayout = new QBoxLayout(QBoxLayout::LeftToRight);
    noticeLayout->setSpacing(12);
    auto* lineLayout = new QHBoxLayout;
    lineLayout->setSpacing(12);
    auto* info = new SymbolView("info.circle");
    info->setTextStyle(TextStyle::title3);
    info->setColor(toneRole(SetupTone::accent));
    lineLayout->addWidget(info, 0, Qt::AlignVCenter);
    auto* textsLayout = new QVBoxLayout;
    textsLayout->setSpacing(3);
    auto* title = new TextView(qs(FanAccessNoticeText::monitoringTitle), TextStyle::headline);
    title->setStyle(TextStyle::headline, QFont::DemiBold);
    title->setLineLimit(0);
    auto* detail = monitoringDetail_ = new TextView(qs(FanAccessNoticeText::monitoringDetail), TextStyle::caption);
    detail->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    detail->setLineLimit(0);
    textsLayout->addWidget(title);
    textsLayout->addWidget(detail);
    lineLayout->addLayout(textsLayout, 1);
    auto* button = glassButton(qs(FanAccessNoticeText::setUp));
    button->setAutoDefault(false);
    setUp_ = button;
    auto* buttonLayout = new QHBoxLayout;
    buttonLayout->setSpacing(0);
    // Zero wide side by side; the environment handler widens it when the layout stacks.
    auto* indent = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    buttonLayout->addSpacerItem(indent);
    buttonLayout->addWidget(button, 0, Qt::AlignVCenter);
    noticeLayout->addLayout(lineLayout, 1);
    noticeLayout->addLayout(buttonLayout, 0);
    card_->contentLayout()->addLayout(noticeLayout);
    // Runs on each environment change, so every step must hold when repeated. When stacked, the
    // indent becomes the info symbol's width plus the row's 12-point spacing, which puts the
    // button under the texts. The count guards add the trailing stretch only once, going from 2
    // items (spacer and button) to 3, and remove it only when it is there.
    static_cast<MeasuredCard*>(card_)->onEnvironment = [noticeLayout, buttonLayout, indent,
                                                        info](const ViewEnvironment& env) {
        const bool stacked = isAccessibilitySize(env.textSize);
        noticeLayout->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        noticeLayout->setSpacing(stacked ? 10 : 12);
        // Under the texts it starts where they start.
        indent->changeSize(stacked ? info->sizeHint().width() + 12 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        if (stacked && buttonLayout->count() == 2) buttonLayout->addStretch(1);
        if (!stacked && buttonLayout->count() == 3) delete buttonLayout->takeAt(2);
        buttonLayout->invalidate();
    };
    // An empty setUp function makes the click do nothing.
    connect(setUp_, &QAbstractButton::clicked, this, [setUp = std::move(setUp)] {
        if (setUp) setUp();
    });

    // A negative index appends. With two items already in the stack and index -1, the rows land at
    // 2, 3 and 4, in the order recovery, limits, card.
    int at = index < 0 ? stack->count() : index;
    for (QWidget* w : {recovery_, limits_, static_cast<QWidget*>(card_)}) {
        w->hide();
        // The environment comes from the stack's own widgets, as for any child.
        stack->insertWidget(at++, w);
    }
    // The slot stays hidden until the facts produce at least one item.
    if (slot_) slot_->hide();

    if (store_) {
        subscription_ = store_->observe([this](Store::Property property) {
            // Only revision changes act. A refresh already queued absorbs further revisions until
            // it runs.
            if (property != Store::Property::revision || refreshQueued_) return;
            // Every page of the dashboard holds a notice, and each refresh
            // reads the settings: one out of sight costs nothing per sample.
            if (QWidget* shownBy = host(); shownBy && !shownBy->isVisible()) {
                stale_ = true;
                // If the host changed, the filter moves from the old host to the new one, so only
                // one host is watched.
                if (watchedHost_ != shownBy) {
                    if (watchedHost_) watchedHost_->removeEventFilter(this);
                    watchedHost_ = shownBy;
                    shownBy->installEventFilter(this);
                }
                return;
            }
            refreshQueued_ = true;
            // With this object as the context, the queued refresh is dropped if the notice is
            // destroyed first.
            QTimer::singleShot(0, this, [this] {
                refreshQueued_ = false;
                refresh();
            });
        });
        // The first refresh runs synchronously, so the right rows exist before the first layout.
        refresh();
    }
}

FanAccessNoticeView::~FanAccessNoticeView() = default;

void FanAccessNoticeView::refresh() {
    // Cleared first, so the Show filter does not refresh a second time.
    stale_ = false;
    if (store_) setFacts(fanAccessFacts(*store_));
}

// The slot's parent when a slot was given, otherwise the stack's widget.
QWidget* FanAccessNoticeView::host() const { return slot_ ? slot_->parentWidget() : stackHost_.data(); }

bool FanAccessNoticeView::eventFilter(QObject* watched, QEvent* event) {
    // Shown before its window is mapped: the rows it changes are laid out
    // before the first paint.
    if (watched == watchedHost_ && event->type() == QEvent::Show && stale_) refresh();
    // The event always passes on; the filter never consumes it.
    return QObject::eventFilter(watched, event);
}

void FanAccessNoticeView::setFacts(const FanAccessFacts& facts) {
    // Kept so that shownItems can report what the last refresh chose.
    items_ = fanAccessNoticeItems(facts);
    const auto has = [&](FanAccessItem item) { return std::find(items_.begin(), items_.end(), item) != items_.end(); };
    recovery_->setVisible(has(FanAccessItem::configurationRecovery));
    limits_->setVisible(has(FanAccessItem::fanLimits));
    card_->setVisible(has(FanAccessItem::monitoringOnly));
    monitoringDetail_->setText(qs(monitoringOnlyDetail(facts)));
    // The card can be visible while its button is hidden, depending on the facts.
    setUp_->setVisible(monitoringOnlyOffersSetUp(facts));
    if (slot_) slot_->setVisible(!items_.empty());
}

std::vector<FanAccessItem> FanAccessNoticeView::shownItems() const { return items_; }

FanAccessNoticeView* installFanAccessNotice(QWidget* slot, Store& store, std::function<void()> activate,
                                            std::function<void()> openDashboard) {
    // Reuses the slot's layout if it is a box layout, otherwise creates a column with 16-point
    // spacing; the notices are appended.
    auto* stack = qobject_cast<QBoxLayout*>(slot->layout());
    if (!stack) stack = columnLayout(slot, 16);
    return new FanAccessNoticeView(
        stack, -1, &store,
        [&store, activate = std::move(activate), openDashboard = std::move(openDashboard)] {
            openSetupFromNotice(store, activate, openDashboard);
        },
        slot);
}

FanAccessNoticeView* installFanAccessNotice(QBoxLayout* stack, int index, Store& store,
                                            std::function<void()> activate, std::function<void()> openDashboard) {
    // No slot is passed, so visibility follows only the three notice widgets and nothing else is
    // hidden.
    return new FanAccessNoticeView(
        stack, index, &store, [&store, activate = std::move(activate), openDashboard = std::move(openDashboard)] {
            openSetupFromNotice(store, activate, openDashboard);
        });
}

}  // namespace zel
