#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "FanUI/Core/Binding.h"
#include "FanUI/Core/FanDesign.h"
#include "FanUI/Core/TextSize.h"

class QAbstractButton;
class QLineEdit;

namespace zel {

class SettingsStore;

// What the views read of the user's display settings. The program follows
// the desktop's (colour scheme, contrast, motion, interface font size) into
// the application's environment; tests and the gallery set it directly.
struct ViewEnvironment {
    bool dark = false;
    bool increasedContrast = false;
    TextSize textSize = TextSize::large;
    bool reduceMotion = false;
    bool reduceTransparency = false;

    FanDesign::Appearance appearance() const { return FanDesign::appearanceFor(dark, increasedContrast); }
    bool operator==(const ViewEnvironment&) const = default;

    // Light or dark from the lightness of the palette's window colour.
    static ViewEnvironment fromPalette(const QPalette& palette);
    // The environment a widget is drawn in: the nearest one applied to it or
    // an ancestor, else the application's.
    static ViewEnvironment of(const QWidget* widget);
    static ViewEnvironment application();
    // A change restyles, in place, every widget that follows the
    // application's environment, and the tooltips.
    static void setApplication(const ViewEnvironment& environment);
    // Gives `root` and everything inside it this environment: palette, font
    // and every shared view's own refresh. Nothing is rebuilt: a focused
    // field, an open menu or a drag inside survive it.
    static void apply(QWidget* root, const ViewEnvironment& environment);
    // Gives `root` the application's environment, now and after every
    // change of it.
    static void applyApplication(QWidget* root);
    // A window of its own (a dialog, a sheet, a popup) takes the environment
    // of the widget it belongs to, and follows the application's with it
    // when that one does; without an owner, the application's.
    static void inherit(QWidget* window, const QWidget* owner);
    // Whether `widget` is drawn in the application's environment and will
    // be when that changes.
    static bool followsApplication(const QWidget* widget);
    // Whether an environment was given to `widget` itself.
    static bool isRoot(const QWidget* widget);
    // Calls `changed` after every change of the application's environment
    // for as long as `context` lives: for what is drawn outside widgets.
    static void onApplicationChanged(QObject* context, std::function<void()> changed);
};

// Texts and symbols inside `widget` drawn as neutral shapes, as a
// placeholder while readings load.
void setRedacted(QWidget* widget, bool redacted);
bool isRedacted(const QWidget* widget);

// A widget that restyles itself when its environment changes.
class EnvironmentAware {
public:
    virtual ~EnvironmentAware() = default;
    virtual void environmentChanged() = 0;
};

// --- Colours and fonts ---

QColor toQColor(FanDesign::RGB rgb, double alpha = 1.0);
QColor resolve(const FanDesign::Palette& palette, const ViewEnvironment& env, double alpha = 1.0);
QColor foreground(FanDesign::ForegroundLevel level, const ViewEnvironment& env);
QColor temperatureColor(double celsius, const ViewEnvironment& env);
// A palette of one temperature step, so a tint follows the appearance.
FanDesign::Palette temperaturePalette(double celsius);
// The brand gradient over `rect`, bottom-leading to top-trailing.
QBrush brandBrush(const QRectF& rect);

QFont fanFont(TextStyle style, const ViewEnvironment& env, QFont::Weight weight = QFont::Normal);
QFont fanFont(TextStyle style, TextSize size, QFont::Weight weight = QFont::Normal);

// --- Symbols ---

// Registers the compiled-in symbols and logo (done on first use anyway).
void ensureFanUIResources();

// Every symbol name the views use, drawn as our own artwork in compiled-in
// resources. Symbols are masks: black artwork takes the fill, white artwork
// cuts holes, so one file serves every colour and the brand gradient.
namespace SymbolCatalog {
const std::vector<std::string>& names();
bool contains(std::string_view name);
// The symbol fitted into a square of `side` points, filled with `fill`
// (a colour or a gradient in that square's coordinates). An unknown name
// gives a null pixmap.
QPixmap pixmap(std::string_view name, double side, const QBrush& fill, double devicePixelRatio = 1.0);
// Text-sized: the side of a symbol next to text of this font.
double sideFor(const QFont& font);
}  // namespace SymbolCatalog

// Renders SVG artwork as a mask filled with `fill` (see SymbolCatalog); a
// null pixmap when the resource is missing or unreadable.
QPixmap maskedSvg(const QString& resource, QSizeF size, const QBrush& fill, double devicePixelRatio = 1.0);

// --- Settings ---

// The settings store views bind to: values by key with registered
// defaults, and a signal after every change. The application adapts its
// settings to it; tests and the gallery use the in-memory store.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The stored value, else the registered default, else an invalid value.
    virtual QVariant value(const QString& key) const = 0;
    // An invalid value removes the stored one.
    virtual void setValue(const QString& key, const QVariant& value) = 0;

Q_SIGNALS:
    void changed(const QString& key);
};

class MemorySettingsStore : public SettingsStore {
    Q_OBJECT
public:
    explicit MemorySettingsStore(std::map<QString, QVariant> defaults = {}, QObject* parent = nullptr);
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    bool isStored(const QString& key) const { return stored_.count(key) != 0; }

private:
    std::map<QString, QVariant> defaults_;
    std::map<QString, QVariant> stored_;
};

// A typed binding to one stored setting; `fallback` when neither a value
// nor a default is there or the value does not convert.
template <class T>
Binding<T> storedBinding(SettingsStore& store, const QString& key, T fallback) {
    SettingsStore* s = &store;
    return Binding<T>(
        [s, key, fallback] {
            const QVariant v = s->value(key);
            return v.isValid() && v.canConvert<T>() ? v.value<T>() : fallback;
        },
        [s, key](const T& v) { s->setValue(key, QVariant::fromValue(v)); });
}

// Calls `refresh` whenever `key` changes in `store`, for as long as
// `context` lives. Views refresh their own widgets in place from it.
QMetaObject::Connection onSettingChanged(SettingsStore& store, const QString& key, QObject* context,
                                         std::function<void()> refresh);

// Two-way ties of plain controls to a binding. The control shows the bound
// value at once without counting as a user change (its signals are blocked
// while it is set); user changes are written through the binding. Calling
// the returned function shows the bound value again, for a refresh in place.
std::function<void()> bindToggle(QAbstractButton* toggle, Binding<bool> value);
// Writes at every change the user makes, so nothing typed is lost when the
// window closes; a refresh leaves the field the user is typing in alone.
std::function<void()> bindText(QLineEdit* field, Binding<QString> value);

// --- Grabbing ---

// Lays `widget` out at `width` (its own width when 0) and its height for
// that width, shows it offscreen and renders it at the given pixel ratio;
// without `windowBackground` only what the widget paints itself.
QImage grabWidget(QWidget* widget, int width = 0, double devicePixelRatio = 2.0, bool windowBackground = true);
bool saveGrab(QWidget* widget, const QString& path, int width = 0, double devicePixelRatio = 2.0);

}  // namespace zel

Q_DECLARE_METATYPE(zel::ViewEnvironment)
