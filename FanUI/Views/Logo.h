#pragma once

#include <QWidget>

#include <optional>

#include "FanUI/Views/Text.h"

namespace zel {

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

}  // namespace zel
