#pragma once

#include <QImage>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>

#include "FanUI/Views/Text.h"

class QBoxLayout;
class QVBoxLayout;
class QVariantAnimation;

namespace zel {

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
    // Whether a patch this size and place is plain fill: clear of the
    // hairline and of the rounded corners.
    bool clearOfOutline(const QRect& patch) const;
    // The colour a plain patch of the card shows over an opaque `backdrop`,
    // blended as the card draws it on a device of `format`: for a child
    // that draws its own background instead of having the card drawn
    // beneath it at each of its updates.
    QColor faceOver(const QColor& backdrop, QImage::Format format) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The fills of the card's face, in the order drawn: the tint (if any),
    // then the surface.
    std::pair<std::optional<QColor>, QColor> faceFills(const ViewEnvironment& env) const;
    QVBoxLayout* layout_;
    std::optional<FanDesign::Palette> tint_;
    double radius_;
};

// Prepares a page: the window background behind everything, the accent as
// the tint.
void applyFanPageStyle(QWidget* page);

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

// A header above a card holding a section's rows, as in a grouped form.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return rows_; }
    QString header() const { return header_; }

private:
    QString header_;
    QVBoxLayout* rows_;
};

}  // namespace zel
