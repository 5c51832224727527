#pragma once

#include <QProxyStyle>

class QStyleOptionProgressBar;

namespace zel {

// The parts of the stock widgets every window has and no view draws itself,
// drawn the kit's way: scroll bars as a slim capsule without arrows (nothing
// at all while there is nothing to scroll), menus as a panel with a
// hairline edge, padded rows in the kit's font, a rounded accent highlight
// and the entry's symbol or check, and progress bars as a capsule track. It is the application's style, installed once by the
// first window that takes an environment, so every scroll area and menu of
// every window follows the same look.
class FanKitStyle : public QProxyStyle {
    Q_OBJECT
public:
    FanKitStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

private:
    void drawProgressBar(ControlElement element, const QStyleOptionProgressBar& bar, QPainter* painter,
                         const QWidget* widget) const;

public:
    // The slim bar's width, its thumb's least length.
    static constexpr int scrollBarExtent = 12;
    static constexpr int scrollThumbMinimum = 32;
};

// Makes the kit's style the application's, once; later calls do nothing.
void installFanKitStyle();

}  // namespace zel
