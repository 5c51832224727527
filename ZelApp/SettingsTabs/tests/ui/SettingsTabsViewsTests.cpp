/*
 * Builds the fan-control settings tab at the accessibility1 text size, frames it with
 * Gallery::frame, passes the frame to grabWidget at 620 and logs the tab content's widget tree.
 * app() makes one offscreen QApplication per process. Host reports a failed helper state with an
 * operation running.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QTest>

#include "FanUI/Views/Editors.h"
#include "FanUI/Views/Gallery.h"
#include "FanUI/Views/Widgets.h"
#include "ZelApp/SettingsTabs/SettingsTabs.h"

// LeakSanitizer reads this string as its suppressions, so leaks inside libfontconfig go
// unreported.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

using namespace zel;

namespace {
QApplication& app() {
    // QApplication keeps argc by reference and uses argv, so both are static to outlive it.
    static int argc = 1;
    static char name[] = "SettingsTabsViewsTests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        // Set before the QApplication is made, which is when Qt reads the platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}
class Host : public FanControlHost {
public:
    HelperInstaller::State state = HelperInstaller::State::failed("Removing the fan helper…");
    HelperInstaller::State helperState() const override { return state; }
    bool helperOperationRunning() const override { return true; }
    void setUpFanControl() override {}
    void removeHelper() override {}
    void applyOverrideSettings() override {}
};
void dump(QWidget* w, int depth = 0) {
    // Prints -1 for the last field when the widget has no height-for-width.
    qDebug().noquote() << QString(depth * 2, ' ') << w->metaObject()->className() << w->geometry() << w->sizeHint()
                       << (w->hasHeightForWidth() ? w->heightForWidth(w->width()) : -1);
    // Stops at depth 7, so deeper descendants are not printed.
    for (auto* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) if (depth < 7) dump(c, depth + 1);
}
}  // namespace

TEST(Debug, Layout) {
    app();
    MemorySettingsStore settings(settingsTabDefaults());
    Host host;
    auto* tab = new FanControlSettings(settings, host);
    ViewEnvironment env;
    env.textSize = TextSize::accessibility1;
    std::unique_ptr<QWidget> page(Gallery::frame(tab, env));
    grabWidget(page.get(), 620);
    dump(tab->content());
}
