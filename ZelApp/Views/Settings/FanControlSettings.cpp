/*
 * Builds the "Fan Control" tab: a helper section with the helper's status, an approval command
 * with a copy button, and set-up and removal buttons, then "Behavior" and "Full control" sections
 * of switches bound to stored settings, and a warning row below them. refresh() drives everything
 * shown: it reads two stored flags and the host's helper state, runs them through
 * fanControlTabModel, and applies the resulting model to each widget. The two switches are built
 * with an apply step that asks the host to apply the override settings and then refreshes. Changes
 * to three settings keys, from anywhere, also refresh, and the buttons forward to the host.
 */
#include "ZelApp/Views/Settings/FanControlSettings.h"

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
#include "ZelApp/Views/Controls/ReadingsPausedNotice.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/Settings/MenuBarIndicatorRow.h"
#include "ZelApp/Views/Settings/Model/SettingsTabsModel.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

using namespace settingsTab;

// ---------------------------------------------------------- FanControlSettings

FanControlSettings::FanControlSettings(SettingsStore& settings, FanControlHost& host, QWidget* parent)
    : SettingsTabPage(parent), settings_(settings), host_(host) {
    using namespace FanControlTabText;
    auto* helper = addSection(QStringLiteral("Helper"));
    symbol_ = new SymbolView;
    symbol_->setTextStyle(TextStyle::title2);
    title_ = new TextView(QString(), TextStyle::headline);
    title_->setStyle(TextStyle::headline, QFont::DemiBold);
    title_->setLineLimit(0);
    detail_ = secondaryText(QString());
    auto* texts = new QWidget;
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(2);
    textColumn->addWidget(title_);
    textColumn->addWidget(detail_);
    setUp_ = new FanButton(qs(FanControlTabText::setUpButton), FanDesign::ButtonKind::prominent);
    // The button beside the status while both fit, else under it.
    auto* status = new QWidget;
    // The stretch sits in the status's group (0), between the texts and the button (group 1).
    auto* statusRow = new AdaptiveRowLayout(status);
    statusRow->setSpacing(10);
    statusRow->addWidget(symbol_, AdaptiveRowLayout::Give::fixed, 0);
    statusRow->addWidget(texts, AdaptiveRowLayout::Give::wraps, 0);
    statusRow->addStretch(0);
    statusRow->addWidget(setUp_, AdaptiveRowLayout::Give::fixed, 1);
    helper->rows()->addWidget(status);

    // The approval command under the status, as the setup shows it.
    command_ = new CommandField;
    copyCommand_ = new FanButton(qs(FanControlTabText::copyCommand), FanDesign::ButtonKind::tinted);
    copyCommand_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    commandRow_ = new QWidget;
    auto* commandRow = new AdaptiveRowLayout(commandRow_);
    commandRow->setSpacing(10);
    commandRow->addWidget(command_, AdaptiveRowLayout::Give::fills, 0);
    commandRow->addWidget(copyCommand_, AdaptiveRowLayout::Give::fixed, 1);
    // Right under the sentence that leads to it.
    textColumn->addWidget(commandRow_);
    // Copies whatever the field holds at click time, which is the text refresh last set from the
    // model's command; the button is hidden along with its row when there is no command.
    connect(copyCommand_, &QAbstractButton::clicked, this, [this] {
        host_.copyText(command_->text().toStdString());
    });

    remove_ = new FanButton(qs(FanControlTabText::removeButton), FanDesign::ButtonKind::tinted);
    // Marks the removal button as destructive; its enabled state comes from the model in refresh.
    remove_->setDestructiveRole(true);
    // The buttons keep their one-line width; the texts beside them wrap.
    setUp_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    remove_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* note = secondaryText(qs(removalNote));
    removalRow_ = new QWidget;
    auto* removal = new AdaptiveRowLayout(removalRow_);
    removal->setSpacing(10);
    removal->addWidget(note, AdaptiveRowLayout::Give::wraps, 0);
    removal->addStretch(0);
    removal->addWidget(remove_, AdaptiveRowLayout::Give::fixed, 1);
    helper->rows()->addWidget(removalRow_);
    // In the size of the status's own detail, which it follows.
    readingsNotice_ = new ReadingsPausedNotice(TextStyle::caption, false, false);
    helper->rows()->addWidget(readingsNotice_);

    // Filled by each boundToggle call below, then moved into shows_ at the end of the constructor,
    // so refresh can replay each of these callbacks.
    std::vector<std::function<void()>> shows;
    // Host first, then refresh, so the status drawn afterwards reflects the settings just applied.
    const auto apply = [this] {
        host_.applyOverrideSettings();
        refresh();
    };
    auto* behavior = addSection(QStringLiteral("Behavior"));
    behavior_ = behavior;
    // Unset key reads as true for this switch.
    releaseOnSleep_ =
        boundToggle(qs(FanControlTabText::releaseOnSleep), settings_, key(settingsKey::turnOffFanControlForSleep), true,
                    shows, apply);
    behavior->rows()->addWidget(releaseOnSleep_);

    auto* full = addSection(QStringLiteral("Full control"));
    fullControl_ = full;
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
    // Unset key reads as false, the same fallback refresh uses when it reads this key, so the
    // switch and the model agree before anything is stored.
    customSpeeds_ = boundToggle(qs(customTitle), settings_, key(settingsKey::useAutoBoostInsteadOfAutoMax), false,
                                shows, apply);
    customSpeeds_->setAccessibleDescription(qs(customDescription));
    auto* description = secondaryText(qs(customDescription));
    full->rows()->addWidget(customSpeeds_);
    full->rows()->addWidget(description);

    auto* warningSymbol = new SymbolView("exclamationmark.triangle");
    warningSymbol->setTextStyle(TextStyle::footnote);
    warningSymbol->setColor(orangeRole());
    auto* warningText = new TextView(qs(FanControlTabText::warning), TextStyle::footnote);
    warningText->setColor(orangeRole());
    warningText->setLineLimit(0);
    warning_ = new QWidget;
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(4, 0, 4, 0);
    warningRow->setSpacing(6);
    warningRow->addWidget(warningSymbol, 0, Qt::AlignTop);
    warningRow->addWidget(warningText, 1);
    // Added to the page column, outside both sections, so hiding "Behavior" and "Full control"
    // does not hide it; only m.showsWarning decides.
    column()->addWidget(warning_);
    // Takes the spare height below the content so the sections stay at the top of the page.
    column()->addStretch(1);

    // The periodic helper check holds these two only while it runs, and
    // never takes the keyboard off them.
    connect(setUp_, &QAbstractButton::clicked, this, [this] {
        if (!refusedWhileHeld(setUp_)) host_.setUpFanControl();
    });
    connect(remove_, &QAbstractButton::clicked, this, [this] {
        if (!refusedWhileHeld(remove_)) host_.removeHelper();
    });
    // The mode switcher sets "useManualInsteadOfMax"; the warning follows it.
    for (std::string_view name : {settingsKey::turnOffFanControlForSleep, settingsKey::useManualInsteadOfMax, settingsKey::useAutoBoostInsteadOfAutoMax})
        onSettingChanged(settings_, key(name), this, [this] { refresh(); });
    shows_ = std::move(shows);
    // Runs once shows_ holds every callback, so the first display already matches the store and
    // the host.
    refresh();
}

