#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FanUI/Views/Harness.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarIndicator.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarSnapshot.h"
#include "ZelApp/Views/Settings/Model/SettingsTabHosts.h"
#include "ZelApp/Views/Controls/AppSettingsStore.h"
#include "ZelCore/Settings/AppSettings.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

// The settings window's Fan Control, Menu Bar, Alerts and Logging tabs.
// Each binds its controls to the settings store and reaches the rest of the
// application through its tab's seam. Values are shown with the controls'
// signals blocked, so a handler runs once per change the user makes and
// never because a tab was shown or refreshed; a refresh leaves an open
// list, a focused field and a drag as they are.
namespace zel {

class FormSection;
class FanButton;
class MenuBarIndicatorRow;
class MenuBarReadoutView;
class SymbolView;
class TextView;

// A grouped form that scrolls inside the window; it asks for its whole
// content's height, so the gallery shows it all.
class SettingsTabPage : public QScrollArea, public EnvironmentAware {
    Q_OBJECT
public:
    explicit SettingsTabPage(QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    QSize sizeHint() const override;
    // The whole content's height at a width, so nothing is squeezed when
    // the page is given room for all of it.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void environmentChanged() override { invalidateLayouts(); }

protected:
    // Texts and fonts change while the page may not have been shown yet,
    // when no layout request reaches the rows: their cached sizes go.
    void invalidateLayouts();

    FormSection* addSection(const QString& header = {});
    TextView* addFooter(const QString& text);
    QVBoxLayout* column() const { return column_; }

private:
    QWidget* content_;
    QVBoxLayout* column_;
};

// "Fan Control": the helper's state with set-up and removal, and the sleep
// and custom-rule-speed switches.
class FanControlSettings : public SettingsTabPage {
    Q_OBJECT
public:
    FanControlSettings(SettingsStore& settings, FanControlHost& host, QWidget* parent = nullptr);
    // Shows the helper's state and the stored switches again.
    void refresh();

    SymbolView* statusSymbol() const { return symbol_; }
    TextView* statusTitle() const { return title_; }
    TextView* statusDetail() const { return detail_; }
    FanButton* setUpButton() const { return setUp_; }
    QWidget* removalRow() const { return removalRow_; }
    FanButton* removeButton() const { return remove_; }
    QCheckBox* releaseOnSleepToggle() const { return releaseOnSleep_; }
    QCheckBox* customRuleSpeedsToggle() const { return customSpeeds_; }
    QWidget* warning() const { return warning_; }

private:
    SettingsStore& settings_;
    FanControlHost& host_;
    std::vector<std::function<void()>> shows_;
    SymbolView* symbol_;
    TextView* title_;
    TextView* detail_;
    FanButton* setUp_;
    QWidget* removalRow_;
    FanButton* remove_;
    QCheckBox* releaseOnSleep_;
    QCheckBox* customSpeeds_;
    QWidget* warning_;
};

class IndicatorDragHandle;

// "Menu Bar": the live readout, the layout, the readings with their sources,
// the extra indicators and their order (dragged by a handle, or moved up and
// down by assistive technologies), and the units.
class MenuBarSettings : public SettingsTabPage {
    Q_OBJECT
public:
    using Snapshot = std::function<MenuBarSnapshot()>;
    MenuBarSettings(SettingsStore& settings, Snapshot snapshot, std::function<bool()> updateAvailable = {},
                    QWidget* parent = nullptr);
    ~MenuBarSettings() override;
    // Reads the live model and the stored settings again.
    void refresh();

    // The reorderable rows' ids, top to bottom.
    std::vector<std::string> rowIDs() const;
    QWidget* row(const std::string& id) const;
    IndicatorDragHandle* handle(const std::string& id) const;
    // Swaps the row with its neighbour above (-1) or below (+1).
    void moveIndicator(const std::string& id, int offset);
    // The handle's drag, in the rows' list coordinates: its translation so
    // far, then where it ended.
    void dragChanged(const std::string& id, QPointF translation);
    void dragEnded(const std::string& id, QPointF location);
    const std::optional<std::string>& draggingIndicator() const { return dragging_; }
    QWidget* dragLabel() const { return dragLabel_; }
    QWidget* indicatorList() const { return list_; }

    MenuBarReadoutView* preview() const { return preview_; }
    QAbstractButton* singleRowButton() const { return singleRow_; }
    QAbstractButton* twoRowsButton() const { return twoRows_; }
    TextView* twoRowsFooter() const { return twoRowsFooter_; }
    QToolButton* addButton() const { return add_; }
    QCheckBox* logoToggle() const { return logo_; }
    QCheckBox* unitsToggle() const { return units_; }
    TextView* logoNote() const { return logoNote_; }
    // The controls of a built-in reading row.
    QComboBox* sourcePicker(const std::string& id) const;
    QCheckBox* readingToggle(const std::string& id) const;

    void environmentChanged() override;

protected:
    void hideEvent(QHideEvent* event) override;
    // The floating label follows its row as the layout places it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row;
    std::vector<MenuBarIndicator> extras() const;
    std::vector<std::string> indicatorIDs() const;
    void rebuildRows(const std::vector<std::string>& ordered);
    void refreshRows();
    void showDrag();

