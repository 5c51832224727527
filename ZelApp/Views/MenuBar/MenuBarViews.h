#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "FanUI/Core/Binding.h"
#include "FanUI/Views/Harness.h"
#include "FanUI/Views/Widgets.h"
#include "ZelApp/MenuBarModel/MenuBarIndicator.h"
#include "ZelApp/MenuBarModel/MenuBarPanelRules.h"

class QCheckBox;
class QComboBox;
class QSlider;
class QToolButton;

// The menu bar's views. Each shows a small view model and is refreshed in
// place by the caller after every store revision: values are set with the
// control's signals blocked, so only the user's own changes reach the store,
// and a control the user is holding (a dragged slider, an open list) keeps
// what the user is doing.
namespace zel {

// A capsule bar filled from the leading edge over (t − 20) ÷ 90 of the width
// in the temperature's colour, with a marker at the maximum when that lies
// above the current value.
class TemperatureBar : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit TemperatureBar(double height = 6, QWidget* parent = nullptr);
    void setReading(double celsius, std::optional<double> maximum = std::nullopt);
    double fraction() const;
    // Where the marker's centre sits (0...1), when one is drawn.
    std::optional<double> markerFraction() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double barHeight_;
    double celsius_ = 0;
    std::optional<double> maximum_;
};

// One extra indicator in the settings window: its kind, its source, on or
// off, and a button that removes it. Edits go straight to `indicator`.
class MenuBarIndicatorRow : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    using Sources = std::function<std::vector<MenuBarIndicatorSource>(MenuBarIndicator::Kind)>;
    MenuBarIndicatorRow(Binding<MenuBarIndicator> indicator, std::function<void()> remove, Sources sources,
                        QWidget* parent = nullptr);
    // Shows the indicator and the current sources again; a list the user
    // has open is left as it is.
    void refresh();

    QComboBox* typePicker() const { return type_; }
    QComboBox* sourcePicker() const { return source_; }
    QCheckBox* enabledToggle() const { return enabled_; }
    QToolButton* removeButton() const { return remove_; }
    void environmentChanged() override;

    static constexpr const char* unavailableSource = "Unavailable sensor";

private:
    Binding<MenuBarIndicator> indicator_;
    std::function<void()> removeAction_;
    Sources sources_;
    QComboBox* type_;
    QComboBox* source_;
    QCheckBox* enabled_;
    QToolButton* remove_;
};

// One button of the mode switcher: symbol and title, on the accent capsule
// when selected. Clicking never changes the selection by itself.
class ModeButton : public QAbstractButton, public EnvironmentAware {
    Q_OBJECT
public:
    ModeButton(const ModeChoice& choice, QWidget* parent = nullptr);
    ControlMode mode() const { return choice_.mode; }
    // How much the title must shrink to fit `width`, and the share of its
    // size it is drawn at.
    double titleScale(double width) const;
    void setTitleScale(double scale);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override { updateGeometry(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void nextCheckState() override {}

private:
    QFont labelFont() const;
    ModeChoice choice_;
    double titleScale_ = 1;
};

// The four cooling modes in a capsule. A click hands the mode to the store,
// also for the mode already highlighted; the highlight follows the
// controller and moves only once the store applied the mode.
class ModeSwitcher : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit ModeSwitcher(CoolingControls& controls, QWidget* parent = nullptr);
    void setSelected(ControlMode mode);
    ControlMode selected() const { return selected_; }
    ModeButton* button(ControlMode mode) const;
    const std::array<ModeButton*, 4>& buttons() const { return buttons_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override { updateGeometry(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    CoolingControls& controls_;
    std::array<ModeButton*, 4> buttons_{};
    ControlMode selected_ = ControlMode::automatic;
};

// One fan: gauge, name, speed and, in Manual mode, a slider that sets the
// fan's manual target while it is dragged.
class FanTile : public FanCard {
    Q_OBJECT
public:
    FanTile(CoolingControls& controls, const FanTileState& fan, bool showsSlider, QWidget* parent = nullptr);
    // Refreshes in place; a slider the user is dragging keeps its position.
    void setFan(const FanTileState& fan, bool showsSlider);
    const FanTileState& fan() const { return fan_; }
    QSlider* slider() const { return slider_; }
    TextView* speedText() const { return speed_; }
    FanGaugeRing* gauge() const { return gauge_; }
    // Slider positions per RPM: the slider moves in tenths of an RPM.
    static constexpr int sliderScale = 10;
    void environmentChanged() override;

private:
    void showSliderValue();
    CoolingControls& controls_;
    FanTileState fan_;
    FanGaugeRing* gauge_;
    TextView* name_;
    TextView* speed_;
    TextView* unit_;
    QSlider* slider_;
};

// One sensor group: its symbol in the hottest reading's colour, its name, a
// bar and the hottest reading.
class GroupLine : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    GroupLine(SensorCategory::Group group, double hottest, TempUnit unit, QWidget* parent = nullptr);
    void setSummary(SensorCategory::Group group, double hottest, TempUnit unit);
    SymbolView* symbol() const { return symbol_; }
    TextView* title() const { return title_; }
    TemperatureBar* bar() const { return bar_; }
    TextView* reading() const { return reading_; }
    void environmentChanged() override;

private:
    double hottest_ = 0;
    SymbolView* symbol_;
    TextView* title_;
    TemperatureBar* bar_;
    TextView* reading_;
};

// One sensor: its name, a bar with its highest reading since launch, and
// its reading.
class SensorLine : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    SensorLine(const QString& name, double celsius, double maximum, TempUnit unit, QWidget* parent = nullptr);
    void setRow(const QString& name, double celsius, double maximum, TempUnit unit);
    TextView* title() const { return name_; }
    TemperatureBar* bar() const { return bar_; }
    TextView* reading() const { return reading_; }
    void environmentChanged() override;

private:
    TextView* name_;
    TemperatureBar* bar_;
    TextView* reading_;
};

// "Link fan speeds" over the stored setting "linkFanSpeeds" (default on);
// every change of the setting afterwards asks the store to bring the
// controller in line.
class LinkedFanSpeedsToggle : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    static constexpr const char* key = "linkFanSpeeds";
    LinkedFanSpeedsToggle(SettingsStore& settings, CoolingControls& controls, QWidget* parent = nullptr);
    QCheckBox* toggle() const { return toggle_; }
    void environmentChanged() override {}

private:
    QCheckBox* toggle_;
    bool shown_;
};

}  // namespace zel
