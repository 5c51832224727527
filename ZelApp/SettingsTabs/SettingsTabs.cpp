/*
 * Builds the settings window's four tab pages (fan control, menu bar, alerts, logging), the
 * desktop actions they call for files, folders, sounds and notifications, and the default value of
 * each settings key they read. Each page is a scroll area with one column of card sections. Its
 * controls are bound to SettingsStore keys, and each binding yields a "show" function that copies
 * the stored value back into its control. A page subscribes to the keys it displays, so any
 * change, whether made here or elsewhere, calls its refresh. Refresh runs every show function,
 * applies visibility and texts from a model built from host state, then invalidates layouts so
 * wrapped texts get their new heights. The menu bar page also keeps a list of indicator rows in
 * stored order and writes reorders from drags or accessibility actions back to settings, which in
 * turn triggers that refresh.
 */
#include "ZelApp/SettingsTabs/SettingsTabs.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "FanUI/Views/Editors.h"
#include "FanUI/Views/Widgets.h"
#include "ZelApp/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/MenuBar/MenuBarViews.h"
#include "ZelApp/SessionBus/SessionBus.h"
#include "ZelApp/SettingsTabsModel/SettingsTabsModel.h"

namespace zel {

namespace {

// Converts using the view's explicit size, so the text needs no terminating null and nothing past
// the view's end is read.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A list the user has open keeps its rows while the tab refreshes.
bool isOpen(const QComboBox* box) { return box->view() && box->view()->isVisible(); }

// Scales a base width by the body text style at the widget's current text size and rounds it to
// whole pixels, so pickers and labels widen and narrow with the user's text size; callers apply it
// again in refresh or on an environment change.
int scaledWidth(double base, const QWidget* widget) {
    return static_cast<int>(std::lround(scaled(base, TextStyle::body, ViewEnvironment::of(widget).textSize)));
}

// Returns a role, a function of the environment, rather than a fixed color, so the green is
// resolved again for the current appearance each time the view is drawn.
ColorRole greenRole() {
    return [](const ViewEnvironment& env) { return toQColor(FanDesign::systemGreen(env.appearance())); };
}
// The same as greenRole but with the system orange; used for warnings and for a helper that is not
// running.
ColorRole orangeRole() {
    return [](const ViewEnvironment& env) { return toQColor(FanDesign::systemOrange(env.appearance())); };
}

// The view is created without a parent; it becomes owned by whichever widget's layout it is added
// to.
TextView* secondaryText(const QString& text, TextStyle style = TextStyle::caption) {
    auto* view = new TextView(text, style);
    view->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    view->setLineLimit(0);
    return view;
}

// Null entries are skipped. The row has no margins, so it lines up with the card's other rows;
// spacing defaults to 8.
QWidget* hbox(std::initializer_list<QWidget*> items, int spacing = 8, bool stretchAfterFirst = false) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    bool first = true;
    for (QWidget* item : items) {
        // A wrapping text takes its height for the width it gets; an
        // aligned item would keep its one-line height.
        if (item) layout->addWidget(item, 0, item->hasHeightForWidth() ? Qt::Alignment() : Qt::AlignVCenter);
        // With stretchAfterFirst the stretch sits right after the first item, so the remaining
        // items are pushed to the trailing edge; for example {label, control} lays out as label,
        // stretch, control.
        if (first && stretchAfterFirst) layout->addStretch(1);
        first = false;
    }
    // The row has no parent; the caller adds it to a layout, which takes ownership.
    return row;
}

// A switch bound to a stored Bool; `after` runs once the user's change is
// stored, never for a refresh (the refresh sets it with signals blocked).
QCheckBox* boundToggle(const QString& title, SettingsStore& settings, const QString& key, bool fallback,
                       std::vector<std::function<void()>>& shows, std::function<void()> after = {}) {
    // The box has no parent until the caller adds it to a layout.
    auto* box = new QCheckBox(title);
    // The show function returned by bindToggle is kept in the caller's list; the page's refresh
    // must run it, or the box keeps showing a stale value after the key changes elsewhere.
    shows.push_back(bindToggle(box, storedBinding<bool>(settings, key, fallback)));
    // The lambda holds its own copy of `after`, so the caller's function object may go out of
    // scope; the box is the context object, so the connection ends when the box is destroyed.
    if (after) QObject::connect(box, &QCheckBox::toggled, box, [after](bool) { after(); });
    return box;
}

// A titled row with the control at its trailing edge.
QWidget* labelledRow(const QString& title, QWidget* control) {
    auto* label = new TextView(title, TextStyle::body);
    // The stretch after the label keeps the control at the trailing edge however wide the card is.
    return hbox({label, control}, 8, true);
}

// Precondition: values holds at least as many entries as titles, since both are indexed by the
// same position. A nullopt selection sets index -1, which shows no item selected.
void refreshCombo(QComboBox* box, const std::vector<QString>& titles, const std::vector<QVariant>& values,
                  std::optional<int> selected) {
    // While the list is open, nothing is changed; the next refresh after it closes applies the
    // stored selection.
    if (isOpen(box)) return;
    // With signals blocked, neither clearing, adding nor selecting notifies the box's listeners,
    // so a refresh can never write a value back to settings.
    const QSignalBlocker blocker(box);
    // Items are rebuilt only when a title or a data value differs at some position, or the count
    // differs. For example, a box showing "A","B" with data 1,2 and new titles "A","B" with data
    // 1,2 keeps its items and only has its index set.
    bool same = box->count() == static_cast<int>(titles.size());
    for (int i = 0; same && i < box->count(); ++i)
        same = box->itemText(i) == titles[static_cast<std::size_t>(i)] &&
               box->itemData(i) == values[static_cast<std::size_t>(i)];
    if (!same) {
        box->clear();
        for (std::size_t i = 0; i < titles.size(); ++i) box->addItem(titles[i], values[i]);
    }
    box->setCurrentIndex(selected.value_or(-1));
}

}  // namespace

// ------------------------------------------------------------ SettingsTabPage

SettingsTabPage::SettingsTabPage(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
    // A resizable widget follows the viewport's width, which lets wrapping texts take the height
    // they need at that width.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Rows that cannot shrink further at the largest text sizes scroll
    // sideways rather than being cut off.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content and viewport do not paint their own background, so the window's background shows
    // through behind the cards.
    content_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // column_ is the single vertical layout that addSection, addFooter and column() all append to,
    // in order from top to bottom.
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(20, 20, 20, 20);
    column_->setSpacing(6);
    // Setting the widget after its layout is installed hands ownership of content_ to the scroll
    // area.
    setWidget(content_);
    content_->setAutoFillBackground(false);
}

// The content's own size plus the frame above and below; with the NoFrame shape set in the
// constructor the frame adds nothing.
QSize SettingsTabPage::sizeHint() const {
    const QSize inner = content_->sizeHint();
    return {inner.width(), inner.height() + 2 * frameWidth()};
}

// Called at the end of each refresh, after texts and visibility have changed, so every nested
// layout computes new heights instead of reusing cached ones.
void SettingsTabPage::invalidateLayouts() {
    // A widget's own update clears what its parent's layout remembers of it.
    for (QWidget* child : content_->findChildren<QWidget*>()) child->updateGeometry();
    // Nested layouts are invalidated before the content's top layout, so the top one rebuilds from
    // fresh child results.
    for (QLayout* layout : content_->findChildren<QLayout*>()) layout->invalidate();
    if (content_->layout()) content_->layout()->invalidate();
}

// Relies on content_ always having a layout, which the constructor installs. Example: a width of
// 400 with no frame asks the layout for its height at 400 if it supports height-for-width,
// otherwise returns the content's natural height.
int SettingsTabPage::heightForWidth(int width) const {
    const int inner = width - 2 * frameWidth();
    const int content = content_->layout()->hasHeightForWidth() ? content_->layout()->totalHeightForWidth(inner)
                                                                 : content_->sizeHint().height();
    return content + 2 * frameWidth();
}

FormSection* SettingsTabPage::addSection(const QString& header) {
    // A 12-pixel gap separates this section from whatever was added before it, whether a section,
    // a footer or spacing; the first item in the column gets none.
    if (column_->count() > 0) column_->addSpacing(12);
    auto* section = new FormSection(header);
    // Unaligned, so rows whose texts wrap get the height they need for the
    // card's width rather than the one of their natural width.
    section->rows()->setAlignment(Qt::Alignment());
    // The section is owned by content_ once added and is returned so the caller can fill its rows.
    column_->addWidget(section);
    return section;
}

TextView* SettingsTabPage::addFooter(const QString& text) {
    // Footers use the smaller footnote style and are inset 4 pixels on each side.
    auto* footer = secondaryText(text, TextStyle::footnote);
    footer->setContentsMargins(4, 0, 4, 0);
    column_->addWidget(footer);
    return footer;
}

// ---------------------------------------------------------- FanControlSettings

