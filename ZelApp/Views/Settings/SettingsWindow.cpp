/*
 * The settings window is a fixed-size frame with one empty page per entry in settingsTabs, and
 * setTabContent later fills each page with its tab's view. ShortcutRecorderButton turns X11 scan
 * codes and Qt modifiers into stored key positions and flags for its recorder, and claims every
 * key while recording. GeneralSettingsView builds the General form from its model, with an
 * optional updater and hot-key center. Each control's handler first writes through the model and
 * then calls refresh(), which reads every value back with the controls' signals blocked, so a
 * refresh never sets off a handler.
 */
#include "ZelApp/Views/Settings/SettingsWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/HotKeys/KeyCodes.h"
#include "ZelApp/Core/Updates/AppUpdater.h"
#include "ZelApp/Core/Updates/UpdateViews.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

// Button titles take "&" as a mnemonic marker; ours are shown as written.
QString buttonTitle(std::string_view text) { return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// A linear search over settingsTabs. A tab that is not listed falls back to index 0, so showTab,
// setTabContent and tabContent would then act on the first tab.
int tabIndex(SettingsTab tab) {
    for (std::size_t i = 0; i < settingsTabs.size(); ++i)
        if (settingsTabs[i].tab == tab) return static_cast<int>(i);
    return 0;
}

// A line limit of 0 lets the note wrap over as many lines as it needs, the same way secondaryText
// does on the other tabs.
TextView* sectionNote(const QString& text, TextStyle style = TextStyle::footnote) {
    auto* t = formNote({}, style);
    t->setText(text);
    t->setLineLimit(0);
    return t;
}

// A control at its natural width on the leading edge.
QWidget* leadingRow(QWidget* control) { return hbox({control, nullptr}); }

// Hands the title to formTitledRow, which shows it beside the control on the trailing side.
QWidget* titledRow(std::string_view title, QWidget* trailing) { return formTitledRow(qs(title), trailing); }

// The switch carries no visible title of its own. Its accessible name holds the title so that
// screen readers can still announce it, while titledRow shows the text.
FormToggle* toggle(std::string_view title) {
    auto* box = new FormToggle;
    box->setAccessibleName(qs(title));
    return box;
}

// Names of the stored key positions (the US layout's) for the recorder's
// label: digits, letters and punctuation; the other keys have names of
// their own.
class StoredPositionLayout final : public KeyLayout {
public:
    // Looks the code up directly as an index: code 0 gives "a", while code 10, the nullptr gaps
    // and any code past the table's end give nullopt.
    std::optional<std::string> text(uint16_t keyCode) const override {
        static constexpr const char* names[] = {
            "a", "s", "d", "f", "h", "g", "z", "x", "c", "v", nullptr, "b", "q", "w", "e", "r", "y", "t",
            "1", "2", "3", "4", "6", "5", "=", "9", "7", "-", "8", "0", "]", "o", "u", "[", "i", "p",
            nullptr, "l", "j", "'", "k", ";", "\\", ",", "/", "n", "m", ".", nullptr, nullptr, "`"};
        if (keyCode < std::size(names) && names[keyCode]) return std::string(names[keyCode]);
        return std::nullopt;
    }
};

// A single static instance whose address each ShortcutRecorderButton passes to its recorder, so it
// outlives every recorder.
const KeyLayout& storedPositionLayout() {
    static const StoredPositionLayout layout;
    return layout;
}

// Each pressed modifier adds its own bit. For example, Ctrl+Shift gives shift | control, and no
// modifiers give 0.
uint64_t modifierFlags(Qt::KeyboardModifiers modifiers) {
    uint64_t flags = 0;
    // Qt names the Control key ControlModifier and the Super key Meta; the
    // stored flags follow the other desktop's names.
    if (modifiers & Qt::ShiftModifier) flags |= modifierFlag::shift;
    if (modifiers & Qt::ControlModifier) flags |= modifierFlag::control;
    if (modifiers & Qt::AltModifier) flags |= modifierFlag::option;
    if (modifiers & Qt::MetaModifier) flags |= modifierFlag::command;
    return flags;
}

}  // namespace

// ------------------------------------------------------------ SettingsWindow

