#pragma once

#include <QApplication>
#include <QByteArray>

namespace zel::testing {

// The test program's one application, offscreen, made at first use by
// whichever test asks first. It lives until the process ends: tearing it
// down from a static destructor would run after Qt's own globals are gone.
// Programs that use it link FanUI.LeakSuppressions.
inline QApplication& app() {
    static int argc = 1;
    static char name[] = "zel-view-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

}  // namespace zel::testing