FanControlSettings::FanControlSettings(SettingsStore& settings, FanControlHost& host, QWidget* parent)
    : SettingsTabPage(parent), settings_(settings), host_(host) {
    using namespace FanControlTabText;
    // The Helper card shows one status row (symbol, title and detail, set-up button) and a removal
    // row; refresh decides which of these parts are visible and what they say.
    auto* helper = addSection(QStringLiteral("Helper"));
    symbol_ = new SymbolView;
    symbol_->setTextStyle(TextStyle::title2);
    title_ = new TextView(QString(), TextStyle::headline);
    title_->setStyle(TextStyle::headline, QFont::DemiBold);
    title_->setLineLimit(0);
    // Both texts start empty; refresh fills them from the tab model.
    detail_ = secondaryText(QString());
    auto* texts = new QWidget;
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(2);
    textColumn->addWidget(title_);
    textColumn->addWidget(detail_);
    // The set-up button's visibility is controlled by refresh through the model's
    // showsSetUpButton.
    setUp_ = new FanButton(qs(FanControlTabText::setUpButton), FanDesign::ButtonKind::prominent);
    auto* status = new QWidget;
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(10);
    statusRow->addWidget(symbol_, 0, Qt::AlignVCenter);
    // The text column takes all spare width, so the symbol and the button keep their natural
    // sizes.
    statusRow->addWidget(texts, 1);
    statusRow->addWidget(setUp_, 0);
    helper->rows()->addWidget(status);

    // The remove button is drawn in the destructive role and is enabled or disabled by refresh.
    remove_ = new FanButton(qs(FanControlTabText::removeButton), FanDesign::ButtonKind::tinted);
    remove_->setDestructiveRole(true);
    // The buttons keep their one-line width; the texts beside them wrap.
    setUp_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    remove_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* note = secondaryText(qs(removalNote));
    // removalRow_ holds the note and the remove button so refresh can show or hide them together.
    removalRow_ = new QWidget;
    auto* removal = new QHBoxLayout(removalRow_);
    removal->setContentsMargins(0, 0, 0, 0);
    removal->setSpacing(10);
    removal->addWidget(note, 1);
    removal->addWidget(remove_, 0);
    helper->rows()->addWidget(removalRow_);

    // Collected here and moved into shows_ just before the first refresh, which runs each one.
    std::vector<std::function<void()>> shows;
    // Runs after the user flips one of the toggles below: the host applies the override settings
    // that were just stored, then the tab shows the result.
    const auto apply = [this] {
        host_.applyOverrideSettings();
        refresh();
    };
    auto* behavior = addSection(QStringLiteral("Behavior"));
    // Stored under "turnOffFanControlForSleep", true when unset.
    releaseOnSleep_ =
        boundToggle(qs(FanControlTabText::releaseOnSleep), settings_, QStringLiteral("turnOffFanControlForSleep"), true,
                    shows, apply);
    behavior->rows()->addWidget(releaseOnSleep_);

    auto* full = addSection(QStringLiteral("Full control"));
    auto* modesSymbol = new SymbolView("slider.horizontal.3");
    modesSymbol->setTextStyle(TextStyle::body);
    modesSymbol->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    auto* modesText = new TextView(qs(modesLabel), TextStyle::body);
    modesText->setLineLimit(0);
    auto* modes = new QWidget;
    auto* modesRow = new QHBoxLayout(modes);
    modesRow->setContentsMargins(0, 0, 0, 0);
    modesRow->setSpacing(8);
    modesRow->addWidget(modesSymbol, 0, Qt::AlignVCenter);
    modesRow->addWidget(modesText, 1);
    full->rows()->addWidget(modes);
    full->rows()->addWidget(secondaryText(qs(modesNote)));
    // Stored under "useAutoBoostInsteadOfAutoMax", false when unset; refresh passes this flag to
    // the tab model as `custom`.
    customSpeeds_ = boundToggle(qs(customTitle), settings_, QStringLiteral("useAutoBoostInsteadOfAutoMax"), false,
                                shows, apply);
    // Screen readers get the same description that is shown below the switch.
    customSpeeds_->setAccessibleDescription(qs(customDescription));
    auto* description = secondaryText(qs(customDescription));
    // The leading inset of 26 places the description under the switch's title.
    description->setContentsMargins(26, 0, 0, 0);
    full->rows()->addWidget(customSpeeds_);
    full->rows()->addWidget(description);

    auto* warningSymbol = new SymbolView("exclamationmark.triangle");
    warningSymbol->setTextStyle(TextStyle::footnote);
    warningSymbol->setColor(orangeRole());
    auto* warningText = new TextView(qs(FanControlTabText::warning), TextStyle::footnote);
    warningText->setColor(orangeRole());
    warningText->setLineLimit(0);
    // The warning sits in the page column below the cards rather than inside one, and refresh
    // shows it only when the model asks for it.
    warning_ = new QWidget;
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(4, 0, 4, 0);
    warningRow->setSpacing(6);
    // The symbol stays at the top of the row when the warning text wraps onto more lines.
    warningRow->addWidget(warningSymbol, 0, Qt::AlignTop);
    warningRow->addWidget(warningText, 1);
    column()->addWidget(warning_);
    // The stretch keeps the content at the top when the page is taller than its content.
    column()->addStretch(1);

    // The host carries out setup and removal; this tab shows the outcome only when refresh runs
    // again.
    connect(setUp_, &QPushButton::clicked, this, [this] { host_.setUpFanControl(); });
    connect(remove_, &QPushButton::clicked, this, [this] { host_.removeHelper(); });
    // The mode switcher sets "useManualInsteadOfMax"; the warning follows it.
    for (const char* key : {"turnOffFanControlForSleep", "useManualInsteadOfMax", "useAutoBoostInsteadOfAutoMax"})
        onSettingChanged(settings_, QString::fromLatin1(key), this, [this] { refresh(); });
    // From here on the page's show functions live in shows_ for the tab's lifetime.
    shows_ = std::move(shows);
    refresh();
}

// Both mode flags default to false when unset, matching their defaults table entries.
void FanControlSettings::refresh() {
    const bool manual = storedBinding<bool>(settings_, QStringLiteral("useManualInsteadOfMax"), false).get();
    const bool custom = storedBinding<bool>(settings_, QStringLiteral("useAutoBoostInsteadOfAutoMax"), false).get();
    // The model decides every text, symbol and visibility below from the helper's state, whether
    // an operation is running and the two mode flags; this method only applies its fields.
    const auto m = fanControlTabModel(host_.helperState(), host_.helperOperationRunning(), manual, custom);
    symbol_->setSymbol(m.symbol);
    // Green marks a running helper; every other state is orange.
    symbol_->setColor(m.running ? greenRole() : orangeRole());
    title_->setText(qs(m.title));
    detail_->setText(qs(m.detail));
    setUp_->setVisible(m.showsSetUpButton);
    removalRow_->setVisible(m.showsRemovalRow);
    remove_->setEnabled(m.removalEnabled);
    warning_->setVisible(m.showsWarning);
    // Runs after the model fields so the switches also reflect values stored elsewhere.
    for (const auto& show : shows_) show();
    invalidateLayouts();
}

// ------------------------------------------------------------ MenuBarSettings

