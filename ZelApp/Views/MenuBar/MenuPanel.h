#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "FanUI/Views/Foundation.h"
#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Controls/Model/CoolingControls.h"
#include "ZelApp/Views/MenuBar/Model/MenuPanelModel.h"
#include "ZelApp/Views/Controls/AppSettingsStore.h"
#include "ZelCore/Settings/AppSettings.h"

class QBoxLayout;
class QGridLayout;
class QKeyEvent;
class QScrollArea;
class QVBoxLayout;

namespace zel {

class FanTile;
class ReadingsPausedNotice;
class Store;
class GroupLine;
class LinkedFanSpeedsToggle;
class ModeSwitcher;
class SensorLine;

// What the panel's footer and its setup watch ask of the application.
struct MenuPanelActions {
    std::function<void()> activate;  // brings the application forward
    std::function<void()> openDashboard;
    std::function<void()> openSettings;
    std::function<void()> quit;
    std::function<void()> checkForUpdates;
};

// The footer's buttons in one row while they fit it (Dashboard, Settings
// and the update check at the leading end, Quit at the trailing one);
// where they cannot (large text) they take two rows, then one a row, and
// keep their titles.
class PanelFooter : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    PanelFooter(FanButton* dashboard, FanButton* settings, FanButton* update, FanButton* quit,
                QWidget* parent = nullptr);
    // How many rows the buttons take at a width.
    int rows(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void environmentChanged() override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrange();
    std::array<FanButton*, 4> buttons_;
};

// The hottest reading, large, filled with its temperature's gradient.
class HottestReadingView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit HottestReadingView(QWidget* parent = nullptr);
    void setReading(double celsius, const FanReadingText& reading);
    // The last reading of a machine that stopped answering: drawn in the
    // secondary colour, not the temperature's.
    void setPaused(bool paused);
    bool isPaused() const { return paused_; }
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont readingFont() const;
    double celsius_ = 0;
    bool paused_ = false;
    QString text_;
};

// The menu-bar panel: the hottest reading with two averages, the fans, the
// mode switcher, the profile menu, linked speeds, notices, the sensors and
// the footer. Refreshed in place from the store's state: only what changed
// is touched, so an open menu, a focused control or a dragged slider stays
// as the user holds it.
class MenuPanel : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    MenuPanel(CoolingControls& controls, SettingsStore& settings, MenuPanelActions actions,
              QWidget* parent = nullptr);

    void setState(const MenuPanelState& state);
    const MenuPanelState& state() const { return state_; }
    // The store's request for the first-run setup: a change to true brings
    // the application forward with the dashboard.
    void setShowSetup(bool showSetup);
    // The panel opens afresh: a setup already due when it opens is not a change.
    void restartSetupWatch(bool showSetup);

    // Views made elsewhere: the profile menu (shown with fans) and the
    // fan-access notice (shown while the helper is not running). The panel
    // takes ownership.
    void setProfileMenu(QWidget* menu);
    void setAccessNotice(QWidget* notice);
    QWidget* profileMenu() const { return profileMenu_; }

    bool showsAllSensors() const { return showAllSensors_; }
    void setShowsAllSensors(bool all);

    HottestReadingView* hottestReading() const { return hottest_; }
    TextView* cpuAverage() const { return cpuAverage_; }
    FanCard* header() const { return header_; }
    QWidget* fanColumn() const { return fanColumn_; }
    const std::vector<FanTile*>& fanTiles() const { return tiles_; }
    ModeSwitcher* modeSwitcher() const { return switcher_; }
    LinkedFanSpeedsToggle* linkedSpeeds() const { return linked_; }
    QAbstractButton* sensorToggle() const { return sensorToggle_; }
    // Beside the fan column, or above it at the accessibility text sizes.
    bool stacksTopRow() const { return topStacked_; }
    const std::vector<GroupLine*>& groupLines() const { return groupLines_; }
    const std::vector<SensorLine*>& sensorLines() const { return sensorLines_; }
    QScrollArea* sensorScroll() const { return sensorScroll_; }
    FanButton* dashboardButton() const { return dashboard_; }
    FanButton* settingsButton() const { return settings_; }
    FanButton* updateButton() const { return checkUpdates_; }
    FanButton* quitButton() const { return quit_; }
    PanelFooter* footer() const { return footer_; }

    // The tallest the panel may be (the screen's room where it opens; 0 for
    // no limit): the header row and the footer stay whole, the middle
    // scrolls in what is left.
    void setHeightLimit(int limit);
    int heightLimit() const { return heightLimit_; }
    QScrollArea* middleScroll() const { return middleScroll_; }
    // The middle and the sensor list back at their tops and no control
    // focused: each opening starts where the fans and the switcher are,
    // wherever the last one was scrolled to or left the focus.
    void scrollToTop();
    // What the middle needs to show whole.
    int middleHeight() const;

    QSize sizeHint() const override;
    void environmentChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitMiddle();
    int chromeHeight() const;
    int middleShownHeight() const;
    void showHeader(const MenuPanelState& s, bool force);
    void showFans(const MenuPanelState& s, bool force);
    void showGroups(const MenuPanelState& s, bool force);
    void alignGroupTitles();
    void showSensors(const MenuPanelState& s, bool force);
    void showUpdate(const MenuPanelState& s, bool force);
    void showPresence(const MenuPanelState& s);
    void arrangeTopRow();
    void arrangeUpdateNotice();
    void fitSensorList();
    void run(const std::function<void()>& action) const;

    CoolingControls& controls_;
    MenuPanelActions actions_;
    MenuPanelState state_;
    bool shown_ = false;
    SetupWatch setup_;
    bool showAllSensors_ = false;

    FanCard* header_;
    HottestReadingView* hottest_;
    TextView* hottestName_;
    ReadingsPausedNotice* readingsNotice_;
    TextView* cpuAverage_;
    TextView* allAverage_;
    QBoxLayout* stats_;
    QBoxLayout* top_;
    bool topStacked_ = false;
    QScrollArea* middleScroll_;
    QVBoxLayout* middle_;
    int heightLimit_ = 0;
    QWidget* fanColumn_;
    QGridLayout* fanLayout_;
    std::vector<FanTile*> tiles_;
    ModeSwitcher* switcher_;
    QWidget* profileSlot_;
    QPointer<QWidget> profileMenu_;
    LinkedFanSpeedsToggle* linked_;
    FanCard* linkedCard_;
    QWidget* noticeSlot_;
    QPointer<QWidget> accessNotice_;
    FanCard* updateNotice_;
    QBoxLayout* updateRow_;
    TextView* updateTitle_;
    TextView* updateDetail_;
    FanButton* review_;
    FanCard* sensorCard_;
    QAbstractButton* sensorToggle_;
    QWidget* groupBox_;
    QVBoxLayout* groupLayout_;
    std::vector<GroupLine*> groupLines_;
    QScrollArea* sensorScroll_;
    QVBoxLayout* sensorLayout_;
    std::vector<SensorLine*> sensorLines_;
    bool sensorsStale_ = true;
    FanButton* dashboard_;
    FanButton* settings_;
    FanButton* checkUpdates_;
    FanButton* quit_;
    PanelFooter* footer_;
};

}  // namespace zel
