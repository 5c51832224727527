#pragma once

#include <QFont>
#include <QWidget>

class QFontMetricsF;
class QPainter;

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "FanUI/Core/FanDesign.h"
#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/TextSize.h"
#include "FanUI/Views/Foundation.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

// How a text or symbol is coloured: a level of the foreground, a token or
// any colour worked out from the environment.
using ColorRole = std::function<QColor(const ViewEnvironment&)>;
ColorRole foregroundRole(FanDesign::ForegroundLevel level);
ColorRole paletteRole(const FanDesign::Palette& palette);

// Figures whose digits keep one width: each digit sits in a cell as wide as
// the face's widest digit, so a reading keeps its width and its place as it
// changes (the faces here have proportional digits, and Qt 6.4 cannot ask
// a face for its tabular ones). Other characters keep their own advance.
namespace TabularDigits {
double cellWidth(const QFontMetricsF& metrics);
double width(const QFontMetricsF& metrics, const QString& text);
// True when `b` differs from `a` only in digits: the same width in cells.
bool sameShape(const QString& a, const QString& b);
// Draws `text` in the painter's font and pen, its baseline starting at `origin`.
void draw(QPainter& painter, const QPointF& origin, const QString& text);
}  // namespace TabularDigits

// Text in one of the text styles. One line (shrinking down to
// `minimumScale` of its size, then elided) or wrapping onto as many lines as
// it needs. Drawn as a neutral shape when the environment is redacted.
class TextView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit TextView(QString text = {}, TextStyle style = TextStyle::body, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setStyle(TextStyle style, QFont::Weight weight = QFont::Normal);
    void setPointSize(std::optional<double> basePoints);  // a size of its own, scaled like `style`
    void setColor(ColorRole role);
    // 0: wrap onto any number of lines.
    void setLineLimit(int lines);
    void setMinimumScale(double scale);
    // A one-line text that must show whole (a reading, a unit) asks for its
    // full width instead of eliding.
    void setTruncates(bool truncates);
    void setAlignment(Qt::Alignment alignment);
    // Where a one-line text that does not fit loses characters.
    void setElideMode(Qt::TextElideMode mode);
    // The spoken form when it differs from what is drawn.
    void setReading(const FanReadingText& reading);
    // A one-line figure drawn with digits of one width (TabularDigits).
    void setMonospacedDigits(bool monospaced);

    QFont currentFont() const;
    QColor currentColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshGeometry();
    // The text's width on one line in `font` (digits in cells where they
    // take them), kept for the last few texts and fonts measured.
    double lineWidth(const QFontMetricsF& metrics, const QFont& font) const;
    struct Measured {
        QString text;
        QFont font;
        bool cells = false;
        double width = 0;
    };
    mutable std::array<std::optional<Measured>, 8> measured_;
    mutable std::size_t nextMeasured_ = 0;
    QString text_;
    TextStyle style_;
    QFont::Weight weight_ = QFont::Normal;
    std::optional<double> basePoints_;
    ColorRole color_;
    int lineLimit_ = 0;
    double minimumScale_ = 1.0;
    bool truncates_ = true;
    Qt::Alignment alignment_ = Qt::AlignLeading | Qt::AlignVCenter;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    bool monospacedDigits_ = false;
};

// One symbol of the catalogue, in a colour or the brand gradient.
class SymbolView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit SymbolView(std::string name = {}, QWidget* parent = nullptr);
    void setSymbol(std::string name);
    const std::string& symbol() const { return name_; }
    void setColor(ColorRole role);
    void setBrand(bool brand);
    // Side of the symbol: a fixed length, or following a text style.
    void setSide(double points);
    void setTextStyle(TextStyle style, QFont::Weight weight = QFont::Normal,
                      std::optional<TextSize> largest = std::nullopt);
    // Width of the frame the symbol is centred in (0: the symbol's side).
    void setFrameWidth(double points);
    double side() const;
    QSize sizeHint() const override;
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string name_;
    ColorRole color_;
    bool brand_ = false;
    std::optional<double> fixedSide_;
    TextStyle style_ = TextStyle::body;
    QFont::Weight weight_ = QFont::Normal;
    std::optional<TextSize> largest_;
    double frameWidth_ = 0;
};

}  // namespace zel
