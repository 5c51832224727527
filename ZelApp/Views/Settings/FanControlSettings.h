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
#include "ZelApp/Views/Settings/SettingsTabPage.h"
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


namespace zel {

class FormSection;
class FanButton;
class MenuBarIndicatorRow;
class MenuBarReadoutView;
class SymbolView;
class TextView;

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
    FormToggle* releaseOnSleepToggle() const { return releaseOnSleep_; }
    FormToggle* customRuleSpeedsToggle() const { return customSpeeds_; }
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
    FormToggle* releaseOnSleep_;
    FormToggle* customSpeeds_;
    QWidget* warning_;
};

}  // namespace zel
