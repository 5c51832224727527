#pragma once

#include <QWidget>

#include "FanUI/Core/Binding.h"
#include "FanUI/Core/ConfigurationEditors.h"
#include "FanUI/Views/Foundation.h"

namespace zel {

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