SettingsWindow::SettingsWindow(QWidget* parent) : QWidget(parent, Qt::Window), tabs_(new FanTabView(this)) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Settings"));
    // Fixed size, so the tab content must fit the given width and height or scroll inside its
    // page.
    setFixedSize(settingsWindowWidth, settingsWindowHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    // Builds pages_ in the same order as settingsTabs, so an index from tabIndex addresses both
    // the tab bar and pages_. Each page gets an empty zero-margin layout that setTabContent adds
    // to.
    for (std::size_t i = 0; i < settingsTabs.size(); ++i) {
        auto* page = new QWidget;
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pages_[i] = page;
        tabs_->addTab(page, qs(settingsTabs[i].title));
    }
    // Closed from the keyboard as windows of this desktop are: the close
    // shortcut, and Esc where no control takes it first.
    auto* close = new QShortcut(QKeySequence::Close, this, this, &QWidget::close);
    // Window context, so the close shortcut works from any focused control in this window but not
    // from other windows.
    close->setContext(Qt::WindowShortcut);
    // Called once here so the tab symbols are set before the window is first shown, and again on
    // every later environment change.
    environmentChanged();
    followKeyboard(this);
}

// Only a plain Esc closes the window; Esc with modifiers and every other key go to QWidget.
// Because focused controls see the key first, the shortcut recorder's accepted Esc never reaches
// this handler.
void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::environmentChanged() {
    // The bar draws each tab's symbol in the environment's colours itself.
    for (std::size_t i = 0; i < settingsTabs.size(); ++i)
        tabs_->setTabSymbol(static_cast<int>(i), std::string(settingsTabs[i].symbol));
    // The tab bar is told of the change after its symbols are reset, so it redraws with the new
    // symbols.
    tabs_->environmentChanged();
}

// Replaces the tab's previous content by deleting it; deleting a null pointer does nothing.
// Passing null leaves the tab empty. The new content is added to that tab's page layout, which
// then owns it.
void SettingsWindow::setTabContent(SettingsTab tab, QWidget* content) {
    const int i = tabIndex(tab);
    delete contents_[static_cast<std::size_t>(i)];
    contents_[static_cast<std::size_t>(i)] = content;
    if (content) pages_[static_cast<std::size_t>(i)]->layout()->addWidget(content);
}

// Prefers the right side, then the left, keeping a 16-pixel gap. For example, with other at x
// 100–499, y 100, a size of 500×400 and a 1280×800 screen, the result is (516, 100). QRect's
// right() and bottom() are inclusive, hence the +1 terms.
QPoint SettingsWindow::besidePlacement(const QRect& other, const QSize& size, const QRect& screen) {
    constexpr int gap = 16;
    // Keeps the window's bottom on screen. The inner max keeps the upper bound from falling below
    // screen.top() when the window is taller than the screen.
    const int top = std::clamp(other.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    if (other.right() + gap + size.width() <= screen.right() + 1) return {other.right() + 1 + gap, top};
    if (other.left() - gap - size.width() >= screen.left()) return {other.left() - gap - size.width(), top};
    // No room on either side: against the side with more room, and lower
    // down where it can go, so the other window's title and toolbar stay in
    // sight.
    const int roomRight = screen.right() + 1 - other.right() - 1, roomLeft = other.left() - screen.left();
    const int x = roomRight >= roomLeft ? std::max(screen.left(), screen.right() + 1 - size.width()) : screen.left();
    // Moves the window 56 pixels below the other window's top (twice the gap plus 24), capped so
    // it still fits on screen. In the case above, y = max(100, 156) = 156.
    const int lowered = std::min(other.top() + 2 * gap + 24, std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, std::max(top, lowered)};
}

// Does nothing for a null or hidden window, so the settings window keeps its current position.
void SettingsWindow::placeBeside(const QWidget* other) {
    if (!other || !other->isVisible()) return;
    const QScreen* screen = other->screen();
    // Uses a fixed 1280×800 area from the origin when the other window reports no screen.
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(1280, 800));
    // Before the window has a frame, frameGeometry can be smaller than the client size; expandedTo
    // keeps the larger of the two for the fit test.
    const QSize frame = frameGeometry().size().expandedTo(size());
    move(besidePlacement(other->frameGeometry(), frame, area));
}

// Returns null until setTabContent has given the tab a content.
QWidget* SettingsWindow::tabContent(SettingsTab tab) const { return contents_[static_cast<std::size_t>(tabIndex(tab))]; }

void SettingsWindow::showTab(SettingsTab tab) { tabs_->setCurrentIndex(tabIndex(tab)); }

// ---------------------------------------------------- ShortcutRecorderButton

