/*
 * Shared setup pieces: tone colours, a symbol-and-title row, forced re-measuring of nested
 * layouts, and the soft secondary button.
 */
#include "ZelApp/Views/Setup/SetupParts.h"
#include "FanUI/Views/Layouts.h"

#include <QHBoxLayout>

namespace zel {

namespace {

const FanDesign::Palette& greenPalette() {
    // Built on the first call and reused by every later one.
    static const FanDesign::Palette p({0.11, 0.55, 0.22}, {0.3, 0.82, 0.42});
    return p;
}

}  // namespace

ColorRole toneRole(SetupTone tone) {
    switch (tone) {
        case SetupTone::secondary: return zel::foregroundRole(FanDesign::ForegroundLevel::secondary);
        case SetupTone::green: return paletteRole(greenPalette());
        case SetupTone::orange: return paletteRole(FanDesign::warningPalette());
        case SetupTone::accent: return paletteRole(FanDesign::accentPalette());
        // Any other tone, primary among them, gets the primary foreground.
        default: return zel::foregroundRole(FanDesign::ForegroundLevel::primary);
    }
}

QWidget* labelRow(SymbolView*& symbol, TextView*& text, TextStyle style, QFont::Weight weight) {
    auto* root = new QWidget;
    auto* layout = rowLayout(root, 7);
    symbol = new SymbolView;
    symbol->setTextStyle(style, weight);
    text = new TextView({}, style);
    text->setStyle(style, weight);
    // Top-aligned so a wrapping title keeps its symbol at the first line; the title's stretch
    // takes the remaining width.
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return root;
}

void remeasure(QWidget* root) {
    if (root->layout()) root->layout()->invalidate();
    // findChildren searches recursively, so every nested layout is invalidated too.
    for (auto* layout : root->findChildren<QLayout*>()) layout->invalidate();
}

FanButton* glassButton(const QString& title) { return new FanButton(title, FanDesign::ButtonKind::tinted); }

}  // namespace zel
