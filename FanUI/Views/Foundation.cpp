/*
 * Gives each top-level widget a display environment (light or dark, contrast, text size, motion)
 * and derives the colours, fonts and symbol artwork the views draw from it. An environment is kept
 * as a dynamic property on a root widget, and `of` finds the nearest one up the parent chain.
 * Roots that follow the application's environment are listed in `followers()`. `setApplication`
 * stamps the new value on every such root before restyling any of them, then calls the registered
 * listeners. Symbols are SVG masks filled with any brush, cached per renderer and per pixmap. The
 * file also has an in-memory settings store, two-way control bindings and an offscreen grab that
 * lets layouts settle before rendering.
 */
#include "FanUI/Views/Foundation.h"
#include "FanUI/Views/Style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QFile>
#include <QFontMetricsF>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QPointer>
#include <QSvgRenderer>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <memory>

// The resources live in a static library: registered on first use, since
// nothing else would keep their initialiser linked in.
static void initFanUIResources() { Q_INIT_RESOURCE(FanUI); }

namespace zel {

void ensureFanUIResources() {
    // A function-local static runs the registration once, and the comma expression gives it a
    // value to hold. The language makes this first initialisation thread-safe.
    static const bool done = (initFanUIResources(), true);
    (void)done;
}

namespace {

// Holds a ViewEnvironment in a QVariant, which needs the metatype declared in the header.
// `restyle` writes it, and `of`, `followsApplication` and `isRoot` read it.
constexpr const char* environmentProperty = "zelViewEnvironment";
// Set on the roots that follow the application's environment.
constexpr const char* followsProperty = "zelFollowsApplication";

ViewEnvironment& applicationEnvironment() {
    // Built from a default-constructed palette on first use, so only `dark` comes from it. The
    // other fields keep their struct defaults until `setApplication` replaces the whole value.
    static ViewEnvironment env = ViewEnvironment::fromPalette(QPalette());
    return env;
}

// The roots given the application's environment, restyled at each change.
std::vector<QPointer<QWidget>>& followers() {
    // Entries turn null when their widget is destroyed; `setApplication` prunes those and any root
    // that `apply` took out of following.
    static std::vector<QPointer<QWidget>> list;
    return list;
}

std::vector<std::pair<QPointer<QObject>, std::function<void()>>>& changeListeners() {
    // Each callback is paired with a guarded context, so a destroyed context's entry is skipped
    // and later erased instead of being called.
    static std::vector<std::pair<QPointer<QObject>, std::function<void()>>> list;
    return list;
}

QPalette paletteFor(const ViewEnvironment& env) {
    using FanDesign::ForegroundLevel;
    const auto a = env.appearance();
    QPalette p;
    const QColor text = foreground(ForegroundLevel::primary, env);
    const QColor secondary = foreground(ForegroundLevel::secondary, env);
    // Active and Inactive get identical colours, so a window looks the same whether or not it has
    // focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, toQColor(FanDesign::canvas(a)));
        p.setColor(group, QPalette::Base, toQColor(FanDesign::surface(a)));
        p.setColor(group, QPalette::AlternateBase, toQColor(FanDesign::canvas(a)));
        p.setColor(group, QPalette::Button, toQColor(FanDesign::surface(a)));
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::PlaceholderText, secondary);
        p.setColor(group, QPalette::Highlight, resolve(FanDesign::accentPalette(), env));
        p.setColor(group, QPalette::HighlightedText, resolve(FanDesign::onAccentPalette(), env));
        p.setColor(group, QPalette::Link, resolve(FanDesign::accentPalette(), env));
        p.setColor(group, QPalette::ToolTipBase, toQColor(FanDesign::surface(a)));
        p.setColor(group, QPalette::ToolTipText, text);
    }
    // Disabled text uses the tertiary foreground. Roles not set here for Disabled keep the
    // palette's defaults.
    p.setColor(QPalette::Disabled, QPalette::WindowText, foreground(ForegroundLevel::tertiary, env));
    p.setColor(QPalette::Disabled, QPalette::Text, foreground(ForegroundLevel::tertiary, env));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, foreground(ForegroundLevel::tertiary, env));
    p.setColor(QPalette::Disabled, QPalette::Window, toQColor(FanDesign::canvas(a)));
    p.setColor(QPalette::Disabled, QPalette::Base, toQColor(FanDesign::surface(a)));
    // A disabled combo box or push button is drawn on this: without it the
    // light default shows through in dark.
    p.setColor(QPalette::Disabled, QPalette::Button, toQColor(FanDesign::surface(a)));
    return p;
}

}  // namespace

