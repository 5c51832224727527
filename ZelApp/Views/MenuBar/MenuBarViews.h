#pragma once

#include <QWidget>

#include <optional>

#include "FanUI/Views/Foundation.h"
#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Controls/Model/CoolingControls.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarPanelRules.h"

class QBoxLayout;
class QSlider;

// The menu bar's views. Each shows a small view model and is refreshed in
// place by the caller after every store revision: values are set with the
// control's signals blocked, so only the user's own changes reach the store,
// and a control the user is holding (a dragged slider, an open list) keeps
// what the user is doing.
namespace zel {

// One fan: gauge, name, speed and, in Manual mode, a slider that sets the
// fan's manual target while it is dragged, with the target it sets above it
// and the fan's range under it (the speed itself lags behind the target).
class FanTile : public FanCard {
    Q_OBJECT
public:
    FanTile(CoolingControls& controls, const FanTileState& fan, bool showsSlider, QWidget* parent = nullptr);
    // Refreshes in place; a slider the user is dragging keeps its position.
    void setFan(const FanTileState& fan, bool showsSlider);
    // The speed is the last one read of a machine that stopped answering:
    // drawn dimmed, and the target waits with it.
    void setPaused(bool paused);
    const FanTileState& fan() const { return fan_; }
    QSlider* slider() const { return slider_; }
    TextView* speedText() const { return speed_; }
    // The target the slider sets: the store's, or the hand's while it drags.
    TextView* targetText() const { return target_; }
    TextView* rangeLowText() const { return rangeLow_; }
    TextView* rangeHighText() const { return rangeHigh_; }
    FanGaugeRing* gauge() const { return gauge_; }
    // The keys move a target as the dashboard's fan sliders do; a drag
    // moves it by whole RPM.
    static constexpr int sliderStep = 50;
    static constexpr int sliderPageStep = 500;
    void environmentChanged() override;

private:
    void showSliderValue();
    void showTarget(std::int64_t rpm);
    CoolingControls& controls_;
    FanTileState fan_;
    bool showsSlider_ = false;
    bool paused_ = false;
    FanGaugeRing* gauge_;
    TextView* name_;
    TextView* speed_;
    TextView* unit_;
    QWidget* manual_;
    TextView* target_;
    QSlider* slider_;
    TextView* rangeLow_;
    TextView* rangeHigh_;
};

// One sensor group: its symbol in the hottest reading's colour, its name, a
// bar and the hottest reading.
class GroupLine : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    GroupLine(SensorCategory::Group group, double hottest, TempUnit unit, QWidget* parent = nullptr);
    // `paused`: the last reading of a machine that stopped answering, drawn
    // without its temperature colour.
    void setSummary(SensorCategory::Group group, double hottest, TempUnit unit, bool paused = false);
    SymbolView* symbol() const { return symbol_; }
    TextView* title() const { return title_; }
    TemperatureBarView* bar() const { return bar_; }
    TextView* reading() const { return reading_; }
    void environmentChanged() override;

private:
    double hottest_ = 0;
    bool paused_ = false;
    SymbolView* symbol_;
    TextView* title_;
    TemperatureBarView* bar_;
    TextView* reading_;
};

// One sensor: its name, a bar with its highest reading since launch, and
// its reading. At the accessibility text sizes the name takes a line of its
// own above the bar and the reading, rather than be cut to a few letters.
class SensorLine : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    SensorLine(const QString& name, double celsius, double maximum, TempUnit unit, QWidget* parent = nullptr);
    void setRow(const QString& name, double celsius, double maximum, TempUnit unit, bool paused = false);
    TemperatureBarView* bar() const { return bar_; }
    TextView* reading() const { return reading_; }
    bool isStacked() const;
    void environmentChanged() override;

private:
    QBoxLayout* outer_;
    TextView* name_;
    TemperatureBarView* bar_;
    TextView* reading_;
    bool paused_ = false;
};

}  // namespace zel
