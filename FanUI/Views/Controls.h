#pragma once

#include <QAccessible>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTabWidget>
#include <QWidget>

class QTimer;

#include <optional>
#include <string>
#include <vector>

#include "FanUI/Views/Text.h"

namespace zel {

// The kit's switch: a capsule track with a round knob, its title (when it
// has one) on the leading side, wrapping onto further lines when the row is
// narrow. Track and knob grow with the text size.
class FormToggle : public QAbstractButton, public EnvironmentAware {
public:
    explicit FormToggle(const QString& title = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return !text().isEmpty(); }
    int heightForWidth(int width) const override;
    void environmentChanged() override;
    // The track's size at the current text size.
    QSizeF trackSize() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QRectF textRect(double width, double height) const;
};

// A label with a value and two buttons that step it down and up.
class FormStepper : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FormStepper(QWidget* parent = nullptr);
    void setLabel(const QString& text);
    QString label() const;
    void setLimits(bool canDecrement, bool canIncrement);
    QAbstractButton* incrementButton() const { return up_; }
    void environmentChanged() override {}

Q_SIGNALS:
    void stepped(bool up);

private:
    TextView* label_;
    QAbstractButton* down_;
    QAbstractButton* up_;
};


// A switch of the forms with its title on the leading side.
QAbstractButton* formToggle(std::string_view title);

// One choice of a segmented control; the chosen one is raised on the track.
class SegmentButton : public QAbstractButton {
public:
    explicit SegmentButton(const QString& title);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// The track the segments of a segmented control sit on.
class SegmentTrack : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};


// A segmented control: one choice among a few, the chosen one raised on a
// track. `chosen` follows the user's clicks only.
class FanSegmentedControl : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanSegmentedControl(const std::vector<QString>& titles, QWidget* parent = nullptr);
    QAbstractButton* segment(std::size_t index) const { return segments_.at(index); }
    std::size_t count() const { return segments_.size(); }
    // Shows a choice without telling `chosen`.
    void setSelectedIndex(std::optional<std::size_t> index);
    std::optional<std::size_t> selectedIndex() const;
    void environmentChanged() override {}

Q_SIGNALS:
    void chosen(std::size_t index);

private:
    std::vector<QAbstractButton*> segments_;
};

// Installs the accessible interfaces of the kit's own controls (done as the
// first pop-up button or segment is made): pop-up buttons and menu pickers
// as combo boxes with their value, the profile chip as a menu button,
// segments as radio buttons, texts as labels. An application that installs
// a factory of its own to be asked first calls this before.
void installKitAccessibility();

// Adds a view's own accessible factory to the kit's. Qt asks the factory
// installed last first, so a view that installed its own as it was made
// would be asked before whatever the application installed to stand over
// all of them (and its interfaces escape it); added here, every view's
// factory is asked from the kit's one, installed once, before any other.
void addViewAccessibleFactory(QAccessible::InterfaceFactory factory);

// The kit's pop-up button: the chosen item and a chevron on a lightly
// filled, outlined rounded field, opening its list over it. With no item
// chosen it shows its placeholder text. Refreshing leaves an open list as
// it is.
class FanPopUpButton : public QComboBox, public EnvironmentAware {
public:
    explicit FanPopUpButton(QWidget* parent = nullptr);
    // What it shows: the chosen item's title, or the placeholder.
    QString chosenTitle() const;
    // Replaces the items only when they differ; selects `selected` (none:
    // the placeholder) without telling the handlers.
    void setItems(const std::vector<QString>& titles, const std::vector<QVariant>& values,
                  std::optional<int> selected);
    // Selects the item holding `value` without telling the handlers.
    void showValue(const QVariant& value);
    bool isOpen() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void tellChosenTitle();
    QString toldTitle_;
};

// Tells a screen reader that a control that opens choices (a pop-up, a menu
// picker) now holds `title`, once per change: `told` is the title told last.
void tellChosenTitle(QWidget* control, QString& told, const QString& title);

// The kit's text field: body text on a lightly filled, outlined rounded
// field with an accent ring while it has the focus. With a base width it
// keeps that width, scaled with the text size.
class FanTextField : public QLineEdit, public EnvironmentAware {
public:
    explicit FanTextField(double baseWidth = 0, QWidget* parent = nullptr);
    void setBaseWidth(double baseWidth);
    // Inside a box that draws the face (a form row's): the text alone.
    void setFaceless(bool faceless);
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double baseWidth_;
    bool faceless_ = false;
};

// A command to type or paste elsewhere: one line in a monospaced face that
// never wraps, read-only and selectable, scrolling sideways where the row is
// narrower than the command.
class CommandField : public FanTextField {
public:
    explicit CommandField(const QString& command = {}, QWidget* parent = nullptr);
    void setCommand(const QString& command);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override;
};

// The kit's slider: a capsule track filled in the accent up to a round
// knob. Pressing anywhere on the track moves the knob there and drags it.
class FanSlider : public QSlider, public EnvironmentAware {
public:
    explicit FanSlider(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override;
    // The knob's diameter at the current text size.
    double knobSide() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int valueAt(double x) const;
};

// The kit's small progress indicator: an arc turning on a faint ring while
// something is under way, its size following the text size. It turns only
// while shown.
class FanProgressIndicator : public QWidget, public EnvironmentAware {
public:
    explicit FanProgressIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void environmentChanged() override;
    bool isTurning() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer* timer_;
    int angle_ = 0;
};

// The kit's tab view: a bar of symbol-over-title tabs drawn in the
// environment's colours, the chosen one on a raised plate; no frame around
// the pages. Where the titles cannot all fit, the bar turns compact: symbols
// only, the chosen tab's title beside its symbol.
class FanTabView : public QTabWidget, public EnvironmentAware {
public:
    explicit FanTabView(QWidget* parent = nullptr);
    // The catalogue symbol drawn above a tab's title.
    void setTabSymbol(int index, std::string symbol);
    bool isCompact() const;
    void environmentChanged() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void tabInserted(int index) override;
};

}  // namespace zel