ViewEnvironment ViewEnvironment::fromPalette(const QPalette& palette) {
    ViewEnvironment env;
    // For example, a window colour with lightness 0.12 gives dark, and one at 0.95 gives light;
    // exactly 0.5 counts as light.
    env.dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    return env;
}

ViewEnvironment ViewEnvironment::of(const QWidget* widget) {
    // Asked at every paint and measure, up a tree a dozen deep: a widget's
    // own list of dynamic properties (shared, not copied) is looked at
    // first, since property() searches every class's declared ones before.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QList<QByteArray> names = w->dynamicPropertyNames();
        // Skipping widgets without the name in their dynamic list avoids the slower property()
        // lookup for most of the chain.
        if (std::none_of(names.begin(), names.end(), [](const QByteArray& n) { return n == environmentProperty; }))
            continue;
        const QVariant v = w->property(environmentProperty);
        if (v.isValid()) return v.value<ViewEnvironment>();
    }
    // With no root among the ancestors, or with a null widget, the view is drawn in the
    // application's environment.
    return application();
}

ViewEnvironment ViewEnvironment::application() { return applicationEnvironment(); }

namespace {

void restyle(QWidget* root, const ViewEnvironment& environment);

}  // namespace

void ViewEnvironment::setApplication(const ViewEnvironment& environment) {
    // Makes the very first call style the tooltips even if the environment equals the startup one.
    static bool tooltipsStyled = false;
    // Compared before the assignment, since afterwards the two would always be equal.
    const bool changed = !(applicationEnvironment() == environment);
    applicationEnvironment() = environment;
    if (!changed && tooltipsStyled) return;
    // Tooltips are windows of Qt's own, made and dropped as they come. (Once
    // per change: Qt tells the application when their palette changes.)
    tooltipsStyled = true;
    QToolTip::setPalette(paletteFor(environment));
    QToolTip::setFont(fanFont(TextStyle::subheadline, environment));
    // An unchanged environment only styles the tooltips on the first call; roots and listeners are
    // left alone.
    if (!changed) return;
    auto& roots = followers();
    // `apply` clears the follows flag to an invalid value (toBool gives false), so roots given a
    // fixed environment drop out here, as do destroyed ones.
    std::erase_if(roots, [](const QPointer<QWidget>& w) { return !w || !w->property(followsProperty).toBool(); });
    // Every root knows the new environment before any view reads it, so a
    // view inside two of them never reads the old one.
    const std::vector<QPointer<QWidget>> now = roots;
    for (const auto& w : now) w->setProperty(environmentProperty, QVariant::fromValue(environment));
    // Rechecked because restyling one root may destroy a later one.
    for (const auto& w : now)
        if (w) restyle(w, environment);
    auto& listeners = changeListeners();
    std::erase_if(listeners, [](const auto& l) { return !l.first; });
    // Listeners are called from a copy, so a callback that registers another listener does not
    // disturb the loop.
    const auto calls = listeners;
    for (const auto& [context, call] : calls)
        if (context) call();
}

void ViewEnvironment::apply(QWidget* root, const ViewEnvironment& environment) {
    // Setting an invalid QVariant removes the dynamic property, so this root stops following the
    // application and is pruned at the next change.
    root->setProperty(followsProperty, QVariant());
    restyle(root, environment);
}

void ViewEnvironment::applyApplication(QWidget* root) {
    // The flag keeps a root from being listed twice when this is called again.
    if (!root->property(followsProperty).toBool()) {
        root->setProperty(followsProperty, true);
        followers().emplace_back(root);
    }
    restyle(root, application());
}

void ViewEnvironment::inherit(QWidget* window, const QWidget* owner) {
    // The owner is checked first. A follower window thus keeps tracking later changes, while a
    // window under a fixed root gets a copy of that root's environment that stays as it is.
    if (followsApplication(owner))
        applyApplication(window);
    else
        apply(window, of(owner));
}