    SettingsStore& settings_;
    Snapshot snapshot_;
    std::vector<std::function<void()>> shows_;
    std::function<bool()> updateAvailable_;
    MenuBarSnapshot model_;
    MenuBarReadoutView* preview_;
    QAbstractButton* singleRow_;
    QAbstractButton* twoRows_;
    TextView* twoRowsFooter_;
    QToolButton* add_;
    QCheckBox* logo_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    std::vector<std::unique_ptr<Row>> rows_;
    QCheckBox* units_;
    TextView* logoNote_;
    QWidget* dragLabel_;
    TextView* dragText_;
    std::optional<std::string> dragging_;
    QPointF dragTranslation_;
};

// The handle of one reorderable row: drags it, and offers "Move up" and
// "Move down" to assistive technologies.
class IndicatorDragHandle : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    IndicatorDragHandle(MenuBarSettings& tab, std::string id, QWidget* parent = nullptr);
    const std::string& id() const { return id_; }
    MenuBarSettings& tab() const { return tab_; }
    QSize sizeHint() const override;
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointF inList(QPointF local) const;
    MenuBarSettings& tab_;
    std::string id_;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

// "Alerts": conditions and limits, delivery, and the mail settings with
// the password in the secret store and a test message.
class AlertSettings : public SettingsTabPage {
    Q_OBJECT
public:
    AlertSettings(SettingsStore& settings, AlertsHost& host, QWidget* parent = nullptr);
    void refresh();

    QCheckBox* anySensorToggle() const { return anySensor_; }
    QSlider* anySensorSlider() const { return anyLimit_; }
    TextView* anySensorLabel() const { return anyLabel_; }
    QCheckBox* cpuToggle() const { return cpu_; }
    QSlider* cpuSlider() const { return cpuLimit_; }
    TextView* cpuLabel() const { return cpuLabel_; }
    QCheckBox* ruleToggle() const { return rules_; }
    QCheckBox* shutdownToggle() const { return shutdown_; }
    QCheckBox* batteryToggle() const { return battery_; }
    QCheckBox* notificationsToggle() const { return notifications_; }
    TextView* permissionNote() const { return permission_; }
    QCheckBox* playSoundToggle() const { return playSound_; }
    QComboBox* soundPicker() const { return sound_; }
    QCheckBox* emailToggle() const { return email_; }
    QWidget* emailSection() const { return emailSection_; }
    QLineEdit* sendToField() const { return sendTo_; }
    QLineEdit* serverField() const { return server_; }
    QLineEdit* portField() const { return port_; }
    QComboBox* securityPicker() const { return security_; }
    QCheckBox* signInToggle() const { return signIn_; }
    QLineEdit* usernameField() const { return username_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* testButton() const { return test_; }
    QProgressBar* progress() const { return progress_; }
    TextView* testResult() const { return result_; }
    bool sending() const { return sending_; }

private:
    QWidget* limitRow(const QString& title, const QString& toggleKey, const QString& limitKey, QCheckBox*& toggle,
                      QSlider*& slider, TextView*& label);
    void sendTest();

    SettingsStore& settings_;
    AlertsHost& host_;
    std::vector<std::function<void()>> shows_;
    QCheckBox* anySensor_;
    QSlider* anyLimit_;
    TextView* anyLabel_;
    QCheckBox* cpu_;
    QSlider* cpuLimit_;
    TextView* cpuLabel_;
    QCheckBox* rules_;
    QCheckBox* shutdown_;
    QCheckBox* battery_;
    QCheckBox* notifications_;
    TextView* permission_;
    QCheckBox* playSound_;
    QComboBox* sound_;
    QCheckBox* email_;
    QWidget* emailSection_;
    QLineEdit* sendTo_;
    QLineEdit* server_;
    QLineEdit* port_;
    QComboBox* security_;
    QCheckBox* signIn_;
    QLineEdit* username_;
    QLineEdit* password_;
    QPushButton* test_;
    QProgressBar* progress_;
    TextView* result_;
    bool sending_ = false;
    std::optional<std::string> testResult_;
};

// "Logging": CSV recording, its file and columns; every change rebuilds
// the logger once.
class LoggingSettings : public SettingsTabPage {
    Q_OBJECT
public:
    LoggingSettings(SettingsStore& settings, LoggingHost& host, QWidget* parent = nullptr);
    void refresh();

    QCheckBox* recordToggle() const { return record_; }
    QWidget* fileSection() const { return fileSection_; }
    QWidget* columnsSection() const { return columnsSection_; }
    TextView* location() const { return location_; }
    QPushButton* chooseFolderButton() const { return choose_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* openButton() const { return open_; }
    QComboBox* newFilePicker() const { return newFile_; }
    // Keyed by the setting.
    QCheckBox* toggle(const QString& key) const;

private:
    void changed();

    SettingsStore& settings_;
    LoggingHost& host_;
    std::vector<TextView*> fileTitles_;
    std::vector<std::function<void()>> shows_;
    std::map<QString, QCheckBox*> toggles_;
    QCheckBox* record_;
    QWidget* fileSection_;
    QWidget* columnsSection_;
    TextView* location_;
    QPushButton* choose_;
    QPushButton* reveal_;
    QPushButton* open_;
    QComboBox* newFile_;
};

// The settings store's defaults of the keys these tabs bind (the ones the
// application's settings register), for tests and the gallery.
std::map<QString, QVariant> settingsTabDefaults();

}  // namespace zel
