#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"

#include <QFontMetricsF>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cmath>
#include <memory>
#include <vector>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/MenuBar/Model/MenuPanelModel.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

QFont readoutFont(ReadoutFont font, bool twoRows) {
    namespace M = MenuBarReadoutMetrics;
    QFont f;
    f.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    const double points = font == ReadoutFont::value ? (twoRows ? M::twoRowValuePointSize : M::valuePointSize)
                                                     : (twoRows ? M::twoRowUnitPointSize : M::unitPointSize);
    // A point of the readout is one logical pixel, as everywhere in the views.
    f.setPixelSize(static_cast<int>(points));
    f.setWeight(QFont::Medium);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

double QtReadoutFontMetrics::width(std::string_view text, ReadoutFont font, bool twoRows) const {
    return QFontMetricsF(readoutFont(font, twoRows))
        .horizontalAdvance(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

double QtReadoutFontMetrics::ascender(ReadoutFont font, bool twoRows) const {
    return QFontMetricsF(readoutFont(font, twoRows)).ascent();
}

double QtReadoutFontMetrics::descender(ReadoutFont font, bool twoRows) const {
    return -QFontMetricsF(readoutFont(font, twoRows)).descent();
}

namespace {

// The logo's artwork, a black mask, taken in the ink. Drawn with every
// sample, so the last one of a dark and of a light ink is kept (main thread only, like all drawing).
QImage tintedLogo(double side, double devicePixelRatio, const QColor& ink) {
    struct Cached {
        double side = 0, ratio = 0;
        QRgb ink = 0;
        QImage image;
    };
    // The ink and its rim.
    static Cached kept[2];
    for (const Cached& c : kept)
        if (!c.image.isNull() && c.side == side && c.ratio == devicePixelRatio && c.ink == ink.rgba()) return c.image;
    Cached& cached = kept[ink.lightnessF() < 0.5 ? 0 : 1];
    QImage logo = FanLogo::menuBarImage(side, devicePixelRatio);
    if (logo.isNull()) return logo;
    logo = logo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter tint(&logo);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(QRectF(0, 0, logo.width(), logo.height()), ink);
    tint.end();
    cached = {side, devicePixelRatio, ink.rgba(), logo};
    return logo;
}

// No tray tells the colour behind its icons, and the ink follows the
// desktop's look, which a tray may not share (a dark panel on a light
// desktop). A thin rim in the opposite ink keeps the figures legible on
// either: unseen where the background already contrasts, an outline where
// it does not.
QColor readoutHalo(const QColor& ink) {
    QColor halo = ink.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
    halo.setAlphaF(0.7f);
    return halo;
}

// Text of the readout in the painter's font with digits of one width, so a
// right-aligned value keeps its place as it changes, over its rim.
void drawReadoutText(QPainter& p, const QPointF& origin, const QString& text, const QColor& ink, bool withRim = true) {
    if (withRim) {
        const double rim = 1.0 / std::max(1.0, p.device() ? p.device()->devicePixelRatioF() : 1.0);
        p.setPen(readoutHalo(ink));
        for (const QPointF offset : {QPointF(-rim, 0), QPointF(rim, 0), QPointF(0, -rim), QPointF(0, rim)})
            TabularDigits::draw(p, origin + offset, text);
    }
    p.setPen(ink);
    TabularDigits::draw(p, origin, text);
}

// The logo in the ink over its rim, as the figures.
void drawLogo(QPainter& p, const QRectF& where, double devicePixelRatio, const QColor& ink, bool withRim = true) {
    if (tintedLogo(where.width(), devicePixelRatio, ink).isNull()) return;
    if (withRim) {
        const QImage rim = tintedLogo(where.width(), devicePixelRatio, readoutHalo(ink));
        const double step = 1.0 / std::max(1.0, devicePixelRatio);
        for (const QPointF offset : {QPointF(-step, 0), QPointF(step, 0), QPointF(0, -step), QPointF(0, step)})
            p.drawImage(where.translated(offset), rim);
    }
    p.drawImage(where, tintedLogo(where.width(), devicePixelRatio, ink));
}

// The rim is for a tray, whose background is unknown; a window's preview
// knows its own.
void drawReadout(QPainter& p, const MenuBarReadoutContent& content, const MenuBarReadoutLayout& layout,
                 const QColor& ink, double devicePixelRatio, bool withRim) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double height = layout.height;
    // The layout counts y upwards from the bottom edge.
    auto flipped = [height](const MenuBarReadoutLayout::Rect& r) {
        return QRectF(r.x, height - r.y - r.height, r.width, r.height);
    };

    if (layout.logo) drawLogo(p, flipped(*layout.logo), devicePixelRatio, ink, withRim);

    for (const auto& item : layout.items) {
        const auto& reading = content.readings[item.reading];
        const QFont valueFont = readoutFont(ReadoutFont::value, content.twoRows);
        const QString value = QString::fromStdString(reading.value);
        const double baseline = height - item.baseline;
        p.setFont(valueFont);
        drawReadoutText(p, QPointF(item.valueRight - TabularDigits::width(QFontMetricsF(valueFont), value), baseline),
                        value, ink, withRim);
        if (item.unit) {
            const QFont unitFont = readoutFont(item.unitFont, content.twoRows);
            const QString unit = QString::fromStdString(*item.unit);
            p.setFont(unitFont);
            drawReadoutText(p, QPointF(item.unitRight - QFontMetricsF(unitFont).horizontalAdvance(unit), baseline), unit,
                            ink, withRim);
        }
    }

    if (layout.updateDot) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(flipped(*layout.updateDot));
    }
}

}  // namespace

namespace {

// The readout as the tray's icon. Qt's icons made from a pixmap put every
// copy they draw into the process-wide pixmap cache under the source
// pixmap's key, and nothing takes it out again: a readout that changes
// with the samples would leave one stale copy there per change, the memory
// growing for hours until the cache is full. This one draws what it is
// asked for and keeps nothing but its own pictures.
//
// A square picture asked of it, at whatever size, is the square form drawn
// at that size: a tray that draws the icon in a square (the X11 tray) or
// takes square pictures of its own sizes (a status-notifier host) would
// otherwise get the whole readout shrunk to a line of dots.
class ReadoutIconEngine final : public QIconEngine {
public:
    struct Square {
        MenuBarReadoutContent content;
        QColor ink;
    };
    // `image` is drawn as it is where the slot is its size; `offered` the
    // sizes named to whoever asks which there are (the image's own when empty).
    ReadoutIconEngine(QImage image, std::shared_ptr<const Square> square, QList<QSize> offered = {})
        : image_(std::move(image)), square_(std::move(square)), offered_(std::move(offered)) {}

    // Like a pixmap icon: the image's own size, made smaller (never larger)
    // to fit, in its proportions; a square asked for is drawn at its size.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        if (squareAsked(size)) return size;
        QSize actual = image_.size();
        if (actual.width() > size.width() || actual.height() > size.height()) actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }
    // Drawn as it is where the slot is its size; the square form in another
    // square; else fitted in its proportions, centred, clear of the slot's ends.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF own = QSizeF(image_.size()) / image_.devicePixelRatio();
        if (own.toSize() == rect.size()) {
            painter->drawImage(QRectF(rect), image_);
        } else if (squareAsked(rect.size())) {
            const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            const int side = std::min(rect.width(), rect.height());
            const QImage square = renderSquareReadout(square_->content, square_->ink, side, ratio);
            painter->drawImage(QRectF(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2,
                                      side, side),
                               square);
        } else {
            const QSizeF room = QSizeF(rect.size()) - QSizeF(std::min(4, rect.width() / 8) * 2, 0);
            const QSizeF fitted = own.scaled(room.boundedTo(own.scaled(room, Qt::KeepAspectRatio)), Qt::KeepAspectRatio);
            painter->drawImage(QRectF(rect.x() + (rect.width() - fitted.width()) / 2,
                                      rect.y() + (rect.height() - fitted.height()) / 2, fitted.width(),
                                      fitted.height()),
                               image_);
        }
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (size == image_.size()) return QPixmap::fromImage(image_);
        if (squareAsked(size)) return QPixmap::fromImage(squareOf(std::min(size.width(), size.height())));
        const QSize actual = actualSize(size, mode, state);
        if (actual.isEmpty()) return {};
        return QPixmap::fromImage(image_.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return offered_.isEmpty() ? QList<QSize>{image_.size()} : offered_;
    }
    QString key() const override { return QStringLiteral("zel-readout"); }
    QIconEngine* clone() const override { return new ReadoutIconEngine(image_, square_, offered_); }

private:
    bool squareAsked(const QSize& size) const {
        return square_ && !size.isEmpty() && trayNeedsCompactReadout(size.width(), size.height());
    }
    // Drawn once per size: a host reads every size again with each change.
    QImage squareOf(int pixels) {
        for (const QImage& kept : squares_)
            if (kept.width() == pixels) return kept;
        squares_.push_back(renderSquareReadout(square_->content, square_->ink, pixels, 1.0));
        return squares_.back();
    }

    QImage image_;
    std::shared_ptr<const Square> square_;
    QList<QSize> offered_;
    std::vector<QImage> squares_;
};

}  // namespace

