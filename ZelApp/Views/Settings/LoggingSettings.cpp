/*
 * Builds the "Logging" tab: a record switch, a file section with the current log location, folder
 * buttons and a new-file picker, and a columns section of switches. Every change the user makes on
 * this page goes through changed(), which asks the host to set up logging once and then refreshes.
 * refresh replays the switches' show callbacks, dims both sections while recording is off, syncs
 * the picker with the stored mode and shows the host's current file. Changes to the logging keys
 * or the new-file mode made elsewhere only refresh the page.
 */
#include "ZelApp/Views/Settings/LoggingSettings.h"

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
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/Settings/MenuBarIndicatorRow.h"
#include "ZelApp/Views/Settings/Model/SettingsTabsModel.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

using namespace settingsTab;

// ------------------------------------------------------------- LoggingSettings

LoggingSettings::LoggingSettings(SettingsStore& settings, LoggingHost& host, QWidget* parent)
    : SettingsTabPage(parent), settings_(settings), host_(host) {
    // Each switch is registered under its settings key so toggle(key) can find it; a second switch
    // with the same key would replace the first in the map.
    auto makeToggle = [this](const QString& title, const QString& key, bool fallback) {
        auto* box = boundToggle(title, settings_, key, fallback, shows_, [this] { changed(); });
        toggles_[key] = box;
        return box;
    };
    auto* top = addSection();
    // Unset reads as off, the same fallback refresh uses to enable the sections.
    record_ = makeToggle(QStringLiteral("Record readings to a CSV file"), key(settingsKey::logToFile), false);
    top->rows()->addWidget(record_);

    auto* file = addSection(QStringLiteral("File"));
    fileSection_ = file;
    location_ = secondaryText(QString(), TextStyle::body);
    // One line, elided in the middle, so both ends of a long path stay visible; the full path is
    // in the tooltip.
    location_->setLineLimit(1);
    location_->setElideMode(Qt::ElideMiddle);
    auto* locationTitle = new TextView(QStringLiteral("Location"), TextStyle::body);
    auto* locationRow = new QWidget;
    auto* locationLayout = new QHBoxLayout(locationRow);
    locationLayout->setContentsMargins(0, 0, 0, 0);
    locationLayout->setSpacing(12);
    locationLayout->addWidget(locationTitle);
    // Only titles listed in fileTitles_ are recolored by refresh when recording is switched.
    fileTitles_.push_back(locationTitle);
    locationLayout->addWidget(location_, 1);
    file->rows()->addWidget(locationRow);
    choose_ = new FanButton(QStringLiteral("Choose Folder…"));
    reveal_ = new FanButton(QStringLiteral("Show in File Manager"));
    open_ = new FanButton(QStringLiteral("Open"));
    for (FanButton* button : {choose_, reveal_, open_}) button->setBordered(true);
    // Side by side where they fit, else one under the other at the leading
    // edge, whole.
    auto* buttons = new QWidget;
    auto* buttonLine = new AdaptiveRowLayout(buttons);
    buttonLine->setSpacing(8);
    int group = 0;
    for (FanButton* button : {choose_, reveal_, open_}) buttonLine->addWidget(button, AdaptiveRowLayout::Give::fixed, group++);
    // Groups run 0, 1, 2, one button each; group - 1 is 2, so the stretch goes into the last
    // button's group.
    buttonLine->addStretch(group - 1);
    file->rows()->addWidget(buttons);
    newFile_ = new FanPopUpButton;
    newFile_->setAccessibleName(QStringLiteral("Start a new file"));
    // Each item carries its value as qlonglong, the same type refresh builds to look the stored
    // mode up with findData.
    for (const auto& [value, title] : newLogFileChoices())
        newFile_->addItem(qs(title), QVariant::fromValue<qlonglong>(value));
    auto* newFileTitle = new TextView(QStringLiteral("Start a new file"), TextStyle::body);
    fileTitles_.push_back(newFileTitle);
    file->rows()->addWidget(formRow(newFileTitle, newFile_));
    file->rows()->addWidget(
        makeToggle(QStringLiteral("ISO dates in daily file names"), key(settingsKey::useISO8601DatesForLogs), true));

    auto* columns = addSection(QStringLiteral("Columns"));
    columnsSection_ = columns;
    columns->rows()->addWidget(makeToggle(QStringLiteral("Temperatures"), key(settingsKey::logTemperatures), true));
    columns->rows()->addWidget(makeToggle(QStringLiteral("Fan speeds"), key(settingsKey::logFanSpeeds), true));
    columns->rows()->addWidget(makeToggle(QStringLiteral("Diagnostics"), key(settingsKey::logDiagnostics), true));
    columns->rows()->addWidget(makeToggle(QStringLiteral("Alerts"), key(settingsKey::logAlerts), true));
    column()->addStretch(1);

    connect(newFile_, &QComboBox::activated, this, [this](int i) {
        const QVariant value = newFile_->itemData(i);
        const QVariant before = settings_.value(key(settingsKey::startNewLogFileMode));
        // Picking the value already stored changes nothing and does not rebuild the logger; with
        // nothing stored yet any pick is written.
        if (before.isValid() && before.toLongLong() == value.toLongLong()) return;
        settings_.setValue(key(settingsKey::startNewLogFileMode), value);
        changed();
    });
    connect(choose_, &QAbstractButton::clicked, this, [this] {
        const auto folder = host_.chooseFolder();
        // No folder chosen leaves the setting untouched.
        if (!folder) return;
        const QString path = QString::fromStdString(folder->string());
        const QVariant before = settings_.value(key(settingsKey::logFileFolderPath));
        // Choosing the folder already stored does not rebuild the logger.
        if (before.isValid() && before.toString() == path) return;
        settings_.setValue(key(settingsKey::logFileFolderPath), path);
        changed();
    });
    connect(reveal_, &QAbstractButton::clicked, this, [this] { host_.reveal(); });
    connect(open_, &QAbstractButton::clicked, this, [this] { host_.open(); });
    // Changes from elsewhere only redraw this page; they do not call changed(), so the host is not
    // asked to set up logging from here.
    for (const auto key : loggingSwitchKeys)
        onSettingChanged(settings_, qs(key), this, [this] { refresh(); });
    onSettingChanged(settings_, key(settingsKey::startNewLogFileMode), this, [this] { refresh(); });
    refresh();
}

