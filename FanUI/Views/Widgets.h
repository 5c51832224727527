#pragma once

#include <QAbstractButton>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "FanUI/Core/FanDesign.h"
#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/TextSize.h"
#include "FanUI/Views/Harness.h"

class QBoxLayout;
class QVBoxLayout;
class QVariantAnimation;

namespace zel {

// How a text or symbol is coloured: a level of the foreground, a token or
// any colour worked out from the environment.
using ColorRole = std::function<QColor(const ViewEnvironment&)>;
ColorRole foregroundRole(FanDesign::ForegroundLevel level);
ColorRole paletteRole(const FanDesign::Palette& palette);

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

// The card every card is drawn on: padding, a translucent surface over an
// optional faint tint, and a hairline border that strengthens with
// increased contrast. Content goes into `contentLayout()`.
class FanCard : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanCard(QWidget* parent = nullptr, std::optional<FanDesign::Palette> tint = std::nullopt,
                     double radius = FanDesign::radius);
    QVBoxLayout* contentLayout() const { return layout_; }
    void setTint(std::optional<FanDesign::Palette> tint);
    void setRadius(double radius);
    void environmentChanged() override {}

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* layout_;
    std::optional<FanDesign::Palette> tint_;
    double radius_;
};

// Prepares a page: the window background behind everything, the accent as
// the tint.
void applyFanPageStyle(QWidget* page);

// The filled text button of the application's pages in three kinds.
class FanButton : public QPushButton, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanButton(const QString& text, FanDesign::ButtonKind kind = FanDesign::ButtonKind::prominent,
                       QWidget* parent = nullptr);
    void setKind(FanDesign::ButtonKind kind);
    FanDesign::ButtonKind kind() const { return kind_; }
    // A button whose action destroys something.
    void setDestructiveRole(bool destructive);
    void setFullWidth(bool fullWidth);
    // The large and extra-large control sizes.
    void setLargeControl(bool large);
    FanDesign::ButtonKind effectiveKind() const;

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

private:
    QFont labelFont() const;
    bool keyboardFocus_ = false;
    QRectF shape() const;
    FanDesign::ButtonKind kind_;
    bool destructive_ = false;
    bool fullWidth_ = false;
    bool large_ = false;
};

// A bare symbol button coloured from a palette.
class FanIconButton : public QAbstractButton, public EnvironmentAware {
    Q_OBJECT
public:
    FanIconButton(std::string symbol, FanDesign::Palette palette, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void environmentChanged() override { updateGeometry(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    FanDesign::Palette palette_;
};

// The ring around a fan symbol: a quaternary track, the brand gradient
// filled to a fraction from the top.
class FanGaugeRing : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanGaugeRing(QWidget* parent = nullptr);
    void setMetrics(double side, double symbolSide, double lineWidth);
    void setSymbol(std::string name);
    // Animates unless the environment asks for reduced motion.
    void setFraction(double fraction);
    double fraction() const { return target_; }
    double displayedFraction() const { return shown_; }
    QSize sizeHint() const override;
    void environmentChanged() override { updateGeometry(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double side_ = 56, symbolSide_ = 32, lineWidth_ = 6;
    std::string symbol_ = "fanblades.fill";
    double target_ = 0, shown_ = 0;
    QVariantAnimation* animation_;
};

// One fan: ring gauge, name, speed and unit.
class FanSpeedCard : public FanCard {
    Q_OBJECT
public:
    FanSpeedCard(QString name, std::optional<std::int64_t> rpm, std::optional<std::int64_t> maximumRPM, bool sample,
                 bool compact, QWidget* parent = nullptr);
    void setReading(std::optional<std::int64_t> rpm, std::optional<std::int64_t> maximumRPM);
    FanGaugeRing* gauge() const { return gauge_; }
    TextView* speedText() const { return speed_; }
    void environmentChanged() override;

private:
    void refresh();
    QString name_;
    std::optional<std::int64_t> rpm_, maximumRPM_;
    bool sample_, compact_;
    FanGaugeRing* gauge_;
    TextView* nameText_;
    TextView* speed_;
    TextView* unit_;
    QBoxLayout* row_;
};

// One temperature in whole degrees, coloured and tinted by its step.
class FanTemperatureCard : public FanCard {
    Q_OBJECT
public:
    FanTemperatureCard(QString title, double celsius, std::optional<QString> subtitle, bool fahrenheit,
                       QWidget* parent = nullptr);
    void setReading(double celsius, bool fahrenheit);
    TextView* valueText() const { return value_; }

private:
    double celsius_;
    bool fahrenheit_;
    TextView* value_;
};

// The logo artwork of the module's compiled-in resources.
namespace FanLogoBundle {
// The resource of an image name, or none when it is missing.
std::optional<QString> resourcePath(const QString& name);
// Where the images are looked for; tests point it elsewhere.
void setResourceRoot(const QString& root);
}  // namespace FanLogoBundle

class FanLogo : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    enum class Appearance { blue, white, adaptive };
    enum class Variant { micro, bold };
    FanLogo(Appearance appearance, Variant variant, QWidget* parent = nullptr);
    // White, or the brand gradient.
    bool glyphIsWhite() const;
    bool hasImage() const;
    QSize sizeHint() const override;
    void environmentChanged() override { update(); }
    // The small logo the menu-bar readout draws, as a mask of `side` points;
    // null when the artwork is missing.
    static QImage menuBarImage(double side = 16, double devicePixelRatio = 2.0);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString imageName() const;
    Appearance appearance_;
    Variant variant_;
};

// A capsule bar filled from the leading edge, in a temperature's colour.
class TemperatureBarView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit TemperatureBarView(QWidget* parent = nullptr);
    void setReading(std::optional<double> celsius);
    double fraction() const;
    QSize sizeHint() const override { return {28, 6}; }
    QSize minimumSizeHint() const override { return {28, 6}; }
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<double> celsius_;
};

// One sensor line: symbol, name, bar and reading.
class FanTemperatureRow : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    FanTemperatureRow(QString name, std::string symbol, std::optional<double> celsius, bool fahrenheit,
                      QWidget* parent = nullptr);
    void setReading(std::optional<double> celsius, bool fahrenheit);
    TemperatureBarView* bar() const { return bar_; }
    TextView* readingText() const { return reading_; }
    void environmentChanged() override;

private:
    void arrange();
    std::optional<double> celsius_;
    bool fahrenheit_;
    SymbolView* icon_;
    TextView* name_;
    TemperatureBarView* bar_;
    TextView* reading_;
    bool stacked_ = false;
    bool arranged_ = false;
};

// The hottest temperature, its sensor, an optional warning and the two
// averages on a card, beside the caller's fan views or above them when the
// width cannot hold both.
class FanOverviewSummary : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    FanOverviewSummary(std::optional<double> hottest, QString sensorName, std::optional<double> cpuAverage,
                       std::optional<double> average, bool fahrenheit, std::optional<QString> limitCaption,
                       QWidget* fans, QWidget* parent = nullptr);
    bool fansBeside() const { return beside_; }
    FanCard* card() const { return card_; }
    bool fansBesideAt(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void environmentChanged() override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrangeStatistics();
    FanCard* card_;
    QWidget* fans_;
    QWidget* statistics_ = nullptr;
    std::vector<QWidget*> statisticItems_;
    bool beside_ = true;
    bool stacked_ = false;
};

// A neutral, non-interactive stand-in for the overview while the first
// readings load.
class FanOverviewSkeleton : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit FanOverviewSkeleton(QWidget* parent = nullptr);
    void environmentChanged() override;
};

}  // namespace zel
