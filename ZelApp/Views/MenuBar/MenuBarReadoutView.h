#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include "FanUI/Views/Foundation.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarReadout.h"

class QSystemTrayIcon;

namespace zel {

// The readout's fonts as Qt draws them: the value font (11 points medium,
// 9 in two rows) and the font of "rpm" (8 points medium, 7 in two rows).
QFont readoutFont(ReadoutFont font, bool twoRows);

class QtReadoutFontMetrics : public ReadoutFontMetrics {
public:
    double width(std::string_view text, ReadoutFont font, bool twoRows) const override;
    double ascender(ReadoutFont font, bool twoRows) const override;
    double descender(ReadoutFont font, bool twoRows) const override;
};

// Draws the readout into an image of its layout's size (in points, at
// `devicePixelRatio` pixels each). Everything is drawn in `ink`: black
// makes the template the menu bar tints; a tray without tinting gets the
// colour of its panel's text.
QImage renderMenuBarReadout(const MenuBarReadoutContent& content, const QColor& ink = Qt::black,
                            double devicePixelRatio = 2.0);

// The readout for a square tray slot `side` points wide: its first reading
// (see compactReadout) as large as the slot allows, with a margin on every
// side, drawn on whole device pixels; without readings, the logo.
QImage renderSquareReadout(const MenuBarReadoutContent& content, const QColor& ink, int side,
                           double devicePixelRatio = 1.0);

// The readout for a tray slot (or picture) of `size` points: the square
// form of its first reading (compactReadout) where the whole readout would
// not read (trayNeedsCompactReadout), else the whole readout, fitted.
QImage renderTrayReadout(const MenuBarReadoutContent& content, const QColor& ink, QSize size,
                         double devicePixelRatio = 1.0);
// The readout as an icon that draws renderTrayReadout on demand, at the
// size it is asked for; it lists the common square tray sizes.
QIcon readoutIcon(const MenuBarReadoutContent& content, const QColor& ink);
// The tray icon shows the readout: that icon, and its spoken text, one
// description a line, as the tooltip.
void showReadout(QSystemTrayIcon& tray, const MenuBarReadoutContent& content, const QColor& ink);

// The readout's stored settings, each with its registered default.
MenuBarReadoutSettings readoutSettings(const SettingsStore& settings);

// One data value of the views' settings store.
class SettingsStoreBytes : public StoredBytes {
public:
    SettingsStoreBytes(SettingsStore& settings, QString key) : settings_(settings), key_(std::move(key)) {}
    std::vector<std::uint8_t> read() const override;
    void write(const std::vector<std::uint8_t>& bytes) override;

private:
    SettingsStore& settings_;
    QString key_;
};

// The readout as a widget, for the settings window's preview and the
// gallery: the image in the environment's text colour, with the spoken
// text as its accessible name and tooltip. Given a square's side, what a
// tray shows in a square of that size (the first reading).
class MenuBarReadoutView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit MenuBarReadoutView(QWidget* parent = nullptr);
    void setContent(const MenuBarReadoutContent& content);
    const MenuBarReadoutContent& content() const { return content_; }
    void setTraySquare(int side);
    int traySquare() const { return traySquare_; }
    QSize sizeHint() const override;
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MenuBarReadoutContent content_;
    MenuBarReadoutLayout layout_;
    int traySquare_ = 0;
};

}  // namespace zel
