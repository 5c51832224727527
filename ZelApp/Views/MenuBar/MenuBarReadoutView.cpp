#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"

#include <QFontMetricsF>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cmath>

#include "FanUI/Views/Kit.h"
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
// sample, so the last one is kept (main thread only, like all drawing).
QImage tintedLogo(double side, double devicePixelRatio, const QColor& ink) {
    struct Cached {
        double side = 0, ratio = 0;
        QRgb ink = 0;
        QImage image;
    };
    static Cached cached;
    if (!cached.image.isNull() && cached.side == side && cached.ratio == devicePixelRatio && cached.ink == ink.rgba())
        return cached.image;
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

void drawReadout(QPainter& p, const MenuBarReadoutContent& content, const MenuBarReadoutLayout& layout,
                 const QColor& ink, double devicePixelRatio) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double height = layout.height;
    // The layout counts y upwards from the bottom edge.
    auto flipped = [height](const MenuBarReadoutLayout::Rect& r) {
        return QRectF(r.x, height - r.y - r.height, r.width, r.height);
    };

    if (layout.logo) {
        const QImage logo = tintedLogo(layout.logo->width, devicePixelRatio, ink);
        if (!logo.isNull()) p.drawImage(flipped(*layout.logo), logo);
    }

    p.setPen(ink);
    for (const auto& item : layout.items) {
        const auto& reading = content.readings[item.reading];
        const QFont valueFont = readoutFont(ReadoutFont::value, content.twoRows);
        const QString value = QString::fromStdString(reading.value);
        const double baseline = height - item.baseline;
        p.setFont(valueFont);
        p.drawText(QPointF(item.valueRight - QFontMetricsF(valueFont).horizontalAdvance(value), baseline), value);
        if (item.unit) {
            const QFont unitFont = readoutFont(item.unitFont, content.twoRows);
            const QString unit = QString::fromStdString(*item.unit);
            p.setFont(unitFont);
            p.drawText(QPointF(item.unitRight - QFontMetricsF(unitFont).horizontalAdvance(unit), baseline), unit);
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
// growing for hours until the cache is full. This one scales the image as
// it is drawn or asked for and keeps nothing but the image.
class ReadoutIconEngine final : public QIconEngine {
public:
    explicit ReadoutIconEngine(QImage image) : image_(std::move(image)) {}

    // Like a pixmap icon: the image's own size, made smaller (never larger)
    // to fit, in its proportions.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        QSize actual = image_.size();
        if (actual.width() > size.width() || actual.height() > size.height()) actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(QRectF(rect), image_);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QSize actual = actualSize(size, mode, state);
        if (actual.isEmpty()) return {};
        return QPixmap::fromImage(image_.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {image_.size()}; }
    QString key() const override { return QStringLiteral("zel-readout"); }
    QIconEngine* clone() const override { return new ReadoutIconEngine(image_); }

private:
    QImage image_;
};

}  // namespace

QImage renderMenuBarReadout(const MenuBarReadoutContent& content, const QColor& ink, double devicePixelRatio) {
    const auto layout = layoutMenuBarReadout(content, QtReadoutFontMetrics());
    QImage image(static_cast<int>(std::ceil(layout.width * devicePixelRatio)),
                 static_cast<int>(std::ceil(layout.height * devicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    drawReadout(p, content, layout, ink, devicePixelRatio);
    return image;
}

void showReadout(QSystemTrayIcon& tray, const MenuBarReadoutContent& content, const QColor& ink,
                 double devicePixelRatio) {
    tray.setIcon(QIcon(new ReadoutIconEngine(renderMenuBarReadout(content, ink, devicePixelRatio))));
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
                ratio);
}

}  // namespace zel
