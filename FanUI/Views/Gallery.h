#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "FanUI/Views/Foundation.h"

namespace zel {

// Every view state of the application, rendered offscreen into PNGs so
// they can be looked at side by side. Each view module registers its states
// with one `add` line apiece, in a function the gallery program calls (see
// zel_gallery_states in cmake/ZelModule.cmake).
class Gallery {
public:
    using Builder = std::function<QWidget*()>;
    struct State {
        QString name;  // "area/state": lower case, dashes
        Builder build;
        int width;  // 0: the state's own width
    };
    struct Variant {
        QString name;
        ViewEnvironment environment;
    };

    void add(QString name, Builder build, int width = 380);
    const std::vector<State>& states() const { return states_; }

    // Light and dark, each at the default and a large text size, and with
    // increased contrast.
    static std::vector<Variant> standardVariants();

    // Renders each state whose name contains `filter` in every variant into
    // `folder` as "<area>-<state>.<variant>.png". Returns the number of
    // images written; names of the ones that failed go to `failures`.
    int render(const QString& folder, const std::vector<Variant>& variants, const QString& filter,
               QStringList* failures) const;

    // The page a state is shown on: the window background around it.
    static QWidget* frame(QWidget* content, const ViewEnvironment& environment);

private:
    std::vector<State> states_;
};

}  // namespace zel
