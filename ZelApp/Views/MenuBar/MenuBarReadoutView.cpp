#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"

#include <QFontMetricsF>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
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

// The readout as the tray's icon, drawn whenever it is asked for and at
// whatever size: an XEmbed tray paints it into its slot, a status-notifier
// host takes a picture of each size the engine lists. What it draws follows
// from the room it is given: a square gets the first reading alone as large
// as the square allows, and so does a wider slot the whole readout would
// only fit with its text too small to read (trayNeedsCompactReadout).
// Nothing is drawn ahead, and only the last few pictures are kept (see
// renderTrayReadout): Qt's pixmap icons keep every copy they draw in the
// process-wide pixmap cache, which a readout changing with the samples
// would fill for hours.
class ReadoutIconEngine final : public QIconEngine {
public:
    struct Drawn {
        MenuBarReadoutContent content;
        QColor ink;
    };
    explicit ReadoutIconEngine(std::shared_ptr<const Drawn> drawn) : drawn_(std::move(drawn)) {}

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        if (rect.isEmpty()) return;
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const QImage image = renderTrayReadout(drawn_->content, drawn_->ink, rect.size(), ratio);
        painter->drawImage(QRectF(rect), image);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        if (size.isEmpty()) return {};
        return QPixmap::fromImage(renderTrayReadout(drawn_->content, drawn_->ink, size, 1.0));
    }
    // The sizes a status-notifier host picks from (it tells no slot): the
    // common tray sizes, all square.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }
    QString key() const override { return QStringLiteral("zel-readout"); }
    QIconEngine* clone() const override { return new ReadoutIconEngine(drawn_); }

private:
    std::shared_ptr<const Drawn> drawn_;
};

}  // namespace