bool ViewEnvironment::followsApplication(const QWidget* widget) {
    // On each widget the follows flag is tested before the environment, because following roots
    // carry both properties.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property(followsProperty).toBool()) return true;
        if (w->property(environmentProperty).isValid()) return false;
    }
    // Reaching the top without a root means the application's environment is used, which counts as
    // following it.
    return true;
}

bool ViewEnvironment::isRoot(const QWidget* widget) { return widget->property(environmentProperty).isValid(); }

void ViewEnvironment::onApplicationChanged(QObject* context, std::function<void()> changed) {
    // There is no de-duplication: registering the same callback twice calls it twice per change.
    changeListeners().emplace_back(context, std::move(changed));
}

namespace {

void restyle(QWidget* root, const ViewEnvironment& environment) {
    // The first window to take an environment makes the kit's style the
    // application's, so the stock parts of every window look alike.
    installFanKitStyle();
    // Stored before the palette, font and refresh calls so that `of` already returns the new value
    // inside them.
    root->setProperty(environmentProperty, QVariant::fromValue(environment));
    root->setPalette(paletteFor(environment));
    root->setFont(fanFont(TextStyle::body, environment));
    std::vector<QWidget*> all{root};
    // findChildren searches recursively, so every descendant is notified, including windows
    // parented inside the root.
    for (QWidget* child : root->findChildren<QWidget*>()) all.push_back(child);
    for (QWidget* w : all) {
        if (auto* aware = dynamic_cast<EnvironmentAware*>(w)) aware->environmentChanged();
    }
    // Geometry and repaints are requested only after every widget has refreshed, so sizes are
    // measured from the new state.
    for (QWidget* w : all) {
        w->updateGeometry();
        w->update();
    }
}

}  // namespace

void setRedacted(QWidget* widget, bool redacted) { widget->setProperty("zelRedacted", redacted); }

bool isRedacted(const QWidget* widget) {
    // Any redacted ancestor redacts the whole subtree below it; clearing the flag on a child does
    // not undo an ancestor's.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->property("zelRedacted").toBool()) return true;
    return false;
}

