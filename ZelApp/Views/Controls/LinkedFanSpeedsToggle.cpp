/*
 * Builds the "Link fan speeds" toggle and its caption over the stored linkFanSpeeds setting
 * (default true), and asks the cooling controls to apply the override settings when that setting's
 * value changes. `shown_` holds the last value seen and is shared by the change handler and
 * `refresh()`, so a notification that repeats it makes no call.
 */
#include "ZelApp/Views/Controls/LinkedFanSpeedsToggle.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/Kit.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {


}  // namespace

// ----------------------------------------------------- LinkedFanSpeedsToggle

LinkedFanSpeedsToggle::LinkedFanSpeedsToggle(SettingsStore& settings, CoolingControls& controls, QWidget* parent)
    : QWidget(parent), toggle_(new FormToggle(qs(linkFanSpeedsTitle))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* explanation = new TextView(qs(linkFanSpeedsExplanation), TextStyle::caption);
    explanation->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    column->addWidget(toggle_);
    column->addWidget(explanation);

    const auto linked = storedBinding<bool>(settings, qs(settingsKey::linkFanSpeeds), true);
    const auto show = bindToggle(toggle_, linked);
    show_ = show;
    stored_ = [linked] { return linked.get(); };
    shown_ = linked.get();
    // Runs after the value is stored, for changes only: never when the
    // toggle first appears, and not for a write of the same value.
    onSettingChanged(settings, qs(settingsKey::linkFanSpeeds), this, [this, show, linked, &controls] {
        show();
        const bool now = linked.get();
        if (now == shown_) return;
        shown_ = now;
        controls.applyOverrideSettings();
    });
}

void LinkedFanSpeedsToggle::refresh() {
    show_();
    // Records the stored value as seen without applying it, so a later notification carrying that
    // same value returns early at the check in the handler.
    shown_ = stored_();
}

}  // namespace zel