namespace {

// Settings keys holding the extra indicators and the indicator order as stored bytes; both default
// to an empty byte array.
constexpr const char* extrasKey = "menuBarExtraIndicatorsJSON";
constexpr const char* orderKey = "menuBarIndicatorOrderJSON";

// What assistive technologies see of a handle: a button named after its
// row, with the two moves as named actions.
class HandleAccessible : public QAccessibleWidget {
public:
    // Exposed as a button; the handle's accessible name, "Reorder" plus the row's title, is set in
    // refreshRows.
    explicit HandleAccessible(IndicatorDragHandle* handle) : QAccessibleWidget(handle, QAccessible::Button) {}
    static QString up() { return QStringLiteral("Move up"); }
    static QString down() { return QStringLiteral("Move down"); }
    QStringList actionNames() const override { return QStringList{up(), down()}; }
    // "Move up" moves the handle's row by -1 and "Move down" by +1; any other action name is
    // ignored. The new order is written to settings, and the change notification then rebuilds the
    // rows.
    void doAction(const QString& name) override {
        auto* handle = static_cast<IndicatorDragHandle*>(widget());
        if (name == up() || name == down()) handle->tab().moveIndicator(handle->id(), name == up() ? -1 : 1);
    }
};

// Returns null for any object that is not a drag handle, so Qt gives other objects their usual
// accessible interfaces.
QAccessibleInterface* handleAccessibleFactory(const QString&, QObject* object) {
    if (auto* handle = qobject_cast<IndicatorDragHandle*>(object)) return new HandleAccessible(handle);
    return nullptr;
}

// The capsule behind the live preview.
class PreviewCapsule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so the antialiased edge falls on whole pixels.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(foreground(FanDesign::ForegroundLevel::quaternary, ViewEnvironment::of(this)));
        // A corner radius of half the height gives fully round ends; for a capsule 22 pixels high
        // the inset rectangle is 21 high and the radius 10.5.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

// The floating title of a dragged row, on a material-like rounded plate.
class DragPlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewEnvironment env = ViewEnvironment::of(this);
        // The window color at 92% opacity lets rows under the plate show faintly through it.
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.92);
        p.setBrush(fill);
        // A 1-pixel border in the quaternary foreground, with rounded corners of radius 8, inset
        // half a pixel like the capsule.
        p.setPen(QPen(foreground(FanDesign::ForegroundLevel::quaternary, env), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

}  // namespace

// One row of the indicator list, identified by its order ID. Built-in readings use picker, toggle,
// items and the two keys; extra indicators use extra. Every row has a handle and an opacity
// effect.
struct MenuBarSettings::Row {
    std::string id;
    QWidget* widget = nullptr;
    IndicatorDragHandle* handle = nullptr;
    QGraphicsOpacityEffect* opacity = nullptr;
    // A built-in reading.
    QComboBox* picker = nullptr;
    QCheckBox* toggle = nullptr;
    // Mirrors the picker's entries position by position, so an activated position maps to a sensor
    // index; refreshRows rebuilds it from the model.
    std::vector<SourceItem> items;
    // switchKey stores whether the reading is shown and indexKey the chosen sensor index.
    QString switchKey, indexKey;
    // An extra indicator.
    MenuBarIndicatorRow* extra = nullptr;
};

// snapshot supplies the current readings used for the preview, the source pickers and the fan row;
// updateAvailable may be empty.
MenuBarSettings::MenuBarSettings(SettingsStore& settings, Snapshot snapshot, std::function<bool()> updateAvailable,
                                 QWidget* parent)
    : SettingsTabPage(parent), settings_(settings), snapshot_(std::move(snapshot)),
      updateAvailable_(std::move(updateAvailable)) {
    using namespace MenuBarTabText;
    // The function-local static installs the accessibility factory once per process, however many
    // menu bar tabs are built; the comma expression only yields a value to initialize it with.
    static const bool factoryInstalled = (QAccessible::installFactory(handleAccessibleFactory), true);
    (void)factoryInstalled;
    // Without a snapshot function the tab works on an empty snapshot, so it shows no fans and no
    // fan row.
    model_ = snapshot_ ? snapshot_() : MenuBarSnapshot{};

    // Live preview.
    auto* previewSection = addSection();
    auto* title = new TextView(qs(previewTitle), TextStyle::headline);
    title->setStyle(TextStyle::headline, QFont::DemiBold);
    auto* texts = new QWidget;
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(4);
    textColumn->addWidget(title);
    textColumn->addWidget(secondaryText(qs(previewNote)));
    preview_ = new MenuBarReadoutView;
    auto* capsule = new PreviewCapsule;
    auto* capsuleLayout = new QHBoxLayout(capsule);
    capsuleLayout->setContentsMargins(12, 8, 12, 8);
    capsuleLayout->addWidget(preview_);
    // The preview sits in a scroll area without bars and without resizing, so a readout wider than
    // the area is clipped at 280 pixels rather than squeezed; the area is fixed at 38 pixels high.
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setWidget(capsule);
    // Not resizable, so the capsule keeps the size it takes from adjustSize in refresh.
    scroller->setWidgetResizable(false);
    scroller->setAutoFillBackground(false);
    capsule->setAutoFillBackground(false);
    scroller->setFixedHeight(38);
    scroller->setMaximumWidth(280);
    scroller->setObjectName(QStringLiteral("previewScroller"));
    auto* previewRow = new QWidget;
    auto* previewLayout = new QHBoxLayout(previewRow);
    previewLayout->setContentsMargins(0, 4, 0, 4);
    previewLayout->addWidget(texts, 1);
    previewLayout->addWidget(scroller, 0, Qt::AlignVCenter);
    previewSection->rows()->addWidget(previewRow);

    // Layout.
    auto* layoutSection = addSection();
    auto* segments = new QWidget;
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // A button group is exclusive by default, so checking one segment unchecks the other.
    auto* group = new QButtonGroup(segments);
    auto makeSegment = [&](const QString& text) {
        auto* b = new QPushButton(text);
        b->setCheckable(true);
        group->addButton(b);
        segmentRow->addWidget(b);
        return b;
    };
    singleRow_ = makeSegment(QStringLiteral("Single row"));
    twoRows_ = makeSegment(QStringLiteral("Two rows"));
    segments->setAccessibleName(QStringLiteral("Layout"));
    layoutSection->rows()->addWidget(labelledRow(QStringLiteral("Layout"), segments));
    twoRowsFooter_ = addFooter(qs(MenuBarTabText::twoRowsFooter));
    // A click stores the choice; the segments' checked states are set again by refresh once the
    // key's change arrives.
    connect(singleRow_, &QAbstractButton::clicked, this,
            [this] { settings_.setValue(QStringLiteral("menuBarTwoRows"), false); });
    connect(twoRows_, &QAbstractButton::clicked, this,
            [this] { settings_.setValue(QStringLiteral("menuBarTwoRows"), true); });

    // Visible items: a header with the add menu, the logo, the rows.
    column()->addSpacing(12);
    auto* header = new TextView(QStringLiteral("Visible items"), TextStyle::footnote);
    header->setStyle(TextStyle::footnote, QFont::DemiBold);
    header->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    header->setLineLimit(1);
    header->setTruncates(false);
    // The add button opens its menu on the first click, has no arrow drawn and shows only an icon,
    // which environmentChanged creates; the text stays as its name.
    add_ = new QToolButton;
    add_->setAutoRaise(true);
    add_->setPopupMode(QToolButton::InstantPopup);
    add_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    add_->setText(QStringLiteral("Add indicator"));
    add_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    add_->setAccessibleName(QStringLiteral("Add indicator"));
    add_->setToolTip(QStringLiteral("Add a temperature or fan-speed indicator"));
    auto* menu = new QMenu(add_);
    auto* addTemperature = menu->addAction(QStringLiteral("Temperature"));
    auto* addFan = menu->addAction(QStringLiteral("Fan speed (RPM)"));
    // refresh finds this action by its object name and hides it when the snapshot has no fans.
    addFan->setObjectName(QStringLiteral("addFanSpeed"));
    add_->setMenu(menu);
    // Each choice appends a new indicator of its kind to the stored list; the change on extrasKey
    // then refreshes the tab, which builds a row for it.
    connect(addTemperature, &QAction::triggered, this, [this] {
        SettingsStoreBytes bytes(settings_, QString::fromLatin1(extrasKey));
        MenuBarExtraIndicators(bytes).add(MenuBarIndicator::Kind::temperature);
    });
    connect(addFan, &QAction::triggered, this, [this] {
        SettingsStoreBytes bytes(settings_, QString::fromLatin1(extrasKey));
        MenuBarExtraIndicators(bytes).add(MenuBarIndicator::Kind::fanSpeed);
    });
    auto* headerRow = hbox({header, add_}, 8, true);
    headerRow->layout()->setContentsMargins(4, 0, 0, 0);
    column()->addWidget(headerRow);
    auto* items = new FormSection;
    items->rows()->setAlignment(Qt::Alignment());
    std::vector<std::function<void()>> shows;
    // The logo switch is bound to "showAppIcon", false when unset; its own title is cleared below
    // because the row's label already shows it, while the accessible name keeps it.
    logo_ = boundToggle(QStringLiteral("Logo"), settings_, QStringLiteral("showAppIcon"), false, shows);
    auto* logoRow = labelledRow(QStringLiteral("Logo"), logo_);
    logo_->setText(QString());
    logo_->setAccessibleName(QStringLiteral("Logo"));
    // The leading margin of 24 equals the handle's width of 16 plus the row spacing of 8, so the
    // logo's title lines up with the indicator titles; the trailing 28 matches the built-in rows'
    // trailing margin.
    logoRow->layout()->setContentsMargins(24, 0, 28, 0);
    items->rows()->addWidget(logoRow);
    // list_ holds only the indicator rows, which rebuildRows adds and reorders; its coordinates
    // are also the ones the drag handles and the drag plate use.
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(8);
    items->rows()->addWidget(list_);
    column()->addWidget(items);
    addFooter(qs(itemsFooter));

    // Units.
    auto* unitsSection = addSection();
    units_ = new QCheckBox;
    units_->setAccessibleName(QStringLiteral("Show units"));
    // "Show units" is the inverse of "useShorterTitles": both mappings negate, so checking the box
    // stores false and an unset key (false) shows the box checked.
    const auto shorter = storedBinding<bool>(settings_, QStringLiteral("useShorterTitles"), false);
    shows.push_back(bindToggle(units_, shorter.map<bool>([](const bool& v) { return !v; },
                                                         [](const bool& v) { return !v; })));
    unitsSection->rows()->addWidget(labelledRow(QStringLiteral("Show units"), units_));
    addFooter(qs(unitsFooter));
    logoNote_ = addFooter(qs(MenuBarTabText::logoNote));
    column()->addStretch(1);
    // Every show function, the logo's and the units', is kept for refresh.
    shows_ = std::move(shows);

    // The plate is a child of list_, so it can be placed with the rows' geometry, which is in the
    // same coordinates.
    dragLabel_ = new DragPlate(list_);
    auto* plate = new QHBoxLayout(dragLabel_);
    plate->setContentsMargins(8, 8, 8, 8);
    dragText_ = new TextView(QString(), TextStyle::callout);
    plate->addWidget(dragText_);
    // The plate lets all mouse events pass through, so it never takes a press or hover meant for
    // the rows underneath.
    dragLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dragLabel_->hide();

    // Any of these keys changing refreshes the tab: the preview, the rows and the footers all
    // depend on them.
    for (const char* key : {"showAppIcon", "showTempInMenuBar", "showTemp2InMenuBar", "showFanInMenuBar",
                            "menuBarTempSensorIndex", "menuBarTemp2SensorIndex", "menuBarFanSensorIndex",
                            "useShorterTitles", "menuBarTwoRows", extrasKey, orderKey, "tempUnit"})
        onSettingChanged(settings_, QString::fromLatin1(key), this, [this] { refresh(); });
    // The first refresh builds the rows and fills every control.
    refresh();
}

MenuBarSettings::~MenuBarSettings() = default;

// Decodes the stored list on each call, so it always reflects the current settings.
std::vector<MenuBarIndicator> MenuBarSettings::extras() const {
    SettingsStoreBytes bytes(settings_, QString::fromLatin1(extrasKey));
    return MenuBarExtraIndicators(bytes).items();
}

// The fan speed ID is included only when the current snapshot has fans.
std::vector<std::string> MenuBarSettings::indicatorIDs() const {
    return menuBarIndicatorIDs(!model_.fans.empty(), extras());
}

// The IDs of the rows as they are currently laid out, top to bottom.
std::vector<std::string> MenuBarSettings::rowIDs() const {
    std::vector<std::string> ids;
    for (const auto& row : rows_) ids.push_back(row->id);
    return ids;
}

// This and the three lookups below search rows_ by ID and return null for an unknown ID; picker
// and toggle are also null for extra indicator rows.
QWidget* MenuBarSettings::row(const std::string& id) const {
    for (const auto& row : rows_)
        if (row->id == id) return row->widget;
    return nullptr;
}

IndicatorDragHandle* MenuBarSettings::handle(const std::string& id) const {
    for (const auto& row : rows_)
        if (row->id == id) return row->handle;
    return nullptr;
}

QComboBox* MenuBarSettings::sourcePicker(const std::string& id) const {
    for (const auto& row : rows_)
        if (row->id == id) return row->picker;
    return nullptr;
}

QCheckBox* MenuBarSettings::readingToggle(const std::string& id) const {
    for (const auto& row : rows_)
        if (row->id == id) return row->toggle;
    return nullptr;
}

// A fresh snapshot is taken first, so the preview, the rows and the fan action all agree on
// whether fans exist.
void MenuBarSettings::refresh() {
    model_ = snapshot_ ? snapshot_() : MenuBarSnapshot{};
    const bool hasFans = !model_.fans.empty();
    const auto stored = extras();
    const auto readout = readoutSettings(settings_);
    SettingsStoreBytes orderBytes(settings_, QString::fromLatin1(orderKey));
    const MenuBarIndicatorOrder order(orderBytes);
    // The update flag counts only when a callback was supplied and it returns true.
    preview_->setContent(makeMenuBarReadoutContent(readout, model_, stored, order,
                                                   updateAvailable_ && updateAvailable_()));
    // The preview and its capsule are sized to their content by hand, since the scroll area around
    // them does not resize its widget.
    preview_->adjustSize();
    if (auto* capsule = preview_->parentWidget()) capsule->adjustSize();
    {
        // Signals are blocked so setting the checked states does not notify listeners of the
        // segments.
        const QSignalBlocker a(singleRow_), b(twoRows_);
        singleRow_->setChecked(!readout.twoRows);
        twoRows_->setChecked(readout.twoRows);
    }
    twoRowsFooter_->setVisible(readout.twoRows);
    for (QAction* action : add_->menu()->actions())
        if (action->objectName() == QLatin1String("addFanSpeed")) action->setVisible(hasFans);
    for (const auto& show : shows_) show();
    logoNote_->setVisible(menuBarLogoNoteVisible(readout, hasFans, stored));
    // Rows are rebuilt in stored order before refreshRows, which fills the pickers and switches of
    // whatever rows now exist.
    rebuildRows(order.orderedIDs(menuBarIndicatorIDs(hasFans, stored)));
    refreshRows();
    invalidateLayouts();
}

// ordered lists the IDs in the order the rows must appear; after the call rows_ matches it one for
// one.
void MenuBarSettings::rebuildRows(const std::vector<std::string>& ordered) {
    // Rows that stay keep their widgets (an open list, the focus, a drag);
    // gone ones are removed after the event that removed them.
    std::vector<std::unique_ptr<Row>> kept;
    // Rows whose ID is still present move to kept; the others leave the layout, are hidden and are
    // deleted later.
    for (auto& row : rows_) {
        if (std::find(ordered.begin(), ordered.end(), row->id) != ordered.end()) {
            kept.push_back(std::move(row));
        } else {
            listLayout_->removeWidget(row->widget);
            row->widget->hide();
            row->widget->deleteLater();
            // If the removed row was being dragged, the drag state ends too, so showDrag does not
            // look for it.
            if (dragging_ == row->id) dragging_.reset();
        }
    }
    rows_.clear();
    for (const auto& id : ordered) {
        // Moved-from entries in kept are null, so each kept row is taken at most once.
        auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& r) { return r && r->id == id; });
        if (found != kept.end()) {
            rows_.push_back(std::move(*found));
            continue;
        }
        auto row = std::make_unique<Row>();
        row->id = id;
        // The row widget has no parent until it is inserted into listLayout_ at the end of this
        // method.
        row->widget = new QWidget;
        auto* layout = new QHBoxLayout(row->widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        row->handle = new IndicatorDragHandle(*this, id);
        layout->addWidget(row->handle, 0, Qt::AlignVCenter);
        // The three built-in readings share one layout. For example, the second temperature gets
        // the title "Second temperature", shows under "showTemp2InMenuBar" and stores its sensor
        // under "menuBarTemp2SensorIndex".
        if (id == MenuBarOrderID::temperature || id == MenuBarOrderID::secondTemperature ||
            id == MenuBarOrderID::fanSpeed) {
            const bool first = id == MenuBarOrderID::temperature, fan = id == MenuBarOrderID::fanSpeed;
            const QString title = fan ? QStringLiteral("Fan speed (RPM)")
                                      : first ? QStringLiteral("Temperature") : QStringLiteral("Second temperature");
            row->switchKey = fan ? QStringLiteral("showFanInMenuBar")
                                 : first ? QStringLiteral("showTempInMenuBar") : QStringLiteral("showTemp2InMenuBar");
            row->indexKey = fan ? QStringLiteral("menuBarFanSensorIndex")
                                : first ? QStringLiteral("menuBarTempSensorIndex")
                                        : QStringLiteral("menuBarTemp2SensorIndex");
            row->picker = new QComboBox;
            row->picker->setAccessibleName(fan ? QStringLiteral("Fan speed source") : title + QStringLiteral(" source"));
            row->toggle = new QCheckBox;
            row->toggle->setAccessibleName(title);
            // Title and picker share the room; the picker never grows past
            // its width and gives way before the row would overflow.
            row->picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // Title and picker both take stretch 1, so they split the spare width; the switch
            // keeps its own size.
            layout->addWidget(new TextView(title, TextStyle::body), 1, Qt::AlignVCenter);
            layout->addWidget(row->picker, 1, Qt::AlignVCenter);
            layout->addWidget(row->toggle, 0, Qt::AlignVCenter);
            layout->setContentsMargins(0, 0, 28, 0);
            // The lambdas below reach the row's current items and keys through this pointer.
            Row* raw = row.get();
            connect(row->picker, &QComboBox::activated, this, [this, raw](int i) {
                // Positions outside items are ignored, for example an activation before
                // refreshRows has filled them.
                if (i < 0 || i >= static_cast<int>(raw->items.size())) return;
                // The sensor index at that position is stored, not the position itself, so the
                // choice still names the same sensor if the list changes order.
                settings_.setValue(raw->indexKey, QVariant::fromValue<qlonglong>(raw->items[i].index));
            });
            // The switch stores its state under the row's switch key; the change notification then
            // refreshes the tab, which enables or disables the picker.
            connect(row->toggle, &QCheckBox::toggled, this, [this, raw](bool on) { settings_.setValue(raw->switchKey, on); });
        } else {
            // Reads what is stored now; a row whose indicator has just gone
            // shows it as it was until the row is removed.
            const auto all = extras();
            // Finds the stored indicator whose order ID is this row's ID.
            const auto it = std::find_if(all.begin(), all.end(), [&](const MenuBarIndicator& i) { return i.orderID() == id; });
            if (it != all.end()) {
                const MenuBarIndicator initial = *it;
                SettingsStore* s = &settings_;
                // The binding reads the indicator with the same id from the stored list each time,
                // falling back to the copy taken here if it is gone; writing updates the stored
                // entry.
                Binding<MenuBarIndicator> binding(
                    [s, initial] {
                        SettingsStoreBytes bytes(*s, QString::fromLatin1(extrasKey));
                        for (const auto& i : MenuBarExtraIndicators(bytes).items())
                            if (i.id == initial.id) return i;
                        return initial;
                    },
                    [s](const MenuBarIndicator& value) {
                        SettingsStoreBytes bytes(*s, QString::fromLatin1(extrasKey));
                        MenuBarExtraIndicators(bytes).update(value);
                    });
                row->extra = new MenuBarIndicatorRow(
                    binding,
                    [s, uuid = initial.id] {
                        SettingsStoreBytes bytes(*s, QString::fromLatin1(extrasKey));
                        MenuBarExtraIndicators(bytes).remove(uuid);
                    },
                    [this](MenuBarIndicator::Kind kind) { return menuBarIndicatorSources(kind, model_); });
                layout->addWidget(row->extra, 1);
            } else {
                // An ID in the order with no stored indicator gets only its handle and a stretch.
                layout->addStretch(1);
            }
        }
        // The filter lets the drag plate follow the dragged row when the row moves or resizes.
        row->widget->installEventFilter(this);
        // The effect is enabled only while its row is being dragged; showDrag switches it.
        row->opacity = new QGraphicsOpacityEffect(row->widget);
        row->opacity->setOpacity(1.0);
        row->opacity->setEnabled(false);
        row->widget->setGraphicsEffect(row->opacity);
        rows_.push_back(std::move(row));
    }
    // Moves only the widgets whose layout position differs. Example: rows_ [a, c, b] with layout
    // [a, b, c]: at 1, c is found at 2 and reinserted at 1, giving [a, c, b]; at 2, b is already
    // in place.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (listLayout_->indexOf(rows_[i]->widget) != static_cast<int>(i)) {
            listLayout_->removeWidget(rows_[i]->widget);
            listLayout_->insertWidget(static_cast<int>(i), rows_[i]->widget);
        }
    }
}

