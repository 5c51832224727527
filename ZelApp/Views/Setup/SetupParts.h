#pragma once

#include <functional>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Setup/Model/SetupModel.h"

// What the first-run setup and the fan access notice draw alike: their
// tones, a symbol beside its title, the card that measures its wrapped rows
// again, and the soft secondary button.
namespace zel {

ColorRole toneRole(SetupTone tone);

// A symbol and a title on one line; the title wraps when it must.
QWidget* labelRow(SymbolView*& symbol, TextView*& text, TextStyle style, QFont::Weight weight);

// After a change of text size every measurement inside `root` is taken
// again, also before the widgets were first shown (nothing else would
// invalidate the layouts of a hierarchy never shown).
void remeasure(QWidget* root);

// A card that measures its rows again when the text size changes.
class MeasuredCard : public FanCard {
public:
    using FanCard::FanCard;
    // Runs before the card measures itself again for a new environment.
    std::function<void(const ViewEnvironment&)> onEnvironment;
    void environmentChanged() override {
        if (onEnvironment) onEnvironment(ViewEnvironment::of(this));
        remeasure(this);
    }

protected:
    // Also as it shows: it may have joined its view after the last change.
    void showEvent(QShowEvent* event) override {
        if (onEnvironment) onEnvironment(ViewEnvironment::of(this));
        FanCard::showEvent(event);
    }
};

// The secondary actions: the pages' soft capsule for the ones that lead
// somewhere; the setup pairs it with an outlined one of the same height.
FanButton* glassButton(const QString& title);

}  // namespace zel
