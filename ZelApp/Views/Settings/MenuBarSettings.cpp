/*
 * Builds the menu bar settings tab: a live preview of the tray readout, the single-row or two-row
 * layout choice, the ordered list of visible indicators with their sources and switches, and the
 * units switch. Controls write straight to the settings store, and the constructor subscribes
 * refresh() to each key involved. A write therefore comes back as a refresh that reloads the
 * snapshot, rebuilds the row list in the stored order while keeping the widgets of rows that
 * remain, and re-reads every picker and switch. Reordering goes through IndicatorDragHandle:
 * Alt+Up/Down and the accessible actions call moveIndicator, while a mouse drag reports
 * dragChanged as it moves and dragEnded on release. The tab draws a faded row, a floating title
 * plate and an insertion line from that drag state; a drop or move only writes the order, and the
 * refresh that follows puts the rows in place.
 */
#include "ZelApp/Views/Settings/MenuBarSettings.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/Settings/MenuBarIndicatorRow.h"
#include "ZelApp/Views/Settings/Model/SettingsTabsModel.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

using namespace settingsTab;

// ------------------------------------------------------------ MenuBarSettings

namespace {


// What assistive technologies see of a handle: a button named after its
// row, with the two moves as named actions.
class HandleAccessible : public QAccessibleWidget {
public:
    // Exposed with the Button role, so a screen reader announces the handle as a button that
    // carries the two move actions.
    explicit HandleAccessible(IndicatorDragHandle* handle) : QAccessibleWidget(handle, QAccessible::Button) {}
    static QString up() { return QStringLiteral("Move up"); }
    static QString down() { return QStringLiteral("Move down"); }
    QStringList actionNames() const override { return QStringList{up(), down()}; }
    // Any other action name is ignored; "Move up" moves by -1 and "Move down" by +1, the same call
    // the Alt+arrow keys make.
    void doAction(const QString& name) override {
        auto* handle = static_cast<IndicatorDragHandle*>(widget());
        if (name == up() || name == down()) handle->tab().moveIndicator(handle->id(), name == up() ? -1 : 1);
    }
};

// Registered in the constructor through addViewAccessibleFactory; it answers null for any object
// that is not a drag handle.
QAccessibleInterface* handleAccessibleFactory(const QString&, QObject* object) {
    if (auto* handle = qobject_cast<IndicatorDragHandle*>(object)) return new HandleAccessible(handle);
    return nullptr;
}

// A capsule filled with one colour of the environment: behind the live
// preview, and the line where a dragged row would land.
class Capsule : public QWidget {
public:
    explicit Capsule(std::function<QColor(const ViewEnvironment&)> fill, QWidget* parent = nullptr)
        : QWidget(parent), fill_(std::move(fill)) {}

protected:
    // The rect is inset half a pixel and the corner radius is half its height, so the ends are
    // full half-circles: a 3 px insertion line becomes a 2 px rect with radius 1.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        // The fill is resolved from the environment on every paint, so the colour follows
        // appearance changes without the widget being rebuilt.
        p.setBrush(fill_(ViewEnvironment::of(this)));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

private:
    std::function<QColor(const ViewEnvironment&)> fill_;
};

// The floating title of a dragged row, on a material-like rounded plate.
class DragPlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Window colour at 92% opacity with a 1 px quaternary border and an 8 px corner radius, so
    // rows under the dragged title still show faintly.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewEnvironment env = ViewEnvironment::of(this);
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.92);
        p.setBrush(fill);
        p.setPen(QPen(foreground(FanDesign::ForegroundLevel::quaternary, env), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

}  // namespace

// One entry per indicator id in rows_. Built-in readings set picker, toggle, items, both keys,
// title and slot; extra indicators set extra instead; an extra whose indicator can no longer be
// found in the store has only its handle.
struct MenuBarSettings::Row {
    std::string id;
    QWidget* widget = nullptr;
    IndicatorDragHandle* handle = nullptr;
    // Fades the row while it is dragged; it stays disabled otherwise, so resting rows are painted
    // without the effect.
    QGraphicsOpacityEffect* opacity = nullptr;
    // A built-in reading.
    FanPopUpButton* picker = nullptr;
    FormToggle* toggle = nullptr;
    // The sources last given to the picker; picker position i stands for items[i], and refreshRows
    // rebuilds both together.
    std::vector<SourceItem> items;
    QString switchKey, indexKey;
    // An extra indicator.
    MenuBarIndicatorRow* extra = nullptr;
    TextView* title = nullptr;
    QWidget* slot = nullptr;
    // The built-in row's own layout; rows that hold an extra indicator are stacked through that
    // widget's rowLayout instead.
    AdaptiveRowLayout* line = nullptr;
};

MenuBarSettings::MenuBarSettings(SettingsStore& settings, Snapshot snapshot, std::function<bool()> updateAvailable,
                                 QWidget* parent)
    : SettingsTabPage(parent), settings_(settings), snapshot_(std::move(snapshot)),
      updateAvailable_(std::move(updateAvailable)) {
    using namespace MenuBarTabText;
    addViewAccessibleFactory(handleAccessibleFactory);
    // Without a snapshot callback the tab works on an empty snapshot, which means no fans and so
    // no fan-speed row or menu entry.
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
    textColumn->addWidget(secondaryText(qs(trayPreviewNote)));
    preview_ = new MenuBarReadoutView;
    // The preview sits on a quaternary capsule inside a scroll area with both bars off and no
    // widget resizing, so the capsule keeps its natural size and is cut at 280 px instead of
    // stretching the row.
    preview_->setTraySquare(trayPreviewSide);
    auto* capsule = new Capsule(
        [](const ViewEnvironment& env) { return foreground(FanDesign::ForegroundLevel::quaternary, env); });
    auto* capsuleLayout = new QHBoxLayout(capsule);
    capsuleLayout->setContentsMargins(12, 8, 12, 8);
    capsuleLayout->addWidget(preview_);
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setWidget(capsule);
    scroller->setWidgetResizable(false);
    scroller->setAutoFillBackground(false);
    capsule->setAutoFillBackground(false);
    // As tall as the plate around the square, so the plate shows whole.
    scroller->setFixedHeight(capsule->sizeHint().height());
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
    // Clicks write menuBarTwoRows; the checked state is set only in refresh, with signals blocked
    // there so that showing the value does not write it back.
    layout_ = new FanSegmentedControl({QStringLiteral("Single row"), QStringLiteral("Two rows")});
    singleRow_ = layout_->segment(0);
    twoRows_ = layout_->segment(1);
    layout_->setAccessibleName(QStringLiteral("Layout"));
    layoutSection->rows()->addWidget(formTitledRow(QStringLiteral("Layout"), layout_));
    // Kept so refresh can show this footer only while the two-row layout is chosen.
    twoRowsFooter_ = addFooter(qs(MenuBarTabText::twoRowsFooter));
    addFooter(qs(MenuBarTabText::trayLayoutNote));
    connect(singleRow_, &QAbstractButton::clicked, this,
            [this] { settings_.setValue(key(settingsKey::menuBarTwoRows), false); });
    connect(twoRows_, &QAbstractButton::clicked, this,
            [this] { settings_.setValue(key(settingsKey::menuBarTwoRows), true); });

    // Visible items: a header with the add menu, the logo, the rows.
    column()->addSpacing(12);
    auto* header = new TextView(QStringLiteral("Visible items"), TextStyle::footnote);
    header->setStyle(TextStyle::footnote, QFont::DemiBold);
    header->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    header->setLineLimit(1);
    header->setTruncates(false);
    // The add menu: the kit's borderless "plus" that opens its menu under it.
    add_ = new FanIconButton("plus", FanDesign::accentPalette());
    add_->setAccessibleName(QStringLiteral("Add indicator"));
    add_->setToolTip(QStringLiteral("Add a temperature or fan-speed indicator"));
    add_->setCursor(Qt::PointingHandCursor);
    // Parented to the button, so the menu is destroyed with it.
    addMenu_ = new QMenu(add_);
    auto* addTemperature = addMenu_->addAction(QStringLiteral("Temperature"));
    auto* addFan = addMenu_->addAction(QStringLiteral("Fan speed (RPM)"));
    // The object name lets refresh find this action and hide it when the snapshot has no fans.
    addFan->setObjectName(QStringLiteral("addFanSpeed"));
    connect(add_, &QAbstractButton::clicked, addMenu_,
            [this] { popUpMenu(addMenu_, add_); });
    // Each add writes the indicator JSON through a short-lived SettingsStoreBytes; the
    // settings-change subscription then refreshes the tab, which builds the new row.
    connect(addTemperature, &QAction::triggered, this, [this] {
        SettingsStoreBytes bytes(settings_, key(settingsKey::menuBarExtraIndicatorsJSON));
        MenuBarExtraIndicators(bytes).add(MenuBarIndicator::Kind::temperature);
    });
    connect(addFan, &QAction::triggered, this, [this] {
        SettingsStoreBytes bytes(settings_, key(settingsKey::menuBarExtraIndicatorsJSON));
        MenuBarExtraIndicators(bytes).add(MenuBarIndicator::Kind::fanSpeed);
    });
    auto* headerRow = formRow(header, add_);
    headerRow->layout()->setContentsMargins(4, 0, 0, 0);
    column()->addWidget(headerRow);
    auto* items = new FormSection;
    items->rows()->setAlignment(Qt::Alignment());
    // Collects the callbacks that re-read bound toggles from the store; kept in shows_ and run on
    // every refresh.
    std::vector<std::function<void()>> shows;
    logo_ = boundToggle(QString(), settings_, key(settingsKey::showAppIcon), false, shows);
    logo_->setAccessibleName(QStringLiteral("Logo"));
    logoRow_ = formRow(new TextView(QStringLiteral("Logo"), TextStyle::body), logo_);
    items->rows()->addWidget(logoRow_);
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(8);
    items->rows()->addWidget(list_);
    column()->addWidget(items);
    addFooter(qs(itemsFooter));
    addFooter(qs(itemsKeysNote));
    addFooter(qs(trayItemsNote));

    // Units.
    auto* unitsSection = addSection();
    units_ = new FormToggle;
    units_->setAccessibleName(QStringLiteral("Show units"));
    // The stored flag is "shorter titles", the opposite of "show units", so the binding negates
    // both on reading and on writing: switch on means useShorterTitles false.
    const auto shorter = storedBinding<bool>(settings_, key(settingsKey::useShorterTitles), false);
    shows.push_back(bindToggle(units_, shorter.map<bool>([](const bool& v) { return !v; },
                                                         [](const bool& v) { return !v; })));
    unitsSection->rows()->addWidget(formTitledRow(QStringLiteral("Show units"), units_));
    addFooter(qs(unitsFooter));
    logoNote_ = addFooter(qs(MenuBarTabText::logoNote));
    column()->addStretch(1);
    shows_ = std::move(shows);

    // The plate and the insertion line are children of list_ outside its layout, so they float
    // over the rows at positions showDrag sets; both let the mouse through so the drag keeps
    // working under them.
    dragLabel_ = new DragPlate(list_);
    auto* plate = new QHBoxLayout(dragLabel_);
    plate->setContentsMargins(8, 8, 8, 8);
    dragText_ = new TextView(QString(), TextStyle::callout);
    plate->addWidget(dragText_);
    dragLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dragLabel_->hide();
    // Where a dragged row would land: a short accent bar between two rows.
    insertionLine_ = new Capsule([](const ViewEnvironment& env) { return resolve(FanDesign::accentPalette(), env); },
                                 list_);
    insertionLine_->setObjectName(QStringLiteral("insertionLine"));
    insertionLine_->setAttribute(Qt::WA_TransparentForMouseEvents);
    insertionLine_->hide();

    // Any change to these keys refreshes the whole tab; tempUnit is included so the preview and
    // the source titles follow the unit.
    for (std::string_view name : {settingsKey::showAppIcon, settingsKey::showTempInMenuBar, settingsKey::showTemp2InMenuBar, settingsKey::showFanInMenuBar, settingsKey::menuBarTempSensorIndex, settingsKey::menuBarTemp2SensorIndex, settingsKey::menuBarFanSensorIndex, settingsKey::useShorterTitles, settingsKey::menuBarTwoRows, settingsKey::menuBarExtraIndicatorsJSON, settingsKey::menuBarIndicatorOrderJSON, settingsKey::tempUnit})
        onSettingChanged(settings_, key(name), this, [this] { refresh(); });
    // The first refresh builds the rows, which the constructor does not build itself.
    refresh();
}

MenuBarSettings::~MenuBarSettings() = default;

// Read from the store on every call, so callers always see the current list, with nothing cached
// between calls.
std::vector<MenuBarIndicator> MenuBarSettings::extras() const {
    SettingsStoreBytes bytes(settings_, key(settingsKey::menuBarExtraIndicatorsJSON));
    return MenuBarExtraIndicators(bytes).items();
}

// Every id that can have a row, given the fans and the stored extras, before the stored order is
// applied to it.
std::vector<std::string> MenuBarSettings::indicatorIDs() const {
    return menuBarIndicatorIDs(!model_.fans.empty(), extras());
}

std::vector<std::string> MenuBarSettings::rowIDs() const {
    std::vector<std::string> ids;
    for (const auto& row : rows_) ids.push_back(row->id);
    return ids;
}

// Linear lookups by id that answer nullptr when no row has that id; sourcePicker and readingToggle
// are also null for extra indicator rows.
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

FanPopUpButton* MenuBarSettings::sourcePicker(const std::string& id) const {
    for (const auto& row : rows_)
        if (row->id == id) return row->picker;
    return nullptr;
}

FormToggle* MenuBarSettings::readingToggle(const std::string& id) const {
    for (const auto& row : rows_)
        if (row->id == id) return row->toggle;
    return nullptr;
}

// The order matters: the snapshot is read first, the preview and the header controls follow, then
// rebuildRows sets which rows exist and in what order, and refreshRows fills them with current
// values.
void MenuBarSettings::refresh() {
    model_ = snapshot_ ? snapshot_() : MenuBarSnapshot{};
    const bool hasFans = !model_.fans.empty();
    const auto stored = extras();
    const auto readout = readoutSettings(settings_);
    SettingsStoreBytes orderBytes(settings_, key(settingsKey::menuBarIndicatorOrderJSON));
    const MenuBarIndicatorOrder order(orderBytes);
    preview_->setContent(makeMenuBarReadoutContent(readout, model_, stored, order,
                                                   updateAvailable_ && updateAvailable_()));
    // The scroll area does not resize its widget, so the preview and then its capsule must be
    // resized by hand to their new contents.
    preview_->adjustSize();
    if (auto* capsule = preview_->parentWidget()) capsule->adjustSize();
    {
        const QSignalBlocker a(singleRow_), b(twoRows_);
        singleRow_->setChecked(!readout.twoRows);
        twoRows_->setChecked(readout.twoRows);
    }
    twoRowsFooter_->setVisible(readout.twoRows);
    // Fan-speed indicators can only be added while the snapshot has at least one fan.
    for (QAction* action : addMenu_->actions())
        if (action->objectName() == QLatin1String("addFanSpeed")) action->setVisible(hasFans);
    for (const auto& show : shows_) show();
    logoNote_->setVisible(menuBarLogoNoteVisible(readout, hasFans, stored));
    rebuildRows(order.orderedIDs(menuBarIndicatorIDs(hasFans, stored)));
    refreshRows();
    invalidateLayouts();
}

void MenuBarSettings::rebuildRows(const std::vector<std::string>& ordered) {
    // Rows that stay keep their widgets (an open list, the focus, a drag);
    // gone ones are removed after the event that removed them.
    std::vector<std::unique_ptr<Row>> kept;
    for (auto& row : rows_) {
        if (std::find(ordered.begin(), ordered.end(), row->id) != ordered.end()) {
            kept.push_back(std::move(row));
        } else {
            listLayout_->removeWidget(row->widget);
            row->widget->hide();
            row->widget->deleteLater();
            // A drag on a row that is gone ends here, so showDrag looks for no row that no longer
            // exists.
            if (dragging_ == row->id) dragging_.reset();
        }
    }
    rows_.clear();
    for (const auto& id : ordered) {
        // The null check skips entries already moved into rows_, so each kept row is taken at most
        // once.
        auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& r) { return r && r->id == id; });
        if (found != kept.end()) {
            rows_.push_back(std::move(*found));
            continue;
        }
        auto row = std::make_unique<Row>();
        row->id = id;
        row->widget = new QWidget;
        // A row whose controls cannot fit side by side (large text, a narrow
        // window) puts its source picker on a line of its own under its
        // title, so every control stays within the window.
        auto* layout = new AdaptiveRowLayout(row->widget);
        row->line = layout;
        layout->setSpacing(8);
        row->handle = new IndicatorDragHandle(*this, id);
        // Gives group 1, the source picker, the indent of the handle plus spacing when it moves to
        // its own line: with a 16 px handle and 8 px spacing it starts 24 px in, under the title.
        layout->setGroupIndent(1, row->handle->sizeHint().width() + layout->spacing());
        // The three built-in readings share one shape and differ only in title, switch key and
        // sensor-index key; any other id is an extra indicator.
        if (id == MenuBarOrderID::temperature || id == MenuBarOrderID::secondTemperature ||
            id == MenuBarOrderID::fanSpeed) {
            const bool first = id == MenuBarOrderID::temperature, fan = id == MenuBarOrderID::fanSpeed;
            const QString title = fan ? QStringLiteral("Fan speed (RPM)")
                                      : first ? QStringLiteral("Temperature") : QStringLiteral("Second temperature");
            row->switchKey = fan ? key(settingsKey::showFanInMenuBar)
                                 : first ? key(settingsKey::showTempInMenuBar) : key(settingsKey::showTemp2InMenuBar);
            row->indexKey = fan ? key(settingsKey::menuBarFanSensorIndex)
                                : first ? key(settingsKey::menuBarTempSensorIndex)
                                        : key(settingsKey::menuBarTemp2SensorIndex);
            row->picker = new FanPopUpButton;
            row->picker->setAccessibleName(fan ? QStringLiteral("Fan speed source") : title + QStringLiteral(" source"));
            row->toggle = new FormToggle;
            row->toggle->setAccessibleName(title);
            // The trailing columns of the extra indicators' rows: source,
            // the empty slot of their remove button and the switch at the
            // card's edge; the title takes what is left and wraps.
            row->title = new TextView(title, TextStyle::body);
            row->slot = new QWidget;
            layout->addWidget(row->handle, AdaptiveRowLayout::Give::fixed, 0);
            row->title->setLineLimit(0);
            layout->addWidget(row->title, AdaptiveRowLayout::Give::wraps, 0);
            layout->addStretch(0);
            // The picker is the only group-1 widget, so it alone drops to its own line when the
            // row stacks; the empty slot keeps the switch in line with the extras' switches, which
            // sit after a remove button.
            layout->addWidget(row->picker, AdaptiveRowLayout::Give::fixed, 1);
            layout->addWidget(row->slot, AdaptiveRowLayout::Give::fixed, 0);
            layout->addWidget(row->toggle, AdaptiveRowLayout::Give::fixed, 0);
            // The lambdas capture the Row itself and read its items and keys at the moment of the
            // signal, so later refreshes are seen without reconnecting.
            Row* raw = row.get();
            // activated fires on a user choice only; a position outside items is ignored,
            // otherwise the sensor index of that item is stored as a qlonglong.
            connect(row->picker, &QComboBox::activated, this, [this, raw](int i) {
                if (i < 0 || i >= static_cast<int>(raw->items.size())) return;
                settings_.setValue(raw->indexKey, QVariant::fromValue<qlonglong>(raw->items[i].index));
            });
            connect(row->toggle, &QAbstractButton::toggled, this, [this, raw](bool on) { settings_.setValue(raw->switchKey, on); });
        } else {
            // Reads what is stored now; a row whose indicator has just gone
            // shows it as it was until the row is removed.
            const auto all = extras();
            const auto it = std::find_if(all.begin(), all.end(), [&](const MenuBarIndicator& i) { return i.orderID() == id; });
            if (it != all.end()) {
                // The getter re-reads the store on each call and finds the indicator by id,
                // falling back to this copy once the indicator is gone; the setter updates the
                // stored entry by value.
                const MenuBarIndicator initial = *it;
                SettingsStore* s = &settings_;
                Binding<MenuBarIndicator> binding(
                    [s, initial] {
                        SettingsStoreBytes bytes(*s, key(settingsKey::menuBarExtraIndicatorsJSON));
                        for (const auto& i : MenuBarExtraIndicators(bytes).items())
                            if (i.id == initial.id) return i;
                        return initial;
                    },
                    [s](const MenuBarIndicator& value) {
                        SettingsStoreBytes bytes(*s, key(settingsKey::menuBarExtraIndicatorsJSON));
                        MenuBarExtraIndicators(bytes).update(value);
                    });
                row->extra = new MenuBarIndicatorRow(
                    binding,
                    [s, uuid = initial.id] {
                        SettingsStoreBytes bytes(*s, key(settingsKey::menuBarExtraIndicatorsJSON));
                        MenuBarExtraIndicators(bytes).remove(uuid);
                    },
                    [this](MenuBarIndicator::Kind kind) { return menuBarIndicatorSources(kind, model_); });
                row->extra->setHandle(row->handle);
                layout->addWidget(row->extra, AdaptiveRowLayout::Give::fills, 0);
            } else {
                layout->addWidget(row->handle, AdaptiveRowLayout::Give::fixed, 0);
                layout->addStretch(0);
            }
        }
        // The tab watches the row's moves and resizes to keep the drag plate and line over a
        // dragged row as the layout shifts.
        row->widget->installEventFilter(this);
        // Every row gets an opacity effect, disabled until the row is dragged.
        row->opacity = new QGraphicsOpacityEffect(row->widget);
        row->opacity->setOpacity(1.0);
        row->opacity->setEnabled(false);
        row->widget->setGraphicsEffect(row->opacity);
        rows_.push_back(std::move(row));
    }
    // Every row in one form, so the pickers stay in one column.
    std::vector<AdaptiveRowLayout*> lines;
    for (const auto& row : rows_) lines.push_back(row->extra ? row->extra->rowLayout() : row->line);
    // Linking every row's layout makes them stack or unstack together, so one narrow row never
    // leaves the others out of line.
    AdaptiveRowLayout::stackTogether(lines);
    // Only misplaced widgets are moved. For a layout holding A, B, C and the order B, A, C: at i 0
    // B sits at 1 and is reinserted at 0, giving B, A, C, and no other row moves.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (listLayout_->indexOf(rows_[i]->widget) != static_cast<int>(i)) {
            listLayout_->removeWidget(rows_[i]->widget);
            listLayout_->insertWidget(static_cast<int>(i), rows_[i]->widget);
        }
    }
}

