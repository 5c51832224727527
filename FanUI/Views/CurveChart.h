#pragma once

#include <QWidget>

#include <optional>

#include "FanUI/Views/EditorView.h"
#include "FanUI/Views/Forms.h"
#include "FanUI/Views/Text.h"

namespace zel {

// ------------------------------------------------------------ curve chart

class FanCurveChartCanvas;

// One fan curve drawn as a line with its points, reshaped by dragging the
// points, by the arrow keys (left and right choose a point, up and down
// change its speed by 5 %) and by the accessibility adjustments.
class FanCurveEditorChart : public EditorView {
    Q_OBJECT
public:
    explicit FanCurveEditorChart(Binding<FanCurve> curve, QWidget* parent = nullptr);
    FanCurveChartModel& model() { return model_; }
    FanCurveChartCanvas* canvas() const { return canvas_; }
    TextView* headerValue() const { return value_; }
    void refresh() override;

private:
    FanCurveChartModel model_;
    TextView* value_;
    FanCurveChartCanvas* canvas_;
};

// The drawn chart: axes, marks, the line, the points and their handles.
class FanCurveChartCanvas : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    FanCurveChartCanvas(FanCurveChartModel& model, QWidget* parent = nullptr);
    // The plot area in the canvas's coordinates; empty when there is none.
    FanCurveChartRules::Plot plot() const;
    // Where point `index` is drawn, when it is.
    std::optional<QPointF> handleCentre(std::size_t index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override { update(); }
    void refreshAccessibility();
    FanCurveChartModel& chartModel() const { return model_; }
    // The accessibility adjustment of the chosen point: 5 % up or down.
    void adjustSelected(bool increment);

Q_SIGNALS:
    void changed();
    // The chosen point changed with nothing written (the focus arriving).
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    std::optional<std::size_t> handleAt(QPointF position) const;
    FanCurveChartModel& model_;
    std::optional<QPointF> pressedAt_;
};

}  // namespace zel