void MenuBarSettings::refreshRows() {
    const auto stored = extras();
    for (auto& row : rows_) {
        // The handle's accessible name includes its row's title, so each handle is told apart by
        // screen readers.
        row->handle->setAccessibleName(QStringLiteral("Reorder ") + qs(menuBarIndicatorTitle(row->id, stored)));
        if (row->picker) {
            // The fan row lists fan sources; both temperature rows list temperature sources from
            // the same snapshot.
            row->items = row->id == MenuBarOrderID::fanSpeed ? fanSourceItems(model_) : temperatureSourceItems(model_);
            std::vector<QString> titles;
            std::vector<QVariant> values;
            for (const auto& item : row->items) {
                titles.push_back(qs(item.title));
                values.push_back(QVariant::fromValue<qlonglong>(item.index));
            }
            const QVariant index = settings_.value(row->indexKey);
            // An unset index is looked up as -1. When no item matches, refreshCombo shows no
            // selection.
            const auto position = sourceItemPosition(row->items, index.isValid() ? index.toLongLong() : -1);
            refreshCombo(row->picker, titles, values,
                         position ? std::optional<int>(static_cast<int>(*position)) : std::nullopt);
            // Shown defaults to true when unset, matching the defaults table.
            const bool on = storedBinding<bool>(settings_, row->switchKey, true).get();
            {
                const QSignalBlocker blocker(row->toggle);
                row->toggle->setChecked(on);
            }
            // A reading that is switched off keeps its picker visible but disabled.
            row->picker->setEnabled(on);
            // The picker's width stays between the scaled 110 and 200, so at larger text sizes it
            // grows with its entries.
            row->picker->setMaximumWidth(scaledWidth(200, row->picker));
            row->picker->setMinimumWidth(scaledWidth(110, row->picker));
        }
        if (row->extra) row->extra->refresh();
    }
    // Applied again since rows may have been added, removed or moved.
    showDrag();
}