void MenuBarSettings::refreshRows() {
    const auto stored = extras();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto& row = rows_[i];
        // Set only when it changes: Qt tells every new name, and the tab is
        // refreshed at every sample.
        const QString name = QStringLiteral("Reorder ") + qs(menuBarIndicatorTitle(row->id, stored));
        if (row->handle->accessibleName() != name) row->handle->setAccessibleName(name);
        // Qt tells a new description: the handle that moved says its new place.
        const QString place = qs(indicatorHandleDescription(i + 1, rows_.size()));
        if (row->handle->accessibleDescription() != place) row->handle->setAccessibleDescription(place);
        if (row->picker) {
            // Sources are rebuilt from the latest snapshot on every refresh, since sensors and
            // fans can appear or vanish between samples.
            row->items = row->id == MenuBarOrderID::fanSpeed ? fanSourceItems(model_) : temperatureSourceItems(model_);
            std::vector<QString> titles;
            std::vector<QVariant> values;
            for (const auto& item : row->items) {
                titles.push_back(qs(item.title));
                values.push_back(QVariant::fromValue<qlonglong>(item.index));
            }
            // A missing stored index is looked up as -1; when the stored index matches none of the
            // items, the picker gets no position to select.
            const QVariant index = settings_.value(row->indexKey);
            const auto position = sourceItemPosition(row->items, index.isValid() ? index.toLongLong() : -1);
            row->picker->setItems(titles, values,
                         position ? std::optional<int>(static_cast<int>(*position)) : std::nullopt);
            // A built-in reading without a stored switch counts as on; its picker is usable only
            // while the reading is on.
            const bool on = storedBinding<bool>(settings_, row->switchKey, true).get();
            {
                // Blocked so that showing the stored value does not write it back through the
                // toggled connection.
                const QSignalBlocker blocker(row->toggle);
                row->toggle->setChecked(on);
            }
            row->picker->setEnabled(on);
        }
        if (row->extra) row->extra->refresh();
    }
    // Column widths are set again before showDrag re-places the overlay over rows that may have
    // changed.
    alignColumns();
    showDrag();
}