ShortcutRecorderButton::ShortcutRecorderButton(HotKeyID id, HotKeyCenter& center, QString purpose, QWidget* parent)
    : FanButton(QString(), FanDesign::ButtonKind::prominent, parent),
      recorder_(id, center, &storedPositionLayout(), [] { QApplication::beep(); }), purpose_(std::move(purpose)) {
    // Strong focus lets the button take key presses, which the recorder needs while it is
    // recording.
    setBordered(true);
    setFocusPolicy(Qt::StrongFocus);
    // press() starts or ends recording in the recorder, and refresh() then shows the recorder's
    // new label at once.
    connect(this, &QPushButton::clicked, this, [this] {
        recorder_.press();
        refresh();
    });
    refresh();
}

// Example: if the current label measures 80 px and the widest of the three is 120 px, labels =
// natural + 40. A scaled 150-point floor also applies.
QSize ShortcutRecorderButton::sizeHint() const {
    // As wide as the widest of its labels, so it keeps its width as it
    // starts and stops recording, and both recorders line up.
    const QSize natural = FanButton::sizeHint();
    const QFontMetricsF fm(labelFont());
    double widest = 0;
    for (const QString& shown : {QStringLiteral("Record Shortcut"), QStringLiteral("Type shortcut…"), label()})
        widest = std::max(widest, fm.horizontalAdvance(shown));
    const int labels = natural.width() + static_cast<int>(std::ceil(widest - fm.horizontalAdvance(label())));
    const int least = static_cast<int>(std::lround(scaled(150, TextStyle::body, ViewEnvironment::of(this).textSize)));
    return {std::max({natural.width(), labels, least}), natural.height()};
}

// The accessible name is the label plus " for " and the purpose, for example the recorder's label
// followed by " for " and the shortcut's title. It is written only when it differs from the
// current name.
void ShortcutRecorderButton::refresh() {
    setText(QString::fromStdString(recorder_.label()));
    const QString heard = purpose_.isEmpty() ? text() : text() + QStringLiteral(" for ") + purpose_;
    if (accessibleName() != heard) setAccessibleName(heard);
}

void ShortcutRecorderButton::keyPressEvent(QKeyEvent* event) {
    // When not recording, the button handles keys as an ordinary push button.
    if (!recorder_.recording()) return QPushButton::keyPressEvent(event);
    // The stored key codes are positions; X11 reports the key's own code.
    const auto code = keyCodes::virtualFromX11(static_cast<uint8_t>(event->nativeScanCode()));
    if (!code) {
        QApplication::beep();
        return;
    }
    // Keys the recorder does not swallow go on to the button's normal handling.
    const bool swallowed = recorder_.keyDown(*code, modifierFlags(event->modifiers()));
    refresh();
    if (!swallowed) FanButton::keyPressEvent(event);
    // Esc ends the recording only, not the window around it.
    if (event->key() == Qt::Key_Escape) event->accept();
}

// Accepting ShortcutOverride makes Qt deliver the combination as a key press to this button.
// Without it, the window's close shortcut and others would fire instead of being recorded.
bool ShortcutRecorderButton::event(QEvent* event) {
    // While recording, every key combination is the recorder's, the
    // window's own shortcuts included.
    if (event->type() == QEvent::ShortcutOverride && recorder_.recording()) {
        event->accept();
        return true;
    }
    return FanButton::event(event);
}

void ShortcutRecorderButton::focusOutEvent(QFocusEvent* event) {
    // Losing focus ends an unfinished recording, so no later key press elsewhere is taken as a
    // shortcut.
    recorder_.interrupted();
    refresh();
    FanButton::focusOutEvent(event);
}

void ShortcutRecorderButton::hideEvent(QHideEvent* event) {
    // Hiding, for example when switching tabs or closing the window, ends recording in the same
    // way as losing focus.
    recorder_.interrupted();
    refresh();
    FanButton::hideEvent(event);
}

// ------------------------------------------------------- GeneralSettingsView