QColor toQColor(FanDesign::RGB rgb, double alpha) {
    // Each channel and alpha is clamped to 0–1; for example, red 1.2 becomes 1 and alpha -0.1
    // becomes 0.
    return QColor::fromRgbF(static_cast<float>(std::clamp(rgb.red, 0.0, 1.0)),
                            static_cast<float>(std::clamp(rgb.green, 0.0, 1.0)),
                            static_cast<float>(std::clamp(rgb.blue, 0.0, 1.0)),
                            static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
}

QColor resolve(const FanDesign::Palette& palette, const ViewEnvironment& env, double alpha) {
    return toQColor(palette.value(env.appearance()), alpha);
}

QColor foreground(FanDesign::ForegroundLevel level, const ViewEnvironment& env) {
    const auto a = env.appearance();
    // Every level shares the label colour and differs only in its alpha for the appearance.
    return toQColor(FanDesign::labelColor(a), FanDesign::foregroundAlpha(level, a));
}

QColor temperatureColor(double celsius, const ViewEnvironment& env) {
    return toQColor(FanDesign::temperatureColor(celsius, env.appearance()));
}

FanDesign::Palette temperaturePalette(double celsius) {
    using FanDesign::Appearance;
    // Both variants are computed now, so a tint made from it can switch with the appearance
    // without knowing the temperature.
    return FanDesign::Palette(FanDesign::temperatureColor(celsius, Appearance::light),
                              FanDesign::temperatureColor(celsius, Appearance::dark));
}

QBrush brandBrush(const QRectF& rect) {
    // The gradient uses `rect`'s own coordinates, so the brush only lines up when painted over
    // that same rect.
    QLinearGradient g(rect.bottomLeft(), rect.topRight());
    g.setColorAt(0, toQColor(FanDesign::brandStart));
    g.setColorAt(1, toQColor(FanDesign::brandEnd));
    return QBrush(g);
}

QFont fanFont(TextStyle style, TextSize size, QFont::Weight weight) {
    QFont font;
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    // The style's size is rounded to whole pixels with a floor of 1; for example, 17.4 gives 17
    // and 0.3 gives 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pointSize(style, size)))));
    // Headlines upgrade only the default Normal weight; a weight passed explicitly is kept.
    if (style == TextStyle::headline && weight == QFont::Normal) weight = QFont::DemiBold;
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont fanFont(TextStyle style, const ViewEnvironment& env, QFont::Weight weight) {
    return fanFont(style, env.textSize, weight);
}

namespace {

QPixmap maskedRender(QSvgRenderer& r, QSizeF size, const QBrush& fill, double devicePixelRatio) {
    // Pixel size is the logical size times the ratio, rounded up, at least 1; for example, 10.2 at
    // 2.0 gives 21.
    const int pw = std::max(1, static_cast<int>(std::ceil(size.width() * devicePixelRatio)));
    const int ph = std::max(1, static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    QImage mask(pw, ph, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        // Keep the artwork's aspect ratio, centred.
        QSizeF art = r.viewBoxF().size();
        // Artwork without a viewBox fills the whole image.
        if (art.isEmpty()) art = QSizeF(pw, ph);
        art.scale(pw, ph, Qt::KeepAspectRatio);
        // Centred: a 24×12 viewBox fitted into 32×32 becomes 32×16, drawn at y = 8.
        r.render(&p, QRectF((pw - art.width()) / 2, (ph - art.height()) / 2, art.width(), art.height()));
    }
    // Black artwork is ink, white artwork a hole: coverage less lightness.
    // The channels are premultiplied, so ink is alpha minus green.
    for (int y = 0; y < ph; ++y) {
        auto* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < pw; ++x) {
            const QRgb c = line[x];
            const int a = qAlpha(c);
            if (a == 0) continue;
            // For example, opaque black (alpha 255, green 0) gives 255, opaque white gives 0,
            // half-transparent black (128, 0) gives 128, and mid grey gives about 127.
            line[x] = qRgba(0, 0, 0, std::clamp(a - qGreen(c), 0, 255));
        }
    }
    {
        QPainter p(&mask);
        // SourceIn keeps the fill only where the mask has alpha, scaled by it, so the artwork's
        // shape and antialiasing carry over.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Scaling by the ratio lets `fill` and the rect stay in logical units, which is what a
        // gradient built for the logical square expects.
        p.scale(devicePixelRatio, devicePixelRatio);
        p.fillRect(QRectF(QPointF(0, 0), size), fill);
    }
    QPixmap out = QPixmap::fromImage(mask);
    // With the ratio set, the pixmap draws at its logical size on high-density screens.
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

}  // namespace

QPixmap maskedSvg(const QString& resource, QSizeF size, const QBrush& fill, double devicePixelRatio) {
    // Registration comes before the existence check, since `:/` paths resolve only once the
    // resources are registered.
    ensureFanUIResources();
    // A missing file, an empty size or an unparsable SVG each give a null pixmap.
    if (!QFile::exists(resource) || size.isEmpty()) return {};
    QSvgRenderer r(resource);
    if (!r.isValid()) return {};
    return maskedRender(r, size, fill, devicePixelRatio);
}

namespace SymbolCatalog {

const std::vector<std::string>& names() {
    static const std::vector<std::string> list{
        "antenna.radiowaves.left.and.right",
        "apple.logo",
        "arrow.clockwise",
        "arrow.counterclockwise",
        "arrow.down.circle",
        "arrow.triangle.2.circlepath",
        "battery.75percent",
        "bell.badge",
        "bell.badge.fill",
        "bell.slash",
        "bolt",
        "chart.xyaxis.line",
        "checkmark",
        "checkmark.circle.fill",
        "checkmark.seal.fill",
        "chevron.down",
        "chevron.right",
        "circle.dashed",
        "clock",
        "cpu",
        "doc.on.doc",
        "doc.text",
        "exclamationmark.circle.fill",
        "exclamationmark.triangle",
        "exclamationmark.triangle.fill",
        "fanblades",
        "fanblades.fill",
        "fanblades.slash",
        "fanblades.slash.fill",
        "gauge.with.dots.needle.33percent",
        "gearshape",
        "hand.raised",
        "info.circle",
        "internaldrive",
        "line.3.horizontal",
        "lock.shield",
        "macbook",
        "macbook.and.iphone",
        "memorychip",
        "menubar.rectangle",
        "minus.circle",
        "opticaldisc",
        "pause.circle",
        "person.crop.circle",
        "play.circle",
        "plus",
        "power",
        "powerplug",
        "qrcode",
        "questionmark.circle",
        "rectangle.grid.2x2",
        "rectangle.stack",
        "rectangle.stack.badge.plus",
        "sensor",
        "slider.horizontal.3",
        "speedometer",
        "square.stack.3d.up",
        "stethoscope",
        "sunrise.fill",
        "thermometer.high",
        "thermometer.medium",
        "wand.and.stars",
        "wifi",
        "wrench.and.screwdriver",
    };
    return list;
}

bool contains(std::string_view name) {
    const auto& list = names();
    // Linear search over the list; names must match exactly, dots included.
    return std::find(list.begin(), list.end(), name) != list.end();
}

namespace {

// Renderers are made once per symbol and kept: views draw the same few
// symbols again on every refresh.
QSvgRenderer* renderer(std::string_view name) {
    ensureFanUIResources();
    // std::less<> lets lookups use the string_view without building a std::string.
    static std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second.get();
    std::unique_ptr<QSvgRenderer> r;
    // Only catalogued names are turned into a resource path, `:/fanui/symbols/<name>.svg`. Unknown
    // or unparsable names are cached as null so they are not retried.
    if (contains(name)) {
        r = std::make_unique<QSvgRenderer>(QStringLiteral(":/fanui/symbols/%1.svg").arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
        if (!r->isValid()) r.reset();
    }
    auto* raw = r.get();
    cache.emplace(std::string(name), std::move(r));
    return raw;
}

}  // namespace

namespace {

// A key for the fills views use: plain colours and linear gradients.
std::optional<QString> fillKey(const QBrush& fill) {
    // A solid colour's key is its ARGB value in hex, alpha included, so two colours that differ
    // only in alpha are cached apart.
    if (fill.style() == Qt::SolidPattern) return QString::number(fill.color().rgba(), 16);
    const QGradient* g = fill.gradient();
    // Radial, conical, texture and pattern brushes get no key, and `pixmap` then renders them
    // every time without caching.
    if (!g || g->type() != QGradient::LinearGradient) return std::nullopt;
    const auto* linear = static_cast<const QLinearGradient*>(g);
    QString key = QStringLiteral("g%1,%2,%3,%4")
                      .arg(linear->start().x())
                      .arg(linear->start().y())
                      .arg(linear->finalStop().x())
                      .arg(linear->finalStop().y());
    // Every stop position and colour is appended, so gradients with the same ends but different
    // stops get different keys.
    for (const auto& [at, color] : g->stops()) key += QStringLiteral(";%1:%2").arg(at).arg(color.rgba(), 0, 16);
    return key;
}

}  // namespace

QPixmap pixmap(std::string_view name, double side, const QBrush& fill, double devicePixelRatio) {
    QSvgRenderer* r = renderer(name);
    // An unknown name or a non-positive side gives a null pixmap.
    if (!r || side <= 0) return {};
    // Views redraw the same few symbols at every refresh; render each once.
    const auto fillText = fillKey(fill);
    QString key;
    if (fillText) {
        // The key holds everything that changes the pixels: name, side, pixel ratio and fill.
        // QPixmapCache may evict entries, and a miss just renders again.
        key = QStringLiteral("zel-symbol:%1:%2:%3:%4")
                  .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
                  .arg(side)
                  .arg(devicePixelRatio)
                  .arg(*fillText);
        QPixmap cached;
        if (QPixmapCache::find(key, &cached)) return cached;
    }
    QPixmap out = maskedRender(*r, QSizeF(side, side), fill, devicePixelRatio);
    if (fillText) QPixmapCache::insert(key, out);
    return out;
}

// A symbol is 1.25 times the font's pixel size, rounded; for example, 13 px text gives a 16 px
// side.
double sideFor(const QFont& font) { return std::round(font.pixelSize() * 1.25); }

}  // namespace SymbolCatalog

MemorySettingsStore::MemorySettingsStore(std::map<QString, QVariant> defaults, QObject* parent)
    : SettingsStore(parent), defaults_(std::move(defaults)) {}

QVariant MemorySettingsStore::value(const QString& key) const {
    // A stored value wins over the default; with neither there, an invalid QVariant is returned.
    if (auto it = stored_.find(key); it != stored_.end()) return it->second;
    if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
    return {};
}

void MemorySettingsStore::setValue(const QString& key, const QVariant& value) {
    // An invalid value erases the stored one, so `value` falls back to the default again.
    if (value.isValid())
        stored_[key] = value;
    else
        stored_.erase(key);
    // Emitted on every call, even when nothing changed or nothing was there to erase.
    emit changed(key);
}

QMetaObject::Connection onSettingChanged(SettingsStore& store, const QString& key, QObject* context,
                                         std::function<void()> refresh) {
    // Filters the store-wide signal by key. Using `context` as the receiver ends the connection
    // when it is destroyed, and the returned handle allows an earlier disconnect.
    return QObject::connect(&store, &SettingsStore::changed, context, [key, refresh](const QString& changed) {
        if (changed == key) refresh();
    });
}

std::function<void()> bindToggle(QAbstractButton* toggle, Binding<bool> value) {
    toggle->setCheckable(true);
    auto show = [toggle, value] {
        // Blocking signals stops `toggled` from firing, so showing the value never writes it back
        // through the binding.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(value.get());
    };
    show();
    // Any change made outside `show`, whether a click or code, is written through.
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, [value](bool on) { value.set(on); });
    return show;
}

std::function<void()> bindText(QLineEdit* field, Binding<QString> value) {
    auto show = [field, value] {
        // A field being edited keeps what the user typed.
        if (field->hasFocus() && field->isModified()) return;
        const QString text = value.get();
        // Leaving equal text untouched keeps the cursor and selection where they are.
        if (field->text() == text) return;
        const QSignalBlocker blocker(field);
        field->setText(text);
        field->setModified(false);
    };
    show();
    // textEdited fires only for user edits, not for setText, so refreshes never write back.
    QObject::connect(field, &QLineEdit::textEdited, field, [value](const QString& text) { value.set(text); });
    QObject::connect(field, &QLineEdit::editingFinished, field, [field] { field->setModified(false); });
    return show;
}

QImage grabWidget(QWidget* widget, int width, double devicePixelRatio, bool windowBackground) {
    widget->ensurePolished();
    // Lets show() run layout and polish without putting a window on screen.
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    // Views that arrange themselves once their children have laid out
    // (a list fitted to whole lines, a form chosen for the width) do so on
    // the layout requests the event loop delivers: they are delivered here
    // too, until the size settles, so the picture is the one a window shows.
    for (int pass = 0; pass < 4; ++pass) {
        if (widget->layout()) widget->layout()->activate();
        const QSize hint = widget->sizeHint().expandedTo(widget->minimumSizeHint());
        // A width of 0 uses the widget's own hint width, never less than the minimum hint and at
        // least 1.
        const int w = width > 0 ? width : std::max(1, hint.width());
        int h = hint.height();
        if (widget->hasHeightForWidth()) h = std::max(h, widget->heightForWidth(w));
        // A layout that trades height for width sets the height outright; otherwise the larger of
        // the hint and the widget's own heightForWidth is used.
        if (widget->layout() && widget->layout()->hasHeightForWidth()) h = widget->layout()->totalHeightForWidth(w);
        const QSize size(w, std::max(1, h));
        // The first pass always resizes and shows. Later passes stop once the computed size
        // matches the current one, and there are at most four.
        if (pass > 0 && size == widget->size()) break;
        widget->resize(size);
        widget->show();
        // A null receiver delivers the pending layout requests of every object, so nested views
        // rearrange before the next measurement.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    if (widget->layout()) widget->layout()->activate();
    // The image is sized in device pixels; for example, 301×200 at 1.5 gives 452×300. Setting its
    // ratio lets render() paint in logical units.
    QImage image(static_cast<int>(std::ceil(widget->width() * devicePixelRatio)),
                 static_cast<int>(std::ceil(widget->height() * devicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    // Without the background flag only the widget and its children's own painting lands on the
    // transparent image.
    widget->render(&image, QPoint(), QRegion(),
                   windowBackground ? QWidget::DrawWindowBackground | QWidget::DrawChildren : QWidget::DrawChildren);
    return image;
}

bool saveGrab(QWidget* widget, const QString& path, int width, double devicePixelRatio) {
    // Returns whatever QImage::save reports for the PNG written at `path`.
    return grabWidget(widget, width, devicePixelRatio).save(path, "PNG");
}

}  // namespace zel
