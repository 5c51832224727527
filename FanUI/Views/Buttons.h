#pragma once

#include <QAbstractButton>
#include <QPushButton>

#include <string>

#include "FanUI/Views/Text.h"

class QMenu;

namespace zel {

// The kit's capsule button: filled in one of three kinds (prominent,
// tinted, destructive), or bordered, a neutral capsule for the secondary
// actions of a form (choose, record, open) and for the glass buttons of the
// menu-bar panel, which must not compete with the prominent one. It may lead
// with a symbol in its label's colour, or show the symbol alone.
class FanButton : public QPushButton, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanButton(const QString& text, FanDesign::ButtonKind kind = FanDesign::ButtonKind::prominent,
                       QWidget* parent = nullptr);
    // A button leading with a symbol of the catalogue (empty: none).
    FanButton(const QString& text, std::string symbol, FanDesign::ButtonKind kind, QWidget* parent = nullptr);
    void setKind(FanDesign::ButtonKind kind);
    FanDesign::ButtonKind kind() const { return kind_; }
    // A button whose action destroys something.
    void setDestructiveRole(bool destructive);
    bool isDestructiveRole() const { return destructive_; }
    void setFullWidth(bool fullWidth);
    // The large and extra-large control sizes.
    void setLargeControl(bool large);
    // The neutral capsule; a destructive role still draws in the critical
    // colour.
    void setBordered(bool bordered);
    bool isBordered() const { return bordered_; }
    // A symbol of the catalogue before the title; empty for none.
    void setSymbol(std::string symbol);
    const std::string& symbol() const { return symbol_; }
    // Only the symbol, on a round face; the title stays the accessible name
    // and becomes the tooltip.
    void setIconOnly(bool iconOnly);
    bool isIconOnly() const { return iconOnly_; }
    FanDesign::ButtonKind effectiveKind() const;
    // The title as drawn, without its mnemonic markers.
    QString label() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The font the title is drawn in.
    QFont labelFont() const;

private:
    // Room the symbol takes before the title (0 without one).
    double symbolRoom(const QFont& font) const;
    double cornerRadius() const;
    bool keyboardFocus_ = false;
    QRectF shape() const;
    std::string symbol_;
    bool iconOnly_ = false;
    FanDesign::ButtonKind kind_;
    bool destructive_ = false;
    bool fullWidth_ = false;
    bool large_ = false;
    bool bordered_ = false;
};

// A bare symbol button coloured from a palette.
class FanIconButton : public QAbstractButton, public EnvironmentAware {
    Q_OBJECT
public:
    FanIconButton(std::string symbol, FanDesign::Palette palette, QWidget* parent = nullptr);
    // Its side in `env`: the symbol's, with room around it for the ring.
    static int side(const ViewEnvironment& env);
    QSize sizeHint() const override;
    void environmentChanged() override { updateGeometry(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    FanDesign::Palette palette_;
};

// Whether focus that arrived for `reason` shows a ring: only focus reached
// from the keyboard does, as on the desktop; a click or a window opening
// gives focus without one.
bool focusShowsRing(Qt::FocusReason reason);

// Whether `w` holds the focus and the keyboard brought it there: the one
// rule every control of the kit draws its ring by. A menu or another window
// that closes hands the focus back as it was, with or without its ring.
bool showsKeyboardFocus(const QWidget* w);

// A text button of the forms: an optional symbol and a title in the accent,
// or in the critical colour for a destructive action.
class FormActionButton : public QAbstractButton, public EnvironmentAware {
    Q_OBJECT
public:
    FormActionButton(const QString& title, std::string symbol = {}, bool destructive = false,
                     QWidget* parent = nullptr);
    // The title ends at the button's trailing edge, in line with a column
    // of values under it.
    void setTrailing(bool trailing);
    // The text style of the title (body by default).
    void setTextStyle(TextStyle style);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void environmentChanged() override { updateGeometry(); }
    bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
    std::string symbol_;
    bool destructive_;
    bool trailing_ = false;
    TextStyle style_ = TextStyle::body;
};


// A pull-down button of the forms: "plus" and a title in the accent over
// the full width, opening its menu under it.
FormActionButton* menuButton(const QString& title, QMenu* menu);

}  // namespace zel