namespace {

// The readout of a machine that stopped answering: all of it, rim included,
// fainter, so that the figures read as the last ones and not as live.
QImage fadedWhilePaused(const MenuBarReadoutContent& content, QImage image) {
    if (!content.pausedNotice) return image;
    QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
    faded.setDevicePixelRatio(image.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(MenuBarReadoutMetrics::pausedOpacity);
    p.drawImage(QPointF(0, 0), image);
    p.end();
    return faded;
}

QImage renderTrayReadoutLive(const MenuBarReadoutContent& content, const QColor& ink, QSize size,
                             double devicePixelRatio) {
    const auto whole = layoutMenuBarReadout(content, QtReadoutFontMetrics());
    if (trayNeedsCompactReadout(wholeReadoutNeeds(content, whole),
                                static_cast<int>(std::lround(size.width() * devicePixelRatio)),
                                static_cast<int>(std::lround(size.height() * devicePixelRatio)), devicePixelRatio)) {
        const int side = std::min(size.width(), size.height());
        const QImage square = renderSquareReadout(compactReadout(content), ink, side, devicePixelRatio);
        if (size.width() == size.height()) return square;
        QImage image(QSize(static_cast<int>(std::lround(size.width() * devicePixelRatio)),
                           static_cast<int>(std::lround(size.height() * devicePixelRatio))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatio);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.drawImage(QPointF((size.width() - side) / 2.0, (size.height() - side) / 2.0), square);
        return image;
    }
    // The whole readout, at its own size where it fits, else made smaller
    // in its proportions (never below legible, see trayNeedsCompactReadout);
    // centred, clear of the slot's ends.
    const QImage readout = renderMenuBarReadout(content, ink, devicePixelRatio);
    QImage image(QSize(static_cast<int>(std::lround(size.width() * devicePixelRatio)),
                       static_cast<int>(std::lround(size.height() * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    const QSizeF own = QSizeF(readout.size()) / readout.devicePixelRatio();
    const QSizeF fitted = own * trayReadoutScale(own.width(), own.height(), size.width(), size.height());
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2, fitted.width(),
                       fitted.height()),
                readout);
    return image;
}

}  // namespace

QImage renderTrayReadout(const MenuBarReadoutContent& content, const QColor& ink, QSize size,
                         double devicePixelRatio) {
    // A reading moves among a few figures from sample to sample (52, 53,
    // 52…), and each new icon is drawn again by the tray: fitting the figure
    // to the slot shapes its text at every size it tries, most of the tray's
    // own cost. The last few pictures are kept, so a figure seen a moment ago
    // costs a copy; a handful of small images, never a growing set.
    struct Kept {
        MenuBarReadoutContent content;
        QRgb ink;
        QSize size;
        double ratio;
        QImage image;
    };
    static std::mutex lock;
    static std::deque<Kept> kept;
    constexpr size_t keptLimit = 12;
    const QRgb inkValue = ink.rgba();
    {
        const std::lock_guard hold(lock);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->ink != inkValue || it->size != size || it->ratio != devicePixelRatio || it->content != content)
                continue;
            if (it != kept.begin()) std::rotate(kept.begin(), it, std::next(it));
            return kept.front().image;
        }
    }
    QImage image = fadedWhilePaused(content, renderTrayReadoutLive(content, ink, size, devicePixelRatio));
    const std::lock_guard hold(lock);
    kept.push_front(Kept{content, inkValue, size, devicePixelRatio, image});
    if (kept.size() > keptLimit) kept.pop_back();
    return image;
}

QIcon readoutIcon(const MenuBarReadoutContent& content, const QColor& ink) {
    return QIcon(new ReadoutIconEngine(std::make_shared<const ReadoutIconEngine::Drawn>(
        ReadoutIconEngine::Drawn{content, ink})));
}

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
    QString figure = QString::fromStdString(reading.value);
    // A mark after the figure says what it is and sits raised and smaller at
    // its top, so the digits keep the width: the degree sign of a
    // temperature, the "k" of a fan speed in thousands. "rpm" would take the
    // room of two digits: the tooltip says it.
    QString mark;
    if (content.showUnits && reading.value != MenuBarReadoutContent::missingValue &&
        reading.kind == MenuBarReadoutContent::Reading::Kind::temperature)
        mark = QString::fromUtf8("°");
    if (reading.kind == MenuBarReadoutContent::Reading::Kind::fanSpeed && figure.endsWith(QLatin1Char('k'))) {
        figure.chop(1);
        mark = QStringLiteral("k");
    }
    const int dot = content.updateAvailable ? std::max(3, static_cast<int>(std::lround(pixels * 0.18))) : 0;

    QFont font = readoutFont(ReadoutFont::value, false);
    font.setWeight(QFont::DemiBold);
    font.setHintingPreference(QFont::PreferFullHinting);
    QFont small = font;
    // The largest size whose figure fits the width left beside `trailing`
    // and whose digits are no taller than `tallest`. A figure wider than
    // the room is first narrowed (to no less than half its width), so three
    // digits and a mark stand half the square tall.
    constexpr int narrowest = 50;
    double digitHeight = 0, figureWidth = 0, markWidth = 0;
    const auto measure = [&](int size, int stretch) {
        font.setPixelSize(size);
        font.setStretch(stretch);
        small.setPixelSize(std::max(5, size * 3 / 5));
        small.setStretch(stretch);
        const QFontMetricsF fm(font);
        digitHeight = fm.tightBoundingRect(QStringLiteral("0")).height();
        figureWidth = TabularDigits::width(fm, figure);
        markWidth = mark.isEmpty() ? 0 : QFontMetricsF(small).tightBoundingRect(mark).right() + 1;
    };
    struct Fitted {
        int size = 6, stretch = 100;
    };
    const auto fit = [&](double trailingDot, double tallest) {
        for (int size = inner * 2; size >= 6; --size) {
            measure(size, 100);
            const double trailing = std::max(markWidth, trailingDot);
            int stretch = 100;
            if (figureWidth + trailing > inner) {
                stretch = std::max(narrowest, static_cast<int>(std::floor(100.0 * (inner - trailing) / figureWidth)));
                measure(size, stretch);
            }
            if (figureWidth + std::max(markWidth, trailingDot) <= inner && digitHeight <= tallest)
                return Fitted{size, stretch};
        }
        return Fitted{};
    };
    // The update dot takes a corner: at the foot of the trailing side,
    // under the mark where there is one, else in the band below the
    // figure, whichever leaves the figure taller.
    bool dotBelow = false;
    Fitted fitted = fit(0, inner);
    if (dot) {
        const Fitted beside = fit(dot + 1.0, inner);
        const double besideHeight = digitHeight;
        // Below: the dot in the square's very corner, the figure over it.
        const Fitted below = fit(0, inner + margin - (dot + 1.0));
        dotBelow = digitHeight > besideHeight;
        fitted = dotBelow ? below : beside;
    }
    measure(fitted.size, fitted.stretch);
    const double trailing = std::max(markWidth, dot && !dotBelow ? dot + 1.0 : 0.0);
    const double left = std::round(margin + (inner - figureWidth - trailing) / 2);
    // Over the dot's band when the dot is below it, else in the middle.
    const double band = dotBelow ? inner + margin - (dot + 1.0) : inner;
    const double baseline = std::round(margin + (band + digitHeight) / 2);
    p.setFont(font);
    drawReadoutText(p, QPointF(left, baseline), figure, ink);
    if (!mark.isEmpty()) {
        p.setFont(small);
        const double top = baseline - digitHeight;
        const QRectF glyph = QFontMetricsF(small).tightBoundingRect(mark);
        drawReadoutText(p, QPointF(std::round(left + figureWidth), std::round(top - glyph.top())), mark, ink);
    }
    if (dot) {
        const QRectF where = dotBelow ? QRectF(pixels - dot, pixels - dot, dot, dot)
                                      : QRectF(std::round(left + figureWidth + trailing - dot), baseline - dot, dot, dot);
        p.setPen(Qt::NoPen);
        p.setBrush(readoutHalo(ink));
        p.drawEllipse(where.adjusted(-1, -1, 1, 1));
        p.setBrush(ink);
        p.drawEllipse(where);
    }
    return image;
}

void showReadout(QSystemTrayIcon& tray, const MenuBarReadoutContent& content, const QColor& ink) {
    tray.setIcon(readoutIcon(content, ink));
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

void MenuBarReadoutView::setTraySquare(int side) {
    traySquare_ = side;
    updateGeometry();
    update();
}

QSize MenuBarReadoutView::sizeHint() const {
    if (traySquare_ > 0) return {traySquare_, traySquare_};
    return {static_cast<int>(std::ceil(layout_.width)), static_cast<int>(std::ceil(layout_.height))};
}

void MenuBarReadoutView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    if (traySquare_ > 0) {
        const QColor ink = foreground(FanDesign::ForegroundLevel::primary, ViewEnvironment::of(this));
        QColor opaque = ink;
        opaque.setAlpha(255);
        p.drawImage(QRectF(0, 0, traySquare_, traySquare_),
                    renderTrayReadout(content_, opaque, QSize(traySquare_, traySquare_), ratio));
        return;
    }
    if (content_.pausedNotice) p.setOpacity(MenuBarReadoutMetrics::pausedOpacity);
    drawReadout(p, content_, layout_, foreground(FanDesign::ForegroundLevel::primary, ViewEnvironment::of(this)),
                ratio, false);
}

}  // namespace zel