// The target comes from the order as currently stored, filled out with all known IDs; when
// indicatorMoveTarget yields no target, nothing is written.
void MenuBarSettings::moveIndicator(const std::string& id, int offset) {
    const auto ids = indicatorIDs();
    SettingsStoreBytes bytes(settings_, QString::fromLatin1(orderKey));
    MenuBarIndicatorOrder order(bytes);
    if (const auto target = indicatorMoveTarget(order.orderedIDs(ids), id, offset)) order.move(id, *target, ids);
}

// Called on every mouse move of an active drag; the translation is measured in list coordinates
// from where the press happened.
void MenuBarSettings::dragChanged(const std::string& id, QPointF translation) {
    dragging_ = id;
    dragTranslation_ = translation;
    showDrag();
}

// Row frames are taken before the drag state is cleared, and the drop location is in the same list
// coordinates as the row geometry.
void MenuBarSettings::dragEnded(const std::string& id, QPointF location) {
    std::map<std::string, IndicatorRect> frames;
    for (const auto& row : rows_) {
        const QRect g = row->widget->geometry();
        frames[row->id] = IndicatorRect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
    }
    const auto ids = indicatorIDs();
    dragging_.reset();
    dragTranslation_ = {};
    showDrag();
    const auto target = indicatorDropTarget(frames, ids, location.x(), location.y());
    // Dropping on the dragged row itself, or where no target is found, writes nothing.
    if (target && *target != id) {
        // The rows take their new places at once; a drop has nothing to
        // animate that the user has not just seen.
        SettingsStoreBytes bytes(settings_, QString::fromLatin1(orderKey));
        MenuBarIndicatorOrder(bytes).move(id, *target, ids);
    }
}

// The dragged row fades to 45% opacity; every other row has its effect off at full opacity.
void MenuBarSettings::showDrag() {
    Row* dragged = nullptr;
    for (auto& row : rows_) {
        const bool on = dragging_ == row->id;
        row->opacity->setOpacity(on ? 0.45 : 1.0);
        row->opacity->setEnabled(on);
        if (on) dragged = row.get();
    }
    // With no drag, or when the dragged ID has no row, the plate is hidden and nothing else
    // happens.
    if (!dragged) {
        dragLabel_->hide();
        return;
    }
    dragText_->setText(qs(menuBarIndicatorTitle(dragged->id, extras())));
    dragLabel_->adjustSize();
    const QRect g = dragged->widget->geometry();
    // Placed at the row's left edge plus the horizontal translation, vertically centered on the
    // row plus the vertical translation. Example: a row from y 40 to 63 has center y 51; a plate
    // 40 high with translation (5, -12.4) goes to x = left + 5, y = 51 - 20 - 12 = 19.
    const QPoint at(g.left() + static_cast<int>(std::lround(dragTranslation_.x())),
                    g.center().y() - dragLabel_->height() / 2 + static_cast<int>(std::lround(dragTranslation_.y())));
    dragLabel_->move(at);
    dragLabel_->show();
    dragLabel_->raise();
}

bool MenuBarSettings::eventFilter(QObject* watched, QEvent* event) {
    // Only moves and resizes during a drag matter, and only for the dragged row's widget.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && dragging_) {
        for (const auto& row : rows_)
            if (row->widget == watched && row->id == *dragging_) showDrag();
    }
    // The event is never consumed here; the base class handles it as usual.
    return SettingsTabPage::eventFilter(watched, event);
}

void MenuBarSettings::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    // The icon's side is derived from the body font at the current text size, so it follows text
    // size changes.
    const int side = static_cast<int>(SymbolCatalog::sideFor(fanFont(TextStyle::body, env)));
    add_->setIcon(QIcon(SymbolCatalog::pixmap("plus", side, foreground(FanDesign::ForegroundLevel::secondary, env),
                                              devicePixelRatioF())));
    add_->setIconSize(QSize(side, side));
    // Picker widths are rescaled, since the scaled bounds depend on the text size.
    for (const auto& row : rows_)
        if (row->picker) {
            row->picker->setMaximumWidth(scaledWidth(200, row->picker));
            row->picker->setMinimumWidth(scaledWidth(110, row->picker));
        }
    invalidateLayouts();
}

// A hidden tab ends any drag display, so no faded row or floating plate remains when it is shown
// again.
void MenuBarSettings::hideEvent(QHideEvent* event) {
    dragging_.reset();
    showDrag();
    SettingsTabPage::hideEvent(event);
}

// -------------------------------------------------------- IndicatorDragHandle

IndicatorDragHandle::IndicatorDragHandle(MenuBarSettings& tab, std::string id, QWidget* parent)
    : QWidget(parent), tab_(tab), id_(std::move(id)) {
    setToolTip(QStringLiteral("Drag to reorder"));
    setCursor(Qt::OpenHandCursor);
    // Reachable with the Tab key, so keyboard and assistive users can reach the move actions.
    setFocusPolicy(Qt::TabFocus);
    // The handle keeps its 16 by 24 size in any row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize IndicatorDragHandle::sizeHint() const { return {16, 24}; }

void IndicatorDragHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const double side = 14;
    const QPixmap symbol = SymbolCatalog::pixmap("line.3.horizontal", side,
                                                 foreground(FanDesign::ForegroundLevel::tertiary, env),
                                                 devicePixelRatioF());
    // The 14-pixel symbol is centered: on a 16 by 24 handle it is drawn at (1, 5).
    p.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2), symbol);
}

// Positions are mapped into list coordinates, so a translation stays correct even while the
// handle's own row moves.
QPointF IndicatorDragHandle::inList(QPointF local) const {
    return QPointF(mapTo(tab_.indicatorList(), local.toPoint()));
}

