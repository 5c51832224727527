#include "FanUI/Views/ViewHelpers.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalBlocker>
#include <QFontMetricsF>

#include <algorithm>

namespace zel {

double pixelRatio(QPainter& p) {
    double ratio = p.device()->devicePixelRatioF();
    if (QPaintEngine* engine = p.paintEngine())
        if (QPaintDevice* device = engine->paintDevice()) ratio = std::max(ratio, device->devicePixelRatioF());
    const QTransform t = p.deviceTransform();
    ratio = std::max(ratio, std::sqrt(t.m11() * t.m11() + t.m12() * t.m12()));
    return std::max(ratio, 1.0);
}

QColor placeholderColor(const ViewEnvironment& env) {
    QColor c = foreground(FanDesign::ForegroundLevel::primary, env);
    c.setAlphaF(env.dark ? 0.16f : 0.12f);
    return c;
}

namespace {
void emptyLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* inner = item->layout()) emptyLayout(inner);
        delete item;
    }
}
}  // namespace

void clearLayout(QWidget* owner) {
    if (QLayout* old = owner->layout()) {
        emptyLayout(old);
        delete old;
    }
}

QWidget* hbox(std::initializer_list<QWidget*> children, QBoxLayout** out) {
    auto* box = new QWidget;
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : children) {
        if (w)
            line->addWidget(w);
        else
            line->addStretch(1);
    }
    if (out) *out = line;
    return box;
}

void showChecked(QAbstractButton* toggle, bool on) {
    const QSignalBlocker blocker(toggle);
    toggle->setChecked(on);
}

void joinEnvironment(QWidget* root) {
    std::vector<QWidget*> all{root};
    for (QWidget* child : root->findChildren<QWidget*>()) all.push_back(child);
    for (QWidget* w : all)
        if (auto* aware = dynamic_cast<EnvironmentAware*>(w)) aware->environmentChanged();
}

void ClickArea::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
}

// The rounded, lightly filled and outlined face the kit's fields share.
void paintFieldFace(QPainter& p, const QRectF& rect, const ViewEnvironment& env, bool focused, bool enabled) {
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = foreground(FanDesign::ForegroundLevel::quaternary, env);
    fill.setAlphaF(fill.alphaF() * (enabled ? 0.55f : 0.3f));
    const double radius = 7;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect, radius, radius);
    QColor line = foreground(env.increasedContrast ? FanDesign::ForegroundLevel::secondary : FanDesign::ForegroundLevel::tertiary, env);
    line.setAlphaF(line.alphaF() * (env.dark ? 0.9f : 0.6f));
    p.setPen(focused ? QPen(resolve(FanDesign::accentPalette(), env, 0.7), 2) : QPen(line, 1));
    p.setBrush(Qt::NoBrush);
    const double inset = focused ? 1 : 0.5;
    p.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

double fieldHeight(const ViewEnvironment& env) {
    return std::max(28.0, QFontMetricsF(fanFont(TextStyle::body, env)).height() + 12);
}


}  // namespace zel