// Only built-in rows are sized here; the width of the source column and of the empty remove slot
// come from the environment, so they follow the text size.
void MenuBarSettings::alignColumns() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    const int slot = MenuBarIndicatorRow::removeSlotWidth(env);
    for (const auto& row : rows_) {
        if (!row->picker) continue;
        row->picker->setFixedWidth(MenuBarIndicatorRow::sourceColumnWidth(env));
        row->slot->setFixedWidth(slot);
    }
    // The logo's title lines up with the rows' titles; its switch stands
    // at the card's edge with every other switch.
    const int handle = IndicatorDragHandle(*this, {}).sizeHint().width() + listLayout_->spacing();
    logoRow_->layout()->setContentsMargins(handle, 0, 0, 0);
}

// The target is computed from the current stored order; when there is none (the top row moved up,
// say) nothing is written. A write triggers the refresh that moves the rows.
void MenuBarSettings::moveIndicator(const std::string& id, int offset) {
    const auto ids = indicatorIDs();
    SettingsStoreBytes bytes(settings_, key(settingsKey::menuBarIndicatorOrderJSON));
    MenuBarIndicatorOrder order(bytes);
    if (const auto target = indicatorMoveTarget(order.orderedIDs(ids), id, offset)) order.move(id, *target, ids);
}

