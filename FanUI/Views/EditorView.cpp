/*
 * Connects a number field and a percent stepper to two bindings: a parsed number or a one-unit
 * step is written, then changed refreshes the form and emits edited.
 */
#include "FanUI/Views/EditorView.h"
#include "FanUI/Views/Controls.h"
#include "FanUI/Views/Forms.h"

namespace zel {

void EditorView::bindNumberAndStepper(QLineEdit* field, Binding<double> number, FormStepper* stepper,
                                      Binding<int64_t> percent) {
    onNumberEdited(
        field, this,
        [this, number](double v) {
            number.set(v);
            changed();
        },
        [this] { refresh(); });
    connect(stepper, &FormStepper::stepped, this, [this, percent](bool up) {
        percent.set(percent.get() + (up ? 1 : -1));
        changed();
    });
}

}  // namespace zel
