#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>

#include "FanUI/Views/Foundation.h"
#include "ZelApp/Views/Controls/Model/CoolingControls.h"

// The mode switcher the menu-bar panel and the dashboard share. It forwards
// every click to the store-like seam it is given and shows the mode the
// caller sets, so each view refreshes it in place from its own state.
namespace zel {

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
    // The focus ring is drawn only while the focus came by keyboard.
    bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void nextCheckState() override {}
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QFont labelFont() const;
    void hideFocusRing();
    ModeChoice choice_;
    double titleScale_ = 1;
    bool keyboardFocus_ = false;
};

// The four cooling modes in a capsule. A click hands the mode to the store,
// also for the mode already highlighted; the highlight follows the
// controller and moves only once the store applied the mode.
//
// The modes share one row while their titles fit it; where they cannot
// (large text, a narrow place) the switcher changes its form rather than
// cut the titles: two rows of two, then one mode a row.
class ModeSwitcher : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    enum class Form { row, twoByTwo, column };

    explicit ModeSwitcher(CoolingControls& controls, QWidget* parent = nullptr);
    void setSelected(ControlMode mode);
    ControlMode selected() const { return selected_; }
    // With a reason the switcher is shown but takes no click, and tells
    // why (tooltip and description): no mode can do anything on a computer
    // without fans, and a click would only lead into the setup. Without
    // one it is active again.
    void setUnavailableReason(const QString& reason);
    QString unavailableReason() const { return unavailableReason_; }
    ModeButton* button(ControlMode mode) const;
    const std::array<ModeButton*, 4>& buttons() const { return buttons_; }
    // The form the switcher takes at a width (its own by default).
    Form form(int width) const;
    Form form() const { return form(width()); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void arrange();
    int buttonHeight() const;
    int widestButton() const;
    CoolingControls& controls_;
    std::array<ModeButton*, 4> buttons_{};
    ControlMode selected_ = ControlMode::automatic;
    QString unavailableReason_;
};

// Shows or hides `w`. Hidden while it holds the focus, it drops the focus
// rather than pass it down the tab chain as the Tab key would, which would
// ring the next control as if the keyboard had put it there (a mode
// segment, after a slider a mode change hides).
void setVisibleDroppingFocus(QWidget* w, bool visible);
// The same for disabling: a button that turns busy under the click keeps
// the page where it is rather than ringing the next control, which a
// scrolling page would run to.
void setEnabledDroppingFocus(QWidget* w, bool enabled);

}  // namespace zel