// Only stores the drag state and redraws the overlay; nothing is written to the store while a drag
// is under way.
void MenuBarSettings::dragChanged(const std::string& id, QPointF translation, std::optional<QPointF> location) {
    dragging_ = id;
    dragTranslation_ = translation;
    dragLocation_ = location;
    showDrag();
}

// Row frames are taken before anything changes, while every row is still in its old place; the
// overlay is cleared next, and only a drop onto another row writes the new order.
void MenuBarSettings::dragEnded(const std::string& id, QPointF location) {
    std::map<std::string, IndicatorRect> frames;
    for (const auto& row : rows_) {
        const QRect g = row->widget->geometry();
        frames[row->id] = IndicatorRect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
    }
    const auto ids = indicatorIDs();
    dragging_.reset();
    dragTranslation_ = {};
    dragLocation_.reset();
    showDrag();
    const auto target = indicatorDropTarget(frames, ids, location.x(), location.y());
    if (target && *target != id) {
        // The rows take their new places at once; a drop has nothing to
        // animate that the user has not just seen.
        SettingsStoreBytes bytes(settings_, key(settingsKey::menuBarIndicatorOrderJSON));
        MenuBarIndicatorOrder(bytes).move(id, *target, ids);
    }
}

// The dragged row is faded to 45% and every other row shows at full opacity with its effect off;
// if no row matches the dragged id, the plate and the line are hidden.
void MenuBarSettings::showDrag() {
    Row* dragged = nullptr;
    for (auto& row : rows_) {
        const bool on = dragging_ == row->id;
        row->opacity->setOpacity(on ? 0.45 : 1.0);
        row->opacity->setEnabled(on);
        if (on) dragged = row.get();
    }
    if (!dragged) {
        dragLabel_->hide();
        insertionLine_->hide();
        return;
    }
    showInsertion(*dragged);
    dragText_->setText(qs(menuBarIndicatorTitle(dragged->id, extras())));
    dragLabel_->adjustSize();
    // The plate follows the row's left edge and vertical centre plus the translation: for a row at
    // y 40 and 24 px tall, QRect's centre y is 51, and a 40 px plate starts at 31 plus the
    // vertical translation.
    const QRect g = dragged->widget->geometry();
    const QPoint at(g.left() + static_cast<int>(std::lround(dragTranslation_.x())),
                    g.center().y() - dragLabel_->height() / 2 + static_cast<int>(std::lround(dragTranslation_.y())));
    dragLabel_->move(at);
    dragLabel_->show();
    dragLabel_->raise();
}

