#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "FanUI/Views/Layouts.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/Dashboard/ConfigurationPages.h"
#include "ZelApp/Views/Dashboard/DashboardPages.h"
#include "ZelApp/Views/Dashboard/DashboardWindow.h"
#include "ZelApp/Views/Dashboard/RemotePage.h"
#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/Foundation.h"
#include "FanUI/Views/ViewHelpers.h"
#include "ZelApp/Views/Controls/LinkedFanSpeedsToggle.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/Controls/ProfileMenu.h"
#include "ZelApp/Views/Controls/ReadingsPausedNotice.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QFontMetricsF>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zel {

namespace {

using FanDesign::ForegroundLevel;


// A quarter-second ease-out in place of a critically damped spring.

constexpr int pagePadding = 20;
// Above and below the toolbar's content, so a switcher of two rows clears its edges.
constexpr int toolbarPadding = 6;
constexpr int sidebarInset = 8;  // the selection from the sidebar's edges
constexpr int pageMaximumWidth = 900;

}  // namespace

// ------------------------------------------------------------- SectionLabel

SectionLabel::SectionLabel(const QString& title, const std::string& symbol, QWidget* parent)
    : QWidget(parent), symbol_(new SymbolView), title_(new TextView) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    symbol_->setTextStyle(TextStyle::caption, QFont::DemiBold);
    symbol_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    title_->setStyle(TextStyle::caption, QFont::DemiBold);
    title_->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    title_->setLineLimit(1);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    setTitle(title, symbol);
}

void SectionLabel::setTitle(const QString& title, const std::string& symbol) {
    title_->setText(title.toUpper());
    symbol_->setSymbol(symbol);
    symbol_->setVisible(!symbol.empty());
}

// ----------------------------------------------------------------- FanGauge

FanGauge::FanGauge(double size, QWidget* parent) : FanGaugeRing(parent) {
    setMetrics(size, size * 0.55, size * 0.11);
}

void FanGauge::setReading(int64_t actualRPM, int64_t maximumRPM, const std::string& name) {
    setFraction(fanGaugeFraction(actualRPM, maximumRPM));
    setAccessibleName(qs(fanGaugeSpokenLabel(name, actualRPM)));
}

// ------------------------------------------------- DashboardNavigationLabel

namespace {

// The sidebar's selection: a rounded plate inset from the sidebar's edges,
// with a ring on it while the keyboard is in the list.
class SidebarDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        const QRectF plate = QRectF(option.rect).adjusted(sidebarInset, 1, -sidebarInset, -1);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_Selected) {
            p->setPen(Qt::NoPen);
            p->setBrush(option.palette.color(QPalette::Highlight));
            p->drawRoundedRect(plate, 6, 6);
        }
        if (view && index == view->currentIndex() && showsKeyboardFocus(view)) {
            p->setBrush(Qt::NoBrush);
            p->setPen(focusRingPen(ViewEnvironment::of(view)));
            p->drawRoundedRect(plate.adjusted(1, 1, -1, -1), 5, 5);
        }
        p->restore();
    }
};

// The list starts a little below the window's top edge.
class SidebarList final : public QListWidget {
public:
    SidebarList() { setViewportMargins(0, 10, 0, 0); }
};

}  // namespace

DashboardNavigationLabel::DashboardNavigationLabel(DashboardPage page, QWidget* parent)
    : QWidget(parent), page_(page), mark_(new SymbolView("exclamationmark.circle.fill")) {
    auto* layout = new QHBoxLayout(this);
    // Inside the selection, which stands in from the sidebar's edges.
    layout->setContentsMargins(sidebarInset + 10, 0, sidebarInset + 10, 0);
    layout->setSpacing(8);
    auto* icon = new SymbolView(std::string(symbol(page)));
    icon->setTextStyle(TextStyle::body);
    icon->setColor(paletteRole(FanDesign::accentPalette()));
    icon->setFrameWidth(20);
    auto* title = new TextView(qs(rawValue(page)));
    title->setLineLimit(1);
    mark_->setTextStyle(TextStyle::caption, QFont::DemiBold);
    mark_->setColor([](const ViewEnvironment& env) { return resolve(FanDesign::warningPalette(), env); });
    layout->addWidget(icon);
    layout->addWidget(title, 1);
    layout->addSpacing(6);
    layout->addWidget(mark_);
    setWarning(std::nullopt);
}