void IndicatorDragHandle::mousePressEvent(QMouseEvent* event) {
    // Buttons other than the left one are passed to the base class and start no drag.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressedAt_ = inList(event->position());
    dragging_ = false;
    setCursor(Qt::ClosedHandCursor);
}

void IndicatorDragHandle::mouseMoveEvent(QMouseEvent* event) {
    // Moves without a recorded press, such as hover or another button, are ignored.
    if (!pressedAt_) return;
    const QPointF translation = inList(event->position()) - *pressedAt_;
    // A drag starts only once the pointer has moved 3 pixels from the press: a move of (2, 2) is
    // about 2.83 and is ignored, while (3, 0) starts it. After that, every move is reported.
    if (!dragging_ && std::hypot(translation.x(), translation.y()) < 3) return;
    dragging_ = true;
    tab_.dragChanged(id_, translation);
}

void IndicatorDragHandle::mouseReleaseEvent(QMouseEvent* event) {
    // The open hand comes back on any release, even one that ends no drag.
    setCursor(Qt::OpenHandCursor);
    if (!pressedAt_) return;
    const QPointF location = inList(event->position());
    const bool dragged = dragging_;
    pressedAt_.reset();
    dragging_ = false;
    // A plain click without a drag leaves the order unchanged.
    if (dragged) tab_.dragEnded(id_, location);
}

// --------------------------------------------------------------- AlertSettings

QWidget* AlertSettings::limitRow(const QString& title, const QString& toggleKey, const QString& limitKey,
                                 QCheckBox*& toggle, QSlider*& slider, TextView*& label) {
    // Builds a column of a switch over a slider row with a value label, and adds a show function
    // that keeps all three in step with the stored limit and switch.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The switch defaults to true only for "showSpecificAreaAlerts", matching the defaults table;
    // flipping it refreshes the page so the slider row is enabled or dimmed.
    toggle = boundToggle(title, settings_, toggleKey, toggleKey == QLatin1String("showSpecificAreaAlerts"), shows_,
                         [this] { refresh(); });
    slider = new QSlider(Qt::Horizontal);
    // One step per arrow key and five per page step.
    slider->setRange(alertSliderMinimum, alertSliderMaximum);
    slider->setSingleStep(1);
    slider->setPageStep(5);
    slider->setAccessibleName(title);
    label = new TextView(QString(), TextStyle::body);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTruncates(false);
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    rowLayout->addWidget(slider, 1);
    rowLayout->addWidget(label);
    // The object name marks the slider row.
    row->setObjectName(QStringLiteral("limitControls"));
    column->addWidget(toggle);
    column->addWidget(row);
    QSlider* s = slider;
    // Every value change is stored and the page refreshed; the show function sets the slider with
    // signals blocked, so a refresh does not write back.
    connect(slider, &QSlider::valueChanged, this, [this, limitKey](int value) {
        settings_.setValue(limitKey, QVariant::fromValue<qlonglong>(value));
        refresh();
    });
    shows_.push_back([this, s, limitKey, label, row, toggleKey] {
        const QVariant stored = settings_.value(limitKey);
        // An unset limit counts as 100, matching the defaults table.
        const qlonglong limit = stored.isValid() ? stored.toLongLong() : 100;
        // The slider is left alone while the user holds it, so a refresh does not fight the drag.
        if (!s->isSliderDown()) {
            const QSignalBlocker blocker(s);
            // A stored limit outside the slider's range shows at the nearer end of the slider,
            // while the label still shows the stored value.
            s->setValue(static_cast<int>(std::clamp<qlonglong>(limit, alertSliderMinimum, alertSliderMaximum)));
        }
        const QVariant unit = settings_.value(QStringLiteral("tempUnit"));
        // A stored unit of 1 means Fahrenheit; anything else, including unset, means Celsius.
        label->setText(qs(alertLimitLabel(limit, unit.isValid() && unit.toInt() == 1 ? TempUnit::fahrenheit
                                                                                       : TempUnit::celsius)));
        // The label is fixed at no less than the scaled 44 pixels or its text's width, whichever
        // is larger, so small changes in the number do not resize the slider.
        label->setFixedWidth(std::max(scaledWidth(44, label), label->sizeHint().width()));
        const bool on = storedBinding<bool>(settings_, toggleKey, false).get();
        // When the switch is off the slider row is disabled and the label drawn in the tertiary
        // color.
        row->setEnabled(on);
        label->setColor(zel::foregroundRole(on ? FanDesign::ForegroundLevel::primary : FanDesign::ForegroundLevel::tertiary));
    });
    return box;
}

// Builds three cards (alert conditions, delivery and email settings); the email card is shown only
// while email delivery is on.
AlertSettings::AlertSettings(SettingsStore& settings, AlertsHost& host, QWidget* parent)
    : SettingsTabPage(parent), settings_(settings), host_(host) {
    auto* when = addSection(QStringLiteral("Alert me when"));
    when->rows()->addWidget(limitRow(QStringLiteral("Any sensor is above"), QStringLiteral("showSpecificAreaAlerts"),
                                     QStringLiteral("limitForSpecificArea"), anySensor_, anyLimit_, anyLabel_));
    when->rows()->addWidget(limitRow(QStringLiteral("Highest CPU core is above"), QStringLiteral("showHighestCPUAlerts"),
                                     QStringLiteral("limitForHighestCPU"), cpu_, cpuLimit_, cpuLabel_));
    // Rule alerts default to off; shutdown and battery alerts default to on. Refresh hides the
    // rule and battery switches on machines without fans or an internal battery.
    rules_ = boundToggle(QStringLiteral("A rule starts or stops boosting fans"), settings_,
                         QStringLiteral("showAutoBoostAlerts"), false, shows_);
    shutdown_ = boundToggle(QStringLiteral("The last shutdown was abnormal"), settings_,
                            QStringLiteral("showLastShutdownAlerts"), true, shows_);
    battery_ = boundToggle(QStringLiteral("Battery health needs attention"), settings_,
                           QStringLiteral("showBatteryHealthAlerts"), true, shows_);
    when->rows()->addWidget(rules_);
    when->rows()->addWidget(shutdown_);
    when->rows()->addWidget(battery_);
    when->rows()->addWidget(secondaryText(qs(AlertsTabText::note)));

    auto* deliver = addSection(QStringLiteral("Deliver with"));
    // Turning notifications on or off asks the host to request permission if needed, then
    // refreshes to show any permission note.
    notifications_ = boundToggle(QStringLiteral("Notification Center"), settings_,
                                 QStringLiteral("useLocalNotifications"), true, shows_, [this] {
                                     host_.requestAuthorizationIfNeeded();
                                     refresh();
                                 });
    permission_ = new TextView(QString(), TextStyle::caption);
    permission_->setColor(orangeRole());
    permission_->setLineLimit(0);
    permission_->setContentsMargins(26, 0, 0, 0);
    playSound_ = boundToggle(QStringLiteral("Play sound"), settings_, QStringLiteral("playSoundForNotifications"),
                             false, shows_);
    // Choosing a sound stores its name and plays it once as a preview.
    sound_ = new QComboBox;
    sound_->setAccessibleName(QStringLiteral("Sound"));
    connect(sound_, &QComboBox::activated, this, [this](int i) {
        const QString name = sound_->itemText(i);
        settings_.setValue(QStringLiteral("soundForNotifications"), name);
        host_.playSound(name.toStdString());
    });
    email_ = boundToggle(QStringLiteral("Email"), settings_, QStringLiteral("useEmailNotifications"), false, shows_,
                         [this] { refresh(); });
    deliver->rows()->addWidget(notifications_);
    deliver->rows()->addWidget(permission_);
    deliver->rows()->addWidget(hbox({playSound_, sound_}, 8, true));
    deliver->rows()->addWidget(email_);

    // Mail: the texts are written when editing ends; the password goes to
    // the secret store at every change and nowhere else.
    auto* mail = addSection(QStringLiteral("Email"));
    emailSection_ = mail;
    // Each text field is bound to its key with an empty default; its show function goes into
    // shows_ with the rest.
    auto field = [this](const QString& key, const QString& placeholder, const QString& name) {
        auto* edit = new QLineEdit;
        edit->setPlaceholderText(placeholder);
        edit->setAccessibleName(name);
        shows_.push_back(bindText(edit, storedBinding<QString>(settings_, key, QString())));
        return edit;
    };
    auto* grid = mail->rows();
    sendTo_ = field(QStringLiteral("emailSendTo"), QStringLiteral("you@example.com"), QStringLiteral("Send to"));
    server_ = field(QStringLiteral("emailOutgoingServer"), QStringLiteral("smtp.example.com"),
                    QStringLiteral("SMTP server"));
    // The port is stored as text, like the other fields.
    port_ = field(QStringLiteral("emailSMTPPort"), QStringLiteral("587"), QStringLiteral("Port"));
    security_ = new QComboBox;
    security_->setAccessibleName(QStringLiteral("Security"));
    // Each security choice carries its stored value as item data, so refresh can find it by value.
    for (const auto& [value, title] : emailSecurityChoices())
        security_->addItem(qs(title), QVariant::fromValue<qlonglong>(value));
    connect(security_, &QComboBox::activated, this, [this](int i) {
        settings_.setValue(QStringLiteral("emailSMTPEncryptionType"), security_->itemData(i));
    });
    signIn_ = boundToggle(QStringLiteral("Sign in to the server"), settings_, QStringLiteral("emailUseAuthentication"),
                          true, shows_);
    username_ = field(QStringLiteral("emailUsername"), QString(), QStringLiteral("Username"));
    // The password is not bound to a settings key: it is loaded from the host once, and signals
    // are blocked so loading it does not write it straight back.
    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    password_->setAccessibleName(QStringLiteral("Password"));
    {
        const QSignalBlocker blocker(password_);
        password_->setText(QString::fromStdString(host_.password().value_or(std::string())));
    }
    connect(password_, &QLineEdit::textChanged, this,
            [this](const QString& text) { (void)host_.setPassword(text.toStdString()); });
    // One column of titles, sized by the longest at the current text size.
    auto* form = new QWidget;
    auto* fields = new QGridLayout(form);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(8);
    auto title = [](const QString& text) {
        auto* label = new TextView(text, TextStyle::body);
        label->setLineLimit(1);
        label->setTruncates(false);
        return label;
    };
    fields->addWidget(title(QStringLiteral("Send to")), 0, 0);
    fields->addWidget(sendTo_, 0, 1, 1, 3);
    fields->addWidget(title(QStringLiteral("SMTP server")), 1, 0);
    fields->addWidget(server_, 1, 1, 1, 3);
    fields->addWidget(title(QStringLiteral("Port")), 2, 0);
    fields->addWidget(port_, 2, 1);
    fields->addWidget(title(QStringLiteral("Security")), 2, 2);
    fields->addWidget(security_, 2, 3);
    fields->addWidget(signIn_, 3, 0, 1, 4);
    fields->addWidget(title(QStringLiteral("Username")), 4, 0);
    fields->addWidget(username_, 4, 1, 1, 3);
    fields->addWidget(title(QStringLiteral("Password")), 5, 0);
    fields->addWidget(password_, 5, 1, 1, 3);
    // Only the field column stretches, so the title column stays as wide as its longest title.
    fields->setColumnStretch(1, 1);
    security_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    grid->addWidget(form);
    result_ = secondaryText(QString());
    progress_ = new QProgressBar;
    // A range of 0 to 0 makes the bar show a busy indicator rather than a fraction.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 8);
    test_ = new QPushButton(QStringLiteral("Send Test Email"));
    test_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Sends through sendTest, which ignores clicks while a test is already being sent.
    connect(test_, &QPushButton::clicked, this, [this] { sendTest(); });
    auto* testRow = new QWidget;
    auto* testLayout = new QHBoxLayout(testRow);
    testLayout->setContentsMargins(0, 0, 0, 0);
    testLayout->setSpacing(8);
    testLayout->addWidget(result_, 1);
    testLayout->addWidget(progress_, 0, Qt::AlignVCenter);
    testLayout->addWidget(test_, 0, Qt::AlignVCenter);
    grid->addWidget(testRow);
    column()->addStretch(1);

    // Any of these keys changing refreshes the page; the password key is not among them, since it
    // never passes through settings.
    for (const char* key : {"showSpecificAreaAlerts", "limitForSpecificArea", "showHighestCPUAlerts",
                            "limitForHighestCPU", "showAutoBoostAlerts", "showLastShutdownAlerts",
                            "showBatteryHealthAlerts", "useLocalNotifications", "playSoundForNotifications",
                            "soundForNotifications", "useEmailNotifications", "emailSendTo", "emailOutgoingServer",
                            "emailSMTPPort", "emailSMTPEncryptionType", "emailUseAuthentication", "emailUsername",
                            "tempUnit"})
        onSettingChanged(settings_, QString::fromLatin1(key), this, [this] { refresh(); });
    refresh();
}

