#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "FanUI/Views/Cards.h"

class QVariantAnimation;

namespace zel {

// How a temperature bar is drawn where it stands: its thickness, the room
// it asks for, and whether its fill glides to a new reading.
struct TemperatureBarStyle {
    double thickness = 6;
    int preferredWidth = 28;
    int minimumWidth = 28;
    // Glides over a quarter second unless the environment asks for reduced
    // motion or the bar is not shown.
    bool animated = false;

    // A sensor line of the overview and the menu-bar panel.
    static TemperatureBarStyle line() { return {}; }
    // A sensor row of the dashboard's temperature pages.
    static TemperatureBarStyle row() { return {8, 120, 40, true}; }
};

// The one temperature bar: a capsule filled from the leading edge over
// (t − 20) ÷ 90 of its width in the temperature's colour, with a marker at
// the highest reading while that lies above the current one.
class TemperatureBarView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit TemperatureBarView(TemperatureBarStyle style = {}, QWidget* parent = nullptr);
    void setReading(std::optional<double> celsius, std::optional<double> maximum = std::nullopt);
    // The reading is the last one of a machine that stopped answering: the
    // fill keeps its length in the secondary colour.
    void setPaused(bool paused);
    bool isPaused() const { return paused_; }
    const TemperatureBarStyle& style() const { return style_; }
    double fraction() const;
    // Where the fill is drawn now (behind `fraction` while it glides).
    double displayedFraction() const { return shown_; }
    // Where the marker's centre sits (0...1), when one is drawn.
    std::optional<double> markerFraction() const;
    bool showsMarker() const { return markerFraction().has_value(); }
    // Where the marker's leading edge sits for a bar `width` wide.
    double markerOffset(double width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TemperatureBarStyle style_;
    std::optional<double> celsius_;
    std::optional<double> maximum_;
    bool paused_ = false;
    double shown_ = 0;
    QVariantAnimation* animation_ = nullptr;
};

// One sensor line: symbol, name, bar and reading.
class FanTemperatureRow : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    FanTemperatureRow(QString name, std::string symbol, std::optional<double> celsius, bool fahrenheit,
                      QWidget* parent = nullptr);
    void setReading(std::optional<double> celsius, bool fahrenheit);
    TemperatureBarView* bar() const { return bar_; }
    TextView* readingText() const { return reading_; }
    void environmentChanged() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void arrange();
    // Rows side by side in one list start their bars at one x: each name
    // takes the width of the longest name among them.
    void alignWithSiblings();
    std::optional<double> celsius_;
    bool fahrenheit_;
    SymbolView* icon_;
    TextView* name_;
    TemperatureBarView* bar_;
    TextView* reading_;
    bool stacked_ = false;
    bool arranged_ = false;
};

// The hottest temperature, its sensor, an optional warning and the two
// averages on a card, beside the caller's fan views or above them when the
// width cannot hold both.
class FanOverviewSummary : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    FanOverviewSummary(std::optional<double> hottest, QString sensorName, std::optional<double> cpuAverage,
                       std::optional<double> average, bool fahrenheit, std::optional<QString> limitCaption,
                       QWidget* fans, QWidget* parent = nullptr);
    bool fansBeside() const { return beside_; }
    FanCard* card() const { return card_; }
    bool fansBesideAt(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void environmentChanged() override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrangeStatistics();
    FanCard* card_;
    QWidget* fans_;
    QWidget* statistics_ = nullptr;
    std::vector<QWidget*> statisticItems_;
    bool beside_ = true;
    bool stacked_ = false;
};

// A neutral, non-interactive stand-in for the overview while the first
// readings load.
class FanOverviewSkeleton : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanOverviewSkeleton(QWidget* parent = nullptr);
    void environmentChanged() override;
};

}  // namespace zel
