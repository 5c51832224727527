#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QWidget>

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Dashboard/Model/DashboardModel.h"
#include "FanUI/Core/ViewRules.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QSlider;
class QVariantAnimation;
class QVBoxLayout;

namespace zel {

class FanGauge;
class ReadingsPausedNotice;
class SectionLabel;

// A line chart painted from a chart model: round ticks as grid lines, the
// axis title of the values above them, smooth lines broken where readings
// were lost, and a legend of the series below.
class LineChartView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    // `plotHeight`: the height of the plotting area in points.
    explicit LineChartView(double plotHeight, QWidget* parent = nullptr);
    // One colour per series, by position; series beyond them cycle.
    void setModel(const ChartModel& model, std::vector<ColorRole> colors);
    const ChartModel& model() const { return model_; }
    // Where a value lands inside the widget, for a widget `size` big.
    QPointF position(const ChartPoint& point) const;
    QRectF plotRect() const;
    // Charts stacked in one column plot between the same edges, so their
    // time ticks line up: each leaves the room the widest of them needs.
    void alignWith(LineChartView* other);
    QColor seriesColor(size_t index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont axisFont() const;
    double legendHeight() const;
    // The room its own labels need left and right of the plot, and the
    // axis font's line height, for the current model and text size.
    void measureLabels();
    QPointF position(const ChartPoint& point, const QRectF& plot) const;
    std::pair<double, double> margins_;
    double axisHeight_ = 0;
    QFont measuredFont_;
    std::vector<std::string> measuredLabels_;
    // The axis labels laid out once for the font measured, with their advances.
    QHash<QString, std::pair<QStaticText, double>> laidOutLabels_;
    void drawAxisLabel(QPainter& p, const QRectF& box, Qt::Alignment align, const QString& text);
    // The one colour beneath the chart, where the chart can draw it itself.
    std::optional<QColor> backgroundBeneath(QPainter& p) const;
    // The legend's names, laid out for its font, each with its advance.
    QFont legendFont_;
    QHash<QString, std::pair<QStaticText, double>> legendNames_;
    double plotHeight_;
    std::vector<LineChartView*> aligned_;
    ChartModel model_;
    std::vector<ColorRole> colors_;
};

// The pages' loading line: the turning ring beside "Reading your Mac’s
// sensors…", shown until the first sample.
QWidget* sensorsLoadingRow();

// A small turning ring beside a loading text; still under reduced motion.
class ProgressRing : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    double angle_ = 0;
    QVariantAnimation* spin_;
};

// One summary tile: title, reading in the reading's temperature colour (a
// neutral one for an unusable reading) and a subtitle, on a tinted card.
class OverviewTile : public FanCard {
    Q_OBJECT
public:
    explicit OverviewTile(QWidget* parent = nullptr);
    void setModel(const OverviewTileModel& tile);
    const OverviewTileModel& model() const { return tile_; }
    TextView* readingText() const { return reading_; }
    void environmentChanged() override;

private:
    OverviewTileModel tile_;
    TextView* title_;
    TextView* reading_;
    TextView* subtitle_;
};

class OverviewGroupCard : public FanCard {
    Q_OBJECT
public:
    explicit OverviewGroupCard(const OverviewGroupModel& group, QWidget* parent = nullptr);
    void setModel(const OverviewGroupModel& group);

private:
    OverviewGroupModel group_;
    bool set_ = false;  // group_ was shown once
    SymbolView* symbol_;
    TextView* reading_;
    TextView* name_;
};