QImage renderMenuBarReadout(const MenuBarReadoutContent& content, const QColor& ink, double devicePixelRatio) {
    const auto layout = layoutMenuBarReadout(content, QtReadoutFontMetrics());
    QImage image(static_cast<int>(std::ceil(layout.width * devicePixelRatio)),
                 static_cast<int>(std::ceil(layout.height * devicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    drawReadout(p, content, layout, ink, devicePixelRatio, true);
    return image;
}

QImage renderSquareReadout(const MenuBarReadoutContent& content, const QColor& ink, int side,
                           double devicePixelRatio) {
    const int pixels = std::max(1, static_cast<int>(std::lround(side * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Everything below counts whole device pixels, so glyph stems and the
    // logo's edges fall on them instead of being smeared across two.
    p.scale(1 / devicePixelRatio, 1 / devicePixelRatio);
    const int margin = std::max(1, static_cast<int>(std::lround(pixels * 0.05)));
    const int inner = pixels - 2 * margin;

    if (content.readings.empty()) {
        drawLogo(p, QRectF(margin, margin, inner, inner), 1.0, ink);
        return image;
    }
    const auto& reading = content.readings.front();
    const QString figure = QString::fromStdString(reading.value);
    // The degree sign says what the figure is; it sits raised and smaller
    // at the figure's top, so the digits keep the width. "rpm" would take
    // the room of two digits: the tooltip says it.
    const bool degree = content.showUnits && reading.value != MenuBarReadoutContent::missingValue &&
                        reading.kind == MenuBarReadoutContent::Reading::Kind::temperature;
    const QString degreeSign = QString::fromUtf8("°");
    // The update dot takes a strip of its own on the trailing side.
    const int dot = content.updateAvailable ? std::max(3, static_cast<int>(std::lround(pixels * 0.2))) : 0;

    QFont font = readoutFont(ReadoutFont::value, false);
    font.setWeight(QFont::DemiBold);
    font.setHintingPreference(QFont::PreferFullHinting);
    QFont small = font;
    // The largest size whose figure fits the slot's width and whose digits
    // fit its height. A figure wider than the slot is first narrowed (to
    // no less than 72 % of its width, still plainly read), so two digits
    // and the degree sign stand taller than half the slot.
    constexpr int narrowest = 72;
    double digitHeight = 0, figureWidth = 0, degreeWidth = 0;
    const auto measure = [&](int size, int stretch) {
        font.setPixelSize(size);
        font.setStretch(stretch);
        small.setPixelSize(std::max(5, size * 3 / 5));
        small.setStretch(stretch);
        const QFontMetricsF fm(font);
        digitHeight = fm.tightBoundingRect(QStringLiteral("0")).height();
        figureWidth = TabularDigits::width(fm, figure);
        degreeWidth = degree ? QFontMetricsF(small).tightBoundingRect(degreeSign).right() + 1 : 0;
        // The dot sits beside the degree sign's foot, under it when there
        // is one.
        return figureWidth + std::max(degreeWidth, dot ? dot + 1.0 : 0.0);
    };
    for (int size = inner * 2; size >= 6; --size) {
        const double wide = measure(size, 100);
        if (wide > inner) measure(size, std::max(narrowest, static_cast<int>(std::floor(100.0 * inner / wide))));
        const double trailing = std::max(degreeWidth, dot ? dot + 1.0 : 0.0);
        if (figureWidth + trailing <= inner && digitHeight <= inner) break;
    }
    const double trailing = std::max(degreeWidth, dot ? dot + 1.0 : 0.0);
    const double left = std::round(margin + (inner - figureWidth - trailing) / 2);
    const double baseline = std::round(margin + (inner + digitHeight) / 2);
    p.setFont(font);
    drawReadoutText(p, QPointF(left, baseline), figure, ink);
    if (degree) {
        p.setFont(small);
        const double top = baseline - digitHeight;
        const QRectF glyph = QFontMetricsF(small).tightBoundingRect(degreeSign);
        drawReadoutText(p, QPointF(std::round(left + figureWidth), std::round(top - glyph.top())), degreeSign, ink);
    }
    if (dot) {
        const QRectF where(std::round(left + figureWidth + trailing - dot), baseline - dot, dot, dot);
        p.setPen(Qt::NoPen);
        p.setBrush(readoutHalo(ink));
        p.drawEllipse(where.adjusted(-1, -1, 1, 1));
        p.setBrush(ink);
        p.drawEllipse(where);
    }
    return image;
}

void showReadout(QSystemTrayIcon& tray, const MenuBarReadoutContent& content, const QColor& ink,
                 double devicePixelRatio, int squareSide) {
    const QImage image = squareSide > 0 ? renderSquareReadout(content, ink, squareSide, devicePixelRatio)
                                        : renderMenuBarReadout(content, ink, devicePixelRatio);
    auto square = std::make_shared<const ReadoutIconEngine::Square>(ReadoutIconEngine::Square{content, ink});
    tray.setIcon(QIcon(new ReadoutIconEngine(image, std::move(square))));
    tray.setToolTip(QString::fromStdString(content.toolTip()));
}

void showSquareReadout(QSystemTrayIcon& tray, const MenuBarReadoutContent& content, const QColor& ink) {
    const QList<QSize> offered{QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    auto square = std::make_shared<const ReadoutIconEngine::Square>(ReadoutIconEngine::Square{content, ink});
    const QImage largest = renderSquareReadout(content, ink, offered.back().width(), 1.0);
    tray.setIcon(QIcon(new ReadoutIconEngine(largest, std::move(square), offered)));
    tray.setToolTip(QString::fromStdString(content.toolTip()));
}

MenuBarReadoutSettings readoutSettings(const SettingsStore& settings) {
    MenuBarReadoutSettings s;
    auto flag = [&](std::string_view key, bool fallback) {
        const QVariant v = settings.value(qs(key));
        return v.isValid() && v.canConvert<bool>() ? v.toBool() : fallback;
    };
    auto integer = [&](std::string_view key, std::int64_t fallback) {
        const QVariant v = settings.value(qs(key));
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        return ok ? static_cast<std::int64_t>(n) : fallback;
    };
    s.showLogo = flag(settingsKey::showAppIcon, s.showLogo);
    s.showTemperature = flag(settingsKey::showTempInMenuBar, s.showTemperature);
    s.showSecondTemperature = flag(settingsKey::showTemp2InMenuBar, s.showSecondTemperature);
    s.showFanSpeed = flag(settingsKey::showFanInMenuBar, s.showFanSpeed);
    s.temperatureIndex = integer(settingsKey::menuBarTempSensorIndex, s.temperatureIndex);
    s.secondTemperatureIndex = integer(settingsKey::menuBarTemp2SensorIndex, s.secondTemperatureIndex);
    s.fanIndex = integer(settingsKey::menuBarFanSensorIndex, s.fanIndex);
    s.hideUnits = flag(settingsKey::useShorterTitles, s.hideUnits);
    s.twoRows = flag(settingsKey::menuBarTwoRows, s.twoRows);
    return s;
}

std::vector<std::uint8_t> SettingsStoreBytes::read() const {
    const QByteArray bytes = settings_.value(key_).toByteArray();
    return {bytes.begin(), bytes.end()};
}

void SettingsStoreBytes::write(const std::vector<std::uint8_t>& bytes) {
    settings_.setValue(key_, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

MenuBarReadoutView::MenuBarReadoutView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setContent({});
}

void MenuBarReadoutView::setContent(const MenuBarReadoutContent& content) {
    content_ = content;
    layout_ = layoutMenuBarReadout(content_, QtReadoutFontMetrics());
    setAccessibleName(QString::fromStdString(content_.accessibilityLabel()));
    setToolTip(QString::fromStdString(content_.toolTip()));
    updateGeometry();
    update();
}

QSize MenuBarReadoutView::sizeHint() const {
    return {static_cast<int>(std::ceil(layout_.width)), static_cast<int>(std::ceil(layout_.height))};
}

void MenuBarReadoutView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    drawReadout(p, content_, layout_, foreground(FanDesign::ForegroundLevel::primary, ViewEnvironment::of(this)),
                ratio, false);
}

}  // namespace zel