void MenuBarSettings::showInsertion(const Row& dragged) {
    insertionLine_->hide();
    // Where the pointer is; told by the handle, else taken from where the
    // handle's centre has been dragged to.
    const QPointF location =
        dragLocation_ ? *dragLocation_
                      : QPointF(dragged.handle->mapTo(list_, dragged.handle->rect().center())) + dragTranslation_;
    std::map<std::string, IndicatorRect> frames;
    // Both stay -1 until the dragged and target rows are found; either one missing means no line
    // is drawn.
    int from = -1, to = -1;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const QRect g = rows_[i]->widget->geometry();
        frames[rows_[i]->id] = IndicatorRect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
        if (rows_[i].get() == &dragged) from = static_cast<int>(i);
    }
    const auto target = indicatorDropTarget(frames, indicatorIDs(), location.x(), location.y());
    // No line while the pointer is over no row or over the dragged row itself.
    if (!target || *target == dragged.id) return;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->id == *target) to = static_cast<int>(i);
    if (from < 0 || to < 0) return;
    // The row takes the target's place: above it when moving up, below it
    // when moving down.
    const QRect g = rows_[static_cast<std::size_t>(to)]->widget->geometry();
    const int gap = listLayout_->spacing();
    const int thickness = 3;
    // With an 8 px gap and a 3 px line: above the target the line starts 5 px over its top, and
    // below it starts 2 px under the row's last pixel, so it sits in the gap between rows.
    const int y = to < from ? g.top() - (gap + thickness) / 2 : g.bottom() + 1 + (gap - thickness) / 2;
    // The line starts after the handle and the gap, so it spans the row's content and not its
    // handle.
    const int handle = dragged.handle->width() + gap;
    insertionLine_->setGeometry(g.left() + handle, y, std::max(0, g.width() - handle), thickness);
    insertionLine_->show();
    insertionLine_->raise();
}