GeneralSettingsView::GeneralSettingsView(Services services, QWidget* parent)
    : QWidget(parent), model_(std::move(services.model)), updater_(services.updater) {
    setObjectName(QStringLiteral("generalSettings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As on the other tabs: the bar's room kept, one content width.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto* form = new QWidget;
    auto* page = new QVBoxLayout(form);
    page->setContentsMargins(20, 16, 20, 20);
    page->setSpacing(6);
    scroll->setWidget(form);

    // Adds spacing before every group except the first. The optional footer is added as a separate
    // note under the group, not inside its card.
    auto addGroup = [page](std::optional<std::string_view> header, std::vector<QWidget*> rows,
                           std::optional<std::string_view> footer = std::nullopt) {
        if (page->count() > 0) page->addSpacing(12);
        auto* group = new FormSection(header ? qs(*header) : QString());
        // Unaligned, so rows whose texts wrap get the height they need.
        group->rows()->setAlignment(Qt::Alignment());
        for (QWidget* row : rows) group->rows()->addWidget(row);
        page->addWidget(group);
        if (footer) {
            auto* note = sectionNote(qs(*footer));
            note->setContentsMargins(4, 0, 4, 0);
            page->addWidget(note);
        }
    };
    using namespace GeneralSettingsText;

    // 1. Launch, setup, dock.
    launch_ = toggle(launchAtLogin);
    loginError_ = new TextView({}, TextStyle::caption);
    loginError_->setLineLimit(0);
    loginError_->setColor([](const ViewEnvironment& env) { return toQColor(FanDesign::systemOrange(env.appearance())); });
    auto* launchRow = titledRow(launchAtLogin, launch_);
    auto* errorRow = formRow(loginError_, nullptr);
    auto* review = new FanButton(buttonTitle(reviewSetup));
    review->setBordered(true);
    review_ = review;
    dock_ = toggle(showInDock);
    // Disabled here, and refresh never enables it. Its note is given as the tooltip, the
    // accessible description and a visible row.
    dock_->setEnabled(false);
    dock_->setToolTip(qs(showInDockNote));
    dock_->setAccessibleDescription(qs(showInDockNote));
    auto* dockNote = formRow(sectionNote(qs(showInDockNote), TextStyle::caption), nullptr);
    addGroup(std::nullopt, {launchRow, errorRow, leadingRow(review), titledRow(showInDock, dock_), dockNote});
    // The error row shows only while it holds a text.
    errorRow->setObjectName(QStringLiteral("loginErrorRow"));
    // refresh puts the switch back to the model's state, so a refused or pending login request
    // visibly turns it off or leaves it on.
    connect(launch_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.setLaunchOnLogin(on);
        refresh();
    });
    connect(review, &QPushButton::clicked, this, [this] { model_.reviewSetup(); });
    connect(dock_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.setShowInDock(on);
        refresh();
    });

    // 2. Software updates.
    if (updater_) {
        const auto about = AppUpdateSettings::of(*updater_);
        auto* names = new QWidget;
        auto* nameColumn = new QVBoxLayout(names);
        nameColumn->setContentsMargins(0, 0, 0, 0);
        nameColumn->setSpacing(0);
        nameColumn->addWidget(new TextView(QString::fromStdString(about.productName), TextStyle::body));
        if (about.formerly) nameColumn->addWidget(sectionNote(QString::fromStdString(*about.formerly), TextStyle::caption));
        version_ = sectionNote(QString::fromStdString(about.version), TextStyle::body);
        version_->setObjectName(QStringLiteral("versionText"));
        // The product and its version side by side, the version under the
        // names where the two do not fit.
        auto* aboutRow = new QWidget;
        auto* aboutLine = new AdaptiveRowLayout(aboutRow);
        aboutLine->setSpacing(12);
        aboutLine->addWidget(names, AdaptiveRowLayout::Give::wraps, 0);
        aboutLine->addStretch(0);
        aboutLine->addWidget(version_, AdaptiveRowLayout::Give::fixed, 1);
        autoUpdates_ = toggle(AppUpdateSettings::switchLabel);
        // Why the switch cannot be changed, while it cannot.
        autoUpdatesNote_ = sectionNote(qs(AppUpdateSettings::unavailableNote), TextStyle::caption);
        auto* noteRow = formRow(autoUpdatesNote_, nullptr);
        // refresh finds this row by its object name and shows it only while the switch is
        // disabled.
        noteRow->setObjectName(QStringLiteral("automaticUpdatesNoteRow"));
        addGroup(AppUpdateSettings::header,
                 {aboutRow, titledRow(AppUpdateSettings::switchLabel, autoUpdates_), noteRow},
                 AppUpdateSettings::footer);
        connect(autoUpdates_, &QAbstractButton::toggled, this, [this](bool on) {
            updater_->setAutomaticallyChecksForUpdates(on);
            refresh();
        });
    }

    // 3. Readings.
    unit_ = new FanPopUpButton;
    // Item indices match the stored unit values 0 and 1. refresh shows no selection (index −1) for
    // any other stored value.
    for (auto choice : unitChoices) unit_->addItem(qs(choice));
    unit_->setAccessibleName(qs(temperatureUnit));
    interval_ = new FanSlider;
    // The slider's range is the rules' 1–30, so an out-of-range stored value is shown clamped,
    // while the store keeps it until the slider moves.
    interval_->setRange(static_cast<int>(GeneralSettingsRules::minimumInterval),
                        static_cast<int>(GeneralSettingsRules::maximumInterval));
    interval_->setSingleStep(1);
    interval_->setPageStep(1);
    interval_->setAccessibleName(qs(updateEvery));
    intervalText_ = new TextView({}, TextStyle::body);
    intervalText_->setLineLimit(1);
    intervalText_->setTruncates(false);
    intervalText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* intervalBox = new QWidget;
    auto* intervalRow = new QHBoxLayout(intervalBox);
    intervalRow->setContentsMargins(0, 0, 0, 0);
    intervalRow->addWidget(interval_, 1, Qt::AlignVCenter);
    intervalRow->addWidget(intervalText_, 0, Qt::AlignVCenter);
    intervalBox->setMinimumWidth(200);
    // The slider takes what its title leaves, and a line of its own where
    // the two do not fit.
    addGroup(readings, {titledRow(temperatureUnit, unit_),
                        new LabeledField(qs(updateEvery), intervalBox, LabeledField::Placement::filling)});
    // activated fires only on a user's choice, not on setCurrentIndex, so refresh cannot loop back
    // into this handler.
    connect(unit_, &QComboBox::activated, this, [this](int i) {
        model_.setTempUnit(i);
        refresh();
    });
    // Only the text is updated here, not a full refresh, so the slider is not set back while it is
    // being dragged. The model stores the truncated value and reschedules only when that value
    // changes.
    connect(interval_, &QSlider::valueChanged, this, [this](int v) {
        model_.setIntervalFromSlider(v);
        intervalText_->setText(QString::fromStdString(model_.intervalText()));
    });

    // 4. Keyboard shortcuts.
    std::vector<QWidget*> shortcutRows;
    std::vector<AdaptiveRowLayout*> shortcutLines;
    for (auto [id, title] : {std::pair{HotKeyID::showMainWindow, openDashboard},
                             std::pair{HotKeyID::toggleDropDownMenu, showMenuBarPanel}}) {
        auto* box = toggle(title);
        hotKeyToggles_[id] = box;
        QWidget* trailing = nullptr;
        // A recorder is built only when a hot-key center is given; otherwise the row holds just
        // the title and the switch.
        if (services.hotKeys) {
            auto* recorder = new ShortcutRecorderButton(id, *services.hotKeys, qs(title));
            recorders_[id] = recorder;
            trailing = recorder;
        }
        // The switch at the trailing edge as in every other row, the
        // recorder before it, or under the title where the two do not fit.
        auto* shortcutRow = new QWidget;
        auto* line = new AdaptiveRowLayout(shortcutRow);
        line->setSpacing(12);
        auto* name = new TextView(qs(title), TextStyle::body);
        name->setLineLimit(0);
        line->addWidget(name, AdaptiveRowLayout::Give::wraps, 0);
        line->addStretch(0);
        if (trailing) line->addWidget(trailing, AdaptiveRowLayout::Give::fixed, 1);
        line->addWidget(box, AdaptiveRowLayout::Give::fixed, 0);
        shortcutRows.push_back(shortcutRow);
        shortcutLines.push_back(line);
        connect(box, &QAbstractButton::toggled, this, [this, id = id](bool on) {
            model_.setHotKeyEnabled(id, on);
            refresh();
        });
    }
    // Both rows in one form, so the recorders stay in one column.
    AdaptiveRowLayout::stackTogether(shortcutLines);
    // The reason text from the hot-key center is shown under the rows only while hot keys are
    // unavailable.
    if (services.hotKeys && !services.hotKeys->available())
        shortcutRows.push_back(formRow(sectionNote(QString::fromStdString(services.hotKeys->unavailableReason()),
                                                   TextStyle::caption),
                                       nullptr));
    addGroup(keyboardShortcuts, shortcutRows);

    // 5. Help & Information.
    std::vector<QWidget*> helpRows;
    {
        // The value at the trailing edge beside its title, or under it,
        // wrapped, where the two do not fit.
        auto* value = sectionNote(qs(editionValue), TextStyle::body);
        value->setLineLimit(0);
        auto* row = new QWidget;
        auto* line = new AdaptiveRowLayout(row);
        line->setSpacing(12);
        line->setLineSpacing(4);
        line->addWidget(new TextView(qs(edition), TextStyle::body), AdaptiveRowLayout::Give::fixed, 0);
        line->addStretch(0);
        line->addWidget(value, AdaptiveRowLayout::Give::wraps, 1);
        helpRows.push_back(row);
    }
    // A given openURL replaces the system URL handler, which lets the link buttons be checked
    // without opening anything.
    auto open = services.openURL ? services.openURL
                                 : [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
    for (const auto& link : GeneralSettingsRules::helpLinks(services.notices)) {
        auto* button = new FormActionButton(QString::fromStdString(link.title));
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        links_.push_back(button);
        helpRows.push_back(leadingRow(button));
        // The address is converted once, when the button is built, and stored in the lambda.
        connect(button, &QPushButton::clicked, this, [open, address = QString::fromStdString(link.address)] {
            open(address);
        });
    }
    addGroup(helpAndInformation, helpRows);

    // 6. Troubleshooting.
    debug_ = toggle(verboseLogging);
    auto* reset = new FanButton(buttonTitle(resetAll), FanDesign::ButtonKind::destructive);
    reset->setDestructiveRole(true);
    reset_ = reset;
    addGroup(troubleshooting, {titledRow(verboseLogging, debug_), leadingRow(reset)});
    connect(debug_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.setDebug(on);
        refresh();
    });
    connect(reset, &QPushButton::clicked, this, [this] { model_.resetAll(); });
    page->addStretch(1);

    // Approving or removing the login item elsewhere shows on return.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        model_.refreshLoginState();
        refresh();
    });
    // The first refresh fills every control from the model before the view is shown.
    // environmentChanged then sizes the interval text.
    refresh();
    environmentChanged();
}

