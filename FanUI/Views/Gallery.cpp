/*
 * Collects named view states and renders each one into PNG files, once per environment variant.
 * `add` appends states in registration order. `render` walks them in that order and skips any the
 * filter does not match. For each variant it builds a fresh widget, wraps it with `frame` in that
 * variant's environment and the page style, and saves a grab. A unique_ptr owns each page, so the
 * page and its content are destroyed after every grab and no widget is shared between variants.
 */
#include "FanUI/Views/Gallery.h"

#include <QDir>
#include <QVBoxLayout>

#include <memory>

#include "FanUI/Views/Kit.h"

namespace zel {

void Gallery::add(QString name, Builder build, int width) {
    states_.push_back(State{std::move(name), std::move(build), width});
}

// Six variants: each large or contrast variant copies light or dark and changes one field, so
// "dark-large" is dark with accessibility1 text size.
std::vector<Gallery::Variant> Gallery::standardVariants() {
    ViewEnvironment light;
    ViewEnvironment dark;
    dark.dark = true;
    ViewEnvironment lightLarge = light;
    lightLarge.textSize = TextSize::accessibility1;
    ViewEnvironment darkLarge = dark;
    darkLarge.textSize = TextSize::accessibility1;
    ViewEnvironment lightContrast = light;
    lightContrast.increasedContrast = true;
    ViewEnvironment darkContrast = dark;
    darkContrast.increasedContrast = true;
    return {
        {QStringLiteral("light"), light},
        {QStringLiteral("dark"), dark},
        {QStringLiteral("light-large"), lightLarge},
        {QStringLiteral("dark-large"), darkLarge},
        {QStringLiteral("light-contrast"), lightContrast},
        {QStringLiteral("dark-contrast"), darkContrast},
    };
}

QWidget* Gallery::frame(QWidget* content, const ViewEnvironment& environment) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // These 20-pixel margins on each side are why `render` adds 40 to a state's width.
    layout->setContentsMargins(20, 20, 20, 20);
    // The page is as tall as its content needs at the chosen width, not as
    // tall as the content's narrowest arrangement.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(content);
    ViewEnvironment::apply(page, environment);
    applyFanPageStyle(page);
    return page;
}

int Gallery::render(const QString& folder, const std::vector<Variant>& variants, const QString& filter,
                    QStringList* failures) const {
    // The result of mkpath is not checked.
    QDir().mkpath(folder);
    int written = 0;
    for (const State& state : states_) {
        QString file = state.name;
        // Slashes become dashes so "area/state" is one file name, e.g. "fans/idle" in the "dark"
        // variant becomes "fans-idle.dark.png".
        file.replace(QLatin1Char('/'), QLatin1Char('-'));
        // The filter may match either the raw or the dashed name; an empty filter renders every
        // state.
        if (!filter.isEmpty() && !state.name.contains(filter) && !file.contains(filter)) continue;
        for (const Variant& variant : variants) {
            std::unique_ptr<QWidget> page(frame(state.build(), variant.environment));
            const QString path = QDir(folder).filePath(file + QLatin1Char('.') + variant.name + QStringLiteral(".png"));
            // A state width of 380 becomes a 420-wide grab; a width of 0 passes 0, keeping the
            // state's own width.
            if (saveGrab(page.get(), path, state.width > 0 ? state.width + 40 : 0))
                ++written;
            else if (failures)
                failures->push_back(path);
        }
    }
    return written;
}

}  // namespace zel
