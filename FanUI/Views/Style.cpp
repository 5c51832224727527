/*
 * A QProxyStyle over Fusion that redraws scroll bars, menu panels, menu items and progress bars in
 * the kit's look, and passes every other element to the base style. Colours and fonts come from
 * the ViewEnvironment of the widget being drawn, or from the application's environment when no
 * widget is given. For scroll bars, subControlRect lays the thumb out along the whole bar with no
 * arrow buttons, and drawComplexControl paints using those same rectangles. For menu items,
 * sizeFromContents and drawControl share the same padding constants and fonts, so the size
 * measured for a row matches what is painted. polish turns on hover for scroll bars and menus, so
 * the hover state reaches the painting code.
 */
#include "FanUI/Views/Style.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTime>

#include <algorithm>
#include <cmath>

#include "FanUI/Views/Text.h"
#include "FanUI/Views/ViewHelpers.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

// Style calls can arrive without a widget. In that case the application-wide environment is used.
ViewEnvironment environmentOf(const QWidget* widget) {
    return widget ? ViewEnvironment::of(widget) : ViewEnvironment::application();
}

// The thumb's place along a bar `length` long.
std::pair<int, int> thumbSpan(const QStyleOptionSlider& bar, int length) {
    // The thumb's length is proportional to one page over the range plus a page. For example, with
    // length 200, range 0 to 300 and pageStep 100, the thumb is 200×100/400 = 50. A page step
    // below 1 counts as 1.
    const double range = static_cast<double>(bar.maximum) - bar.minimum;
    int thumb = length;
    if (range > 0) {
        const double page = std::max(1, bar.pageStep);
        thumb = static_cast<int>(std::lround(length * page / (range + page)));
        // The thumb is never shorter than scrollThumbMinimum and never longer than the bar. When
        // the range is empty, the thumb fills the whole bar.
        thumb = std::clamp(thumb, std::min(FanKitStyle::scrollThumbMinimum, length), length);
    }
    // The slider position is mapped into 0 to length minus thumb, and flipped when upsideDown. In
    // the example above, position 150 lands at 150/300×150 = 75.
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - thumb,
                                                      bar.upsideDown);
    return {start, thumb};
}

// --- Menus ---

QFont menuFont(const ViewEnvironment& env) { return fanFont(TextStyle::body, env); }
// The font for a menu's section titles, one weight heavier than the footnote style.
QFont sectionFont(const ViewEnvironment& env) { return fanFont(TextStyle::footnote, env, QFont::DemiBold); }

// These constants are shared by drawControl and sizeFromContents. Changing one changes both the
// painted row and the measured row.
constexpr double menuRowPadding = 10;     // inside the highlight, at either end
constexpr double menuRowInset = 4;        // the highlight inside the panel
constexpr double menuIconGap = 8;

// A row is never shorter than 28 pixels. Otherwise it is the font's height plus 10, rounded up.
double menuRowHeight(const ViewEnvironment& env) {
    return std::max(28.0, std::ceil(QFontMetricsF(menuFont(env)).height() + 10));
}

// A monochrome symbol recoloured to the row's text colour.
QPixmap tinted(const QIcon& icon, double side, const QColor& colour, double ratio) {
    // SourceIn keeps the icon's alpha and replaces its colour, so any icon is drawn as a shape in
    // the row's ink. An icon with no pixmap is returned unchanged.
    QPixmap source = icon.pixmap(QSize(ceilInt(side), ceilInt(side)), ratio);
    if (source.isNull()) return source;
    QPainter p(&source);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(source.rect(), colour);
    return source;
}

}  // namespace

// Fusion is the base style. Every case this class doesn't handle falls through to it.
FanKitStyle::FanKitStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("FanKitStyle"));
}