void GeneralSettingsView::refresh() {
    // Blocks the control's signals while setting its state, so its toggled handler does not run
    // and write the value back to the model.
    auto set = [](QAbstractButton* box, bool on) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    set(launch_, model_.launchOnLogin());
    const auto& error = model_.loginError();
    loginError_->setText(error ? QString::fromStdString(*error) : QString());
    // The error row is hidden when there is no error text, which leaves no empty gap in the group.
    if (auto* row = findChild<QWidget*>(QStringLiteral("loginErrorRow"))) row->setVisible(error.has_value());
    set(dock_, model_.showInDock());
    if (updater_ && autoUpdates_) {
        const auto about = AppUpdateSettings::of(*updater_);
        set(autoUpdates_, about.automaticChecks);
        autoUpdates_->setEnabled(about.switchEnabled);
        if (auto* row = findChild<QWidget*>(QStringLiteral("automaticUpdatesNoteRow"))) row->setVisible(!about.switchEnabled);
    }
    // An open list is not changed under the user; the value is shown on the next refresh.
    if (!unit_->isOpen()) {
        const QSignalBlocker blocker(unit_);
        // Stored unit 0 or 1 selects that item; any other value clears the selection.
        unit_->setCurrentIndex(model_.tempUnit() == 1 ? 1 : model_.tempUnit() == 0 ? 0 : -1);
    }
    // While the slider is held down, the user's drag wins, and the text below is still updated
    // from the model.
    if (!interval_->isSliderDown()) {
        const QSignalBlocker blocker(interval_);
        interval_->setValue(static_cast<int>(model_.shownInterval()));
    }
    intervalText_->setText(QString::fromStdString(model_.intervalText()));
    for (auto& [id, box] : hotKeyToggles_) set(box, model_.hotKeyEnabled(id));
    for (auto& [id, recorder] : recorders_) recorder->refresh();
    set(debug_, model_.debug());
}

void GeneralSettingsView::showEvent(QShowEvent* event) {
    // Re-reads the login item on every show, since it can change while the tab is hidden.
    model_.refreshLoginState();
    refresh();
    QWidget::showEvent(event);
}

// Sets a minimum width for the interval text from a 40-point base scaled to the current text size.
void GeneralSettingsView::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    // Wide enough for "30 s" in the current text size.
    intervalText_->setMinimumWidth(static_cast<int>(std::lround(scaled(40, TextStyle::body, env.textSize))));
}

}  // namespace zel