void DashboardNavigationLabel::setWarning(const std::optional<std::string>& warning) {
    if (warning == warning_ && mark_->isHidden() == !warning.has_value()) return;
    warning_ = warning;
    mark_->setVisible(warning.has_value());
    if (warning) {
        mark_->setToolTip(qs(*warning));
        mark_->setAccessibleName(qs(warningSpokenLabel(*warning)));
        setToolTip(qs(*warning));
        setAccessibleName(qs(rawValue(page_)) + QStringLiteral(", ") + qs(warningSpokenLabel(*warning)));
    } else {
        setToolTip(qs(rawValue(page_)));
        setAccessibleName(qs(rawValue(page_)));
    }
}

// ------------------------------------------------------------ DashboardView

namespace {

// The one stored setting the dashboard's shared controls bind to, through
// the actions; kept in memory when there are none. A change made elsewhere
// is shown by the toggle's own refresh, which does nothing to the fans.
class ActionSettingsStore final : public SettingsStore {
public:
    ActionSettingsStore(const DashboardActions& actions, QObject* parent)
        : SettingsStore(parent), actions_(actions) {
        linked_ = actions_.readLinkFanSpeeds ? actions_.readLinkFanSpeeds() : true;
    }
    QVariant value(const QString& key) const override {
        if (key != qs(settingsKey::linkFanSpeeds)) return {};
        return actions_.readLinkFanSpeeds ? actions_.readLinkFanSpeeds() : linked_;
    }
    void setValue(const QString& key, const QVariant& value) override {
        if (key != qs(settingsKey::linkFanSpeeds)) return;
        const bool linked = value.isValid() ? value.toBool() : true;
        if (actions_.storeLinkFanSpeeds) actions_.storeLinkFanSpeeds(linked);
        linked_ = linked;
        Q_EMIT changed(key);
    }
    // Whether the stored value differs from the one last known.
    bool refresh(bool linked) {
        if (linked == linked_) return false;
        linked_ = linked;
        return true;
    }

private:
    const DashboardActions& actions_;
    bool linked_ = true;
};

}  // namespace

