#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "FanUI/Views/Text.h"

namespace zel {

class FanSheetScrim;

// A sheet of a window: a window-modal panel that hangs from the top of the
// window's content, centred across it, with an edge of its own. While it is
// open the window behind it is dimmed and takes the sheet's shadow, so the
// sheet never blends into the window it belongs to; it follows the window
// as that moves or changes size.
class FanSheet : public QDialog, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanSheet(QWidget* window);
    ~FanSheet() override;

    // The object name of the widget a window's sheets hang under (its
    // toolbar); without one they hang from the top of the window's content.
    static constexpr const char* anchorName = "sheetAnchor";
    // Where a sheet of `size` goes over a window whose content lies at
    // `window`, kept on `screen` (all in screen coordinates).
    static QPoint placement(const QRect& window, const QSize& size, const QRect& screen);
    // The sheet's surface and edge in `rect`.
    static void paintSurface(QPainter& p, const QRectF& rect, const ViewEnvironment& env);
    // The dimming over the window while the sheet is shown.
    FanSheetScrim* scrim() const { return scrim_; }
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QPointer<QWidget> window_;
    QPointer<FanSheetScrim> scrim_;
};

// The dimming laid over a window behind its sheet, with the sheet's shadow
// falling on it. Takes no clicks; it covers the whole window.
class FanSheetScrim : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanSheetScrim(QWidget* window);
    // The sheet's place, in the window's coordinates.
    void setSheetRect(const QRect& rect);
    QRect sheetRect() const { return sheet_; }
    // How strongly the window is dimmed (0 to 1) in `env`.
    static double dimming(const ViewEnvironment& env);
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect sheet_;
};

}  // namespace zel
