#pragma once

#include <QColor>
#include <QString>
#include <QList>
#include <QPen>
#include <QWidget>

#include <cmath>
#include <initializer_list>
#include <string_view>

#include "FanUI/Views/Foundation.h"

class QAbstractButton;
class QBoxLayout;
class QPainter;

// Small helpers every view of the kit and of the application shares: text
// conversion, layouts, the environment of rows added later.
class QMenu;

namespace zel {

// UTF-8 from the plain C++ side as a Qt string.
inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

inline int ceilInt(double v) { return static_cast<int>(std::ceil(v)); }

// The pixel ratio a painter really draws at: a widget rendered into a
// high-density image reports the image's ratio only through its engine.
double pixelRatio(QPainter& p);

// Fills `area` with a translucent `color` as one fill would, in bands of
// rows. Qt's raster painter hands a translucent fill of more than about 95
// device rows to its thread pool, and waking those threads costs several
// times the fill (0.27 ms of CPU against 0.05 ms for a chart's patch),
// at every sample a chart is drawn.
void fillInBands(QPainter& p, const QRect& area, const QColor& color);

// The neutral shape a redacted view draws in place of its content.
QColor placeholderColor(const ViewEnvironment& env);

// Removes the widget's layout and every layout nested in it; the widgets
// stay, to be arranged again.
void clearLayout(QWidget* owner);

// For views laid out in one of two forms (side by side, or stacked at
// large text sizes): true when `stacked` asks for another form than the one
// laid out (or none is yet); the owner's layout is then cleared for it.
bool changesForm(QWidget* owner, bool stacked, bool& arranged, bool& current);

// A row of widgets without margins; a null entry is a stretch.
QWidget* hbox(std::initializer_list<QWidget*> children, QBoxLayout** out = nullptr);

// Shows a state without telling the handlers: a refresh is not the user's
// change.
void showChecked(QAbstractButton* toggle, bool on);

// Enables or disables a control for what a refresh found (a check in the
// background, a pause of the readings). Qt takes the keyboard focus off a
// control it disables and never brings it back, so the user's next key
// would act on another control: here the focus stays. The control the
// focus is on is held instead of disabled: it keeps its look and its focus,
// takes no click and no key but those that leave it (Tab, Escape, keys with
// Ctrl, Alt or Meta), says `reason` beside it when pressed, and is disabled
// once the focus has left it. Held or disabled, `reason` is its accessible
// description; enabling it gives its own back.
void setEnabledKeepingFocus(QWidget* control, bool enabled, const QString& reason = {});
// For a control's handler, which an assistive technology's press reaches
// without a key or a click: true (and the reason said) while the control is
// held as above, when the handler must do nothing.
bool refusedWhileHeld(QWidget* control);

// New rows take the environment of the view they join; it is inherited,
// not pinned on them, so a later change of the view's environment reaches
// them too.
void joinEnvironment(QWidget* root);
// The same for widgets put into a page after it took its environment, laid
// out again for the sizes that environment gives them.
void adoptEnvironment(QWidget* root);

// Removes a widget after the event that asked for it.
template <class T>
void dropWidget(T* w) {
    if (!w) return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

// Sets the Tab order of everything under `root` to its reading order: the
// order of the layouts, from the top, a nested layout or scrolled content
// where it stands; widgets outside any layout come after. Hidden controls
// take their places too, so showing one later keeps the order. Scroll areas
// are no stops of their own: they follow the focus through their content.
void orderTabStopsByLayout(QWidget* root);

// The keyboard's way through `root` (a window, or the part of one that holds
// its controls): before each Tab or Shift+Tab in it, and as it is shown, its
// stops are put in reading order as above; a control in it that takes the
// focus by any means but a click (a key, the program, a new step) is
// scrolled whole into view in every scrolled page around it. One filter of
// the application serves every root.
void followKeyboard(QWidget* root);
// Scrolls each scroll area around `w`, innermost first, so that `w` stands
// whole in its view, or its top where it is taller than the view.
void scrollIntoView(QWidget* w);
// Gives `w` the focus for `reason` once the layouts waiting now are done and
// the menu it was asked from has closed, scrolled whole into view. A text
// field gets it with its text selected, so typing replaces a name the
// program made up.
void focusWhenLaidOut(QWidget* w, Qt::FocusReason reason = Qt::OtherFocusReason);
// Opens `menu` by `anchor`, within the anchor's window: the anchor scrolled
// into view first (the page may have pushed it out of sight), the menu
// under it, or above it where the window has no room under it.
void popUpMenu(QMenu* menu, QWidget* anchor);

// The controls Tab visits in `window`, in the order it visits them, from
// the window's start: shown, enabled and taking Tab focus.
QList<QWidget*> tabChain(QWidget* window);
// Whether `w` looks different with the keyboard's focus than without any
// focus in its window, around its own rectangle: a stop that shows where it
// is. Leaves `w` focused.
bool showsTabFocus(QWidget* w);

// The rounded, lightly filled and outlined face every field of the kit
// shows (text fields, pop-up buttons, menu pickers), with an accent ring
// while it has the focus; and such a field's height for one line.
void paintFieldFace(QPainter& p, const QRectF& rect, const ViewEnvironment& env, bool focused, bool enabled);
double fieldHeight(const ViewEnvironment& env);

// The focus ring every control of the kit draws: the accent at full
// strength, two pixels wide, so it keeps 3:1 against the surfaces and
// control faces on either side of it in every appearance.
inline constexpr double focusRingWidth = 2;
QPen focusRingPen(const ViewEnvironment& env);
// The kit's ring just inside `rect`, its corners rounded by `radius`.
void paintFocusRing(QPainter& p, const QRectF& rect, const ViewEnvironment& env, double radius = 6);
// On an accent fill the accent ring would vanish: there the ring runs
// inside the fill in the fill's own ink.
QPen focusRingOnAccentPen(const ViewEnvironment& env);

// A whole rectangle that answers a click.
class ClickArea : public QWidget {
public:
    std::function<void()> onClick;
    using QWidget::QWidget;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

}  // namespace zel