DashboardView::DashboardView(DashboardActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), sidebar_(new SidebarList), sideColumn_(new QWidget),
      readingsNotice_(new ReadingsPausedNotice(TextStyle::caption, false, true)), title_(new TextView),
      modeSlot_(new QWidget), pickerSlot_(new QWidget), fans_(new FansPage(actions_)),
      temperatures_(new TemperaturesPage(actions_)), overview_(new OverviewPage),
      diagnostics_(new DiagnosticsPage(actions_)), controls_(actions_.controls ? actions_.controls : std::make_shared<NoCoolingControls>()),
      settings_(new ActionSettingsStore(actions_, this)), toolbarSwitcher_(new ModeSwitcher(*controls_)),
      fansSwitcher_(new ModeSwitcher(*controls_)), linkToggle_(new LinkedFanSpeedsToggle(*settings_, *controls_)) {
    setObjectName(QStringLiteral("dashboardView"));
    setMinimumSize(820, 560);
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    sidebar_->setObjectName(QStringLiteral("dashboardSidebar"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setSpacing(1);
    sidebar_->setItemDelegate(new SidebarDelegate(sidebar_));
    // The margin above the list takes the list's colour.
    sidebar_->setAutoFillBackground(true);
    sidebar_->setBackgroundRole(QPalette::Base);
    sidebar_->setAccessibleName(QStringLiteral("Pages"));
    for (auto page : allDashboardPages) {
        auto* item = new QListWidgetItem(sidebar_);
        item->setSizeHint(QSize(160, 32));
        item->setData(Qt::AccessibleTextRole, qs(rawValue(page)));
        auto* label = new DashboardNavigationLabel(page);
        sidebar_->setItemWidget(item, label);
        labels_[page] = label;
    }
    // The sidebar's foot says, for every page, that the readings are the
    // last ones; no page moves for it.
    sideColumn_->setObjectName(QStringLiteral("dashboardSideColumn"));
    sideColumn_->setAutoFillBackground(true);
    sideColumn_->setBackgroundRole(QPalette::Base);
    auto* side = columnLayout(sideColumn_, 0);
    side->addWidget(sidebar_, 1);
    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(sidebarInset + 10, 8, sidebarInset + 10, 16);
    foot->addWidget(readingsNotice_);
    readingsNotice_->hide();
    side->addLayout(foot);
    root->addWidget(sideColumn_);

    divider_ = new QWidget;
    divider_->setFixedWidth(1);
    divider_->setAutoFillBackground(true);
    divider_->setObjectName(QStringLiteral("dashboardDivider"));
    root->addWidget(divider_);

    auto* detail = new QWidget;
    auto* detailLayout = columnLayout(detail, 0);
    auto* toolbar = new QWidget;
    // Sheets (the setup, the editors) hang under it, not over it.
    toolbar->setObjectName(QLatin1String(FanSheet::anchorName));
    // At large text the switcher may take two rows: the toolbar grows with
    // it rather than cutting it.
    toolbar->setMinimumHeight(52);
    auto* toolbarLayout = toolbarLayout_ = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(pagePadding, toolbarPadding, pagePadding, toolbarPadding);
    title_->setStyle(TextStyle::title3, QFont::DemiBold);
    title_->setLineLimit(1);
    toolbarLayout->addWidget(title_, 1);
    modeSlot_->setObjectName(QStringLiteral("modeSwitcherSlot"));
    modeSlot_->setFixedWidth(400);
    columnLayout(modeSlot_, 0)->addWidget(toolbarSwitcher_, 0, Qt::AlignVCenter);
    toolbarLayout->addWidget(modeSlot_);
    // As wide as the toolbar's, so both read alike.
    fansSwitcher_->setMinimumWidth(400);
    fans_->modeSwitcherSlot()->layout()->addWidget(fansSwitcher_);
    fans_->modeSwitcherSlot()->layout()->setAlignment(fansSwitcher_, Qt::AlignLeading);
    fans_->linkToggleSlot()->layout()->addWidget(linkToggle_);
    detailLayout->addWidget(toolbar);

    auto* scroll = scroll_ = new QScrollArea;
    scroll->setObjectName(QStringLiteral("dashboardScroll"));
    // No Tab stop of its own: it shows nothing when focused, and it follows
    // the focus through the page's controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there (drawn only when there is something to scroll), so every
    // page keeps the same right margin.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* canvas = new QWidget;
    canvas->setObjectName(QStringLiteral("dashboardCanvas"));
    auto* centred = new QHBoxLayout(canvas);
    centred->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setMaximumWidth(pageMaximumWidth);
    auto* contentLayout = columnLayout(content, 0);
    pickerSlot_->setObjectName(QStringLiteral("profilePickerSlot"));
    columnLayout(pickerSlot_, 0)->setContentsMargins(pagePadding, 0, pagePadding, 0);
    pickerSlot_->hide();  // until the profile picker is placed in it
    contentLayout->addWidget(pickerSlot_);
    for (auto page : allDashboardPages) {
        QWidget* widget = page == DashboardPage::fans           ? static_cast<QWidget*>(fans_)
                          : page == DashboardPage::temperatures ? static_cast<QWidget*>(temperatures_)
                          : page == DashboardPage::overview     ? static_cast<QWidget*>(overview_)
                          : page == DashboardPage::diagnostics  ? static_cast<QWidget*>(diagnostics_)
                                                                : new QWidget;
        widget->setObjectName(QStringLiteral("page-") + qs(rawValue(page)));
        auto* padded = new QWidget;
        auto* paddedLayout = columnLayout(padded, 0);
        paddedLayout->setContentsMargins(pagePadding, 8, pagePadding, pagePadding);
        paddedLayout->addWidget(widget);
        padded->hide();
        contentLayout->addWidget(padded);
        pages_[page] = widget;
    }
    contentLayout->addStretch(1);
    centred->addStretch(0);
    centred->addWidget(content, 1);
    centred->addStretch(0);
    scroll->setWidget(canvas);
    column_ = content;
    content->installEventFilter(this);
    detailLayout->addWidget(scroll, 1);
    root->addWidget(detail, 1);

    // The remembered page, shown without counting as a change.
    selected_ = rememberedDashboardPage(actions_.readStoredPage ? actions_.readStoredPage() : std::nullopt);
    {
        const QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(static_cast<int>(selected_));
    }
    showPage(selected_);
    environmentChanged();
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        // An empty selection (a click below the rows) keeps the page.
        if (row < 0 || row >= static_cast<int>(allDashboardPages.size())) {
            const QSignalBlocker block(sidebar_);
            sidebar_->setCurrentRow(static_cast<int>(selected_));
            return;
        }
        selectPage(allDashboardPages[static_cast<size_t>(row)]);
    });
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        if (sidebar_->selectedItems().isEmpty()) {
            const QSignalBlocker block(sidebar_);
            sidebar_->setCurrentRow(static_cast<int>(selected_));
        }
    });
    followKeyboard(this);
}