// Only a move or resize of the dragged row re-places the overlay; every event is still passed on
// to the base class.
bool MenuBarSettings::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && dragging_) {
        for (const auto& row : rows_)
            if (row->widget == watched && row->id == *dragging_) showDrag();
    }
    return SettingsTabPage::eventFilter(watched, event);
}

// A change of text size or appearance changes the column widths and the handle indent, so both are
// set again.
void MenuBarSettings::environmentChanged() {
    alignColumns();
    invalidateLayouts();
}

// Leaving the tab clears the drag state so the faded row, plate and line are gone when it shows
// again.
void MenuBarSettings::hideEvent(QHideEvent* event) {
    dragging_.reset();
    showDrag();
    SettingsTabPage::hideEvent(event);
}

// -------------------------------------------------------- IndicatorDragHandle

IndicatorDragHandle::IndicatorDragHandle(MenuBarSettings& tab, std::string id, QWidget* parent)
    : QWidget(parent), tab_(tab), id_(std::move(id)) {
    // Tab focus only: a click does not take focus, but keyboard users can reach the handle and
    // move its row with Alt+Up or Alt+Down.
    setToolTip(QStringLiteral("Drag to reorder"));
    setCursor(Qt::OpenHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A fixed 16 by 24 size, which alignColumns and the group indent of each row also measure.
QSize IndicatorDragHandle::sizeHint() const { return {16, 24}; }

void IndicatorDragHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ViewEnvironment env = ViewEnvironment::of(this);
    const double side = 14;
    // The 14 px symbol is centred: with 16 by 24 it is drawn at (1, 5); the focus ring is painted
    // only while keyboard focus should show.
    const QPixmap symbol = SymbolCatalog::pixmap("line.3.horizontal", side,
                                                 foreground(FanDesign::ForegroundLevel::tertiary, env),
                                                 devicePixelRatioF());
    p.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2), symbol);
    if (showsKeyboardFocus(this)) paintFocusRing(p, QRectF(rect()), env, 4);
}