// The first page: three summary tiles, the temperature history, the fan
// speeds and one small card per sensor group.
class OverviewPage : public QWidget {
    Q_OBJECT
public:
    explicit OverviewPage(QWidget* parent = nullptr);
    void setModel(const OverviewPageModel& model);
    const OverviewPageModel& model() const { return model_; }
    QWidget* loadingView() const { return loading_; }
    // Where the fan-access notice goes; the notice shows and hides it, and a
    // sample leaves it alone (showing it for a moment laid the whole page
    // out twice).
    QWidget* accessNoticeSlot() const { return noticeSlot_; }
    OverviewTile* tile(size_t index) const { return tiles_.at(index); }
    LineChartView* temperatureChart() const { return temperatureChart_; }
    LineChartView* fanChart() const { return fanChart_; }
    QWidget* fanCard() const { return fanCard_; }
    const std::vector<OverviewGroupCard*>& groupCards() const { return groupCards_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrangeGroups();
    OverviewPageModel model_;
    QWidget* loading_;
    QWidget* noticeSlot_;
    std::vector<OverviewTile*> tiles_;
    LineChartView* temperatureChart_;
    FanCard* fanCard_;
    LineChartView* fanChart_;
    QGridLayout* groupGrid_;
    std::vector<OverviewGroupCard*> groupCards_;
    int groupColumns_ = 0;
};

// One health check: its symbol, title, copyable text and verdict.
class DiagnosticCard : public FanCard {
    Q_OBJECT
public:
    explicit DiagnosticCard(const DiagnosticCardModel& card, QWidget* parent = nullptr);
    void setModel(const DiagnosticCardModel& card);
    const DiagnosticCardModel& model() const { return card_; }
    SymbolView* statusView() const { return status_; }
    QLabel* detailText() const { return detail_; }
    void environmentChanged() override;

private:
    DiagnosticCardModel card_;
    SymbolView* symbol_;
    TextView* title_;
    QLabel* detail_;
    SymbolView* status_;
};

// The four health checks and the button that runs them again.
class DiagnosticsPage : public QWidget {
    Q_OBJECT
public:
    explicit DiagnosticsPage(DashboardActions actions, QWidget* parent = nullptr);
    void setModel(const DiagnosticsPageModel& model);
    const std::vector<DiagnosticCard*>& cards() const { return cards_; }
    FanButton* runButton() const { return run_; }

private:
    DashboardActions actions_;
    QVBoxLayout* layout_;
    std::vector<DiagnosticCard*> cards_;
    FanButton* run_;
};

class FanCardView : public FanCard {
    Q_OBJECT
public:
    FanCardView(const FanCardModel& fan, bool sliders, QWidget* parent = nullptr);
    // `loading`: no speed was read yet, so none is shown; `paused`: the
    // speed is the last one read, drawn dimmed.
    void setModel(const FanCardModel& fan, bool sliders, bool loading = false, bool paused = false);
    FanGauge* gauge() const { return gauge_; }
    QSlider* slider() const { return slider_; }
    TextView* speedText() const { return speed_; }
    void environmentChanged() override;

Q_SIGNALS:
    void sliderMoved(zel::FanNumber fan, zel::FanRPM target);

private:
    FanCardModel fan_;
    FanGauge* gauge_;
    TextView* name_;
    TextView* speed_;
    TextView* range_;
    QWidget* sliderRow_;
    QSlider* slider_;
    TextView* target_;
};

// Every fan as a card, what the mode means, and the manual targets.
class FansPage : public QWidget {
    Q_OBJECT
public:
    explicit FansPage(DashboardActions actions, QWidget* parent = nullptr);
    void setModel(const FansPageModel& model);
    const FansPageModel& model() const { return model_; }
    QWidget* noFansView() const { return noFans_; }
    TextView* noFansTitle() const { return noFansTitle_; }
    TextView* noFansText() const { return noFansText_; }
    SymbolView* noFansSymbol() const { return noFansSymbol_; }
    // Where the fan-access notice, the shared mode switcher and the link
    // toggle go. The switcher's and the toggle's show once something is put
    // in them; the notice shows and hides its own, and a sample leaves it
    // alone (showing it for a moment laid the whole page out twice).
    QWidget* accessNoticeSlot() const { return noticeSlot_; }
    QWidget* modeSwitcherSlot() const { return modeSlot_; }
    QWidget* linkToggleSlot() const { return linkSlot_; }
    TextView* explanationText() const { return explanation_; }
    const std::vector<FanCardView*>& cards() const { return cards_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrangeGrid();
    DashboardActions actions_;
    FansPageModel model_;
    QWidget* noFans_;
    TextView* noFansTitle_ = nullptr;
    TextView* noFansText_ = nullptr;
    SymbolView* noFansSymbol_ = nullptr;
    QWidget* noticeSlot_;
    QWidget* modeSlot_;
    TextView* explanation_;
    QGridLayout* grid_;
    QWidget* linkSlot_;
    std::vector<FanCardView*> cards_;
    int columns_ = 0;
};

class TemperatureRowView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit TemperatureRowView(const TemperatureRowModel& row, QWidget* parent = nullptr);
    // `paused`: the reading is the last one of a machine that stopped
    // answering, drawn dimmed.
    void setModel(const TemperatureRowModel& row, bool paused = false);
    void environmentChanged() override { sizeColumns(); }
    TemperatureBarView* bar() const { return bar_; }
    TextView* readingText() const { return reading_; }
    TextView* maxText() const { return max_; }

private:
    void sizeColumns();

    TextView* name_;
    TemperatureBarView* bar_;
    TextView* reading_;
    TextView* max_;
    bool paused_ = false;
    bool shown_ = false;
};

// Every sensor with a reading, one card per group, and the maxima's reset.
class TemperaturesPage : public QWidget {
    Q_OBJECT
public:
    explicit TemperaturesPage(DashboardActions actions, QWidget* parent = nullptr);
    void setModel(const TemperaturesPageModel& model);
    FanButton* resetButton() const { return reset_; }
    TextView* explanationText() const { return explanation_; }
    int cardCount() const { return static_cast<int>(cards_.size()); }
    TemperatureRowView* row(const std::string& id) const;

private:
    struct Card {
        SensorCategory::Group group;
        FanCard* card;
        std::vector<std::pair<std::string, TemperatureRowView*>> rows;
    };
    DashboardActions actions_;
    QVBoxLayout* layout_;
    FanButton* reset_;
    TextView* explanation_;
    QWidget* loading_;
    std::vector<Card> cards_;
};

}  // namespace zel