// Runs every show function first, then the visibility and texts that depend on the host or on
// several keys at once.
void AlertSettings::refresh() {
    for (const auto& show : shows_) show();
    rules_->setVisible(host_.hasFans());
    battery_->setVisible(host_.hasInternalBattery());
    const bool notificationsOn = storedBinding<bool>(settings_, QStringLiteral("useLocalNotifications"), true).get();
    // A note exists only for some permission and switch combinations; without one the text is
    // cleared and hidden.
    const auto note = notificationPermissionNote(host_.notificationPermission(), notificationsOn);
    permission_->setText(note ? qs(*note) : QString());
    permission_->setVisible(note.has_value());

    // The sound names serve as both titles and data, so a selection maps straight to the stored
    // name.
    std::vector<QString> names;
    std::vector<QVariant> values;
    for (const auto& name : host_.soundNames()) {
        names.push_back(qs(name));
        values.push_back(qs(name));
    }
    const QString stored = storedBinding<QString>(settings_, QStringLiteral("soundForNotifications"),
                                                  QStringLiteral("Basso")).get();
    // If the stored name is not among the host's sounds, the box shows no selection.
    const auto at = std::find(names.begin(), names.end(), stored);
    refreshCombo(sound_, names, values,
                 at == names.end() ? std::nullopt : std::optional<int>(static_cast<int>(at - names.begin())));
    sound_->setFixedWidth(scaledWidth(160, sound_));

    emailSection_->setVisible(storedBinding<bool>(settings_, QStringLiteral("useEmailNotifications"), false).get());
    if (!isOpen(security_)) {
        const QSignalBlocker blocker(security_);
        const QVariant v = settings_.value(QStringLiteral("emailSMTPEncryptionType"));
        // An unset type counts as 2, matching the defaults table; a value with no matching item
        // makes findData return -1, which clears the selection.
        security_->setCurrentIndex(security_->findData(QVariant::fromValue<qlonglong>(v.isValid() ? v.toLongLong() : 2)));
    }
    // Long addresses show from their start unless the user is in the field.
    for (QLineEdit* field : {sendTo_, server_, username_})
        if (!field->hasFocus()) field->setCursorPosition(0);
    // Kept in place while empty, so the button stays at the trailing edge.
    result_->setText(testResult_ ? qs(*testResult_) : QString());
    // While sending, the busy bar shows and the button is disabled.
    progress_->setVisible(sending_);
    test_->setEnabled(!sending_);
    invalidateLayouts();
}

// Returns at once while a test is already being sent.
void AlertSettings::sendTest() {
    if (sending_) return;
    // A field still being edited counts with what it shows.
    if (auto* editing = qobject_cast<QLineEdit*>(focusWidget()); editing && editing != password_)
        Q_EMIT editing->editingFinished();
    sending_ = true;
    refresh();
    // A guarded pointer makes a reply that arrives after the tab is destroyed do nothing.
    QPointer<AlertSettings> self(this);
    host_.sendTestEmail(testEmailSubject(), std::string(AlertsTabText::testBody),
                        [self](std::optional<std::string> error) {
                            if (!self) return;
                            self->sending_ = false;
                            const QString sendTo =
                                storedBinding<QString>(self->settings_, QStringLiteral("emailSendTo"), QString()).get();
                            // The result text names the send-to address as stored when the reply
                            // arrives.
                            self->testResult_ = testEmailResult(error, sendTo.toStdString());
                            self->refresh();
                        });
}

// ------------------------------------------------------------- LoggingSettings