void IndicatorDragHandle::keyPressEvent(QKeyEvent* event) {
    // The keypad modifier is masked off so keypad arrows count; Alt with any other modifier, such
    // as Shift, does not move the row.
    const bool alt = (event->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
    if (alt && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        tab_.moveIndicator(id_, event->key() == Qt::Key_Up ? -1 : 1);
        return;
    }
    // Other keys go to the base class, so Tab and the rest keep working.
    QWidget::keyPressEvent(event);
}

// Repaints so the focus ring appears or disappears with the focus.
void IndicatorDragHandle::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void IndicatorDragHandle::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// Positions are kept in the list's coordinates, so the translation stays right even when rows
// reflow under the handle during a drag.
QPointF IndicatorDragHandle::inList(QPointF local) const {
    return QPointF(mapTo(tab_.indicatorList(), local.toPoint()));
}

void IndicatorDragHandle::mousePressEvent(QMouseEvent* event) {
    // Only the left button starts a press; the drag itself starts only once the pointer has moved
    // far enough.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressedAt_ = inList(event->position());
    dragging_ = false;
    setCursor(Qt::ClosedHandCursor);
}

void IndicatorDragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) return;
    const QPointF translation = inList(event->position()) - *pressedAt_;
    // A 3 px threshold keeps a plain click from being a drag: a move of (2, 2) is about 2.83 px
    // and does nothing, while (3, 0) starts it; once started, the drag goes on even back inside 3
    // px.
    if (!dragging_ && std::hypot(translation.x(), translation.y()) < 3) return;
    dragging_ = true;
    tab_.dragChanged(id_, translation, *pressedAt_ + translation);
}

// The cursor is restored on any release; the press state is cleared before dragEnded, and
// dragEnded runs only when the threshold was passed.
void IndicatorDragHandle::mouseReleaseEvent(QMouseEvent* event) {
    setCursor(Qt::OpenHandCursor);
    if (!pressedAt_) return;
    const QPointF location = inList(event->position());
    const bool dragged = dragging_;
    pressedAt_.reset();
    dragging_ = false;
    if (dragged) tab_.dragEnded(id_, location);
}


}  // namespace zel