void FanControlSettings::refresh() {
    // Both flags read as false when unset.
    const bool manual = storedBinding<bool>(settings_, key(settingsKey::useManualInsteadOfMax), false).get();
    const bool custom = storedBinding<bool>(settings_, key(settingsKey::useAutoBoostInsteadOfAutoMax), false).get();
    const auto m = fanControlTabModel(host_.helperState(), host_.helperOperationRunning(), manual, custom,
                                      host_.hasFans(), host_.fansKnown(), host_.readingsPaused());
    symbol_->setSymbol(m.symbol);
    // The symbol check comes first: "info.circle" is always secondary, even if m.running is true;
    // any other symbol is green while running and orange otherwise.
    symbol_->setColor(m.symbol == "info.circle" ? zel::foregroundRole(FanDesign::ForegroundLevel::secondary)
                      : m.running                ? greenRole()
                                                 : orangeRole());
    title_->setText(qs(m.title));
    detail_->setText(qs(m.detail));
    commandRow_->setVisible(m.command.has_value());
    // With no command the row is only hidden; the field keeps its last text.
    if (m.command) command_->setCommand(qs(*m.command));
    setUp_->setVisible(m.showsSetUpButton);
    // Nothing to set up while the helper is being checked or removed.
    setEnabledKeepingFocus(setUp_, m.setUpEnabled, qs(m.waitReason));
    removalRow_->setVisible(m.showsRemovalRow);
    // Set-up and removal share one wait reason from the model.
    setEnabledKeepingFocus(remove_, m.removalEnabled, qs(m.waitReason));
    warning_->setVisible(m.showsWarning);
    readingsNotice_->setVisible(m.readingsPaused);
    // Switches for fans this computer does not have, or this account does
    // not drive, would change nothing.
    behavior_->setVisible(m.showsFanSwitches);
    fullControl_->setVisible(m.showsFanSwitches);
    // Each bound switch's callback runs on every refresh, after the visibility above is set.
    for (const auto& show : shows_) show();
    // Visibility changes above alter row heights, so the layouts are invalidated and recomputed.
    invalidateLayouts();
}


}  // namespace zel