// Zero spacing and overlap put the bar flush against the view. The 1-pixel menu panel width
// matches the hairline outline drawn in drawPrimitive.
int FanKitStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
        case PM_ScrollBarExtent: return scrollBarExtent;
        case PM_ScrollBarSliderMin: return scrollThumbMinimum;
        case PM_ScrollView_ScrollBarSpacing: return 0;
        case PM_ScrollView_ScrollBarOverlap: return 0;
        case PM_MenuPanelWidth: return 1;
        case PM_MenuHMargin: return 4;
        case PM_MenuVMargin: return 5;
        case PM_SubMenuOverlap: return 0;
        default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int FanKitStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
    // Turning off transient bars makes them keep their room. The submenu delay is 150 ms.
    switch (hint) {
        case SH_ScrollBar_Transient: return 0;
        case SH_ScrollBar_ContextMenu: return 0;
        case SH_Menu_FlashTriggeredItem: return 0;
        case SH_Menu_SubMenuPopupDelay: return 150;
        default: return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect FanKitStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                  const QWidget* widget) const {
    // Only scroll bars that come with a slider option are laid out here. Anything else goes to the
    // base style.
    if (control != CC_ScrollBar) return QProxyStyle::subControlRect(control, option, sub, widget);
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!bar) return QProxyStyle::subControlRect(control, option, sub, widget);
    // No arrow buttons: the groove is the whole bar.
    const QRect r = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    const auto [start, thumb] = thumbSpan(*bar, length);
    const auto span = [&](int from, int size) {
        return horizontal ? QRect(r.x() + from, r.y(), size, r.height()) : QRect(r.x(), r.y() + from, r.width(), size);
    };
    QRect result;
    switch (sub) {
        // The sub-page and add-page rectangles are the stretches before and after the thumb, so
        // together with the thumb they tile the whole groove.
        case SC_ScrollBarGroove: result = r; break;
        case SC_ScrollBarSlider: result = span(start, thumb); break;
        case SC_ScrollBarSubPage: result = span(0, start); break;
        case SC_ScrollBarAddPage: result = span(start + thumb, length - start - thumb); break;
        default: return {};
    }
    // Horizontal rectangles are mirrored for right-to-left layouts. Vertical rectangles don't need
    // mirroring.
    return horizontal ? visualRect(bar->direction, r, result) : result;
}

void FanKitStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                     const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
    // Nothing to scroll: the bar keeps its room (so content never shifts as
    // it comes and goes) and shows nothing.
    if (bar->maximum <= bar->minimum) return;
    const ViewEnvironment env = environmentOf(widget);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const bool hovered = bar->state & State_MouseOver;
    // A drag needs both the pressed state and the slider as the active part, so a press on the
    // track alone doesn't count as a drag.
    const bool dragging = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // The track shows while the pointer is over the bar, the thumb always.
    const double inset = hovered || dragging ? 2 : 3;
    const QRectF groove = QRectF(bar->rect).adjusted(horizontal ? 2 : inset, horizontal ? inset : 2,
                                                     horizontal ? -2 : -inset, horizontal ? -inset : -2);
    if (hovered || dragging) {
        QColor track = foreground(ForegroundLevel::quaternary, env);
        track.setAlphaF(track.alphaF() * 0.6f);
        painter->setBrush(track);
        const double radius = (horizontal ? groove.height() : groove.width()) / 2;
        painter->drawRoundedRect(groove, radius, radius);
    }
    // The thumb is taken from subControlRect, so the painted thumb and the thumb the user can
    // click are the same rectangle.
    const QRect thumbRect = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    QRectF thumb = QRectF(thumbRect).adjusted(horizontal ? 2 : inset, horizontal ? inset : 2, horizontal ? -2 : -inset,
                                              horizontal ? -inset : -2);
    QColor ink = foreground(env.increasedContrast ? ForegroundLevel::primary : ForegroundLevel::secondary, env);
    // The thumb's opacity is 75% of the ink while dragging, 60% while hovered and 42% otherwise.
    ink.setAlphaF(ink.alphaF() * (dragging ? 0.75f : hovered ? 0.6f : 0.42f));
    painter->setBrush(ink);
    // A radius of half the thickness turns the thumb into a capsule.
    const double radius = (horizontal ? thumb.height() : thumb.width()) / 2;
    painter->drawRoundedRect(thumb, radius, radius);
    painter->restore();
}

void FanKitStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
    // The frame element draws only the outline. The panel element also fills the surface first.
    if (element == PE_PanelMenu || element == PE_FrameMenu) {
        const ViewEnvironment env = environmentOf(widget);
        painter->save();
        if (element == PE_PanelMenu) painter->fillRect(option->rect, toQColor(FanDesign::surface(env.appearance())));
        // A hairline outline, so the menu stands off a surface of its own colour.
        painter->setPen(QPen(toQColor(FanDesign::labelColor(env.appearance()), env.increasedContrast ? 0.45 : 0.18), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FanKitStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    // Nothing is drawn in the empty area, so the panel's fill shows through.
    if (element == CE_MenuEmptyArea) return;
    if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        bar && (element == CE_ProgressBarGroove || element == CE_ProgressBarContents || element == CE_ProgressBarLabel)) {
        drawProgressBar(element, *bar, painter, widget);
        return;
    }
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item) return QProxyStyle::drawControl(element, option, painter, widget);
    const ViewEnvironment env = environmentOf(widget);
    const QRectF r = item->rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A separator that has text is drawn as a section title. A separator without text is drawn as
    // a hairline.
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        if (!item->text.isEmpty()) {
            // A section's title, as a form's section header reads.
            painter->setFont(sectionFont(env));
            painter->setPen(foreground(ForegroundLevel::secondary, env));
            painter->drawText(r.adjusted(menuRowInset + menuRowPadding, 0, -menuRowPadding, 0),
                              Qt::AlignLeading | Qt::AlignBottom | Qt::TextSingleLine, item->text);
        } else {
            painter->setPen(QPen(foreground(ForegroundLevel::quaternary, env), 1));
            // The y position is rounded and then offset by half a pixel, so the 1-pixel line falls
            // on a single pixel row.
            const double y = std::round(r.center().y()) + 0.5;
            painter->drawLine(QPointF(r.left() + menuRowInset + menuRowPadding, y),
                              QPointF(r.right() - menuRowInset - menuRowPadding, y));
        }
        painter->restore();
        return;
    }
    const bool enabled = item->state & State_Enabled;
    // A disabled item is never highlighted, even when it is the selected one.
    const bool selected = enabled && (item->state & State_Selected);
    const QRectF row = r.adjusted(menuRowInset, 1, -menuRowInset, -1);
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(resolve(FanDesign::accentPalette(), env));
        painter->drawRoundedRect(row, 5, 5);
    }
    const QColor ink = !enabled  ? foreground(ForegroundLevel::tertiary, env)
                       : selected ? resolve(FanDesign::onAccentPalette(), env)
                                  : foreground(ForegroundLevel::primary, env);
    const QFont font = menuFont(env);
    const double side = SymbolCatalog::sideFor(font);
    double x = row.left() + menuRowPadding;
    // The glyph column is reserved in every row whenever the menu has any checkable items or
    // icons, so the titles line up from row to row.
    const bool checkColumn = item->menuHasCheckableItems || item->maxIconWidth > 0;
    if (checkColumn) {
        const QRectF glyph(x, row.center().y() - side / 2, side, side);
        const double ratio = pixelRatio(*painter);
        // A checkmark takes precedence over the item's icon.
        if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
            painter->drawPixmap(glyph.topLeft(), SymbolCatalog::pixmap("checkmark", side, ink, ratio));
        } else if (!item->icon.isNull()) {
            painter->drawPixmap(glyph.topLeft(), tinted(item->icon, side, ink, ratio));
        }
        x += side + menuIconGap;
    }
    QString text = item->text;
    QString shortcut;
    // The text after a tab is the shortcut. For example, "Open\tCtrl+O" splits into "Open" and
    // "Ctrl+O".
    if (const auto tab = text.indexOf(QLatin1Char('\t')); tab >= 0) {
        shortcut = text.mid(tab + 1);
        text = text.left(tab);
    }
    double right = row.right() - menuRowPadding;
    // The submenu chevron is 0.8 of the glyph size and sits at the right end of the row. The space
    // left for the title shrinks by the chevron plus a gap.
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        const double chevron = side * 0.8;
        painter->drawPixmap(QPointF(right - chevron, row.center().y() - chevron / 2),
                            SymbolCatalog::pixmap("chevron.right", chevron, ink, pixelRatio(*painter)));
        right -= chevron + menuIconGap;
    }
    painter->setFont(font);
    const QFontMetricsF fm(font);
    // The shortcut is aligned to the trailing edge. It uses the secondary colour unless the row is
    // selected. The title's room then shrinks by the shortcut's width plus two gaps, so a long
    // title is shortened before it reaches the shortcut.
    if (!shortcut.isEmpty()) {
        QColor quiet = ink;
        if (!selected) quiet = foreground(ForegroundLevel::secondary, env);
        painter->setPen(quiet);
        painter->drawText(QRectF(x, row.top(), right - x, row.height()),
                          Qt::AlignTrailing | Qt::AlignVCenter | Qt::TextSingleLine, shortcut);
        right -= fm.horizontalAdvance(shortcut) + 2 * menuIconGap;
    }
    painter->setPen(ink);
    // The width is never negative, even when the shortcut and chevron take up more than the whole
    // row.
    const QRectF textRect(x, row.top(), std::max(0.0, right - x), row.height());
    // A long name gives way in its middle, so its start and end both show.
    painter->drawText(textRect, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                      fm.elidedText(text, Qt::ElideMiddle, textRect.width(), Qt::TextShowMnemonic));
    painter->restore();
}