// The children go first: the switchers and the toggle call into the
// controls while they are torn down.
DashboardView::~DashboardView() {
    column_->removeEventFilter(this);
    while (!children().isEmpty()) delete children().first();
}

DashboardNavigationLabel* DashboardView::navigationLabel(DashboardPage page) const { return labels_.at(page); }

bool DashboardView::eventFilter(QObject* watched, QEvent* event) {
    // In a wide window the page sits centred at its greatest width: the
    // title and the switcher above it move in to its edges, so the header
    // lines up with the page under it.
    if (watched == column_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        const QWidget* canvas = column_->parentWidget();
        const int left = column_->x();
        // Measured from the toolbar's right end, which runs over the scroll bar.
        const int right = width() - canvas->mapTo(this, QPoint(column_->geometry().right() + 1, 0)).x();
        toolbarLayout_->setContentsMargins(pagePadding + left, toolbarPadding, pagePadding + right, toolbarPadding);
    }
    return QWidget::eventFilter(watched, event);
}

void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Sizes that changed while hidden (a new text size) reach the scrolled
    // page before its first frame, not one event-loop turn later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void DashboardView::selectPage(DashboardPage page) {
    if (sidebar_->currentRow() != static_cast<int>(page)) {
        const QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(static_cast<int>(page));
    }
    if (page == selected_) return;
    // Each page keeps its own place: the one left is remembered, the one
    // shown comes back where the user left it (the top the first time).
    scrollOffsets_[selected_] = scroll_->verticalScrollBar()->value();
    selected_ = page;
    showPage(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto offset = scrollOffsets_.find(page);
    scroll_->verticalScrollBar()->setValue(offset == scrollOffsets_.end() ? 0 : offset->second);
    if (actions_.storePage) actions_.storePage(std::string(rawValue(page)));
}

void DashboardView::showPage(DashboardPage page) {
    applyPageModel(page);
    for (const auto& [p, widget] : pages_) widget->parentWidget()->setVisible(p == page);
    title_->setText(qs(rawValue(page)));
    // Heard by the page's name when the keys that scroll it give it the keyboard.
    scroll_->setAccessibleName(qs(rawValue(page)));
}

void DashboardView::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    const auto appearance = env.appearance();
    QPalette sidebar = sidebar_->palette();
    sidebar.setColor(QPalette::Base, toQColor(FanDesign::surface(appearance)));
    QColor selection = resolve(FanDesign::accentPalette(), env);
    selection.setAlphaF(env.increasedContrast ? 0.34f : 0.2f);
    sidebar.setColor(QPalette::Highlight, selection);
    sidebar.setColor(QPalette::HighlightedText, foreground(ForegroundLevel::primary, env));
    sidebar_->setPalette(sidebar);
    sideColumn_->setPalette(sidebar);
    // Wide enough for the longest title and an attention mark at the current
    // text size.
    int widest = 0;
    for (const auto& [page, label] : labels_) widest = std::max(widest, label->sizeHint().width());
    const int sidebarWidth = std::clamp(widest + 36 + 2 * sidebarInset, 190, 296);
    sidebar_->setFixedWidth(sidebarWidth);
    // The notice under it wraps to the same width.
    sideColumn_->setFixedWidth(sidebarWidth);
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem* item = sidebar_->item(row);
        const int height = sidebar_->itemWidget(item)->sizeHint().height();
        item->setSizeHint(QSize(160, std::max(32, height + 10)));
    }
    QPalette line = divider_->palette();
    line.setColor(QPalette::Window, foreground(env.increasedContrast ? ForegroundLevel::tertiary
                                                                     : ForegroundLevel::quaternary, env));
    divider_->setPalette(line);
    applyFanPageStyle(this);
}

void DashboardView::setPageContent(DashboardPage page, QWidget* content) {
    if (page == DashboardPage::fans || page == DashboardPage::temperatures || page == DashboardPage::overview ||
        page == DashboardPage::diagnostics) {
        delete content;
        return;
    }
    QWidget* old = pages_.at(page);
    content->setObjectName(old->objectName());
    delete old->parentWidget()->layout()->replaceWidget(old, content);
    delete old;
    // Its padded frame decides whether it is seen.
    content->show();
    pages_[page] = content;
}