FormToggle* LoggingSettings::toggle(const QString& key) const {
    const auto found = toggles_.find(key);
    // Unknown keys give nullptr.
    return found == toggles_.end() ? nullptr : found->second;
}

void LoggingSettings::changed() {
    // Host first, so the location refresh reads from host_.currentFile reflects the logging just
    // set up.
    host_.setupLogging();
    refresh();
}

void LoggingSettings::refresh() {
    for (const auto& show : shows_) show();
    // Unset reads as off, as for the record switch.
    const bool on = storedBinding<bool>(settings_, key(settingsKey::logToFile), false).get();
    fileSection_->setEnabled(on);
    columnsSection_->setEnabled(on);
    // Our texts draw themselves, so they dim with their section here.
    for (TextView* title : fileTitles_)
        title->setColor(zel::foregroundRole(on ? FanDesign::ForegroundLevel::primary : FanDesign::ForegroundLevel::tertiary));
    location_->setColor(
        zel::foregroundRole(on ? FanDesign::ForegroundLevel::secondary : FanDesign::ForegroundLevel::tertiary));
    // Left alone while its list is open, so the user's choice in progress is not moved; signals
    // are blocked while the index is set from the store.
    if (!newFile_->isOpen()) {
        const QSignalBlocker blocker(newFile_);
        const QVariant v = settings_.value(key(settingsKey::startNewLogFileMode));
        // An unset mode looks up value 1; a stored value with no matching item makes findData
        // return -1, which leaves the picker with no selection.
        newFile_->setCurrentIndex(newFile_->findData(QVariant::fromValue<qlonglong>(v.isValid() ? v.toLongLong() : 1)));
    }
    const auto current = host_.currentFile();
    location_->setText(qs(loggingLocationText(current)));
    // No current file clears the tooltip; the text then comes from loggingLocationText with the
    // empty value.
    location_->setToolTip(current ? qs(current->string()) : QString());
    // Text and enabled state may change row sizes, so the layouts are recomputed.
    invalidateLayouts();
}


}  // namespace zel