LoggingSettings::LoggingSettings(SettingsStore& settings, LoggingHost& host, QWidget* parent)
    : SettingsTabPage(parent), settings_(settings), host_(host) {
    // Each logging switch is registered in toggles_ under its key, and a user's change
    // reconfigures logging through changed().
    auto makeToggle = [this](const QString& title, const QString& key, bool fallback) {
        auto* box = boundToggle(title, settings_, key, fallback, shows_, [this] { changed(); });
        toggles_[key] = box;
        return box;
    };
    auto* top = addSection();
    record_ = makeToggle(QStringLiteral("Record readings to a CSV file"), QStringLiteral("logToFile"), false);
    top->rows()->addWidget(record_);

    auto* file = addSection(QStringLiteral("File"));
    fileSection_ = file;
    // The location shows on one line, elided in the middle so both the folder's start and the file
    // name stay visible; the tooltip holds the full path.
    location_ = secondaryText(QString(), TextStyle::body);
    location_->setLineLimit(1);
    location_->setElideMode(Qt::ElideMiddle);
    auto* locationTitle = new TextView(QStringLiteral("Location"), TextStyle::body);
    auto* locationRow = new QWidget;
    auto* locationLayout = new QHBoxLayout(locationRow);
    locationLayout->setContentsMargins(0, 0, 0, 0);
    locationLayout->setSpacing(12);
    locationLayout->addWidget(locationTitle);
    fileTitles_.push_back(locationTitle);
    locationLayout->addWidget(location_, 1);
    file->rows()->addWidget(locationRow);
    choose_ = new QPushButton(QStringLiteral("Choose Folder…"));
    reveal_ = new QPushButton(QStringLiteral("Show in Finder"));
    open_ = new QPushButton(QStringLiteral("Open"));
    auto* buttons = hbox({choose_, reveal_, open_}, 8);
    // The stretch after the buttons keeps them at the leading edge.
    static_cast<QHBoxLayout*>(buttons->layout())->addStretch(1);
    file->rows()->addWidget(buttons);
    newFile_ = new QComboBox;
    newFile_->setAccessibleName(QStringLiteral("Start a new file"));
    for (const auto& [value, title] : newLogFileChoices())
        newFile_->addItem(qs(title), QVariant::fromValue<qlonglong>(value));
    auto* newFileTitle = new TextView(QStringLiteral("Start a new file"), TextStyle::body);
    fileTitles_.push_back(newFileTitle);
    file->rows()->addWidget(hbox({newFileTitle, newFile_}, 8, true));
    file->rows()->addWidget(
        makeToggle(QStringLiteral("ISO dates in daily file names"), QStringLiteral("useISO8601DatesForLogs"), true));

    auto* columns = addSection(QStringLiteral("Columns"));
    columnsSection_ = columns;
    columns->rows()->addWidget(makeToggle(QStringLiteral("Temperatures"), QStringLiteral("logTemperatures"), true));
    columns->rows()->addWidget(makeToggle(QStringLiteral("Fan speeds"), QStringLiteral("logFanSpeeds"), true));
    columns->rows()->addWidget(makeToggle(QStringLiteral("Diagnostics"), QStringLiteral("logDiagnostics"), true));
    columns->rows()->addWidget(makeToggle(QStringLiteral("Alerts"), QStringLiteral("logAlerts"), true));
    column()->addStretch(1);

    // Choosing the mode already stored does nothing, so logging is not set up again for an
    // unchanged choice.
    connect(newFile_, &QComboBox::activated, this, [this](int i) {
        const QVariant value = newFile_->itemData(i);
        const QVariant before = settings_.value(QStringLiteral("startNewLogFileMode"));
        if (before.isValid() && before.toLongLong() == value.toLongLong()) return;
        settings_.setValue(QStringLiteral("startNewLogFileMode"), value);
        changed();
    });
    connect(choose_, &QPushButton::clicked, this, [this] {
        // A cancelled dialog returns no folder and changes nothing; choosing the folder already
        // stored also changes nothing.
        const auto folder = host_.chooseFolder();
        if (!folder) return;
        const QString path = QString::fromStdString(folder->string());
        const QVariant before = settings_.value(QStringLiteral("logFileFolderPath"));
        if (before.isValid() && before.toString() == path) return;
        settings_.setValue(QStringLiteral("logFileFolderPath"), path);
        changed();
    });
    connect(reveal_, &QPushButton::clicked, this, [this] { host_.reveal(); });
    connect(open_, &QPushButton::clicked, this, [this] { host_.open(); });
    // Changes to any logging switch or to the new-file mode refresh the page; the folder path is
    // not among these keys.
    for (const auto key : loggingSwitchKeys)
        onSettingChanged(settings_, qs(key), this, [this] { refresh(); });
    onSettingChanged(settings_, QStringLiteral("startNewLogFileMode"), this, [this] { refresh(); });
    refresh();
}

// Returns null for a key that has no switch on this page.
QCheckBox* LoggingSettings::toggle(const QString& key) const {
    const auto found = toggles_.find(key);
    return found == toggles_.end() ? nullptr : found->second;
}

// The host sets up logging again with the stored settings before the page shows them.
void LoggingSettings::changed() {
    host_.setupLogging();
    refresh();
}

void LoggingSettings::refresh() {
    for (const auto& show : shows_) show();
    // With logging off, the file and columns cards are disabled, though their switches keep their
    // stored values.
    const bool on = storedBinding<bool>(settings_, QStringLiteral("logToFile"), false).get();
    fileSection_->setEnabled(on);
    columnsSection_->setEnabled(on);
    // Our texts draw themselves, so they dim with their section here.
    for (TextView* title : fileTitles_)
        title->setColor(zel::foregroundRole(on ? FanDesign::ForegroundLevel::primary : FanDesign::ForegroundLevel::tertiary));
    location_->setColor(
        zel::foregroundRole(on ? FanDesign::ForegroundLevel::secondary : FanDesign::ForegroundLevel::tertiary));
    if (!isOpen(newFile_)) {
        const QSignalBlocker blocker(newFile_);
        const QVariant v = settings_.value(QStringLiteral("startNewLogFileMode"));
        // An unset mode counts as 1, matching the defaults table; a value with no item clears the
        // selection.
        newFile_->setCurrentIndex(newFile_->findData(QVariant::fromValue<qlonglong>(v.isValid() ? v.toLongLong() : 1)));
    }
    // The location text and tooltip come from the host's current file; without one the tooltip is
    // empty.
    const auto current = host_.currentFile();
    location_->setText(qs(loggingLocationText(current)));
    location_->setToolTip(current ? qs(current->string()) : QString());
    invalidateLayouts();
}

// ------------------------------------------------------------ QtDesktopActions

void QtDesktopActions::reveal(const std::filesystem::path& file) {
    // A file manager that offers the freedesktop interface shows the folder
    // with the file selected; any other opens the folder.
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    // The registration check waits for the bus's reply before choosing a path.
    QDBusConnection bus = sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        // ShowItems takes a list of file URIs and a startup ID, left empty here; the call is sent
        // without waiting for a reply.
        call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString()} << QString();
        bus.asyncCall(call);
        return;
    }
    // The fallback opens the parent folder with the desktop's default handler.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

void QtDesktopActions::open(const std::filesystem::path& file) {
    // Opens the file with the desktop's default application for its type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

std::optional<std::filesystem::path> QtDesktopActions::chooseFolder() {
    // An empty result means the dialog was cancelled, which yields no path.
    const QString folder = QFileDialog::getExistingDirectory(nullptr, QString(), QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return std::nullopt;
    return std::filesystem::path(folder.toStdString());
}

void QtDesktopActions::playSound(const std::string& name) {
    // The sound theme's player takes the name as an argument, never as
    // shell text; without the player nothing plays.
    QProcess::startDetached(QStringLiteral("canberra-gtk-play"), {QStringLiteral("-i"), QString::fromStdString(name)});
}

// Reports allowed only when the session bus is reachable and the notification service is
// registered; a failed query or a missing service reports unavailable.
NotificationPermission freedesktopNotificationPermission() {
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected() || !bus.interface()) return NotificationPermission::unavailable;
    const auto registered = bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"));
    return registered.isValid() && registered.value() ? NotificationPermission::allowed
                                                      : NotificationPermission::unavailable;
}

// The default for each key used in this file. Several fallbacks in the pages match these: both
// alert limits at 100, encryption type 2, new-file mode 1. A temperature unit of 0 reads as
// Celsius, since only 1 means Fahrenheit.
std::map<QString, QVariant> settingsTabDefaults() {
    return {
        {QStringLiteral("showAppIcon"), false},
        {QStringLiteral("showTempInMenuBar"), true},
        {QStringLiteral("showTemp2InMenuBar"), true},
        {QStringLiteral("showFanInMenuBar"), true},
        {QStringLiteral("menuBarTempSensorIndex"), 1},
        {QStringLiteral("menuBarTemp2SensorIndex"), 3},
        {QStringLiteral("menuBarFanSensorIndex"), 0},
        {QStringLiteral("useShorterTitles"), false},
        {QStringLiteral("menuBarTwoRows"), false},
        {QStringLiteral("menuBarExtraIndicatorsJSON"), QByteArray()},
        {QStringLiteral("menuBarIndicatorOrderJSON"), QByteArray()},
        {QStringLiteral("turnOffFanControlForSleep"), true},
        {QStringLiteral("useManualInsteadOfMax"), false},
        {QStringLiteral("useAutoBoostInsteadOfAutoMax"), false},
        {QStringLiteral("useLocalNotifications"), true},
        {QStringLiteral("useEmailNotifications"), false},
        {QStringLiteral("showSpecificAreaAlerts"), true},
        {QStringLiteral("limitForSpecificArea"), 100},
        {QStringLiteral("showHighestCPUAlerts"), false},
        {QStringLiteral("limitForHighestCPU"), 100},
        {QStringLiteral("showAutoBoostAlerts"), false},
        {QStringLiteral("showLastShutdownAlerts"), true},
        {QStringLiteral("showBatteryHealthAlerts"), true},
        {QStringLiteral("playSoundForNotifications"), false},
        {QStringLiteral("soundForNotifications"), QStringLiteral("Basso")},
        {QStringLiteral("emailSMTPEncryptionType"), 2},
        {QStringLiteral("emailUseAuthentication"), true},
        {QStringLiteral("emailAllowEmptyPassword"), false},
        {QStringLiteral("logToFile"), false},
        {QStringLiteral("logTemperatures"), true},
        {QStringLiteral("logFanSpeeds"), true},
        {QStringLiteral("logAlerts"), true},
        {QStringLiteral("logDiagnostics"), true},
        {QStringLiteral("useISO8601DatesForLogs"), true},
        {QStringLiteral("startNewLogFileMode"), 1},
        {QStringLiteral("tempUnit"), 0},
    };
}

}  // namespace zel