void DashboardView::setModel(const DashboardModel& model) {
    for (const auto& [page, label] : labels_) label->setWarning(pageWarning(page, model.attention));
    readingsNotice_->setVisible(model.readingsPaused);
    modeSlot_->setVisible(model.hasFans);
    // Drawn again only when the mode changed, not at every sample.
    for (auto* switcher : {toolbarSwitcher_, fansSwitcher_})
        if (switcher->selected() != model.mode) switcher->setSelected(model.mode);
    // The Fans page keeps its switcher without fans; both say why they take
    // no click instead of leading into a setup that has nothing to set up,
    // or into a refusal; while the helper learns the machine, that
    // every change waits for the Mac.
    const auto reason = modeSwitcherUnavailableReason({model.hasFans, model.fansKnown, model.onlyWatches, model.helperLearnsMachine});
    for (auto* switcher : {toolbarSwitcher_, fansSwitcher_}) switcher->setUnavailableReason(qs(reason));
    if (static_cast<ActionSettingsStore*>(settings_)->refresh(model.linkFanSpeeds)) linkToggle_->refresh();
    // A page out of sight waits for its turn on screen instead of laying
    // out and drawing its cards and charts at every sample.
    model_ = model;
    applyPageModel(selected_);
}

void DashboardView::applyPageModel(DashboardPage page) {
    switch (page) {
        case DashboardPage::fans: fans_->setModel(model_.fans); break;
        case DashboardPage::temperatures: temperatures_->setModel(model_.temperatures); break;
        case DashboardPage::overview: overview_->setModel(model_.overview); break;
        case DashboardPage::diagnostics: diagnostics_->setModel(model_.diagnostics); break;
        default: break;
    }
}

// ------------------------------------------------- The configuration pages

namespace {

const QString hostName = QStringLiteral("configurationHost");

// Keeps the pages' host alive as long as the dashboard.
class HostHolder : public QObject {
public:
    HostHolder(std::unique_ptr<ConfigurationHost> host, QObject* parent) : QObject(parent), host(std::move(host)) {
        setObjectName(hostName);
    }
    std::unique_ptr<ConfigurationHost> host;
};

}  // namespace

void installConfigurationPages(DashboardView& view, std::unique_ptr<ConfigurationHost> host) {
    auto* holder = new HostHolder(std::move(host), &view);
    ConfigurationHost& h = *holder->host;
    view.setPageContent(DashboardPage::rules, new RulesPage(h));
    view.setPageContent(DashboardPage::profiles, new FanConfigurationsPage(h, true));
    view.setPageContent(DashboardPage::curves, new FanConfigurationsPage(h, false));
    auto* slot = view.profilePickerSlot();
    slot->layout()->addWidget(new MacProfilePicker(h));
    slot->show();
    adoptEnvironment(&view);
}

void refreshConfigurationPages(DashboardView& view) {
    if (!view.findChild<QObject*>(hostName, Qt::FindDirectChildrenOnly)) return;
    // Pages out of sight catch up as they come on screen. Each is looked up
    // where it was placed, not by a walk over the whole window at every sample.
    if (auto* page = qobject_cast<RulesPage*>(view.pageWidget(DashboardPage::rules)); page && page->isVisible())
        page->refresh();
    for (auto which : {DashboardPage::profiles, DashboardPage::curves})
        if (auto* page = qobject_cast<FanConfigurationsPage*>(view.pageWidget(which)); page && page->isVisible())
            page->refresh();
    for (auto* picker : view.profilePickerSlot()->findChildren<MacProfilePicker*>(Qt::FindDirectChildrenOnly))
        picker->refresh();
}

// ------------------------------------------------------- The program's window

QWidget* makeDashboardContent(Store& store) {
    auto* view = new DashboardView(dashboardActions(store));
    ViewEnvironment::applyApplication(view);
    view->setModel(dashboardModel(store));
    if (auto host = makeStoreConfigurationHost(store)) installConfigurationPages(*view, std::move(host));
    if (auto* remote = makeStoreRemotePage(store)) view->setPageContent(DashboardPage::remote, remote);
    return view;
}

void refreshDashboardContent(QWidget* content, Store& store) {
    auto* view = qobject_cast<DashboardView*>(content);
    if (!view) return;
    view->setModel(dashboardModel(store));
    refreshConfigurationPages(*view);
    // The Remote page out of sight catches up as it comes on screen.
    if (auto* remote = qobject_cast<RemotePage*>(view->pageWidget(DashboardPage::remote)); remote && remote->isVisible())
        remote->refresh();
}

}  // namespace zel
