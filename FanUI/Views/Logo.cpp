/*
 * Finds logo SVGs among the compiled-in resources and paints them as a tinted mask. `resourcePath`
 * builds "<root>/<name>.svg" under a root that tests can replace, and returns nothing when that
 * file is missing. In that case FanLogo hides itself and reports a zero size. Otherwise it paints
 * the artwork centred in its largest square, filled white or with the brand brush depending on its
 * appearance and the environment. `menuBarImage` draws the blue artwork as a black mask for the
 * menu bar.
 */
#include "FanUI/Views/Logo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "FanUI/Core/FanReadingText.h"
#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

// ----------------------------------------------------------------- FanLogo

namespace FanLogoBundle {

namespace {
// A function-local static, so `setResourceRoot` and `resourcePath` share one value that is set up
// on first use.
QString& root() {
    static QString r = QStringLiteral(":/fanui/logo");
    return r;
}
}  // namespace

std::optional<QString> resourcePath(const QString& name) {
    ensureFanUIResources();
    const QString path = root() + QLatin1Char('/') + name + QStringLiteral(".svg");
    if (!QFile::exists(path)) return std::nullopt;
    return path;
}

void setResourceRoot(const QString& r) { root() = r; }

}  // namespace FanLogoBundle

FanLogo::FanLogo(Appearance appearance, Variant variant, QWidget* parent)
    : QWidget(parent), appearance_(appearance), variant_(variant) {
    // Clicks pass through the logo to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without its artwork the logo takes no space at all.
    if (!hasImage()) setVisible(false);
}

QString FanLogo::imageName() const {
    return variant_ == Variant::bold ? QStringLiteral("FanLogoBoldBlue") : QStringLiteral("FanLogoBlue");
}

bool FanLogo::hasImage() const { return FanLogoBundle::resourcePath(imageName()).has_value(); }

bool FanLogo::glyphIsWhite() const {
    // Adaptive follows the environment's dark flag; blue is never white.
    return appearance_ == Appearance::white ||
           (appearance_ == Appearance::adaptive && ViewEnvironment::of(this).dark);
}

QSize FanLogo::sizeHint() const { return hasImage() ? QSize(32, 32) : QSize(0, 0); }

void FanLogo::paintEvent(QPaintEvent*) {
    const auto path = FanLogoBundle::resourcePath(imageName());
    if (!path) return;
    QPainter p(this);
    // The square takes the smaller side; a 40x32 widget gets a 32-point logo drawn 4 points from
    // the left.
    const double side = std::min(width(), height());
    const QBrush brush = glyphIsWhite() ? QBrush(Qt::white) : brandBrush(QRectF(0, 0, side, side));
    const QPixmap pm = maskedSvg(*path, QSizeF(side, side), brush, pixelRatio(p));
    p.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2), pm);
}

// Static, and always the FanLogoBlue artwork whatever the variant; an empty QImage when that file
// is missing.
QImage FanLogo::menuBarImage(double side, double devicePixelRatio) {
    const auto path = FanLogoBundle::resourcePath(QStringLiteral("FanLogoBlue"));
    if (!path) return {};
    return maskedSvg(*path, QSizeF(side, side), QBrush(Qt::black), devicePixelRatio).toImage();
}


}  // namespace zel