void FanKitStyle::drawProgressBar(ControlElement element, const QStyleOptionProgressBar& bar, QPainter* painter,
                                  const QWidget* widget) const {
    // A capsule track and a capsule of the accent colour: filled up to the
    // progress, or, while the end is not known, a short piece that travels
    // along the track. No text: the views say in words what is going on.
    if (element == CE_ProgressBarLabel) return;
    const ViewEnvironment env = environmentOf(widget);
    const QRectF track = QRectF(bar.rect);
    // The radius is half the shorter side, so both the track and the fill are capsules.
    const double radius = std::min(track.height(), track.width()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    if (element == CE_ProgressBarGroove) {
        QColor fill = foreground(ForegroundLevel::quaternary, env);
        // Increased contrast uses the darker tertiary colour for the track.
        if (env.increasedContrast) fill = foreground(ForegroundLevel::tertiary, env);
        painter->setBrush(fill);
        painter->drawRoundedRect(track, radius, radius);
        painter->restore();
        return;
    }
    // Equal minimum and maximum is the busy state, when the end isn't known.
    const bool busy = bar.minimum == bar.maximum;
    QRectF piece = track;
    if (busy) {
        // The base style keeps a busy bar repainting while it is shown; its
        // own drawing goes nowhere.
        QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
        QPainter discard(&scratch);
        QProxyStyle::drawControl(element, &bar, &discard, widget);
        // The phase goes from 0 to 1 every 1400 ms of clock time. The piece is 30% of the track's
        // width, and it starts just off the left end and finishes at the right end. For example,
        // with width 200, length 60 and phase 0.5, x = left − 60 + 0.5×260 = left + 70.
        constexpr int period = 1400;
        const double phase = static_cast<double>(QTime::currentTime().msecsSinceStartOfDay() % period) / period;
        const double length = track.width() * 0.3;
        const double x = track.left() - length + phase * (track.width() + length);
        // Near either end of the track the piece is cut to the part that lies inside it.
        piece = QRectF(x, track.top(), length, track.height()).intersected(track);
    } else {
        const double range = static_cast<double>(bar.maximum) - bar.minimum;
        // For example, with range 0 to 50 and progress 20, the fraction is 0.4, which fills 80 of
        // 200 pixels. Progress outside the range is clamped.
        const double fraction = std::clamp((static_cast<double>(bar.progress) - bar.minimum) / range, 0.0, 1.0);
        piece.setWidth(track.width() * fraction);
    }
    // At zero progress the piece is empty, and only the track shows.
    if (!piece.isEmpty()) {
        // Clipped to the track, so a short piece keeps the track's round ends.
        QPainterPath clip;
        clip.addRoundedRect(track, radius, radius);
        painter->setClipPath(clip);
        painter->setBrush(resolve(FanDesign::accentPalette(), env));
        painter->drawRoundedRect(piece, radius, radius);
    }
    painter->restore();
}

QSize FanKitStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                    const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type != CT_MenuItem || !item) return QProxyStyle::sizeFromContents(type, option, size, widget);
    const ViewEnvironment env = environmentOf(widget);
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        // A plain separator is 11 pixels tall. That is enough for the hairline that drawControl
        // centres in it.
        if (item->text.isEmpty()) return {ceilInt(2 * menuRowPadding), 11};
        const QFontMetricsF fm(sectionFont(env));
        return {ceilInt(fm.horizontalAdvance(item->text) + 2 * (menuRowPadding + menuRowInset)),
                ceilInt(fm.height() + 10)};
    }
    const QFont font = menuFont(env);
    const QFontMetricsF fm(font);
    const double side = SymbolCatalog::sideFor(font);
    QString text = item->text;
    double extra = 0;
    if (const auto tab = text.indexOf(QLatin1Char('\t')); tab >= 0) {
        // The shortcut's room here allows three gaps, while drawControl uses two, which leaves one
        // gap of slack between the title and the shortcut.
        extra = fm.horizontalAdvance(text.mid(tab + 1)) + 3 * menuIconGap;
        text = text.left(tab);
    }
    // The mnemonic ampersands are removed before measuring, since the painted title shows them as
    // underlines and not as glyphs.
    double width = 2 * (menuRowInset + menuRowPadding) + fm.horizontalAdvance(text.remove(QLatin1Char('&'))) + extra;
    // The check column and the chevron add the same widths here that drawControl takes from the
    // row.
    if (item->menuHasCheckableItems || item->maxIconWidth > 0) width += side + menuIconGap;
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) width += side * 0.8 + menuIconGap;
    // Room to breathe after the longest title.
    width += 24;
    return {ceilInt(width), ceilInt(menuRowHeight(env))};
}

void FanKitStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // The bar answers the pointer: its track shows while it is hovered.
    if (qobject_cast<QScrollBar*>(widget)) widget->setAttribute(Qt::WA_Hover);
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
        // Its own metrics follow the kit's font at the environment's size.
        menu->setFont(menuFont(environmentOf(menu->parentWidget() ? menu->parentWidget() : menu)));
        menu->setAttribute(Qt::WA_Hover);
    }
}

void FanKitStyle::unpolish(QWidget* widget) { QProxyStyle::unpolish(widget); }

void installFanKitStyle() {
    // Nothing happens when there is no application or when the style is already this one. This
    // keeps a repeated call from replacing the installed style.
    if (!qApp || qobject_cast<FanKitStyle*>(QApplication::style())) return;
    QApplication::setStyle(new FanKitStyle);
}

}  // namespace zel
