#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "FanUI/Views/Text.h"

namespace zel {

class FanSheetScrim;
class TextView;

// A sheet of a window: a window-modal panel that hangs from the top of the
// window's content, centred across it, with an edge of its own. While it is
// open the window behind it is dimmed and takes the sheet's shadow, so the
// sheet never blends into the window it belongs to; it follows the window
// as that moves or changes size.
//
// A window shows one sheet at a time, and whether it shows one is read from
// the sheet itself, never from a flag kept beside it: `shownOn` finds it.
// A sheet ends through `done` (Cancel, Save, Esc, its own completion), and
// however it goes out of sight it ends that way, so `finished` always comes
// and whoever opened it lets go of it.
class FanSheet : public QDialog, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanSheet(QWidget* window);
    ~FanSheet() override;

    // The sheet `window` shows, or null.
    static FanSheet* shownOn(const QWidget* window);
    // Shows the sheet over its window unless the window already shows one;
    // false when it does (the caller keeps its request for later).
    bool present();
    // The size the sheet asks for; it is given as much of it as the
    // window's content under the toolbar holds, and its page scrolls
    // inside beyond that.
    void setPreferredSize(const QSize& size);
    QSize preferredSize() const { return preferred_; }
    // The height the window's content leaves a sheet under the toolbar.
    static int room(const QWidget* window);
    // The height a sheet that asks for `preferred` is given in `room`.
    static int fittedHeight(int preferred, int room);
    void done(int result) override;
    // A line at the sheet's foot about what follows it (another sheet
    // waiting for this one to end); empty removes it. The sheet grows by it
    // where the window has room, else its page scrolls.
    void setNote(const QString& note);
    QString note() const;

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
    void fit();
    QPointer<QWidget> window_;
    QPointer<FanSheetScrim> scrim_;
    void placeNote();
    QSize preferred_;
    bool ending_ = false;
    QWidget* note_ = nullptr;
    TextView* noteText_ = nullptr;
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
