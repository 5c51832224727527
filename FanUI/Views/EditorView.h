#pragma once

#include <QWidget>

#include "FanUI/Core/Binding.h"
#include "FanUI/Core/ConfigurationEditors.h"
#include "FanUI/Views/Foundation.h"

class QLineEdit;

namespace zel {

class FormStepper;

// A form that edits a caller's record. `edited` follows every write the user
// makes; `refresh` shows the record again after someone else changed it.
class EditorView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh() = 0;
    void environmentChanged() override {}

Q_SIGNALS:
    void edited();

protected:
    // After a write of the user: show it, then tell the caller.
    void changed() {
        refresh();
        Q_EMIT edited();
    }
    // A row's number field and percent stepper: a typed number and each
    // step count as the user's writes; text that is no number shows the
    // record again.
    void bindNumberAndStepper(QLineEdit* field, Binding<double> number, FormStepper* stepper,
                              Binding<int64_t> percent);
    // A binding for a control of this form: its writes count as the user's.
    template <class T>
    Binding<T> notifying(Binding<T> inner) {
        return Binding<T>([inner] { return inner.get(); },
                          [inner, this](const T& v) {
                              inner.set(v);
                              changed();
                          });
    }
};

}  // namespace zel
